// What the place directory pushes while the client is logged on: rooms
// joined and their members (with direct connections to the members of a
// room whose members connect to each other), members who left, changes
// under shown nodes, chat lines, node messages, texts, URLs and paths to
// add. Each handler reads one statement (the join also the member list
// that follows it) and hands what it read to the places model, the
// contacts, the chat window or the peer sessions. Main thread.
#include <cstdio>
#include <cstring>

#include "core/call_window_calls.h"
#include "core/cds/cds_client.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/session_calls.h"
#include "core/tkt_kinds.h"
#include "core/uc_calls.h"
#include "core/ui_calls.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "platform/url_launch.h"

namespace {

// Numbers of the message texts. Each text serves as a format string that takes the member's name.
enum : uint32_t {
    kMsgHasJoined = 132,
    kMsgHasLeft = 133,
};

// What a pushed URL is opened with. cds_clt_proc_display_url ignores any other value.
enum : uint8_t {
    kUrlChat = 1,
    kUrlBrowser = 2,
};

constexpr int32_t kDisplayTextMax = 2048;
constexpr uint8_t kGuestIndex = 16;          // member name indexes from here on are guests
constexpr uint32_t kMessageSoundQuiet = 120;  // seconds
constexpr int32_t kRoomMember = 2;           // CC_com_remote_open: a room member
// The answer of com_user_message_request that makes cds_clt_proc_node_msg drop a message.
constexpr int32_t kMessageBlocked = 2;

// The user name of a member: a guest's calling code is its account id.
T_UName member_uname(const T_CdsMbr& m)
{
    T_UName un{};
    // Index 15 is still a named user, 16 is the first guest.
    if (m.name_index >= kGuestIndex) com_uname_from_string_acc(&un, m.name, m.account_id);
    else com_uname_from_string(&un, m.name);
    return un;
}

// The chat tab bound to a node, or tab 0 when the node is 0 or has no tab: a lookup result of -1
// becomes 0, while 3 stays 3.
int32_t bound_tab(uint32_t node_id)
{
    if (node_id == 0) return 0;
    int32_t tab = av_UI_ChatOutputFromNodeID(node_id);
    return tab < 0 ? 0 : tab;
}

// Reads a member statement in the form its flag names.
const uint8_t* read_mbr(const T_ComSt& st, const uint8_t* body, const uint8_t* end, uint32_t* id, T_CdsMbr* m)
{
    // Both forms report a short body by returning a position past end, which the callers must test
    // before they use the member.
    return st.flag ? cds_clt_unpack_mbr1(body, end, id, m) : cds_clt_unpack_mbr(body, end, id, m);
}

// A room was joined (70) or its members changed (71): the room's entry,
// the member after which members go, the node and the place id.
struct Join {
    // Null when the places model gave no entry; the members are then not inserted, though their
    // connections are still made.
    T_PlEntry* room;
    // Moves to the entry just inserted, so the members keep the order in which the server lists
    // them.
    T_PlEntry* previous;
    uint32_t node_id;
    uint32_t place_id;
    // Keeps the members already in a newly joined room from being announced as arrivals.
    bool is_new;
};

void open_chat_tab(const T_CdsPlc& plc)
{
    // A tab already bound to this node is kept, so joining again does not open a second one.
    if (av_UI_ChatOutputFromNodeID(plc.node_id) >= 0) return;
    char title[kCdsPlcName] = {};
    int32_t flag = 0;
    com_pl_join_title_find(plc.node_id, &flag, title, sizeof title);
    title[sizeof title - 1] = 0;
    // The title stored for the join comes first; the name of the place is used only if that title
    // is empty.
    if (title[0] == 0) strncpyn(title, plc.name, sizeof title);
    int32_t tab = av_UI_ChatOutputNew(title, plc.node_id, nullptr);
    // Only a tab number above 0 is a new tab to select.
    if (tab > 0) com_message_node_button_down(tab);
}

void proc_connect_member(const T_ComSt& st, const uint8_t* body, const uint8_t* end, Join* j)
{
    uint32_t id = 0;
    T_CdsMbr m{};
    // A set flag means a different form here than in read_mbr: cds_clt_unpack_mbr_c and not
    // cds_clt_unpack_mbr1.
    const uint8_t* q = st.flag ? cds_clt_unpack_mbr_c(body, end, &id, &m) : cds_clt_unpack_mbr(body, end, &id, &m);
    if (q > end) return;
    ttp_os_log("cds_clt CDS_ST_MBR_CONNECT %s\n", fs8(m.name));
    T_UName un = member_uname(m);
    T_Uc* uc = uc_db_active_get(g_com_domain_default, &un);
    // Without an active contact of that name there is nobody to connect to, but the member is
    // still entered in the room below.
    if (uc != nullptr) {
        // The ids must be in the contact before the next call, which may start a logon with it.
        cds_clt_uc_from_mbr(uc, &m);
        // The connection data follows the member in the same statement, so reading goes on at q.
        const uint8_t* r = cds_clt_proc_uu_connect(q, end, uc, j->node_id, j->place_id);
        ttp_os_log("cds_clt unpack uu_connect = %d\n", static_cast<int32_t>(r - q));
    }
    if (j->room != nullptr) j->previous = com_pl_insert_mbr(j->room, j->previous, id, &m);
}

// The member list (56) that follows a join; returns its end.
const uint8_t* proc_connect_list(const uint8_t* p, const uint8_t* lim, Join* j, int32_t* status)
{
    T_ComSt list{};
    const uint8_t* body = com_unpack_com_st(p, lim, &list);
    // The list is optional. If another statement follows, p is returned unchanged and the caller's
    // walk reads that statement itself.
    if (body > lim || list.type != kCds_MbrConnectList) return p;
    if (list.length > lim - body) {
        *status = kCom_Malformed;
        // Returning lim ends the caller's walk, because the start of the next statement cannot be
        // known.
        return lim;
    }
    const uint8_t* list_end = body + list.length;
    p = body;
    while (p < list_end) {
        T_ComSt st{};
        const uint8_t* b = com_unpack_com_st(p, list_end, &st);
        // A broken entry ends the list with an error, but the members before it stay inserted. The
        // walk resumes behind the list, whose own length was sound.
        if (b > list_end || st.length > list_end - b) {
            *status = kCom_Malformed;
            break;
        }
        const uint8_t* end = b + st.length;
        ttp_os_log("cds_clt unpack list length = %d\n", st.length);
        switch (st.type) {
        case kCds_MbrConnect: proc_connect_member(st, b, end, j); break;
        case kCds_Mbr: {
            uint32_t id = 0;
            T_CdsMbr m{};
            // This break leaves the switch, not the loop: an unreadable member is skipped and the
            // next entry is read.
            if (read_mbr(st, b, end, &id, &m) > end) break;
            if (j->room != nullptr) j->previous = com_pl_insert_mbr(j->room, j->previous, id, &m);
            // Only an update announces arrivals; for a new join these are the members who were
            // there before us.
            if (!j->is_new) cds_clt_mbr_join_msg(j->node_id, &m, 1);
            break;
        }
        case kCds_PrevId: {
            uint32_t id = 0;
            if (com_unpack_long(b, end, &id) > end) break;
            // Moves the insertion point, so the members that follow go in after this id. If no
            // room is found, the earlier entry is kept.
            T_PlEntry* room = com_pl_join_update(j->node_id, id, &j->previous);
            if (room != nullptr) j->room = room;
            break;
        }
        default: ttp_os_log("cds_clt_proc_mbr_connect_list unknown type = %d\n", st.type); break;
        }
        p = end;
    }
    return list_end;
}

}  // namespace

// Handles a join statement and the member list behind it, and returns the start of the next unread
// statement. A new join creates the room's entry, an update looks it up, and both then share the
// list handling.
const uint8_t* cds_clt_proc_join(const T_ComSt* st, const uint8_t* body, const uint8_t* end, const uint8_t* lim,
                                 int32_t* status)
{
    Join j{};
    if (st->type == kCds_JoinNew) {
        ttp_os_log("cds_clt_proc_join CDS_ST_JOIN_NEW ");
        T_CdsPlc plc{};
        const uint8_t* q = com_unpack_long(body, end, &j.place_id);
        // The place id before it needs no test of its own, since a position already past end
        // carries through to this one.
        if (cds_clt_unpack_plc(q, end, &plc, nullptr) > end) {
            *status = kCom_Malformed;
            return end;
        }
        j.is_new = true;
        j.node_id = plc.node_id;
        j.room = com_pl_join_new(j.place_id, &plc, &j.previous);
        // Rooms whose members connect directly to each other get no chat tab.
        if (!(plc.flags & kCdsDirectRoom)) open_chat_tab(plc);
        ttp_os_log("joined node = %d\n", plc.node_id);
    } else if (st->type == kCds_JoinUpdate) {
        ttp_os_log("cds_clt_proc_join CDS_ST_JOIN_UPDATE\n");
        uint32_t flags = 0, previous_mbr = 0;
        if (cds_unpack_node_identifier(body, end, &j.node_id, &flags, &previous_mbr, &j.place_id) > end) {
            *status = kCom_Malformed;
            return end;
        }
        // previous_mbr names the member after which the listed ones are inserted.
        j.room = com_pl_join_update(j.node_id, previous_mbr, &j.previous);
    } else {
        return end;
    }
    // The list lies outside the join statement, so reading starts at its end and is bounded by
    // lim.
    const uint8_t* next = proc_connect_list(end, lim, &j, status);
    // Called once after the whole list, so the update covers all the members just inserted.
    if (j.room != nullptr) com_pl_node_update(j.is_new ? 1 : 0, j.room);
    return next;
}

// Shows that a member came or left. With the alert setting off there is neither text nor sound,
// and a departure is silent in any case.
void cds_clt_mbr_join_msg(uint32_t node_id, const T_CdsMbr* m, int32_t joined)
{
    if (!com_ab_settings_join_alert_get()) return;
    char text[256];
    // A long name is cut to fit: at most 255 characters and the NUL are written.
    snprintf(text, sizeof text, uss(joined ? kMsgHasJoined : kMsgHasLeft), m->name);
    if (joined) CC_com_sound_new_join();
    VT_com_display_message(bound_tab(node_id), 1, 1, "", 0, text);
}

void cds_clt_uc_from_mbr(T_Uc* uc, const T_CdsMbr* m)
{
    uc->uid.account_id = m->account_id;
    uc->uid.name_index = m->name_index;
    uc->did.domain_id = m->domain_id;
}

// Stores the room and the connection data in a contact and starts the direct logon to it, unless
// the contact is already past that point or the ticket has an error. In each case it returns the
// position after the connection data.
const uint8_t* cds_clt_proc_uu_connect(const uint8_t* p, const uint8_t* end, T_Uc* uc, uint32_t room_id,
                                       uint32_t place_id)
{
    const uint32_t joined = com_pl_room_joined();
    ttp_os_log("cds_clt_proc_uu_connect uc_st %d room_id %d joined_id %d\n", uc->st, room_id, joined);
    T_Ticket t{};
    SecWipe wipe_ticket(t);
    // The session key must be in the ticket before cds_clt_unpack_uu_connect gets it. The guard
    // above clears the ticket on every return.
    if (g_hcds != nullptr) memcpy(t.session.key, g_hcds->session_key, sizeof t.session.key);
    T_UAddr ua{};
    uint32_t flags = 0, date = 0;
    int32_t error = 0;
    const uint8_t* q = cds_clt_unpack_uu_connect(p, end, &error, &ua, &t, &flags, &date);
    // The room is recorded before the state is looked at, so a contact already connected also
    // moves to the new room.
    uc->room_id = room_id;
    uc->joined_room_id = joined;
    // Takes back the mark that cds_clt_proc_mbr_disconnect sets when the member leaves a room.
    uc->room_id_removed = 0;
    uc->place_node_id = room_id;
    uc->place_id = place_id;
    // A date of 0 keeps both the date and the flags that the contact already has.
    if (date != 0) {
        uc->creation_date = date;
        uc->connection_flags = flags;
    }
    ttp_os_log("set room_id %d place_id %d cds_clt_proc_uu_connect create_date %d flags %x\n", room_id, place_id, date,
               flags);
    // A contact in one of these states keeps its endpoints, ticket and call, so a repeated join
    // does not disturb a running connection.
    if (uc->st == kUcst_Connected || uc->st == kUcst_Playout || uc->st == kUcst_Deleted) {
        ttp_os_log("cds_clt_proc_uu_connect ignored status ucst = %d\n", uc->st);
        return q;
    }
    // Without a ticket that reads the peer would refuse the logon anyway.
    if (error != 0) {
        ttp_os_log("cds_clt_proc_uu_connect ticket error = %d\n", error);
        return q;
    }
    uc->public_ep = T_TtpEp{ua.public_address, ua.public_port, 0};
    uc->private_ep = T_TtpEp{ua.private_address, ua.private_port, 0};
    if (ua.proxy_address != 0) {
        ttp_os_log("com_clt_proc_conreq got uc_ppx_r_addr\n");
        uc->ppx_address = ua.proxy_address;
        uc->ppx_port = ua.proxy_port;
        // Only the first four bytes are written next, so the whole key is cleared to keep old
        // bytes out of the rest. A proxy_key of 0x01020304 is stored as 01 02 03 04.
        sec_wipe(uc->ppx_key, sizeof uc->ppx_key);
        be_put32(uc->ppx_key, ua.proxy_key);
    }
    // The contact must take what it needs from the ticket now, because t is wiped on return.
    tkt_ut1_from_ut(&uc->ut1, &t);
    // State and time are set before the call is opened and the logon started, since both work on
    // this contact.
    uc->st = kUcst_ConnectAccepted;
    uc->st_time = ttp_os_time();
    // The contact's present call is passed in, and whatever comes back replaces it.
    uc->cc = CC_com_remote_open(uc, uc->cc, uc->uid.name.name, kRoomMember, com_stst(uc, 0));
    com_user_logon(uc);
    return q;
}

// Takes the listed members out of a node. In a direct room the connection to the member is closed
// as well; elsewhere the departure is announced in the chat.
void cds_clt_proc_mbr_disconnect(const T_ComSt*, const uint8_t* body, const uint8_t* end, int32_t*)
{
    uint32_t node_id = 0, flags = 0;
    const uint8_t* p = cds_unpack_node_identifier(body, end, &node_id, &flags, nullptr, nullptr);
    if (p > end) return;
    while (p < end) {
        T_ComSt st{};
        const uint8_t* b = com_unpack_com_st(p, end, &st);
        if (b > end || st.length > end - b) break;
        const uint8_t* st_end = b + st.length;
        // The position moves on before the tests below, so their continue cannot read the same
        // statement again.
        p = st_end;
        uint32_t id = 0;
        T_CdsMbr m{};
        if (st.type != kCds_Mbr || read_mbr(st, b, st_end, &id, &m) > st_end) continue;
        if (flags & kCdsDirectRoom) {
            ttp_os_log("cds_clt_proc_mbr_disconnect room\n");
            T_UName un = member_uname(m);
            T_Uc* uc = uc_db_active_select(g_com_domain_default, &un);
            if (uc != nullptr) {
                // The room left is noted first because com_user_mbr_disconnect is given only the
                // contact.
                uc->room_id_removed = node_id;
                com_user_mbr_disconnect(uc);
            }
        } else {
            cds_clt_mbr_join_msg(node_id, &m, 0);
        }
        // A null member means removal: the entry with this id is taken out of the node.
        com_pl_mbr_id_insert(node_id, id, 0, nullptr);
    }
    // Once after the loop, also when a broken statement cut it short, so removals already made are
    // shown.
    com_pl_node_id_update(node_id);
}

// Applies a run of changes under one node. previous works as a cursor: each inserted entry becomes
// the one after which the next goes. Starting from 5, places 8 and 9 are inserted as 8 after 5 and
// 9 after 8.
void cds_clt_proc_update_node(const T_ComSt*, const uint8_t* body, const uint8_t* end, int32_t*)
{
    uint32_t parent = 0, flags = 0, previous = 0, fourth = 0;
    const uint8_t* p = cds_unpack_node_identifier(body, end, &parent, &flags, &previous, &fourth);
    if (p > end) return;
    // An identifier with nothing behind it carries no changes but asks for a refresh of the node.
    if (p == end) {
        ttp_os_log("cds_clt_proc_update_node refresh parent_id %d\n", parent);
        com_pl_node_id_refresh(parent, previous);
        return;
    }
    uint32_t sub = 0;   // the last entry under the last place
    bool changed = false;
    while (p < end) {
        T_ComSt st{};
        const uint8_t* b = com_unpack_com_st(p, end, &st);
        if (b > end || st.length > end - b) break;
        const uint8_t* e = b + st.length;
        p = e;
        ttp_os_log("cds_clt_proc_update_node type %d parent_id %d prev_id %d\n", st.type, parent, previous);
        switch (st.type) {
        case kCds_Plc: {
            T_CdsPlc plc{};
            if (cds_clt_unpack_plc(b, e, &plc, nullptr) > e) break;
            com_pl_node_id_insert(parent, previous, &plc);
            previous = plc.node_id;
            // The children that follow belong to this new place, so their own cursor starts again
            // at the front.
            sub = 0;
            changed = true;
            break;
        }
        case kCds_Mbr: {
            uint32_t id = 0;
            T_CdsMbr m{};
            if (read_mbr(st, b, e, &id, &m) > e) break;
            com_pl_mbr_id_insert(parent, previous, id, &m);
            previous = id;
            changed = true;
            break;
        }
        case kCds_PlcChild: {
            T_CdsPlc plc{};
            if (cds_clt_unpack_plc(b, e, &plc, nullptr) > e) break;
            // previous is the parent here, so a child must come after its place. Children 20 and
            // 21 of place 8 go in as 20 at the front of 8 and 21 after 20; previous itself stays
            // at 8.
            com_pl_node_id_insert(previous, sub, &plc);
            sub = plc.node_id;
            changed = true;
            break;
        }
        // Only moves the cursor; nothing is inserted, so changed stays as it is.
        case kCds_PrevId: com_unpack_long(b, e, &previous); break;
        case kCds_NodeRemove:
            if (com_unpack_long(b, e, &previous) > e) break;
            // A null place removes the node whose id was just read into previous.
            com_pl_node_id_insert(parent, previous, nullptr);
            changed = true;
            break;
        case kCds_MbrRemove:
            if (com_unpack_long(b, e, &previous) > e) break;
            com_pl_mbr_id_insert(parent, previous, 0, nullptr);
            changed = true;
            break;
        case kCds_Count: {
            uint32_t id = 0, n = 0;
            const uint8_t* q = com_unpack_long(b, e, &id);
            if (com_unpack_long(q, e, &n) <= e) com_pl_update_count(parent, id, n);
            // The count has its own call and does not set changed, so counts alone do not lead to
            // the update at the end.
            break;
        }
        default: ttp_os_log("cds_clt_proc_update_node unknown st_type %d\n", st.type); break;
        }
    }
    // One update for all the changes, and none if nothing was inserted or removed.
    if (changed) com_pl_node_id_update(parent);
}

void cds_clt_proc_msg_chat(const uint8_t* body, const uint8_t* end)
{
    char text[kCdsChatText];
    if (com_unpack_string(body, end, text, sizeof text) > end) return;
    // Until the chat window is ready, the line is shown as an alert and not lost.
    if (av_UI_ChatReady()) VT_com_display_message(0, 1, 1, "", 0, text);
    else ui_com_alert_text(text);
}

// Shows a message sent to a node, unless the user's decision about its sender blocks it. A message
// with an empty name has no sender to ask about and goes straight to the display.
void cds_clt_proc_node_msg(const uint8_t* body, const uint8_t* end)
{
    uint32_t node_id = 0, time = 0, account_id = 0;
    char name[kCdsMbrName], domain[kCdsDomain], text[kCdsChatText];
    if (cds_unpack_node_msg(body, end, &node_id, &time, &account_id, name, domain, text, sizeof text) > end) return;
    ttp_os_log("receive node message account %d name %s\n", account_id, fs8(name));
    if (name[0]) {
        T_UName un{};
        com_uname_from_string(&un, name);
        // The account id serves as the guest pin, so the lookup can tell guests with the same name
        // apart.
        com_set_guest_pin(un.pin, account_id);
        T_Uc* uc = uc_db_name_select(domain, &un);
        if (uc != nullptr) {
            int32_t decision = com_user_message_request(uc);
            // The contact is given back before the decision is tested, so the early return does
            // not keep hold of it.
            uc_db_return_uc(uc);
            if (decision == kMessageBlocked) return;
        }
    }
    // The time sent is the server's. Without a directory service there is no offset to correct it
    // with, and it is shown as it came.
    const uint32_t local = g_hcds ? com_service_to_local_time(g_hcds, time) : time;
    const int32_t tab = bound_tab(node_id);
    const uint32_t now = com_local_time();
    const uint32_t last = com_pl_join_title_time(node_id, now);
    // The sound plays only after a quiet spell: with the last time at 1000, a message at 1120 is
    // silent and one at 1121 is heard.
    if (now - last > kMessageSoundQuiet) CC_com_sound_message();
    VT_com_display_message(tab, 1, name[0] ? 2 : 1, name, local, text);
}

void cds_clt_proc_display_text(const uint8_t* body, const uint8_t* end, bool logon)
{
    uint8_t text[kDisplayTextMax];
    uint32_t node_id = 0;
    uint16_t n = 0;
    // The terminator below relies on n being no larger than the buffer passed here.
    if (cds_clt_unpack_display_text(body, end, &node_id, &n, text, sizeof text) > end) return;
    // An empty text stays empty; otherwise its last byte becomes the NUL.
    if (n == 0) text[0] = 0;
    else text[n - 1] = 0;
    const char* s = reinterpret_cast<const char*>(text);
    // The logon reply passes true and its text goes to the logon; a push passes false and writes
    // to the tab of the node.
    if (logon) com_client_logon_text_set(s, n);
    else VT_com_display_text(bound_tab(node_id), s, n);
}

void cds_clt_proc_display_url(const uint8_t* body, const uint8_t* end)
{
    char url[kCdsChatText];
    uint32_t node_id = 0;
    uint8_t kind = 0;
    uint16_t value = 0;
    if (cds_clt_unpack_display_url(body, end, &node_id, &kind, &value, url, sizeof url) > end) return;
    // value matters only to the chat window; the browser gets the URL alone.
    if (kind == kUrlChat) av_UI_ChatWindow_Navigate(url, value);
    else if (kind == kUrlBrowser) com_open_url(url);
}

// Serves both the logon reply and later pushes. The two numbers are handed on as signed values, so
// 0xFFFFFFFF arrives as -1.
void cds_clt_proc_insert_path(const uint8_t* body, const uint8_t* end)
{
    uint32_t a = 0, b = 0;
    char path[kCdsPath];
    const uint8_t* p = com_unpack_long(body, end, &a);
    p = com_unpack_long(p, end, &b);
    p = com_unpack_string(p, end, path, sizeof path);
    // One test covers all three reads, so a short statement adds no path at all.
    if (p > end) return;
    com_pl_insert_path_cds(static_cast<int32_t>(a), static_cast<int32_t>(b), path);
}
