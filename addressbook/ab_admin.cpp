// Administrator commands: a line of the input line that begins with '*'.
// The keyword table is searched in order, each keyword a prefix of the
// text ignoring case; the first match wins and "*" takes everything else.
// The requests go to the user-directory and place-directory clients, which
// show their results in the address book's text panel. A password never
// reaches the log: the logged argument is masked by the core's own rule.
// Main thread only.
#include "addressbook/ab_admin.h"

#include <cstring>

#include "addressbook/window_calls.h"
#include "core/cds/cds_client.h"
#include "core/uc_calls.h"
#include "core/uds/uds_accounts.h"
#include "core/uds/uds_admin.h"
#include "core/uds/uds_batch.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"

namespace {

// Turns one typed line into at most one request. com_ab_admin_command finds the keyword with
// com_ab_admin_parse, logs a masked form of the argument and hands position and argument to
// com_ab_proc_admin_command, which can also be called directly. There split_user, email_of or
// com_ab_parse_create takes the argument apart, and a missing name or address ends the command
// with 0 before a request is begun. Positions are 1-based indexes into the keyword table, so the
// table and the kAdm_ constants must keep the same order.
constexpr int32_t kKeywordSize = 16;
// The lone "*" has to stay last: it is a prefix of the other keywords and would hide those placed
// after it.
const char kKeywords[][kKeywordSize] = {
    "*disable_u=", "*disable_e=", "*qu=", "*qe=", "*delete_home=", "*cpu=", "*cu=", "*clu=",
    "*reset_pass=", "*fcu", "*fetch", "*time=", "*reset_email=", "*",
};
constexpr int32_t kKeywordCount = static_cast<int32_t>(sizeof kKeywords / sizeof kKeywords[0]);

enum : uint8_t {
    kReqDisable = 1, kReqQuery = 2, kReqCreate = 5, kReqCreateList = 6, kReqPassword = 7, kReqTime = 11,
    kReqEmail = 12,
};
constexpr uint8_t kFetchDefault = 6, kFetchEmail = 1, kFetchDate = 8;
constexpr uint32_t kFetchCount = 4096;
constexpr int32_t kEmailMax = 64;
constexpr int32_t kQueueNew = 1;

// "name" or "name.code" (only a code of all four characters counts) and
// the domain of a user address.
void split_user(const char* text, char name[kAdmNameSize], char domain[kAdmDomainSize])
{
    T_UName u{};
    com_uname_domain_from_string(&u, domain, text);
    // A shorter code is dropped: "bob.12" gives "bob", while "bob.1234" stays whole. The precision
    // in %.4s bounds the read, so the code needs no terminator of its own.
    if (u.pin[0] && u.pin[1] && u.pin[2] && u.pin[3])
        snprintfn(name, kAdmNameSize, "%s.%.4s", u.name, reinterpret_cast<const char*>(u.pin));
    else
        strncpyn(name, u.name, kAdmNameSize);
}

bool copy_part(char* out, const char* part, int32_t size)
{
    // A part that was not typed counts as success and leaves out as it was, so the caller must
    // have emptied it.
    if (part == nullptr) return true;
    // size counts the terminator: with 65, a part of 64 characters fits and one of 65 is refused
    // instead of being cut short.
    if (strlen(part) >= static_cast<size_t>(size)) return false;
    strncpyn(out, part, size);
    return true;
}

int32_t create(uint8_t kind, const char* argument)
{
    char name[kAdmNameSize], domain[kAdmDomainSize], password[kAdmPasswordSize], path[kAdmPathSize],
        email[kAdmEmailSize];
    // Declared before the parser fills the array, so that the early returns below also leave
    // through the guard.
    SecWipe wipe(password);
    // The parser accepts "?pw" and returns 1 with an empty name, hence the separate test.
    if (!com_ab_parse_create(argument, name, domain, password, path, email) || name[0] == '\0') return 0;
    if (kind == kReqEmail && email[0] == '\0') return 0;
    return uds_admin_create_begin(kind, domain, name, password, path, email, nullptr, kQueueNew, nullptr, 0);
}

bool email_of(const char* argument, char email[kAdmEmailSize])
{
    if (strlen(argument) > static_cast<size_t>(kEmailMax)) return false;
    strncpyn(email, argument, kAdmEmailSize);
    return email[0] != '\0';
}

}  // namespace

int32_t com_ab_admin_parse(const char* line, const char** rest)
{
    if (line == nullptr) return 0;
    for (int32_t i = 0; i < kKeywordCount; i++) {
        if (com_strcasepcmp(line, kKeywords[i]) != 0) continue;
        // rest points into line and is not a copy, so it is valid only as long as the line is.
        const char* a = line + strlen(kKeywords[i]);
        // At most one space and then one '=' are skipped: "*fetch e d" leaves "e d".
        if (*a == ' ') a++;
        if (*a == '=') a++;
        if (rest) *rest = a;
        return i + 1;
    }
    return 0;
}

void com_ab_admin_command(const char* text)
{
    const char* argument = nullptr;
    int32_t position = com_ab_admin_parse(text, &argument);
    char shown[kAdmArgumentMax + 8];
    // The catch-all's text goes through the mask as well, because a mistyped keyword may still be
    // followed by a password.
    uds_admin_mask_password(argument ? argument : "", shown, sizeof shown);
    ttp_os_log("admin %d %s\n", position, fs8(shown));
    if (position != 0) com_ab_proc_admin_command(position, argument);
}

uint8_t com_ab_fetch_fields(const char* argument)
{
    uint8_t fields = kFetchDefault;
    int32_t seen = 0;
    // Spaces do not count towards the two letters but other characters do: "x e d" stops after e
    // and yields 6 | 1 = 7.
    for (const char* c = argument; c != nullptr && *c != '\0' && seen < 2; c++) {
        if (*c == ' ') continue;
        seen++;
        if (*c == 'e' || *c == 'E') fields |= kFetchEmail;
        if (*c == 'd' || *c == 'D') fields |= kFetchDate;
    }
    return fields;
}

int32_t com_ab_proc_admin_command(int32_t position, const char* argument)
{
    if (argument == nullptr) argument = "";
    char name[kAdmNameSize] = "", domain[kAdmDomainSize] = "", email[kAdmEmailSize] = "";
    char path[kAdmPathSize] = "";
    switch (position) {
    case kAdm_DisableU:
    case kAdm_Qu:
    case kAdm_DeleteHome:
        split_user(argument, name, domain);
        if (name[0] == '\0') return 0;
        if (position == kAdm_DisableU)
            return uds_admin_delete_begin(kReqDisable, "", domain, name, nullptr, kQueueNew, nullptr, 0);
        if (position == kAdm_Qu)
            return uds_admin_query_begin(kReqQuery, "", domain, name, nullptr, kQueueNew, nullptr, 0);
        return cds_mbr_delete_begin(domain, name);
    case kAdm_DisableE:
        if (!email_of(argument, email)) return 0;
        // The address variants leave domain and name empty, just as the user variants leave the
        // address empty.
        return uds_admin_delete_begin(kReqDisable, email, "", "", nullptr, kQueueNew, nullptr, 0);
    case kAdm_Qe:
        if (!email_of(argument, email)) return 0;
        return uds_admin_query_begin(kReqQuery, email, "", "", nullptr, kQueueNew, nullptr, 0);
    case kAdm_Cpu:
    case kAdm_Cu: return create(kReqCreate, argument);
    case kAdm_Clu: return create(kReqCreateList, argument);
    case kAdm_ResetPass: return create(kReqPassword, argument);
    case kAdm_ResetEmail: return create(kReqEmail, argument);
    case kAdm_Fcu:
        if (!ui_com_open_file_dlg(path, sizeof path)) return 0;
        uds_admin_create_file_begin(path);
        return 1;
    case kAdm_Fetch:
        if (!ui_com_save_file_dlg("accounts.txt", path, sizeof path)) return 0;
        uds_admin_fetch_file_begin(path, com_ab_fetch_fields(argument), 0, kFetchCount);
        return 1;
    case kAdm_Time: return uds_admin_query_begin(kReqTime, "", "", "", nullptr, kQueueNew, nullptr, 0);
    default: return 0;
    }
}

int32_t com_ab_parse_create(const char* argument, char* name, char* domain, char* password, char* path,
                            char* email)
{
    // Emptied before the first check, so that each failure return leaves name and domain empty.
    name[0] = domain[0] = password[0] = path[0] = email[0] = '\0';
    if (argument == nullptr) return 0;
    size_t n = strnlen(argument, kAdmArgumentMax);
    if (n >= static_cast<size_t>(kAdmArgumentMax)) return 0;
    char work[kAdmArgumentMax];
    SecWipe wipe(work);
    memcpy(work, argument, n);
    work[n] = '\0';
    // Each marker starts its part at its first occurrence and ends the part before it.
    char* parts[3] = {strchr(work, '?'), strchr(work, '/'), strchr(work, '#')};
    // Cutting waits until all three markers are found, because strchr would stop at the first
    // zero. The markers may come in either order: "bob#mail?late" gives the address "mail" and the
    // password "late".
    for (char* p : parts)
        if (p) *p = '\0';
    static const int32_t kSizes[3] = {kAdmPasswordSize, kAdmPathSize, kAdmEmailSize};
    char* outs[3] = {password, path, email};
    for (int i = 0; i < 3; i++) {
        if (parts[i] != nullptr && !copy_part(outs[i], parts[i] + 1, kSizes[i])) {
            // An overlong path or address is noticed only after the password was copied, so the
            // password has to be cleared here.
            sec_wipe(password, kAdmPasswordSize);
            path[0] = email[0] = '\0';
            return 0;
        }
    }
    split_user(work, name, domain);
    return 1;
}
