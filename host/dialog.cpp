// Headless open and save dialogs (see dialog.h). Owns the answer queue and
// the record of shown dialogs; main thread only.
#include "host/dialog.h"

#include <deque>

#include "host/file_path.h"
#include "host/file_root.h"

namespace {

// Answers open and save requests without a window of its own. Each request is recorded in g_shown
// and then takes the oldest queued answer; only when the queue is empty is the desktop, if one is
// set, asked instead. The desktop's choices are turned into colon paths, whereas queued paths are
// handed out as given. With neither a queued answer nor a desktop, the request counts as
// cancelled.
struct Answer {
    enum Kind { Cancel, Open, Save } kind;
    std::vector<std::string> paths;
    bool replacing;
};

std::deque<Answer> g_answers;
std::vector<HostDialogShown> g_shown;
const HostDialogDesktop* g_desktop = nullptr;

// The colon path of an item the user chose; false when it has none.
bool colon_of(const std::string& posix, bool must_exist, std::string* colon)
{
    char buf[kHostColonMax + 1];
    if (host_file_pick(posix.c_str(), must_exist, buf, sizeof buf) != 0) return false;
    *colon = buf;
    return true;
}

Answer next()
{
    if (g_answers.empty()) return Answer{Answer::Cancel, {}, false};
    Answer a = g_answers.front();
    g_answers.pop_front();
    return a;
}

}  // namespace

void host_dialog_queue_open(const std::vector<std::string>& paths)
{
    g_answers.push_back(Answer{Answer::Open, paths, false});
}

void host_dialog_queue_save(const std::string& path, bool replacing)
{
    g_answers.push_back(Answer{Answer::Save, {path}, replacing});
}

void host_dialog_queue_cancel() { g_answers.push_back(Answer{Answer::Cancel, {}, false}); }

void host_dialog_reset()
{
    g_answers.clear();
    g_shown.clear();
}

int host_dialog_open(const char* title, const char* message, uint32_t flags, std::vector<std::string>* paths)
{
    g_shown.push_back(HostDialogShown{false, title ? title : "", message ? message : "", "", flags});
    paths->clear();
    if (g_answers.empty() && g_desktop) {
        std::vector<std::string> chosen;
        if (!g_desktop->open(title, message, flags, &chosen) || chosen.empty()) return 0;
        for (const auto& p : chosen) {
            std::string c;
            // One item without a colon path cancels the whole choice, so the caller never gets
            // part of a selection.
            if (!colon_of(p, true, &c)) {
                paths->clear();
                return 0;
            }
            paths->push_back(c);
        }
        return 1;
    }
    // The answer is used up even when its kind does not fit: a queued save met here is removed and
    // counts as a cancel.
    Answer a = next();
    if (a.kind != Answer::Open || a.paths.empty()) return 0;
    *paths = a.paths;
    return 1;
}

int host_dialog_save(const char* title, const char* message, const char* default_name, std::string* path,
                     bool* replacing)
{
    g_shown.push_back(
        HostDialogShown{true, title ? title : "", message ? message : "", default_name ? default_name : "", 0});
    if (g_answers.empty() && g_desktop) {
        std::string chosen;
        bool repl = false;
        // A file to save may not exist yet, hence the false. On a cancel path and replacing keep
        // their old values.
        if (!g_desktop->save(title, message, default_name, &chosen, &repl) || !colon_of(chosen, false, path)) return 0;
        *replacing = repl;
        return 1;
    }
    Answer a = next();
    if (a.kind != Answer::Save || a.paths.empty()) return 0;
    *path = a.paths[0];
    *replacing = a.replacing;
    return 1;
}

const std::vector<HostDialogShown>& host_dialog_shown() { return g_shown; }

// Only the pointer is kept, so the object must outlive its use here; null turns the desktop off.
void host_dialog_set_desktop(const HostDialogDesktop* desktop) { g_desktop = desktop; }
