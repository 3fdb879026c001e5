// dornak: the desktop program. main reads the command line, checks the
// environment and the display, makes sure it is the one copy for its data
// folder (a later launch hands its documents, or else asks for the main
// window, to the running copy and ends), starts the desktop, queues the
// launch's high-level event ('odoc' with the documents, else 'oapp') and
// then runs start-up, the event loop and shutdown.
// Statuses: 0 done, 1 the environment or the desktop refused, 2 a wrong
// option.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_icon.h"
#include "app/shell/app_main.h"
#include "app/shell/debug_windows.h"
#include "app/shell/input_feed.h"
#include "app/shell/menus.h"
#include "app/shell/single_instance.h"
#include "host/file_root.h"
#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_events.h"
#include "host/wake.h"
#include "platform/core_dumps.h"
#include "platform/version.h"

static const char kUsage[] =
    "Usage: dornak [--help] [--version] [--] [document...]\n"
    "Starts the Dornak client and opens the documents (logon documents .dka,\n"
    "recordings .dkm and .dkf). When Dornak already runs for the same data\n"
    "folder, the documents are handed to it and this launch ends.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "  --         what follows is a document even when it starts with \"-\"\n"
    "\n"
    "Environment: DORNAK_HOME (an absolute folder) holds the data folder;\n"
    "else $XDG_DATA_HOME/dornak, else $HOME/.local/share/dornak. Preferences\n"
    "go to $XDG_CONFIG_HOME/dornak, else $HOME/.config/dornak. Without a\n"
    "display, QT_QPA_PLATFORM=offscreen runs it unseen.\n";

// In sanitizer builds the leak report leaves out what fontconfig, Qt and,
// on a desktop's session bus, D-Bus keep until the process ends (caches and
// connections made once); elsewhere nothing reads it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libQt6Gui.so\nleak:libQt6Core.so\nleak:libQt6Widgets.so\n"
           "leak:libQt6DBus.so\nleak:libdbus-1.so\n";
}

// Nor does it list the suppressions it used: standard error carries only why
// a start failed, also in sanitizer builds.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

static int main_fail(const std::string& why)
{
    fprintf(stderr, "dornak: %s\n", why.c_str());
    return 1;
}

// 0 to go on; otherwise the exit status plus one (the options were answered
// or refused here). Documents are made absolute.
static int main_options(int argc, char** argv, std::vector<std::string>* documents)
{
    bool only_documents = false;
    char cwd[PATH_MAX];
    const bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!only_documents && a[0] == '-') {
            if (strcmp(a, "--") == 0) {
                only_documents = true;
                continue;
            }
            if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
                fputs(kUsage, stdout);
                return 1;
            }
            if (strcmp(a, "--version") == 0) {
                printf("dornak %s\n", kDornakVersion);
                return 1;
            }
            fprintf(stderr, "dornak: unknown option \"%s\"\n%s", a, kUsage);
            return 3;
        }
        if (a[0] == '/') {
            documents->emplace_back(a);
        } else if (!have_cwd) {
            fprintf(stderr, "dornak: the current folder cannot be read for \"%s\"\n", a);
            return 2;
        } else {
            documents->push_back(std::string(cwd) + "/" + a);
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    // Before anything that holds a password or key.
    proc_core_dumps_start();
    std::vector<std::string> documents;
    if (int answered = main_options(argc, argv, &documents))
        return answered - 1;
    // Checked before anything starts, so a refused environment leaves
    // nothing behind.
    if (host_file_root_from_env() != 0)
        return main_fail(host_file_root_problem());
    if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
        return main_fail("no display: set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen to run unseen");
    std::string why;
    // Qt would end the program on a display it cannot open, leaving the
    // single-instance socket behind: found out here, before the claim.
    if (!ui_display_opens(&why)) return main_fail(why);

    switch (av_Instance_Claim(host_file_volume_root(kHostVolData), documents, av_Instance_ActivationFromEnv(), &why)) {
    case kInstanceHandedOver: return 0;
    case kInstanceFailed: return main_fail(why);
    case kInstanceFirst: break;
    }
    if (!host_wake_init()) {
        av_Instance_Release();
        return main_fail(std::string("the main thread's wake-up cannot be made: ") + strerror(errno));
    }
    // Qt's warnings wait for the log; only a fatal one reaches standard error.
    ui_capture_diagnostics();
    if (!ui_init()) {
        av_Instance_Release();
        return main_fail("the desktop cannot be started");
    }
    // Before any window, so each carries the icon and task bars match it
    // with the desktop entry.
    ui_set_app_identity("dornak", kAppIconSvg, kAppIconSvgSize);
    if (const char* fd = getenv("DORNAK_REPORT_FIRST_PAINT_FD")) ui_report_first_paint(atoi(fd));
    av_Instance_Listen(av_AEvents_LaterLaunch);
    av_InstallQuitSignals();
    // Before start-up, so its look-ahead sees a launch with documents.
    av_AEvents_Post(documents.empty() ? kAEOpenApplication : kAEOpenDocuments, documents);

    av_InitializeApp();
    // For tests, and for anyone who wants the whole log in "dornak_log":
    // the message window (which writes the file) open from the start.
    if (const char* open = getenv("DORNAK_OPEN_MESSAGE_WINDOW"); open && *open) av_Debug_MessageWindow_Open();
    av_InputFeed_Start();
    av_EventLoop();
    av_InputFeed_Stop();
    av_ShutdownApp();
    av_Instance_Release();
    host_wake_shutdown();
    return 0;
}
