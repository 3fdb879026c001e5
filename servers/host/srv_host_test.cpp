// The user-directory start-up's notice services: the presence server's
// record from the CIM_ tags, none for a place-directory server without a
// name, and the key of the services database drawn once, kept private and
// read back on the next start. A server that cannot start leaves nothing
// open behind it.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "host/file_root.h"
#include "host/file_test_root.h"
#include "platform/strings.h"
#include "servers/host/srv_host.h"
#include "platform/log.h"
#include "servers/cds/cds_store.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_notices.h"
#include "tests/support/common/log_capture.h"

namespace {

TEST(SrvCdsStart, OpensThePlaceStoresWithAUserTableForEveryConnection)
{
    HostFileTestRoot root;
    T_SrvConfig cfg{};
    srv_config_defaults(&cfg);
    cfg.connections = 100;
    ASSERT_TRUE(srv_cds_start(&cfg));
    ASSERT_NE(g_cds_root, nullptr);
    EXPECT_EQ(g_cds_root->id, 1u);
    ASSERT_NE(g_cds_root_ban, nullptr);
    ASSERT_NE(g_cds_dui, nullptr);
    int32_t users = g_cds_dui->pool.blocks_left * g_cds_dui->pool.per_block + g_cds_dui->pool.total;
    EXPECT_GE(users, 100);
    EXPECT_LT(users, 100 + g_cds_dui->pool.per_block);
    struct stat st{};
    EXPECT_EQ(stat((root.data() + "/lndb_place").c_str(), &st), 0);
    EXPECT_EQ(stat((root.data() + "/cds_hn.dat").c_str(), &st), 0);
    srv_cds_stop();
    EXPECT_EQ(g_cds_lndb, nullptr);
    EXPECT_EQ(g_cds_dui, nullptr);
}

TEST(SrvUdsStart, NoticeServicesComeFromTheConfigurationAndTheServicesKeyStays)
{
    HostFileTestRoot root;
    sec_init(5, 6);
    T_SrvConfig cfg{};
    strncpyn(cfg.domain, "example.org", sizeof cfg.domain);
    strncpyn(cfg.uds.path, root.data().c_str(), sizeof cfg.uds.path);
    strncpyn(cfg.cim.name, "cim.example.org", sizeof cfg.cim.name);
    cfg.cim.ip = 0x7F000002;
    cfg.cim.port = 9947;
    cfg.cds.ip = 0x7F000003;   // no CDS_NAME: no place-directory notices

    ASSERT_TRUE(srv_uds_start(&cfg));
    ASSERT_NE(g_uds_hcim, nullptr);
    EXPECT_EQ(g_uds_hcim->type, kSvType_Cim);
    EXPECT_STREQ(g_uds_hcim->host, "cim.example.org");
    EXPECT_EQ(g_uds_hcim->ep.address, 0x7F000002u);
    EXPECT_EQ(g_uds_hcim->ep.port, 9947);
    EXPECT_STREQ(g_uds_hcim->ticket.domain.name, "example.org");
    EXPECT_EQ(g_uds_hcds, nullptr);
    ASSERT_NE(g_uds_svc_dbh, nullptr);

    struct stat st{};
    ASSERT_EQ(stat((root.data() + "/svc_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 16);
    uint8_t first[16];
    memcpy(first, g_uds_svc_key, 16);
    const uint8_t zeros[16] = {};
    EXPECT_NE(memcmp(first, zeros, 16), 0);
    srv_uds_stop();
    EXPECT_EQ(g_uds_hcim, nullptr);

    ASSERT_TRUE(srv_uds_start(&cfg));
    EXPECT_EQ(memcmp(first, g_uds_svc_key, 16), 0);
    srv_uds_stop();
}

// The descriptors of this process that lead to the file at path, and its
// eventfds.
struct OpenFiles {
    int log = 0;
    int eventfds = 0;
};

OpenFiles open_files(const std::string& path)
{
    OpenFiles n;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return n;
    while (dirent* e = readdir(d)) {
        char target[512];
        ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (len < 0) continue;
        target[len] = '\0';
        if (path == target) n.log++;
        if (strcmp(target, "anon_inode:[eventfd]") == 0) n.eventfds++;
    }
    closedir(d);
    return n;
}

off_t file_size(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Each way a start can fail after the log file is open: a data folder that
// others may write, and a UDP port already taken (after the stores and the
// wake-up eventfd are open). Afterwards neither the log file nor an eventfd
// is left open, and log lines go to the default sink again.
TEST(SrvHostServe, AFailedStartClosesItsLogFileAndEventfd)
{
    HostFileTestRoot root;
    sec_init(5, 6);
    const std::string log = root.base() + "/server.log";
    const std::string open_to_all = root.base() + "/open";
    ASSERT_EQ(mkdir(open_to_all.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open_to_all.c_str(), 0777), 0);

    // The port is ours for the whole test, so the server's bind fails.
    int held = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t alen = sizeof a;
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&a), &alen), 0);

    struct Case {
        const char* what;
        std::string folder;
    };
    const Case cases[] = {
        {"data folder refused", open_to_all},
        {"port taken", root.base() + "/uds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        T_SrvConfig cfg{};
        strncpyn(cfg.domain, "example.org", sizeof cfg.domain);
        strncpyn(cfg.log_file, log.c_str(), sizeof cfg.log_file);
        strncpyn(cfg.uds.path, c.folder.c_str(), sizeof cfg.uds.path);
        cfg.uds.ip = 0x7F000001;
        cfg.uds.port = ntohs(a.sin_port);
        cfg.connections = 8;
        cfg.trans_per_block = 8;
        cfg.trans_blocks = 1;
        const OpenFiles before = open_files(log);

        EXPECT_EQ(srv_host_serve(&cfg, kSvc_Uds), 1);

        const OpenFiles after = open_files(log);
        EXPECT_EQ(after.log, 0);
        EXPECT_EQ(after.eventfds, before.eventfds);
        const off_t size = file_size(log);
        ttp_os_log("a line after the server gave up\n");
        EXPECT_EQ(file_size(log), size);
    }
    close(held);
}

}  // namespace

namespace {

// What provisioning left of a domain's keys: each service's domain section
// and record as the user-directory store holds them, and the authority key
// in each service's own "ak_lu".
struct DomainKeys {
    T_UdsDbtkd rec[3];
    uint8_t ak[3][16];
    bool ok = true;
};

T_SrvConfig three_services(const std::string& base)
{
    T_SrvConfig cfg{};
    srv_config_defaults(&cfg);
    strncpyn(cfg.domain, "example.org", sizeof cfg.domain);
    const char* names[] = {"uds", "cim", "cds"};
    T_SrvPlace* places[] = {&cfg.uds, &cfg.cim, &cfg.cds};
    for (int i = 0; i < 3; i++) {
        strncpyn(places[i]->path, (base + "/" + names[i]).c_str(), sizeof places[i]->path);
        strncpyn(places[i]->db_pass, (std::string("pw-") + names[i]).c_str(), sizeof places[i]->db_pass);
    }
    strncpyn(cfg.uds.name, cfg.domain, sizeof cfg.uds.name);   // as the reader sets it
    strncpyn(cfg.cim.name, "cim.example.org", sizeof cfg.cim.name);
    strncpyn(cfg.cds.name, "cds.example.org", sizeof cfg.cds.name);
    return cfg;
}

DomainKeys read_keys(const T_SrvConfig& cfg)
{
    DomainKeys k{};
    const T_Svcl svcls[] = {{0, 0, kSvc_Uds, {}}, {0, 0, kSvc_Cim, {}}, {0, 0, kSvc_Cds, {}}};
    const T_SrvPlace* places[] = {&cfg.uds, &cfg.cim, &cfg.cds};
    EXPECT_EQ(host_file_root_set(cfg.uds.path, nullptr), 0);
    EXPECT_TRUE(uds_db_open("Dornak:"));
    for (int i = 0; i < 3; i++) {
        T_Svcl c = svcls[i];
        strncpyn(c.host, places[i]->name, sizeof c.host);
        T_UdsDbtkd* r = uds_db_select_dbtkd(cfg.domain, &c);
        k.ok = k.ok && r != nullptr;
        if (r != nullptr) k.rec[i] = *r;
        uds_db_return_dbtkd(r);
    }
    uds_db_close();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(host_file_root_set(places[i]->path, nullptr), 0);
        uint8_t master[16];
        srv_config_db_key(places[i]->db_pass, master);
        T_AkLu* t = tkt_ak_lu_new("Dornak:", "ak_lu", master);
        k.ok = k.ok && t != nullptr && tkt_ak_lu_select(t, cfg.domain, 100, k.ak[i], nullptr) == 1;
        tkt_ak_lu_delete(t);
    }
    return k;
}

// Each service's key opens its own domain section, which names it, and no
// other service's; the domain keys under them differ too.
void expect_apart(const DomainKeys& k)
{
    const uint8_t types[] = {kSvc_Uds, kSvc_Cim, kSvc_Cds};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            T_TkDomain d{};
            int32_t code = -1;
            tkt_decode_domain(k.rec[i].info.body, k.rec[i].info.hdr.length, &code, &d, k.ak[j]);
            if (i == j) {
                EXPECT_EQ(code, kTk_Ok) << i;
                EXPECT_EQ(d.service, types[i]) << i;
            } else {
                EXPECT_EQ(code, kTk_BadDomain) << "section " << i << " under key " << j;
                EXPECT_NE(memcmp(k.rec[i].info.rec.key, k.rec[j].info.rec.key, 16), 0) << i << " " << j;
            }
        }
}

TEST(SrvProvision, EachServiceHasKeysOfItsOwnAndRekeyMakesThemAnew)
{
    HostFileTestRoot root;
    sec_init(5, 6);
    const T_SrvConfig cfg = three_services(root.base());
    ASSERT_EQ(srv_provision(&cfg, 0, nullptr), 0);
    const DomainKeys first = read_keys(cfg);
    ASSERT_TRUE(first.ok);
    expect_apart(first);

    // A domain provisioned with one key for all: its start says so.
    ASSERT_EQ(host_file_root_set(cfg.uds.path, nullptr), 0);
    ASSERT_TRUE(uds_db_open("Dornak:"));
    T_UdsDbtkd legacy = first.rec[1];
    memcpy(legacy.info.rec.key, first.rec[0].info.rec.key, 16);
    legacy.dbl = nullptr;
    ASSERT_TRUE(uds_db_put_dbtkd(&legacy));
    uds_db_close();
    {
        LogCapture log;
        ASSERT_TRUE(srv_uds_start(&cfg));
        srv_uds_stop();
        EXPECT_TRUE(log.has("has one key for every service")) << "one line tells the operator to re-key";
        EXPECT_TRUE(log.has("provision --rekey"));
    }

    char rekey[] = "--rekey";
    char* argv[] = {rekey};
    ASSERT_EQ(srv_provision(&cfg, 1, argv), 0);
    const DomainKeys second = read_keys(cfg);
    ASSERT_TRUE(second.ok);
    expect_apart(second);
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(memcmp(first.ak[i], second.ak[i], 16), 0) << i;
        EXPECT_NE(memcmp(first.rec[i].info.rec.key, second.rec[i].info.rec.key, 16), 0) << i;
    }
    ASSERT_EQ(host_file_root_set(cfg.uds.path, nullptr), 0);
    LogCapture log;
    ASSERT_TRUE(srv_uds_start(&cfg));
    srv_uds_stop();
    EXPECT_FALSE(log.has("has one key for every service"));
}

}  // namespace
