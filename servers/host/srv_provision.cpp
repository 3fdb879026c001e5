// Provisioning a deployment (see srv_host.h). The first run makes the
// authority, seals the domain under a key of each service's own and stores
// the domain records for the user-directory, presence and place-directory
// services, and puts each service's key into its server's "ak_lu"; a later
// run finds the domain record and leaves the domain and its keys alone, so
// tickets already issued stay good, unless --rekey asks for new keys.
// Accounts are made with the keys their password gives; times are the
// host's clock, UTC in a server process.
#include <arpa/inet.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "host/file_root.h"
#include "platform/calendar.h"
#include "platform/strings.h"
#include "servers/cim/cim_srv.h"
#include "servers/host/srv_host.h"
#include "servers/host/srv_start_checks.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_db.h"

namespace {

constexpr uint32_t kAuthorityId = 100;
constexpr uint32_t kDomainId = 2;
constexpr uint32_t kDomainYears = 10;

int32_t fail(const char* what)
{
    fprintf(stderr, "dornak-server provision: %s\n", what);
    return 1;
}

// The user-directory stores did not open: what their opens found, if
// anything, then the folder.
int32_t fail_stores(const char* folder)
{
    bool noted = srv_store_notes();
    fprintf(stderr, "dornak-server provision: the user-directory stores in %s cannot be opened%s\n", folder,
            noted ? "" : " (the log says which)");
    if (noted) srv_store_hint();
    return 1;
}

bool put_ak(const T_SrvPlace& place, const T_TkAuthority& a, const uint8_t key[16])
{
    if (place.path[0] == '\0') return true;   // a service this deployment does not run
    if (host_file_root_set(place.path, nullptr) != 0) return false;
    uint8_t master[16];
    SecWipe wipe_master(master);
    srv_config_db_key(place.db_pass, master);
    T_AkLu* t = tkt_ak_lu_new("Dornak:", "ak_lu", master);
    if (t == nullptr || t->dbh == nullptr) {
        tkt_ak_lu_delete(t);
        return false;
    }
    tkt_ak_lu_new_ak(t, a.name, a.id, key);
    tkt_ak_lu_delete(t);
    // Written last: the service starts only once it is there.
    return srv_ak_check_write(master);
}

// Each service gets its own authority key and domain key, and its domain
// section names it inside the sealed part: a ticket issued for one service
// opens no other. A later run with --rekey makes them anew.
bool make_domain(const T_SrvConfig* cfg)
{
    T_TkAuthority a{};
    a.id = kAuthorityId;
    strncpyn(a.name, cfg->domain, sizeof a.name);
    struct {
        uint8_t type;
        const char* host;
        const T_SrvPlace* place;
        uint8_t ak[16];
    } services[] = {{kSvc_Uds, cfg->domain, &cfg->uds, {}},
                    {kSvc_Cim, cfg->cim.name, &cfg->cim, {}},
                    {kSvc_Cds, cfg->cds.name, &cfg->cds, {}}};
    T_TkDomain d{};
    d.issue = com_local_time();
    d.expiry = d.issue + kDomainYears * 365u * 86400u;
    d.domain_id = kDomainId;
    d.account_limit = 2147483647u;
    strncpyn(d.name, cfg->domain, sizeof d.name);
    T_UdsDbtkd rec{};
    rec.authority = a;
    bool ok = host_file_root_set(cfg->uds.path, nullptr) == 0 && uds_db_open("Dornak:");
    for (auto& s : services) {
        sec_random_16(s.ak);
        // Services sharing a folder share its one key table, so their
        // authority key too; the mark inside the section still parts them.
        for (const auto& o : services)
            if (&o < &s && strcmp(o.place->path, s.place->path) == 0) memcpy(s.ak, o.ak, sizeof s.ak);
        if (!ok || s.host[0] == '\0') continue;
        sec_random_16(d.key);
        d.service = s.type;
        rec.svc_type = s.type;
        strncpyn(rec.svc_host, s.host, sizeof rec.svc_host);
        ok = tkt_make_domain_info(&rec.info, &d, s.ak) != 0 && uds_db_put_dbtkd(&rec);
    }
    sec_wipe(&rec, sizeof rec);
    sec_wipe(&d, sizeof d);
    // The stores of the other servers lie in their own folders.
    uds_db_close();
    for (auto& s : services) {
        ok = ok && put_ak(*s.place, a, s.ak);
        sec_wipe(s.ak, sizeof s.ak);
    }
    return ok;
}

// "name@a.b.c.d:port"
bool add_virtual(const char* text)
{
    char buf[128];
    strncpyn(buf, text, sizeof buf);
    char* at = strchr(buf, '@');
    char* colon = at ? strrchr(at, ':') : nullptr;
    if (at == nullptr || colon == nullptr || at == buf || at - buf > 31) return false;
    *at = '\0';
    *colon = '\0';
    in_addr a{};
    char* end = nullptr;
    unsigned long port = strtoul(colon + 1, &end, 10);
    if (inet_pton(AF_INET, at + 1, &a) != 1 || *end != '\0' || port == 0 || port > 65535) return false;
    return uds_db_put_virtd(buf, ntohl(a.s_addr), static_cast<uint16_t>(port));
}

// What the accounts file did: accounts made, and accounts found as the
// file has them (a run stopped part-way is run again from the start).
struct AccountCounts {
    int32_t made = 0;
    int32_t there = 0;
};

bool add_account(const T_SrvConfig* cfg, const char* who, const char* password, AccountCounts* counts)
{
    if (password[0] == '\0') {   // an empty password gives all-zero keys
        fprintf(stderr, "dornak-server provision: %s needs a password\n", who);
        return false;
    }
    // Names are refused, never cut; the domain matches without case.
    const char* at = strchr(who, '@');
    char name_text[kUNameMax + 2];   // one character over the limit: refused, not cut
    size_t name_length = at ? static_cast<size_t>(at - who) : 0;
    if (name_length < sizeof name_text) strncpyn(name_text, who, static_cast<int32_t>(name_length + 1));
    if (at == nullptr || name_length >= sizeof name_text || com_name_invalid(name_text, 0) != 0) {
        fprintf(stderr, "dornak-server provision: %s: a name has 2 to 15 letters, digits, -, _, { or }\n", who);
        return false;
    }
    if (com_strcasecmp(at + 1, cfg->domain) != 0) {
        fprintf(stderr, "dornak-server provision: %s is not in %s\n", who, cfg->domain);
        return false;
    }
    T_UName name{};
    char domain[32];
    com_uname_domain_from_string(&name, domain, who);
    strncpyn(domain, cfg->domain, sizeof domain);
    uint8_t k[16], p[16];
    tkt_set_keys(password, domain, k, p);
    if (T_UdsAccount* held = uds_db_select_name(domain, name.name)) {
        // Made by an earlier run with this password: nothing to do. The
        // keys are compared whole, so the comparison takes one time.
        uint8_t diff = 0;
        for (int i = 0; i < 16; i++) diff = static_cast<uint8_t>(diff | (held->k[i] ^ k[i]) | (held->p[i] ^ p[i]));
        uds_db_return_uu(held);
        sec_wipe(k, sizeof k);
        sec_wipe(p, sizeof p);
        if (diff == 0) {
            counts->there++;
            return true;
        }
        fprintf(stderr, "dornak-server provision: %s exists with another password (code %d)\n", who,
                kUdsR_UserExists);
        return false;
    }
    char email[80];
    snprintfn(email, sizeof email, "*%s@%s", name.name, domain);
    int32_t error = 0;
    uint32_t number = uds_db_create_account(domain, &name, k, p, email, nullptr, 0, nullptr, nullptr, 0, 0, &error);
    sec_wipe(k, sizeof k);
    sec_wipe(p, sizeof p);
    if (number == 0) {
        fprintf(stderr, "dornak-server provision: %s not made (code %d)\n", who, error);
        return false;
    }
    char shown[24];
    com_string_from_uname(shown, &name);
    printf("account %u %s@%s\n", number, shown, domain);
    fflush(stdout);   // progress as it happens, also into a pipe or a file
    counts->made++;
    return true;
}

// The accounts file ("-": standard input): a line "name@domain password"
// each, the password running to the end of its line; blank lines and lines
// beginning with "#" are skipped. The text is wiped once read.
bool add_accounts(const T_SrvConfig* cfg, const char* path)
{
    FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (f == nullptr) {
        fprintf(stderr, "dornak-server provision: %s cannot be read: %s\n", path, strerror(errno));
        return false;
    }
    constexpr size_t kMax = 1 << 20;
    std::vector<char> text(kMax + 1);
    size_t n = fread(text.data(), 1, kMax, f);
    bool whole = ferror(f) == 0 && (n < kMax || fgetc(f) == EOF);
    if (f != stdin) fclose(f);
    text[n] = '\0';
    bool ok = whole;
    if (!whole) fprintf(stderr, "dornak-server provision: %s cannot be read whole\n", path);
    AccountCounts counts;
    for (char* line = text.data(); ok && line < text.data() + n;) {
        char* end = strchr(line, '\n');
        if (end) *end = '\0';
        char* next = end ? end + 1 : text.data() + n;
        char* who = com_trim_space(line);
        if (who[0] != '\0' && who[0] != '#') {
            char* gap = who + strcspn(who, " \t");
            char* password = gap;
            while (*password == ' ' || *password == '\t') password++;
            *gap = '\0';
            if (*password == '\0') {
                fprintf(stderr, "dornak-server provision: %s needs a password after the name\n", who);
                ok = false;
            } else {
                ok = add_account(cfg, who, password, &counts);
            }
        }
        line = next;
    }
    sec_wipe(text.data(), text.size());
    printf("%d accounts made, %d already there with the same password\n", counts.made, counts.there);
    fflush(stdout);
    return ok;
}

// Provisioning with every configured service's folder locked: refused
// while any of the services runs, and no service starts meanwhile.
int32_t provision_locked(const T_SrvConfig* cfg, const std::vector<const char*>& virtuals, const char* accounts,
                         bool rekey)
{
    const struct {
        const char* path;
        const char* tag;
    } folders[] = {{cfg->uds.path, "UDS_PATH"}, {cfg->cim.path, "CIM_PATH"}, {cfg->cds.path, "CDS_PATH"}};
    for (const auto& f : folders)
        if (f.path[0] != '\0' && !srv_folder_lock(f.path, f.tag)) return 1;
    if (host_file_root_set(cfg->uds.path, nullptr) != 0) return fail(host_file_root_problem());
    if (!srv_uds_start(cfg)) return fail_stores(cfg->uds.path);
    T_UdsDbtkd* existing = uds_db_select_dbtkd(cfg->domain, &g_uds_svcl);
    bool fresh = existing == nullptr;
    uds_db_return_dbtkd(existing);
    if (fresh || rekey) {
        srv_uds_stop();
        // Without the two names every presence and place ticket fails later.
        if (cfg->cim.name[0] == '\0') return fail("CIM_NAME is required for the domain's first provision");
        if (cfg->cds.name[0] == '\0') return fail("CDS_NAME is required for the domain's first provision");
        if (!make_domain(cfg)) {
            uds_db_close();
            return fail("the domain cannot be stored");
        }
        if (host_file_root_set(cfg->uds.path, nullptr) != 0) return fail(host_file_root_problem());
        if (!srv_uds_start(cfg)) return fail_stores(cfg->uds.path);
        if (!fresh) printf("the domain's keys are new: tickets issued before them are refused\n");
    }
    int32_t rc = 0;
    for (const char* v : virtuals)
        if (rc == 0 && !add_virtual(v)) rc = fail("a virtual domain is name@address:port");
    if (rc == 0 && accounts != nullptr && !add_accounts(cfg, accounts)) rc = 1;
    errno = 0;
    if (rc == 0 && cfg->cim.path[0] != '\0' && !cim_storage_key_make(cfg->cim.path)) {
        fprintf(stderr, "dornak-server provision: CIM_PATH %s: the storage key cim_storage.key cannot be made: %s\n",
                cfg->cim.path, errno != 0 ? strerror(errno) : "it is not whole");
        rc = 1;
    }
    srv_uds_stop();
    return rc;
}

}  // namespace

int32_t srv_provision(const T_SrvConfig* cfg, int argc, char** argv)
{
    if (cfg->domain[0] == '\0') return fail("DOMAIN is not configured");
    if (cfg->uds.path[0] == '\0') return fail("UDS_PATH is not configured");
    const char* accounts = nullptr;
    std::vector<const char*> virtuals;
    bool rekey = false;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--rekey") == 0) rekey = true;
        else if (strcmp(argv[i], "--virtual") == 0 && i + 1 < argc) virtuals.push_back(argv[++i]);
        else if (strcmp(argv[i], "--accounts") == 0 && i + 1 < argc && accounts == nullptr) accounts = argv[++i];
        else return fail("accounts and their passwords come from --accounts FILE (- for standard input), "
                         "never from the command line");
    }
    // Before the first start, too: the folders a service manager would
    // make at start are made here, 0700.
    if (!srv_make_folders(cfg) || !srv_log_start(cfg->log_file)) return 1;
    int32_t rc = provision_locked(cfg, virtuals, accounts, rekey);
    srv_folder_unlock();
    srv_log_stop();
    return rc;
}
