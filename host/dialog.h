// Open and save dialogs of the program. Each dialog first takes the next
// answer a test (or a script) queued; with none waiting it shows the
// desktop's dialog when the desktop layer installed one (see below), and is
// otherwise cancelled. Every dialog shown is recorded (title, message, default
// name, flags) so tests can check what the user would have seen.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct HostDialogShown {
    bool save;               // a save dialog (else an open dialog)
    std::string title;
    std::string message;
    std::string default_name;
    uint32_t flags;
};

// Queues the answer of one open dialog: the chosen items' colon paths.
void host_dialog_queue_open(const std::vector<std::string>& paths);
// Queues the answer of one save dialog: the chosen colon path, and whether
// the user confirmed replacing an existing item there.
void host_dialog_queue_save(const std::string& path, bool replacing);
// Queues a cancel.
void host_dialog_queue_cancel();
// Drops every queued answer and the record of shown dialogs.
void host_dialog_reset();

// Runs an open dialog: 1 with the chosen paths, 0 when cancelled. An answer
// queued for a save dialog cancels an open dialog (and is used up).
int host_dialog_open(const char* title, const char* message, uint32_t flags, std::vector<std::string>* paths);
// Runs a save dialog: 1 with the chosen path and the replace flag, 0 on cancel.
int host_dialog_save(const char* title, const char* message, const char* default_name, std::string* path,
                     bool* replacing);

const std::vector<HostDialogShown>& host_dialog_shown();

// The dialogs users see: the desktop layer installs them. With them, a
// dialog that finds no queued answer is shown; the items chosen there (POSIX
// paths) come back as colon paths, items outside our folders on volumes of
// their own (host_file_pick), and an item that cannot be named cancels.
struct HostDialogDesktop {
    int (*open)(const char* title, const char* message, uint32_t flags, std::vector<std::string>* posix_paths);
    int (*save)(const char* title, const char* message, const char* default_name, std::string* posix_path,
                bool* replacing);
};
void host_dialog_set_desktop(const HostDialogDesktop* desktop);
