// The server host: one directory service per process. It opens the
// service's data folder and stores, sets the service's start-up settings
// from the configuration, brings up the packet engine and the transport on
// the configured address and port with the core's connect-request
// dispatch, and runs the core's maintenance on every wake-up (at most 20 ms
// apart) until SIGTERM. Also the provisioning of a deployment. Main thread.
#pragma once
#include <cstdint>

#include "servers/host/srv_config.h"

// Opens the user-directory stores in the current data folder and applies
// the configuration to the settings; derives the account counters.
bool srv_uds_start(const T_SrvConfig* cfg);
void srv_uds_stop();
// Opens the place-directory stores in the current data folder (the root
// place and its ban list made at the first start), the logged-on user
// table sized by the connection count.
bool srv_cds_start(const T_SrvConfig* cfg);
void srv_cds_stop();

// Opens the presence stores in the current data folder and sets the
// presence server's settings; config_file is reread when it changes.
bool srv_cim_start(const T_SrvConfig* cfg, const char* config_file);
void srv_cim_stop();

// The configuration file the process was started with.
extern const char* g_srv_config_file;

// Serves service 1, 2 or 4 until SIGTERM; the process's exit code. Prints
// "listening <address>:<port>" on standard output once the socket is open.
int32_t srv_host_serve(const T_SrvConfig* cfg, uint8_t service);
// Wakes the serving loop (any thread, signal handlers included).
void srv_host_wake();

// Provisions the deployment: authority, domain records, authority keys in
// every server's "ak_lu", virtual domains ("name@a.b.c.d:port") and the
// accounts ("name@domain", password; the first account of an empty store
// is the operator's, number 1). 0, or 1 with a line on standard error.
int32_t srv_provision(const T_SrvConfig* cfg, int argc, char** argv);
