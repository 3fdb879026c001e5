/*
 * Checks the rereading of the peer-proxy list against a real file, and the statement that carries
 * the first proxy to a client. The fixture points the global configuration path at a file under
 * its own root and empties the global list before and after a test, since the code under test
 * keeps its state in globals. Modification times are set by hand, so a change is seen without
 * waiting for the clock.
 */
#include "servers/cim/cim_config.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/com_statement.h"
#include "crypto/sec_cbc_cts.h"
#include "host/file_test_root.h"

namespace {

class CimConfig : public ::testing::Test {
protected:
    HostFileTestRoot root;
    std::string path;

    void SetUp() override
    {
        path = root.base() + "/srv.cfg";
        strncpy(g_cim_config_file, path.c_str(), sizeof g_cim_config_file - 1);
        // No file written here has time 0, so the first update call must read.
        g_cim_config_date = 0;
        cim_set_ppx_id_reset();
    }
    void TearDown() override
    {
        g_cim_config_file[0] = '\0';
        cim_set_ppx_id_reset();
    }

    // Writes the file with the given modification time (seconds).
    void write(const std::string& text, time_t mtime)
    {
        // The temporary stream closes at the end of this statement; a later flush would overwrite
        // the time set next.
        std::ofstream(path) << text;
        timespec t[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
    }
};

TEST_F(CimConfig, ANewModificationTimeRereadsThePeerProxies)
{
    // Covers stray spaces, lower case and two entries on one line. Class Q is refused, P, S and T
    // fill the three places, and X finds the list full.
    write("DOMAIN=example.org;\n ppx_server = P relay1.1234 pw1;\nPPX_SERVER  =Q bad.1111 x;\n"
          "PPX_SERVER=S relay2.2345 pw2;PPX_SERVER=T relay3.3456 pw3;PPX_SERVER=X relay4.4567 pw4;",
          1000);
    EXPECT_EQ(cim_server_update_config(), 1);
    ASSERT_EQ(g_cim_ppx_id_n, 3);
    EXPECT_STREQ(g_cim_ppx_id[0].name.name, "relay1");
    EXPECT_EQ(g_cim_ppx_id[1].cls, 'S');
    EXPECT_EQ(g_cim_ppx_id[2].cls, 'T');
    EXPECT_EQ(cim_server_update_config(), 0) << "an unchanged file is not read again";

    write("DOMAIN=example.org;", 2000);   // touched: read again, no proxy left
    EXPECT_EQ(cim_server_update_config(), 1);
    EXPECT_EQ(g_cim_ppx_id_n, 0);
    uint8_t reply[64];
    // With an empty list the call returns before it looks at the key, so the unset buffer can
    // stand in for one.
    EXPECT_EQ(cim_write_ppx_id(reply, reply + sizeof reply, reply), reply);

    unlink(path.c_str());   // a missing file keeps the last list
    cim_set_ppx_id("kept.1111", "pw", 'P');
    EXPECT_EQ(cim_server_update_config(), 0);
    EXPECT_EQ(g_cim_ppx_id_n, 1);
}

TEST_F(CimConfig, StatementThirtyOneOpensUnderTheSessionKey)
{
    cim_set_ppx_id("relay1.1234", "secretpw", 'P');
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    uint8_t reply[128] = {};
    uint8_t* end = cim_write_ppx_id(reply, reply + sizeof reply, key);
    ASSERT_GT(end, reply);
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(reply, end, &st);
    EXPECT_EQ(st.type, kSt_PeerProxy);
    EXPECT_EQ(st.length % 4, 0);
    EXPECT_GE(st.length, 16);
    ASSERT_EQ(body + st.length, end);
    EXPECT_EQ(memmem(reply, sizeof reply, "secretpw", 8), nullptr) << "the password goes enciphered";
    // Decryption works in place, so it gets a copy of the body.
    uint8_t clear[128];
    memcpy(clear, body, st.length);
    sec_decrypt(clear, st.length, key);
    T_UName name{};
    const uint8_t* p = com_unpack_uname(clear, clear + st.length, &name);
    char pass[16];
    p = com_unpack_string(p, clear + st.length, pass, sizeof pass);
    ASSERT_LE(p, clear + st.length);
    EXPECT_STREQ(name.name, "relay1");
    EXPECT_EQ(memcmp(name.pin, "1234", 4), 0);
    EXPECT_STREQ(pass, "secretpw");

    // Only when it fits.
    uint8_t small[20];
    // Name, pin and password alone take 18 bytes, so the padded body needs at least 20 and leaves
    // no room for the header.
    EXPECT_EQ(cim_write_ppx_id(small, small + sizeof small, key), small);
}

}  // namespace
