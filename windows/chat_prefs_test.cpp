// The chat window's stored record: its byte layout read back by an
// independent reader (Python's struct), and the records loading refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "windows/chat_prefs.h"

namespace {

// Checks the packed bytes from outside, and the loader's choice between stored values and
// defaults. The first test writes a packed record to a temporary file, has a Python process decode
// it, then unpacks the same bytes and compares the structs. The second packs one good record and
// patches its version and font size for each case.
TEST(ChatPrefsRecord, PythonStructReadsWhatWePack)
{
    T_ChatPrefs p;
    chat_prefs_defaults(&p);
    p.open_at_quit = 0;
    p.top = -12;
    p.left = 300;
    p.height = 480;
    p.width = 640;
    p.font_name[0] = 16;
    memcpy(p.font_name + 1, "DejaVu Sans Mono", 16);
    p.font_size = 14;
    p.side_width = 77;
    p.input_height = 90;
    p.reserved = 0xDEADBEEF;
    uint8_t bytes[kChatPrefsSize];
    chat_prefs_pack(p, bytes);
    char path[] = "/tmp/chatprefs-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes, sizeof bytes), ssize_t(sizeof bytes));
    close(fd);
    // The leading > means big-endian without alignment padding, so the fields add up to 4 + 1 + 1
    // skipped + 8 + 256 + 6 + 4 = 280. 256p reads a length byte, then that many characters.
    const std::string cmd = std::string("python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                                        "f=struct.unpack('>IBxhhhh256phhhI', d); print(len(d), *f)\" ") + path;
    FILE* py = popen(cmd.c_str(), "r");
    ASSERT_NE(py, nullptr);
    char line[512] = "";
    ASSERT_NE(fgets(line, sizeof line, py), nullptr);
    EXPECT_EQ(pclose(py), 0);
    unlink(path);
    // 65537 is the version 0x00010001, and 3735928559 is 0xDEADBEEF.
    EXPECT_STREQ(line, "280 65537 0 -12 300 480 640 b'DejaVu Sans Mono' 14 77 90 3735928559\n");
    T_ChatPrefs back;
    ASSERT_TRUE(chat_prefs_unpack(bytes, sizeof bytes, &back));
    // Comparing raw memory takes in padding too, so both structs need to start from the zeroed
    // defaults.
    EXPECT_EQ(memcmp(&back, &p, sizeof p), 0);
}

TEST(ChatPrefsRecord, DefaultsUnlessExactlyOneRecord)
{
    T_ChatPrefs d;
    chat_prefs_defaults(&d);
    EXPECT_EQ(d.top, 340);
    EXPECT_EQ(d.height, 240);
    EXPECT_EQ(d.width, 484);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.font_name) + 1, d.font_name[0]), "geneva");
    uint8_t good[kChatPrefsSize];
    T_ChatPrefs p = d;
    // 300 differs from the default 240, so the height shows whether the record was loaded or
    // refused.
    p.height = 300;
    chat_prefs_pack(p, good);
    struct Case {
        const char* name;
        size_t len;
        uint32_t version;
        int16_t font_size;
        bool used;
    };
    const Case cases[] = {
        {"exact", kChatPrefsSize, kChatPrefsVersion, 12, true},
        {"short", kChatPrefsSize - 1, kChatPrefsVersion, 12, false},
        {"long", kChatPrefsSize + 1, kChatPrefsVersion, 12, false},
        {"other version", kChatPrefsSize, 0x00010002, 12, false},
        {"size zero", kChatPrefsSize, kChatPrefsVersion, 0, true},
        {"size huge", kChatPrefsSize, kChatPrefsVersion, 30000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte more than a record, so the long case can claim 281 bytes and stay inside the
        // array.
        uint8_t bytes[kChatPrefsSize + 1] = {};
        memcpy(bytes, good, kChatPrefsSize);
        bytes[0] = uint8_t(c.version >> 24);
        bytes[1] = uint8_t(c.version >> 16);
        bytes[2] = uint8_t(c.version >> 8);
        bytes[3] = uint8_t(c.version);
        bytes[270] = uint8_t(uint16_t(c.font_size) >> 8);
        bytes[271] = uint8_t(c.font_size);
        T_ChatPrefs got;
        EXPECT_EQ(chat_prefs_unpack(bytes, c.len, &got), c.used);
        EXPECT_EQ(got.height, c.used ? 300 : 240);
        // 9 arises in two ways: a refused record keeps the default, and an accepted one has its
        // size 0 or 30000 replaced.
        EXPECT_EQ(got.font_size, c.used && c.font_size == 12 ? 12 : 9);
    }
    T_ChatPrefs none;
    EXPECT_FALSE(chat_prefs_unpack(nullptr, 0, &none));
}

}  // namespace
