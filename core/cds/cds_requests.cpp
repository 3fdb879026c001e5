// What the places model asks of the place directory: each request is a
// transaction on the client's queue whose message is composed when it is
// begun and sent once the logon has completed (the logon is started as
// its prerequisite); its completion hands the reply to the places model.
// Requests without a natural key carry the next value of a counter as
// their user data, so the queue never merges two of them; requests keyed
// by a tree id, a contact or a callback merge with a pending repeat. A
// contents reply that says more items wait queues one request for more.
// Main thread.
#include <algorithm>
#include <cstring>

#include "core/cds/cds_client.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"

// Last value handed out by seq_data. It is incremented before use, so the first request carries 1.
// It is reached only through that function, and completions of such requests do not read it back.
uint32_t g_cds_trans_seq;

namespace {

// Numbers passed to ass() for texts shown by the completions below. 112 is used when a call list
// opened no member, and 126 and 127 replace the server's text for a refused home lookup.
enum : uint32_t {
    kAbNoneAvailable = 112,
    kAbNoRoom = 126,
    kAbNeedsPin = 127,
};

// Reply codes of a home contents request that get a text of their own: 36 shows text 126 and 39
// shows text 127. Other codes show what the server sent.
enum : int32_t {
    kCdsR_NoRoom = 36,
    kCdsR_NeedsPin = 39,
};

// Stays in the text buffer only when a completion arrives without reply data. As soon as there is
// a reply, reply_code clears it and takes the reply's own text.
constexpr const char* kNotReachable = "Server not reachable";
constexpr int32_t kErrorTextMax = 512;
constexpr int32_t kHomeErrorTextMax = 256;

// The number itself is stored in the pointer, which points at nothing and must not be
// dereferenced. data_id below turns it back into 32 bits.
void* seq_data() { return reinterpret_cast<void*>(static_cast<uintptr_t>(++g_cds_trans_seq)); }
void* id_data(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
uint32_t data_id(const T_Transaction* tr) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tr->user_data)); }

// Decides whether a waiting request may go out. Logged on, it becomes ready at step 2; otherwise
// it stays waiting, and the logon is started with this transaction as its caller.
int32_t request_cont(T_Transaction* tr)
{
    if (g_cds_state.state == kSs_LoggedOn) {
        tr->step = 2;
        tr->state = kTrs_Ready;
        return 1;
    }
    // A logon already under way is not started a second time. The transaction keeps its waiting
    // state and the answer 1 reports no failure.
    if (g_cds_state.state == kSs_LogonInProgress) return 1;
    return cds_home_logon_begin(tr, 1);
}

// Gives a transaction with everything set but its message. The caller then owns it and must either
// queue it or release it with tr_delete_tr. Null means none could be had.
T_Transaction* new_request(T_TrComplete complete, void* user_data)
{
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) {
        g_com_transQ.submit = 1;
        return nullptr;
    }
    tr->service = g_hcds;
    tr->kind = kTr_Request;
    // Starts as waiting even when already logged on. Only the cont function moves it to ready, so
    // each request passes the logon check there.
    tr->state = kTrs_Waiting;
    tr->reset = 1;
    tr->cont = request_cont;
    tr->complete = complete;
    tr->user_data = user_data;
    return tr;
}

// Composes one statement into the message and queues the request; the
// queue's answer, or 0 when nothing could be queued.
template <class Encode>
int32_t send_request(T_TrComplete complete, void* user_data, uint8_t type, uint8_t flag, Encode encode)
{
    // Tested before a transaction is taken, so this exit has nothing to release.
    if (g_hcds == nullptr) return 0;
    T_Transaction* tr = new_request(complete, user_data);
    if (tr == nullptr) return 0;
    uint8_t* lim = tr->message + kTrMessage;
    uint8_t* end = cds_statement(tr->message, lim, type, flag, encode);
    // An encoder that runs out of room is noticed by an end beyond the limit, so one comparison
    // here covers the whole body. The message is then dropped rather than sent cut short.
    if (end > lim) {
        tr_delete_tr(tr);
        return 0;
    }
    tr->message_length = static_cast<uint16_t>(end - tr->message);
    // The transaction is handed over here and not touched again, whatever the queue answers.
    // Callers get that answer, or 0 from the exits above.
    return com_queue_tr(&g_com_transQ, tr, kCdsRequestTries, 1);
}

// The code of a completion and the reply's error text; *next the first
// statement after the error statement (none without a reply).
int32_t reply_code(const uint8_t* data, int32_t length, const uint8_t** next, char* text, int32_t size)
{
    // Preset for the case without a reply. With data the text is emptied below, so a reply lacking
    // an error text leaves an empty string and not this one.
    strncpyn(text, kNotReachable, size);
    *next = nullptr;
    // Gives the code when there is no reply. With a reply, com_unpack_error_text receives a
    // pointer to the same variable and may replace the value.
    int32_t code = com_tr_error(data, length);
    if (data == nullptr) return code;
    const uint8_t* end = data + length;
    text[0] = 0;
    // An error statement that claims more than the reply holds yields a pointer past the end. It
    // is pulled back to the end, so first_statement then finds nothing to read.
    const uint8_t* p = com_unpack_error_text(data, end, &code, text, size);
    *next = p > end ? end : p;
    return code;
}

// Needs both a failure and a text. A success that carries a text and a failure with an empty one
// both pass silently.
void show_error(int32_t code, const char* text)
{
    if (code != 0 && text[0]) com_ab_load_error(text);
}

// The first statement at p: its body and end, or false.
bool first_statement(const uint8_t* p, const uint8_t* lim, T_ComSt* st, const uint8_t** body, const uint8_t** end)
{
    // The null test covers a completion without reply data, where reply_code leaves the next
    // pointer null.
    if (p == nullptr || p >= lim) return false;
    *body = com_unpack_com_st(p, lim, st);
    // The header is checked first, so the remaining size cannot be negative when the length is
    // compared with it. With 10 bytes left after the header, a length of 10 passes and 12 is
    // refused.
    if (*body > lim || st->length > lim - *body) return false;
    *end = *body + st->length;
    // The end given back is also where the next statement begins, so callers walk a list by
    // passing it in as the new start.
    return true;
}

// The completion of a request with no action of its own.
#define CDS_PLAIN_COMPLETE(fn)                                                  \
    void fn(T_Transaction*, const uint8_t* data, int32_t length)               \
    {                                                                           \
        char text[kErrorTextMax];                                               \
        const uint8_t* next;                                                    \
        int32_t code = reply_code(data, length, &next, text, sizeof text);     \
        ttp_os_log(#fn " return = %d\n", code);                                 \
        show_error(code, text);                                                 \
    }

// The requests behind these eight completions all carry a counter value as user data. There is
// nothing in it to look up, so the transaction argument is left unnamed.
CDS_PLAIN_COMPLETE(cds_lnk_to_ban_complete)
CDS_PLAIN_COMPLETE(cds_text_create_complete)
CDS_PLAIN_COMPLETE(cds_ban_user_complete)
CDS_PLAIN_COMPLETE(cds_mbr_delete_complete)
CDS_PLAIN_COMPLETE(cds_moderator_complete)
CDS_PLAIN_COMPLETE(cds_request_more_complete)
CDS_PLAIN_COMPLETE(cds_broadcast_complete)
CDS_PLAIN_COMPLETE(cds_node_msg_complete)

void cds_get_node_contents_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_get_node_contents_complete return = %d\n", code);
    // Called on failure as well, with null pointers when there was no reply, because the reply
    // handler must still report the end of the load for this tree id.
    cds_clt_proc_get_contents_reply(data_id(tr), next, data ? data + length : nullptr, code);
    show_error(code, text);
}

// The user data is the caller's callback. It is offered one place after another until it returns
// nonzero. It gets a null place on failure or when no place was accepted, so the caller learns the
// outcome either way.
void cds_get_home_contents_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[kHomeErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    // Drops the unreachable text. Without a reply the callback's null place normally stands as the
    // answer, and an error is shown only if the code is one of the two given a text below.
    if (data == nullptr) text[0] = 0;
    ttp_os_log("cds_get_home_contents_complete return = %d\n", code);
    T_CdsHomeCallback callback = reinterpret_cast<T_CdsHomeCallback>(tr->user_data);
    if (callback == nullptr) return;
    if (code != 0) {
        // The caller is told before any error text is shown. This is the only callback call on the
        // failure path, since the function returns below.
        callback(nullptr);
        if (code == kCdsR_NoRoom) strncpyn(text, ass(kAbNoRoom), sizeof text);
        else if (code == kCdsR_NeedsPin) strncpyn(text, ass(kAbNeedsPin), sizeof text);
        if (text[0]) com_ab_load_error(text);
        return;
    }
    const uint8_t* lim = data + length;
    T_ComSt st{};
    const uint8_t *body, *end;
    if (first_statement(next, lim, &st, &body, &end) && st.type == kCds_Children) {
        // The listing starts with the identifier of the node it belongs to. Its values are not
        // needed here, so the outputs are null and only the position behind it is used.
        const uint8_t* p = cds_unpack_node_identifier(body, end, nullptr, nullptr, nullptr, nullptr);
        // An identifier that ran past the statement leaves p beyond end, and then the walk does
        // not start at all.
        while (p <= end && p < end) {
            T_ComSt in{};
            const uint8_t *b, *e;
            if (!first_statement(p, end, &in, &b, &e)) break;
            // Moves on before the entry is judged, so the continue below skips a foreign or
            // malformed entry without looping on it.
            p = e;
            T_CdsPlc plc{};
            if (in.type != kCds_Plc || cds_clt_unpack_plc(b, e, &plc, nullptr) > e) continue;
            // The first place the caller accepts ends the walk.
            if (callback(&plc)) return;
        }
    }
    // Reached when the reply is no child listing, when it holds no usable place, or when the
    // callback turned down each one offered.
    ttp_os_log("cds_get_home_contents_complete room not found\n");
    callback(nullptr);
}

void cds_get_node_counts_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_get_node_counts_complete return = %d\n", code);
    T_ComSt st{};
    const uint8_t *body, *end;
    if (code == 0 && first_statement(next, data + length, &st, &body, &end) && st.type == kCds_Counts) {
        // The body is a run of 8-byte pairs, each two big-endian longs. A remainder under 8 bytes
        // is ignored: a 20-byte body gives two pairs and its last 4 bytes are left.
        for (const uint8_t* p = body; end - p >= 8; p += 8)
            com_pl_set_count(data_id(tr), be_get32(p), be_get32(p + 4));
    }
    show_error(code, text);
}

void cds_node_create_complete(T_Transaction*, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_node_create_complete return = %d\n", code);
    // Passes the failure on as a flag. The handler then returns at once and nothing is inserted.
    cds_clt_proc_node_create_reply(next, data ? data + length : nullptr, code != 0);
    show_error(code, text);
}

void cds_node_delete_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_node_delete_complete return = %d\n", code);
    // Reported for success and failure alike, with the tree id the request carried, so the places
    // model can finish the deletion or learn that it was refused.
    com_pl_node_delete_complete(data_id(tr), code != 0);
    show_error(code, text);
}

void cds_set_lnk_flags_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_set_lnk_flags_complete return = %d\n", code);
    // Stays all zero unless a complete flags statement is read, and these zeros are what the
    // places model is given for a failed request.
    uint32_t v[3] = {};
    T_ComSt st{};
    const uint8_t *body, *end;
    bool ok = code == 0 && first_statement(next, data + length, &st, &body, &end) && st.type == kCds_LnkFlags;
    if (ok) {
        const uint8_t* p = body;
        for (uint32_t& x : v) p = com_unpack_long(p, end, &x);
        // The three reads are checked together at the end. A body of 8 bytes would fill two values
        // properly, yet all three are zeroed so that no half-read answer is passed on.
        if (p > end) v[0] = v[1] = v[2] = 0;
    }
    com_pl_set_lnk_flags_complete(data_id(tr), v[0], v[1], v[2]);
    show_error(code, text);
}

// The user data is a counter value and tells nothing about the node. The sent message does: the
// node id follows the statement header and the key comes 4 bytes later, in the order
// cds_set_node_key_begin packs them.
void cds_set_node_key_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_set_node_key_complete return = %d\n", code);
    // Node id and key come back from the request this transaction sent.
    if (code == 0 && tr->message_length >= kStHeader + 8)
        com_pl_set_node_key_complete(be_get32(tr->message + kStHeader), be_get32(tr->message + kStHeader + 4));
    show_error(code, text);
}

// Writes the PIN into the contact that cds_get_pin_begin lent to the transaction. The lend is not
// given back here, because give_back_uc was registered with the transaction for that.
void cds_get_pin_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_get_pin_complete return = %d\n", code);
    T_Uc* uc = static_cast<T_Uc*>(tr->user_data);
    T_ComSt st{};
    const uint8_t *body, *end;
    // The contact may have changed while the request was out. A missing or deleted one is left
    // alone, and so is any contact when the body is shorter than the 4 bytes copied.
    if (code == 0 && uc != nullptr && uc->st != kUcst_Deleted && first_statement(next, data + length, &st, &body, &end) &&
        end - body >= 4) {
        memcpy(uc->cds_pin, body, 4);
        uc->pin_flags |= kUcPin_Known | kUcPin_FromPlaces;
        // For a guest logon the same 4 bytes also go into the contact's own name record.
        if (g_myID.flags & kIdFlagGuest) memcpy(uc->uid.name.pin, body, 4);
        com_enable_buttons(uc, 1);
    }
    show_error(code, text);
}

void cds_set_comment_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_set_comment_complete return = %d\n", code);
    // The user data is the change number given to cds_set_comment_begin. The places model hears
    // only of a change that was accepted; a refusal shows just the error text.
    if (code == 0) com_pl_set_comment_complete(data_id(tr));
    show_error(code, text);
}

// Takes the place of request_cont for status requests. The message is composed here, once logged
// on, and not when the request is begun, so it carries the status that holds when it is about to
// be sent.
int32_t cds_set_online_status_cont(T_Transaction* tr)
{
    // Unlike request_cont, this does not start a logon: a status change alone is no reason to log
    // on.
    if (g_cds_state.state != kSs_LoggedOn) return 0;
    uint8_t* lim = tr->message + kTrMessage;
    uint8_t* end = cds_statement(tr->message, lim, kCds_Status, 0, [](uint8_t* b, uint8_t* l) {
        // An index outside the name table falls back to entry 0, which keeps the read of cmm below
        // within its array.
        uint8_t index = g_myID.name_index >= kIdNames ? 0 : g_myID.name_index;
        b = com_pack_byte(b, l, static_cast<uint8_t>(com_ab_get_online_status()));
        b = com_pack_byte(b, l, g_myID.cmm[index]);
        return com_pack_byte(b, l, com_pl_get_call_busy());
    });
    if (end > lim) return 0;
    tr->message_length = static_cast<uint16_t>(end - tr->message);
    ttp_os_log("cds_set_online_status ready\n");
    tr->step = 2;
    tr->state = kTrs_Ready;
    return 1;
}

// A failure is only logged. No error text is unpacked or shown for a status request.
void cds_set_online_status_complete(T_Transaction*, const uint8_t* data, int32_t length)
{
    ttp_os_log("cds_set_online_status_complete return = %d\n", com_tr_error(data, length));
}

// Serves joining and leaving alike. The value2 field set by cds_room_join_begin tells them apart:
// 1 for a join, 0 for a leave.
void cds_room_join_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_node_join_complete return = %d\n", code);
    // Comes before the branches below, so the places model hears the outcome of a leave, a failed
    // join and a successful join.
    com_pl_room_join_complete(data_id(tr), code == 0);
    if (!tr->value2) return;   // a leave
    if (code != 0) {
        show_error(code, text);
        return;
    }
    const uint8_t* lim = data + length;
    T_ComSt st{};
    const uint8_t *body, *end;
    if (first_statement(next, lim, &st, &body, &end) && st.type == kCds_JoinNew) {
        int32_t status = 0;
        // Gets the end of the first statement and the end of the whole reply, so the statements
        // that follow the join are within its reach.
        cds_clt_proc_join(&st, body, end, lim, &status);
    }
}

// Opens the members named in the reply. The reply may begin with a join statement, which supplies
// the room, and then must go on with the member list. A reply may also start with the list
// directly.
void cds_call_list_complete(T_Transaction*, const uint8_t* data, int32_t length)
{
    char text[kErrorTextMax];
    const uint8_t* next;
    int32_t code = reply_code(data, length, &next, text, sizeof text);
    ttp_os_log("cds_call_list_complete return = %d\n", code);
    // Ends quietly apart from the log line; the error text that was unpacked is not shown.
    if (code != 0) return;
    const uint8_t* lim = data + length;
    T_ComSt st{};
    const uint8_t *body, *end;
    if (!first_statement(next, lim, &st, &body, &end)) return;
    // Stays 0 when no join statement comes first or its place cannot be unpacked. The members are
    // still opened, with room 0.
    uint32_t room_id = 0;
    if (st.type == kCds_JoinNew) {
        uint32_t place_id = 0;
        T_CdsPlc plc{};
        // The place follows this long, so it is read only to get to the place behind it.
        const uint8_t* q = com_unpack_long(body, end, &place_id);
        if (cds_clt_unpack_plc(q, end, &plc, nullptr) <= end) room_id = plc.node_id;
        // Steps from the join statement to the one after it. The same variables are filled again,
        // so the type test below looks at the list.
        if (!first_statement(end, lim, &st, &body, &end)) return;
    }
    if (st.type != kCds_MbrConnectList) return;
    int32_t members = 0;
    for (const uint8_t* p = body; p < end;) {
        T_ComSt in{};
        const uint8_t *b, *e;
        if (!first_statement(p, end, &in, &b, &e)) break;
        p = e;
        ttp_os_log("cds_clt unpack list length = %d\n", in.length);
        if (in.type != kCds_Mbr) continue;
        uint32_t id = 0;
        T_CdsMbr m{};
        // Only flag 1 selects the first member form here. The contents reply uses another rule,
        // where any nonzero flag selects that form and 0 the plain one, so the two tests cannot be
        // shared.
        const bool form2 = in.flag != 1;
        if ((form2 ? cds_clt_unpack_mbr2(b, e, &id, &m) : cds_clt_unpack_mbr1(b, e, &id, &m)) > e) continue;
        com_pl_open_mbr(room_id, id, &m, 1, form2 ? 1 : 0, 1);
        members++;
    }
    // Counts only members that were unpacked and opened, so a list whose entries are all malformed
    // gives the same message as an empty one.
    if (members == 0) com_ab_load_error(ass(kAbNoneAvailable));
}

// A contact's lend, held while its request is queued.
void give_back_uc(void* uc) { uc_db_return_uc(static_cast<T_Uc*>(uc)); }

}  // namespace

// ---- The replies ----

void cds_clt_proc_get_contents_reply(uint32_t tree_id, const uint8_t* p, const uint8_t* lim, int32_t code)
{
    // Turns one page of a listing into entries under the parent node. Each way out calls
    // com_pl_load_complete, so the load started for the tree id is closed even when nothing could
    // be read.
    T_ComSt st{};
    const uint8_t *body, *end;
    // A reply that reports success but holds no statement also ends here. It passes code 0 with no
    // parent.
    if (code != 0 || !first_statement(p, lim, &st, &body, &end)) {
        com_pl_load_complete(code, tree_id, nullptr, nullptr);
        return;
    }
    uint32_t node_id = 0, flags = 0, previous_id = 0, key = 0;
    const uint8_t* q = cds_unpack_node_identifier(body, end, &node_id, &flags, &previous_id, &key);
    ttp_os_log("cds_clt_proc_get_contents_reply tree_id %d node_id %d type = %d\n", tree_id, node_id, st.type);
    // No parent is looked for when the identifier ran past its statement. A null answer from the
    // places model is handled the same way, and the entries of the page are then dropped.
    T_PlEntry* parent = q <= end ? com_pl_load_parent(tree_id, node_id, flags, previous_id) : nullptr;
    if (parent == nullptr) {
        com_pl_load_complete(code, tree_id, nullptr, nullptr);
        return;
    }
    T_PlEntry* previous = nullptr;   // the last place (49) inserted
    T_PlEntry* child = nullptr;      // the last entry under it (62)
    T_PlEntry* last = nullptr;       // the last entry made on the page itself
    int32_t members = 0;
    bool more = false;
    const bool places = st.type == kCds_Children || st.type == kCds_Parents;
    while (q < end) {
        T_ComSt in{};
        const uint8_t *b, *e;
        if (!first_statement(q, end, &in, &b, &e)) break;
        // Set before the entry is examined, so each continue below moves on to the next entry.
        q = e;
        // Only noted here. The follow-up request is made after this page has been completed at the
        // bottom.
        if (in.type == kCds_More && (places || st.type == kCds_Members)) {
            more = true;
            continue;
        }
        if (places && (in.type == kCds_Plc || in.type == kCds_PlcChild)) {
            T_CdsPlc plc{};
            if (cds_clt_unpack_plc(b, e, &plc, nullptr) > e) continue;
            // Children are inserted with kind 0 whatever their flags. In a parent listing the
            // 0x1000 bit decides: flags 0x1000 give 128 and flags 0 give 130.
            int32_t kind = st.type == kCds_Children ? 0 : (plc.flags & 0x1000) ? 128 : 130;
            if (in.type == kCds_Plc) {
                // Each place is inserted with the one before it as its neighbour, which keeps the
                // order of the reply.
                previous = com_pl_insert_node(0, parent, previous, &plc, kind);
                // Parts belong to the place just before them, so a new place starts an empty
                // chain. A part that comes before any place has nothing to go under and is
                // skipped.
                child = nullptr;
                last = previous;
                if (st.type == kCds_Children && (plc.flags & (kCdsDirectRoom | kCdsChatRoom)))
                    com_pl_update_mbr_count(parent, plc.member_count);
            } else if (previous != nullptr) {
                // A part goes under its place; what the page adds after its
                // listing still follows the place.
                child = com_pl_insert_node(0, previous, child, &plc, kind);
            }
        } else if (st.type == kCds_Members && in.type == kCds_Mbr) {
            uint32_t id = 0;
            T_CdsMbr m{};
            const uint8_t* r = in.flag ? cds_clt_unpack_mbr1(b, e, &id, &m) : cds_clt_unpack_mbr(b, e, &id, &m);
            // A member that cannot be unpacked is neither inserted nor counted, and the chain goes
            // on from the last good one.
            if (r > e) continue;
            previous = com_pl_insert_mbr(parent, previous, id, &m);
            last = previous;
            members++;
        } else if (st.type == kCds_Texts && in.type == kCds_Text) {
            uint32_t id = 0;
            T_CdsText t{};
            if (cds_clt_unpack_text(b, e, &id, &t) <= e) com_pl_insert_text(parent, id, t.flags, t.text);
        }
    }
    // Set once after the walk from the members inserted on this page. A page without any leaves
    // the parent's count as it was.
    if (members) com_pl_update_mbr_count(parent, members);
    com_pl_load_complete(code, tree_id, parent, st.type == kCds_Texts ? nullptr : last);
    // Begun last, after the entries of this page are in place and its load has been reported
    // complete.
    if (more) cds_request_more_begin();
}

void cds_clt_proc_node_create_reply(const uint8_t* p, const uint8_t* lim, int32_t failed)
{
    if (failed) return;
    T_ComSt st{};
    const uint8_t *body, *end;
    // The reply must hold the new place and then the identifier of where it belongs. Both are read
    // in full before the model is touched, so a cut-off reply inserts nothing.
    if (!first_statement(p, lim, &st, &body, &end) || st.type != kCds_Plc) return;
    T_CdsPlc plc{};
    if (cds_clt_unpack_plc(body, end, &plc, nullptr) > end) return;
    T_ComSt id_st{};
    const uint8_t *b, *e;
    if (!first_statement(end, lim, &id_st, &b, &e) || id_st.type != kCds_NodeId) return;
    uint32_t parent = 0, previous = 0;
    if (cds_unpack_node_identifier(b, e, &parent, nullptr, &previous, nullptr) > e) return;
    // The place is inserted first and the parent updated afterwards, so that the update finds the
    // new entry.
    com_pl_node_id_insert(parent, previous, &plc);
    com_pl_node_id_update(parent);
}

// ---- The requests ----

int32_t cds_get_node_contents_begin(uint32_t tree_id, uint32_t node_id, uint32_t flags, uint32_t key, const char* path)
{
    ttp_os_log("cds_get_node_contents_begin tree_id %d node_id %d flags %x\n", tree_id, node_id, flags);
    auto complete = cds_get_node_contents_complete;
    // Tested before the path, so a path given along with a member node is not used. Otherwise a
    // path selects the path request, and without one the node is asked for by its identifier.
    if ((flags & kCdsNodeType) == kCdsNodeMember)
        return send_request(complete, id_data(tree_id), kCds_MbrParents, 0, [&](uint8_t* b, uint8_t* l) {
            return cds_clt_pack_mbr_parents(b, l, node_id, flags, "", "");
        });
    if (path != nullptr)
        return send_request(complete, id_data(tree_id), kCds_GetPath, 0,
                            [&](uint8_t* b, uint8_t* l) { return cds_clt_pack_path(b, l, node_id, flags, key, path); });
    return send_request(complete, id_data(tree_id), kCds_GetContents, 0, [&](uint8_t* b, uint8_t* l) {
        return cds_pack_node_identifier(b, l, node_id, flags, 0, key);
    });
}

int32_t cds_get_home_contents_begin(uint32_t node_id, const char* path, uint32_t flags, uint32_t key,
                                    T_CdsHomeCallback callback)
{
    ttp_os_log("cds_get_home_contents_begin node_id %d\n", node_id);
    // The callback travels as the user data and is cast back in cds_get_home_contents_complete.
    void* data = reinterpret_cast<void*>(callback);
    if (path != nullptr)
        return send_request(cds_get_home_contents_complete, data, kCds_GetPath, 0,
                            [&](uint8_t* b, uint8_t* l) { return cds_clt_pack_path(b, l, node_id, flags, key, path); });
    return send_request(cds_get_home_contents_complete, data, kCds_GetContents, 0, [&](uint8_t* b, uint8_t* l) {
        return cds_pack_node_identifier(b, l, node_id, flags, 0, key);
    });
}

int32_t cds_get_node_counts_begin(const uint32_t* pairs, int32_t count, uint32_t tree_id)
{
    ttp_os_log("cds_get_node_counts_begin count %d tree_id %d\n", count, tree_id);
    // The count is in longs and not in pairs, hence the factor 2. A count of 4 stands for two
    // pairs and packs 16 bytes.
    if (count < 0 || count > 2 * kCdsCountPairs) return 0;
    return send_request(cds_get_node_counts_complete, id_data(tree_id), kCds_Counts, 0, [&](uint8_t* b, uint8_t* l) {
        // Runs while send_request composes the message, before it returns. The caller's array is
        // therefore not needed once this function is done.
        for (int32_t i = 0; i < count; i++) b = com_pack_long(b, l, pairs[i]);
        return b;
    });
}

int32_t cds_node_create_begin(uint32_t node_id, uint32_t flags, const T_CdsCreate* create, const T_CdsLnk* link)
{
    ttp_os_log("cds_node_create_begin node_id %d flags %x\n", node_id, flags);
    // At least one of the two parts is required. With both, they travel as two statements in one
    // message, which is why send_request with its single statement is not used.
    if (g_hcds == nullptr || (create == nullptr && link == nullptr)) return 0;
    T_Transaction* tr = new_request(cds_node_create_complete, seq_data());
    if (tr == nullptr) return 0;
    uint8_t* lim = tr->message + kTrMessage;
    uint8_t* p = tr->message;
    if (create != nullptr)
        p = cds_statement(p, lim, kCds_PlcCreate, 0,
                          [&](uint8_t* b, uint8_t* l) { return cds_clt_pack_plc_create(b, l, node_id, flags, create); });
    if (link != nullptr)
        p = cds_statement(p, lim, kCds_LnkCreate, 0, [&](uint8_t* b, uint8_t* l) { return cds_clt_pack_lnk_create(b, l, link); });
    // Checked once for both statements. This relies on a position past the limit staying past it
    // when the second statement is composed.
    if (p > lim) {
        tr_delete_tr(tr);
        return 0;
    }
    tr->message_length = static_cast<uint16_t>(p - tr->message);
    return com_queue_tr(&g_com_transQ, tr, kCdsRequestTries, 1);
}

int32_t cds_node_delete_begin(uint8_t ban_link, uint32_t parent_id, uint32_t child_id, uint32_t flags, uint32_t tree_id)
{
    ttp_os_log("cds_node_delete_begin parent %d child %d\n", parent_id, child_id);
    // A parent id of 0 means the node itself, and ban_link is then ignored. With a parent only a
    // link is removed: parent 5 with ban_link 1 gives the ban link type, with 0 the ordinary one.
    uint8_t type = parent_id == 0 ? kCds_NodeDelete : ban_link ? kCds_BanLnkDelete : kCds_LnkDelete;
    return send_request(cds_node_delete_complete, id_data(tree_id), type, 0, [&](uint8_t* b, uint8_t* l) {
        // The child comes first and the parent last. cds_set_lnk_flags_begin packs parent, child,
        // flags, so the two bodies are not interchangeable.
        b = com_pack_long(b, l, child_id);
        b = com_pack_long(b, l, flags);
        return com_pack_long(b, l, parent_id);
    });
}

int32_t cds_lnk_to_ban_begin(uint32_t parent_id, uint32_t child_id, uint8_t add)
{
    ttp_os_log("cds_lnk_to_ban_begin parent %d child %d add %d\n", parent_id, child_id, add);
    return send_request(cds_lnk_to_ban_complete, seq_data(), kCds_LnkToBan, 0,
                        [&](uint8_t* b, uint8_t* l) { return cds_clt_pack_lnk_to_ban(b, l, parent_id, child_id, add); });
}

int32_t cds_set_lnk_flags_begin(uint32_t tree_id, uint32_t parent_id, uint32_t child_id, uint32_t flags)
{
    ttp_os_log("cds_set_lnk_flags_begin parent %d child %d flags %x\n", parent_id, child_id, flags);
    return send_request(cds_set_lnk_flags_complete, id_data(tree_id), kCds_LnkFlags, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_long(b, l, parent_id);
        b = com_pack_long(b, l, child_id);
        return com_pack_long(b, l, flags);
    });
}

int32_t cds_text_create_begin(const T_CdsLnk* link, const T_CdsText* text)
{
    ttp_os_log("cds_text_create_begin\n");
    if (link == nullptr || text == nullptr) return 0;
    return send_request(cds_text_create_complete, seq_data(), kCds_TxtCreate, 0,
                        [&](uint8_t* b, uint8_t* l) { return cds_clt_pack_txt_create(b, l, link, text); });
}

int32_t cds_set_node_key_begin(uint32_t node_id, const uint8_t* key)
{
    // No key is sent as 0. The value is in the message as well as the node id, and the completion
    // takes both from there.
    const uint32_t k = key ? be_get32(key) : 0;
    ttp_os_log("cds_set_node_key_begin node_id %d\n", node_id);
    return send_request(cds_set_node_key_complete, seq_data(), kCds_NodeKey, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_long(b, l, node_id);
        return com_pack_long(b, l, k);
    });
}

// Names the same give-back function that cds_get_pin_begin registers, so this concerns the
// contacts lent to queued PIN requests. Their completion accepts a null contact for that reason.
void cds_forget_contacts() { com_tr_null_lent(&g_com_transQ, give_back_uc); }

int32_t cds_get_pin_begin(T_Uc* uc, T_Transaction* caller, int32_t step)
{
    if (uc == nullptr || g_hcds == nullptr) return 0;
    ttp_os_log("cds_get_pin_begin member %d\n", uc->mbr_id);
    // Worked out from the calling transaction and its step, and used twice below: as the reset
    // value of the request and as the last argument to the queue.
    const int32_t reset = com_tr_caller_reset(caller, step);
    // The request holds a lend of its own on the contact while it waits.
    T_Uc* lent = uc_db_name_select(uc->did.name, &uc->uid.name);
    if (lent == nullptr) {
        ttp_os_log("cds_get_pin_begin queue failed\n");
        return 0;
    }
    T_Transaction* tr = new_request(cds_get_pin_complete, nullptr);
    if (tr == nullptr) {
        // The transaction never got the lend, so it has to be returned by hand on this exit.
        uc_db_return_uc(lent);
        return 0;
    }
    // From here the lend goes with the transaction, which also carries it as user data for the
    // completion. The later failure exit therefore does not return it.
    tr_lend_data(tr, lent, give_back_uc);
    // Replaces the 1 that new_request has set.
    tr->reset = static_cast<uint8_t>(reset);
    // The first room id wins if it is set, otherwise the second is taken. With neither, 0 is sent.
    const uint32_t room = lent->room_id ? lent->room_id : lent->room2_id;
    uint8_t* lim = tr->message + kTrMessage;
    uint8_t* end = cds_statement(tr->message, lim, kCds_MbrPin, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_long(b, l, lent->mbr_id);
        return com_pack_long(b, l, room);
    });
    tr->message_length = static_cast<uint16_t>(end - tr->message);
    if (!com_queue_tr(&g_com_transQ, tr, kCdsRequestTries, reset)) {
        ttp_os_log("cds_get_pin_begin queue failed\n");
        return 0;
    }
    return 1;
}

int32_t cds_ban_user_begin(uint32_t node_id, uint32_t mbr_id, uint32_t duration, const char* domain, const char* name)
{
    ttp_os_log("cds_ban_user_begin node_id %d member %d duration %d\n", node_id, mbr_id, duration);
    return send_request(cds_ban_user_complete, seq_data(), kCds_BanUser, 0, [&](uint8_t* b, uint8_t* l) {
               return cds_clt_pack_ban_user(b, l, node_id, mbr_id, duration, domain, name);
           }) != 0;
}

int32_t cds_mbr_delete_begin(const char* domain, const char* name)
{
    // A null or empty domain stands for the default domain.
    const char* d = (domain && domain[0]) ? domain : g_com_domain_default;
    ttp_os_log("cds_mbr_delete_begin\n");
    return send_request(cds_mbr_delete_complete, seq_data(), kCds_MbrDelete, 0, [&](uint8_t* b, uint8_t* l) {
               b = com_pack_string(b, l, d);
               return com_pack_string(b, l, name ? name : "");
           }) != 0;
}

int32_t cds_moderator_begin(uint8_t moderator_list, uint8_t add, uint32_t node_id, uint32_t mbr_id, const char* domain,
                            const char* name)
{
    ttp_os_log("cds_moderator_begin node_id %d member %d add %d\n", node_id, mbr_id, add);
    // The list chosen changes only the statement type; the body is packed the same way for both.
    uint8_t type = moderator_list ? kCds_Moderator : kCds_RoomAdd;
    return send_request(cds_moderator_complete, seq_data(), type, 0, [&](uint8_t* b, uint8_t* l) {
               return cds_clt_pack_mbr_add(b, l, node_id, mbr_id, add, domain, name);
           }) != 0;
}

int32_t cds_set_comment_begin(uint32_t change, const char* comment, int32_t size)
{
    ttp_os_log("cds_set_comment_begin change %d\n", change);
    char text[kCdsMbrText] = {};
    // The size leaves out a terminator, so one is added for the copy: size 5 gives a bound of 6,
    // and longer comments are cut to the buffer. A null comment or a size of 0 sends an empty
    // string.
    if (comment != nullptr && size > 0) strncpyn(text, comment, std::min<int32_t>(size + 1, sizeof text));
    return send_request(cds_set_comment_complete, id_data(change), kCds_MbrComment, 0,
                        [&](uint8_t* b, uint8_t* l) { return com_pack_string(b, l, text); }) != 0;
}

int32_t cds_set_online_status_begin()
{
    ttp_os_log("cds_set_online_status_begin\n");
    if (g_hcds == nullptr) return 0;
    // The null user data gives all status requests the same key, so a pending one can stand for
    // later ones. That works because the message is composed only when it can be sent.
    T_Transaction* tr = new_request(cds_set_online_status_complete, nullptr);
    if (tr == nullptr) return 0;
    // Must replace request_cont, which would mark the transaction ready although its message has
    // not been composed yet.
    tr->cont = cds_set_online_status_cont;
    return com_queue_tr(&g_com_transQ, tr, kCdsRequestTries, 1);
}

int32_t cds_request_more_begin()
{
    ttp_os_log("cds_request_more_begin\n");
    // The statement has no body: the encoder returns its start unchanged.
    return send_request(cds_request_more_complete, seq_data(), kCds_More, 0, [](uint8_t* b, uint8_t*) { return b; }) != 0;
}

int32_t cds_room_join_begin(int32_t join, uint32_t node_id, uint32_t flags, const uint8_t* key, const char* comment,
                            uint32_t tree_id)
{
    ttp_os_log("cds_room_join_begin join %d node_id %d flags %x\n", join, node_id, flags);
    if (g_hcds == nullptr) return 0;
    T_UAddr ua{};
    // Only a join reports where this client can be reached. A leave packs the same structure with
    // all fields zero.
    if (join) {
        T_TtpEp ep{};
        RFP_GetEP(&ep.address, &ep.port);
        // A loopback address would mean nothing to other machines, so 0 is sent in its place. The
        // port is sent either way.
        ua.private_address = PIO_addr_is_loopback(ep.address) ? 0 : ep.address;
        ua.private_port = ep.port;
        uint32_t address = 0;
        uint16_t port = 0;
        // The three proxy fields are filled together or stay zero together, depending on whether
        // there is a home proxy.
        if (ppx_get_home_ppx(&address, &port)) {
            ua.proxy_address = address;
            ua.proxy_port = port;
            ua.proxy_key = ppx_local_key();
        }
    }
    T_Transaction* tr = new_request(cds_room_join_complete, id_data(tree_id));
    if (tr == nullptr) return 0;
    // Read by cds_room_join_complete to tell a join from a leave, so it has to be set before the
    // request is queued.
    tr->value2 = join ? 1 : 0;
    uint8_t* lim = tr->message + kTrMessage;
    uint8_t* end = cds_statement(tr->message, lim, join ? kCds_Join : kCds_Leave, 0, [&](uint8_t* b, uint8_t* l) {
        return cds_clt_pack_node_join(b, l, node_id, key, join ? comment : "", &ua);
    });
    if (end > lim) {
        tr_delete_tr(tr);
        return 0;
    }
    tr->message_length = static_cast<uint16_t>(end - tr->message);
    return com_queue_tr(&g_com_transQ, tr, kCdsRequestTries, 1) != 0;
}

int32_t cds_call_list_begin(uint32_t node_id)
{
    ttp_os_log("cds_call_list_begin node_id %d\n", node_id);
    // The node id serves only as the key of the request. The completion takes the room from the
    // reply and does not read it.
    return send_request(cds_call_list_complete, id_data(node_id), kCds_CallList, 0,
                        [&](uint8_t* b, uint8_t* l) { return cds_clt_pack_call_list(b, l, node_id); }) != 0;
}

int32_t cds_broadcast_begin(uint32_t node_id, const char* text, int32_t length)
{
    ttp_os_log("cds_broadcast_begin node_id %d length %d\n", node_id, length);
    return send_request(cds_broadcast_complete, seq_data(), kCds_Broadcast, 0,
                        [&](uint8_t* b, uint8_t* l) { return cds_clt_pack_broadcast(b, l, node_id, text); });
}

int32_t cds_node_msg_begin(uint32_t node_id, const char* text)
{
    ttp_os_log("cds_node_msg_begin node_id %d\n", node_id);
    if (g_hcds == nullptr) return 0;
    T_Transaction* tr = new_request(cds_node_msg_complete, seq_data());
    if (tr == nullptr) return 0;
    uint8_t index = g_myID.name_index >= kIdNames ? 0 : g_myID.name_index;
    // A guest is named by the logon name, anyone else by the name at the chosen index, which the
    // line above brings back to 0 when it is out of range.
    const char* name = (g_myID.flags & kIdFlagGuest) ? g_myID.logon_name.name : g_myID.names[index].name;
    uint8_t* lim = tr->message + kTrMessage;
    // cds_pack_node_msg composes the complete statement by itself, so the steps of send_request
    // are repeated here around it, with the same overflow check and release.
    uint8_t* end = cds_pack_node_msg(tr->message, lim, node_id, com_local_time(), g_myID.account_id, name,
                                     g_myID.domain, text);
    if (end > lim) {
        tr_delete_tr(tr);
        return 0;
    }
    tr->message_length = static_cast<uint16_t>(end - tr->message);
    return com_queue_tr(&g_com_transQ, tr, kCdsRequestTries, 1);
}
