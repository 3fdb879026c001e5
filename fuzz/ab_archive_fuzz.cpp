// Fuzzes the message archive's reader: any bytes as a contact's archive
// file are opened (load filter, repair or a fresh start), grouped into
// date folders, read into the chat window, pruned by a message delete and
// emptied of their trash. Everything must end cleanly on the result.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "addressbook/ma_archive.h"
#include "addressbook/uc_db.h"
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

static T_TreeNd* first_head(T_TreeNd* nd, int depth)
{
    if (depth > 32) return nullptr;
    for (T_TreeNd* c = tree_next_child(nd, nullptr); c != nullptr; c = c->next) {
        uint8_t* d = tree_nd_data(c);
        if (!(d[kMaByte] & kMaf_Folder) && (d[kMaFlags] & kMam_Head)) return c;
        if (T_TreeNd* h = first_head(c, depth + 1)) return h;
    }
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string& root = db_fuzz_fresh_root();
    strcpy(g_com_domain_default, "example.org");
    mkdir((root + "/messages").c_str(), 0700);
    write_file("Dornak:messages:3-40-0", bytes, size);
    if (!uc_db_new("Dornak:", "Dornak:", 7)) return 0;
    com_ma_new("Dornak:messages:");
    T_UName ann{};
    strcpy(ann.name, "ann");
    T_Uc* uc = uc_db_name_get("example.org", &ann);
    if (uc != nullptr) {
        uc->did.domain_id = 3;
        uc->uid.account_id = 40;
        uc->uid.name_index = 0;
        T_TrDb* tree = com_ma_trdb_from_uc(uc, true);
        if (tree != nullptr) {
            com_ma_load_uc_chat(uc, nullptr, 64, 1);
            if (T_TreeNd* h = first_head(tree_root(tree), 0)) com_ma_delete_message(h);
            com_ma_empty_trash();
        }
        uc_db_return_uc(uc);
    }
    com_ma_delete();
    uc_db_delete();
    return 0;
}
