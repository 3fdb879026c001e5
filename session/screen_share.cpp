// Screen sharing sessions (see screen_share.h). The sender keeps one
// receiver encoder per receiving contact and at most one update in flight
// to each: statements go out without waiting, and the receiver's NEXT makes
// the encoder ready again. Every byte count read from a statement comes
// from the peer and is checked against the decoder's buffers, whose size the
// decoder caps (kUpdMaxSide).
#include "session/screen_share.h"

#include <cstdio>
#include <cstring>

#include "addressbook/uc_db.h"
#include "core/uc_calls.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "platform/uname.h"
#include "session/cc_ops.h"
#include "session/later_calls.h"
#include "session/screen_calls.h"
#include "session/screen_coder.h"
#include "session/screen_lz.h"
#include "session/user_statements.h"

namespace {

// These two bound g_check_wait. Without replies it doubles at each idle check, 50, 100, 200, 400,
// 800, then 1000 instead of 1600; a NEXT puts it back to 50.
constexpr uint32_t kCheckWaitMin = 50;     // ms: a receiver that keeps up
constexpr uint32_t kCheckWaitMax = 1000;   // ms: an idle screen
constexpr uint32_t kFreshCapture = 50;     // ms: older scans are redone before sending
// Used as it stands for recordings, which have no connection to negotiate a length, and as the
// upper limit for contacts.
constexpr uint32_t kRecordLargest = 65535;
constexpr uint32_t kRecommendedMin = 2000;
// Encoded data starts here in an update's buffer; the bytes before it are kept for the two
// headers.
constexpr uint32_t kHead = kStHeader + kScrHeader;
constexpr uint32_t kContPrefix = kStHeader + 8;   // head, id and version of a 45

// The one encoder of the captured screen, shared by the receivers and the recording. Null until a
// first frame arrives.
T_Upe* g_upe = nullptr;
// Plays the part of a contact's screen_upi for the recording, which has no contact.
T_Upi* g_upi_record = nullptr;
bool g_screen_continuous = false;
// Borrowed from the contact list; com_user_screen_delete_uc clears it so that it never outlives
// the contact.
T_Uc* g_uc_screen_src = nullptr;
bool g_screen_src_stop = false;   // the stop marker: every live source is refused
uint32_t g_check_wait = kCheckWaitMax;

// False means nobody has been chosen or refused yet, and then the first contact to send an update
// becomes the source.
bool source_set() { return g_uc_screen_src != nullptr || g_screen_src_stop; }

void screen_status(bool receiving, const T_Uc* uc)
{
    // The strings from uss serve as formats here, so each may take one %s and nothing more.
    char text[128];
    snprintf(text, sizeof text, uss(receiving ? 134 : 136), uc->uid.name.name);
    av_OS_BR_SetStatus(text);
}

// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// The request length negotiated on the contact's connection.
uint32_t largest_request(T_Uc* uc)
{
    uint32_t request = 0, reply = 0;
    com_ttp_get_maxlen(uc->tc, &request, &reply);
    return request;
}

// A null contact means the recording: the statement is written there and counts as sent at once,
// since nobody will answer it.
int32_t send_statement(T_Uc* uc, const uint8_t* statement, uint32_t length)
{
    if (uc == nullptr) {
        com_user_update_record_id(nullptr);
        com_user_record_statement(statement, length);
        return kComTtp_Sent;
    }
    return com_ttp_connected_request(uc->tc, 0, uc, statement, length);
}

// Sends what is left of the update in upi: a 44 first, then 45s.
void screen_upi_send_request(T_Uc* uc, T_Upi* upi)
{
    uint32_t largest = uc ? largest_request(uc) : kRecordLargest;
    if (largest > kRecordLargest) largest = kRecordLargest;   // a statement's length is a u16
    // Nothing can go out unless a 45 has room for its prefix and at least one byte. This also
    // keeps largest - kContPrefix above zero in the loop below.
    if (largest <= kContPrefix) return;
    if (uc) screen_status(false, uc);
    // sent moves forward only after a successful send, so a later call takes up the update at the
    // statement that failed.
    if (upi->sent == 0) {
        const uint32_t n = upi->total_length < largest ? upi->total_length : largest;
        // Fills the space build_update left for the statement head. The length field counts what
        // follows that head, hence n - kStHeader.
        com_pack_com_sta(upi->buffer, upi->buffer + kStHeader, kUserSt_ScreenHeader, 0,
                         static_cast<uint16_t>(n - kStHeader));
        const int32_t r = send_statement(uc, upi->buffer, n);
        if (r != kComTtp_Sent) {
            ttp_os_log("send screen request failed crr = %d\n", r);
            return;
        }
        upi->sent = n;
    }
    while (upi->sent < upi->total_length) {
        const uint32_t rest = upi->total_length - upi->sent;
        // With room for 1000 bytes after the prefix, a rest of 2500 goes out as 1000, 1000 and
        // 500.
        const uint32_t n = rest < largest - kContPrefix ? rest : largest - kContPrefix;
        // The prefix goes over bytes already sent, just before the next ones.
        uint8_t* s = upi->buffer + upi->sent - kContPrefix;
        // The prefix cannot start before the buffer: a 45 follows only a 44 that filled largest,
        // which is more than kContPrefix. The 8 counts the id and version.
        uint8_t* p = com_pack_com_sta(s, s + kContPrefix, kUserSt_ScreenCont, 0, static_cast<uint16_t>(8 + n));
        p = com_pack_long(p, s + kContPrefix, upi->upe_id);
        com_pack_long(p, s + kContPrefix, upi->version);
        const int32_t r = send_statement(uc, s, kContPrefix + n);
        if (r != kComTtp_Sent) {
            ttp_os_log("send screen request failed crr = %d\n", r);
            return;
        }
        upi->sent += n;
    }
}

// Builds the next update for upi at version v (0: the bare header).
void build_update(T_Upi* upi, uint32_t v, uint8_t type)
{
    uint8_t* buf = upi->buffer;
    uint8_t* lim = buf + upi->buffer_size;
    // Encoding comes before the header is packed, because map_length and comp_length are known
    // only afterwards.
    uint8_t* data = buf + kHead;
    uint8_t* end = data;
    // Version 0 carries no pixels: it lets the receiver create its decoder and answer NEXT before
    // any picture is sent.
    if (v != 0) end = UPE_EncodePix(g_upe, upi, data, lim);
    uint8_t* p = buf + kStHeader;
    // This field order is what com_user_screen_proc_request and take_header read back.
    p = com_pack_long(p, lim, g_upe->id);
    p = com_pack_long(p, lim, v);
    p = com_pack_byte(p, lim, type);
    p = com_pack_byte(p, lim, kScrFormat16);
    p = com_pack_short(p, lim, static_cast<uint16_t>(g_upe->height));
    p = com_pack_short(p, lim, static_cast<uint16_t>(g_upe->width));
    p = com_pack_short(p, lim, static_cast<uint16_t>(v != 0 ? upi->map_length : 0));
    com_pack_long(p, lim, v != 0 ? upi->comp_length : 0);
    uint32_t total = static_cast<uint32_t>(end - buf);
    const uint32_t padded = round4(total);
    // For example, a total of 1001 becomes 1004 with three zero bytes. The receiver counts by the
    // lengths in the header, so it ignores them.
    if (padded <= upi->buffer_size) {
        memset(buf + total, 0, padded - total);
        total = padded;
    }
    upi->total_length = total;
    upi->sent = 0;
    // Waiting holds back further updates to this receiver until its NEXT arrives.
    upi->state = kUpi_Waiting;
}

void screen_reply(T_ComTtpTc* tc, T_TtpMsg* msg, uint32_t id, uint32_t version, uint32_t result)
{
    if (tc == nullptr) return;   // replayed from a recording
    // The body is id, version and result, 12 bytes. Echoing the first two lets the sender tell
    // which update is being answered.
    uint8_t out[kStHeader + 12];
    uint8_t* lim = out + sizeof out;
    uint8_t* p = com_pack_com_sta(out, lim, kUserSt_ScreenHeader, 0, 12);
    p = com_pack_long(p, lim, id);
    p = com_pack_long(p, lim, version);
    p = com_pack_long(p, lim, result);
    com_ttp_reply_send(tc, msg, out, static_cast<uint32_t>(p - out));
}

// Statement 44's header: the result to answer now, or kScr_More to go on.
uint32_t take_header(T_Uc* uc, uint32_t id, uint32_t version, const uint8_t* p, const uint8_t* end)
{
    uint8_t type = 0, format = 0;
    uint16_t height = 0, width = 0, map_length = 0;
    uint32_t comp_length = 0;
    p = com_unpack_byte(p, end, &type);
    p = com_unpack_byte(p, end, &format);
    p = com_unpack_short(p, end, &height);
    p = com_unpack_short(p, end, &width);
    p = com_unpack_short(p, end, &map_length);
    p = com_unpack_long(p, end, &comp_length);
    // One test is enough for all the fields, since the cursor ends past end if any of them ran
    // short.
    if (p > end) return kScr_Short;
    // Only the chosen source may draw, and after a stop none may; a contact in playout is exempt.
    // The refused sender still gets a menu entry, so the user can switch to it later.
    if (source_set() && g_uc_screen_src != uc && uc->st != kUcst_Playout) {
        ttp_os_log("Wrong screen source send SCR_RESULT_STOP\n");
        com_user_screen_new_src(uc, false);
        return kScr_Stop;
    }
    // Bit 7 only tells the byte order, so it is masked out before the formats are compared.
    if ((format & 0x7F) != kScrFormat16) return kScr_Format;
    // A New update, or an id from another encoder, makes the old picture and inflate history
    // useless.
    if (uc->screen_upd && (type == kScrType_New || uc->screen_upd->id != id)) {
        UPD_Delete(uc->screen_upd);
        uc->screen_upd = nullptr;
    }
    if (uc->screen_upd == nullptr) {
        // An update without a decoder has nothing to build on. SYNC makes the sender drop its
        // encoder and begin again with New.
        if (type != kScrType_New) return kScr_Sync;
        ttp_os_log("SCR_TYPE_INIT id %d seq %d\n", id, version);
        uc->screen_upd = UPD_New(id, width, height);
        if (uc->screen_upd == nullptr) return kScr_Stop;
        // Byte order is set when the decoder is created and holds for its later updates.
        uc->screen_upd->swap = (format & kScrFormatLittle) != 0;
    }
    T_Upd* d = uc->screen_upd;
    // take_data copies up to these lengths, so this test is what keeps its memcpy calls inside the
    // decoder's buffers.
    if (map_length > d->map_capacity || comp_length > d->data_capacity) {
        // The lengths are never kept: a continuation of this update finds no
        // decoder and is answered SYNC.
        UPD_Delete(d);
        uc->screen_upd = nullptr;
        return kScr_TooLong;
    }
    // A Reset clears only the inflate history; the decoder itself is kept.
    if (type == kScrType_Reset) LZ_DReset(d->lz);
    d->version = version;
    d->map_expected = map_length;
    d->data_expected = comp_length;
    // Counting from zero drops whatever had arrived of an unfinished earlier update.
    d->map_got = d->data_got = 0;
    return kScr_More;
}

// Data of 44 and 45: the compressed blocks first, then the map; what
// follows both is the padding to a multiple of 4.
uint32_t take_data(T_Uc* uc, const uint8_t* p, const uint8_t* end)
{
    // The first data from a contact, when no source is set, makes it the source. A playout contact
    // takes over even from another source.
    if (g_uc_screen_src != uc) com_user_screen_new_src(uc, true);
    screen_status(true, uc);
    T_Upd* d = uc->screen_upd;
    uint32_t n = static_cast<uint32_t>(end - p);
    // The got counts never pass the expected ones, so these differences cannot wrap. With 1000
    // bytes of blocks and 20 of map, a first part of 600 is all blocks; a next part of 420 splits
    // into 400 and 20.
    const uint32_t to_data = d->data_expected - d->data_got;
    const uint32_t a = n < to_data ? n : to_data;
    memcpy(d->data + d->data_got, p, a);
    d->data_got += a;
    p += a;
    n -= a;
    const uint32_t to_map = d->map_expected - d->map_got;
    const uint32_t b = n < to_map ? n : to_map;
    memcpy(d->map + d->map_got, p, b);
    d->map_got += b;
    // MORE asks for the rest, and the decoder keeps its counts until the next 45.
    if (d->data_got < d->data_expected || d->map_got < d->map_expected) return kScr_More;
    // A version 0 header expects no data, so it is complete at once: there is nothing to display,
    // but NEXT still asks for the first real update.
    if (d->version != 0) UPD_Display(d);
    return kScr_Next;
}

// With the slot empty, the next com_user_screen_update_uc creates a new encoder and starts the
// receiver over with a New update.
void reset_sender(T_Uc* uc)
{
    UPI_Delete(uc->screen_upi);
    uc->screen_upi = nullptr;
}

}  // namespace

bool com_user_screen_continuous_get() { return g_screen_continuous; }

// This only opens or closes the gate in com_user_screen_update_uc; encoders that exist are kept.
void com_user_screen_continuous_set(bool on)
{
    g_screen_continuous = on;
    av_OS_BR_SetStatus(on ? uss(137) : "");
}

uint32_t com_user_screen_newframe(const uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes)
{
    // The encoder works at one fixed size, so a resized screen needs a new one. Receivers are
    // moved over later, when com_user_screen_update_uc sees that the ids differ.
    if (g_upe && (g_upe->width != width || g_upe->height != height)) {
        UPE_Delete(g_upe);
        g_upe = nullptr;
    }
    if (g_upe == nullptr) g_upe = UPE_New(width, height);
    // Without memory for an encoder the answer is 0 instead of a scan time.
    if (g_upe == nullptr) return 0;
    UPE_FindChange(g_upe, pixels, width, height, row_bytes);
    return g_upe->scan_time;
}

void com_user_screen_update_idle()
{
    if (g_upe == nullptr) return;
    // The wait runs from the last scan, so frames captured by other means also put the idle check
    // off.
    if (ttp_os_time() - g_upe->scan_time < g_check_wait) return;
    g_check_wait = g_check_wait * 2 < kCheckWaitMax ? g_check_wait * 2 : kCheckWaitMax;
    com_user_screen_update();
    if (AVF_com_recording()) {
        com_user_screen_update_uc(nullptr, true);
        // No reply ever comes from a recording, so its slot is made ready by hand; otherwise the
        // first recorded update would be the last. The short wait then keeps the recording up to
        // date.
        if (g_upi_record) g_upi_record->state = kUpi_Ready;
        g_check_wait = kCheckWaitMin;
    }
}

void com_user_screen_update()
{
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i)) com_user_screen_update_uc(uc, false);
}

// Decides whether a contact can take an update now: it must be connected, its call must allow
// sending, and the connection must recommend requests of at least 2000 with no more than one
// outstanding. A null contact is refused, not followed.
bool com_user_screen_recv(T_Uc* uc)
{
    if (uc == nullptr || uc->tc == nullptr || uc->st != kUcst_Connected) return false;
    if (!CC_com_url_send_to(uc->cc)) return false;
    int32_t may_send = 0, outstanding = 0;
    const uint32_t recommended = com_ttp_request_length_recommended(uc->tc, &may_send, &outstanding);
    return recommended >= kRecommendedMin && outstanding <= 1;
}

// Sends at most one update to one receiver, or to the recording, in which case uc is not used and
// may be null. Calling it too often is harmless: a receiver that is stopped, still waiting or
// already at the current version gets nothing.
void com_user_screen_update_uc(T_Uc* uc, bool record)
{
    if (!g_screen_continuous) return;
    if (!record && !com_user_screen_recv(uc)) return;
    // A pointer to the slot lets the contact and the recording share the steps below.
    T_Upi** slot = record ? &g_upi_record : &uc->screen_upi;
    if (!record && uc->screen_stopped) return;
    // An update is still in flight; its NEXT will call here again.
    if (*slot && (*slot)->state != kUpi_Ready) return;
    if (g_upe == nullptr) return;
    // The new capture may replace or drop g_upe, so the pointer is tested again and the version is
    // read only after this.
    if (ttp_os_time() - g_upe->scan_time > kFreshCapture) SendScreenSelection(1);
    if (g_upe == nullptr) return;
    uint32_t v = g_upe->version;
    // A receiver without an encoder first gets the bare header. This must come before the id test:
    // a slot dropped there because the screen changed keeps the real version, so its New update
    // carries pixels at once.
    if (*slot == nullptr) v = 0;
    if (*slot && (*slot)->upe_id != g_upe->id) {
        UPI_Delete(*slot);
        *slot = nullptr;
    }
    uint8_t type = kScrType_Update;
    if (*slot == nullptr) {
        *slot = UPI_New(g_upe);
        if (*slot == nullptr) return;
        type = kScrType_New;
    }
    // Equal versions mean there is nothing newer to send.
    if ((*slot)->version == g_upe->version) return;
    build_update(*slot, v, type);
    screen_upi_send_request(record ? nullptr : uc, *slot);
}

// Handles one statement from a peer and answers it once, whatever happens. A 44 prepares the
// decoder and a 45 must match it; both then go on to take_data only while the result is MORE.
void com_user_screen_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data, const uint8_t* end)
{
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    // An answer to a statement too short to hold them carries zeros for id and version.
    uint32_t id = 0, version = 0;
    // Reading stops at the end of this statement, not at the end of the whole message.
    const uint8_t* stmt_end = body <= end ? com_user_statement_end(body, end, &st) : nullptr;
    if (stmt_end == nullptr) {
        screen_reply(tc, msg, id, version, kScr_Short);
        return;
    }
    const uint8_t* p = com_unpack_long(body, stmt_end, &id);
    p = com_unpack_long(p, stmt_end, &version);
    if (p > stmt_end) {
        screen_reply(tc, msg, id, version, kScr_Short);
        return;
    }
    ttp_os_log("com_user_screen_proc_request id %d seq %d length %d\n", id, version, st.length);
    uint32_t result = kScr_Short;
    if (st.type == kUserSt_ScreenHeader) {
        result = take_header(uc, id, version, p, stmt_end);
        // take_header moved only its own copy of the cursor. The 8 bytes of id and version are
        // already read, so the rest of the header is skipped here.
        p += kScrHeader - 8;
    } else if (st.type == kUserSt_ScreenCont) {
        const T_Upd* d = uc->screen_upd;
        // A continuation fits only the update whose header was accepted last; for any other, SYNC
        // has the sender start over.
        result = d == nullptr || d->id != id || d->version != version ? kScr_Sync : kScr_More;
    } else if (st.type == kUserSt_ScreenReq) {
        ttp_os_log("USER_ST_SCREEN_REQ\tstart sending\n");
        // This request is how a receiver that once answered STOP gets updates again.
        uc->screen_stopped = 0;
        // screen_send_screen_req asks with version 0, so an encoder that has already sent a real
        // version is dropped and the receiver gets the whole picture.
        if (uc->screen_upi && uc->screen_upi->version > version) reset_sender(uc);
        screen_reply(tc, msg, id, version, kScr_Accepted);
        com_user_screen_update_uc(uc, false);
        return;
    }
    if (result == kScr_More) result = take_data(uc, p, stmt_end);
    screen_reply(tc, msg, id, version, result);
}

void com_user_screen_proc_reply(T_Uc* uc, const T_ComSt*, const uint8_t* body, const uint8_t* end)
{
    uint32_t id = 0, version = 0, result = 0;
    const uint8_t* p = com_unpack_long(body, end, &id);
    p = com_unpack_long(p, end, &version);
    p = com_unpack_long(p, end, &result);
    // A short reply is ignored, and the encoder stays as it is.
    if (p > end) return;
    T_Upi* upi = uc->screen_upi;
    switch (result) {
    case kScr_Sync:
        ttp_os_log("SCR_RESULT_SYNC, reset encoder\n");
        reset_sender(uc);
        com_user_screen_update_uc(uc, false);
        break;
    case kScr_More:
        ttp_os_log("SCR_RESULT_MORE\n");
        // The parts normally go out without waiting for MORE, so there is work here only when an
        // earlier send failed midway.
        if (upi && upi->sent < upi->total_length) screen_upi_send_request(uc, upi);
        break;
    case kScr_Next:
        if (upi == nullptr) break;
        // The receiver finished another version than the one last sent, so the two histories may
        // differ; starting over brings them together.
        if (id == upi->upe_id && version != upi->version) {
            ttp_os_log("SCR_RESULT_NEXT seq mismatch upi %d reply %d\n", upi->version, version);
            reset_sender(uc);
            com_user_screen_update_uc(uc, false);
            break;
        }
        upi->state = kUpi_Ready;
        g_check_wait = kCheckWaitMin;
        // The contact that answered is served first, then the others that are ready, since the
        // scan may have found something new for them too.
        com_user_screen_update_uc(uc, false);
        com_user_screen_update();
        break;
    case kScr_Stop:
        ttp_os_log("SCR_RESULT_STOP, delete encoder\n");
        reset_sender(uc);
        // Keeps com_user_screen_update_uc from making a new encoder until the receiver asks with a
        // screen request.
        uc->screen_stopped = 1;
        break;
    case kScr_Accepted:
        break;
    default:
        ttp_os_log("error!  com_user_screen_proc_reply got result %d\n", result);
        break;
    }
}

int32_t screen_send_screen_req(T_Uc* uc)
{
    uint8_t out[kStHeader + 8];
    uint8_t* lim = out + sizeof out;
    uint8_t* p = com_pack_com_sta(out, lim, kUserSt_ScreenReq, 0, 8);
    p = com_pack_long(p, lim, 0);
    p = com_pack_long(p, lim, 0);
    const int32_t r = uc->tc ? com_ttp_connected_request(uc->tc, 0, uc, out, static_cast<uint32_t>(p - out))
                             : kComTtp_Failed;
    if (r != kComTtp_Sent) ttp_os_log("screen_send_screen_req failed crr = %d\n", r);
    return r;
}

// The result tells whether the path had the braced form, not whether a contact was found: 1 even
// for an unknown one, 0 for a path that others should handle.
int32_t com_user_screen_path_load(const char* path)
{
    if (path == nullptr || path[0] != '{') return 0;
    ttp_os_log("com_user_screen_path_load %s\n", path);
    // Room for 48 characters and the end mark. From "{carol@desk}" this keeps "carol@desk", which
    // is then split into the user "carol" and the device "desk".
    char text[49];
    size_t n = 0;
    for (const char* s = path + 1; *s && *s != '}' && n < sizeof text - 1; s++) text[n++] = *s;
    text[n] = '\0';
    char* at = strchr(text, '@');
    if (at == nullptr) return 1;
    *at = '\0';
    T_UName user{};
    com_uname_from_string(&user, text);
    T_Uc* uc = uc_db_active_select(at + 1, &user);
    if (uc) {
        // The source is set and the stop marker cleared before the request goes out, so
        // take_header accepts the updates that answer it.
        g_uc_screen_src = uc;
        g_screen_src_stop = false;
        screen_send_screen_req(uc);
    }
    return 1;
}

// Makes the path that com_user_screen_path_load takes apart again, so the two must agree on the
// braces and the @.
void com_user_screen_path_from_uc(char title[64], char path[64], const T_Uc* uc)
{
    snprintf(title, 64, uss(138), uc->uid.name.name);
    snprintf(path, 64, "{%s@%s}", uc->uid.name.name, uc->did.name);
}

// Puts the contact in the menu either way; only with select does it become the source and lift a
// stop.
void com_user_screen_new_src(T_Uc* uc, bool select)
{
    ttp_os_log("com_user_screen_new_src select %d\n", select ? 1 : 0);
    if (select) {
        g_uc_screen_src = uc;
        g_screen_src_stop = false;
    }
    char title[64], path[64];
    com_user_screen_path_from_uc(title, path, uc);
    av_OS_BR_Menu_Insert(title, path, select ? 1 : 0);
}

void com_user_screen_stop()
{
    // With no source there is nothing to stop, and the marker stays off, so a first live sender
    // can still be accepted.
    if (!source_set()) return;
    ttp_os_log("com_user_screen_stop\n");
    g_uc_screen_src = nullptr;
    g_screen_src_stop = true;
}

void com_user_screen_reset_recv()
{
    ttp_os_log("com_user_screen_reset_recv\n");
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i)) {
        // A sender that is still accepted finds no decoder at its next update, is answered SYNC
        // and starts again with a New one.
        UPD_Delete(uc->screen_upd);
        uc->screen_upd = nullptr;
    }
}

// Contacts keep their own encoders; those are replaced at their next update, when the id no longer
// matches.
void com_user_screen_delete()
{
    UPE_Delete(g_upe);
    g_upe = nullptr;
    UPI_Delete(g_upi_record);
    g_upi_record = nullptr;
}

// Puts the globals back to their starting values. What hangs on a contact is freed by
// com_user_screen_delete_uc.
void com_user_screen_shutdown()
{
    com_user_screen_delete();
    g_screen_continuous = false;
    g_uc_screen_src = nullptr;
    g_screen_src_stop = false;
    g_check_wait = kCheckWaitMax;
}

void com_user_screen_delete_uc(T_Uc* uc)
{
    reset_sender(uc);
    UPD_Delete(uc->screen_upd);
    uc->screen_upd = nullptr;
    // Clears the pointer but leaves the stop marker alone, so after a source is deleted the next
    // sender may take its place.
    if (g_uc_screen_src == uc) g_uc_screen_src = nullptr;
    uc->screen_stopped = 0;
    uc->screen_recorded = 0;
}

void com_user_screen_unstop_uc(T_Uc*) {}
int32_t com_user_screen_send_update(int32_t value) { return value; }

// Lent, not given: the encoder is deleted when the screen changes size or sharing is torn down.
T_Upe* com_user_screen_upe() { return g_upe; }
uint32_t com_user_screen_check_wait() { return g_check_wait; }
// Null can mean stopped or not yet chosen; com_user_screen_source_stopped tells the two apart.
T_Uc* com_user_screen_source() { return g_uc_screen_src; }
bool com_user_screen_source_stopped() { return g_screen_src_stop; }
