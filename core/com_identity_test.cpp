// The identity file: a plain (kind 1) file loads and is saved sealed (kind
// 2) with the fields its remember flags leave out cleared, which OpenSSL
// opens under the identity-file key at the record's offsets; refusals give
// the defaults; a ticket's account flags are kept whole; folder names.
#include "core/com_identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/com_life.h"
#include "core/com_machine_id.h"
#include "core/tkt_sections.h"
#include "crypto/crypto_settings.h"
#include "crypto/sec_hash.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/client_folders.h"
#include "platform/small_files.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/crypto/openssl_cts.h"

namespace {

// Runs the identity code against a real file below a test root, so each case can check the stored
// bytes as well as the loaded fields. Records come from sample(), are written plain or with a
// chosen kind and length, and go through com_client_load_id and com_client_save_id. The default
// domain set up here, example.net, differs from the sample's example.org, which shows whether a
// value came from the defaults or from the file. Sealed output is opened with OpenSSL, so an error
// shared by the project's own encrypt and decrypt would not go unnoticed.
class Identity : public ::testing::Test {
protected:
    void SetUp() override
    {
        sec_init(1, 2);
        core_fake::reset();
        com_set_clt_data_path("Dornak Data", "com");
        strcpy(g_com_domain_default, "example.net");
    }
    // Returns an empty vector when the file does not exist, which the null-identity test relies
    // on.
    std::vector<uint8_t> file()
    {
        std::ifstream f(root.data() + "/Dornak Data/com/myid", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // A failed assertion in this helper returns from the helper only; the calling test goes on and
    // is marked as failed.
    void write_file(uint32_t kind, const uint8_t* rec, int32_t n) { ASSERT_EQ(com_file_write_id(kind, n, rec), 1); }

    HostFileTestRoot root;
};

// Gives neighbouring fields different values so that a wrong offset shows. The contact mode of
// name 1 differs from the 0x42 of the others, and the last name slot is filled although the count
// is 2, to reach the end of the name array.
T_Identity sample()
{
    T_Identity id{};
    id.remember_domain = 1;
    strcpy(id.domain, "example.org");
    id.remember_user = 1;
    id.name_count = 2;
    com_uname_from_string(&id.logon_name, "alice");
    com_uname_from_string(&id.names[0], "alice");
    com_uname_from_string(&id.names[1], "al");
    com_uname_from_string(&id.names[7], "eighth");
    id.name_index = 1;
    memset(id.cmm, 0x42, 8);
    id.cmm[1] = 0x73;
    id.remember_password = 1;
    strcpy(id.password, "secret pass");
    strcpy(id.email, "alice@example.org");
    strcpy(id.folder, "12-345");
    id.domain_id = 12;
    id.account_id = 345;
    id.flags = 0x1141;
    id.delete_local = 1;
    id.delete_local_armed = 1;
    id.guest_logon = 1;
    id.dialog_option = 9;
    return id;
}

TEST_F(Identity, PlainFileLoadsAndIsSavedSealedWithForgottenFieldsCleared)
{
    T_Identity in = sample();
    uint8_t rec[kIdentityStored];
    com_id_store(rec, &in);
    // Writing the record plain means the first load does not depend on the sealing that is tested
    // further down.
    write_file(kIdKindPlain, rec, kIdentityStored);

    T_Identity id;
    ASSERT_EQ(com_client_load_id(&id), 1);
    EXPECT_STREQ(id.domain, "example.org");
    EXPECT_STREQ(id.names[1].name, "al");
    EXPECT_EQ(id.cmm[1], 0x73);
    EXPECT_STREQ(id.password, "secret pass");
    // Only tickets and the dialog give these.
    EXPECT_EQ(id.account_id, 0u);
    EXPECT_EQ(id.flags, 0u);
    EXPECT_EQ(id.delete_local, 0);
    EXPECT_EQ(id.delete_local_armed, 0);
    EXPECT_EQ(id.domain_id, 12u);

    // Saved again: kind 2, and what it holds opens under the key with OpenSSL.
    id.remember_password = 0;
    // Both remember flags go off while the fields themselves stay filled, so the zeros found below
    // can only come from the save.
    id.remember_user = 0;
    // The load has just zeroed these two, so they are set again to give the save something to
    // store at 400 and 404.
    id.account_id = 345;
    id.flags = 0x1141;
    com_client_save_id(&id);
    std::vector<uint8_t> f = file();
    // 4 bytes of kind and 412 of record, 416 in all; sealing adds no length.
    ASSERT_EQ(f.size(), 4u + kIdentityStored);
    EXPECT_EQ(be_get32(f.data()), kIdKindSealed);
    std::vector<uint8_t> plain =
        openssl_cts(crypto_identity_file_key(), std::vector<uint8_t>(f.begin() + 4, f.end()), false);
    ASSERT_EQ(plain.size(), kIdentityStored);
    const uint8_t* p = plain.data();
    EXPECT_EQ(p[0], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 1), "example.org");
    EXPECT_EQ(p[33], 0);                                     // remember user off ...
    // The count is kept even though the names it counted are cleared.
    EXPECT_EQ(p[34], 2);
    for (int i = 35; i < 35 + 160; i++) ASSERT_EQ(p[i], 0) << i;   // ... clears the names
    // 55 + 7 * 20 = 195, the first byte after the cleared range 35 to 194.
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 195), "eighth");  // the eighth name stays
    EXPECT_EQ(p[215], 1);
    // 216 + 1: the mode of the second account name.
    EXPECT_EQ(p[217], 0x73);
    for (int i = 225; i < 225 + 65; i++) ASSERT_EQ(p[i], 0) << i;  // password forgotten
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 290), "alice@example.org");
    for (int i = 369; i < 369 + 24; i++) ASSERT_EQ(p[i], 0) << i;  // folder goes with the user
    EXPECT_EQ(be_get32(p + 396), 12u);
    EXPECT_EQ(be_get32(p + 400), 345u);
    EXPECT_EQ(be_get32(p + 404), 0x1141u);
    EXPECT_EQ(p[410], 1);
    EXPECT_EQ(p[411], 9);
    // Searches the raw file, kind and sealed bytes together, for a piece of the password text.
    EXPECT_EQ(std::string(f.begin(), f.end()).find("secret"), std::string::npos);

    // And it loads back as saved.
    T_Identity back;
    ASSERT_EQ(com_client_load_id(&back), 1);
    EXPECT_STREQ(back.password, "");
    EXPECT_STREQ(back.logon_name.name, "");
    EXPECT_STREQ(back.email, "alice@example.org");
    EXPECT_EQ(back.cmm[1], 0x73);
}

// Covers an unknown kind, a sealed record one byte short and a missing file, which all give the
// defaults, and a 40-byte plain file, which is accepted for as far as it reaches.
TEST_F(Identity, UnreadableFilesGiveTheDefaults)
{
    T_Identity in = sample();
    uint8_t rec[kIdentityStored];
    com_id_store(rec, &in);
    struct Case {
        uint32_t kind;
        int32_t bytes;
        int32_t found;
    } cases[] = {{3, kIdentityStored, 0}, {kIdKindSealed, kIdentityStored - 1, 0}, {kIdKindPlain, 40, 1}};
    for (const Case& c : cases) {
        write_file(c.kind, rec, c.bytes);
        if (c.bytes < static_cast<int32_t>(kIdentityStored)) {
            // A shorter write leaves the old tail: start from a fresh file.
            std::remove((root.data() + "/Dornak Data/com/myid").c_str());
            write_file(c.kind, rec, c.bytes);
        }
        T_Identity id;
        EXPECT_EQ(com_client_load_id(&id), c.found) << c.kind << " " << c.bytes;
        // Forty plain bytes hold the domain at 1 to 32, so the short file still supplies
        // example.org.
        EXPECT_STREQ(id.domain, c.found ? "example.org" : "example.net");
        EXPECT_STREQ(id.password, "");                            // beyond 40 bytes, or defaults
        // The sample has 0x73 here, but the modes start at 216, so even the accepted short file
        // leaves the default 66.
        EXPECT_EQ(id.cmm[1], 66) << c.kind;
        EXPECT_EQ(id.remember_domain, 1);
    }
    std::remove((root.data() + "/Dornak Data/com/myid").c_str());
    T_Identity id;
    EXPECT_EQ(com_client_load_id(&id), 0);
    EXPECT_STREQ(id.domain, "example.net");
}

// Saves a copy, whose address is not that of g_null_id, so it is the domain text "Unknown" that
// has to stop the write.
TEST_F(Identity, NullIdentityIsNeverSaved)
{
    com_client_make_null_id(&g_null_id);
    EXPECT_STREQ(g_null_id.folder, "0-0");
    EXPECT_STREQ(g_null_id.logon_name.name, "Unknown");
    T_Identity copy = g_null_id;
    com_client_save_id(&copy);
    EXPECT_TRUE(file().empty());
}

TEST_F(Identity, TicketUpdateKeepsEveryFlagBitAndTheMachineId)
{
    // Starts from a filled identity, so the checks below also show that old names and flags are
    // replaced rather than merged.
    g_myID = sample();
    T_Ticket t{};
    t.domain.domain_id = 7;
    t.user.account_id = 99;
    // Adds up to 0x1121. The guest bit 0x80 is left out, so the update takes the path that makes
    // the first account name the logon name and sets index 0.
    t.user.flags = 0x1000 | 0x100 | 0x20 | 0x1;   // bits the identity's list does not name
    memcpy(t.user.id, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    t.user.name_count = 2;
    com_uname_from_string(&t.user.names[0], "Alice");
    com_uname_from_string(&t.user.names[1], "Second");
    // The null service makes the update take the creation time without converting it.
    com_client_update_id(&t, nullptr);
    EXPECT_EQ(g_myID.flags, 0x1121u);
    EXPECT_EQ(g_myID.account_id, 99u);
    EXPECT_EQ(g_myID.domain_id, 7u);
    EXPECT_STREQ(g_myID.logon_name.name, "Alice");
    EXPECT_EQ(g_myID.name_index, 0);
    // The sample had "eighth" in this slot; a ticket with two names must blank it.
    EXPECT_STREQ(g_myID.names[7].name, "");   // the ticket's count rules
    EXPECT_EQ(memcmp(g_machineID, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
    EXPECT_EQ(be_get32(file().data()), kIdKindSealed);   // saved

    com_folder_set(&t, &g_myID);
    EXPECT_STREQ(g_myID.folder, "7-99");
    // The same ids with the guest bit set must give a different folder.
    t.user.flags |= kIdFlagGuest;
    com_folder_set(&t, &g_myID);
    EXPECT_STREQ(g_myID.folder, "G-7-99");
}

// Holds the length limit from both sides, 22 digits accepted and 23 refused, next to names that
// would mean a parent folder, a subfolder or a drive. It needs no fixture because the check reads
// nothing but its argument.
TEST(IdentityFolder, ValidNames)
{
    struct Case {
        const char* name;
        int32_t valid;
    } cases[] = {
        {"12-345", 1}, {"G-1-2", 1}, {"a_b-C9", 1}, {"1234567890123456789012", 1},
        {"12345678901234567890123", 0}, {"12 345", 0}, {"..", 0}, {"a/b", 0}, {"a:b", 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(com_folder_valid(c.name), c.valid) << c.name;
}

}  // namespace
