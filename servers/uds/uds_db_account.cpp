// Making accounts: account numbers under the domain's two limits, the PIN
// code of a new name, digit passwords, and the account itself with its
// name and e-mail entries. An account is made whole or not at all: a step
// that fails removes what the steps before it inserted and gives the number
// back. Main thread only.
#include <cstdio>
#include <cstring>

#include "core/tkt_sections.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "servers/uds/uds_db.h"

int32_t uds_account_limit_exceeded()
{
    if (g_uds_max_account >= g_uds_tkd_user_limit) return 1;
    if (g_uds_active_accounts >= g_uds_active_limit) return 2;
    return 0;
}

uint32_t uds_new_account()
{
    if (uds_account_limit_exceeded() != 0) return 0;
    g_uds_active_accounts++;
    return ++g_uds_max_account;
}

void uds_give_back_account(uint32_t account)
{
    if (account == 0 || account != g_uds_max_account) return;
    g_uds_max_account--;
    if (g_uds_active_accounts > 0) g_uds_active_accounts--;
}

void uds_pin_code(uint16_t value, unsigned char pin[4])
{
    uint32_t v = value < 1000 ? value + 1000u : value;
    char text[8];
    snprintf(text, sizeof text, "%u", v);
    memcpy(pin, text, 4);
    sec_wipe(text, sizeof text);
}

void uds_make_pin(T_UName* name)
{
    if (name->pin[0] && name->pin[1] && name->pin[2] && name->pin[3]) return;
    uint8_t r[16];
    sec_random_16(r);
    uds_pin_code(static_cast<uint16_t>(r[0] << 8 | r[1]), name->pin);
    sec_wipe(r, sizeof r);
}

void uds_make_digit_pass(char* buf, int32_t n)
{
    int32_t i = 0;
    while (i < n) {
        uint8_t r[16];
        sec_random_16(r);
        for (int32_t j = 0; j < 16 && i < n; j++) buf[i++] = static_cast<char>('0' + r[j] % 10);
        sec_wipe(r, sizeof r);
    }
    buf[n] = '\0';
}

uint32_t uds_db_create_account(const char* domain, T_UName* name, const uint8_t k[16], const uint8_t p[16],
                               const char* email, const uint8_t reserved[13], uint8_t kind, uint32_t* flags,
                               const char* guest_pass, uint8_t email_slots, uint8_t email_slot, int32_t* error)
{
    (void)kind;   // every account is made the same way; the kind is the caller's record
    int32_t dummy = 0;
    if (error == nullptr) error = &dummy;
    *error = 0;
    switch (uds_account_limit_exceeded()) {
    case 1: *error = 48; return 0;
    case 2: *error = 51; return 0;
    default: break;
    }
    if (g_uds_accounts == nullptr || domain == nullptr || name == nullptr || k == nullptr || p == nullptr) {
        *error = 23;
        return 0;
    }
    uint32_t number = uds_new_account();
    if (number == 0) {
        *error = 48;
        return 0;
    }

    // Both copies of the new keys are wiped on every return.
    T_UdsAccount acc{};
    uint8_t rec[kUdsAccountSize];
    SecWipe wipe_acc(acc), wipe_rec(rec);
    acc.head.account_id = number;
    acc.head.creation_time = com_local_time();
    acc.head.name_count = 1;
    acc.head.names[0] = *name;
    uds_make_pin(&acc.head.names[0]);
    *name = acc.head.names[0];
    memcpy(acc.k, k, 16);
    memcpy(acc.p, p, 16);
    acc.domain_id = g_uds_tkd_account;
    strncpyn(acc.domain, domain, sizeof acc.domain);
    acc.cim_svcl = g_cim_svcl;
    acc.cds_svcl = g_cds_svcl;
    acc.made_mark = 4;
    strncpyn(acc.email, email ? email : "", kUdsEmailMax + 1);
    if (reserved) memcpy(acc.reserved, reserved, 13);
    if (guest_pass && guest_pass[0]) {
        strncpyn(acc.guest_pass, guest_pass, sizeof acc.guest_pass);
        tkt_set_keys(acc.guest_pass, acc.domain, acc.guest_k, acc.guest_p);
    }
    acc.email_slots = email_slots;
    acc.email_slot = email_slot;

    if (!uds_db_pack_account(rec, &acc)) {
        uds_give_back_account(number);
        *error = 23;
        return 0;
    }
    uint32_t key[kUdsAccountKeyWords];
    uds_account_dbkey(key, number, acc.domain_id);
    T_Dbl* taken = nullptr;
    if (db_search(g_uds_accounts, key, &taken) != nullptr) {   // a number held by an account the scan missed
        db_return_data(g_uds_accounts, taken, true);
        g_uds_active_accounts--;   // the number stays used: the next try gets a fresh one
        *error = 23;
        return 0;
    }
    uint32_t off = db_insert_record(g_uds_accounts, rec);
    bool record = off != 0 && db_insert_key(g_uds_accounts, key, off) != nullptr;
    bool named = record && uds_db_create_name(&acc);
    bool mailed = named && uds_db_create_email(&acc);
    if (!mailed) {
        ttp_os_log("uds_db_create_account fails %d %s %s %s record %d name %d\n", number,
                   fs8(acc.head.names[0].name), fs8(acc.domain), fs8(acc.email), record, named);
        if (named) uds_db_delete_name(&acc);
        if (record) db_delete_key_record(g_uds_accounts, key);
        uds_give_back_account(number);
        *error = 23;
        return 0;
    }
    uds_acc_log_write(&acc, kUdsLog_Made);
    if (flags) *flags = 0;
    return number;
}
