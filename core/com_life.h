// The communications core's frame: start-up (com_init), the main loop's
// maintenance (com_maint), the user's logon and logoff, the automatic
// retry of a lost presence (CIM) or place-directory (CDS) session with a
// growing interval, the logon text a server may hand over, and the orderly
// shutdown. The logon itself is a chain of service transactions that the
// service clients carry out; this module starts it and reacts to its end.
// Main thread.
#pragma once
#include <cstdint>

#include "core/com_state.h"

struct T_Identity;

// The client keys K and P, derived from the password and the domain.
extern uint8_t g_client_key[16];
extern uint8_t g_client_key_part[16];
// The default domain of new identities (the service domain).
extern char g_com_domain_default[32];
// What a logon or registration says when the service records cannot be set up.
extern const char g_com_disk_error[];

constexpr uint32_t kRetryMinSeconds = 30;
constexpr uint32_t kRetryMaxSeconds = 1800;
constexpr uint32_t kCmmStableMs = 3000;   // a contact-mode change waits this long
constexpr int32_t kShutdownTicks = 600;  // the event loop's wait at quit

// Called by the application shell.
int32_t com_init();
void com_maint();
int32_t com_client_logon(const T_Identity* id, char* message, int32_t size);
void com_client_logoff(int32_t disconnect_cim);
void com_client_confirm_pass(const char* password);
int32_t com_client_register_puser(const T_Identity* id, int32_t kind, int32_t notify, char* message,
                                  int32_t size);
void com_shutdown_begin();
int32_t com_shutdown_complete();
void com_shutdown();

// Called by the services and the peer sessions.
int32_t com_client_logon_init(T_Identity* id);
void com_reset_services();
void com_client_adjust_retry(T_ServiceState* ss, int32_t success);
// Counts a logon that got no answer (or no data); true when this failure
// drops the service's address and ticket: every 16th, the first already
// for a session never logged on (it counts after the test, one logged on
// before counts first).
bool com_client_failure_drops(T_ServiceState* ss);

// The logon text: shown once when the logon is done.
void com_client_logon_text_init();
void com_client_logon_text_delete();
void com_client_logon_text_reset();
void com_client_logon_text_set(const char* text, int32_t value);
