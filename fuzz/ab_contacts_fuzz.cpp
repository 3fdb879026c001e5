// Fuzzes the address book's readers of files that others can write or
// damage: the first byte chooses a contact picture (loaded through
// uc_db_load_image at both depths and three capacities) or a contacts file
// "addresses" (opened through uc_db_new, which upgrades and checks every
// record, then looked up, lent, updated and reopened). Either must fail
// cleanly or give records that can be used.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "addressbook/uc_db.h"
#include "addressbook/uc_image.h"
#include "core/com_life.h"
#include "fuzz/db_fuzz_root.h"
#include "platform/file_path.h"

static void write_file(const char* path, const uint8_t* bytes, size_t size)
{
    int32_t ref = db_os_file_create(path);
    if (ref <= 0) return;
    db_os_file_write(ref, bytes, static_cast<int32_t>(size));
    db_os_file_close(ref);
}

static void load_picture(const uint8_t* bytes, size_t size)
{
    write_file("Dornak:3-41-2", bytes, size);
    T_Uc uc{};
    uc.did.domain_id = 3;
    uc.uid.account_id = 41;
    uc.uid.name_index = 2;
    static std::vector<uint8_t> buf(640 * 480 * 4);
    for (int32_t depth : {16, 32}) {
        for (uint32_t room : {640u * 480 * 4, 160u * 120 * 2, 1000u}) {
            int32_t format, width, height;
            uint32_t capacity = room;
            int32_t row = depth == 16 ? 1280 : 2560;
            if (room < 100000) row = depth == 16 ? 160 : 320;
            uc_db_load_image(&uc, &format, &width, &height, depth, buf.data(), row, &capacity);
        }
    }
}

static void open_contacts(const uint8_t* bytes, size_t size)
{
    write_file("Dornak:addresses.dat", bytes, size);
    if (!uc_db_new("Dornak:", "Dornak:", 7)) return;
    // Every record that survived the load can be lent, changed and written.
    int32_t n = 0;
    for (T_UcMissed* m = uc_db_missed_next(nullptr, false); m != nullptr && n < 64; m = uc_db_missed_next(m, false), n++) {
        T_Uc* uc = uc_db_active_get(m->domain, &m->user);
        if (uc == nullptr) continue;
        uc->unread = 0;
        uc_db_update_uc(uc);
        uc->st = kUcst_Deleted;
    }
    uc_db_active_dirty();
    uc_db_active_cleanup();
    uc_db_delete();
    uc_db_new("Dornak:", "Dornak:", 7);
    uc_db_delete();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    db_fuzz_fresh_root();
    strcpy(g_com_domain_default, "example.org");
    if (size < 1) return 0;
    if (bytes[0] & 1) open_contacts(bytes + 1, size - 1);
    else {
        uc_db_new("Dornak:", "Dornak:", 7);
        load_picture(bytes + 1, size - 1);
        uc_db_delete();
    }
    return 0;
}
