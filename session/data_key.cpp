// The data key and its suspension, statements 51 and 56, and the
// authority-key table of the signed-on user.
#include "session/data_key.h"

#include <cstdio>
#include <cstring>

#include "addressbook/uc_db.h"
#include "core/com_service.h"
#include "core/tkt_ak_lu.h"
#include "core/uc_calls.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "session/app_calls.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/pending_calls.h"

namespace {

constexpr int32_t kDataKeyBytes = 16;

bool g_encrypt = false;                // the preference, while a session runs
// The bytes stay here while encryption is suspended, so that resuming can use the same key, which
// the peers already hold.
uint8_t g_data_key[kDataKeyBytes];
// Either null or g_data_key. Null means that nothing is encrypted now, whether through the
// preference or a suspension.
const uint8_t* g_data_key_ptr = nullptr;
bool g_suspended = false;
T_AkLu* g_ak_lu = nullptr;

// Rounds up to a multiple of four: 5 becomes 8, and 16 stays 16.
uint32_t padded(uint32_t n) { return (n + 3) & ~3u; }

// The statement's end, or end + 1 when its body runs past the message.
const uint8_t* statement_end(const uint8_t* body, const uint8_t* end, const T_ComSt* st)
{
    // The first test keeps the subtraction from going negative, which the cast would turn into a
    // huge length.
    if (body > end || static_cast<uint32_t>(end - body) < st->length) return end + 1;
    uint32_t n = padded(st->length);
    // Padding may be missing at the end of a message: with length 6 and 7 bytes left, the padded 8
    // is cut to end.
    return static_cast<uint32_t>(end - body) < n ? end : body + n;
}

// True when a connected contact other than gone has not sent its data key.
bool other_incompatible_receiver(const T_Uc* gone);

}  // namespace

bool com_user_encrypt_get() { return g_encrypt; }

// Turning it on makes no key; that is left to com_user_data_key_init. Turning it off takes effect
// at once, for running calls too.
void com_user_encrypt_set(bool on)
{
    ttp_os_log("com_user_encrypt_set %d\n", static_cast<int32_t>(on));
    g_encrypt = on;
    if (on) {
        if (com_user_connected()) {
            ui_com_alert_dlg("You must close all connections and reconnect before encryption will begin.");
        }
        return;
    }
    g_suspended = false;
    g_data_key_ptr = nullptr;
    CC_com_set_rfp_encrypt_key(nullptr);
}

void com_user_data_key_init(bool on)
{
    g_suspended = false;
    // No peer holds a key made now, or none.
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index)) uc->data_key_sent = 0;
    if (on) {
        ttp_os_log("data_key_init new\n");
        sec_random_16(g_data_key);
        g_data_key_ptr = g_data_key;
    } else {
        ttp_os_log("data_key_init clear\n");
        sec_wipe(g_data_key, sizeof g_data_key);
        g_data_key_ptr = nullptr;
    }
    CC_com_set_rfp_encrypt_key(g_data_key_ptr);
}

const uint8_t* com_user_data_key_get() { return g_data_key_ptr; }
bool com_user_encrypt_suspended() { return g_suspended; }

// Asks the user about a peer that sent no data key statement. Call it after the peer's statements
// are read, since com_user_read_data_key sets data_key_seen.
void com_user_data_key_recv_new(T_Uc* uc)
{
    if (g_data_key_ptr == nullptr || uc == nullptr || uc->data_key_seen) return;
    char text[200];
    snprintf(text, sizeof text,
             "%.16s is using a version of Dornak that cannot perform decryption.  Click Yes to suspend encryption.  "
             "No to continue secure communications.",
             uc->uid.name.name);
    if (ui_com_yes_no_dlg(text) == 0) return;
    ttp_os_log("Suspend encryption, incompatible receiver\n");
    g_suspended = true;
    g_data_key_ptr = nullptr;
    CC_com_set_rfp_encrypt_key(nullptr);
}

// Resumes encryption when the last contact that could not decrypt has gone. A contact that did
// send its statement was not the cause, so its leaving changes nothing.
void com_user_data_key_recv_done(T_Uc* uc)
{
    if (!g_suspended) return;
    if (!g_encrypt) {
        g_suspended = false;
        return;
    }
    if (uc == nullptr || uc->data_key_seen) return;
    if (other_incompatible_receiver(uc)) return;
    ttp_os_log("Resume encryption, incompatible receiver disconnected\n");
    g_data_key_ptr = g_data_key;
    g_suspended = false;
    CC_com_set_rfp_encrypt_key(g_data_key_ptr);
}

// Without a key the statement is still written, with an empty body. The reader then marks
// data_key_seen, which tells a peer that sends in the clear from one that does not know the
// statement.
uint8_t* com_user_write_data_key(uint8_t* p, uint8_t* lim, T_Uc* uc, bool in_request)
{
    if (g_data_key_ptr == nullptr || uc == nullptr) return com_pack_com_sta(p, lim, kUserSt_DataKey, 0, 0);
    // sec_encrypt works in place, so it is given a copy and g_data_key stays usable.
    uint8_t body[kDataKeyBytes];
    memcpy(body, g_data_key_ptr, sizeof body);
    sec_encrypt(body, sizeof body, in_request ? uc->session_key : uc->peer_key);
    p = com_pack_com_sta(p, lim, kUserSt_DataKey, 0, sizeof body);
    p = com_pack_mem(p, lim, body, sizeof body);
    sec_wipe(body, sizeof body);
    // A p beyond lim means the statement did not fit, so the key is not marked as sent.
    if (p <= lim) uc->data_key_sent = 1;
    return p;
}

// The keys mirror the writer's: a request is encrypted with the sender's session_key, which the
// receiver holds as peer_key, and an answer the other way round.
const uint8_t* com_user_read_data_key(const uint8_t* body, const uint8_t* end, const T_ComSt* st, T_Uc* uc,
                                      bool in_request)
{
    const uint8_t* next = statement_end(body, end, st);
    if (next > end || uc == nullptr) return next;
    uc->data_key_seen = 1;
    // A body shorter than 16 bytes, the empty one included, means the peer sends unencrypted.
    if (st->length < kDataKeyBytes) {
        uc->data_key_ref = nullptr;
        return next;
    }
    memcpy(uc->data_key, body, kDataKeyBytes);
    sec_decrypt(uc->data_key, kDataKeyBytes, in_request ? uc->peer_key : uc->session_key);
    uc->data_key_ref = uc->data_key;
    // An answer's key goes to the running call at once; a request's key is only kept on the
    // contact.
    if (!in_request) CC_com_set_rfp_decrypt_key(uc->cc, uc->data_key_ref);
    return next;
}

uint8_t* com_user_write_pin(uint8_t* p, uint8_t* lim, const T_UName* own)
{
    if (!com_ab_accept_no_pin_get()) return p;
    p = com_pack_com_sta(p, lim, kUserSt_Pin, 0, kPinLen);
    return com_pack_mem(p, lim, own->pin, kPinLen);
}

const uint8_t* com_user_read_pin(const uint8_t* body, const uint8_t* end, const T_ComSt* st, T_Uc* uc)
{
    const uint8_t* next = statement_end(body, end, st);
    if (next > end || uc == nullptr || st->length < kPinLen) return next;
    static const uint8_t zero[kPinLen] = {};
    // An all-zero pin counts as none and must not overwrite one already known.
    if (memcmp(body, zero, kPinLen) != 0) memcpy(uc->uid.name.pin, body, kPinLen);
    return next;
}

bool com_user_pin_valid(const T_Uc* uc)
{
    if (uc == nullptr) return false;
    static const uint8_t zero[kPinLen] = {};
    return uc->peer_build == 52 || uc->peer_build == 53 || memcmp(uc->uid.name.pin, zero, kPinLen) != 0;
}

void com_user_ak_lu_new(const char* folder, const uint8_t client_key[16])
{
    // The old table is released first, so at most one is held.
    com_user_ak_lu_delete();
    g_ak_lu = tkt_ak_lu_new(folder, "ak_lu", client_key);
}

void com_user_ak_lu_delete()
{
    if (g_ak_lu == nullptr) return;
    tkt_ak_lu_delete(g_ak_lu);
    g_ak_lu = nullptr;
}

// The table stays owned here; the pointer is good until the next new or delete.
T_AkLu* com_user_ak_lu_get() { return g_ak_lu; }

void com_user_ak_lu_save_key(const T_Service* sv)
{
    if (g_ak_lu == nullptr) {
        ttp_os_log("com_user_ak_lu_save_key no database!\n");
        return;
    }
    ttp_os_log("com_user_ak_lu_save_key %s\n", sv->host);
    tkt_ak_lu_new_ak(g_ak_lu, sv->host, 1, sv->uu_key);
}

namespace {

bool other_incompatible_receiver(const T_Uc* gone)
{
    // Connected contacts are those with a CC on the list.
    for (T_CC* cc = gCCListHead; cc != nullptr; cc = cc->next) {
        const T_Uc* uc = cc->uc;
        // The leaving contact may still have its CC on the list, so it is skipped by name.
        if (uc == nullptr || uc == gone) continue;
        bool connected = uc->st == kUcst_Connected || uc->fst == kUcst_ConnectAccepted;
        if (connected && !uc->data_key_seen) return true;
    }
    return false;
}

}  // namespace
