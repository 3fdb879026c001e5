// Transfer records: the file header and URL record on the wire, the paths
// derived from a record, the folder names of users, and the pool's bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/uname.h"
#include "session/file_transfer.h"

namespace {

using Bytes = std::vector<uint8_t>;

T_Ft record(uint32_t id, const char* name, uint32_t total, uint32_t data)
{
    T_Ft ft{};
    ft.id = id;
    strcpy(ft.name, name);
    ft.total = total;
    ft.data_length = data;
    ft.cdate = 11;
    ft.mdate = 22;
    ft.creator = 0x74747874;
    ft.ftype = 0x54455854;
    return ft;
}

TEST(FtRecords, FileHeaderCarriesFoldersWithBackslashesAndReadsBack)
{
    T_Ft ft = record(0x01020304, "a:b:c.txt", 1000, 900);
    uint8_t buf[64];
    uint8_t* end = com_user_pack_fth(buf, buf + sizeof buf, &ft);
    ASSERT_LE(end, buf + sizeof buf);
    // 24 fixed bytes, "a\b\c.txt" and its NUL (10) padded to 12, then the
    // resource-fork length.
    ASSERT_EQ(end - buf, 24 + 12 + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 24)), "a\\b\\c.txt");
    EXPECT_EQ(buf[39], 100);
    T_Ft back{};
    ASSERT_TRUE(com_user_unpack_fth(buf, end, &back));
    EXPECT_STREQ(back.name, "a:b:c.txt");
    EXPECT_EQ(back.id, ft.id);
    EXPECT_EQ(back.total, 1000u);
    EXPECT_EQ(back.data_length, 900u);
    EXPECT_EQ(back.creator, ft.creator);
    EXPECT_EQ(back.ftype, ft.ftype);
    // A body that ends after the name's padding has no resource fork.
    T_Ft cut{};
    ASSERT_TRUE(com_user_unpack_fth(buf, end - 4, &cut));
    EXPECT_EQ(cut.data_length, 1000u);
    // A resource fork longer than the item is taken as the whole item.
    buf[36] = 0xFF;
    ASSERT_TRUE(com_user_unpack_fth(buf, end, &cut));
    EXPECT_EQ(cut.data_length, 0u);
    // Too small a buffer is an overflow, and a name without its NUL fails.
    EXPECT_EQ(com_user_pack_fth(buf, buf + 30, &ft), buf + 31);
    EXPECT_FALSE(com_user_unpack_fth(buf, buf + 30, &cut));
}

TEST(FtRecords, UrlRecordReadsWithAndWithoutItsParentId)
{
    const struct {
        uint32_t id;
        const char* name;
        const char* wire;   // the name as sent
        const char* back;   // the name as read
    } cases[] = {
        {5, "d:e.txt", "d\\e.txt", "d:e.txt"},
        {0, "http://x/a\\b:c", "http://x/a\\b:c", "http://x/a\\b:c"},   // a URL keeps both characters
    };
    for (const auto& c : cases) {
        T_Ft ft = record(c.id, c.name, 7, 7);
        strcpy(ft.source, "carol");
        ft.parent_id = 0x0A0B0C0D;
        ft.reserved = 3;
        uint8_t buf[96];
        uint8_t* end = com_user_pack_url(buf, buf + sizeof buf, &ft);
        ASSERT_LE(end, buf + sizeof buf);
        ASSERT_EQ((end - buf) % 4, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 26)), c.wire);
        T_Ft back{};
        ASSERT_TRUE(com_user_unpack_url(buf, end, &back));
        EXPECT_STREQ(back.name, c.back);
        EXPECT_STREQ(back.source, "carol");
        EXPECT_EQ(back.parent_id, 0x0A0B0C0Du);
        EXPECT_EQ(back.reserved, 3u);
        // Without the trailing parent id it reads as 0.
        size_t named = 20 + 6 + strlen(c.wire) + 1;
        ASSERT_TRUE(com_user_unpack_url(buf, buf + named, &back));
        EXPECT_EQ(back.parent_id, 0u);
    }
}

TEST(FtRecords, DerivedPaths)
{
    const struct {
        const char* path;
        const char* name;
        uint32_t id;
        const char* temp;
        const char* final_path;
        const char* parent;
    } cases[] = {
        {"V:files:bob:", "a.txt", 42, "V:files:bob:42", "V:files:bob:a.txt", "V:files:bob:"},
        {"V:files:bob:top:sub:", "top:sub:b.txt", 7, "V:files:bob:top:sub:7", "V:files:bob:top:sub:b.txt",
         "V:files:bob:"},
    };
    for (const auto& c : cases) {
        T_Ft ft = record(c.id, c.name, 1, 1);
        strcpy(ft.path, c.path);
        char out[256];
        ASSERT_TRUE(com_user_ft_temp_path(&ft, out));
        EXPECT_STREQ(out, c.temp);
        ASSERT_TRUE(com_user_make_fpath(out, &ft));
        EXPECT_STREQ(out, c.final_path);
        ASSERT_TRUE(com_user_ft_parent(&ft, out));
        EXPECT_STREQ(out, c.parent);
    }
}

TEST(FtRecords, FolderNamesOfUsers)
{
    T_UName member{}, guest{}, long_guest{};
    strcpy(member.name, "bobby");
    memcpy(member.pin, "1234", 4);
    com_bracket_guest_name("abc", guest.name);
    com_set_guest_pin(guest.pin, 1234);
    com_bracket_guest_name("abcdefghijklm", long_guest.name);
    com_set_guest_pin(long_guest.pin, 4294967295u);
    EXPECT_STREQ(com_user_ft_uname(&member), "bobby");
    EXPECT_STREQ(com_user_ft_uname(&guest), "~abc~1234");
    // Never cut to 15: a long guest keeps its whole name and code (26 at most).
    EXPECT_STREQ(com_user_ft_uname(&long_guest), "~abcdefghijklm~4294967295");
}

TEST(FtRecords, PoolHolds2048Records)
{
    com_user_ft_new_pool();
    T_Ft* list = nullptr;
    int made = 0;
    while (com_user_ft_new(&list) && made < 5000) made++;
    EXPECT_EQ(made, 2048);
    T_Ft* second = list->next;
    EXPECT_EQ(com_user_ft_dequeue(&list, second), second);
    EXPECT_EQ(com_user_ft_find_ft(list, second), nullptr);
    com_user_ft_enqueue(&list, second);
    com_user_ft_clear(&list);
    EXPECT_EQ(com_user_ft_in_use(), 0);
    EXPECT_NE(com_user_ft_new(&list), nullptr);
    com_user_ft_clear(&list);
    com_user_ft_delete_pool();
}

}  // namespace
