// The session status check (see status_check.h). All times are the 32-bit
// transport clock in ms, compared as wrapping differences. Releasing a
// contact during the walk only marks it (st 6), so the active list stays
// intact until the cleanup that follows in the upkeep.
#include "session/status_check.h"

#include "addressbook/pl_model.h"
#include "addressbook/uc_db.h"
#include "core/uc_calls.h"
#include "host/clock.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "session/call_decisions.h"
#include "session/cc_ops.h"
#include "session/peer_proxy.h"
#include "session/later_calls.h"
#include "session/pending_calls.h"
#include "session/user_connections.h"
#include "session/user_logon.h"

namespace {

// Separates "never ran" from a last run at clock 0. Without it a first check at clock 3000 would
// look like 3000 ms after the initial g_last_run and be skipped.
bool g_ran = false;
uint32_t g_last_run = 0;   // ms

// Both arguments are readings of the transport clock. The result stays right over a wrap: now 10
// and stamp 4294967290 give 16 ms.
uint32_t age(uint32_t now, uint32_t stamp) { return static_cast<uint32_t>(host_ms_diff(now, stamp)); }

// Called once a sub-connection has ended. A contact that is in a call or still has a cc stays;
// otherwise it is marked deleted, and the caller's walk tests for that mark.
void release_if_unused(T_Uc* uc)
{
    if (uc->st == kUcst_Idle && !uc->cc) com_user_delete_uc(uc);
}

// An accepted call that never came up: the user sees "User unreachable".
// st goes to 0 first, so the disconnect sends no statement 20 to a peer
// whose logon never completed; the transport drops the connection.
void drop_unreachable(T_Uc* uc)
{
    com_user_set_st(uc, kUcst_Idle);
    // A member of a joined room is not reported to the user. It stays at st 0 with a fresh stamp,
    // and the idle case of check_st calls it again after kAcceptedWaitMs.
    if (com_uc_join_connected(uc)) return;
    uc->status = 4;
    com_user_connect_closed(uc);
    com_user_disconnect_uc(uc, "Dropped connection");
    CC_com_sound_connect_response_error();
    CC_com_close_connect(uc->cc, com_stst(uc, 3), kCCClose_Keep);
}

// Judges the call itself by the time since st last changed. busy is only ever set here, not
// cleared, so one call in progress keeps it true for the whole walk. An incoming call that still
// rings does not set it.
void check_st(T_Uc* uc, uint32_t now, bool* busy)
{
    const uint32_t since = age(now, uc->st_time);
    switch (uc->st) {
    case kUcst_Idle:
        // While the mark is younger than kRoomRemovedMs the contact is neither deleted nor called
        // again. The check that clears the mark does not reconnect either; that waits for a later
        // one.
        if (uc->room_id_removed != 0) {
            if (since < kRoomRemovedMs) break;
            ttp_os_log("room_id_removed expired\n");
            uc->room_id_removed = 0;
            if (!uc->cc && uc->fst == kUcst_Idle && uc->pst == kUcst_Idle) com_user_delete_uc(uc);
        } else if (com_uc_join_connected(uc) && since >= kAcceptedWaitMs) {
            ttp_os_log("Re-establish room connection %s\n", uc->uid.name.name);
            // The new stamp gives the logon its own kAcceptedWaitMs. If that runs out,
            // drop_unreachable puts st back to 0 and the idle wait starts over, so the calls
            // repeat for as long as com_uc_join_connected holds.
            com_user_set_st(uc, kUcst_ConnectAccepted);
            uc->cc = CC_com_remote_open(uc, uc->cc, uc->uid.name.name, kCCOpen_RoomMember, com_stst(uc, 0));
            com_user_logon(uc);
            *busy = true;
        }
        break;
    case kUcst_LocalResponsePending:
        // The comparison is strict. With ring_time stamped at 0 s and checks exactly 5000 ms
        // apart, tones fall at 10, 20 and 30 s, because an age of exactly 5000 gives none.
        if (age(now, uc->ring_time) > kCheckSpacingMs) {
            CC_com_sound_connect_request();
            uc->ring_time = now;
        }
        if (since <= kRingTimeMs) break;
        ttp_os_log("ucst_local_response_pending timeout\n");
        com_user_set_st(uc, kUcst_Idle);
        com_connect_button_complete(uc);
        // For a member of a joined room the ringing just stops: no missed call is noted and the cc
        // is left as it is.
        if (!com_uc_join_connected(uc)) {
            com_user_connect_closed(uc);
            com_user_missed_call(uc);
            CC_com_close_connect(uc->cc, com_stst(uc, 0), kCCClose_Keep);
        }
        break;
    case kUcst_RemoteResponsePending:
        if (age(now, uc->ring_time) > kCheckSpacingMs) {
            CC_com_sound_connect_request_outbound();
            uc->ring_time = now;
        }
        if (since <= kRingTimeMs) {
            // Applies from just over 20 s up to 30 s of ringing, so with 5 s checks it first
            // happens at 25 s. Without a rollover node the call rings on until the time-out below.
            if (uc->rollover_node_id != 0 && since > kRolloverTimeMs) com_user_rollover(uc);
            *busy = true;
            break;
        }
        ttp_os_log("ucst_remote_response_pending timeout\n");
        com_user_set_st(uc, kUcst_Idle);
        com_connect_button_complete(uc);
        if (!com_uc_join_connected(uc)) {
            com_user_connect_closed(uc);
            CC_com_sound_connect_response_none();
            CC_com_close_connect(uc->cc, com_stst(uc, 6), kCCClose_Keep);
        }
        break;
    case kUcst_ConnectAccepted:
        if (since < kAcceptedWaitMs) {
            *busy = true;
            break;
        }
        ttp_os_log("ucst_connect_accepted timeout\n");
        drop_unreachable(uc);
        break;
    case kUcst_Connected:
        // A logon accepted (or answered) whose configuration exchange never
        // completed: the peer went away between its logon and 18 or 19. The
        // transport would notice only when its keep-alives fail, minutes
        // later, and until then the call shows "Connecting..." and every new
        // call from the peer is ignored; it ends as a logon that never
        // completes does.
        if (!uc->media_connected && since >= kAcceptedWaitMs) {
            ttp_os_log("ucst_connected configuration timeout\n");
            drop_unreachable(uc);
            break;
        }
        // Done once per connection: on_accepted clears the flag when a connection is accepted, and
        // the size is then set again here.
        if (!uc->segsize_set && since > kSegsizeAgeMs) {
            uc->segsize_set = 1;
            com_ttp_set_segsize(uc->tc, CC_com_current_mtu());
        }
        com_user_ft_request_url(uc, 0);
        *busy = true;
        break;
    default:
        break;
    }
}

// fst uses the same constants as st but reads them differently. Here kUcst_ConnectAccepted is an
// established file connection, and kUcst_Connected is the mark on_reply leaves on an idle one to
// have it disconnected by this check.
void check_fst(T_Uc* uc, uint32_t now)
{
    const uint32_t since = age(now, uc->fst_time);
    switch (uc->fst) {
    case kUcst_LocalResponsePending:
    case kUcst_RemoteResponsePending:
        // The two pending states differ only in their limit: 20,001 ms for the first and 30,001 ms
        // for the second, which 5 s checks turn into 25 s and 35 s.
        if (since < (uc->fst == kUcst_LocalResponsePending ? kRequestedWaitMs : kAcceptedWaitMs)) break;
        ttp_os_log(uc->fst == kUcst_LocalResponsePending ? "ucfst_remote_response_pending timeout\n"
                                                         : "ucfst_connect_accepted timeout\n");
        com_user_set_fst(uc, kUcst_Idle);
        com_user_ft_disconnected(uc, true);
        release_if_unused(uc);
        break;
    case kUcst_ConnectAccepted:
        if (uc->tc) com_user_ft_request_url(uc, 0);
        else ttp_os_log("ucfst_connected but NULL tc!\n");
        break;
    case kUcst_Connected:
        ttp_os_log("ucfst_disconnect send disconnect\n");
        // This resets st, fst and pst together, so only a remaining cc can keep the contact from
        // being released on the next line.
        com_user_disconnect_uc(uc, nullptr);
        release_if_unused(uc);
        break;
    default:
        break;
    }
}

// pst is read as fst is in check_fst: kUcst_ConnectAccepted is established and kUcst_Connected
// asks for a disconnect. A request that times out only goes back to 0, and the contact is kept.
void check_pst(T_Uc* uc, uint32_t now)
{
    const uint32_t since = age(now, uc->pst_time);
    switch (uc->pst) {
    case kUcst_LocalResponsePending:
    case kUcst_RemoteResponsePending:
        if (since < (uc->pst == kUcst_LocalResponsePending ? kRequestedWaitMs : kAcceptedWaitMs)) break;
        ttp_os_log(uc->pst == kUcst_LocalResponsePending ? "ucpst_remote_response_pending timeout\n"
                                                         : "ucpst_connect_accepted timeout\n");
        com_user_set_pst(uc, kUcst_Idle);
        break;
    case kUcst_ConnectAccepted:
        if (uc->tc) com_user_ppx_disconnect_idle(uc);
        else ttp_os_log("ucpst_connected but NULL tc!\n");
        break;
    case kUcst_Connected:
        ttp_os_log("ucpst_disconnect send disconnect\n");
        com_user_disconnect_uc(uc, nullptr);
        release_if_unused(uc);
        break;
    default:
        break;
    }
}

}  // namespace

void com_user_check_status()
{
    if (!com_logged_in()) return;
    // Read once, so the spacing test and all contacts of this walk are measured against the same
    // moment.
    const uint32_t now = ttp_os_time();
    if (g_ran && age(now, g_last_run) < kCheckSpacingMs) return;
    g_ran = true;
    g_last_run = now;
    bool busy = false;
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i)) {
        // A deleted contact stays in the active list until uc_db_active_cleanup, so the walk can
        // still meet one.
        if (uc->st == kUcst_Deleted) continue;
        if (uc->tc_disconnect) {
            ttp_os_log("disconnecting unwanted v.uc_tc_disconnect cid %d\n", com_ttp_get_cid(uc->tc_disconnect));
            com_user_delete_tc(uc, uc->tc_disconnect, true);
        }
        check_st(uc, now, &busy);
        // check_st and check_fst can both delete the contact, so the mark is tested after each
        // before the next check works on it.
        if (uc->st == kUcst_Deleted) continue;
        check_fst(uc, now);
        if (uc->st == kUcst_Deleted) continue;
        check_pst(uc, now);
        com_user_ppx_follow(uc);
    }
    com_user_ft_idle();
    // Reported after the walk, when busy covers all contacts.
    com_pl_set_call_busy_connect(busy);
}

int32_t com_user_maint()
{
    // The check must come before uc_db_active_cleanup, which releases what it marked. The other
    // steps run on every call, also when the 5 s spacing or a missing logon made the check return
    // at once.
    com_user_check_status();
    com_cc_release_deferred(true);
    uc_db_active_cleanup();
    com_user_ft_dump();
    return 0;
}
