// What reaches the opener: mailto addresses never carry a request to attach
// a file, whoever wrote them; everything else is handed on unchanged.
#include "host/url_open.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/file_test_root.h"

TEST(UrlOpen, MailtoAttachmentFieldsAreDroppedAndTheRestKept)
{
    struct Case {
        const char* in;
        const char* opened;
    } cases[] = {
        {"mailto:a@b.example?attach=/etc/passwd", "mailto:a@b.example"},
        {"mailto:a@b.example?subject=Hi&attach=/home/u/.ssh/id_rsa&body=x", "mailto:a@b.example?subject=Hi&body=x"},
        {"mailto:a@b.example?body=x&attachment=file:///etc/shadow", "mailto:a@b.example?body=x"},
        {"mailto:a@b.example?ATTACH=/x&Attachment=/y&aTtAcH=/z", "mailto:a@b.example"},
        {"MAILTO:a@b.example?cc=c@d.example&attach=/x", "MAILTO:a@b.example?cc=c@d.example"},
        {"mailto:?attach=/x&to=a@b.example", "mailto:?to=a@b.example"},
        {"mailto:a@b.example?attach", "mailto:a@b.example"},   // no value at all
        {"mailto:a@b.example?attach=", "mailto:a@b.example"},
        {"mailto:a@b.example?%61ttach=/x", "mailto:a@b.example"},
        {"mailto:a@b.example?att%41chment=/x&subject=s", "mailto:a@b.example?subject=s"},
        {"mailto:a@b.example?%2561ttach=/x", "mailto:a@b.example"},   // encoded twice
        {"mailto:a@b.example?attach%00x=/x", "mailto:a@b.example"},   // a C string ends at the NUL
        {"mailto:a@b.example?subject=a&&body=b&attach=/x", "mailto:a@b.example?subject=a&&body=b"},
        // Fields that only look alike, and values that name the word, stay.
        {"mailto:a@b.example?attached=1&attach2=/x&subject=attach=/x",
         "mailto:a@b.example?attached=1&attach2=/x&subject=attach=/x"},
        {"mailto:a@b.example?body=%26attach%3D/x", "mailto:a@b.example?body=%26attach%3D/x"},
        {"mailto:a@b.example?subject=100%", "mailto:a@b.example?subject=100%"},
        {"mailto:attach@b.example", "mailto:attach@b.example"},
        {"http://x.example/?attach=/etc/passwd", "http://x.example/?attach=/etc/passwd"},
        {"https://x.example/mailto:?attach=1", "https://x.example/mailto:?attach=1"},
    };
    host_url_recorder_on();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        ASSERT_EQ(host_url_open(c.in), 0);
        EXPECT_EQ(host_url_recorded().back(), c.opened);
    }
    host_url_recorder_off();
}

// The started opener, not only the recorder, gets the address without them.
TEST(UrlOpen, TheOpenerIsStartedWithTheCleanedAddress)
{
    HostFileTestRoot root;
    const std::string script = root.base() + "/opener";
    const std::string log = root.base() + "/args";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << log << "\n";
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    host_url_set_program(script.c_str());
    EXPECT_EQ(host_url_open("mailto:a@b.example?attach=/etc/passwd&subject=s"), 0);
    EXPECT_EQ(host_url_wait_all(), 1);
    host_url_set_program(nullptr);
    std::stringstream got;
    got << std::ifstream(log).rdbuf();
    EXPECT_EQ(got.str(), "mailto:a@b.example?subject=s\n");
}
