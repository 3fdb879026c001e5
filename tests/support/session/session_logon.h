// The logon state every session test starts from: a presence-service
// record for "cim.example.org" (so the user is logged on) and the identity
// of "alice" of example.org with her own account id. Header-only, for the
// session test program and the session fuzz targets.
#pragma once
#include <cstring>

#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/com_state.h"

inline void session_test_log_on(T_Service* service, uint32_t own_account)
{
    *service = T_Service{};
    strcpy(service->host, "cim.example.org");
    g_hcim = service;
    g_cim_state = T_ServiceState{};
    g_cim_state.logged_on_once = 1;
    g_cim_state.server_version = 42;
    g_myID = T_Identity{};
    strcpy(g_myID.domain, "example.org");
    strcpy(g_myID.names[0].name, "alice");
    g_myID.account_id = own_account;
}
