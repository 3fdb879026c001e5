// What the presence client's requests about a contact share: the request
// record with its own lend of the contact, and the status shown when a
// request fails. Main thread.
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

}  // namespace

bool cim_tr_lend_uc(T_Transaction* tr, T_Uc* uc)
{
    // The lend is the transaction's own: the caller may give its contact
    // back before the request is composed.
    T_Uc* lent = uc_db_name_select(uc->did.name, &uc->uid.name);
    if (lent != uc) {
        if (lent != nullptr) uc_db_return_uc(lent);
        return false;
    }
    tr_lend_data(tr, uc, give_back_uc);
    return true;
}

void cim_forget_contacts() { com_tr_null_lent(&g_com_transQ, give_back_uc); }

T_Transaction* cim_request_new(T_Uc* uc, int32_t (*cont)(T_Transaction*),
                               void (*complete)(T_Transaction*, const uint8_t*, int32_t))
{
    if (g_hcim == nullptr) return nullptr;
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) {
        g_com_transQ.submit = 1;
        return nullptr;
    }
    if (uc != nullptr && !cim_tr_lend_uc(tr, uc)) {
        tr_delete_tr(tr);
        return nullptr;
    }
    tr->service = g_hcim;
    tr->state = kTrs_Waiting;
    tr->kind = kTr_Request;
    tr->cont = cont;
    tr->complete = complete;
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

