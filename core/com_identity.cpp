// The identity record and its file (see com_identity.h). Stored record
// (412 bytes, numbers big-endian):
//     0   1  remember domain            215   1  name index in use
//     1  32  domain                     216   8  contact mode per name
//    33   1  remember user              224   1  remember password
//    34   1  number of account names    225  65  password
//    35  20  logon name                 290  65  e-mail address
//    55 160  account names (8 x 20)     355  14  reserved
//   369  24  per-user folder name       393   3  reserved
//   396   4  domain id                  400   4  account id
//   404   4  account flags              408   1  delete local data (dialog)
//   409   1  delete local data (armed)  410   1  guest logon
//   411   1  logon dialog option
// "myid" holds a u32 kind and the record: kind 1 plain, kind 2 sealed under
// the identity-file key. We write kind 2 and read both.
#include "core/com_identity.h"

#include <cstring>

#include "core/com_life.h"
#include "core/com_machine_id.h"
#include "core/com_service.h"
#include "core/tkt_sections.h"
#include "crypto/crypto_settings.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/small_files.h"
#include "platform/strings.h"

// Moves the user's identity between memory, a fixed byte record and the sealed file, and refreshes
// it from tickets. Loading lays the file's bytes over a record of defaults and then resets the
// fields that must not come from disk. Saving applies the remember flags to the record alone, so
// the identity in memory keeps its password and names for the session. A ticket update writes
// g_myID and saves it at once, while com_folder_set changes only the folder name and leaves saving
// to a later call.
T_Identity g_myID;
T_Identity g_null_id;
uint32_t g_com_create_date;

namespace {

// The single-byte fields have no constant: com_id_store and com_id_unstore use their offsets (33,
// 34, 215, 224, 408 to 411) as plain numbers, so a change of layout must be made in both functions
// as well as here.
constexpr uint32_t kAtDomain = 1, kAtLogonName = 35, kAtNames = 55, kAtCmm = 216;
constexpr uint32_t kAtPassword = 225, kAtEmail = 290, kAtReserved1 = 355, kAtFolder = 369;
constexpr uint32_t kAtReserved2 = 393, kAtDomainId = 396, kAtAccountId = 400, kAtFlags = 404;
constexpr uint32_t kUNameBytes = 20;
// What remember-user keeps: the logon name and the first seven account names.
constexpr uint32_t kRememberUserBytes = 160;

// The layout above, field after field, ends at the record's length.
static_assert(kAtLogonName + kUNameBytes == kAtNames && kRememberUserBytes == kIdNames * kUNameBytes);
// The added 1s are single-byte fields between the arrays: 55 + 8 * 20 = 215 is the name index, so
// the modes start at 216, and 216 + 8 = 224 is the remember-password flag, so the password starts
// at 225.
static_assert(kAtNames + kIdNames * kUNameBytes + 1 == kAtCmm && kAtCmm + kIdNames + 1 == kAtPassword);
static_assert(kAtPassword + 65 == kAtEmail && kAtEmail + 65 == kAtReserved1 && kAtReserved1 + 14 == kAtFolder);
static_assert(kAtFolder + 24 == kAtReserved2 && kAtReserved2 + 3 == kAtDomainId);
// The last 8 bytes are the flags at 404 and four single bytes from 408, which ends the record at
// 412.
static_assert(kAtDomainId + 4 == kAtAccountId && kAtAccountId + 4 == kAtFlags && kAtFlags + 8 == kIdentityStored);

// Fills 20 bytes, 16 of name and 4 of pin, with no terminator added.
void put_uname(uint8_t* p, const T_UName& u)
{
    memcpy(p, u.name, 16);
    memcpy(p + 16, u.pin, 4);
}

// The file's bytes need not hold a terminator, so the last name byte is overwritten with one; at
// most 15 characters survive.
void get_uname(T_UName* u, const uint8_t* p)
{
    memcpy(u->name, p, 16);
    memcpy(u->pin, p + 16, 4);
    u->name[15] = '\0';
}

// Copies the full width and forces a terminator into the last byte, so a 65-byte field yields at
// most 64 characters whatever the record holds.
void get_text(char* out, const uint8_t* p, size_t width)
{
    memcpy(out, p, width);
    out[width - 1] = '\0';
}

}  // namespace

// Copies field by field because the struct's padding and the machine's byte order must not reach
// the file. The remember flags are only stored here; com_client_save_id acts on them.
void com_id_store(uint8_t out[kIdentityStored], const T_Identity* id)
{
    memset(out, 0, kIdentityStored);
    out[0] = id->remember_domain;
    memcpy(out + kAtDomain, id->domain, 32);
    out[33] = id->remember_user;
    out[34] = id->name_count;
    put_uname(out + kAtLogonName, id->logon_name);
    for (int32_t i = 0; i < kIdNames; i++) put_uname(out + kAtNames + kUNameBytes * i, id->names[i]);
    out[215] = id->name_index;
    memcpy(out + kAtCmm, id->cmm, kIdNames);
    out[224] = id->remember_password;
    memcpy(out + kAtPassword, id->password, 65);
    memcpy(out + kAtEmail, id->email, 65);
    memcpy(out + kAtReserved1, id->reserved1, 14);
    memcpy(out + kAtFolder, id->folder, 24);
    memcpy(out + kAtReserved2, id->reserved2, 3);
    be_put32(out + kAtDomainId, id->domain_id);
    be_put32(out + kAtAccountId, id->account_id);
    be_put32(out + kAtFlags, id->flags);
    out[408] = id->delete_local;
    out[409] = id->delete_local_armed;
    out[410] = id->guest_logon;
    out[411] = id->dialog_option;
}

// Reverses com_id_store at the same offsets, but terminates each text field, since the record may
// come from a damaged or foreign file.
void com_id_unstore(T_Identity* id, const uint8_t in[kIdentityStored])
{
    id->remember_domain = in[0];
    get_text(id->domain, in + kAtDomain, 32);
    id->remember_user = in[33];
    id->name_count = in[34];
    get_uname(&id->logon_name, in + kAtLogonName);
    for (int32_t i = 0; i < kIdNames; i++) get_uname(&id->names[i], in + kAtNames + kUNameBytes * i);
    id->name_index = in[215];
    memcpy(id->cmm, in + kAtCmm, kIdNames);
    id->remember_password = in[224];
    get_text(id->password, in + kAtPassword, 65);
    get_text(id->email, in + kAtEmail, 65);
    memcpy(id->reserved1, in + kAtReserved1, 14);
    get_text(id->folder, in + kAtFolder, 24);
    memcpy(id->reserved2, in + kAtReserved2, 3);
    id->domain_id = be_get32(in + kAtDomainId);
    id->account_id = be_get32(in + kAtAccountId);
    id->flags = be_get32(in + kAtFlags);
    id->delete_local = in[408];
    id->delete_local_armed = in[409];
    id->guest_logon = in[410];
    id->dialog_option = in[411];
}

// Sets each of the eight contact modes to 66 after the zeroing, so names that a short file does
// not reach still get the default mode.
void com_client_init_id(T_Identity* id)
{
    memset(id, 0, sizeof *id);
    memset(id->cmm, kIdCmmDefault, sizeof id->cmm);
    strncpyn(id->domain, g_com_domain_default, sizeof id->domain);
}

int32_t com_client_load_id(T_Identity* id)
{
    ttp_os_log("sizeof(T_Identity) %d\n", static_cast<int32_t>(kIdentityStored));
    com_client_init_id(id);
    uint8_t rec[kIdentityStored];
    com_id_store(rec, id);   // the defaults, under whatever the file holds
    uint32_t kind = 0;
    int32_t size = kIdentityStored;
    int32_t found = 0;
    // size goes in as the room in rec and is compared below as the length found, so it must start
    // at the full record length.
    if (com_file_read_id(&kind, &size, rec)) {
        if (kind == kIdKindPlain) {
            // A sealed record is decrypted in place as one whole, so unlike a plain one it is
            // refused unless all 412 bytes are there.
            found = 1;   // a short file leaves the defaults behind what it holds
        } else if (kind == kIdKindSealed && size == static_cast<int32_t>(kIdentityStored)) {
            sec_decrypt(rec, kIdentityStored, crypto_identity_file_key());
            found = 1;
        }
    }
    if (found) com_id_unstore(id, rec);
    else com_client_init_id(id);
    // The record holds the password in the clear after decryption and must not stay on the stack.
    sec_wipe(rec, sizeof rec);
    // These come only from tickets and from the dialog.
    id->remember_domain = 1;
    // domain_id is not reset with these, so the stored domain id survives a load.
    id->account_id = 0;
    id->flags = 0;
    id->delete_local = 0;
    id->delete_local_armed = 0;
    return found;
}

void com_client_save_id(const T_Identity* id)
{
    // The address catches the null identity itself and the domain text catches copies of it, so
    // the placeholder never replaces a real user's file.
    if (id == &g_null_id || strcmp(id->domain, "Unknown") == 0) return;
    uint8_t rec[kIdentityStored];
    com_id_store(rec, id);
    if (!id->remember_domain) memset(rec + kAtDomain, 0, 32);
    if (!id->remember_user) {
        // Clears bytes 35 to 194: 20 for the logon name and 7 * 20 for names. The eighth name at
        // 195 and the name count at 34 stay.
        memset(rec + kAtLogonName, 0, kRememberUserBytes);
        memset(rec + kAtFolder, 0, 24);
    }
    if (!id->remember_password) sec_wipe(rec + kAtPassword, 65);
    // Sealing has to follow the clearing above, or the forgotten fields would be written to disk
    // after all.
    sec_encrypt(rec, kIdentityStored, crypto_identity_file_key());
    com_file_write_id(kIdKindSealed, kIdentityStored, rec);   // unwritable: kept in memory only
    sec_wipe(rec, sizeof rec);
}

// The domain text "Unknown" is also the mark by which com_client_save_id refuses this identity, so
// the two must change together.
void com_client_make_null_id(T_Identity* id)
{
    memset(id, 0, sizeof *id);
    strncpyn(id->domain, "Unknown", sizeof id->domain);
    com_uname_from_string(&id->logon_name, "Unknown");
    com_uname_from_string(&id->names[0], "Unknown");
    id->name_count = 1;
    strncpyn(id->folder, "0-0", sizeof id->folder);
}

// Works on g_myID, not on a passed identity. An ordinary user gets the first account name as logon
// name; a guest gets the nickname and index of the ticket's guest section, and with index 0 keeps
// the logon name and index already set.
void com_client_update_id(const T_Ticket* ticket, T_Service* sv)
{
    const T_TkUser& u = ticket->user;
    memcpy(g_machineID, u.id, 8);
    // Limits the count to the eight slots, so a ticket that claims 9 names yields 8. The loop then
    // blanks the slots past the count, so no name of an earlier user remains.
    int32_t count = u.name_count > kIdNames ? kIdNames : u.name_count;
    g_myID.name_count = static_cast<uint8_t>(count);
    for (int32_t i = 0; i < kIdNames; i++) {
        g_myID.names[i] = i < count ? u.names[i] : T_UName{};
        g_myID.names[i].name[15] = '\0';
    }
    g_myID.domain_id = ticket->domain.domain_id;
    g_myID.account_id = u.account_id;
    g_myID.flags = u.flags;   // every bit as received: later readers use bits not listed here
    // Without a service there is no clock to convert by, and the ticket's time is taken as it is.
    g_com_create_date = sv ? com_service_to_local_time(sv, u.creation_time) : u.creation_time;
    char date[32];
    com_date_string_english(date, sizeof date, g_com_create_date, 1);
    ttp_os_log("com_client_update_id create date = %s\n", date);
    bool guest = (u.flags & kIdFlagGuest) != 0;
    if (!guest) {
        g_myID.logon_name = g_myID.names[0];
        g_myID.name_index = 0;
    }
    ttp_os_log("com_client_update_id tku_flags %x\n", u.flags);
    if (guest && ticket->guest.index != 0) {
        g_myID.name_index = ticket->guest.index;
        g_myID.logon_name = ticket->guest.name;
        g_myID.logon_name.name[15] = '\0';
        if (g_hcds) g_hcds->ticket.guest = ticket->guest;
        ttp_os_log("com_client_update_id guest iname %d guest %s host %s pin %d\n", ticket->guest.index,
                   fs8(g_myID.logon_name.name), fs8(g_myID.names[0].name),
                   com_long_from_pin(ticket->guest.name.pin));
        ttp_os_log("host name %s\n", fs8(g_myID.names[0].name));
    }
    com_client_save_id(&g_myID);
}

// Domain 7 and account 99 give "7-99", or "G-7-99" for a guest, so a guest never shares the folder
// of the account with the same ids.
void com_folder_set(const T_Ticket* ticket, T_Identity* id)
{
    int32_t d = static_cast<int32_t>(ticket->domain.domain_id);
    int32_t a = static_cast<int32_t>(ticket->user.account_id);
    if (ticket->user.flags & kIdFlagGuest) snprintfn(id->folder, sizeof id->folder, "G-%d-%d", d, a);
    else snprintfn(id->folder, sizeof id->folder, "%d-%d", d, a);
}

// Dots, slashes, backslashes and colons are all refused, so an accepted name cannot climb out of
// the client folder or name another drive.
int32_t com_folder_valid(const char* name)
{
    if (name == nullptr) return 0;
    // Looks at 23 characters at most: a result of 23 already means too long, and nothing beyond is
    // read.
    size_t n = strnlen(name, 23);
    if (n == 0 || n > 22) return 0;   // empty would name the client folder itself
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return 0;
    }
    return 1;
}
