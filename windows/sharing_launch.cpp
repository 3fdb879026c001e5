// Opening shared items and the launch permission (see sharing_launch.h).
#include "windows/sharing_launch.h"

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/shell/documents.h"
#include "core/session_calls.h"
#include "host/file_errors.h"
#include "host/file_path.h"
#include "host/ui/ui_desktop_apps.h"
#include "host/ui/ui_foreign_window.h"
#include "platform/client_folders.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/url_launch.h"
#include "session/file_transfer_calls.h"
#include "windows/sharing.h"
#include "windows/sharing_dialogs.h"

// Decides how a shared item is opened: its path is made canonical, its type looked up, and it then
// opens in an application, is shown in its folder, or waits behind a permission dialog.
// av_OS_BR_OpenFile and "file:" addresses go through open_posix, which ends in complete() or in a
// dialog answered through av_OS_BR_Permit_Complete; the default and photo calls take shorter
// routes. The approved and refused lists and the ring of per-document answers carry decisions from
// one opening to the next. av_OS_BR_Init_Approved has to run first, because it fills the folder
// paths and lists that the checks read.
T_AppList gBR_Approved, gBR_Refused;
T_OfcEntry gBR_Ofc[kOfcEntries];
int32_t gBR_OfcOldest = 0;
char gBR_FilesPath[256];
char gBR_AppsPath[256];

namespace {

const char kAboutName[] = "About Application Launching.rtf";
const char kAboutText[] =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\\f0\\fs24\n"
    "{\\b Application Launching}\\par\\par\n"
    "Files that other people send you are kept in this folder. When such a file is opened from the Sharing "
    "window, the program first looks at the application that would open it.\\par\\par\n"
    "{\\b Auto Open} holds one item for each application you allowed: received documents open in it at once.\\par\n"
    "{\\b No Open} holds one item for each application you refused: received documents for it never open; their "
    "folder is shown instead.\\par\\par\n"
    "Anything else asks first. A received program, script or launcher always asks, whatever these folders "
    "hold.\\par\\par\n"
    "To change your mind, delete an item from either folder.\\par\n}\n";

// The POSIX path of a colon path, made canonical; "" when it names nothing.
std::string posix_of(const char* colon, int32_t* err)
{
    HostPath hp;
    *err = host_file_path_from_colon(colon, &hp);
    if (*err != 0) return {};
    char real[PATH_MAX];
    // Resolving links and ".." gives a file one spelling, which matters because the
    // received-folder test and the document cache compare path strings. realpath also fails for a
    // missing file, reported here as kFileNotFound.
    if (!realpath(hp.posix, real)) {
        *err = kFileNotFound;
        return {};
    }
    return real;
}

std::string canonical_folder(const char* colon)
{
    int32_t err = 0;
    std::string p = posix_of(colon, &err);
    if (p.empty()) return {};
    // The closing slash keeps a prefix test on whole folder names: "/u/Files/" does not match
    // "/u/Files2/x", while "/u/Files" would.
    if (p.back() != '/') p += '/';
    return p;
}

std::string leaf(const std::string& posix)
{
    size_t s = posix.find_last_of('/');
    return s == std::string::npos ? posix : posix.substr(s + 1);
}

// "/a/b" gives "/a"; "/a" and a name without a slash both give "/", so the result is never empty.
std::string parent(const std::string& posix)
{
    size_t s = posix.find_last_of('/');
    return s == 0 || s == std::string::npos ? std::string("/") : posix.substr(0, s);
}

std::string display_name(const std::string& app)
{
    UiDesktopApp a;
    return ui_desktop_app(app, &a) ? a.name.substr(0, 255) : std::string();
}

std::string entry_path(const std::string& app)
{
    UiDesktopApp a;
    return ui_desktop_app(app, &a) ? a.path : app;
}

bool in_list(const T_AppList& l, const std::string& app)
{
    for (auto& x : l.apps)
        if (x == app) return true;
    return false;
}

// A folder whose name ends in one of these extensions does not count and is handled as a folder.
bool is_own_document(const UiDesktopItem& item)
{
    return !item.folder && (item.extension == "dkm" || item.extension == "dka");
}

// The shell opens documents by their POSIX path, as the desktop names them.
void open_own_document(const std::string& posix) { av_OpenDocumentPath(posix.c_str()); }

// An empty app means "show the folder that holds the item". The outcome of the launch goes to the
// log only; callers get 0 either way, and the window is moved only after a launch that returned 0.
int32_t complete(const std::string& app, const std::string& posix)
{
    int r;
    if (!app.empty()) r = ui_desktop_open_with(app, posix.c_str());
    else r = ui_desktop_open_folder(parent(posix).c_str());
    ttp_os_log("open %s with %s: %d\n", posix.c_str(), app.empty() ? "its folder" : app.c_str(), r);
    if (!app.empty() && r == 0) av_OS_BR_MoveWindow(app.c_str());
    return 0;
}

void permit_open(const std::string& app, const std::string& doc)
{
    // Playback pauses while the question is up. The matching resume is in
    // av_OS_BR_Permit_Complete, or below when no dialog appears; a new way out of this function
    // needs one as well.
    AVF_com_playout_pause(1);
    const std::string name = display_name(app);
    char text[1024];
    snprintf(text, sizeof text,
             "Opening %s will cause the %s application to be launched.\r"
             "%s is not on your auto open list.\r\r"
             "Do you wish to open this application?",
             leaf(doc).c_str(), name.c_str(), entry_path(app).c_str());
    // The label positions correspond to the answers 0 to 3 in av_OS_BR_Permit_Complete, so
    // reordering them here means changing that switch too.
    T_PermitAnswers a{};
    strncpyn(a.label[0], "Do not open", 64);
    snprintf(a.label[1], 64, "Never open %s", name.c_str());
    strncpyn(a.label[2], "Open this time", 64);
    strncpyn(a.label[3], "Always open if needed", 64);
    a.restricted = com_logged_in() ? 0 : 1;
    // No dialog (a second one on the same question, or none could be made):
    // the playback must not stay paused for an answer that never comes.
    if (!av_OS_Permit_Open("Open permission", text, nullptr, "", "", a, app.c_str(), doc.c_str()))
        AVF_com_playout_pause(0);
}

// Passes no application and leaves labels 1 and 3 empty. With an empty application neither the
// cache nor the lists store anything, so a program asks again on each opening.
void permit_open_exec(const std::string& doc)
{
    AVF_com_playout_pause(1);
    char text[1024];
    snprintf(text, sizeof text,
             "%s is an executable application!\r\r"
             "Opening it now or double clicking on it later will cause the code it contains to execute.\r\r"
             "Do you wish run this application?",
             leaf(doc).c_str());
    T_PermitAnswers a{};
    strncpyn(a.label[0], "Do not run", 64);
    strncpyn(a.label[2], "Run this executable", 64);
    if (!av_OS_Permit_Open("Open permission", text, nullptr, "", "", a, nullptr, doc.c_str()))
        AVF_com_playout_pause(0);
}

// The web browser: the application registered for http addresses.
std::string browser() { return ui_desktop_default_app("x-scheme-handler/http"); }

// The type has to equal one of the browser's declared types exactly; with no browser, or one
// without a desktop entry, the answer is false.
bool browser_views(const std::string& b, const std::string& mime)
{
    UiDesktopApp a;
    if (b.empty() || !ui_desktop_app(b, &a)) return false;
    for (auto& m : a.mime_types)
        if (m == mime) return true;
    return false;
}

// Expects a canonical path. The order of the checks is the rule itself: programs first, then the
// program's own documents, then refused, approved and alternative applications, and the question
// last. A return of 0 may also mean that a dialog is up and the opening is still to be decided.
int32_t open_posix(const std::string& posix)
{
    const bool received = av_OS_BR_IsReceived(posix.c_str());
    UiDesktopItem item;
    if (!ui_desktop_query(posix.c_str(), &item)) return kFileNotFound;
    ttp_os_log("Open file type %s extension %s app %d folder %d\n", item.mime.c_str(), item.extension.c_str(),
               int(item.executable), int(item.folder));
    // Stands ahead of the own-document check, so a file reported as executable asks even when it
    // carries one of our extensions.
    if (item.executable) {
        ttp_os_log("Executable open dialog\n");
        permit_open_exec(posix);
        return 0;
    }
    if (is_own_document(item)) {
        open_own_document(posix);
        return 0;
    }
    std::string def;
    // Plain text with some other extension, for example "notes.log", skips the browser test and
    // takes the default application for its type.
    const bool plain_text = item.mime == "text/plain" && item.extension != "txt" && item.extension != "rtf";
    const std::string web = browser();
    if (plain_text || !browser_views(web, item.mime)) def = ui_desktop_default_app(item.mime);
    else def = web;
    if (!def.empty()) ttp_os_log("Found default application for item %s\n", def.c_str());

    std::string settled;
    bool needs_permission = false;
    if (!def.empty()) {
        // Only received files need permission; folders and the user's own files go straight to the
        // default application.
        if (received && !item.folder) {
            // Refusal is tested before approval, so an application found in both lists stays
            // refused. The item's folder is shown and no alternative is tried.
            if (av_OS_BR_FSR_NotApproved(def)) return complete("", posix);
            if (av_OS_BR_FSR_Approved(def)) settled = def;
            else needs_permission = true;
        } else {
            settled = def;
        }
    }
    if (settled.empty()) {
        // Reached when there is no default application or it still needs permission. Another
        // application for the type that is approved and not refused is used first, which spares
        // the user the question.
        for (const std::string& alt : ui_desktop_apps_for(item.mime)) {
            if (alt == def) continue;
            if (av_OS_BR_FSR_Approved(alt) && !av_OS_BR_FSR_NotApproved(alt)) {
                ttp_os_log("Found type viewer for item %s\n", alt.c_str());
                settled = alt;
                break;
            }
        }
    }
    if (settled.empty() && needs_permission) {
        // An earlier "Open this time" for this same document and application counts as permission;
        // any other pair brings up the dialog.
        if (ofc_cache_find(def, posix)) {
            settled = def;
        } else {
            permit_open(def, posix);
            return 0;
        }
    }
    return complete(settled, posix);
}

bool starts_with_jpeg(const std::string& posix)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
    int fd = open(posix.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    uint8_t b[3] = {0, 0, 0};
    // A file shorter than three bytes fails the count check and is not taken for a JPEG.
    const bool ok = read(fd, b, 3) == 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    close(fd);
    return ok;
}

int hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 folds capitals to small letters: 'A' (0x41) becomes 'a' (0x61) and yields
    // 10. A NUL becomes a space and yields -1.
    c = char(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The path of a "file:" address (percent escapes decoded); "" when it is
// not a local absolute path or decodes to a NUL.
std::string file_url_path(const char* url)
{
    const char* p = url + 5;
    if (strncmp(p, "//", 2) == 0) {
        p += 2;
        // Moves on 9 of the 10 characters matched, so the slash stays as the start of the path.
        if (strncasecmp(p, "localhost/", 10) == 0) p += 9;
        else if (*p != '/') return {};
    }
    if (*p != '/') return {};
    std::string out;
    for (; *p; ++p) {
        // The second digit is looked at only if the first is valid, so a "%" at the end of the
        // text does not read past the NUL. "%2F" gives 2 * 16 + 15 = 47, a slash; a malformed
        // escape is kept as it stands.
        if (*p == '%' && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
            char c = char(hex(p[1]) * 16 + hex(p[2]));
            if (c == 0) return {};
            out += c;
            p += 2;
        } else if (*p == '?' || *p == '#') {
            // Only a literal "?" or "#" ends the path. An escaped "%3F" or "%23" was decoded above
            // and remains part of the file name.
            break;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

bool av_OS_BR_IsReceived(const char* posix)
{
    const std::string files = canonical_folder(gBR_FilesPath);
    if (files.empty() || !posix) return false;
    char real[PATH_MAX];
    if (!realpath(posix, real)) return false;
    std::string p = real;
    // realpath leaves no closing slash on a folder, but the stored folder has one. "/u/Files" (8
    // characters) against "/u/Files/" (9) gains its slash here and then matches.
    if (p.size() + 1 == files.size()) p += '/';   // the folder itself
    return p.size() >= files.size() && strncasecmp(p.c_str(), files.c_str(), files.size()) == 0;
}

void ofc_init()
{
    for (auto& e : gBR_Ofc) e = T_OfcEntry{};
    gBR_OfcOldest = 0;
}

// Returns the slot holding the document, else the first unused slot, else -1 when the ring is
// full. The caller must therefore check "used" before taking the slot for a match.
int32_t ofc_find_doc(const std::string& doc)
{
    int32_t unused = -1;
    for (int i = 0; i < kOfcEntries; ++i) {
        int32_t k = (gBR_OfcOldest + i) % kOfcEntries;
        if (gBR_Ofc[k].used && gBR_Ofc[k].doc == doc) return k;
        if (!gBR_Ofc[k].used && unused < 0) unused = k;
    }
    return unused;
}

// A document has one slot, so a new answer replaces the earlier one, even for a different
// application. A later "Do not open" thus cancels an earlier "Open this time".
void ofc_cache_add(const std::string& app, const std::string& doc, uint8_t decision)
{
    if (app.empty()) return;
    int32_t k = ofc_find_doc(doc);
    if (k < 0) {
        // With all 32 slots taken the oldest is overwritten and the mark moves on: the 33rd
        // document goes into slot 0 and the mark becomes 1, and after slot 31 it returns to 0.
        k = gBR_OfcOldest;
        gBR_OfcOldest = (gBR_OfcOldest + 1) % kOfcEntries;
    }
    gBR_Ofc[k] = T_OfcEntry{app, doc, decision, 1};
}

bool ofc_cache_find(const std::string& app, const std::string& doc)
{
    int32_t k = ofc_find_doc(doc);
    return k >= 0 && gBR_Ofc[k].used && gBR_Ofc[k].app == app && gBR_Ofc[k].decision == 1;
}

void av_OS_BR_Init_FSR(T_AppList* list)
{
    // Cleared before the path is converted, so a folder that cannot be reached leaves an empty
    // list and not the old one.
    list->apps.clear();
    HostPath hp;
    if (host_file_path_from_colon(list->path, &hp) != 0) return;
    list->apps = ui_desktop_list_read(hp.posix);
}

void av_OS_BR_Add_Alias(T_AppList* list, const std::string& app)
{
    if (app.empty() || in_list(*list, app)) return;
    // The list in memory is extended before the file is written, so the answer holds even if the
    // file cannot be made, until the folder is next read.
    list->apps.push_back(app);
    HostPath hp;
    if (host_file_path_from_colon(list->path, &hp) != 0) return;
    std::string name = display_name(app);
    if (name.empty()) name = app;
    const std::string made = ui_desktop_list_add(hp.posix, name, app);
    ttp_os_log("alias %s\n", made.empty() ? "not made" : made.c_str());
}

bool av_OS_BR_FSR_Approved(const std::string& app) { return in_list(gBR_Approved, app); }
bool av_OS_BR_FSR_NotApproved(const std::string& app) { return in_list(gBR_Refused, app); }

// Starts afresh for a user: cached answers, paths and lists are dropped before the new ones are
// built. A path that cannot be made is left as "", which later code tests for.
void av_OS_BR_Init_Approved(const char* folder, const char* subfolder)
{
    ofc_init();
    gBR_FilesPath[0] = gBR_AppsPath[0] = 0;
    gBR_Approved = T_AppList{};
    gBR_Refused = T_AppList{};
    if (!com_make_client_path(gBR_FilesPath, folder, subfolder)) gBR_FilesPath[0] = 0;
    if (!com_make_user_path(gBR_Approved.path, folder, subfolder, "Application Launching", "Auto Open:"))
        gBR_Approved.path[0] = 0;
    if (!com_make_user_path(gBR_Refused.path, folder, subfolder, "Application Launching", "No Open:"))
        gBR_Refused.path[0] = 0;
    // snprintf returns the length it needed, so 256 or more means the path was cut short; it is
    // then emptied, since a shortened path would name another place.
    if (gBR_FilesPath[0] && snprintf(gBR_AppsPath, sizeof gBR_AppsPath, "%sApplication Launching:", gBR_FilesPath) >=
                                int(sizeof gBR_AppsPath))
        gBR_AppsPath[0] = 0;
    ttp_os_log("apps_path %d %s\n", int(strlen(gBR_AppsPath)), gBR_AppsPath);
    av_OS_BR_Init_FSR(&gBR_Approved);
    av_OS_BR_Init_FSR(&gBR_Refused);
    HostPath hp;
    char about[300];
    snprintf(about, sizeof about, "%s%s", gBR_AppsPath, kAboutName);
    if (gBR_AppsPath[0] && host_file_path_from_colon(about, &hp) == 0) {
        // The text is written anew on each call, so changes made to that file do not last.
        std::ofstream out(hp.posix, std::ios::binary | std::ios::trunc);
        out << kAboutText;
    }
}

void ui_browser_init_user(const char* user_folder, const char* files) { av_OS_BR_Init_Approved(user_folder, files); }

int32_t av_OS_BR_OpenURL(const char* address)
{
    if (!address || !address[0]) return -1;
    if (strncasecmp(address, "file:", 5) == 0) {
        std::string p = file_url_path(address);
        char real[PATH_MAX];
        // open_posix wants a canonical path, so the decoded address is resolved here just as
        // posix_of does for colon paths.
        if (p.empty() || !realpath(p.c_str(), real)) return kFileNotFound;
        return open_posix(real);
    }
    return com_open_url(address);
}

int32_t av_OS_BR_OpenFile(const char* path)
{
    ttp_os_log("navigate file %s\n", path ? path : "");
    int32_t err = 0;
    std::string posix = posix_of(path ? path : "", &err);
    if (posix.empty()) return err ? err : kFileNotFound;
    return open_posix(posix);
}

// Opens in the desktop's default application without consulting the approved and refused lists;
// only programs bring up a question.
int32_t av_OS_BR_OpenFileDefault(const char* path)
{
    int32_t err = 0;
    std::string posix = posix_of(path ? path : "", &err);
    if (posix.empty()) return err ? err : kFileNotFound;
    UiDesktopItem item;
    if (!ui_desktop_query(posix.c_str(), &item)) return kFileNotFound;
    // A received program asks even here.
    if (item.executable && av_OS_BR_IsReceived(posix.c_str())) {
        permit_open_exec(posix);
        return 0;
    }
    // Comes after the check for received programs but before the general one, so an own document
    // from outside the received folder opens directly even if it is marked executable.
    if (is_own_document(item)) {
        open_own_document(posix);
        return 0;
    }
    if (item.executable) {
        permit_open_exec(posix);
        return 0;
    }
    const std::string def = item.folder ? std::string() : ui_desktop_default_app(item.mime);
    if (item.folder) ui_desktop_open_folder(posix.c_str());
    else if (!def.empty()) ui_desktop_open_with(def, posix.c_str());
    else ui_desktop_open_folder(parent(posix).c_str());
    return 0;
}

int32_t av_OS_BR_OpenPhoto(const char* path)
{
    int32_t err = 0;
    std::string posix = posix_of(path ? path : "", &err);
    if (posix.empty()) return err ? err : kFileNotFound;
    if (!starts_with_jpeg(posix)) {
        ttp_os_log("photo %s is not a JPEG picture: not opened\n", posix.c_str());
        return -1;
    }
    const std::string app = ui_desktop_default_app("image/jpeg");
    // With no application for JPEG pictures, the folder holding the photo is shown instead.
    if (app.empty()) return ui_desktop_open_folder(parent(posix).c_str());
    return ui_desktop_open_with(app, posix.c_str());
}

void av_OS_BR_Open_Approved()
{
    // Reads both folders again, so items the user has deleted there stop counting; until then the
    // lists in memory decide.
    av_OS_BR_Init_FSR(&gBR_Approved);
    av_OS_BR_Init_FSR(&gBR_Refused);
    if (gBR_AppsPath[0]) av_OS_BR_OpenFile(gBR_AppsPath);
}

void av_OS_BR_Permit_Complete(const char* app, const char* doc, int32_t answer)
{
    // Comes before the switch so that playback resumes for every answer, including one the switch
    // does not know.
    AVF_com_playout_pause(0);
    const std::string a = app ? app : "", d = doc ? doc : "";
    switch (answer) {
    case 0: ofc_cache_add(a, d, 0); return;
    // Only the refusal is stored; nothing opens now, and the next received document for this
    // application shows its folder.
    case 1: av_OS_BR_Add_Alias(&gBR_Refused, a); return;
    case 2:
        // Stored before launching, so opening the same document again in this application does not
        // ask. With an empty application the call stores nothing.
        ofc_cache_add(a, d, 1);
        // An empty application means the question was about a program: it is run if it has execute
        // permission, otherwise it opens in the default application for its type.
        if (!a.empty()) complete(a, d);
        else if (access(d.c_str(), X_OK) == 0) ui_desktop_run(d.c_str());
        else {
            UiDesktopItem item;
            std::string def = ui_desktop_query(d.c_str(), &item) ? ui_desktop_default_app(item.mime) : "";
            if (!def.empty()) ui_desktop_open_with(def, d.c_str());
        }
        return;
    case 3:
        // The approval covers the application, so later received documents for it open without a
        // question.
        av_OS_BR_Add_Alias(&gBR_Approved, a);
        if (!a.empty()) complete(a, d);
        return;
    default: return;
    }
}

// The application just started gets its front window laid over the
// content area once it shows; where the desktop forbids that, the status
// line says so.
void av_OS_BR_MoveWindow(const char*)
{
    UiPoint at{};
    if (!av_OS_BR_GetContentOrigin(&at)) return;
    // The window is found through the process started last, not through the argument, so this has
    // to be called straight after the launch, as complete() does.
    const int pid = ui_desktop_last_pid();
    if (pid <= 0) return;
    if (ui_foreign_window_move(pid, at) == kUiForeignMoveWayland)
        ui_browser_set_status_bar("Wayland does not let Dornak move the opened window here");
}
