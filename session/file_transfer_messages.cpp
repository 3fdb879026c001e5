// File messages in chat: an offer travels as a short presence-service text
// ("{ID=<id>,<type>} Get file: <name> (<KB> KB)") that reaches the peer even
// while the two are not connected. The receiver shows it as a chat line; a
// click asks for the item over a file connection (the connect queue), and
// the line is rewritten as the item's status changes. The parser relies
// only on "{ID=", the id, the type letter, the first ':' and the last '('.
#include <cstdio>
#include <cstring>

#include "addressbook/chat_calls.h"
#include "addressbook/session_calls.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/session_calls.h"
#include "db/record_db.h"
#include "platform/calendar.h"
#include "platform/client_folders.h"
#include "platform/file_names.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "session/avm_controls.h"
#include "session/avm_calls.h"
#include "session/avm_index.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"
#include "session/file_transfer_messages.h"
#include "session/file_transfer_options.h"
#include "session/file_transfer_state.h"
#include "session/later_calls.h"

namespace {

// Audio and video messages and photos, which the message index keeps.
bool avm_kind(uint8_t type) { return type == 'A' || type == 'V' || type == 'P'; }
// The address book files an accepted offer as an incoming message; it
// knows an audio/video offer by its transfer id and keeps it as read, so
// the archived line is there for the index's archive id (2, "store only",
// would file nothing).
constexpr int32_t kAvmLogIncoming = 1;

}  // namespace

namespace {

// The message kind handed to cim_message_user_begin for an offer's text.
constexpr int32_t kCimFileText = 4;
// Room for the largest item: a 63-character name ends its part at 100, and a 40 x 30 picture of
// 2400 bytes brings that to 2500.
constexpr int32_t kCfiMax = 2692;
// Offset of the name inside the item. It must equal the bytes that com_user_ft_get_cfi packs
// before the name: 2 + 1 + 1 + 4 + 4 + 4 = 16, plus the peer's user name. A field added there has
// to move this too.
constexpr int32_t kCfiName = 36;

// The first message-table entry of each type's block of status texts:
// received G/D, R, C, M, N, then sent A, C/R, N, P, none.
uint32_t status_block(uint8_t type)
{
    // Each block is ten entries long, so files use 154 to 163 and folders 164 to 173.
    // com_user_ft_format_mae uses entries that follow the blocks. A type letter without a block of
    // its own reads as a file.
    switch (type) {
    case 'D': return 164;
    case 'V': return 212;
    case 'A': return 223;
    case 'P': return 252;
    default: return 154;
    }
}

// Offset into the first five entries of a block. An offer this user canceled shares the text of a
// fresh one, so its line reads as an offer again. The -1 for other statuses makes
// com_user_ft_message_text return 0.
int32_t received_offset(uint8_t status)
{
    switch (status) {
    case kRl_Offered:
    case kRl_ReceiverCancel: return 0;
    case kRl_Requested: return 1;
    case kRl_Complete: return 2;
    case kRl_Missing: return 3;
    case kRl_SenderCancel: return 4;
    default: return -1;
    }
}

// Offset into the last five entries of a block. Status 0 stands for an item without a sent state
// and has its own text; whatever is not listed falls to 7, the canceled text.
int32_t sent_offset(uint8_t status)
{
    switch (status) {
    case kSent_Available: return 5;
    case kSent_Complete:
    case kSent_Received: return 6;
    case kSent_Paused: return 8;
    case 0: return 9;
    default: return 7;
    }
}

// Only a plain file can turn into a photo; folders, audio and video keep their letter. Both the
// offering side and the parser apply this, so a picture offered with the letter 'F' is still
// handled as a photo.
uint8_t photo_type(uint8_t type, const char* name)
{
    return type == 'F' && com_user_ft_is_jpg(name) ? 'P' : type;
}

// The wording the peer receives. It is a table apart from the status texts because the sender's
// own chat line for the same item says that it is being sent.
uint32_t offer_text(uint8_t type)
{
    switch (type) {
    case 'D': return 148;
    case 'V': return 149;
    case 'A': return 150;
    case 'P': return 151;
    default: return 147;
    }
}

uint8_t* g_cfi;   // kCfiMax bytes, the item handed with a chat line

}  // namespace

// The type only picks the block. The letter inside the tag is part of the table text, so it can
// differ from the type passed in.
int32_t com_user_ft_message_text(bool sent, uint8_t status, uint32_t id, uint8_t type, const char* name, uint32_t kb,
                                 char* out, int32_t size)
{
    int32_t at = sent ? sent_offset(status) : received_offset(status);
    if (at < 0 || size <= 0) return 0;
    // The table text is itself the format string, so each entry must take the id, the name and the
    // KB in this order and with matching conversions.
    int32_t n = snprintf(out, static_cast<size_t>(size), uss(status_block(type) + static_cast<uint32_t>(at)), id,
                         name, kb);
    // The terminator counts: 28 characters written into 512 bytes give 29, and a text that was cut
    // gives size.
    return n < size ? n + 1 : size;
}

// Works from both ends: the name starts after the first ':' and stops before the last '('.
// "{ID=42,F} Get file: a (b).txt (12 KB)" gives "a (b).txt" and 12. The outputs are written on
// success only.
bool com_user_ft_message_parse_fn(const char* text, int32_t length, char* out_name, uint32_t* out_kb)
{
    // The text may lack a terminator, so the scan is bounded by length; it also ends early at a
    // zero byte.
    int32_t n = 0;
    while (n < length && text[n]) n++;
    const char* colon = static_cast<const char*>(memchr(text, ':', static_cast<size_t>(n)));
    // Two characters are skipped, the colon and the one after it, which is taken to be a space
    // without a check. A text that ends right at the colon is refused.
    if (!colon || colon + 2 > text + n) return false;
    const char* start = colon + 2;
    const char* open = nullptr;
    // Searching backwards lets a name contain brackets of its own, since the size comes last.
    for (const char* p = text + n - 1; p >= start; p--) {
        if (*p == '(') {
            open = p;
            break;
        }
    }
    if (!open) return false;
    uint32_t kb = 0;
    // Stops at the first character that is no digit, so "(KB)" yields 0 KB and the message is
    // still accepted.
    for (const char* p = open + 1; p < text + n && *p >= '0' && *p <= '9'; p++) kb = kb * 10 + static_cast<uint32_t>(*p - '0');
    const char* end = open;
    // Drops the one space between name and size. The test against start keeps an empty name from
    // reaching back before the name's first character.
    if (end > start && end[-1] == ' ') end--;
    int32_t len = static_cast<int32_t>(end - start);
    // The caller's buffer holds 64 bytes, one of them for the terminator.
    if (len > 63) len = 63;
    if (len < 0) len = 0;
    memcpy(out_name, start, static_cast<size_t>(len));
    out_name[len] = 0;
    *out_kb = kb;
    return true;
}

uint8_t com_user_ft_parse_message_type(const char* text, int32_t length, uint32_t* out_id)
{
    if (length < 4 || strncmp(text, "{ID=", 4) != 0) return 0;
    // sscanf needs a terminated string, which text need not be. The first 47 characters are
    // enough, because the tag up to the type letter takes at most 16 with a ten-digit id.
    char head[48];
    int32_t n = length < static_cast<int32_t>(sizeof head) - 1 ? length : static_cast<int32_t>(sizeof head) - 1;
    memcpy(head, text, static_cast<size_t>(n));
    head[n] = 0;
    uint32_t id = 0;
    char type = 0;
    // Both values must be read: "{ID=x,F}" fails at the number. The type may be any character
    // after the comma, so callers have to test for the letters they handle. out_id stays untouched
    // on failure.
    if (sscanf(head, "{ID=%u,%c", &id, &type) != 2) return 0;
    if (out_id) *out_id = id;
    return static_cast<uint8_t>(type);
}

// The tag is read first and the name second, because the photo rule needs the name. When the
// second step fails, out_id may already be set, while out_type is not.
bool com_user_ft_message_parse_id(const char* text, int32_t length, uint32_t* out_id, uint8_t* out_type,
                                  char* out_name, uint32_t* out_kb)
{
    uint8_t type = com_user_ft_parse_message_type(text, length, out_id);
    if (!type || !com_user_ft_message_parse_fn(text, length, out_name, out_kb)) return false;
    *out_type = photo_type(type, out_name);
    return true;
}

// An id of 0 in the text cannot be told from a text that is no file message.
uint32_t com_user_ft_ft_id(const char* text)
{
    uint32_t id = 0;
    return com_user_ft_parse_message_type(text, static_cast<int32_t>(strlen(text)), &id) ? id : 0;
}

// Looks at the type after the photo rule, so a short ".jpg" sent with the letter 'F' counts here,
// unlike in ft_message_recv_av.
uint32_t com_user_ft_avp_ft_id(const char* text, int32_t length)
{
    uint32_t id = 0, kb = 0;
    uint8_t type = 0;
    char name[64];
    int32_t n = 0;
    while (n < length && text[n]) n++;
    if (!com_user_ft_message_parse_id(text, n, &id, &type, name, &kb)) return 0;
    return type == 'A' || type == 'P' || type == 'V' ? id : 0;
}

// Turns an offer into a text made of its name and KB alone, without the tag. Other texts are
// copied as they are. The length argument is ignored, so text must be terminated.
void com_user_ft_format_mae(const char* text, int32_t, char* out, int32_t size)
{
    uint32_t id = 0, kb = 0;
    uint8_t type = 0;
    char name[64];
    if (size <= 0) return;
    if (!com_user_ft_message_parse_id(text, static_cast<int32_t>(strlen(text)), &id, &type, name, &kb)) {
        strncpyn(out, text, size);
        return;
    }
    uint32_t entry = type == 'D' ? 175 : type == 'V' ? 222 : type == 'A' ? 233 : type == 'P' ? 262 : 174;
    snprintf(out, static_cast<size_t>(size), uss(entry), name, kb);
}

// Fills one shared buffer, so the result holds until the next call or until
// com_user_ft_messages_shutdown. Length and flags are packed last, since a picture changes both.
const uint8_t* com_user_ft_get_cfi(T_Uc* uc, uint8_t status, bool received, uint32_t archive, const char* name,
                                   uint32_t id, uint8_t type, uint32_t kb)
{
    if (!g_cfi) g_cfi = new uint8_t[kCfiMax]();
    // Clearing everything also supplies the name's terminator and the padding, as the name is
    // copied below without its zero byte.
    memset(g_cfi, 0, kCfiMax);
    uint8_t flags = 0;
    if (received) flags |= 0x10;
    if (received && status == kRl_Requested) flags |= 0x20;
    if (status == kRl_Complete) flags |= 0x40;
    const bool avm = type == 'A' || type == 'V' || type == 'P';
    // The low three bits tell the kind of item and the bits from 0x10 up its state. A photo
    // offered by the peer gets 0x10 | 6 = 0x16, a requested one 0x30 | 7 = 0x37, and a complete
    // one 0x50 | 4 = 0x54, or 0x56 once its picture is added.
    if (avm && received && status == kRl_Offered) flags |= 6;
    else if (avm && received && status == kRl_Requested) flags |= 7;
    else flags |= type == 'D' ? 5 : type == 'A' ? 3 : 4;
    size_t n = strnlen(name, 63);
    // Name and terminator, rounded up to a multiple of 4: "p1.jpg" gives 36 + 6 + 1 + 3 = 46, cut
    // to 44.
    uint16_t total = static_cast<uint16_t>((kCfiName + n + 1 + 3) & ~3u);
    // A video or photo at hand shows a 40 x 30 picture of itself.
    const size_t icon_at = total;
    char path[kAvmPath];
    // The order matters: the room is checked and the path found before the extraction writes
    // straight into the buffer. An offered or requested item has no file to draw yet.
    if ((type == 'V' || type == 'P') && status != kRl_Offered && status != kRl_Requested &&
        icon_at + kAvfIconBytes <= size_t(kCfiMax) && com_user_ft_get_path(path, uc, !received, true, name) &&
        AVF_com_extract_icon(path, g_cfi + icon_at)) {
        flags |= 0x02;
        total = static_cast<uint16_t>(icon_at + kAvfIconBytes);
    }
    uint8_t* p = g_cfi;
    // The length goes first and counts the picture, so a reader can find the item's end without
    // knowing its kind.
    p = com_pack_short(p, g_cfi + kCfiMax, total);
    p = com_pack_byte(p, g_cfi + kCfiMax, flags);
    p = com_pack_byte(p, g_cfi + kCfiMax, type);
    p = com_pack_long(p, g_cfi + kCfiMax, id);
    p = com_pack_long(p, g_cfi + kCfiMax, archive);
    p = com_pack_long(p, g_cfi + kCfiMax, kb);
    p = com_pack_mem(p, g_cfi + kCfiMax, &uc->uid.name, sizeof uc->uid.name);
    memcpy(p, name, n);
    return g_cfi;
}

// Rewrites the line of an item already in the chat after its status has changed. A status without
// a text leaves the line as it is.
void ft_chat_line(T_Uc* uc, uint32_t id, uint8_t type, const char* name, uint32_t kb, uint8_t status, bool received)
{
    char text[512];
    if (!com_user_ft_message_text(!received, status, id, type, name, kb, text, sizeof text)) return;
    av_UI_ChatOutput_AdjustFileMsg(uc, id, text, com_user_ft_get_cfi(uc, status, received, 0, name, id, type, kb));
}

// Derives name, id and size from the path, records the item as available, sends the offer text,
// and then shows the sender's own line. Each refusal returns 0 with the archive id at 0.
int32_t com_user_ft_message_uc(T_Uc* uc, uint8_t type, const char* path, uint32_t* archive_out)
{
    if (archive_out) *archive_out = 0;
    if (!uc || !path || !path[0]) return 0;
    char name[kFtName];
    const char* last = strrchr(path, ':');
    // For "outbox:pics:" the walk back stops after the colon before "pics", and the copy leaves
    // out the closing colon.
    if (last && !last[1]) {   // a folder path ends in ':'
        const char* p = last;
        while (p > path && p[-1] != ':') p--;
        snprintf(name, sizeof name, "%.*s", static_cast<int>(last - p), p);
    } else {
        strncpyn(name, last ? last + 1 : path, sizeof name);
    }
    if (com_user_ft_prohibit_fname(name)) return 0;
    uint32_t cdate = 0, mdate = 0;
    db_os_file_get_date(path, &cdate, &mdate);
    // The id depends on the path and the modification date, so offering an unchanged file again
    // gives the same id, and an edited one gets another.
    uint32_t id = db_uhash_string(path) ^ mdate;
    uint32_t kb;
    if (db_os_file_is_dir(path)) {
        uint32_t count = 0;
        // Whole KB plus one, so that nothing shows as 0 KB: 3000 bytes give 2 + 1 = 3, and exactly
        // 1024 give 2.
        kb = static_cast<uint32_t>(db_os_file_dir_bytes(path, &count) / 1024 + 1);
        type = type == 'F' ? 'D' : type;
        ttp_os_log("ft_message_uc id %u cdate %u mdate %u path %s\n", id, cdate, mdate, path);
        ttp_os_log("folder message %s\n", path);
    } else {
        uint32_t total = 0, rsrc = 0;
        // An empty file is refused, as is one whose size cannot be read.
        if (db_os_file_size_rsrc(path, &total, &rsrc) != 1 || total == 0) return 0;
        kb = total / 1024 + 1;
        ttp_os_log("file message %s length %d rsrc %d\n", path, total, rsrc);
        type = photo_type(type, name);
    }
    // Recorded before the text goes out, so that the item is known by its id when the peer asks
    // for it.
    com_user_sent_state_add(uc, name, path, id, kSent_Available, type);
    char text[512];
    snprintf(text, sizeof text, uss(offer_text(type)), id, name, kb);
    uint32_t archive = 0;
    if (!cim_message_user_begin(uc, kCimFileText, text, nullptr, &archive)) {
        ttp_os_log("cim_message_user_begin file message fails\n");
        return 0;
    }
    if (archive_out) *archive_out = archive;
    // A negative tab means that no chat is open with this contact, so one is created first. If
    // that fails, the offer still counts as sent and only the local line is missing.
    if (uc->chat_tab >= 0 || com_message_button_create(uc, 0, 1, 0)) {
        char line[512], who[24];
        com_user_ft_message_text(true, kSent_Available, id, type, name, kb, line, sizeof line);
        com_string_from_uname(who, &g_myID.names[0]);
        av_UI_ChatWindow_AppendMessage(uc->chat_tab, who, line, com_local_time(), 32);
    }
    return 1;
}

// Writes an 'R' entry for the item and puts it on the connect queue.
static void request_item(T_Uc* uc, uint32_t id, uint8_t type, const char* name, uint32_t kb)
{
    // Zeroed first, so fields not set below start out as 0.
    T_RlEntry e{};
    e.id = id;
    e.status = kRl_Requested;
    e.type = type;
    e.time = com_local_time();
    e.user = uc->uid.name;
    strncpyn(e.domain, uc->did.name, sizeof e.domain);
    strncpyn(e.name, name, sizeof e.name);
    e.kb = kb;
    // The log entry comes before the queue, so the request is on record by the time a connection
    // works on it. Callers follow up with com_user_ft_connect.
    com_user_recv_log_add(&e);
    // An id that already waits is not queued a second time.
    if (!com_user_ft_find(g_ftm.connect_queue, id)) com_user_ft_load_rl(&e);
}

// Returns length when the text is no file message or when its line was shown, and 0 when there is
// nothing to show. Mode 0 updates the state without a line, mode 1 shows each kind, and other
// modes leave out audio, video and photo lines. The state is updated before the chat tab is looked
// at, so a closed chat loses nothing.
int32_t com_user_ft_message_recv(int32_t mode, int32_t flags, T_Uc* uc, uint32_t archive_id, const char* text,
                                 int32_t length, uint32_t time, uint32_t* out_id, int32_t* out_missing)
{
    if (out_id) *out_id = 0;
    if (out_missing) *out_missing = 0;
    if (length <= 0 || text[0] != '{') return length;
    uint32_t id = 0, kb = 0;
    uint8_t type = 0;
    char name[64];
    if (!com_user_ft_message_parse_id(text, length, &id, &type, name, &kb)) {
        ttp_os_log("com_user_ft_message_recv id not found!\n");
        return length;
    }
    // The name came from the peer and becomes part of a local path, so it is corrected before the
    // log or the disk sees it.
    if (com_os_fix_path(name)) ttp_os_log("ft_message_recv invalid os fname changed to %s\n", name);
    if (!uc) {
        ttp_os_log("com_user_ft_message_recv uc null\n");
        return 0;
    }
    if (out_id) *out_id = id;
    const bool from_peer = flags & kFtMsg_FromPeer;
    const bool live = flags & kFtMsg_Live;
    uint8_t status;
    if (from_peer) {
        T_RlEntry e{};
        bool found = com_user_recv_log_find(type, &uc->uid.name, uc->did.name, id, &e) >= 0;
        bool start = false;
        if (found) {
            ttp_os_log("com_user_ft_message_recv %u exists status %c\n", id, e.status);
            status = e.status;
            // The log alone is not enough, as the user may have moved or deleted the file. An
            // entry whose path cannot be built counts as missing too.
            if (status == kRl_Complete || status == kRl_Missing) {
                char path[kFtPath];
                if (!com_user_recv_log_fpath(&e, path) || !db_os_file_exists(path)) {
                    ttp_os_log("com_user_ft_message_recv existing %u status C not found\n", id);
                    com_user_recv_log_set_status(type, &uc->uid.name, uc->did.name, id, kRl_Missing, nullptr);
                    if (out_missing) *out_missing = 1;
                    return 0;
                }
            } else if (status == kRl_SenderCancel && live) {
                // A live offer after the sender canceled is a new one: the old entry is updated
                // with id 0, and clearing found sends it through the path for unknown items. A
                // replayed text keeps the canceled status.
                e.id = 0;
                int32_t at = com_user_recv_log_find(type, &uc->uid.name, uc->did.name, id, nullptr);
                com_user_recv_log_update(type, at, &e);
                ttp_os_log("com_user_ft_message_recv new %u delete RL_ST_SENDER_CANCEL\n", id);
                found = false;
                status = kRl_Offered;
            }
        }
        if (!found) {
            const bool avm = type == 'A' || type == 'V' || type == 'P';
            // Only live offers are requested by themselves, and then audio, video and photos
            // regardless of file_offer. Replaying old messages therefore starts no transfer.
            status = live && (avm || uc->file_offer == 1) ? kRl_Requested : kRl_Offered;
            start = status == kRl_Requested;
        }
        if (start) {
            ttp_os_log("com_user_ft_message_recv autorecv %u\n", id);
            request_item(uc, id, type, name, kb);
            com_user_ft_connect(uc, true);
        }
        if (avm_kind(type)) {
            // The index is filled from live offers alone, so replaying the archive adds no
            // entries. The entry must exist before com_user_avm_recv_complete is told about its
            // id.
            if (live) {
                const bool complete = status == kRl_Complete;
                com_user_avm_idx_add(uc, id, time, type, complete ? kAvm_Complete : 0, name, archive_id);
                if (complete) com_user_avm_recv_complete(uc, id);
            }
            if (mode != 1) return 0;
        }
    } else {
        if (avm_kind(type)) {
            char path[kFtPath];
            if (mode != 1) return 0;
            // A sent audio, video or photo item gets a line only while its file can still be
            // found; plain files and folders skip this check.
            if (!com_user_ft_get_path(path, uc, true, true, name)) {
                ttp_os_log("com_user_ft_message_recv sent avm %u not found\n", id);
                return 0;
            }
        }
        status = com_user_sent_state_get_status(uc, id);
    }
    if (mode == 0 || uc->chat_tab < 0) return 0;
    char line[512], who[24];
    com_user_ft_message_text(!from_peer, status, id, type, name, kb, line, sizeof line);
    com_string_from_uname(who, from_peer ? &uc->uid.name : &g_myID.names[0]);
    // Bit 0x20 is set here as it is on the sender's own line (32 above); the flags above the low
    // byte are not passed on.
    av_UI_ChatWindow_AppendMessage(uc->chat_tab, who, line, time, (flags & 0xFF) | 0x20);
    return length;
}


// The replay form: mode 1 and without the live flag, so nothing is requested. Returns 1 for any
// text with a file tag, whether or not a line was shown; gone tells the caller that a finished
// item's file is missing.
int32_t com_user_ft_message_recv(T_Uc* uc, const char* text, uint32_t tree_id, uint32_t time, uint32_t* ft_id,
                                 int32_t* gone)
{
    if (ft_id) *ft_id = 0;
    if (gone) *gone = 0;
    uint32_t id = 0;
    if (!uc || !com_user_ft_parse_message_type(text, static_cast<int32_t>(strlen(text)), &id)) return 0;
    // The archive does not say who sent it: an item in the peer's sent
    // state is one this user offered.
    int32_t flags = com_user_sent_state_get_status(uc, id) ? 0 : kFtMsg_FromPeer;
    com_user_ft_message_recv(1, flags, uc, tree_id, text, static_cast<int32_t>(strlen(text)), time, ft_id, gone);
    return 1;
}

// Returns 1 even when the offer is dropped or uc is null, so that the caller does not treat it as
// an ordinary message. A photo offered with the letter 'F' returns 0 here, because just the tag is
// read.
int32_t ft_message_recv_av(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t length)
{
    uint32_t id = 0;
    uint8_t type = com_user_ft_parse_message_type(text, length, &id);
    if (!avm_kind(type)) return 0;
    if (!uc) return 1;
    // The offer as a string of its own: the text need not end within length.
    char offer[512];
    int32_t n = 0;
    while (n < length && n < static_cast<int32_t>(sizeof offer) - 1 && text[n]) n++;
    memcpy(offer, text, static_cast<size_t>(n));
    offer[n] = 0;
    switch (uc->avm_setting) {
    case 0:
        com_user_avm_recv_confirm(uc, cmh, offer);
        break;
    case 1: {
        // Filed before the offer is processed, because the index entry made by
        // com_user_ft_message_recv stores this archive id.
        const uint32_t archive = com_ab_log_message(uc, cmh, offer, kAvmLogIncoming);
        // Only a contact with an active record has the item requested; otherwise the offer is just
        // filed.
        T_Uc* active = uc_db_active_get(uc->did.name, &uc->uid.name);
        if (active) {
            com_user_ft_message_recv(1, kFtMsg_FromPeer | kFtMsg_Live, active, archive, offer, n,
                                     cmh ? cmh->sender_time : com_local_time(), nullptr, nullptr);
        }
        break;
    }
    default:
        break;   // refused: dropped
    }
    return 1;
}

// Options open the dialog, a sent item opens from its sent state, and a received one opens when
// its file is there, or else is requested.
void com_user_ft_message_click(T_Uc* uc, uint32_t id, uint8_t type, const char* line, bool from_peer, bool options)
{
    if (!uc) return;
    av_UI_ChatSetFTStatus("");
    char name[64];
    uint32_t kb = 0;
    if (!com_user_ft_message_parse_fn(line, static_cast<int32_t>(strlen(line)), name, &kb)) return;
    com_os_fix_path(name);
    if (!from_peer && options) {
        com_user_fto_open(uc, true, com_user_sent_state_get_status(uc, id), name, id, kb, type);
        return;
    }
    if (!from_peer) {
        char path[kFtPath];
        uint8_t t = 0;
        // Opening a sent item needs the path kept in its sent state; without one the click does
        // nothing.
        if (!com_user_sent_state_find(uc, nullptr, id, path, &t)) return;
        if (avm_kind(type)) com_user_avm_load_id(uc, id, 0);
        else ui_browser_navigate_file("", path, 0, 1);
        return;
    }
    // An offer that was merely shown has no log entry, so finding none means that it is still
    // open.
    T_RlEntry e{};
    uint8_t status = kRl_Offered;
    if (com_user_recv_log_find(type, &uc->uid.name, uc->did.name, id, &e) >= 0) {
        ttp_os_log("com_user_ft_message_click %u exists status %c type %c\n", id, e.status, type);
        status = e.status;
        if (status == kRl_Complete) {
            char path[kFtPath];
            if (com_user_recv_log_fpath(&e, path) && db_os_file_exists(path)) {
                if (options) {
                    com_user_fto_open(uc, false, status, name, id, kb, type);
                    return;
                }
                if (avm_kind(type)) {
                    com_user_avm_load_id(uc, id, 0);
                    return;
                }
                ttp_os_log("com_user_ft_message_click navigate %s\n", path);
                ui_browser_navigate_file("", path, 0, 1);
                return;
            }
            ttp_os_log("com_user_ft_message_click existing %u status C not found\n", id);
            // The file is gone, so the item is treated as offered again, and the same click asks
            // the peer for it once more.
            status = kRl_Offered;
        }
    }
    if (options) {
        com_user_fto_open(uc, false, status, name, id, kb, type);
        return;
    }
    if (status == kRl_Offered) {
        request_item(uc, id, type, name, kb);
        com_user_ft_connect(uc, true);
        // The log now says requested, so the visible line has to follow.
        ft_chat_line(uc, id, type, name, kb, kRl_Requested, true);
    } else if (status == kRl_Requested) {
        // Already logged, so a further click just asks for the connection again.
        com_user_ft_connect(uc, true);
    }
}

// Extension channels: a file message whose tag carries a four-character
// channel code after the type. The table is fixed at 16 entries and no
// operation of this program fills it, so every channel message is consumed
// with the "ignored" line; the lookup stays so a handler, once added, is
// the one that decides.
namespace {

constexpr int32_t kXChannelMax = 16;

// The code holds the first channel character in its top byte.
struct T_FtXChannel {
    uint32_t code;
    T_FtXChannelHandler handler;
};

T_FtXChannel g_xchannels[kXChannelMax];
int32_t g_xchannel_count = 0;

void code_chars(uint32_t code, char c[4])
{
    // Undoes the packing in com_user_ft_xchannel_id: 0x58434831 gives 'X', 'C', 'H', '1' with
    // shifts of 24, 16, 8 and 0.
    for (int i = 0; i < 4; i++) c[i] = static_cast<char>(code >> (24 - 8 * i));
}

}  // namespace

T_FtXChannelHandler com_user_ft_xchannel_notify(uint32_t code)
{
    for (int32_t i = 0; i < g_xchannel_count; i++)
        if (g_xchannels[i].code == code) return g_xchannels[i].handler;
    return nullptr;
}

uint32_t com_user_ft_xchannel_id(const char* text, int32_t length, uint32_t* out_id)
{
    char head[48];
    int32_t n = length < static_cast<int32_t>(sizeof head) - 1 ? length : static_cast<int32_t>(sizeof head) - 1;
    if (!text || n <= 0) return 0;
    memcpy(head, text, static_cast<size_t>(n));
    head[n] = 0;
    uint32_t id = 0;
    char type = 0;
    char c[4];
    // All six values are needed: "{ID=5,F,XCH1}" has them, while "{ID=5,F}" stops after two and
    // returns 0. The closing brace does not affect the count, so it is not enforced.
    if (sscanf(head, "{ID=%u,%c,%c%c%c%c}", &id, &type, &c[0], &c[1], &c[2], &c[3]) != 6) return 0;
    if (out_id) *out_id = id;
    uint32_t code = 0;
    // The cast to an unsigned byte keeps characters from 0x80 up from setting the bits above them.
    for (char ch : c) code = code << 8 | static_cast<uint8_t>(ch);
    return code;
}

// A text with a channel code yields 1 whether it is handled, refused or ignored, so it does not
// end up as an ordinary file message. With check_only the handler is not called.
int32_t ft_xchannel_recv(T_Uc* uc, const char* text, int32_t length, int32_t check_only)
{
    uint32_t id = 0;
    uint32_t code = com_user_ft_xchannel_id(text, length, &id);
    if (code == 0) return 0;
    if (check_only) return 1;
    char c[4];
    code_chars(code, c);
    ttp_os_log("com_user_ft_xchannel_message_recv %c%c%c%c\n", c[0], c[1], c[2], c[3]);
    T_FtXChannelHandler handler = com_user_ft_xchannel_notify(code);
    if (!handler) {
        ttp_os_log("file channel %c%c%c%c ignored, no handler found\n", c[0], c[1], c[2], c[3]);
        return 1;
    }
    char name[kFtName];
    uint32_t kb = 0;
    // The parser can write 64 bytes, so kFtName must not be smaller than that.
    if (!com_user_ft_message_parse_fn(text, length, name, &kb)) return 1;
    if (handler(0, uc->uid.name.name, name, kb, id) == 0) {
        ttp_os_log("F_Recv_Notify canceled: %s\n", name);
        return 1;
    }
    com_user_ft_message_recv(0, kFtXChannelFlags, uc, 0, text, length, 0, nullptr);
    return 1;
}

// Rebuilds the path of the received file under the user's "files" folder and the peer's name, and
// hands it to the handler in phase 1. The handler's result is ignored here, and without a path it
// is not called.
void com_user_ft_xchannel_complete(T_Uc* uc, uint32_t code, const char* name, uint32_t kb, uint32_t id)
{
    char c[4];
    code_chars(code, c);
    ttp_os_log("com_user_ft_xchannel_complete %c%c%c%c %s\n", c[0], c[1], c[2], c[3], name);
    T_FtXChannelHandler handler = com_user_ft_xchannel_notify(code);
    if (!handler) {
        ttp_os_log("com_user_ft_xchannel_complete %c%c%c%c ignored, no handler found\n", c[0], c[1], c[2], c[3]);
        return;
    }
    char peer[kFtSource];
    strncpyn(peer, com_user_ft_uname(&uc->uid.name), sizeof peer);
    char path[kFtPath];
    if (com_make_user_path(path, g_myID.folder, "files", peer, name) != 1) return;
    handler(1, uc->uid.name.name, path, kb, id);
}

void com_user_ft_messages_shutdown()
{
    // The pointer is cleared so that a second shutdown is harmless and a later com_user_ft_get_cfi
    // allocates anew.
    delete[] g_cfi;
    g_cfi = nullptr;
}
