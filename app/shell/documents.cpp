// Documents, logon documents and "config.dkm" (see documents.h). Text
// documents are read whole, up to 2048 bytes, and parsed line by line; keys
// match the tag table exactly. Numbers that do not parse, or do not fit
// what they set, are skipped like unknown keys.
#include "app/shell/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/account/logon.h"
#include "app/dialogs.h"
#include "app/shell/menus.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "crypto/sec_wipe.h"
#include "host/file_root.h"
#include "host/ui/ui_dialog.h"
#include "platform/doc_kind.h"
#include "platform/file_record.h"
#include "net/relay.h"
#include "platform/log.h"
#include "record/avf_play.h"
#include "session/cfg_actions.h"
#include "session/contact_menu.h"
#include "session/peer_proxy.h"
#include "session/send_message.h"
#include "windows/sharing.h"

namespace {

const char* const kTags[kBookTagCount] = {
    "logon", "domain", "user", "pass", "background", "join", "open", "wait", "open_u", "call_u",
    "local_port", "rfp_proxy", "ka_minutes", "insert_u", "ppx_local_pass", "ppx_remote_user",
    "ppx_remote_pass", "ppx_kbps", "public_ip"};

enum Tag {
    kLogon, kDomain, kUser, kPass, kBackground, kJoin, kOpen, kWait, kOpenU, kCallU, kLocalPort, kRfpProxy,
    kKaMinutes, kInsertU, kPpxLocalPass, kPpxRemoteUser, kPpxRemotePass, kPpxKbps, kPublicIp,
};

// The service's help page: a key of the deployment's own beside the table.
constexpr int kHelpUrl = kBookTagCount + 1;

constexpr size_t kKeyMax = 64, kValueMax = 256;

T_BookRequests g_requests;

bool dialog_confirm(const std::string& text);
bool (*g_confirm)(const std::string&) = dialog_confirm;

// A whole decimal number (leading blanks, optional sign), as "%d" reads it
// but refused when it does not fit 32 bits.
bool read_int(const char* s, long* out)
{
    errno = 0;
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = v;
    return true;
}

void copy_cut(char* dst, size_t size, const char* src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Dotted address, each number 0..255 of 1-3 digits; advances s.
bool read_dotted(const char** s, uint32_t* address)
{
    uint32_t a = 0;
    for (int i = 0; i < 4; ++i) {
        if (i && *(*s)++ != '.') return false;
        int digits = 0;
        uint32_t n = 0;
        while (**s >= '0' && **s <= '9' && digits < 4) n = n * 10 + uint32_t(*(*s)++ - '0'), ++digits;
        if (digits == 0 || digits > 3 || n > 255) return false;
        a = a << 8 | n;
    }
    *address = a;
    return true;
}

bool read_file(const char* path, std::string* out)
{
    // Regular files only: a FIFO or device named as a document must not
    // block or feed the main thread.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    char buf[kBookReadMax];
    ssize_t got = 0, n;
    while (got < kBookReadMax && (n = read(fd, buf + got, size_t(kBookReadMax - got))) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        got += n;
    }
    close(fd);
    out->assign(buf, size_t(got));
    return true;
}

bool inside(const char* path, const char* folder)
{
    if (!folder || !folder[0]) return false;
    char a[PATH_MAX], b[PATH_MAX];
    if (!realpath(path, a) || !realpath(folder, b)) return false;
    size_t n = strlen(b);
    return strncmp(a, b, n) == 0 && a[n] == '/';
}

// The lines of the question: the account, a "#" host, proxy values, the
// public address and the place and user actions. Passwords are never shown.
std::vector<std::string> confirmation_lines(const char* domain, const char* user, uint8_t kind,
                                            const T_BookRequests& r)
{
    std::vector<std::string> lines{"A document from the Dornak data folder asks to:"};
    if (kind == 3 || kind == 4)
        lines.push_back(std::string("log on as \"") + user + "\" at \"" + domain + "\"" +
                        (kind == 4 ? " in the background" : ""));
    if (kind == 5) lines.push_back("log on with the saved identity");
    if (const char* hash = strchr(domain, '#')) lines.push_back(std::string("reach the service at host \"") + (hash + 1) + "\"");
    if (r.ppx_remote_user) lines.push_back("use the peer proxy user \"" + *r.ppx_remote_user + "\"");
    if (r.ppx_local_pass || r.ppx_remote_pass) lines.push_back("set peer proxy passwords");
    if (r.ppx_kbps >= 0) lines.push_back("set the relay limit to " + std::to_string(r.ppx_kbps) + " kbit/s");
    if (r.has_public_ip) {
        char ip[32];
        snprintf(ip, sizeof ip, "%u.%u.%u.%u", r.public_ip >> 24, (r.public_ip >> 16) & 255,
                 (r.public_ip >> 8) & 255, r.public_ip & 255);
        lines.push_back(std::string("set the public address to ") + ip +
                        (r.public_port ? ":" + std::to_string(r.public_port) : ""));
    }
    if (!r.help_url.empty()) lines.push_back("take \"" + r.help_url + "\" as the help page");
    if (!r.user_path.empty()) lines.push_back((r.call ? "call \"" : "open \"") + r.user_path + "\"");
    for (const std::string& u : r.insert_users) lines.push_back("add \"" + u + "\" to the address book");
    if (!r.open_path.empty()) lines.push_back((r.join ? "join the place \"" : "open the place \"") + r.open_path + "\"");
    return lines;
}

bool dialog_confirm(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at <= text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    std::vector<UiDialogItem> items{{kUiItemButton, {0, 0, 0, 0}, "Don't Open", true},
                                    {kUiItemButton, {0, 0, 0, 0}, "Open", true}};
    int16_t y = 12;
    for (const std::string& l : lines) {
        items.push_back(UiDialogItem{kUiItemStatic, {y, 12, int16_t(y + 16), 468}, l.c_str(), false});
        y = static_cast<int16_t>(y + 18);
    }
    items[0].rect = GfxRect{int16_t(y + 10), 260, int16_t(y + 32), 360};
    items[1].rect = GfxRect{int16_t(y + 10), 370, int16_t(y + 32), 468};
    UiDialogTemplate t{1100, {120, 120, int16_t(120 + y + 44), 600}, "Open document?", items.data(),
                       static_cast<int16_t>(items.size())};
    UiDialog* d = ui_get_new_dialog(t);
    if (!d) return false;
    ui_set_dialog_cancel_item(d, 1);
    av_UI_Dialogs_ModalPrepare();
    int16_t item = 0;
    do ui_modal_dialog(d, av_UI_Dialogs_ModalFilter, &item);
    while (item != 1 && item != 2);
    ui_dispose_dialog(d);
    av_UI_Dialogs_ModalCleanup();
    return item == 2;
}

// Calls f(tag, value) for each line of a text document; values may hold
// passwords, so the buffer is cleared afterwards.
template <class F>
void each_line(const char* text, int32_t length, F f)
{
    const char* end = text + (length < 0 ? 0 : length);
    char key[kKeyMax], value[kValueMax];
    for (const char* p = text; p < end;) {
        p = av_BM_Parse_Line(p, end, key, sizeof key, value, sizeof value);
        const int tag = bm_map_tags(key);
        f(tag == kBookTagCount && strcmp(key, "help_url") == 0 ? kHelpUrl : tag, value);
    }
    sec_wipe(value, sizeof value);
}

// What a document asks of the core besides the logon replaces what an
// earlier one left: the place, the user to open or call, the users to
// insert; the proxy values, the relay limit and the public address are
// set when the document names them. The core's setters cut each text to
// what it keeps.
void hand_to_core(const T_BookRequests& r)
{
    com_cfg_set_open_path("", 0);
    com_cfg_set_call_path("", 0);
    com_cfg_set_insert_user(nullptr);
    if (!r.open_path.empty()) com_cfg_set_open_path(r.open_path.c_str(), r.join ? 1 : 0);
    if (!r.user_path.empty()) com_cfg_set_call_path(r.user_path.c_str(), r.call ? 1 : 0);
    for (const std::string& u : r.insert_users)
        if (!com_cfg_set_insert_user(u.c_str())) break;   // the queue is full
    if (r.ppx_local_pass) com_user_ppx_access_password_set(r.ppx_local_pass->c_str());
    if (r.ppx_remote_user || r.ppx_remote_pass) {
        char name[kPpxDefaultNameSize], pass[kPpxDefaultPassSize];
        SecWipe wipe_pass(pass);
        com_user_ppx_get_default(name, pass);
        com_user_ppx_set_default(r.ppx_remote_user ? r.ppx_remote_user->c_str() : name,
                                 r.ppx_remote_pass ? r.ppx_remote_pass->c_str() : pass);
    }
    if (r.ppx_kbps >= 0) ppx_bw_set_kbps(static_cast<uint32_t>(r.ppx_kbps));
    if (r.has_public_ip) com_clt_set_public_ip(r.public_ip, r.public_port);
    if (!r.help_url.empty()) av_Menu_SetHelpPage(r.help_url.c_str());
}

void open_logon_document(const char* bytes, int32_t length, bool inside_data_folder)
{
    char domain[256] = "", user[256] = "", password[256] = "";
    SecWipe wipe_password(password);
    uint8_t kind = 0;
    uint32_t wait = 0;
    T_BookRequests requests;
    av_BM_Parse_New(bytes, length, domain, user, password, &kind, &wait, &requests);
    if (inside_data_folder) {
        std::string text;
        for (const std::string& l : confirmation_lines(domain, user, kind, requests)) text += l + "\n";
        text.pop_back();
        if (!g_confirm(text)) {
            ttp_os_log("A logon document in the data folder was not confirmed; nothing done\n");
            return;
        }
    }
    hand_to_core(requests);
    g_requests = requests;
    // Only the core keeps the proxy passwords.
    for (std::optional<std::string>* pass : {&g_requests.ppx_local_pass, &g_requests.ppx_remote_pass})
        if (*pass) sec_wipe((*pass)->data(), (*pass)->size()), (*pass)->clear();
    if (kind != 0) com_ui_reg_config(domain, user, password, kind, wait);
}

// The file record of a document named by its POSIX path; a folder outside
// ours becomes a volume of its own.
bool file_of(const char* path, T_AvFile* file)
{
    char colon[256];
    av_File_InitFile(file);
    return host_file_pick(path, true, colon, sizeof colon) == 0 && av_File_FromPath(file, colon) == 0;
}

// A document whose first byte has bit 7 set is a recording: with bit 6 also
// set a screen picture for the content window, else one to play. False for
// any other first byte.
bool open_recording(T_AvFile* file, uint8_t first)
{
    if (!(first & 0x80)) return false;
    char path[256];
    if (!(first & 0x40)) AVF_OpenPlayFile(file, 0);
    else if (av_File_ToPath(file, path)) ui_browser_open_file(static_cast<const char*>(path));
    return true;
}

}  // namespace

int bm_map_tags(const char* key)
{
    for (int i = 0; i < kBookTagCount; ++i)
        if (strcmp(key, kTags[i]) == 0) return i;
    return kBookTagCount;
}

const char* av_BM_Parse_Line(const char* from, const char* to, char* key, size_t key_size, char* value,
                             size_t value_size)
{
    size_t k = 0, v = 0;
    const char* p = from;
    while (p < to && *p != '=') {
        if (k + 1 < key_size) key[k++] = *p;
        ++p;
    }
    key[k] = 0;
    if (p < to) ++p;   // the "="
    while (p < to && *p != '\r' && *p != '\n') {
        if (v + 1 < value_size) value[v++] = *p;
        ++p;
    }
    value[v] = 0;
    while (p < to && (*p == '\r' || *p == '\n')) ++p;
    return p;
}

void av_BM_Parse_New(const char* text, int32_t length, char* domain, char* user, char* password, uint8_t* kind,
                     uint32_t* wait, T_BookRequests* r)
{
    *r = T_BookRequests{};
    domain[0] = user[0] = password[0] = 0;
    *wait = 0;
    bool logon_y = false, logon_i = false, background = false, places = false;
    each_line(text, length, [&](int tag, const char* value) {
        long n = 0;
        switch (tag) {
        case kLogon: logon_y = value[0] == 'y'; logon_i = value[0] == 'i'; break;
        case kDomain: copy_cut(domain, 256, value); break;
        case kUser: copy_cut(user, 256, value); break;
        case kPass: copy_cut(password, 256, value); break;
        case kBackground: background = value[0] == 'y'; break;
        case kJoin: case kOpen: r->open_path = value; r->join = tag == kJoin; places = true; break;
        case kWait:
            if (read_int(value, &n) && n >= 0) *wait = static_cast<uint32_t>(n);
            break;
        case kOpenU: case kCallU: r->user_path = value; r->call = tag == kCallU; places = true; break;
        case kInsertU: r->insert_users.emplace_back(value); places = true; break;
        case kPpxLocalPass: r->ppx_local_pass = value; break;
        case kPpxRemoteUser: r->ppx_remote_user = value; break;
        case kPpxRemotePass: r->ppx_remote_pass = value; break;
        case kPpxKbps:
            if (read_int(value, &n) && n >= 0) r->ppx_kbps = static_cast<int32_t>(n);
            break;
        case kPublicIp:
            if (parse_IP_port(value, &r->public_ip, &r->public_port)) r->has_public_ip = true;
            break;
        case kHelpUrl: r->help_url = value; break;
        default: break;
        }
    });
    if (logon_y) *kind = background ? 4 : 3;
    else if (logon_i) *kind = 5;
    else *kind = places ? 6 : 0;
}

void av_BM_Parse_cfg(const char* text, int32_t length, T_BMConfig* c)
{
    *c = T_BMConfig{};
    each_line(text, length, [&](int tag, const char* value) {
        long n = 0;
        switch (tag) {
        case kLocalPort:
            if (read_int(value, &n) && n >= 0 && n <= 65535) c->local_port = static_cast<uint16_t>(n);
            break;
        case kRfpProxy: {
            const char* s = value;
            uint32_t a = 0;
            if (read_dotted(&s, &a) && *s++ == ':' && read_int(s, &n) && n >= 0 && n <= 65535) {
                c->relay_ip = a;
                c->relay_port = static_cast<uint16_t>(n);
            }
            break;
        }
        case kKaMinutes:
            if (read_int(value, &n) && n >= 0 && n <= INT32_MAX / 60) c->ka_seconds = static_cast<uint32_t>(n * 60);
            break;
        case kPpxLocalPass: copy_cut(c->ppx_local_pass, sizeof c->ppx_local_pass, value); break;
        case kPpxRemoteUser: copy_cut(c->ppx_remote_user, sizeof c->ppx_remote_user, value); break;
        case kPpxRemotePass: copy_cut(c->ppx_remote_pass, sizeof c->ppx_remote_pass, value); break;
        case kPpxKbps:
            if (read_int(value, &n) && n >= 0) c->ppx_kbps = static_cast<uint32_t>(n);
            break;
        case kPublicIp: {
            uint32_t address = 0;
            uint16_t port = 0;
            if (parse_IP_port(value, &address, &port)) com_clt_set_public_ip(address, port);
            break;
        }
        case kHelpUrl: av_Menu_SetHelpPage(value); break;
        default: break;
        }
    });
}

bool av_BM_Get_cfg(T_BMConfig* record)
{
    *record = T_BMConfig{};
    const char* root = host_file_volume_root(kHostVolData);
    if (!root || !root[0]) return false;
    std::string text;
    if (!read_file((std::string(root) + "/config.dkm").c_str(), &text)) return false;
    av_BM_Parse_cfg(text.data(), static_cast<int32_t>(text.size()), record);
    return true;
}

bool parse_IP_port(const char* text, uint32_t* address, uint16_t* port)
{
    const char* s = text;
    uint32_t a = 0;
    if (!read_dotted(&s, &a)) return false;
    uint32_t p = 0;
    if (*s == ':') {
        ++s;
        int digits = 0;
        while (*s >= '0' && *s <= '9' && digits < 6) p = p * 10 + uint32_t(*s++ - '0'), ++digits;
        if (digits == 0 || digits > 5 || p > 65535) return false;
    }
    if (*s != 0 && *s != ' ') return false;
    *address = a;
    *port = static_cast<uint16_t>(p);
    return true;
}

void av_BM_Open_BookFile(T_AvFile* file)
{
    char path[256];
    if (!av_File_ToPath(file, path) || av_File_OpenFile(file, 0) != 0) return;
    char buf[kBookReadMax];
    int32_t n = kBookReadMax;
    av_File_ReadBytesEOF(file, &n, buf);
    av_File_CloseFile(file);
    if (n > 0 && open_recording(file, static_cast<uint8_t>(buf[0]))) return;
    // Files reached through the file records all live in the data folder.
    av_BM_Open_Bytes(buf, n < 0 ? 0 : n, true);
}

void av_OpenDocumentPath(const char* path)
{
    const char* slash = strrchr(path, '/');
    switch (av_File_DocumentKind(0, slash ? slash + 1 : path)) {
    case kDocKindBook: {
        std::string bytes;
        if (!read_file(path, &bytes)) {
            ttp_os_log("Cannot read the document %s\n", path);
            return;
        }
        T_AvFile file;
        if (!bytes.empty() && file_of(path, &file) && open_recording(&file, static_cast<uint8_t>(bytes[0]))) break;
        av_BM_Open_Bytes(bytes.data(), static_cast<int32_t>(bytes.size()),
                         inside(path, host_file_volume_root(kHostVolData)));
        break;
    }
    case kDocKindPlay: {
        T_AvFile file;
        if (file_of(path, &file)) AVF_OpenPlayFile(&file, 0);
        break;
    }
    default: ttp_os_log("%s is no document of Dornak\n", path); break;
    }
}

void av_BM_Open_Bytes(const char* bytes, int32_t length, bool inside_data_folder)
{
    // Recordings and screen pictures (first byte with bit 7 set) are opened
    // by their file, not their bytes; of the rest only logon documents act.
    if (length > 0 && bytes[0] == 's') open_logon_document(bytes, length, inside_data_folder);
}

void com_ui_reg_config(const char* domain, const char* user, const char* password, uint8_t kind, uint32_t wait)
{
    // The saved identity or places and users only, while logged on: the
    // stored requests run now. Kind 6 while logged off leaves them for the
    // core to run after the next logon.
    if (kind == 5 || kind == 6) {
        if (com_logged_in()) {
            ttp_os_log("Logon document: its places and users while logged on\n");
            com_cfg_proc_insert_user();
            com_cfg_proc_open_path();
            com_cfg_proc_call_path();
            return;
        }
        if (kind == 6) return;
    }
    T_RegConfig& r = g_com_reg_config;
    r = T_RegConfig{};
    copy_cut(r.domain, sizeof r.domain, domain);
    // "domain#address" points the service's host at that address.
    if (strchr(r.domain, '#') != nullptr) com_set_local_dns(r.domain);
    copy_cut(r.user, sizeof r.user, user);
    copy_cut(r.password, sizeof r.password, password);
    r.kind = 0;
    r.background = kind == 4;
    r.wait = wait;
    r.automatic = r.user[0] && r.password[0];
    g_com_reg_config_set = true;
    if (!g_com_client_init) {
        // A document that came with the launch: the logon start at the
        // client's initialisation takes the request.
        ttp_os_log("Logon document: logon of \"%s\" waits for the logon start\n", r.user);
        return;
    }
    if (g_com_lg == nullptr) {
        int32_t guest = 0;
        if (com_connected(&guest)) com_client_logoff(1);
        ttp_os_log("Logon document: logon of \"%s\"\n", r.user);
        com_register_logon(r.automatic ? 0 : 1);
    } else if (!g_com_lg->pending) {
        const bool automatic = r.automatic;
        r.background = 0;
        r.automatic = 0;
        com_logon_id_from_config(&g_myID, &r);
        if (automatic) ui_com_logon_submit();
    } else {
        ttp_os_log("Logon document: a logon is under way; the document's is dropped\n");
    }
    com_reg_config_free();
}

const T_RegConfig* av_BM_PendingLogon() { return g_com_reg_config_set ? &g_com_reg_config : nullptr; }
const T_BookRequests& av_BM_LastRequests() { return g_requests; }

void av_BM_ClearPending()
{
    com_reg_config_free();
    g_requests = T_BookRequests{};
}

void av_BM_SetConfirm(bool (*confirm)(const std::string&)) { g_confirm = confirm ? confirm : dialog_confirm; }
