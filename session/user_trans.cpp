// The request slot. Incoming enciphered payloads are deciphered in the
// slot's work buffer, never in the message; a 54 body must hold at least
// one cipher block and a 55 body its block and length, or the request is
// answered empty like the slot's other refusals.
#include "session/user_trans.h"

#include <cstdlib>
#include <cstring>

#include "core/uc_calls.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "session/data_key.h"

namespace {

// A 55 body carries exactly one cipher block of this size, and a 54 body needs at least one.
constexpr int32_t kBlock = 16;
constexpr int32_t kShortBody = kBlock + 4;   // block, u16 length, u16 0

// There is one instance, and msg doubles as its busy flag: it is set when a request is taken and
// cleared when the reply goes out. The struct is made with calloc and cleared with memset, so its
// members must stay plain data.
struct T_UserTrans {
    T_TransRequestProc request;
    T_TransReplyProc reply;
    T_TransNotifyProc notify;
    T_Uc* uc;            // of the outstanding request
    T_TtpMsg* msg;       // its reply handle; null when none is outstanding
    T_ComTtpTc* tc;
    uint8_t work[kTransWork];                          // incoming payloads, deciphered
    uint8_t out[kStHeader + kTransMaxPayload + kBlock];   // the reply statement
};

T_UserTrans* g_ut = nullptr;
bool g_ut_log = false;

// Rounds up to a multiple of four: 5 becomes 8, 17 becomes 20 and 16 stays 16.
uint32_t padded(uint32_t n) { return (n + 3) & ~3u; }

void notify(T_Uc* uc, int32_t code)
{
    if (g_ut->notify != nullptr) g_ut->notify(uc, code);
}

// The payload of a 47, 54 or 55 body, deciphered into the work buffer when
// enciphered; false (with the refusal logged) when it cannot be read.
bool take_payload(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end, const char* what,
                  const uint8_t** payload, int32_t* length)
{
    int32_t n = static_cast<int32_t>(end - body);
    // The smaller of the declared length and the bytes present counts, so nothing below reads past
    // end.
    if (st->length < n) n = st->length;
    const uint8_t* key = uc != nullptr ? uc->data_key_ref : nullptr;
    // A plain payload is not copied: the handler gets a pointer into the message itself.
    if (st->type == kUserSt_Trans) {
        *payload = body;
        *length = n;
        return true;
    }
    if (st->type == kUserSt_TransLong) {
        if (n > kTransWork) {
            ttp_os_log("receive encypted %s too large length = %u\n", what, static_cast<uint32_t>(n));
            return false;
        }
        if (key == nullptr || n < kBlock) {
            ttp_os_log("receive encrypted %s no decrypt key set\n", what);
            return false;
        }
        // Deciphering keeps the length, so the handler also sees the sender's padding: a 17-byte
        // payload arrives as 20 bytes, the last three zero.
        memcpy(g_ut->work, body, static_cast<size_t>(n));
        sec_decrypt(g_ut->work, n, key);
        *payload = g_ut->work;
        *length = n;
        return true;
    }
    // 55: one block, then the padded payload length.
    if (n < kShortBody) {
        ttp_os_log("receive encrypted %s no decrypt key set\n", what);
        return false;
    }
    // This is the padded length, so a 5-byte payload arrives as 8. The check above guarantees that
    // bytes 16 and 17 exist; the one below keeps the handler inside the single deciphered block.
    uint16_t len = be_get16(body + kBlock);
    if (len > kBlock) {
        ttp_os_log("receive encypted %s too large length = %u\n", what, static_cast<uint32_t>(len));
        return false;
    }
    if (key == nullptr) {
        ttp_os_log("receive encrypted %s no decrypt key set\n", what);
        return false;
    }
    memcpy(g_ut->work, body, kBlock);
    sec_decrypt(g_ut->work, kBlock, key);
    *payload = g_ut->work;
    *length = len;
    return true;
}

}  // namespace

// Calling this again keeps the allocation but drops the installed handlers and any outstanding
// request, so it belongs before com_user_trans_set_procs.
bool com_user_trans_new()
{
    if (g_ut == nullptr) {
        g_ut = static_cast<T_UserTrans*>(calloc(1, sizeof(T_UserTrans)));
        if (g_ut == nullptr) return false;
    }
    memset(g_ut, 0, sizeof *g_ut);
    return true;
}

void com_user_trans_delete()
{
    if (g_ut == nullptr) return;
    // The buffers may still hold deciphered payloads and plain replies, so they are wiped before
    // the memory is released.
    sec_wipe(g_ut, sizeof *g_ut);
    free(g_ut);
    g_ut = nullptr;
}

void com_user_trans_set_procs(T_TransRequestProc request, T_TransReplyProc reply, T_TransNotifyProc notify_proc)
{
    // Makes the slot on demand but does not clear an existing one. All three handlers are replaced
    // together; a null removes that handler.
    if (g_ut == nullptr && !com_user_trans_new()) return;
    g_ut->request = request;
    g_ut->reply = reply;
    g_ut->notify = notify_proc;
}

void com_user_trans_set_log(bool on) { g_ut_log = on; }

// Called by the request handler while it runs, and by com_user_trans_proc_request for empty
// answers. A refusal for size leaves the request outstanding, so it can still be answered with
// something smaller.
int32_t com_user_trans_return_rep(const uint8_t* payload, int32_t length)
{
    if (g_ut_log) ttp_os_log("com_user_trans_return_rep length %d\n", length);
    if (g_ut == nullptr || g_ut->msg == nullptr) {
        ttp_os_log("com_user_return_rep with no Request outstanding!\n");
        return kTrans_NoRequest;
    }
    if (payload == nullptr || length < 0) length = 0;
    uint32_t n = padded(static_cast<uint32_t>(length));
    // The padded size is compared: 2,045 to 2,048 bytes all pad to 2,048 and pass, while 2,049
    // pads to 2,052 and is refused.
    if (n > padded(kTransMaxPayload)) {
        ttp_os_log("com_user_return_rep too large %d\n", length);
        return kTrans_TooLarge;
    }
    // Replies are enciphered with this side's own key, whereas take_payload deciphers with the key
    // held for the contact.
    const uint8_t* key = com_user_data_key_get();
    uint8_t* out = g_ut->out;
    uint8_t* lim = out + sizeof g_ut->out;
    uint8_t* body = out + kStHeader;
    uint8_t* p = nullptr;
    if (length == 0 || key == nullptr) {
        // The plain form declares the unpadded length: 5 bytes go out as 8 with 5 in the header.
        // The long form below declares the padded length, because the padding is enciphered too.
        p = com_pack_com_sta(out, lim, kUserSt_Trans, 0, static_cast<uint16_t>(length));
        if (length > 0) p = com_pack_mem(p, lim, payload, static_cast<uint32_t>(length));
        p = com_pad_4(p, lim, body);
    } else if (length > kBlock) {
        p = com_pack_com_sta(out, lim, kUserSt_TransLong, 0, static_cast<uint16_t>(n));
        p = com_pack_mem(p, lim, payload, static_cast<uint32_t>(length));
        p = com_pad_4(p, lim, body);
        // The padding has to be in place first, since all n bytes are enciphered where they lie.
        sec_encrypt(body, static_cast<int32_t>(n), key);
    } else {
        p = com_pack_com_sta(out, lim, kUserSt_TransShort, 0, kShortBody);
        // The buffer still holds the previous reply, so the block is zeroed before a shorter
        // payload is copied in.
        memset(body, 0, kBlock);
        memcpy(body, payload, static_cast<size_t>(length));
        sec_encrypt(body, kBlock, key);
        p = com_pack_short(body + kBlock, lim, static_cast<uint16_t>(n));
        p = com_pack_short(p, lim, 0);
    }
    // The slot is released before the send, so a second answer to the same request gets
    // kTrans_NoRequest.
    T_ComTtpTc* tc = g_ut->tc;
    T_TtpMsg* msg = g_ut->msg;
    g_ut->msg = nullptr;
    g_ut->tc = nullptr;
    com_ttp_reply_send(tc, msg, out, static_cast<uint32_t>(p - out));
    return 0;
}

void com_user_trans_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const T_ComSt* st, const uint8_t* body,
                                 const uint8_t* end)
{
    if (g_ut == nullptr) {
        ttp_os_log("com_user_trans not initialized\n");
        if (!com_user_trans_new()) return;
    }
    // The request already in the slot keeps it; overwriting msg here would lose the handle its
    // reply needs.
    if (g_ut->msg != nullptr) {
        notify(uc, kTransNotify_Unanswered);
        ttp_os_log("Unexpected Request with Request outstanding!\n");
        return;
    }
    // Stored before the checks below, because their empty answers go through
    // com_user_trans_return_rep, which needs msg and tc.
    g_ut->tc = tc;
    g_ut->msg = msg;
    g_ut->uc = uc;
    if (g_ut->request == nullptr) {
        notify(uc, kTransNotify_NoRequestProc);
        ttp_os_log("No Request proc installed!  Send NULL Reply\n");
        com_user_trans_return_rep(nullptr, 0);
        return;
    }
    const uint8_t* payload = nullptr;
    int32_t length = 0;
    if (!take_payload(uc, st, body, end, "request", &payload, &length)) {
        com_user_trans_return_rep(nullptr, 0);
        return;
    }
    g_ut->request(uc, payload, length);
    // The handler's return value is not used. A msg still set means it did not answer, or that its
    // answer was refused as too large.
    if (g_ut->msg != nullptr) {
        notify(uc, kTransNotify_Unanswered);
        ttp_os_log("Request was not replied to!  Send NULL Reply\n");
        com_user_trans_return_rep(nullptr, 0);
    }
}

// A reply needs no answer, so one that cannot be read is just dropped, and the outstanding request
// is left alone.
void com_user_trans_proc_reply(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end)
{
    if (g_ut == nullptr) return;
    if (g_ut->reply == nullptr) {
        notify(uc, kTransNotify_NoReplyProc);
        ttp_os_log("No Reply proc installed!\n");
        return;
    }
    const uint8_t* payload = nullptr;
    int32_t length = 0;
    if (!take_payload(uc, st, body, end, "reply", &payload, &length)) return;
    g_ut->reply(uc, payload, length);
}
