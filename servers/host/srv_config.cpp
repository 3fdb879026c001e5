// Reading the servers' configuration file (see srv_config.h). The text is
// cut into entries at ";"; in each, white space before the tag is skipped,
// the tag runs to the first "=", the "="s and the spaces after them go,
// and the value runs to the end of its line. Values are read strictly: a
// number with trailing junk or out of range, an address that is not a
// dotted quad, or a key that is not 32 hex digits counts as an error and
// leaves the setting as it was.
#include "servers/host/srv_config.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/sec_hash.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "platform/strings.h"

// Turns the configuration text into a T_SrvConfig, gathering faults along the way instead of
// stopping at the first. The file is loaded whole and split into entries; each tag is looked up in
// the CIM table and then in the general one, and the index found picks the case that checks and
// stores the value. Positions travel beside the callback arguments in one shared record, so that
// errors can name lines. Defaults must be set first, because they also zero the error count, the
// list counts and the lines of tags already seen. A caller has to look at both the read result and
// the error count.
const char g_cim_tags[][kCfgTagWidth] = {
    "DOMAIN",       "CIM_PATH",        "CIM_IP",       "CIM_PORT",     "CIM_NAME",
    "CIM_UDS_PASS", "CIM_DB_PASS",     "DOMAIN_ACCOUNT", "GUEST_LIMITS", "LOGON_LIMIT",
    "MOBILE_UU_STATS", "ALL_UU_STATS", "LOG_STRING",   "TICKET_RESET", "PPX_SERVER",
    "",
};

// A tag's position is the number apply_srv switches on, as with g_cim_tags and apply_cim, so a new
// tag needs the same place here and among the kSrvTag_ values: "UDS_PATH" is 0, "CDS_PATH" is 5.
// The empty string ends the search.
const char g_srv_tags[][kCfgTagWidth] = {
    "UDS_PATH",     "UDS_IP",          "UDS_PORT",     "UDS_DB_PASS",  "UDS_SUPER",
    "CDS_PATH",     "CDS_IP",          "CDS_PORT",     "CDS_NAME",     "CDS_DB_PASS",
    "CDS_SUPER",    "UDS_PUSER_EXPIRE", "UDS_REG_ACCOUNT", "UDS_ACC_LOG", "UDS_ID_KEY_HW",
    "UDS_ID_KEY_PUB", "SRV_CONNECTIONS", "SRV_TRANS_PER_BLOCK", "SRV_TRANS_BLOCKS", "SRV_LOG_FILE",
    "CDS_SHORTCUT", "CDS_JOIN_LOG",
    "",
};

// Rewrites tag in place before comparing, so the caller's buffer afterwards holds the form used in
// messages: "cim_port " becomes "CIM_PORT" and gives 3 in g_cim_tags. The comparison takes in the
// closing NUL of these names, so "DOMAIN" does not match "DOMAIN_ACCOUNT". The result is -1 when
// the table lacks the tag.
int32_t cfg_srv_tag_map(char* tag, const char (*table)[kCfgTagWidth])
{
    for (int32_t i = 0; i < kCfgFieldMax && tag[i] != '\0'; i++)
        if (tag[i] >= 'a' && tag[i] <= 'z') tag[i] = static_cast<char>(tag[i] - 'a' + 'A');
    com_trim_space_in_place(tag);
    for (int32_t i = 0; i < 256 && table[i][0] != '\0'; i++)
        if (strncmp(tag, table[i], kCfgTagWidth - 1) == 0) return i;
    return -1;
}

namespace {

// Where the entry being handed to a callback lies: its line (from 1) and,
// when text goes on past its value's line before the next ";" (a ";"
// left out), the line where it goes on, else 0. Set by parse_entry for the
// callbacks of srv_config_parse; main thread.
struct EntryAt {
    int32_t line = 0;
    int32_t more_line = 0;
};
// The callback arguments carry no position, so it passes through this one record. A parse started
// from inside a callback would overwrite it.
EntryAt g_entry_at;

// Only "\n" counts, so a "\r\n" ending is one line.
int32_t count_lines(const char* p, const char* end)
{
    int32_t n = 0;
    for (; p < end; p++)
        if (*p == '\n') n++;
    return n;
}

// Includes line breaks, unlike the trimming around a value, which takes spaces and tabs alone so
// that a value cannot be picked up from the next line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Copies at most 255 characters of [p, end) into out (256 bytes).
void cut_copy(char* out, const char* p, const char* end)
{
    size_t n = static_cast<size_t>(end - p);
    if (n > static_cast<size_t>(kCfgFieldMax)) n = kCfgFieldMax;
    memcpy(out, p, n);
    out[n] = '\0';
}

// Hands one entry to fn, or to incomplete when the tag or the value is missing; with incomplete
// null such an entry is dropped. Both get writable buffers on this stack frame, so a callback must
// copy what it wants to keep.
void parse_entry(const char* p, const char* end, int32_t line, T_CfgEntryFn fn, void* ctx,
                 T_CfgEntryFn incomplete)
{
    const char* start = p;
    while (p < end && is_blank(*p)) p++;
    // Nothing but white space, such as the line break after the last ";", is no entry and no
    // fault.
    if (p == end) return;
    g_entry_at.line = line + count_lines(start, p);
    g_entry_at.more_line = 0;
    const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
    char tag[kCfgFieldMax + 1], value[kCfgFieldMax + 1];
    char empty[1] = {'\0'};
    // With "=" first, the loop below does not run and the tag passed on is empty, which
    // incomplete_entry reports as an entry without a tag.
    if (eq == nullptr || eq == p) {
        if (incomplete == nullptr) return;
        // Only the first word: the rest may be a value, a password too.
        const char* stop = p;
        while (eq == nullptr && stop < end && !is_blank(*stop)) stop++;
        cut_copy(tag, p, stop);
        incomplete(ctx, tag, empty);
        return;
    }
    cut_copy(tag, p, eq);
    const char* v = eq;
    while (v < end && *v == '=') v++;
    while (v < end && (*v == ' ' || *v == '\t')) v++;
    const char* line_end = v;
    while (line_end < end && *line_end != '\n' && *line_end != '\r') line_end++;
    while (line_end > v && (line_end[-1] == ' ' || line_end[-1] == '\t')) line_end--;
    // A line break straight after "=" lands here too: the value has to start on the line of its
    // "=".
    if (line_end == v) {
        if (incomplete) incomplete(ctx, tag, empty);
        return;
    }
    const char* more = line_end;
    while (more < end && is_blank(*more)) more++;
    if (more < end) g_entry_at.more_line = g_entry_at.line + count_lines(v, more);
    cut_copy(value, v, line_end);
    fn(ctx, tag, value);
    sec_wipe(value, sizeof value);   // may be a password
}

bool read_number(const char* text, uint32_t max, uint32_t* out)
{
    // strtoul would accept leading spaces and a sign, and turn "-1" into a huge number; demanding
    // a digit first rules these out.
    if (text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    // errno catches a number too big for unsigned long, and *end catches trailing text: "80x"
    // stops at "x" and is refused.
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool read_ip(const char* text, uint32_t* out)
{
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    *out = ntohl(a.s_addr);
    return true;
}

bool read_key(const char* text, uint8_t out[16])
{
    if (strlen(text) != 32) return false;
    uint8_t k[16];
    SecWipe wipe_k(k);
    for (int i = 0; i < 32; i++) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        // An even position sets the high half of a byte and the odd one after it adds the low
        // half: "a5" gives 0xA0, then 0xA5.
        if (i % 2 == 0) k[i / 2] = static_cast<uint8_t>(d << 4);
        else k[i / 2] = static_cast<uint8_t>(k[i / 2] | d);
    }
    // Copied only once all 32 digits are good, so a bad key leaves out untouched.
    memcpy(out, k, 16);
    return true;
}

// "name@domain", optionally followed by " query" for a query-only entry.
bool read_super(const char* text, char entry[48], uint8_t* query)
{
    char name[kCfgFieldMax + 1];
    strncpyn(name, text, sizeof name);
    char* flag = strchr(name, ' ');
    *query = 0;
    // Cuts the text at the first space, leaving name@domain in front. Whatever follows the spaces
    // must be exactly "query".
    if (flag) {
        *flag++ = '\0';
        while (*flag == ' ') flag++;
        if (strcmp(flag, "query") != 0) return false;
        *query = 1;
    }
    char* at = strchr(name, '@');
    if (at == nullptr || at == name || at[1] == '\0') return false;
    *at = '\0';
    const char* domain = at + 1;
    size_t nu = strlen(name), nd = strlen(domain);
    // Name, NUL, domain and NUL must fit the 48 bytes: 15 + 1 + 31 + 1 = 48.
    if (nu > 15 || nd > 31) return false;
    memset(entry, 0, 48);
    memcpy(entry, name, nu);
    // The two strings lie back to back: for "ann@corp" the name fills bytes 0 to 2, byte 3 is NUL
    // and the domain starts at byte 4.
    memcpy(entry + nu + 1, domain, nd);
    return true;
}

// A fourth PPX_SERVER entry is ignored.
void read_ppx(T_SrvConfig* cfg, const char* value)
{
    char cls = 0, user[24], pass[16];
    SecWipe wipe_pass(pass);
    if (!cfg_srv_read_ppx(value, &cls, user, pass) || cfg->ppx_n >= kCfgPpxMax) return;
    T_SrvPpx& e = cfg->ppx[cfg->ppx_n++];
    memset(&e, 0, sizeof e);
    com_uname_from_string(&e.name, user);
    memcpy(e.pass, pass, sizeof e.pass);
    e.cls = cls;
}

// Bounded by the size of the target field. Cases that refuse overlong text instead of cutting it
// test strlen before they call this.
void copy_text(char* out, size_t size, const char* value) { strncpyn(out, value, static_cast<int32_t>(size)); }

bool set_ip(uint32_t* out, const char* v) { return read_ip(v, out); }
bool set_port(uint16_t* out, const char* v)
{
    uint32_t n = 0;
    // The packet engine takes no port below 1024.
    if (!read_number(v, 65535, &n) || n < 1024) return false;
    *out = static_cast<uint16_t>(n);
    return true;
}
// max must not exceed 2147483647, or the cast to int32_t could go negative; the callers here keep
// to that.
bool set_count(int32_t* out, const char* v, uint32_t max)
{
    uint32_t n = 0;
    if (!read_number(v, max, &n)) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// Reads into a local first, so a refused 0 does not overwrite the default.
bool set_positive(int32_t* out, const char* v, uint32_t max)
{
    int32_t n = 0;
    if (!set_count(&n, v, max) || n == 0) return false;
    *out = n;
    return true;
}

// False means the value was refused, and apply_entry then counts the fault.
bool apply_cim(T_SrvConfig* c, int32_t tag, const char* v)
{
    switch (tag) {
    case kCimTag_Domain:
        if (strlen(v) > 31) return false;
        copy_text(c->domain, sizeof c->domain, v);
        // The domain is stored in lower case, and srv_config_parse copies it in that form to
        // uds.name.
        for (char* p = c->domain; *p; p++)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
        return true;
    case kCimTag_CimPath: copy_text(c->cim.path, sizeof c->cim.path, v); return true;
    case kCimTag_CimIp: return set_ip(&c->cim.ip, v);
    case kCimTag_CimPort: return set_port(&c->cim.port, v);
    case kCimTag_CimName:
        if (strlen(v) > 31) return false;
        copy_text(c->cim.name, sizeof c->cim.name, v);
        return true;
    case kCimTag_CimUdsPass: copy_text(c->cim_uds_pass, sizeof c->cim_uds_pass, v); return true;
    case kCimTag_CimDbPass: copy_text(c->cim.db_pass, sizeof c->cim.db_pass, v); return true;
    case kCimTag_DomainAccount: copy_text(c->domain_account, sizeof c->domain_account, v); return true;
    case kCimTag_GuestLimits: return set_count(&c->guest_limits, v, 1000000);
    case kCimTag_LogonLimit: return set_count(&c->logon_limit, v, 2147483647u);
    case kCimTag_MobileUuStats: copy_text(c->mobile_uu_stats, sizeof c->mobile_uu_stats, v); return true;
    case kCimTag_AllUuStats: copy_text(c->all_uu_stats, sizeof c->all_uu_stats, v); return true;
    case kCimTag_LogString: copy_text(c->log_string, sizeof c->log_string, v); return true;
    case kCimTag_TicketReset: copy_text(c->ticket_reset, sizeof c->ticket_reset, v); return true;
    case kCimTag_PpxServer: read_ppx(c, v); return true;
    default: return true;
    }
}

bool apply_srv(T_SrvConfig* c, int32_t tag, const char* v)
{
    switch (tag) {
    case kSrvTag_UdsPath: copy_text(c->uds.path, sizeof c->uds.path, v); return true;
    case kSrvTag_UdsIp: return set_ip(&c->uds.ip, v);
    case kSrvTag_UdsPort: return set_port(&c->uds.port, v);
    case kSrvTag_UdsDbPass: copy_text(c->uds.db_pass, sizeof c->uds.db_pass, v); return true;
    case kSrvTag_UdsSuper:
        if (c->super_n >= kCfgSuperMax) return false;
        // Reads straight into the next free slot. The count moves on only after success, so a
        // refused entry's slot is used again by the next one.
        if (!read_super(v, c->super[c->super_n], &c->super_query[c->super_n])) return false;
        c->super_n++;
        return true;
    case kSrvTag_CdsPath: copy_text(c->cds.path, sizeof c->cds.path, v); return true;
    case kSrvTag_CdsIp: return set_ip(&c->cds.ip, v);
    case kSrvTag_CdsPort: return set_port(&c->cds.port, v);
    case kSrvTag_CdsName:
        if (strlen(v) > 31) return false;
        copy_text(c->cds.name, sizeof c->cds.name, v);
        return true;
    case kSrvTag_CdsDbPass: copy_text(c->cds.db_pass, sizeof c->cds.db_pass, v); return true;
    case kSrvTag_CdsSuper: {
        uint8_t query = 0;
        if (c->cds_super_n >= kCfgSuperMax) return false;
        if (!read_super(v, c->cds_super[c->cds_super_n], &query)) return false;
        c->cds_super_n++;
        return true;
    }
    case kSrvTag_UdsPuserExpire: {
        int32_t n = 0;
        if (!set_count(&n, v, 2147483647u)) return false;
        c->uds_puser_expire = static_cast<uint32_t>(n);
        return true;
    }
    case kSrvTag_UdsRegAccount: {
        int32_t n = 0;
        if (!set_count(&n, v, 2147483647u)) return false;
        c->uds_reg_account = static_cast<uint32_t>(n);
        return true;
    }
    case kSrvTag_UdsAccLog: copy_text(c->uds_acc_log, sizeof c->uds_acc_log, v); return true;
    // Stores the outcome as the "set" flag and returns it as well, so the flag tells a key that
    // was read from one still at its zero default.
    case kSrvTag_UdsIdKeyHw: return c->id_key_hw_set = read_key(v, c->id_key_hw);
    case kSrvTag_UdsIdKeyPub: return c->id_key_pub_set = read_key(v, c->id_key_pub);
    case kSrvTag_Connections: return set_positive(&c->connections, v, 65536);
    case kSrvTag_TransPerBlock: return set_positive(&c->trans_per_block, v, 4096);
    case kSrvTag_TransBlocks: return set_positive(&c->trans_blocks, v, 4096);
    case kSrvTag_LogFile: copy_text(c->log_file, sizeof c->log_file, v); return true;
    case kSrvTag_CdsShortcut:
        if (c->cds_shortcut_n >= kCfgShortcutMax) return false;
        copy_text(c->cds_shortcut[c->cds_shortcut_n++], sizeof c->cds_shortcut[0], v);
        return true;
    case kSrvTag_CdsJoinLog: copy_text(c->cds_join_log, sizeof c->cds_join_log, v); return true;
    default: return true;
    }
}

// Counts a fault of the file and keeps the first one's line.
void config_error(T_SrvConfig* c, const char* what, const char* tag)
{
    const char* gap = tag[0] ? " " : "";
    // Later faults raise the count but leave the text alone. The gap avoids a trailing space when
    // what is already a full message and tag is empty.
    if (c->errors++ == 0) snprintfn(c->first_error, sizeof c->first_error, "%s%s%s", what, gap, tag);
}

// Tags that may be given more than once, each adding an entry to a list.
bool is_list_tag(bool cim, int32_t tag)
{
    return cim ? tag == kCimTag_PpxServer
               : tag == kSrvTag_UdsSuper || tag == kSrvTag_CdsSuper || tag == kSrvTag_CdsShortcut;
}

// The line a tag was first given on, 0 when not yet; set to line.
int32_t seen_on(T_SrvConfig* c, bool cim, int32_t tag, int32_t line)
{
    int32_t* lines = cim ? c->cim_tag_line : c->srv_tag_line;
    int32_t n = cim ? kCfgCimTagsMax : kCfgSrvTagsMax;
    // A tag beyond the array is treated as not seen before, so its repeats go unreported; the
    // arrays must grow along with the tag tables.
    if (tag < 0 || tag >= n) return 0;
    int32_t before = lines[tag];
    // Zero can stand for "not yet" because lines count from 1 and the defaults clear the arrays. A
    // third use is still reported against the first line.
    if (before == 0) lines[tag] = line;
    return before;
}

void apply_entry(void* ctx, char* tag, char* value)
{
    T_SrvConfig* c = static_cast<T_SrvConfig*>(ctx);
    const EntryAt at = g_entry_at;
    char srv_tag[kCfgFieldMax + 1];
    // cfg_srv_tag_map changes its argument, so the second table is searched with a copy taken
    // before the first lookup.
    strncpyn(srv_tag, tag, sizeof srv_tag);
    int32_t i = cfg_srv_tag_map(tag, g_cim_tags);
    bool cim = i >= 0;
    if (!cim && (i = cfg_srv_tag_map(srv_tag, g_srv_tags)) >= 0) tag = srv_tag;
    if (i < 0) return config_error(c, "unknown tag", tag);
    char what[300];
    // This fault does not end the entry: its value is still applied below, and may add a second
    // error.
    if (at.more_line != 0) {
        // The next entry ran into this value's: the value itself is
        // read, the text after its line would be lost.
        snprintfn(what, sizeof what, "line %d: \";\" missing after the value of %s, so line %d is not read",
                  at.line, tag, at.more_line);
        config_error(c, what, "");
    }
    if (!is_list_tag(cim, i)) {
        // The first value stands: a repeat is reported and not applied. The line is noted before
        // the value is checked, so a refused first value counts as given too.
        int32_t first = seen_on(c, cim, i, at.line);
        if (first != 0) {
            snprintfn(what, sizeof what, "%s is given twice, on lines %d and %d", tag, first, at.line);
            return config_error(c, what, "");
        }
    }
    bool ok = cim ? apply_cim(c, i, value) : apply_srv(c, i, value);
    if (!ok) config_error(c, "bad value for", tag);   // values may be passwords: never shown
}

// An entry without "=" or without a value.
void incomplete_entry(void* ctx, char* tag, char*)
{
    // The tag was cut right at the "=", so "CIM_PORT =;" arrives with a space at its end.
    com_trim_space_in_place(tag);
    config_error(static_cast<T_SrvConfig*>(ctx), tag[0] ? "no value for" : "an entry without a tag", tag);
}

}  // namespace

bool cfg_srv_read_ppx(const char* value, char* cls, char user[24], char pass[16])
{
    char c = 0;
    memset(user, 0, 24);
    sec_wipe(pass, 16);
    // The widths leave room for the NUL in user[24] and pass[16]. "T bob secret" yields 'T', "bob"
    // and "secret"; with fewer than three parts cls is not written, though user and pass may be
    // partly filled.
    if (sscanf(value, "%c %23s %15s", &c, user, pass) != 3) return false;
    if (c != 'P' && c != 'S' && c != 'T' && c != 'X') return false;
    *cls = c;
    return true;
}

// Works by length, so text needs no closing NUL. The cut at ";" comes before any look at the
// contents, so no value can hold one, not even a password. A last entry without ";" is still
// parsed.
void cfg_srv_parse(const char* text, size_t length, T_CfgEntryFn fn, void* ctx, T_CfgEntryFn incomplete)
{
    const char* p = text;
    const char* end = text + length;
    int32_t line = 1;
    while (p < end) {
        const char* semi = static_cast<const char*>(memchr(p, ';', static_cast<size_t>(end - p)));
        const char* stop = semi ? semi : end;
        // An entry never holds a NUL; one cuts it short.
        const char* nul = static_cast<const char*>(memchr(p, '\0', static_cast<size_t>(stop - p)));
        parse_entry(p, nul ? nul : stop, line, fn, ctx, incomplete);
        // Counts up to stop even when a NUL cut the entry short, so the lines of later entries
        // stay right.
        line += count_lines(p, stop);
        p = semi ? semi + 1 : end;
    }
    g_entry_at = EntryAt{};
}

void srv_config_defaults(T_SrvConfig* cfg)
{
    // Also clears the error count, the list counts and the first-seen lines, so running this after
    // a parse would lose its results.
    memset(cfg, 0, sizeof *cfg);
    cfg->uds.port = 9946;
    cfg->cim.port = 9947;
    cfg->cds.port = 9948;
    cfg->guest_limits = 8;
    cfg->logon_limit = 2147483647;
    cfg->connections = 1024;
    cfg->trans_per_block = 64;
    cfg->trans_blocks = 64;
}

void srv_config_parse(T_SrvConfig* cfg, const char* text, size_t length)
{
    // Faults do not stop the parse: entries before and after a bad one are applied, and the caller
    // decides by cfg->errors. The name is copied afterwards because DOMAIN may stand anywhere in
    // the file.
    cfg_srv_parse(text, length, apply_entry, cfg, incomplete_entry);
    // The user-directory server's service name is the served domain.
    strncpyn(cfg->uds.name, cfg->domain, sizeof cfg->uds.name);
}

bool srv_config_read(T_SrvConfig* cfg, const char* path)
{
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        int err = errno;   // for the caller's line, past the log's
        ttp_os_log("No configuration found:  using defaults\n");
        errno = err;
        return false;
    }
    constexpr size_t kMax = 1 << 20;
    char* buf = static_cast<char*>(malloc(kMax));
    size_t n = buf ? fread(buf, 1, kMax, f) : 0;
    // A full buffer is accepted only if the file ends there: exactly 1 MiB passes, one byte more
    // is refused as too big instead of being read in part.
    bool whole = buf != nullptr && ferror(f) == 0 && (n < kMax || fgetc(f) == EOF);
    // Worked out while f is still open, since ferror needs it, and put into errno after fclose,
    // which may change errno. It has meaning only when the function returns false.
    int err = buf == nullptr ? ENOMEM : ferror(f) != 0 ? EIO : EFBIG;
    fclose(f);
    errno = err;
    if (whole) srv_config_parse(cfg, buf, n);
    sec_wipe(buf, n);   // the file's passwords
    free(buf);
    return whole;
}

// The numbers are the service types main assigns to "uds", "cim" and "cds"; another number, such
// as 3, gives null. The pointer leads into cfg and lives no longer than it does.
T_SrvPlace* srv_config_place(T_SrvConfig* cfg, uint8_t service)
{
    switch (service) {
    case 1: return &cfg->uds;
    case 2: return &cfg->cim;
    case 4: return &cfg->cds;
    default: return nullptr;
    }
}

// The same password gives the same 16 bytes on every run. The label goes into the hash too, so
// changing one byte of it would change the key derived from an unchanged password.
void srv_config_db_key(const char* db_pass, uint8_t out[16])
{
    static const uint8_t kLabel[16] = {'d', 'o', 'r', 'n', 'a', 'k', '-', 'a', 'k', '_', 'l', 'u', 0, 0, 0, 1};
    sec_keyhash16(kLabel, reinterpret_cast<const uint8_t*>(db_pass), static_cast<uint32_t>(strlen(db_pass)), out);
}
