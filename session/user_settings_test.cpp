// "user_settings": its layout as Python's struct reads it, a missing or
// short file, and the running preference switched off at logoff without
// touching the stored one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/file_test_root.h"
#include "session/data_key.h"
#include "session/user_settings.h"
#include "tests/support/platform/run_command.h"

namespace {

class UserSettings : public ::testing::Test {
protected:
    std::string file() const { return root.data() + "/user_settings"; }
    // The file through Python's struct, as "(reserved, flag)".
    std::string py_fields() const
    {
        return run_command("python3 -c \"import struct\nd=open('" + file() +
                           "','rb').read()\nassert len(d)==8 and d[5:]==bytes(3)\nprint(struct.unpack('>IB3x',d))\"");
    }
    void TearDown() override
    {
        com_user_encrypt_set(false);
        com_user_settings_load(nullptr);
    }
    HostFileTestRoot root;
};

TEST_F(UserSettings, SavedFileReadsWithPythonsStructAndLoadsBack)
{
    com_user_settings_load("Dornak:");
    EXPECT_FALSE(com_user_settings_encrypt_get());
    com_user_settings_encrypt_set(true);
    com_user_settings_save();
    EXPECT_EQ(py_fields(), "(0, 1)");
    com_user_settings_load("Dornak:");
    EXPECT_TRUE(com_user_settings_encrypt_get());
    com_user_settings_encrypt_set(false);
    com_user_settings_save();
    EXPECT_EQ(py_fields(), "(0, 0)");
}

TEST_F(UserSettings, MissingOrShortFileLeavesEncryptionOff)
{
    com_user_settings_load("Dornak:");
    EXPECT_FALSE(com_user_settings_encrypt_get());
    // Four bytes are not a record.
    std::ofstream(file(), std::ios::binary).write("\0\0\0\0\1", 5);
    com_user_settings_load("Dornak:");
    EXPECT_FALSE(com_user_settings_encrypt_get());
    // Without a folder nothing is remembered, so nothing is written.
    com_user_settings_load(nullptr);
    com_user_settings_encrypt_set(true);
    com_user_settings_save();
    std::ifstream in(file(), std::ios::binary | std::ios::ate);
    EXPECT_EQ(in.tellg(), 5);
}

TEST_F(UserSettings, LogoffSwitchesTheRunningFlagOffAndKeepsTheStoredOne)
{
    com_user_settings_load("Dornak:");
    com_user_settings_encrypt_set(true);
    com_user_settings_save();
    // Session start applies the stored flag; logoff switches the running one off.
    com_user_settings_load("Dornak:");
    com_user_encrypt_set(com_user_settings_encrypt_get());
    EXPECT_TRUE(com_user_encrypt_get());
    com_user_encrypt_set(false);
    EXPECT_FALSE(com_user_encrypt_get());
    EXPECT_TRUE(com_user_settings_encrypt_get());
    com_user_settings_save();
    EXPECT_EQ(py_fields(), "(0, 1)");
}

}  // namespace
