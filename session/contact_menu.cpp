// The contact menu, the contact's access word and the buttons that follow
// the peer's access results. Main thread only. The access word is the
// contact's stored answer to its calls and messages; every change here is
// saved with the contact and sent to the presence service, which answers
// the contact's requests by it while this client is away. Blocking also
// files the contact's machine id, so a new account on the same machine
// stays blocked.
#include "session/contact_menu.h"

#include <cstring>

#include "addressbook/ab_model.h"
#include "addressbook/uc_db.h"
#include "addressbook/uc_record.h"
#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_state.h"
#include "core/uc_calls.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "session/action_calls.h"
#include "session/cc_ops.h"
#include "session/cfg_actions.h"
#include "session/session_actions.h"
#include "session/send_message.h"

namespace {

// Call and message parts of each settings-dialog choice.
constexpr uint32_t kCallPart[] = {0x888, 0x249, 0x492, 0x6DB};
// Indexed by the dialog's choice, 0 to 3, as is kCallPart. call_choice and message_choice turn the
// same values back into choices, so a changed entry must be changed there too.
constexpr uint32_t kMessagePart[] = {0x240000, 0, 0x150000, 0x2A0000};
// One past the end of kCallPart: com_access_word answers it before it indexes the table.
constexpr int32_t kCallBlocked = 4;
constexpr int32_t kMessageRefused = 3;

// Ban lengths of com_cds_ban_uc (s), by kind.
constexpr uint32_t kBanRemove = 900;
// Five days, which is also the length for a kind other than 0 and 2.
constexpr uint32_t kBanShort = 432000;
// Sixty days.
constexpr uint32_t kBanLong = 5184000;

// The peer's access results are trusted this long (s).
constexpr uint32_t kAclFresh = 30;
// Call results of the peer's disconnect statement.
constexpr uint8_t kAclBlocked = 4, kAclUnknown = 15, kAclWrongPin = 17;
// Compared with message_result, whereas kAclBlocked is compared with connect_result. The unknown
// and wrong-pin codes are shared by both.
constexpr uint8_t kAclMessagesBlocked = 2;

// Platform code of a mobile client.
constexpr uint8_t kPlatformMobile = 2;

// Transfer, file-offer and AV-message settings: 0 ask, 1 accept, 2 refuse.
constexpr uint8_t kRefuse = 2;

constexpr int32_t kPlaceNameMax = 32;

// This asks whether the user is logged on as a guest; guest_name asks whether the contact is one.
// The menu titles combine the two differently.
bool guest_logon() { return (g_myID.flags & kIdFlagGuest) != 0; }
bool guest_name(const T_Uc* uc) { return uc_is_guest(&uc->uid.name); }
bool own_account(const T_Uc* uc) { return uc->uid.account_id == g_myID.account_id; }
// Blocked is one exact value of the whole word, not a bit in it, so setting other parts of the
// word would end the block.
bool blocked(const T_Uc* uc) { return uc->access == kAccessBlocked; }
// The null test comes first, so callers can put usable(uc) in front of expressions that read the
// contact.
bool usable(const T_Uc* uc) { return uc != nullptr && com_logged_in(); }

// A place item's title: text and the place's name, or "..." when disabled.
// A member met in a room was met in the place that holds the room (the
// moderator of a home or place moderates its rooms too), so either one
// moderated by the user enables the item.
int32_t place_title(T_Uc* uc, const char* text, bool guests_too, char* title, int32_t size)
{
    char place[kPlaceNameMax] = "";
    // The room's node is tried before the place, and the second lookup runs only if the first
    // fails, so the name in the title belongs to the one that matched.
    bool on = uc != nullptr && com_logged_in() && (guests_too || !guest_name(uc)) &&
              (com_pl_is_id_moderator(uc->place_node_id, place, sizeof place) ||
               com_pl_is_id_moderator(uc->place_id, place, sizeof place));
    if (on) snprintfn(title, size, "%s %s", text, place);
    else snprintfn(title, size, "%s...", text);
    return on ? 1 : 0;
}

// The title is written whether or not the item is enabled, so a disabled item still has its text.
int32_t plain_title(const char* text, bool on, char* title, int32_t size)
{
    strncpyn(title, text, size);
    return on ? 1 : 0;
}

// Values outside the settings' range fall back to 0, ask: 2 stays 2, while 7 and -1 become 0.
uint8_t one_or_two(int32_t choice) { return choice == 1 || choice == 2 ? static_cast<uint8_t>(choice) : 0; }

// The block itself: word, machine id, folder, and the call unless the
// contact is met in the joined room.
void block(T_Uc* uc, int32_t move)
{
    uc->access = kAccessBlocked;
    uc_db_mid_is_blocked(true, uc);
    if (move) com_ab_insert_blocked(uc);
    // By now the word, the machine id and the folder are done, so the block holds even though the
    // connection stays open for the room.
    if (com_uc_join_connected(uc)) return;
    com_stst(uc, kStst_Blocked);
    // The state is read before the calls below close the connection; a contact that was not
    // connected gets no end sound.
    if (uc->st == kUcst_Connected) CC_com_sound_connect_end();
    com_user_connect_closed(uc);
    com_user_disconnect_uc(uc, uss(2));
    CC_com_close_connect(uc->cc, com_stst(nullptr, kStst_Disconnected), kCCClose_Close);
}

void unblock(T_Uc* uc, int32_t move)
{
    // The word from before the block is not kept, so unblocking returns the contact to no setting
    // of its own.
    uc->access = 0;
    uc_db_mid_remove_block(uc);
    if (move) com_ab_insert_people(uc);
}

void send_access(T_Uc* uc)
{
    // The contact is saved before the request goes out, so the new word is stored whatever becomes
    // of the request.
    uc_db_update_uc(uc);
    com_reset_services();
    cim_acl_set_user_begin(uc);
}

int32_t call_choice(uint32_t word)
{
    // The masked part must match exactly; 0x888 and any mixed value come back as choice 0.
    switch (word & kAccessCallMask) {
    case 0x249: return 1;
    case 0x492: return 2;
    case 0x6DB: return 3;
    default: return 0;
    }
}

int32_t message_choice(uint32_t word)
{
    switch (word & kAccessMessageMask) {
    // A message part of zero is choice 1, not 0. An entirely empty word would therefore read as
    // message choice 1, and com_ui_user_settings_open tests for that word before calling here.
    case 0: return 1;
    case 0x150000: return 2;
    case 0x2A0000: return 3;
    default: return 0;
    }
}

}  // namespace

// Builds the stored word from two dialog choices: call 2 and message 3 give 0x492 | 0x2A0000 =
// 0x2A0492.
uint32_t com_access_word(int32_t call, int32_t message)
{
    if (call == kCallBlocked) return kAccessBlocked;
    // Both choices at 0 mean no setting for this contact, stored as 0 rather than as the parts
    // 0x240888.
    if (call == 0 && message == 0) return 0;
    // A choice outside the table adds no bits. For messages that is the same as choice 1, whose
    // part is 0.
    uint32_t word = call >= 0 && call < 4 ? kCallPart[call] : 0;
    if (message >= 0 && message < 4) word |= kMessagePart[message];
    return word;
}

// ---- Menu titles ----

int32_t com_uc_get_block_title(T_Uc* uc, char* title, int32_t size)
{
    bool on = usable(uc) && !guest_logon() && !guest_name(uc);
    // The same item blocks and unblocks, so its text follows the contact's present state; a null
    // contact gets the text for an unblocked one.
    return plain_title(uss(uc != nullptr && blocked(uc) ? 22 : 23), on, title, size);
}

int32_t com_uc_get_ban_title(T_Uc* uc, char* title, int32_t size) { return place_title(uc, uss(24), false, title, size); }

int32_t com_uc_get_ban_long_title(T_Uc* uc, char* title, int32_t size)
{
    return place_title(uc, uss(25), false, title, size);
}

int32_t com_uc_get_remove_title(T_Uc* uc, char* title, int32_t size)
{
    // Removal is offered for guests as well, unlike the two bans above.
    return place_title(uc, uss(26), true, title, size);
}

int32_t com_uc_get_archive_title(T_Uc* uc, char* title, int32_t size)
{
    return plain_title(ess(5), usable(uc), title, size);
}

int32_t com_uc_get_save_title(T_Uc* uc, char* title, int32_t size)
{
    // The default text goes in first, so the title is filled even if the address book supplies
    // none.
    strncpyn(title, uss(31), size);
    int32_t offered = com_ab_get_save_title(uc, title, size);
    return usable(uc) && !guest_logon() && offered ? 1 : 0;
}

int32_t com_uc_get_settings_title(T_Uc* uc, char* title, int32_t size)
{
    // A user logged on as a guest can open the settings of the own account and of no one else.
    bool on = usable(uc) && !guest_name(uc) && (!guest_logon() || own_account(uc));
    return plain_title(uss(32), on, title, size);
}

int32_t com_uc_get_files_title(T_Uc* uc, char* title, int32_t size)
{
    return plain_title(uss(30), usable(uc), title, size);
}

int32_t com_uc_get_avm_title(T_Uc* uc, char* title, int32_t size)
{
    // usable comes first so that the folder test is not reached with a null contact.
    return plain_title(uss(250), usable(uc) && com_user_ft_avm_folder_exists(uc), title, size);
}

int32_t com_uc_get_send_title(T_Uc* uc, char* title, int32_t size)
{
    bool on = usable(uc) && g_cim_state.server_version >= kServerFileOffers && !guest_logon() &&
              (!guest_name(uc) || own_account(uc));
    return plain_title(uss(197), on, title, size);
}

// ---- Menu actions ----

void com_uc_block_menu_hit(T_Uc* uc)
{
    // The item toggles, and the 1 at the end also moves the contact to the matching address-book
    // folder.
    if (usable(uc)) com_block_user(uc, blocked(uc) ? 0 : 1, 1);
}

void com_uc_ban_menu_hit(T_Uc* uc)
{
    if (usable(uc)) com_cds_ban_uc(uc, 1);
}

void com_uc_ban_long_menu_hit(T_Uc* uc)
{
    if (usable(uc)) com_cds_ban_uc(uc, 2);
}

void com_uc_remove_menu_hit(T_Uc* uc)
{
    if (usable(uc)) com_cds_ban_uc(uc, 0);
}

void com_uc_archive_menu_hit(T_Uc* uc)
{
    if (usable(uc)) com_ab_open_archive(uc);
}

void com_uc_save_menu_hit(T_Uc* uc)
{
    if (usable(uc)) com_ab_insert_people(uc);
}

void com_uc_profile_menu_hit(T_Uc* uc)
{
    if (usable(uc)) com_profile_access(uc);
}

void com_uc_settings_menu_hit(T_Uc* uc)
{
    if (usable(uc)) com_ui_user_settings_open(uc);
}

void com_uc_files_menu_hit(T_Uc* uc)
{
    if (usable(uc)) com_user_ft_open_received(uc);
}

void com_uc_avm_menu_hit(T_Uc* uc)
{
    if (usable(uc)) com_user_ft_avm_folder_open(uc);
}

void com_uc_send_menu_hit(T_Uc* uc)
{
    // The version and guest-logon conditions of the title are tested again, so the action does not
    // depend on the menu having disabled its item.
    if (usable(uc) && g_cim_state.server_version >= kServerFileOffers && !guest_logon())
        com_select_file_message(uc);
}

// ---- Blocking and bans ----

void com_block_user(T_Uc* uc, int32_t on, int32_t move)
{
    if (uc == nullptr) return;
    ttp_os_log("com_block_user %d %s\n", on, uc->uid.name.name);
    // Only a changed word is saved and sent. Blocking a blocked contact again still closes its
    // call but sends nothing, and unblocking one that is not blocked does nothing.
    uint32_t before = uc->access;
    if (on) block(uc, move);
    else if (blocked(uc)) unblock(uc, move);
    if (uc->access != before) send_access(uc);
}

void com_cds_ban_uc(T_Uc* uc, int32_t kind)
{
    if (uc == nullptr) return;
    uint32_t seconds = kind == 0 ? kBanRemove : kind == 2 ? kBanLong : kBanShort;
    // A contact without a member id is identified to the service by domain and name; otherwise
    // both names are passed as null and the id decides.
    bool by_name = uc->mbr_id == 0;
    cds_ban_user_begin(uc->place_node_id, uc->mbr_id, seconds, by_name ? uc->did.name : nullptr,
                       by_name ? uc->uid.name.name : nullptr);
}

// ---- Access results ----

void com_uc_get_acl(T_Uc* uc)
{
    if (uc == nullptr || uc->message_result == 0) return;
    // Unsigned subtraction: a result time ahead of the clock gives a huge age and so leads to a
    // new request. With results from 1000, the time 1030 still counts as fresh and 1031 does not.
    uint32_t age = com_local_time() - uc->result_time;
    // Results such as 15 and 17 lie above these limits, so an unknown user or a wrong pin is asked
    // about again even within the 30 seconds.
    if (age <= kAclFresh && uc->message_result < 4 && uc->connect_result < 8) {
        com_uc_acl_update(uc);
        return;
    }
    com_reset_services();
    cim_get_acl_begin(uc, 1);
}

void com_uc_acl_update(T_Uc* uc)
{
    if (uc == nullptr) return;
    // Without both ids the contact is not resolved, so the buttons are disabled and the stored
    // results are not looked at.
    if (uc->uid.account_id == 0 || uc->did.domain_id == 0) {
        com_stst(uc, kStst_Unknown);
        com_enable_buttons(uc, 0);
        return;
    }
    // Starting from up or down, never disabled, lets a button that an earlier result disabled come
    // back once the result has changed.
    uint8_t connect = uc->buttons[kButtonConnect] == kButton_Down ? kButton_Down : kButton_Up;
    switch (uc->connect_result) {
    case kAclBlocked:
        com_stst(uc, kStst_Blocked);
        // A call block releases the button but leaves it usable, unlike the two cases below, which
        // disable it.
        connect = kButton_Up;
        break;
    case kAclUnknown:
        com_stst(uc, kStst_Unknown);
        connect = kButton_Disabled;
        break;
    case kAclWrongPin:
        com_stst(uc, kStst_WrongPin);
        connect = kButton_Disabled;
        break;
    default:
        break;
    }
    uint8_t message;
    if (uc->message_result == kAclMessagesBlocked) {
        // When calls are blocked too, the status set above stays, as it says more than a message
        // block.
        if (uc->connect_result != kAclBlocked) com_stst(uc, kStst_MessagesBlocked);
        message = kButton_Up;
    } else if (uc->message_result == kAclUnknown || uc->message_result == kAclWrongPin) {
        message = kButton_Disabled;
    } else if (uc->buttons[kButtonMessage] == kButton_Down) {
        // In the background a pressed button is released, so the contact stops being the message
        // target.
        message = com_get_in_background() ? kButton_Up : kButton_Down;
    } else {
        message = kButton_Up;
    }
    bool changed = false;
    if (connect != uc->buttons[kButtonConnect]) {
        uc->buttons[kButtonConnect] = connect;
        changed = true;
    }
    if (message != uc->buttons[kButtonMessage]) {
        // This must come before the new value is stored: it acts on a button that is still down,
        // and it sets that button to up itself, which would otherwise hide a disabled result. For
        // a contact that is not the message target it does nothing.
        com_message_button_up(uc, 1);
        uc->buttons[kButtonMessage] = message;
        changed = true;
    }
    if (changed) CC_com_adjust_buttons(uc->cc);
}

// ---- Settings dialog ----

void com_ui_user_settings_open(T_Uc* uc)
{
    if (uc == nullptr) return;
    char title[256];
    // The string is used as the format itself, so its text has to take exactly one string
    // argument.
    snprintfn(title, sizeof title, uss(27), uc->uid.name.name);
    int32_t call = 0, message = 0;
    if (blocked(uc)) {
        call = kCallBlocked;
        message = kMessageRefused;
        // These two are written to the contact, not just shown, and are read back from it for the
        // dialog below.
        uc->transfer_permission = kRefuse;
        uc->file_offer = kRefuse;
    } else if (uc->access != 0) {
        call = call_choice(uc->access);
        message = message_choice(uc->access);
    }
    // The dialog hands back the whole address (name and calling code), so
    // its result finds this very contact.
    char address[32];
    com_string_from_uname(address, &uc->uid.name);
    ui_com_user_settings(uc->did.name, address, title, call, message, one_or_two(uc->transfer_permission),
                         one_or_two(uc->file_offer), one_or_two(uc->avm_setting), uc->options & 1);
}

void com_ui_user_settings_close(const char* domain, const char* user_name, int32_t call, int32_t message,
                                int32_t transfer, int32_t file_offer, int32_t avm, int32_t option)
{
    if (domain == nullptr || user_name == nullptr) return;
    T_UName name;
    com_uname_from_string(&name, user_name);
    // A contact selected here is handed back by uc_db_return_uc at the end, so a new early return
    // after this point must do that too.
    T_Uc* uc = uc_db_name_select(domain, &name);
    if (uc == nullptr) return;
    uint32_t before = uc->access;
    // At most one of these two lines runs. They do the folder and machine-id work, and the final
    // word is computed after them: a blocked contact given call 2 and message 1 is unblocked to 0
    // and then gets 0x492.
    if (blocked(uc) && call != kCallBlocked) unblock(uc, 1);
    if (call == kCallBlocked && !blocked(uc)) block(uc, 1);
    uc->access = com_access_word(call, message);
    // Choosing blocked for a blocked contact yields the same word, so nothing is sent.
    if (uc->access != before) {
        uc_db_update_uc(uc);
        cim_acl_set_user_begin(uc);
    }
    bool changed = false;
    uint8_t permission = 0;
    if (transfer == 1 || transfer == 2) permission = static_cast<uint8_t>(transfer);
    // A transfer value outside 0 to 2 leaves the call window's setting alone, while the stored
    // permission still becomes 0. Ask and accept both pass true here.
    if (transfer >= 0 && transfer <= 2) CC_com_url_recv_set(uc->cc, transfer != kRefuse);
    // Collects the differences so that four settings cost at most one save.
    auto store = [&changed](uint8_t& field, uint8_t value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    store(uc->transfer_permission, permission);
    store(uc->file_offer, one_or_two(file_offer));
    store(uc->avm_setting, one_or_two(avm));
    // Only bit 0 belongs to the dialog: options 6 with option 1 become 7, and the other bits are
    // kept.
    store(uc->options, static_cast<uint8_t>((uc->options & ~1u) | (option & 1)));
    if (changed) uc_db_update_uc(uc);
    uc_db_return_uc(uc);
}

// ---- Plain queries ----

bool com_uc_is_mobile(const T_Uc* uc) { return uc != nullptr && uc->peer_platform == kPlatformMobile; }

// Reports the live connection, whereas com_logged_in below reports the logged_on_once flag; the
// guest pointer may be null.
bool com_connected(int32_t* guest)
{
    if (guest != nullptr) *guest = guest_logon() ? 1 : 0;
    return cim_is_connected();
}

int32_t com_logged_in() { return g_cim_state.logged_on_once ? 1 : 0; }

void com_set_comment(const char* text) { com_pl_set_comment(text); }

void com_room_leave() { com_pl_room_leave(); }

void com_get_public_addr(uint32_t* address, uint16_t* port)
{
    T_TtpEp ep = cim_get_my_ep();
    // Until both address and port are known the outputs stay untouched, so callers must set them
    // beforehand.
    if (ep.address == 0 || ep.port == 0) return;
    *address = ep.address;
    *port = ep.port;
}
