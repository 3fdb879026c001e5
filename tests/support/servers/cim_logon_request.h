// The presence logon as the client composes it from a presence ticket and
// the session it opens under: the service header, the ticket statement
// (the ticket and its authenticator) and the time.
#pragma once
#include <cstdint>
#include <vector>

#include "core/cim/cim_bodies.h"
#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "core/tkt_sections.h"

inline std::vector<uint8_t> cim_logon_request(const T_Ticket& t, const T_TkSession& session)
{
    std::vector<uint8_t> m(2048);
    uint8_t* lim = m.data() + m.size();
    uint8_t* p = com_pack_service_header(m.data(), lim, kSvc_Cim, t.svcl.host, 1);
    uint8_t* st = p;
    p = tkt_encode_user_ticket(st + kStHeader, lim, &t, &session, nullptr);
    p = com_pad_4(p, lim, st + kStHeader);
    com_pack_com_sta(st, lim, kCim_Ticket, 0, static_cast<uint16_t>(p - st - kStHeader));
    p = com_pack_time_st(p, lim);
    m.resize(static_cast<size_t>(p - m.data()));
    return m;
}
