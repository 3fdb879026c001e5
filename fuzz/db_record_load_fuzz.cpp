// Fuzzes the record database's open: any bytes as a data file must either
// fail the open or give a handle whose index and records can be used.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/record_db.h"
#include "fuzz/db_fuzz_root.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"

// Each input becomes a data file, opened with key2 and visit as callbacks; if that yields a
// handle, it is searched, loses some keys and gains one record. For a record, key2 builds a key at
// n = 0 and returns 1, then builds one with its first word one higher at n = 1 and returns 0.
static int32_t key2(const uint8_t* data, uint32_t* key, int32_t n)
{
    key[0] = be_get32(data) + static_cast<uint32_t>(n);
    key[1] = be_get32(data + 4);
    return n < 1 ? n + 1 : 0;
}

static bool visit(uint32_t version, uint8_t* data)
{
    return (version & 1) == 0 || data[0] != 0xFF;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    db_fuzz_fresh_root();
    int32_t ref = db_os_file_create("Dornak:f.dat");
    if (ref <= 0)
        return 0;
    db_os_file_write(ref, bytes, static_cast<int32_t>(size));
    db_os_file_close(ref);

    T_Dbh* dbh = db_init_dbh("Dornak:", "f", 1, key2, visit, 2, 16, 4, 4, 8, 4);
    if (dbh == nullptr)
        return 0;
    // Keys come from the file's own bytes, so some can match stored records; at most 32 are tried.
    for (size_t i = 0; i + 8 <= size && i < 256; i += 8) {
        uint32_t key[2] = {be_get32(bytes + i), be_get32(bytes + i + 4)};
        T_Dbl* dbl;
        uint8_t* data = db_search(dbh, key, &dbl);
        if (data != nullptr)
            db_return_data(dbh, dbl, (i & 8) != 0);
        // Steps of 8 make this every third key: 0, 24, 48.
        if (i % 24 == 0)
            db_delete_key_record(dbh, key);
    }
    uint8_t rec[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t off = db_insert_record(dbh, rec);
    if (off != 0) {
        // What key2 builds from rec at n = 0.
        uint32_t key[2] = {0x01020304, 0x05060708};
        db_insert_key(dbh, key, off);
    }
    db_delete_dbh(dbh);
    return 0;
}
