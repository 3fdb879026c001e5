// Every store of the three servers, its file damaged on disk in each way a
// torn write or a careless copy does (cut, emptied, one bit flipped in any
// header word), with the good copy of the last open beside it. With damage
// refused the store does not open, leaves its files alone and leaves a
// note naming the file; accepted, it opens from the good copy with every
// account, key, home name and place that copy held, and the note says so.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/tkt_ak_lu.h"
#include "db/record_db.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "servers/cds/cds_hn.h"
#include "servers/cds/cds_store.h"
#include "servers/cim/cim_db.h"
#include "servers/uds/uds_db.h"

namespace {

constexpr const char* kNames[] = {"op", "alice", "bob"};
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// One kind of store: opens it (false when it does not open), puts the
// three names in, counts which of them it holds, closes it.
struct Kind {
    const char* what;
    const char* file;        // the damaged file, in the data folder
    uint32_t header_words;   // words of its header
    std::function<bool()> open;
    std::function<void()> fill;
    std::function<int()> count;
    std::function<void()> close;
};

T_AkLu* g_ak = nullptr;
const T_LndbSizes kSmall = {{6, 6, 6, 6}, 6};

std::vector<Kind> kinds()
{
    return {
        {"user directory", "accounts.dat", 16, [] { return uds_db_open("Dornak:"); },
         [] {
             for (const char* n : kNames) {
                 T_UName name{};
                 strncpy(name.name, n, 15);
                 int32_t e = 0;
                 std::string email = std::string(n) + "@example.org";
                 ASSERT_NE(uds_db_create_account("example.org", &name, kKey, kKey, email.c_str(), nullptr, 0, nullptr,
                                                 nullptr, 0, 0, &e),
                           0u);
             }
         },
         [] {
             int n = 0;
             for (const char* name : kNames) {
                 if (T_UdsAccount* a = uds_db_select_name("example.org", name)) {
                     n++;
                     uds_db_return_uu(a);
                 }
             }
             return n;
         },
         [] { uds_db_close(); }},
        {"presence", "cim_accounts.dat", 16, [] { return cim_db_open("Dornak:"); },
         [] {
             T_TkDomain d{};
             d.domain_id = 2;
             strcpy(d.name, "example.org");
             uint32_t id = 1;
             for (const char* n : kNames) {
                 T_TkUser u{};
                 u.account_id = id++;
                 u.name_count = 1;
                 strcpy(u.names[0].name, n);
                 T_CimCu* cu = cim_db_create_user(&d, &u);
                 ASSERT_NE(cu, nullptr);
                 cim_db_return_user(cu);
             }
         },
         [] {
             int n = 0;
             for (uint32_t id = 1; id <= 3; id++) {
                 if (T_CimCu* u = cim_db_select_user(2, id)) {
                     n++;
                     cim_db_return_user(u);
                 }
             }
             return n;
         },
         [] { cim_db_close(); }},
        {"authority keys", "ak_lu.dat", 16,
         [] {
             g_ak = tkt_ak_lu_new("Dornak:", "ak_lu", kKey);
             if (g_ak != nullptr && g_ak->dbh != nullptr) return true;
             tkt_ak_lu_delete(g_ak);
             g_ak = nullptr;
             return false;
         },
         [] {
             uint32_t id = 100;
             for (const char* n : kNames) tkt_ak_lu_new_ak(g_ak, n, id++, kKey);
         },
         [] {
             int n = 0;
             uint32_t id = 100;
             for (const char* name : kNames) {
                 uint8_t key[16];
                 uint32_t cutoff = 0;
                 g_ak->last_name[0] = '\0';   // from the store, not the last one used
                 n += tkt_ak_lu_select(g_ak, name, id++, key, &cutoff) == 1 && memcmp(key, kKey, 16) == 0;
             }
             return n;
         },
         [] {
             tkt_ak_lu_delete(g_ak);
             g_ak = nullptr;
         }},
        {"home names", "cds_hn.dat", 16, [] { return cds_store_open("Dornak:", &kSmall, 8); },
         [] {
             uint32_t id = 10;
             for (const char* n : kNames) ASSERT_EQ(cds_db_hn_create(2, n, id++, 0x10001), 1);
         },
         [] {
             int n = 0;
             for (const char* name : kNames) {
                 uint32_t home = 0, member = 0;
                 n += cds_db_hn_select(2, name, &home, &member) == 1;
             }
             return n;
         },
         [] { cds_store_close(); }},
        {"places", "lndb_place", 4, [] { return cds_store_open("Dornak:", &kSmall, 8); },
         [] {
             for (const char* n : kNames) {
                 T_LndbNode* place = lndb_node_create(g_cds_lndb, kLndbPlace, nullptr);
                 ASSERT_NE(place, nullptr);
                 T_LndbLink tmpl{};
                 strcpy(tmpl.name, n);
                 ASSERT_NE(lndb_node_lnk_create(g_cds_lndb, g_cds_root, place, &tmpl), nullptr);
             }
         },
         [] {
             int n = 0;
             for (T_LndbLink* l = g_cds_root->c_first; l != nullptr; l = l->c_next)
                 for (const char* name : kNames) n += strcmp(l->name, name) == 0;
             return n;
         },
         [] { cds_store_close(); }},
    };
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Damage {
    std::string what;
    std::function<void(std::string*)> apply;
    bool read;   // false: the word is one no open reads
};

std::vector<Damage> damages(uint32_t header_words)
{
    std::vector<Damage> d = {{"cut", [](std::string* f) { f->resize(f->size() / 2 + 3); }, true},
                             {"emptied", [](std::string* f) { f->clear(); }, true}};
    // The record stores read version and size (every word of their header
    // is flipped in the record database's own tests; here one of the name
    // stands for the rest); the place tables read version, size and index
    // bits.
    for (uint32_t w = 0; w < header_words; w++) {
        if (header_words == 16 && w > 1 && w != 5) continue;
        bool read = header_words == 16 ? w < 2 : w < 3;
        d.push_back({"bit flip in word " + std::to_string(w),
                     [w](std::string* f) { (*f)[4 * w + 2] = static_cast<char>((*f)[4 * w + 2] ^ 0x10); }, read});
    }
    return d;
}

TEST(SrvStoreDamage, NoStoreLosesWhatItsGoodCopyHeld)
{
    for (const Kind& k : kinds()) {
        for (const Damage& dmg : damages(k.header_words)) {
            SCOPED_TRACE(std::string(k.what) + ": " + dmg.what);
            HostFileTestRoot root;
            const std::string path = root.data() + "/" + k.file;
            db_set_refuse_damage(false);
            ASSERT_TRUE(k.open());
            k.fill();
            k.close();
            ASSERT_TRUE(k.open());   // the good copy now holds the three
            ASSERT_EQ(k.count(), 3);
            k.close();
            std::string damaged = read_file(path);
            dmg.apply(&damaged);
            write_file(path, damaged);

            db_damage_clear();
            db_set_refuse_damage(true);
            bool opened = k.open();
            db_set_refuse_damage(false);
            if (!dmg.read) {
                ASSERT_TRUE(opened);
                EXPECT_EQ(k.count(), 3);
                EXPECT_EQ(db_damage_count(), 0);
                k.close();
                continue;
            }
            if (opened) k.close();
            EXPECT_FALSE(opened);
            ASSERT_GE(db_damage_count(), 1);
            EXPECT_NE(std::string(db_damage_note(0)).find(std::string("Dornak:") + k.file + ": "), std::string::npos)
                << db_damage_note(0);
            EXPECT_NE(std::string(db_damage_note(0)).find("not opened"), std::string::npos) << db_damage_note(0);
            EXPECT_EQ(read_file(path), damaged);

            db_damage_clear();
            ASSERT_TRUE(k.open());
            EXPECT_EQ(k.count(), 3);
            k.close();
            ASSERT_GE(db_damage_count(), 1);
            EXPECT_NE(std::string(db_damage_note(0)).find("opened from its backup"), std::string::npos)
                << db_damage_note(0);
            db_damage_clear();
        }
    }
}

}  // namespace
