// The stored contact record: read back by Python's struct at the offsets
// of the layout table, the session key never stored, a new record's
// defaults, and the upgrade of an older "addresses" file of our own making
// (version 4, 472-byte records with the node ids, access word and override
// further on).
#include "addressbook/uc_record.h"

#include <gtest/gtest.h>

#include "addressbook/uc_db.h"
#include "db/record_db.h"
#include "tests/support/addressbook/ab_fixture.h"
#include "tests/support/platform/run_command.h"

namespace {

class Record : public AbWorld {
protected:
    // The n-th record of "addresses" through Python's struct, as one line.
    std::string py_fields(int n, const std::string& expr)
    {
        std::string fmt = ">4I32s" "III8sB16s4s3x" "IH2xI" "IH2xI" "i" "H32s" "16s2x" "3I" "IIBBH" "IIIII" "BBBB"
                          "IBB2x";
        return run_command("python3 -c \"import struct\nF='" + fmt + "'\nassert struct.calcsize(F)==228\nd=open('" +
                           path("addresses.dat") + "','rb').read()\nf=struct.unpack_from(F,d," +
                           std::to_string(kDbFirstRecord + n * (kUcStored + 4)) +
                           ")\nz=lambda b:b.rstrip(bytes(1)).decode()\nprint(" + expr + ")\"");
    }
};

TEST_F(Record, PythonReadsEveryFieldAtItsOffsetAndTheSessionKeyIsNeverStored)
{
    T_UName u = ab_member("ann");
    u.pin[0] = 'x';
    T_Uc* uc = uc_db_name_get("example.org", &u);
    ASSERT_NE(uc, nullptr);
    uc->did.domain_id = 11, uc->did.value4 = 14;
    uc->uid.account_id = 48, uc->uid.creation_time = 52, uc->uid.flags = 56;
    memcpy(uc->uid.id, "MID-0060", 8);
    uc->uid.name_index = 68;
    uc->public_ep = T_TtpEp{0x0A000001, 9940, 77};
    uc->private_ep = T_TtpEp{0xC0A80102, 9941, 0};
    uc->ticket_time_offset = -116;
    uc->cim_port = 9947;
    strcpy(uc->cim_host, "cim.example.org");
    memset(uc->session_key, 0xA5, sizeof uc->session_key);
    uc->node_ids[0] = 172, uc->node_ids[1] = 176, uc->node_ids[2] = 180;
    uc->access = 0x2A0924, uc->override_time = 188, uc->override = 2, uc->online = 1, uc->unread = 194;
    uc->last_contact = 196, uc->alert_time = 200, uc->open_time = 204, uc->close_time = 208;
    uc->connected_time = 212;
    uc->transfer_permission = 2, uc->file_offer = 0, uc->held_quietly = 1, uc->avm_setting = 2;
    uc->ft_time = 220, uc->avm_unplayed = 1, uc->options = 1;
    uc_db_update_uc(uc);
    // One line: the domain record, the user id block, both endpoints, the
    // presence server, then whether the session key is all zeros, and the rest.
    EXPECT_EQ(py_fields(0, "f[0],f[3],z(f[4]),*f[5:8],f[8].decode(),f[9],z(f[10]),list(f[11]),*f[12:20],z(f[20]),"
                           "f[21]==bytes(16),*f[22:]"),
              "11 14 example.org 48 52 56 MID-0060 68 ann [120, 0, 0, 0] "
              "167772161 9940 77 3232235778 9941 0 -116 9947 cim.example.org "
              "True 172 176 180 2754852 188 2 1 194 196 200 204 208 212 2 0 1 2 220 1 1");
    // In memory the key stays until the record leaves the cache; a reload
    // reads zeros.
    EXPECT_EQ(uc->session_key[0], 0xA5);
    uc_db_return_uc(uc);
    reopen();
    T_Uc* back = uc_db_name_select("example.org", &u);
    ASSERT_NE(back, nullptr);
    for (uint8_t b : back->session_key) ASSERT_EQ(b, 0);
    EXPECT_EQ(back->online, 0);        // the presence byte is cleared at load
    EXPECT_EQ(back->unread, 194);
    EXPECT_EQ(back->access, 0x2A0924u);
    EXPECT_EQ(back->public_ep.relay, 77u);
    uc_db_return_uc(back);
}

TEST_F(Record, NewRecordHasItsDefaults)
{
    host_clock_fake_calendar(1700001234);
    T_UName u = ab_member("newbie");
    T_Uc* uc = uc_db_name_get("", &u);
    ASSERT_NE(uc, nullptr);
    uint32_t now = uc->last_contact;
    EXPECT_NE(now, 0u);
    uc_db_return_uc(uc);
    // Offsets 216, 217 and 219, the activity time, and nothing else set
    // between the user address and the activity time.
    EXPECT_EQ(py_fields(0, "z(f[4]),z(f[10]),f[35],f[36],f[38],f[30],sum(d[" + std::to_string(kDbFirstRecord) +
                               "+92:" + std::to_string(kDbFirstRecord) + "+196])"),
              "example.org newbie 0 1 0 " + std::to_string(now) + " 0");
}

// ---- An old file ----

struct OldRecord {
    const char* domain;
    const char* name;     // up to 16 bytes; 16 leaves it unterminated
    uint32_t code;        // calling code (guests)
    uint32_t account;
    uint32_t access;
    uint8_t override;
    uint8_t avm_unplayed; // offset 224, where it stays
    uint8_t held_quietly; // offset 218
};

std::string old_file(const std::vector<OldRecord>& records)
{
    std::string f(kDbHeaderSize, '\0');
    auto* h = reinterpret_cast<uint8_t*>(f.data());
    be_put32(h, 4);
    be_put32(h + 4, kUcOldSize);
    memcpy(h + 8, "addresses", 9);
    uint32_t seq = 1;
    for (const OldRecord& r : records) {
        uint8_t s[4 + kUcOldSize] = {};
        be_put32(s, seq++);
        uint8_t* d = s + 4;
        memcpy(d + 16, r.domain, strlen(r.domain));
        memcpy(d + 69, r.name, strnlen(r.name, 16));
        be_put32(d + 85, r.code);
        be_put32(d + 48, r.account);
        // Version 4 kept these at 444..471.
        be_put32(d + 444, 1001), be_put32(d + 448, 1002), be_put32(d + 452, 1003);
        be_put32(d + 456, r.access);
        be_put32(d + 460, 5000 + r.access);
        d[464] = r.override;
        be_put16(d + 466, 9);               // unread, which version 6 counts anew
        be_put32(d + 468, 7777);
        d[193] = 1;
        d[218] = r.held_quietly;
        d[224] = r.avm_unplayed;
        f.append(reinterpret_cast<char*>(s), sizeof s);
    }
    return f;
}

TEST_F(Record, AVersion4FileIsUpgradedCheckedAndRewrittenAsVersion6)
{
    close();
    std::string bad_domain = std::string("exam") + static_cast<char>(200) + "le.org";
    ab_write_file(path("addresses.dat"),
                  old_file({
                      {"example.org", "ann", 0, 3, 0x888, 1, 1, 0},              // kept, counted, missed
                      {"example.org", "bob", 0, 4, 0x249, 2, 1, 1},              // held quietly: not counted
                      {"example.org", "0123456789abcdef", 0, 5, 0x888, 0, 0, 0}, // name not terminated: dropped
                      {bad_domain.c_str(), "carl", 0, 6, 0x888, 0, 0, 0},         // byte 200: dropped
                      {"example.org", "\"kim\"", 77, 99, 0x249, 2, 0, 0},        // another account's guest
                      {"example.org", "\"lee\"", 78, kAbOwnAccount, 0x492, 1, 0, 0},  // our own guest
                  }));
    open();
    EXPECT_EQ(uc_db_unread_total(), 1);
    T_UcMissed* m = uc_db_missed_next(nullptr, false);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->user.name, "ann");
    EXPECT_EQ(uc_db_missed_next(m, false), nullptr);

    struct Want {
        T_UName user;
        bool kept;
        uint32_t access;
        uint8_t override;
    } wants[] = {
        {ab_member("ann"), true, 0x888, 1},
        {ab_member("bob"), true, 0x249, 2},
        {ab_member("0123456789abcde"), false, 0, 0},
        {ab_member("carl"), false, 0, 0},
        {ab_guest("kim", 77), true, 0, 0},
        {ab_guest("lee", 78), true, 0x492, 1},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.user.name);
        const char* domain = strcmp(w.user.name, "carl") == 0 ? bad_domain.c_str() : "example.org";
        T_Uc* uc = uc_db_name_select(domain, &w.user);
        ASSERT_EQ(uc != nullptr, w.kept);
        if (uc == nullptr) continue;
        EXPECT_EQ(uc->access, w.access);
        EXPECT_EQ(uc->override, w.override);
        EXPECT_EQ(uc->override_time, w.access == 0 ? 5000u + 0x249 : 5000u + w.access);
        EXPECT_EQ(uc->node_ids[0], 1001u);
        EXPECT_EQ(uc->node_ids[2], 1003u);
        EXPECT_EQ(uc->unread, 0);
        EXPECT_EQ(uc->last_contact, 7777u);
        EXPECT_EQ(uc->online, 0);
        uc_db_return_uc(uc);
    }
    // Rewritten at version 6 with 228-byte records, four of them.
    std::string d = ab_read_file(path("addresses.dat"));
    auto* h = reinterpret_cast<const uint8_t*>(d.data());
    ASSERT_GE(d.size(), kDbHeaderSize);
    EXPECT_EQ(be_get32(h), 6u);
    EXPECT_EQ(be_get32(h + 4), kUcStored);
    EXPECT_EQ((d.size() - kDbHeaderSize) / (kUcStored + 4), 4u);

    // At version 6 an unread count is kept, and counts once per contact.
    T_UName ann = ab_member("ann");
    T_Uc* uc = uc_db_name_select("example.org", &ann);
    uc->unread = 3;
    uc_db_update_uc(uc);
    uc_db_return_uc(uc);
    reopen();
    EXPECT_EQ(uc_db_unread_total(), 1);
    uc = uc_db_name_select("example.org", &ann);
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(uc->unread, 3);
    uc_db_return_uc(uc);
}

TEST(RecordValidity, PrintableTextEndedWithinItsField)
{
    struct Case {
        const char* text;
        int32_t size;
        bool valid;
    } cases[] = {
        {"abc", 4, true},
        {"", 1, true},
        {"abcd", 4, false},              // no NUL inside the field
        {"a\x1f", 3, false},             // control character
        {"a\x7f", 3, true},              // 127 is allowed
        {"a\x80", 3, false},
        {"a\xc8", 3, false},             // 200
    };
    for (const Case& c : cases) EXPECT_EQ(com_valid_string(c.text, c.size), c.valid) << c.text;
}

}  // namespace
