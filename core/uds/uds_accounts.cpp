// The administrator's account list (see uds_accounts.h). Each reply 42 is a
// fetch header (the last index the server walked, the field mask, a done
// flag) and records while the statement lasts. The fetch ends when the
// server says done or sends no record, when the wanted count is used up, or
// when the next request cannot be queued, so a server that never says done
// still ends it within the count. The server's texts (names, e-mail
// addresses) are quoted where they would break the comma-separated line.
#include "core/uds/uds_accounts.h"

#include <cstring>

#include "core/uc_calls.h"
#include "core/uds/uds_admin.h"
#include "core/uds/uds_bodies.h"
#include "platform/calendar.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/uname.h"

int32_t g_uds_admin_ff = -1;
char g_uds_admin_fetch_fname[kUdsPathMax + 1];
uint32_t g_uds_admin_ff_next;
uint32_t g_uds_admin_ff_n;
uint8_t g_uds_admin_ff_fields;

namespace {

bool valid_ref(int32_t ref) { return static_cast<int16_t>(ref) > 0; }

// Appends "," and the field, quoted when it holds a comma, a quote or a
// line end.
void put_field(char* line, int32_t size, const char* text)
{
    strncatn(line, ",", size);
    if (strpbrk(text, ",\"\r\n") == nullptr) {
        strncatn(line, text, size);
        return;
    }
    char quoted[2 * 65 + 3];
    int32_t n = 0;
    quoted[n++] = '"';
    for (const char* c = text; *c != '\0' && n < static_cast<int32_t>(sizeof quoted) - 3; c++) {
        if (*c == '"') quoted[n++] = '"';
        quoted[n++] = *c;
    }
    quoted[n++] = '"';
    quoted[n] = '\0';
    strncatn(line, quoted, size);
}

void end_fetch()
{
    if (valid_ref(g_uds_admin_ff)) db_os_file_close(g_uds_admin_ff);
    g_uds_admin_ff = -1;
    g_uds_admin_fetch_fname[0] = '\0';
}

// Writes the accounts of one reply 42; false when the listing is done (the
// server says so, the page holds no record, or it cannot be read).
bool write_page(const uint8_t* reply, const uint8_t* end)
{
    T_ComSt st;
    const uint8_t* p = com_unpack_com_st(reply, end, &st);
    if (p > end || st.type != kUds_AccountList) return false;
    const uint8_t* st_end = end - p > st.length ? p + st.length : end;
    T_UdsFetchHeader h;
    p = uds_clt_unpack_fetch_header(p, st_end, &h);
    if (p > st_end) return false;
    g_uds_admin_ff_next = h.last_index + 1;
    g_uds_admin_ff_fields = h.fields;
    // Fewer than 4 bytes left are the statement's padding, not a record.
    bool more = h.done == 0 && st_end - p >= 4;
    while (st_end - p >= 4 && g_uds_admin_ff_n > 0) {
        T_UdsFetchRec rec;
        memset(&rec, 0, sizeof rec);
        const uint8_t* q = uds_clt_unpack_fetch(p, st_end, h.fields, &rec);
        if (q > st_end || q <= p) return false;   // a cut record ends the listing
        g_uds_admin_ff_n--;
        uds_output_ff(g_uds_admin_ff, h.fields, &rec);
        p = q;
    }
    return more;
}

}  // namespace

void uds_output_ff(int32_t file, uint8_t fields, const T_UdsFetchRec* rec)
{
    char line[512];
    char text[32];
    snprintfn(line, sizeof line, "%u", static_cast<unsigned>(rec->account));
    char name[24];
    com_string_from_uname(name, &rec->name);
    put_field(line, sizeof line, name);
    strncatn(line, rec->disabled ? ",D" : ",A", sizeof line);
    if (fields & kUdsF_Email) put_field(line, sizeof line, rec->email);
    if (fields & kUdsF_Created) put_field(line, sizeof line, com_mdy_string(rec->created));
    if (fields & kUdsF_LastLogon) put_field(line, sizeof line, com_mdy_string(rec->last_logon));
    if (fields & kUdsF_Fourth) {
        snprintfn(text, sizeof text, "%d", static_cast<int>(static_cast<int32_t>(rec->fourth)));
        put_field(line, sizeof line, text);
    }
    strncatn(line, "\n", sizeof line);
    db_os_file_write(file, line, static_cast<int32_t>(strlen(line)));
}

int32_t uds_admin_fetch_file_begin(const char* path, uint8_t fields, uint32_t start, uint32_t count)
{
    if (path == nullptr || path[0] == '\0' || g_uds_admin_fetch_fname[0] != '\0') return 0;
    if (strlen(path) > static_cast<size_t>(kUdsPathMax)) return 0;
    int32_t f = uds_admin_file_create(path);
    if (!valid_ref(f)) return 0;
    g_uds_admin_ff = f;
    strncpyn(g_uds_admin_fetch_fname, path, sizeof g_uds_admin_fetch_fname);
    g_uds_admin_ff_next = start;
    g_uds_admin_ff_n = count;
    g_uds_admin_ff_fields = fields;
    ttp_os_log("uds_admin_fetch_file_begin %s start %u count %u\n", fs8(path), start, count);
    return uds_admin_fetch_file_next(nullptr, nullptr, 1);
}

int32_t uds_admin_fetch_file_next(const uint8_t* reply, const uint8_t* end, int32_t go_on)
{
    if (!go_on) {
        end_fetch();
        return 0;
    }
    if (!valid_ref(g_uds_admin_ff)) return 0;   // no fetch runs
    bool done = reply != nullptr && !write_page(reply, end);
    if (!done && g_uds_admin_ff_n > 0) {
        if (uds_admin_fetch_begin(1)) return 1;
        ttp_os_log("uds_admin_fetch_file_next request not queued\n");
        end_fetch();
        return 0;
    }
    end_fetch();
    com_ab_load_text(0, 0, ass(kAdmMsg_FetchComplete), ass(kAdmMsg_Result));
    return 0;
}
