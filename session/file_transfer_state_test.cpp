// The file-transfer state files byte by byte: "send_log.txt" (512-byte
// header and lines ending CR LF), ".sent_state.1" (512-byte records and
// their compaction), ".recv_state.2" (136-byte records matched by exact
// user and domain) and ".finfo" (32 bytes).
#include <gtest/gtest.h>

#include <string>

#include "platform/bytes.h"
#include "session/file_transfer_state.h"
#include "tests/support/session/ft_world.h"

namespace {

class FtState : public FtWorld {};

TEST_F(FtState, SendLogLinesAre512BytesAndALongNameIsCutAndNotFound)
{
    // The name column starts at byte 295 and CR LF sits at 510, so at most 215 characters fit; 230
    // is sure to be cut.
    const std::string long_name(230, 'L');
    ASSERT_TRUE(com_user_sent_log_add(bob, "short.txt", "Dornak:out:short.txt", 4242, 'R'));
    ASSERT_TRUE(com_user_sent_log_add(bob, long_name.c_str(), "Dornak:out:long", 77, 'R'));
    Bytes file = read_fork(user("files:bob:send_log.txt"));
    // Two adds give three blocks, 1536 bytes, because the header is written ahead of the first
    // line.
    ASSERT_EQ(file.size(), 3u * 512);
    for (size_t at = 0; at < file.size(); at += 512) {
        EXPECT_EQ(file[at + 510], '\r') << at;
        EXPECT_EQ(file[at + 511], '\n') << at;
    }
    EXPECT_EQ(std::string(file.begin(), file.begin() + 20), "***This file is used");
    const uint8_t* line = file.data() + 512;
    EXPECT_EQ(line[0], 'R');
    // The id is kept here as decimal text, unlike the binary ids of the two state files.
    EXPECT_EQ(std::string(line + 27, line + 31), "4242");
    EXPECT_EQ(std::string(line + 38, line + 58), "Dornak:out:short.txt");
    EXPECT_EQ(std::string(line + 295, line + 304), "short.txt");
    // Found in the file (not the cache, which is emptied here) by name and id.
    com_user_sent_log_cache_new();
    char path[256];
    // Id 0 leaves the match to the name alone; the stored id is 4242.
    ASSERT_TRUE(com_user_sent_log_find(bob, "short.txt", 0, path));
    EXPECT_STREQ(path, "Dornak:out:short.txt");
    // Emptied again before each lookup, so that nothing an earlier call left in the cache can
    // answer for the file.
    com_user_sent_log_cache_new();
    // A null name leaves the match to the id, which still reaches the entry whose name was cut.
    ASSERT_TRUE(com_user_sent_log_find(bob, nullptr, 77, path));
    EXPECT_STREQ(path, "Dornak:out:long");
    com_user_sent_log_cache_new();
    // The full 230 characters are compared with the shorter stored name, so a cut entry cannot be
    // found by name.
    EXPECT_FALSE(com_user_sent_log_find(bob, long_name.c_str(), 0, path));
}

TEST_F(FtState, NineDeletedSentRecordsCompactInOrderWithoutTouchingReceivedItems)
{
    for (uint32_t id = 1; id <= 12; id++) {
        std::string name = "n" + std::to_string(id);
        ASSERT_TRUE(com_user_sent_state_add(bob, name.c_str(), ("Dornak:p:" + name).c_str(), id, 'A', 'F'));
    }
    // An item received from bob that happens to be named "tmp".
    ASSERT_TRUE(make_file(user("files:bob:tmp"), {'k', 'e', 'e', 'p'}));
    Bytes file = read_fork(user("files:bob:.sent_state.1"));
    ASSERT_EQ(file.size(), 12u * 512);
    // Status and type take one byte each and the id starts at 4. The path at 16 has 256 bytes
    // before the name at 272.
    EXPECT_EQ(file[0], 'A');
    EXPECT_EQ(file[1], 'F');
    EXPECT_EQ(be_get32(file.data() + 4), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 16)), "Dornak:p:n1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 272)), "n1");
    // Nine deleted records before id 11.
    for (uint32_t id = 1; id <= 9; id++) ASSERT_TRUE(com_user_sent_state_set_status(bob, id, 0));
    // Status 0 marks a record deleted. The lookup has to get past nine of them and still return
    // the status of id 11.
    EXPECT_EQ(com_user_sent_state_get_status(bob, 11), 'A');
    file = read_fork(user("files:bob:.sent_state.1"));
    // Compaction is not called by name here: the status calls above must themselves have brought
    // the file from 12 records down to 3.
    ASSERT_EQ(file.size(), 3u * 512);
    EXPECT_EQ(be_get32(file.data() + 4), 10u);
    EXPECT_EQ(be_get32(file.data() + 512 + 4), 11u);
    EXPECT_EQ(be_get32(file.data() + 1024 + 4), 12u);
    // The peer's received items share this folder with the state files, so a compaction that used
    // a plain "tmp" as its work file would destroy one.
    EXPECT_EQ(read_fork(user("files:bob:tmp")), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(db_os_file_exists(user("files:bob:.sent_state.tmp").c_str()));
}

TEST_F(FtState, ReceiveLogMatchesExactUserAndDomainIgnoringCase)
{
    // Builds both the stored entries and the queries. A name that opens with a quote is a guest,
    // told from others of the same nickname by the pin. The strings are copied unchecked, so they
    // must fit their fields.
    auto entry = [](const char* name, const char* domain, uint32_t id, uint32_t pin) {
        T_RlEntry e{};
        e.id = id;
        e.status = 'G';
        e.type = 'F';
        if (name[0] == '"') com_set_guest_pin(e.user.pin, pin);
        strcpy(e.user.name, name);
        strcpy(e.domain, domain);
        strcpy(e.name, "x.txt");
        e.kb = 9;
        return e;
    };
    T_RlEntry a = entry("bobby", "example.org", 5, 0);
    T_RlEntry g = entry("\"gus\"", "example.org", 6, 1111);
    ASSERT_TRUE(com_user_recv_log_add(&a));
    ASSERT_TRUE(com_user_recv_log_add(&g));
    Bytes file = read_fork(user("files:.recv_state.2"));
    // Records have no header before them: the first starts at 0 and the second at 136, the
    // positions expected in the table below.
    ASSERT_EQ(file.size(), 2u * 136);
    EXPECT_EQ(be_get32(file.data()), 5u);
    EXPECT_EQ(file[4], 'G');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 12)), "bobby");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 32)), "example.org");
    EXPECT_EQ(be_get32(file.data() + 128), 9u);
    const struct {
        const char* name;
        const char* domain;
        uint32_t id;
        uint32_t pin;
        // Byte position of the match, or -1 when user, domain, id or guest pin differs.
        int32_t at;
    } cases[] = {
        {"bobby", "example.org", 5, 0, 0},
        {"BOBBY", "Example.ORG", 5, 0, 0},
        {"bob", "example.org", 5, 0, -1},       // a prefix of another user
        {"bobby", "", 5, 0, -1},                // an empty domain
        {"bobby", "example.org.evil", 5, 0, -1},
        {"carol", "example.org", 5, 0, -1},     // same id, another user
        {"\"gus\"", "example.org", 6, 1111, 136},
        {"\"gus\"", "example.org", 6, 2222, -1},   // another guest of that nickname
    };
    for (const auto& c : cases) {
        T_RlEntry q = entry(c.name, c.domain, c.id, c.pin);
        EXPECT_EQ(com_user_recv_log_find('F', &q.user, q.domain, q.id, nullptr), c.at) << c.name << "@" << c.domain;
    }
    // A deleted entry (id 0) goes at the next compaction.
    a.id = 0;
    // Position 0 is where bobby's entry was found above; the update overwrites that record in
    // place, so the file keeps its length until compaction.
    ASSERT_TRUE(com_user_recv_log_update('F', 0, &a));
    ASSERT_TRUE(com_user_recv_log_compress('F'));
    // One of two records is left, 272 bytes down to 136.
    EXPECT_EQ(read_fork(user("files:.recv_state.2")).size(), 136u);
}

TEST_F(FtState, FinfoIs32BytesAndReadsBack)
{
    T_Ft ft{};
    ft.id = 9;
    ft.total = 100;
    ft.data_length = 60;
    ft.cdate = 1;
    ft.mdate = 2;
    ft.creator = 3;
    ft.ftype = 4;
    // Write and read both take the temporary file's own path and add ".finfo" themselves.
    ASSERT_TRUE(com_user_ft_finfo_write(user("files:x").c_str(), &ft));
    Bytes file = read_fork(user("files:x.finfo"));
    // Eight 32-bit numbers: the version, then the seven fields set above.
    ASSERT_EQ(file.size(), 32u);
    EXPECT_EQ(be_get32(file.data()), 1u);
    // Version, id and total fill bytes 0 to 11, which puts the data length at 12.
    EXPECT_EQ(be_get32(file.data() + 12), 60u);
    // Starts zeroed, so the values checked below can come from nowhere but the file.
    T_Ft back{};
    ASSERT_TRUE(com_user_ft_finfo_read(user("files:x").c_str(), &back));
    EXPECT_EQ(back.total, 100u);
    EXPECT_EQ(back.ftype, 4u);
}

}  // namespace
