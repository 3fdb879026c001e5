#include "platform/url_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/file_test_root.h"
#include "host/url_open.h"

TEST(UrlLaunch, AddressRules)
{
    struct Case {
        const char* in;
        const char* opened;   // null: refused
    } cases[] = {
        {"http://example.com/a?b=c", "http://example.com/a?b=c"},
        {"https://x.y", "https://x.y"},
        {"HTTPS://x.y", "HTTPS://x.y"},
        {"ftp://files.example.com/a", "ftp://files.example.com/a"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"www.example.com", "http://www.example.com"},
        {"www.example.com/a b", "http://www.example.com/a b"},
        {"about:blank", "about:blank"},
        {"about:config", nullptr},
        {"about:blank#x", nullptr},
        {"javascript:alert(1)", nullptr},
        {"data:text/html,<b>x</b>", nullptr},
        {"ssh://host", nullptr},
        {"smb://host/share", nullptr},
        {"vnc://host", nullptr},
        {"help:x", nullptr},
        {"http:", nullptr},
        {"http+x://y", nullptr},
        {"https://evil.example/\xE2\x80\xAEtxt.exe", nullptr},   // right-to-left override
        {"https://caf\xC3\xA9.example", nullptr},                 // raw high bytes
        {"www.a\x7F", nullptr},
        {"http://a\tb", nullptr},
        {"file:///etc/passwd", nullptr},
        {"FILE:/etc/passwd", nullptr},
        {"-oProxyCommand=x", nullptr},
        {"--help", nullptr},
        {"example.com", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"http://a\nb", nullptr},
        {"www.a\x01", nullptr},
        {"", nullptr},
        {"1http://x", nullptr},
    };
    host_url_recorder_on();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        size_t before = host_url_recorded().size();
        EXPECT_EQ(com_url_openable(c.in), c.opened != nullptr);
        int32_t rc = com_open_url(c.in);
        if (c.opened) {
            EXPECT_EQ(rc, 0);
            ASSERT_EQ(host_url_recorded().size(), before + 1);
            EXPECT_EQ(host_url_recorded().back(), c.opened);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(host_url_recorded().size(), before);
        }
    }
    EXPECT_EQ(com_open_url(nullptr), -1);
    EXPECT_FALSE(com_url_openable(nullptr));
    // The host's opener refuses what could read as an option, whoever calls it.
    size_t before = host_url_recorded().size();
    EXPECT_EQ(host_url_open("-x"), EINVAL);
    EXPECT_EQ(host_url_open(""), EINVAL);
    EXPECT_EQ(host_url_recorded().size(), before);

    host_url_recorder_on();
    EXPECT_EQ(com_open_url_new("www.a.b"), 0);
    EXPECT_EQ(host_url_recorded(), (std::vector<std::string>{"about:blank", "http://www.a.b"}));
    EXPECT_EQ(com_open_url_new("file:/x"), -1);
    EXPECT_EQ(host_url_recorded().size(), 2u);
    host_url_recorder_off();
    EXPECT_STREQ(com_os_execute("rm -rf /"), "rm -rf /");
}

// The opener is started with the address as its one argument, never through
// a shell: shell syntax in the address reaches the program unchanged.
TEST(UrlLaunch, OpenerGetsTheAddressAsOneArgument)
{
    HostFileTestRoot root;
    std::string script = root.base() + "/opener";
    std::string log = root.base() + "/args";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> " << log << "\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    host_url_set_program(script.c_str());
    const char* tricky = "http://x/$(touch pwned);a b`id`";
    EXPECT_EQ(com_open_url(tricky), 0);
    EXPECT_EQ(host_url_wait_all(), 1);
    host_url_set_program(nullptr);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), std::string("1\n") + tricky + "\n");
    struct stat st;
    EXPECT_NE(stat("pwned", &st), 0);
}
