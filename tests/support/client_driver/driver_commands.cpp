// The client driver's commands. Each prints one result line:
//   id <logon name> <domain> <password>   the identity; sets up its records
//   guest <nickname> <host> <domain> <password>
//                                         a guest identity: the host's name
//                                         and the guests' password
//   uds_at <address> <port>               where the directory service is
//   logon                                 the user's logon
//   the directory service's operations    (driver_uds_commands.cpp)
//   call set-up and check-ticket          (driver_cim_commands.cpp)
//   calls between two drivers            (driver_session_commands.cpp)
//   file transfer                        (driver_ft_commands.cpp)
//   screen sharing and the peer proxy    (driver_screen_commands.cpp)
//   messages, presence and access words   (driver_cim_message_commands.cpp)
//   the place directory's requests        (driver_cds_commands.cpp)
//   the address book's input line         (driver_ab_commands.cpp)
//   the Places tab                        (driver_places_commands.cpp)
//   audio/video messages, chat lines and  (driver_avm_commands.cpp)
//   configuration-document requests
//   state                                 the session and service states
//   invite_pass_is <password>             1 when the guests' password last
//                                         shown is that one (never printed)
//   quit                                  shuts the core down and ends
#include "tests/support/client_driver/driver_commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/uds/uds_batch.h"
#include "media/media_glue.h"
#include "platform/client_folders.h"
#include "platform/strings.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "tests/support/core/core_fakes.h"

namespace {

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

void result(const std::string& command, const std::string& rest)
{
    printf("result %s %s\n", command.c_str(), rest.c_str());
}

// A member: id <logon name> <domain> <password>; a guest:
// guest <nickname> <host> <domain> <password>.
int id(const std::vector<std::string>& w)
{
    const bool guest = w[0] == "guest";
    if (w.size() != (guest ? 5u : 4u)) return -1;
    const std::string& logon = w[1];
    const std::string& account = guest ? w[2] : w[1];
    const std::string& domain = w[guest ? 3 : 2];
    const std::string& password = w[guest ? 4 : 3];
    com_client_init_id(&g_myID);
    g_myID.remember_domain = g_myID.remember_user = g_myID.remember_password = 1;
    strncpy(g_myID.domain, domain.c_str(), sizeof g_myID.domain - 1);
    // As the logon dialog does: the domain typed there becomes the default,
    // in which the places find the members they list.
    strncpyn(g_com_domain_default, g_myID.domain, sizeof g_com_domain_default);
    com_uname_from_string(&g_myID.logon_name, logon.c_str());
    com_uname_from_string(&g_myID.names[0], account.c_str());
    g_myID.name_count = 1;
    if (guest) g_myID.flags |= kIdFlagGuest;
    strncpy(g_myID.password, password.c_str(), sizeof g_myID.password - 1);
    int rc = com_client_logon_init(&g_myID);
    if (rc) driver_ab_open();
    return rc;
}

std::string uds_at(const std::vector<std::string>& w)
{
    char* end = nullptr;
    unsigned long want = w.size() == 3 ? strtoul(w[2].c_str(), &end, 10) : 0;
    if (w.size() != 3 || g_uds == nullptr || *end != '\0' || want == 0 || want > 65535) return "0";
    char host[64] = "";
    dns_local_set("", "");
    dns_get_host_name(g_uds, host, sizeof host);
    dns_local_set(host, w[1].c_str());
    uint16_t port = static_cast<uint16_t>(want);
    g_uds->ep.port = port;
    g_uds->last_good.port = port;
    return std::string("1 ") + host;
}

std::string state()
{
    auto sv = [](const T_Service* s) { return s ? std::to_string(s->state) : std::string("-"); };
    return std::to_string(g_cim_state.state) + " " + std::to_string(g_cds_state.state) + " " + sv(g_uds) + " " +
           std::to_string(g_uds && g_uds->ticket.held);
}

int quit()
{
    com_shutdown_begin();
    // The program's quit waits kShutdownTicks of its event loop's 1/60-s
    // ticks. Passes here end early whenever a datagram comes, so the bound
    // is that time on the wall clock (not the driver's clock, which a test
    // may hold still), not a count of passes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownTicks * 1000 / 60);
    bool done = com_shutdown_complete();
    while (!done && std::chrono::steady_clock::now() < until) {
        com_maint();
        driver_wait(17);
        done = com_shutdown_complete();
    }
    // The receive thread ends before the transport it hands datagrams to.
    VT_RFP_Shutdown_Stream();
    com_shutdown();
    driver_ab_close();
    driver_screen_close();
    driver_record_close();
    driver_av_close();
    CC_Shutdown();
    av_CM_cP_Shutdown();
    return done;
}

}  // namespace

// A line whenever a ticket of the three records comes or goes:
// "event ticket <uds|cim|cds> <held> <host> <port>", so that a test can
// wait for an operation that reports nothing above the core on success;
// and one whenever a batch run starts or ends.
void driver_maint()
{
    struct Watch {
        const char* name;
        T_Service** record;
        std::string last;
    };
    static Watch watches[] = {{"uds", &g_uds, "0"}, {"cim", &g_hcim, "0"}, {"cds", &g_hcds, "0"}};
    for (Watch& w : watches) {
        const T_Service* sv = *w.record;
        std::string now = "0";
        if (sv != nullptr && sv->ticket.held) now = "1 " + std::string(sv->host) + " " + std::to_string(sv->ep.port);
        if (now == w.last) continue;
        w.last = now;
        printf("event ticket %s %s\n", w.name, now.c_str());
    }
    // "event batch <1|0>" when a batch run starts and when it ends, so that
    // a test reads the run's log only once it is closed.
    static bool batch_running = false;
    const bool running = g_uds_admin_cfname[0] != '\0';
    if (running != batch_running) {
        batch_running = running;
        printf("event batch %d\n", running ? 1 : 0);
    }
    driver_ab_maint();
    driver_cim_message_maint();
    driver_cim_maint();
    driver_session_maint();
    driver_avm_maint();
    driver_ft_maint();
    driver_media_maint();
    driver_screen_maint();
    driver_record_maint();
}

int driver_command(const std::string& line)
{
    std::vector<std::string> w = words(line);
    if (w.empty()) return kDriverGoOn;
    const std::string& c = w[0];
    if (c == "id" || c == "guest") {
        result(c, std::to_string(id(w)));
    } else if (c == "uds_at") {
        result(c, uds_at(w));
    } else if (c == "logon") {
        char message[256] = "";
        int rc = com_client_logon(&g_myID, message, sizeof message);
        result(c, std::to_string(rc) + " " + message);
    } else if (std::string rest; driver_uds_command(w, &rest) || driver_cim_command(w, &rest) ||
                                 driver_cim_message_command(w, &rest) || driver_cds_command(w, &rest) ||
                                 driver_session_command(w, &rest) || driver_ft_command(w, &rest) ||
                                 driver_screen_command(w, &rest) || driver_record_command(w, &rest) ||
                                 driver_av_command(w, &rest) ||
                                 driver_ab_command(line, &rest) || driver_places_command(line, &rest) ||
                                 driver_avm_command(line, &rest) || driver_media_command(line, &rest)) {
        result(c, rest);
    } else if (c == "invite_pass_is" && w.size() == 2) {
        result(c, core_fake::invite_pass == w[1] ? "1" : "0");
    } else if (c == "state") {
        result(c, state());
    } else if (c == "quit") {
        result(c, std::to_string(quit()));
        return kDriverQuit;
    } else {
        result(c, "unknown");
    }
    fflush(stdout);
    return kDriverGoOn;
}
