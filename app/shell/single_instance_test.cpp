// Later launches as the running copy meets them: a launch without documents
// brings the main window forward, one with documents queues them. Each
// later launch runs on a thread of the test, as a second program would,
// while the main thread serves the socket.
#include "app/shell/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/menus.h"
#include "app/shell/shell_test_env.h"
#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_menu.h"
#include "host/wake.h"

namespace {

struct LaterLaunch : ShellTest {
    UiWindow* other = nullptr;

    void SetUp() override
    {
        ShellTest::SetUp();
        av_Menus_Initialize();
        std::string why;
        ASSERT_EQ(av_Instance_Claim(root.data().c_str(), {}, {}, &why), kInstanceFirst) << why;
        av_Instance_Listen(av_AEvents_LaterLaunch);
        // Another window of ours has the focus.
        UiWindowDesc d;
        d.bounds = GfxRect{100, 100, 200, 300};
        d.title = "Other";
        other = ui_new_window(d);
        ui_select_window(other);
        settle([] { return !ui_main_window_active(); });
        ASSERT_FALSE(ui_main_window_active());
    }
    void TearDown() override
    {
        av_Instance_Release();
        ui_dispose_window(other);
        ui_flush_events(kUiEveryEvent);
        ShellTest::TearDown();
    }
    // Lets the desktop act on what was asked of it, for a bounded number of
    // turns, until done says so.
    template <class Done>
    static void settle(Done done)
    {
        for (int turn = 0; turn < 50 && !done(); ++turn) ui_pump();
    }
    InstanceRole launch(const std::vector<std::string>& documents, const InstanceActivation& activation)
    {
        std::atomic<bool> done{false};
        InstanceRole role = kInstanceFailed;
        std::thread t([&] {
            std::string why;
            role = av_Instance_Claim(root.data().c_str(), documents, activation, &why);
            done = true;
            host_wake_signal();
        });
        // No record is taken: the documents' record stays for the test.
        T_UiEvent ev;
        while (!done) ui_wait_next_event(0, &ev, 60);
        t.join();
        return role;
    }
};

TEST_F(LaterLaunch, WithoutDocumentsTheMainWindowComesForward)
{
    ASSERT_EQ(launch({}, InstanceActivation{"launcher-1-host_TIME4242", ""}), kInstanceHandedOver);
    settle([] { return ui_main_window_active(); });
    EXPECT_TRUE(ui_main_window_active());
    T_UiEvent ev;
    EXPECT_FALSE(ui_event_avail(kUiHighLevelEventMask, &ev)) << "a launch without documents opened some";
}

TEST_F(LaterLaunch, DocumentsAreQueuedToOpen)
{
    const std::vector<std::string> docs{root.base() + "/a.dka"};
    ASSERT_EQ(launch(docs, InstanceActivation{"launcher-2-host_TIME4243", ""}), kInstanceHandedOver);
    T_UiEvent ev;
    ASSERT_TRUE(ui_event_avail(kUiHighLevelEventMask, &ev));
    EXPECT_EQ(uint32_t(ev.message), kUiAEClassCore);
    EXPECT_EQ((uint32_t(uint16_t(ev.where.v)) << 16) | uint16_t(ev.where.h), kAEOpenDocuments);
}

// The launcher's values travel with the documents; what the desktop could
// not take as it is never leaves the launch.
TEST(InstanceActivation, TravelsWithTheMessageAndOnlyWhenValid)
{
    const std::vector<std::string> docs{"/a.dka"};
    const InstanceActivation both{"id-1_TIME99", "wl-token.abc"};
    std::vector<std::string> back_docs;
    InstanceActivation back;
    ASSERT_TRUE(av_Instance_Decode(av_Instance_Encode(docs, both), &back_docs, &back));
    EXPECT_EQ(back_docs, docs);
    EXPECT_EQ(back.startup_id, both.startup_id);
    EXPECT_EQ(back.activation_token, both.activation_token);
    ASSERT_TRUE(av_Instance_Decode(av_Instance_Encode({}, InstanceActivation{"", "t"}), &back_docs, &back));
    EXPECT_TRUE(back_docs.empty());
    EXPECT_EQ(back.activation_token, "t");
    EXPECT_EQ(av_Instance_Encode(docs, {}), av_Instance_Encode(docs)) << "no activation, no trailer";

    const std::string good = av_Instance_Encode(docs, both);
    std::string long_id = good;
    long_id[good.size() - both.activation_token.size() - 2 - both.startup_id.size() - 2] = 1;   // length 256+
    const std::string bad[] = {
        good.substr(0, good.size() - 1), good + "x", av_Instance_Encode(docs, {"with blank", ""}),
        av_Instance_Encode(docs, {"quote\"d", ""}), av_Instance_Encode(docs, {"", "back\\slash"}),
        av_Instance_Encode(docs, {"ctl\x01", ""}), av_Instance_Encode(docs, {std::string(256, 'x'), ""}),
        long_id, av_Instance_Encode(docs) + "DKAC",
    };
    for (const std::string& b : bad) EXPECT_FALSE(av_Instance_Decode(b, &back_docs, &back)) << b.size();

    struct EnvCase {
        const char* id;
        const char* token;
        InstanceActivation expected;
    } env_cases[] = {
        {"kde-1_TIME5", "wl", {"kde-1_TIME5", "wl"}},
        {"has blank", "", {"", ""}},
        {nullptr, nullptr, {"", ""}},
    };
    for (const EnvCase& c : env_cases) {
        if (c.id) setenv("DESKTOP_STARTUP_ID", c.id, 1);
        else unsetenv("DESKTOP_STARTUP_ID");
        if (c.token) setenv("XDG_ACTIVATION_TOKEN", c.token, 1);
        else unsetenv("XDG_ACTIVATION_TOKEN");
        const InstanceActivation a = av_Instance_ActivationFromEnv();
        EXPECT_EQ(a.startup_id, c.expected.startup_id);
        EXPECT_EQ(a.activation_token, c.expected.activation_token);
    }
    unsetenv("DESKTOP_STARTUP_ID");
    unsetenv("XDG_ACTIVATION_TOKEN");
}

}  // namespace
