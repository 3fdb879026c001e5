// Fuzzes com_fs_read over any block store file: reads follow chains from a
// chosen position and must stay inside the file's blocks and end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/block_store.h"
#include "fuzz/db_fuzz_root.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"

// The first eight input bytes choose an id and a start position, and the rest become the block
// file. A store handle filled in by hand lets com_fs_read follow the chain from there, and
// com_fs_compact then runs with the same id and start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    db_fuzz_fresh_root();
    if (size < 8)
        return 0;
    int32_t ref = db_os_file_create("Dornak:s");
    if (ref <= 0)
        return 0;
    db_os_file_write(ref, bytes + 8, static_cast<int32_t>(size - 8));
    T_Fss fss{};
    strcpy(fss.path, "Dornak:s");
    fss.file = ref;
    fss.block_size = 256;
    fss.block_mask = ~255u;
    // Rounds up to a whole block, so 300 content bytes give an end of 512.
    fss.end_offset = static_cast<uint32_t>((size - 8 + 255) & ~static_cast<size_t>(255));
    if (ttp_new_bufpool(&fss.free_pool, sizeof(T_FssFree), 16, 16) == nullptr) {
        db_os_file_close(ref);
        return 0;
    }
    uint32_t id = be_get32(bytes);
    // The range runs a little past the rounded end, so starts beyond the last block are tried too.
    uint32_t pos = be_get32(bytes + 4) % (static_cast<uint32_t>(size) + 256);
    int32_t erased = 0;
    uint8_t buf[256];
    // The count ends a chain whose links form a loop.
    for (int i = 0; i < 4096 && pos != 0; ++i) {
        int32_t got = sizeof buf;
        uint32_t next = com_fs_read(&fss, id, &pos, buf, &got, &erased);
        if (got == 0)
            break;
        pos = next;
    }
    T_DbHhFs fs;
    db_hh_dbhfs_init(&fs, id);
    fs.first = be_get32(bytes + 4) % (static_cast<uint32_t>(size) + 256);
    uint32_t end;
    com_fs_compact(&fss, id, &fs, &end);
    db_os_file_close(ref);
    ttp_delete_bufpool(&fss.free_pool);
    return 0;
}
