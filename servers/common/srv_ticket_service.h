// Which service a presented ticket was issued for. Each service's domain
// section carries its service type inside the sealed part; a server takes
// only tickets marked for itself. Sections provisioned before the mark
// existed carry none and are taken, with one log line per process telling
// the operator to re-key. Main thread.
#pragma once
#include <cstdint>

#include "core/tkt_sections.h"

// True when the ticket may open service (a service type); what: the
// server's log word.
bool srv_ticket_for(const T_Ticket* t, uint8_t service, const char* what);
