// The peer statement dispatchers and remote control (see user_statements.h).
// A request is routed by its first statement alone: the handler reads the
// statements that follow. A reply is walked statement by statement; one
// whose declared length runs past the message ends the walk, and what came
// before it has taken effect. Every length read here comes from the peer.
#include "session/user_statements.h"

#include <cstdio>
#include <cstring>

#include "addressbook/chat_calls.h"
#include "addressbook/uc_db.h"
#include "core/uc_calls.h"
#include "session/cc_ops.h"
#include "session/pending_calls.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "session/data_key.h"
#include "session/later_calls.h"
#include "session/user_connections.h"
#include "session/user_logon.h"
#include "session/user_trans.h"

namespace {

// Pending bit of a remote-control kind: 1, 2, 4.
uint8_t pending_bit(uint8_t kind) { return static_cast<uint8_t>(1u << (kind - 1)); }

// Answers first and acts afterwards. The reply echoes the kind as received, even one that matches
// no branch below and so has no further effect.
void proc_request_remote_ctrl(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const T_ComSt* st, const uint8_t* body)
{
    // The body may be empty, so its first byte is read only when the length allows it; without one
    // the request means open chat.
    uint8_t kind = st->length > 0 ? body[0] : uint8_t{kRemote_OpenChat};
    uint8_t out[8];
    // Four is the body length: the kind and three zero bytes. With the header that fills the eight
    // bytes of out.
    uint8_t* p = com_pack_com_sta(out, out + sizeof out, kUserSt_RemoteCtrl, 0, 4);
    p = com_pack_byte(p, out + sizeof out, kind);
    p = com_pack_zero(p, out + sizeof out, 3);
    com_ttp_reply_send(tc, msg, out, static_cast<uint32_t>(p - out));
    if (kind == kRemote_OpenChat) {
        av_UI_ChatWindow_Open();
    } else if (kind == kRemote_SnapPreview) {
        ttp_os_log("com_user_proc_request_remote_ctrl REMOTE_CTRL_SNAP_PHOTO_PREVIEW\n");
    } else if (kind == kRemote_Snap) {
        ttp_os_log("com_user_proc_request_remote_ctrl REMOTE_CTRL_SNAP_PHOTO\n");
    }
    (void)uc;   // no snapshot hook is installed
}

void proc_reply_remote_ctrl(T_Uc* uc, const T_ComSt* st, const uint8_t* body)
{
    // An empty body is taken as open chat here as well, matching the request side.
    uint8_t kind = st->length > 0 ? body[0] : uint8_t{kRemote_OpenChat};
    if (kind == kRemote_OpenChat) {
        char text[128];
        // The text is cut to fit 128 bytes if the contact's name makes it longer.
        snprintf(text, sizeof text, uss(268), uc->uid.name.name);
        VT_com_display_message(uc->chat_tab, 0, 0, uc->uid.name.name, 0, text);
    } else if (kind == kRemote_SnapPreview) {
        ttp_os_log("REMOTE_CTRL_SNAP_PHOTO_PREVIEW complete\n");
    } else if (kind == kRemote_Snap) {
        ttp_os_log("REMOTE_CTRL_SNAP_PHOTO complete\n");
    }
}

// Shared by both directions: a configuration request from the peer and a connect statement in a
// reply each end here, so file transfer and screen sending resume the same way.
void data_cfg_done(T_Uc* uc)
{
    com_user_ft_connected(uc);
    com_user_screen_unstop_uc(uc);
}

}  // namespace

// Returns null when the declared length does not fit. The length is compared with the bytes left
// instead of adding it to body first, so no pointer past the message is formed. With 8 bytes left,
// a length of 8 gives end and a length of 12 gives null. The first test keeps the subtraction from
// going negative.
const uint8_t* com_user_statement_end(const uint8_t* body, const uint8_t* end, const T_ComSt* st)
{
    if (body > end || st->length > end - body) return nullptr;
    return body + st->length;
}

void com_user_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data, const uint8_t* end)
{
    com_user_refresh_remote_addr(uc);
    T_ComSt st;
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    // A header that does not fit leaves body beyond end. Both that and an overlong body are
    // answered with error 3 before st.type is used; a well-formed statement of unknown type gets
    // error 2 below.
    if (body > end || !com_user_statement_end(body, end, &st)) {
        com_send_error(tc, msg, 3);
        return;
    }
    switch (st.type) {
    case kUserSt_Logon:
        com_user_proc_request_logon(tc, msg, uc);
        break;
    case kUserSt_RfpData:
    case kUserSt_DataKey:
    case kUserSt_Pin:
    case kUserSt_ClientSelect:
        ttp_os_log("com_user_proc_request_data_cfg %d\n", st.type);
        // Handlers given data start again at the statement header, while those given body start
        // behind it. Keep the two apart when adding a case.
        com_user_proc_request_data_cfg(tc, msg, uc, data, end);
        data_cfg_done(uc);
        break;
    case kUserSt_Disconnect:
        com_user_proc_request_disconnect(tc, msg, uc, body, body + st.length);
        break;
    case kUserSt_FileNew:
    case kUserSt_FileCont:
    case kUserSt_FileUrl:
    case kUserSt_FileUrl2:
    case kUserSt_UrlReq:
    case kUserSt_FileCancel:
    case kUserSt_UrlInit:
        com_user_proc_request_ft(tc, msg, uc, data, end);
        break;
    case kUserSt_ScreenHeader:
    case kUserSt_ScreenCont:
    case kUserSt_ScreenReq:
        com_user_screen_proc_request(tc, msg, uc, data, end);
        break;
    case kUserSt_Trans:
    case kUserSt_TransLong:
    case kUserSt_TransShort:
        com_user_trans_proc_request(tc, msg, uc, &st, body, end);
        break;
    case kUserSt_RemoteCtrl:
        proc_request_remote_ctrl(tc, msg, uc, &st, body);
        break;
    case kUserSt_PpxRequest:
        com_user_ppx_proc_request_ppx(tc, msg, uc, data, end);
        break;
    case kUserSt_PpxConnect:
        com_user_ppx_proc_connect_ppx(tc, msg, uc, data, end);
        break;
    default:
        ttp_os_log("com user got unknown request type = %d\n", st.type);
        com_send_error(tc, msg, 2);
        break;
    }
}

void com_user_proc_reply(T_ComTtpTc* tc, T_Uc* uc, const uint8_t* data, const uint8_t* end)
{
    const uint8_t* p = data;
    T_ComSt st;
    const uint8_t* body = com_unpack_com_st(p, end, &st);
    // An error statement is recognised only at the front of a reply. It is stepped over and the
    // rest is still walked. If its length does not fit, p stays where it was and the loop below
    // stops at the same statement.
    if (body <= end && st.type == kUserSt_Error && com_user_statement_end(body, end, &st)) {
        if (st.flag != 0) ttp_os_log("com_user_proc_reply got error = %d\n", st.flag);
        p = body + st.length;
    }
    while (p < end) {
        body = com_unpack_com_st(p, end, &st);
        if (body > end) break;
        const uint8_t* next = com_user_statement_end(body, end, &st);
        if (!next) break;
        switch (st.type) {
        case kUserSt_Service:
            com_user_proc_reply_service(uc, &st, body, next);
            break;
        case kUserSt_LogonAccepted:
            // The data key is set up only if nobody is connected yet, so a key already in use is
            // not replaced. The test has to come before the state change below, which marks this
            // contact connected. The running encryption flag is used, not the stored preference.
            if (!com_user_connected()) com_user_data_key_init(com_user_encrypt_get());
            com_user_set_st(uc, kUcst_Connected);
            uc->file_only = 0;
            com_user_connect_opened(uc);
            ttp_os_log("com_user_proc_reply USER_ST_RFP_DATA\n");
            com_user_proc_reply_rfp_cfg(uc, &st, body);
            // Only the side whose current connection is its client one asks for the data
            // configuration, so the two ends do not both ask.
            if (uc->tc == uc->tc_client) com_user_request_data_cfg(uc, true);
            break;
        case kUserSt_Connect:
            com_user_proc_reply_connect(uc);
            data_cfg_done(uc);
            break;
        case kUserSt_Disconnect:
            ttp_os_log("com_user_proc_reply USER_ST_DISCONNECT\n");
            break;
        case kUserSt_FileReply:
        case kUserSt_FileReply2:
        case kUserSt_UrlReq:
        case kUserSt_FileCancel:
        case kUserSt_FileReply3:
        case kUserSt_FileReply4:
        case kUserSt_UrlInit:
        case kUserSt_FileSent:
            com_user_proc_reply_ft(uc, &st, body, next);
            break;
        case kUserSt_FileLogonAccepted:
            if (!com_user_connected()) com_user_data_key_init(com_user_encrypt_get());
            com_user_set_fst(uc, kUcst_ConnectAccepted);
            // A file logon must not downgrade a contact that already has a full connection:
            // file_only is set, and the configuration requested, only without one. File transfer
            // is told in either case.
            if (uc->st != kUcst_Connected) {
                uc->file_only = 1;
                if (uc->tc == uc->tc_client) com_user_request_data_cfg(uc, false);
            }
            com_user_ft_connected(uc);
            break;
        case kUserSt_ScreenHeader:
            com_user_screen_proc_reply(uc, &st, body, next);
            break;
        case kUserSt_Trans:
        case kUserSt_TransLong:
        case kUserSt_TransShort:
            com_user_trans_proc_reply(uc, &st, body, end);
            return;   // the slot owns the rest of the message
        case kUserSt_DataKey:
            com_user_read_data_key(body, end, &st, uc, false);
            CC_com_set_rfp_decrypt_key(uc->cc, uc->data_key_ref);
            break;
        case kUserSt_Pin:
            com_user_read_pin(body, end, &st, uc);
            break;
        case kUserSt_RemoteCtrl:
            proc_reply_remote_ctrl(uc, &st, body);
            break;
        case kUserSt_PpxRequest:
            com_user_ppx_proc_reply(uc, &st, body, next);
            break;
        case kUserSt_PpxAccept:
            com_user_set_pst(uc, kUcst_ConnectAccepted);
            com_user_ppx_proc_accept(uc);
            break;
        // Needs no action; the case keeps it from being logged as unknown.
        case kUserSt_PpxConnect:
            break;
        default:
            ttp_os_log("com user got unknown reply type = %d\n", st.type);
            break;
        }
        // Moves on by the declared length, not by what the handler read, so a handler that ignores
        // part of a body does not upset the walk. An empty body still advances past its header.
        p = next;
    }
    (void)tc;
}

//   0  1  service 5
//   1  1  platform 32
//   2  1  client build
//   3  n  the addressee's user address as text, padded to 4 from its start
//   .     zero bytes to a multiple of 4 from the statement start
//   .  4  1 0 0 0
uint8_t* com_user_write_service(uint8_t* p, uint8_t* lim, const T_Uc* uc)
{
    uint8_t* start = p;
    uint8_t* b = p + kStHeader;
    uint8_t* q = com_pack_byte(b, lim, kUserService);
    q = com_pack_byte(q, lim, kUserPlatform);
    q = com_pack_byte(q, lim, kComClientBuild);
    q = com_pack_uname(q, lim, &uc->uid.name);
    // Padding is counted from the header, not the body. With a 4-byte header, 3 fixed bytes and an
    // 8-byte name field, q stands at 15 and one zero byte brings it to 16. The last four bytes
    // make 20, so the declared length is 16.
    q = com_pad_4(q, lim, start);
    q = com_pack_byte(q, lim, 1);
    q = com_pack_zero(q, lim, 3);
    // Packing past the limit shows only in the returned pointer, so one test here covers all the
    // steps. The caller sees a result beyond lim and must not send the buffer. The header is
    // written last because the length is not known sooner.
    if (q > lim) return lim + 1;
    com_pack_com_sta(start, lim, kUserSt_Service, 0, static_cast<uint16_t>(q - b));
    return q;
}

bool com_user_read_service(const uint8_t* body, const uint8_t* end, const T_ComSt* st, uint8_t* platform,
                           uint8_t* build)
{
    // Both the declared length and the bytes present must cover the three fixed bytes. On failure
    // the outputs stay untouched. The service byte and the name are not examined.
    if (st->length < 3 || end - body < 3) return false;
    *platform = body[1];
    *build = body[2];
    return true;
}

void com_user_proc_reply_service(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end)
{
    uint8_t platform = 0, build = 0;
    if (!com_user_read_service(body, end, st, &platform, &build)) return;
    com_user_take_service(uc, platform, build, "proc_reply_service");
}

void com_user_take_service(T_Uc* uc, uint8_t platform, uint8_t build, const char* who)
{
    // The platform sits in the top three bits: 32 gives 1, and so does anything up to 63. Every
    // value other than the Mac one is logged as Windows.
    uc->peer_platform = static_cast<uint8_t>(platform >> 5);
    uc->peer_mac = uc->peer_platform == kUserPlatformMac ? 1 : 0;
    uc->peer_build = build;
    ttp_os_log("%s set platform = %s build %d\n", who, uc->peer_mac ? "Macintosh" : "Windows", build);
}

// Returns true only if the request went out now. A false result may mean it was queued, or that it
// was refused or failed.
bool com_user_request_remote_ctrl(T_Uc* uc, uint8_t kind)
{
    // The range check also protects pending_bit, where a kind of 0 would shift by a negative
    // count.
    if (!uc || kind < kRemote_OpenChat || kind > kRemote_Snap) return false;
    uint8_t out[8];
    uint8_t* p = com_pack_com_sta(out, out + sizeof out, kUserSt_RemoteCtrl, 0, 4);
    p = com_pack_byte(p, out + sizeof out, kind);
    p = com_pack_zero(p, out + sizeof out, 3);
    // Having no connection counts as not now, so the request is remembered instead of lost.
    int32_t r = uc->tc ? com_ttp_connected_request(uc->tc, 0, uc, out, static_cast<uint32_t>(p - out))
                       : kComTtp_NotNow;
    if (r == kComTtp_Sent) {
        // Clearing the bit here lets com_user_do_req_pending resend through this same method.
        // Since a kind has a single bit, asking twice while waiting sends it once.
        uc->remote_requests &= static_cast<uint8_t>(~pending_bit(kind));
        return true;
    }
    if (r == kComTtp_NotNow) {
        uc->remote_requests |= pending_bit(kind);
        ttp_os_log("com_user_request_remote_ctrl pending\n");
    }
    return false;
}

void com_user_do_req_pending(T_Uc* uc)
{
    if (!uc) return;
    // Goes through the kinds in rising order and stops at the first that cannot be sent, leaving
    // its bit and the later ones for the next call. With 5 waiting, kinds 1 and 3 are due; if 1
    // goes out and 3 does not, 4 remains and the ppx request below is not tried.
    for (uint8_t kind = kRemote_OpenChat; kind <= kRemote_Snap; kind++) {
        if (!(uc->remote_requests & pending_bit(kind))) continue;
        if (!com_user_request_remote_ctrl(uc, kind)) return;
    }
    if (uc->remote_requests & kRemotePendingPpx) com_user_ppx_request_ppx(uc);
}

// A null contact means everyone connected. Contacts that are not connected are passed over without
// queuing anything for them.
void com_user_remote_open_chat(T_Uc* uc)
{
    if (uc) {
        if (uc->st == kUcst_Connected) com_user_request_remote_ctrl(uc, kRemote_OpenChat);
        return;
    }
    // The cursor must start at 0; uc_db_active_next moves it on and returns null at the end.
    int32_t i = 0;
    while (T_Uc* each = uc_db_active_next(&i))
        if (each->st == kUcst_Connected) com_user_request_remote_ctrl(each, kRemote_OpenChat);
}
