// dornak-server: runs one directory service per process, or provisions a
// deployment.
//   dornak-server --config FILE --service uds|cim|cds [--accept-damaged-store]
//   dornak-server provision --config FILE [--rekey] [--virtual name@a.b.c.d:port]... [--accounts FILE|-]
//                 [--accept-damaged-store]
// A store found damaged stops the start (or the provisioning) until the
// operator gives --accept-damaged-store, which opens it from its backup or
// from what can be read, keeping the damaged file.
// Server times are UTC: the process runs with TZ=UTC.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "crypto/sec_hash.h"
#include "crypto/sec_wipe.h"
#include "db/record_db.h"
#include "platform/calendar.h"
#include "platform/core_dumps.h"
#include "platform/timebase.h"
#include "servers/host/srv_host.h"
#include "servers/host/srv_start_checks.h"

namespace {

int usage()
{
    fprintf(stderr,
            "usage: dornak-server --config FILE --service uds|cim|cds [--accept-damaged-store]\n"
            "       dornak-server provision --config FILE [--rekey] [--virtual name@a.b.c.d:port]... [--accounts FILE|-]\n"
            "                     [--accept-damaged-store]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before the configuration's passwords and keys are read.
    proc_core_dumps_start();
    setenv("TZ", "UTC", 1);
    tzset();
    // The one flag without a value, taken out wherever it stands.
    bool accept_damage = false;
    int kept = 0;
    for (int a = 0; a < argc; a++) {
        if (a > 0 && strcmp(argv[a], "--accept-damaged-store") == 0) accept_damage = true;
        else argv[kept++] = argv[a];
    }
    argc = kept;
    db_set_refuse_damage(!accept_damage);
    bool provision = argc > 1 && strcmp(argv[1], "provision") == 0;
    int i = provision ? 2 : 1;
    const char* config = nullptr;
    const char* service = nullptr;
    for (; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--config") == 0) config = argv[i + 1];
        else if (!provision && strcmp(argv[i], "--service") == 0) service = argv[i + 1];
        else break;
    }
    if (config == nullptr) return usage();
    g_srv_config_file = config;
    T_SrvConfig cfg;   // passwords and keys: wiped on every return
    SecWipe wipe_cfg(cfg);
    srv_config_defaults(&cfg);
    if (!srv_config_read(&cfg, config)) {
        fprintf(stderr, "dornak-server: %s cannot be read: %s\n", config, strerror(errno));
        return 1;
    }
    if (cfg.errors != 0) {
        if (cfg.errors == 1) fprintf(stderr, "dornak-server: %s: %s\n", config, cfg.first_error);
        else fprintf(stderr, "dornak-server: %s: %s (and %d more)\n", config, cfg.first_error, cfg.errors - 1);
        return 1;
    }
    uint8_t type = 0;
    if (!provision) {
        if (service == nullptr || i != argc) return usage();
        type = strcmp(service, "uds") == 0 ? 1 : strcmp(service, "cim") == 0 ? 2 : strcmp(service, "cds") == 0 ? 4 : 0;
        if (type == 0) return usage();
    }
    // Checksums, password keys and the key generator need the security
    // set-up, as in the client's start-up.
    sec_init(com_local_time(), ttp_os_time());
    if (!provision && !srv_start_checks(&cfg, type)) {
        sec_shutdown();
        return 1;
    }
    int rc = provision ? srv_provision(&cfg, argc - i, argv + i) : srv_host_serve(&cfg, type);
    sec_shutdown();
    return rc;
}
