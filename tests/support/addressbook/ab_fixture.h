// The smallest world of the address book's tests: a temporary file root
// with one user folder ("Dornak:u:") and its images folder, the contacts
// and icon databases open on it, a fake calendar, and user names made from
// text. Header-only, for the address book's test programs.
#pragma once
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "addressbook/uc_db.h"
#include "addressbook/uicon_db.h"
#include "core/com_life.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "tests/support/core/core_fakes.h"

inline constexpr char kAbUserFolder[] = "Dornak:u:";
inline constexpr char kAbImages[] = "Dornak:u:images:";
inline constexpr uint32_t kAbOwnAccount = 7;

inline T_UName ab_member(const char* name)
{
    T_UName u{};
    snprintf(u.name, sizeof u.name, "%s", name);
    return u;
}

inline T_UName ab_guest(const char* nick, uint32_t code)
{
    T_UName u{};
    snprintf(u.name, sizeof u.name, "\"%s\"", nick);
    be_put32(u.pin, code);
    return u;
}

// The whole file, "" when it cannot be read.
inline std::string ab_read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void ab_write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class AbWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        core_fake::reset();
        host_clock_fake_on(0);
        host_clock_fake_calendar(1700000000);
        strcpy(g_com_domain_default, "example.org");
        mkdir((root.data() + "/u").c_str(), 0700);
        mkdir((root.data() + "/u/images").c_str(), 0700);
        open();
    }
    void TearDown() override
    {
        close();
        host_clock_fake_off();
        core_fake::reset();
    }
    void open(uint32_t own = kAbOwnAccount)
    {
        ASSERT_TRUE(uc_db_new(kAbUserFolder, kAbImages, own));
        ASSERT_TRUE(uicon_db_new(kAbUserFolder));
    }
    void close()
    {
        uc_db_delete();
        uicon_db_delete();
    }
    void reopen(uint32_t own = kAbOwnAccount)
    {
        close();
        open(own);
    }
    std::string path(const char* name) const { return root.data() + "/u/" + name; }

    HostFileTestRoot root;
};
