// Administrator batch runs (see uds_batch.h). A run reads one line, writes
// it and " --> " to the log, and either changes the current command (a
// command word line: "Ready", or "Not supported" for the words this runner
// cannot nest) or hands the line to the address book's command runner with
// the current command. A line that starts a request ends this pass; the
// request's completion writes its outcome and calls in again. Lines longer
// than kUdsBatchLineMax are logged "line too long" and run nothing: a cut
// account description would create an account with a cut password or
// address. The log goes beside the batch file, never into another folder.
#include "core/uds/uds_batch.h"

#include <cstring>

#include "core/uc_calls.h"
#include "core/uds/uds_admin.h"
#include "crypto/sec_wipe.h"
#include "platform/messages.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"

int32_t g_uds_admin_cf = -1;
char g_uds_admin_cfname[kUdsPathMax + 1];
int32_t g_uds_admin_clf = -1;
char g_uds_admin_clfname[kUdsPathMax + 1];
uint8_t g_uds_admin_ac;

namespace {

bool valid_ref(int32_t ref) { return static_cast<int16_t>(ref) > 0; }

bool blank(char c) { return c == ' ' || c == '\t'; }

int32_t read_char(int32_t file, char* c) { return db_os_file_read_eof(file, c, 1); }

void log_write(const char* text)
{
    if (valid_ref(g_uds_admin_clf)) db_os_file_write(g_uds_admin_clf, text, static_cast<int32_t>(strlen(text)));
}

// The outcome of one line: "error %d %s\n" for a failed request, else
// "%s\n". A server's text keeps to its one line.
void log_outcome(int32_t code, const char* text)
{
    char one[520];
    strncpyn(one, text, sizeof one);
    for (char* c = one; *c != '\0'; c++)
        if (*c == '\r' || *c == '\n') *c = ' ';
    char line[640];
    if (code != 0) snprintfn(line, sizeof line, ass(kAdmMsg_ErrorLine), static_cast<int>(code), one);
    else snprintfn(line, sizeof line, "%s\n", one);
    log_write(line);
}

void close_run()
{
    if (valid_ref(g_uds_admin_cf)) db_os_file_close(g_uds_admin_cf);
    if (valid_ref(g_uds_admin_clf)) db_os_file_close(g_uds_admin_clf);
    g_uds_admin_cf = -1;
    g_uds_admin_clf = -1;
    g_uds_admin_cfname[0] = '\0';
    g_uds_admin_clfname[0] = '\0';
    g_uds_admin_ac = 0;
}

// Numbers of the words a run cannot nest (a place deletion, another batch,
// an unknown word), looked up when the run starts.
int32_t g_word_delete_home, g_word_fcu, g_word_other;

// The command number of a word of the address book's table.
int32_t admin_word(const char* word)
{
    const char* rest = nullptr;
    return com_ab_admin_parse(word, &rest);
}

}  // namespace

void uds_admin_mask_password(const char* text, char* out, int32_t size)
{
    if (size < 1) return;
    out[0] = '\0';
    if (text == nullptr) return;
    const char* q = strchr(text, '?');
    if (q == nullptr) {
        strncpyn(out, text, size);
        return;
    }
    const char* end = q + 1 + strcspn(q + 1, "/#");
    int32_t head = static_cast<int32_t>(q - text) + 1;
    if (head > size - 1) head = size - 1;
    memcpy(out, text, static_cast<size_t>(head));
    out[head] = '\0';
    strncatn(out, "***", size);
    strncatn(out, end, size);
}

int32_t uds_admin_file_create(const char* path)
{
    if (db_os_file_is_dir(path)) return -1;
    if (db_os_file_exists(path) && !db_os_file_remove(path)) return -1;
    return db_os_file_create_text(path);
}

int32_t fget_line_strip(int32_t file, char* buffer, int32_t size)
{
    if (size < 1) return 0;
    buffer[0] = '\0';
    char c = 0;
    int32_t got;
    while ((got = read_char(file, &c)) == 1 && (blank(c) || c == '\r' || c == '\n')) {}
    if (got != 1) return 0;
    int32_t n = 0;
    bool over = false, nul = false;
    while (got == 1 && c != '\r' && c != '\n') {
        if (c == '\0') nul = true;
        else if (n < size - 1) buffer[n++] = c;
        else if (!blank(c)) over = true;   // trailing blanks past the end do not count
        got = read_char(file, &c);
    }
    while (n > 0 && blank(buffer[n - 1])) n--;
    buffer[n] = '\0';
    return nul ? -1 : over ? size : n;
}

int32_t uds_admin_log_path(const char* path, char* out, int32_t size)
{
    if (size < 1) return 0;
    out[0] = '\0';
    const char* name = strrchr(path, ':');
    name = name ? name + 1 : path;
    if (name[0] == '\0') return 0;
    const char* dot = strrchr(name, '.');
    size_t stem = dot ? static_cast<size_t>(dot - path) : strlen(path);
    static const char kTail[] = "_log.txt";
    size_t total = stem + sizeof kTail - 1;
    if (total > static_cast<size_t>(kUdsPathMax) || total + 1 > static_cast<size_t>(size)) return 0;
    memcpy(out, path, stem);
    memcpy(out + stem, kTail, sizeof kTail);
    return 1;
}

int32_t uds_admin_create_file_begin(const char* path)
{
    if (path == nullptr || path[0] == '\0' || g_uds_admin_cfname[0] != '\0') return 0;
    if (strlen(path) > static_cast<size_t>(kUdsPathMax)) return 0;
    int32_t f = db_os_file_open_read(path);
    if (!valid_ref(f)) return 0;
    g_uds_admin_cf = f;
    strncpyn(g_uds_admin_cfname, path, sizeof g_uds_admin_cfname);
    g_uds_admin_clf = -1;
    if (uds_admin_log_path(path, g_uds_admin_clfname, sizeof g_uds_admin_clfname)) {
        g_uds_admin_clf = uds_admin_file_create(g_uds_admin_clfname);
        if (!valid_ref(g_uds_admin_clf)) ttp_os_log("admin_create_file log not opened %s\n", fs8(g_uds_admin_clfname));
    }
    // A file of plain lines creates accounts.
    g_uds_admin_ac = static_cast<uint8_t>(admin_word("*cpu="));
    g_word_delete_home = admin_word("*delete_home=");
    g_word_fcu = admin_word("*fcu");
    g_word_other = admin_word("*");
    return uds_admin_create_file_next(0, nullptr);
}

int32_t uds_admin_create_file_next(int32_t code, const char* text)
{
    while (valid_ref(g_uds_admin_cf)) {
        if (text != nullptr) {
            ttp_os_log("admin_create_file_next %d %s\n", code, fs8(text));
            log_outcome(code, text);
        }
        char line[kUdsBatchLineMax + 1];   // an account's line holds its password
        SecWipe wipe_line(line);
        int32_t n = fget_line_strip(g_uds_admin_cf, line, sizeof line);
        if (n == 0) {
            close_run();
            ttp_os_log("admin_create_file_next complete\n");
            return 0;
        }
        char shown[sizeof line + 4];
        uds_admin_mask_password(line, shown, sizeof shown);
        log_write(shown);
        log_write(" --> ");
        code = 0;
        if (n >= static_cast<int32_t>(sizeof line)) {
            text = "line too long";
            continue;
        }
        if (n < 0) {
            text = "line holds a NUL";
            continue;
        }
        const char* rest = nullptr;
        int32_t cmd = com_ab_admin_parse(line, &rest);
        if (cmd == 0) {
            if (g_uds_admin_ac == 0) {
                text = ass(kAdmMsg_UnknownCommand);
                continue;
            }
            if (com_ab_proc_admin_command(g_uds_admin_ac, line)) return 1;
            log_write(ass(kAdmMsg_Aborted));
            close_run();
            ttp_os_log("admin_create_file_next failed\n");
            return 0;
        }
        if (cmd == g_word_delete_home || cmd == g_word_fcu || cmd == g_word_other) {
            g_uds_admin_ac = 0;
            text = ass(kAdmMsg_NotSupported);
        } else {
            g_uds_admin_ac = static_cast<uint8_t>(cmd);
            text = ass(kAdmMsg_Ready);
        }
    }
    return 0;
}
