// What the sharing tests share: a file root in a temporary folder with the
// user "ann" set up (received files in ann's "files"), a desktop of our own
// (XDG folders with a few applications and their defaults), the launch and
// address recorders on, the offscreen desktop with the fake clock, and the
// recorded world of the layers below. Header-only, for this folder's test
// program.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/prefs_file.h"
#include "host/clock.h"
#include "host/file_path.h"
#include "host/file_test_root.h"
#include "host/ui/ui_desktop_apps.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/url_open.h"
#include "platform/client_folders.h"
#include "session/file_transfer_calls.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/windows/sharing_world.h"
#include "windows/sharing.h"
#include "windows/sharing_dialogs.h"
#include "windows/sharing_frame.h"
#include "windows/sharing_launch.h"

using Argv = std::vector<std::string>;

// The system's MIME database, but none of its applications, in a folder
// that lasts as long as the test program: the desktop reads the database
// from where it first found it, also after that test's root is gone.
struct MimeOnlyFolder {
    std::string dir;
    MimeOnlyFolder()
    {
        char t[] = "/tmp/dornak-mime-XXXXXX";
        if (mkdtemp(t) == nullptr) return;
        dir = t;
        symlink("/usr/share/mime", (dir + "/mime").c_str());
    }
    ~MimeOnlyFolder()
    {
        if (dir.empty()) return;
        unlink((dir + "/mime").c_str());
        rmdir(dir.c_str());
    }
};

inline const MimeOnlyFolder& mime_only()
{
    static const MimeOnlyFolder folder;
    return folder;
}

struct SharingTest : ::testing::Test {
    HostFileTestRoot root;
    std::string apps, config;
    void SetUp() override
    {
        host_clock_fake_on(10000);
        ASSERT_EQ(ui_init(), 1);
        gPrefs_fsSpec.clear();
        sharing_world_reset();
        shell_fake_reset();
        make_desktop();
        ui_desktop_recorder_on();
        ui_desktop_launched_clear();
        host_url_recorder_on();
        com_set_clt_data_path("Dornak Data", "com");
        av_OS_BR_Init_Approved("ann", "files");
        av_OS_BR_Init();   // the stored record of this fresh root: defaults
        ASSERT_NE(gBR_FilesPath[0], 0);
        sharing_world.calls.clear();
    }
    void TearDown() override
    {
        av_OS_BR_Shutdown();
        ui_desktop_recorder_off();
        host_url_recorder_off();
        host_clock_fake_off();
    }
    static void write(const std::string& path, const std::string& bytes, mode_t mode = 0644)
    {
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), mode);
    }
    void entry(const char* id, const char* name, const char* exec, const char* mimes)
    {
        write(apps + "/" + id, std::string("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=" + exec +
                                   "\nMimeType=" + mimes + "\n");
    }
    // Applications: a PDF viewer, a web browser (HTML, plain text, JPEG),
    // a text editor, a picture viewer and a file manager.
    void make_desktop()
    {
        const std::string base = root.base() + "/xdg";
        apps = base + "/data/applications";
        config = base + "/config";
        mkdir(base.c_str(), 0700);
        mkdir((base + "/data").c_str(), 0700);
        mkdir(apps.c_str(), 0700);
        mkdir(config.c_str(), 0700);
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", mime_only().dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (base + "/none").c_str(), 1);
        entry("viewer.desktop", "PDF Viewer", "pdfview %f", "application/pdf;");
        entry("web.desktop", "Web", "web %u", "text/html;text/plain;x-scheme-handler/http;");
        entry("editor.desktop", "Editor", "edit %F", "text/plain;");
        entry("pics.desktop", "Pictures", "pics %f", "image/jpeg;");
        entry("files.desktop", "Files", "files %U", "inode/directory;");
        write(config + "/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=web.desktop\ntext/plain=editor.desktop\n"
              "application/pdf=viewer.desktop\n");
    }
    // A colon path inside the received-files folder, and its POSIX form.
    static std::string received(const std::string& name) { return std::string(gBR_FilesPath) + name; }
    static std::string posix(const std::string& colon)
    {
        HostPath hp;
        EXPECT_EQ(host_file_path_from_colon(colon.c_str(), &hp), 0) << colon;
        return hp.posix;
    }
    std::string outside(const std::string& name)
    {
        char path[256];
        EXPECT_EQ(com_make_client_path(path, "mine", nullptr), 1);
        return std::string(path) + name;
    }
    static std::string real(const std::string& colon)
    {
        char out[4096];
        return realpath(posix(colon).c_str(), out) ? std::string(out) : std::string();
    }
    static const Argv& last_launch()
    {
        static const Argv none;
        return ui_desktop_launched().empty() ? none : ui_desktop_launched().back();
    }
    // The newest permission question's record.
    static T_PermitRecord* question() { return gOS_PermitDialog_Head; }
    static void answer(T_PermitRecord* r, int16_t button) { av_OS_Permit_HandleDialogSelect(r->dialog, button); }
};
