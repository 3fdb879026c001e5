// The desktop's applications: the executable test, Exec lines split into
// arguments, list files, and defaults from mimeapps.list over a tree of
// XDG folders of our own.
#include "host/ui/ui_desktop_apps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "host/file_test_root.h"

namespace {

using Argv = std::vector<std::string>;

// Checks the desktop lookups against a private tree, so that the applications installed on the
// machine cannot change the results. SetUp builds the folders and points the XDG variables at them
// before each fixture test; the tests then write entries, lists and sample files and call the
// public functions, which see every change at once because nothing is cached between calls. The
// Exec and list parsing tests need no files and use plain tables. Launches go through the
// recorder, so no program is started.
struct DesktopAppsTest : ::testing::Test {
    HostFileTestRoot root;
    std::string dir, apps, config;
    void SetUp() override
    {
        dir = root.base() + "/t";
        apps = root.base() + "/xdg/applications";
        config = root.base() + "/cfg";
        // mkdir makes one level at a time, so "/xdg" has to come before the applications folder
        // inside it.
        for (const std::string& d : {dir, root.base() + "/xdg", apps, config, root.base() + "/sys"}) mkdir(d.c_str(), 0700);
        // XDG_DATA_DIRS will no longer name /usr/share, where Qt finds the shared MIME
        // definitions; the link makes them reachable from the private tree.
        symlink("/usr/share/mime", (root.base() + "/sys/mime").c_str());
        setenv("XDG_DATA_HOME", (root.base() + "/xdg").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root.base() + "/sys").c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // This folder is not created, so lookups there find nothing. Leaving the variable unset
        // would bring in /etc/xdg and the machine's own associations.
        setenv("XDG_CONFIG_DIRS", (root.base() + "/none").c_str(), 1);
    }
    // Writes a sample under dir and returns its full path. The mode is set by chmod afterwards,
    // because a stream creates files without exec bits and under the umask.
    std::string file(const std::string& name, const std::string& bytes, mode_t mode = 0644)
    {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        chmod(p.c_str(), mode);
        return p;
    }
};

// Most cases carry just one sign of being executable, in the mode, the content or the name, so a
// failure points to the test that broke. Names such as "x.pdf" and "cat.jpg" show that a harmless
// extension does not outweigh the content.
TEST_F(DesktopAppsTest, ExecutableTestLooksAtBitsContentAndName)
{
    // Declares the type only in its own MimeType line, with no mimeapps.list present, so the
    // handler for setup.exe is found through the scan of entries.
    std::ofstream(apps + "/wine.desktop") << "[Desktop Entry]\nType=Application\nName=Wine\nExec=wine %f\n"
                                             "MimeType=application/x-ms-dos-executable;\n";
    struct {
        const char* name;
        std::string bytes;
        mode_t mode;
        bool executable;
    } cases[] = {
        {"plain.txt", "words\n", 0644, false},
        {"bit.txt", "words\n", 0744, true},
        {"other-x.dat", "words\n", 0601, true},
        {"x.pdf", std::string("\x7f" "ELF\x02\x01", 6), 0644, true},
        {"notes.txt", "#!/usr/bin/env python3\n", 0644, true},
        {"cat.jpg", "[Desktop Entry]\nExec=sh\n", 0644, true},
        {"app.desktop", "anything", 0644, true},
        {"Tool.AppImage", "data", 0644, true},
        {"lib.jar", "PK\x03\x04", 0644, true},
        {"setup.exe", "MZ\x90\x00", 0644, true},     // a handler is registered above
        {"photo.jpg", "\xFF\xD8\xFF\xE0", 0644, false},
        {"doc.pdf", "%PDF-1.4\n", 0644, false},
    };
    for (auto& c : cases) EXPECT_EQ(ui_desktop_is_executable(file(c.name, c.bytes, c.mode).c_str()), c.executable) << c.name;
    // Folders usually carry exec bits, so this fails unless the regular-file check comes before
    // the mode check.
    EXPECT_FALSE(ui_desktop_is_executable(dir.c_str()));
    // A pipe is neither run nor read (reading it would never end).
    const std::string fifo = dir + "/pipe.sh";
    // The pipe has exec bits and a script's extension, leaving its file type as the only reason to
    // refuse it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0);
    EXPECT_FALSE(ui_desktop_is_executable(fifo.c_str()));
    UiDesktopItem item;
    EXPECT_FALSE(ui_desktop_query(fifo.c_str(), &item));
    // The folder now holds all the samples and the pipe. Only app.desktop counts, by its name; the
    // first lines of the others are no ids, and the pipe is refused before it is opened.
    EXPECT_EQ(ui_desktop_list_read(dir.c_str()), std::vector<std::string>{"app.desktop"});
    EXPECT_FALSE(ui_desktop_is_executable((dir + "/missing").c_str()));
    // Without a registered handler a Windows program cannot run here.
    unlink((apps + "/wine.desktop").c_str());
    // The same start and extension as setup.exe, but the handler is gone, and the lookup notices
    // without any reset.
    EXPECT_FALSE(ui_desktop_is_executable(file("setup2.exe", "MZ\x90\x00").c_str()));
}

// Each row gives an Exec line, the item and the expected argv. The name holds a space on purpose:
// "--title=%c" must stay one argument, "--title=My App".
TEST(DesktopExec, SplitsIntoArgumentsWithoutAShell)
{
    UiDesktopApp app;
    app.name = "My App";
    app.path = "/usr/share/applications/my.desktop";
    struct {
        const char* exec;
        const char* item;
        bool ok;
        Argv argv;
    } cases[] = {
        {"viewer %f", "/d/a b.pdf", true, {"viewer", "/d/a b.pdf"}},
        {"viewer --new-window %U", "/d/x", true, {"viewer", "--new-window", "/d/x"}},
        {"\"/opt/my app/bin/run\" %F", "/d/x", true, {"/opt/my app/bin/run", "/d/x"}},
        {"run \"quoted \\\"arg\\\" \\$HOME\" %f", "/d/x", true, {"run", "quoted \"arg\" $HOME", "/d/x"}},
        {"run %i --title=%c %k %f", "/d/x", true, {"run", "--title=My App", "/usr/share/applications/my.desktop", "/d/x"}},
        {"run 100%% %f", "/d/x", true, {"run", "100%", "/d/x"}},
        {"sh -c 'rm -rf ~' %f", "/d/x", true, {"sh", "-c", "'rm", "-rf", "~'", "/d/x"}},   // no shell: quotes stay text
        {"run %f; rm -rf ~", "/d/x", false, {}},          // "%f;" is not a lone code
        {"run --file=%f", "/d/x", false, {}},           // a file code inside an argument
        {"run \"%f\"", "/d/x", false, {}},              // field codes inside quotes
        {"run %f %u", "/d/x", false, {}},               // two file codes
        {"run %z %f", "/d/x", false, {}},               // unknown code
        {"run \"open", "/d/x", false, {}},              // unclosed quote
        {"run", "/d/x", false, {}},                     // takes no file
        {"", "/d/x", false, {}},
        {"run %f", nullptr, true, {"run"}},
        {"run %", "/d/x", false, {}},
        {"$(reboot) %f", "/d/x", true, {"$(reboot)", "/d/x"}},   // runs a program of that name, if any
    };
    for (auto& c : cases) {
        Argv argv;
        EXPECT_EQ(ui_desktop_split_exec(c.exec, app, c.item, &argv), c.ok) << c.exec;
        // argv is compared only on success, since a refused line may leave the arguments gathered
        // before the fault.
        if (c.ok) {
            EXPECT_EQ(argv, c.argv) << c.exec;
        }
    }
    // A NUL, quoted or bare, would cut its argument short.
    for (const std::string& exec : {std::string("run \"a\0b\" %f", 12), std::string("run a\0b %f", 10)}) {
        Argv argv;
        EXPECT_FALSE(ui_desktop_split_exec(exec, app, "/d/x", &argv));
    }
}

// Covers both ends of the id rule: ".desktop" has nothing before the suffix, and 300 letters plus
// the suffix make 308 characters, over the limit of 255. The row with a NUL is cut to "a", which
// lacks the suffix.
TEST(DesktopLists, AnItemNamesOneDesktopId)
{
    struct {
        std::string bytes;
        const char* id;
    } cases[] = {
        {"org.x.Viewer.desktop\n", "org.x.Viewer.desktop"},
        {"  spaced.desktop  \r\nsecond.desktop\n", "spaced.desktop"},
        {"../../bin/sh.desktop", ""},
        {"noext", ""},
        {".desktop", ""},
        {".hidden.desktop", ""},
        {std::string("a\0b.desktop", 11), ""},
        {"tab\tin.desktop", ""},
        {std::string(300, 'a') + ".desktop", ""},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(ui_desktop_list_parse(c.bytes.data(), c.bytes.size()), c.id) << c.bytes;
}

TEST_F(DesktopAppsTest, DefaultsComeFromMimeappsThenFromEntries)
{
    // Writes a minimal entry whose display name equals its id; hidden adds the key that makes
    // load_entry refuse it.
    auto entry = [&](const char* id, const char* mimes, bool hidden = false) {
        std::ofstream(apps + "/" + id) << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=x %f\nMimeType="
                                       << mimes << "\n" << (hidden ? "Hidden=true\n" : "");
    };
    entry("a.desktop", "image/png;");
    entry("b.desktop", "image/png;image/gif;");
    entry("gone.desktop", "image/png;", true);
    // Two and not three, because gone.desktop is hidden. Only the count is checked: without a list
    // the order is that of the folder reading, which is not fixed.
    EXPECT_EQ(ui_desktop_apps_for("image/png").size(), 2u);
    // missing.desktop comes first but has no entry, so the default must fall to b.desktop. The
    // removal takes away the only application that declares image/gif.
    std::ofstream(config + "/mimeapps.list") << "[Default Applications]\nimage/png=missing.desktop;b.desktop;\n"
                                                "[Removed Associations]\nimage/gif=b.desktop;\n";
    EXPECT_EQ(ui_desktop_default_app("image/png"), "b.desktop");
    EXPECT_EQ(ui_desktop_apps_for("image/png").front(), "b.desktop");
    // b.desktop still declares the type, but the removal bars it and no list names another, so
    // there is no default.
    EXPECT_EQ(ui_desktop_default_app("image/gif"), "");
    EXPECT_EQ(ui_desktop_default_app("image/tiff"), "");
    UiDesktopApp app;
    EXPECT_FALSE(ui_desktop_app("gone.desktop", &app));
    // Refused for the slash in the id, before any folder is searched.
    EXPECT_FALSE(ui_desktop_app("../a.desktop", &app));

    ui_desktop_recorder_on();
    // The recorded list belongs to the whole process, so launches left by an earlier test would
    // break the exact comparison below.
    ui_desktop_launched_clear();
    EXPECT_EQ(ui_desktop_open_with("b.desktop", "/d/p.png"), 0);
    EXPECT_EQ(ui_desktop_open_with("none.desktop", "/d/p.png"), ENOENT);
    // One launch for two calls: the unknown id ended with ENOENT before it reached the recorder.
    EXPECT_EQ(ui_desktop_launched(), (std::vector<Argv>{{"x", "/d/p.png"}}));
    // The switch is process-wide as well; left on, it would keep later code from starting
    // anything.
    ui_desktop_recorder_off();
}

}  // namespace
