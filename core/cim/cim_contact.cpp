// What the presence client's requests about a contact share: the request
// record with its own lend of the contact, the reset of a prerequisite,
// the status shown when a request fails, and the contact's refresh from a
// delivered header. Main thread.
#include <cstdio>
#include <cstring>

#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "platform/log.h"

namespace {

enum : int32_t {
    kStatusUnreachable = 13,
    kStatusError = 18,
};

void give_back_uc(void* uc) { uc_db_return_uc(static_cast<T_Uc*>(uc)); }

bool pin_empty(const uint8_t pin[4]) { return pin[0] == 0 && pin[1] == 0 && pin[2] == 0 && pin[3] == 0; }

}  // namespace

T_Transaction* cim_request_new(T_Uc* uc, int32_t (*cont)(T_Transaction*),
                               void (*complete)(T_Transaction*, const uint8_t*, int32_t))
{
    if (g_hcim == nullptr) return nullptr;
    // The request holds a lend of its own: the caller may give its contact
    // back before the request is composed.
    T_Uc* own = nullptr;
    if (uc != nullptr) {
        own = uc_db_name_select(uc->did.name, &uc->uid.name);
        if (own != uc) {
            if (own != nullptr) uc_db_return_uc(own);
            return nullptr;
        }
    }
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) {
        if (own != nullptr) uc_db_return_uc(own);
        g_com_transQ.submit = 1;
        return nullptr;
    }
    tr->service = g_hcim;
    tr->state = kTrs_Waiting;
    tr->kind = kTr_Request;
    tr->cont = cont;
    tr->complete = complete;
    if (own != nullptr) tr_lend_data(tr, own, give_back_uc);
    return tr;
}

int32_t cim_reply_code(const uint8_t* data, int32_t length)
{
    int32_t code = com_tr_error(data, length);
    if (code != kCom_Ok) return code;
    // A reply that does not start with its result is not a result of 0.
    const uint8_t* lim = data + length;
    if (com_unpack_error(data, lim, &code) > lim) return kCom_Malformed;
    return code;
}

int32_t cim_prerequisite_reset(T_Transaction* waiting, int32_t step)
{
    if (waiting == nullptr) return 1;
    if (waiting->step >= step) return 0;
    waiting->step = static_cast<uint8_t>(step);
    return waiting->reset;
}

void cim_request_failed(T_Uc* uc, int32_t code)
{
    com_message_button_up(uc, 1);
    if (code == kCom_NoAnswer || code == kCom_Unavailable) {
        CC_com_set_status(uc->cc, com_stst(uc, kStatusUnreachable));
        return;
    }
    com_stst(uc, kStatusError);
    char text[32];
    snprintf(text, sizeof text, "Error %d", code);
    CC_com_set_status(uc->cc, text);
}

void cim_clt_uc_update_from_cmh(T_Uc* uc, T_Cmh* cmh)
{
    if (pin_empty(cmh->sender.name.pin)) memcpy(cmh->sender.name.pin, uc->uid.name.pin, kPinLen);
    ttp_os_log("cim_clt_uc_update_from_cmh name %s account %d iname %d\n", cmh->sender.name.name,
               cmh->sender.account_id, cmh->sender.name_index);
    ttp_os_log("cim_clt_uc_update_from_cmh old %d %d new %d %d\n", uc->did.domain_id, uc->uid.account_id,
               cmh->sender_domain.domain_id, cmh->sender.account_id);
    uc->did = cmh->sender_domain;
    uc->uid = cmh->sender;
    uint32_t joined = com_pl_place_joined();
    if (joined == 0 || joined != uc->place_id) {
        uc->place_id = cmh->place_id;
        uc->room_id = cmh->room_id;
        ttp_os_log("set_place_id %d cim_clt_uc_update\n", uc->place_id);
    }
}

void cim_compose_cmh_to_set_account_pin(uint8_t* message, uint8_t* lim, const T_Uc* uc)
{
    if (uc == nullptr || message == nullptr || lim - message < kStHeader) return;
    uint8_t* header = message + kStHeader;
    cim_clt_set_cmh_to_account(header, lim, uc->did.domain_id, uc->uid.account_id);
    cim_clt_set_cmh_to_pin(header, lim, (uc->pin_flags & kUcPin_FromPlaces) ? uc->cds_pin : uc->uid.name.pin);
}
