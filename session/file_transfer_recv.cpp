// The receiving side of file transfer: whether an offered item may come
// in (the contact's transfer permission and the permission dialog), where
// it goes or whether it is already on disk, resuming a partial file from
// its ".finfo", finishing a requested item, the requests (38, 39, 48) this
// side sends for its records, and canceling. Everything a peer names is
// written only under "files:<peer>:"; the found check may also read the
// folder of the user an item first came from and this side's own send log.
#include <cstdio>
#include <cstring>

#include "addressbook/session_calls.h"
#include "addressbook/uc_db.h"
#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/uc_calls.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "session/cc_ops.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"
#include "session/file_transfer_state.h"
#include "session/session_actions.h"
#include "session/user_statements.h"

namespace {

// The callers here pass the peer's name and then the item's name, so the text with this number
// must be a format that takes at most two strings, in that order. A line over 255 characters is
// cut.
void show(uint32_t text, const char* a, const char* b, bool requested)
{
    char line[256];
    snprintf(line, sizeof line, uss(text), a, b);
    ttp_os_log("%s\n", line);
    com_user_ft_set_status(line, requested);
}

bool is_photo_name(const char* name) { return com_user_ft_is_jpg(name); }

// Asks the viewer about one record. An id of 0 marks a URL, which has its own wording. The dialog
// is given the record's pointer and the contact's names as strings, and
// com_user_recv_dialog_complete uses them to find both again when the answer comes.
void open_permit_dialog(T_Uc* uc, T_Ft* ft)
{
    const bool file = ft->id != 0;
    char who[24], text[512], buttons[4][64];
    com_string_from_uname(who, &uc->uid.name);
    snprintf(text, sizeof text, uss(file ? 78 : 83), who, ft->name);
    const bool logged_on = g_hcim != nullptr;
    if (logged_on) strncatn(text, uss(86), sizeof text);
    strncatn(text, uss(87), sizeof text);
    strncatn(text, uss(88), sizeof text);
    snprintf(buttons[0], 64, "%s", uss(file ? 79 : 84));
    snprintf(buttons[1], 64, uss(80), who);
    snprintf(buttons[2], 64, "%s", uss(file ? 81 : 85));
    snprintf(buttons[3], 64, uss(82), who);
    // A dialog that does not open counts as a refusal, so the record is not left waiting for an
    // answer that cannot come.
    if (!ui_browser_permit_dialog(uss(89), text, buttons, logged_on ? 0 : 1, ft, uc->did.name, uc->uid.name.name)) {
        ft->st = kFt_RecvRefused;
        return;
    }
    // dialog_open holds back further dialogs for this contact until the answer clears it. asked
    // marks this record as one the viewer has seen, and an answer for a record without it is
    // ignored.
    uc->dialog_open = 1;
    ft->asked = 1;
    // A recording being played waits while its viewer answers.
    if (uc->st == kUcst_Playout) AVF_com_playout_pause(1);
}

// A URL record ends here and is deleted, so a caller walking the queue must read next beforehand
// and not touch ft afterwards. A file record only changes state; com_user_request_recvfile sends
// the request for it later.
void accept(T_Uc* uc, T_Ft* ft)
{
    if (ft->id == 0) {
        if (ft->st == kFt_RecvAskOpen && com_user_ft_url_allowed(ft->name)) ui_browser_navigate(ft->name, 1);
        ttp_os_log("Receive non-file URL %s\n", ft->name);
        com_user_ft_delete(ft_queue(uc, kFtQRecv), ft);
        return;
    }
    ft->st = ft->st == kFt_RecvAskOpen ? kFt_RecvPermitOpen : kFt_RecvPermitChild;
}

bool waiting(const T_Ft* ft) { return ft->st == kFt_RecvAskChild || ft->st == kFt_RecvAskOpen; }

// Asked about, or decided with the request for it still to go out.
bool undecided(const T_Ft* ft) { return ft->st >= kFt_RecvAskChild && ft->st <= kFt_RecvRefused; }

// The connect-queue form of a requested record: state 17, the peer's
// domain in path and its address text in source.
void to_connect_queue(T_Uc* uc, T_Ft* ft)
{
    // The caller has already taken ft off its old queue, since the record has a single next link.
    // path stops being a file path here, so anything derived from it, such as the temporary file's
    // path, must be dealt with before this call.
    com_user_ft_close(ft);
    ft->st = kFt_Connect;
    strncpyn(ft->path, uc->did.name, kFtPath);
    com_string_from_uname(ft->source, &uc->uid.name);
    com_user_ft_enqueue(&g_ftm.connect_queue, ft);
}

}  // namespace

bool com_user_ft_url_allowed(const char* text)
{
    const char* colon = strchr(text, ':');
    const char* slash = strchr(text, '/');
    // No scheme: a colon only after the first '/' (or none at all).
    if (!colon || (slash && slash < colon)) return true;
    return com_strcasepcmp(text, "http:") == 0 || com_strcasepcmp(text, "https:") == 0;
}

// Bounds the offers of one contact that are still undecided. They are counted afresh from the
// queue at each call, so no counter has to be kept in step when records change state or leave.
bool com_user_ft_waiting_full(T_Uc* uc)
{
    int32_t n = 0;
    for (T_Ft* f = *ft_queue(uc, kFtQRecv); f; f = f->next) n += undecided(f);
    if (n < kFtWaitingMax) {
        uc->ft_waiting_full = 0;
        return false;
    }
    // The flag keeps the log to one line for a run of refusals. It is cleared once the count is
    // below the limit again, so the next run is logged too.
    if (!uc->ft_waiting_full) ttp_os_log("%d waiting offers from %s: further ones refused\n", n, uc->uid.name.name);
    uc->ft_waiting_full = 1;
    return true;
}

// Settles a waiting record by the contact's permission: 1 lets it in, 2 refuses it, and other
// values ask the viewer. The result is left in ft->st, which still holds the waiting state when a
// dialog was opened or is already open. The record is not removed here, so callers may go on
// walking the queue.
void com_user_check_permit(T_Uc* uc, T_Ft* ft)
{
    const bool open = ft->st == kFt_RecvAskOpen;
    // A played recording names its contact without proof: nothing it
    // carries comes in without asking, whatever the contact may send.
    const bool played = uc->st == kUcst_Playout;
    switch (uc->transfer_permission) {
    case 1:
        // Leaving the switch sends a played item on to the dialog even though the contact may send
        // freely. A permission of 2 still refuses it without asking.
        if (played) break;
        ft->st = open ? kFt_RecvOpen : kFt_RecvChild;
        return;
    case 2:
        ft->st = kFt_RecvRefused;
        return;
    default:
        break;
    }
    // The record keeps its waiting state. com_user_recv_dialog_complete calls this method again
    // for the waiting records once the open dialog is answered.
    if (uc->dialog_open) {
        ttp_os_log("com_user_check_permit id %u dialog already open\n", ft->id);
        return;
    }
    // A photo from a live contact needs no question. The test comes after the one for an open
    // dialog, so a photo offered meanwhile waits with the others until that dialog closes.
    if (!played && is_photo_name(ft->name)) {
        ft->st = open ? kFt_RecvOpen : kFt_RecvChild;
        return;
    }
    open_permit_dialog(uc, ft);
}

// Puts a URL through the same permission check as an offered file. The record outlives this call
// only while it waits for the viewer; a refused or accepted one is deleted before returning.
void com_user_ft_ask_url(T_Uc* uc, const char* url)
{
    if (!uc || !url || !url[0]) return;
    if (com_user_ft_waiting_full(uc)) return;
    T_Ft** recv = ft_queue(uc, kFtQRecv);
    T_Ft* ft = com_user_ft_new(recv);
    if (!ft) {
        ttp_os_log("com_user_ft_ask_url could not allocate ft\n");
        return;
    }
    strncpyn(ft->name, url, sizeof ft->name);
    ft->type = 'F';
    // With this set, com_user_ft_send_url_req changes the record's state without sending the peer
    // anything.
    ft->from_recording = 1;
    ft->st = kFt_RecvAskOpen;
    com_user_check_permit(uc, ft);
    if (ft->st == kFt_RecvRefused) {
        com_user_ft_delete(recv, ft);
        return;
    }
    if (waiting(ft)) {
        show(71, uc->uid.name.name, ft->name, false);
        return;
    }
    // Only a live contact's own permission lets a URL through unasked.
    ttp_os_log("Receive non-file URL %s\n", ft->name);
    if (com_user_ft_url_allowed(ft->name)) ui_browser_navigate(ft->name, 1);
    com_user_ft_delete(recv, ft);
}

// Applies the viewer's answer: 2 accepts the item, 0 refuses it, 3 accepts what is waiting and
// later offers, and 1 refuses what was not requested and later offers. The contact is looked up by
// name because it may have gone while the dialog was open.
void com_user_recv_dialog_complete(const char* domain, const char* user, T_Ft* ft, int32_t choice)
{
    T_Uc* uc = nullptr;
    int32_t index = 0;
    while (T_Uc* u = uc_db_active_next(&index)) {
        if (com_strcasecmp(u->did.name, domain) == 0 && com_strcasecmp(u->uid.name.name, user) == 0) {
            uc = u;
            break;
        }
    }
    if (!uc) return;
    T_Ft** q = ft_queue(uc, kFtQRecv);
    // The record may also have been canceled and freed meanwhile, so its pointer is first looked
    // for on the queue and only then read. The order of these tests matters.
    if (com_user_ft_find_ft(*q, ft) && waiting(ft) && ft->asked) {
        switch (choice) {
        case 2:
            show(77, uc->uid.name.name, ft->name, false);
            accept(uc, ft);
            break;
        case 0:
            show(76, uc->uid.name.name, ft->name, false);
            // The peer has no id by which a URL could be refused, so its record goes at once. A
            // file is only marked, and the request pass below tells the peer before removing it.
            if (ft->id == 0) com_user_ft_cancel_recv_ft(uc, ft);
            else ft->st = kFt_RecvRefused;
            break;
        case 1:
            // Records already permitted are turned to refused as well. Items this side requested
            // itself keep their state and go on.
            for (T_Ft* f = *q; f; f = f->next) {
                if (!f->requested) f->st = kFt_RecvRefused;
                show(76, uc->uid.name.name, f->name, false);
            }
            uc->transfer_permission = 2;
            CC_com_url_recv_set(uc->cc, false);
            break;
        case 3: {
            T_Ft* next = nullptr;
            for (T_Ft* f = *q; f; f = next) {
                // accept deletes URL records, so the link has to be read first.
                next = f->next;
                if (!waiting(f)) continue;
                show(77, uc->uid.name.name, f->name, false);
                accept(uc, f);
            }
            uc->transfer_permission = 1;
            break;
        }
        default:
            break;
        }
        // Sends what the choice has just decided, before the remaining records are looked at
        // again.
        com_user_request_recvfile(uc, 0);
    }
    // Cleared even when the answered record is gone, or no later offer of this contact could open
    // a dialog. The loop then stops at the first record that opens a new one.
    uc->dialog_open = 0;
    for (T_Ft* f = *q; f && !uc->dialog_open; f = f->next)
        if (waiting(f)) com_user_check_permit(uc, f);
}

// Tells whether the item at path is the one offered. A file of 1000 bytes with a resource fork of
// 100 matches an offer of 1000 (both forks) or 900 (data only), and size is set to the one that
// matched. A folder is compared by its dates alone and gives size 0.
bool com_user_ft_found(const char* path, T_Ft* ft, uint32_t* size, bool* is_folder)
{
    uint32_t total = 0, rsrc = 0;
    if (db_os_file_size_rsrc(path, &total, &rsrc) != 1) return false;
    *is_folder = db_os_file_is_dir(path) == 1;
    if (!*is_folder && ft->total != total && ft->total != total - rsrc) return false;
    uint32_t c = 0, m = 0;
    // Dates that cannot be read do not rule out a match; dates that can be read must both agree.
    if (db_os_file_get_date(path, &c, &m) != 1) {
        ttp_os_log("could not get date for %s\n", path);
    } else if (c != ft->cdate || m != ft->mdate) {
        ttp_os_log(*is_folder ? "dir date mismatch ft %d %d file %d %d\n" : "file date mismatch ft %d %d file %d %d\n",
                   ft->cdate, ft->mdate, c, m);
        return false;
    }
    *size = *is_folder ? 0 : (ft->total == total ? total : total - rsrc);
    return true;
}

// Sets ft->path to where the item is or will go. out receives the full path of a file that is
// already here and otherwise stays empty, so true with an empty out means a folder or an item
// still to be received. False means no folder could be made for it.
bool com_user_source_resolve(T_Uc* uc, char* out, T_Ft* ft)
{
    ttp_os_log("source_resolve %s %s\n", ft->source, ft->name);
    out[0] = 0;
    if (ft->type == 'A' || ft->type == 'V' || ft->type == 'P') {
        char folder[kFtPath];
        if (!com_user_avm_recv_path(uc, folder)) {
            ttp_os_log("com_user_source_resolve could not make path %s\n", ft->name);
            return false;
        }
        ttp_os_log("com_user_source_resolve avmsg path %s\n", folder);
        strncpyn(ft->path, folder, kFtPath);
        return true;
    }
    char peer[kFtSource];
    strncpyn(peer, com_user_ft_uname(&uc->uid.name), sizeof peer);
    char candidate[kFtPath];
    // The length is tested before the disk is asked, so a cut path is never looked up as if it
    // were the item's.
    bool have = snprintf(candidate, sizeof candidate, "%s%s:%s", g_ftm.files_base, peer, ft->name) <
                    static_cast<int>(sizeof candidate) &&
                db_os_file_exists(candidate) == 1;
    if (!have) {
        char own[kFtSource];
        strncpyn(own, com_user_ft_uname(&g_myID.names[0]), sizeof own);
        // An item that first came from this side is looked up in the send log, which gives the
        // path it was sent from.
        if (strcmp(ft->source, own) == 0) {
            have = com_user_sent_log_find(uc, ft->name, 0, candidate) && db_os_file_exists(candidate) == 1;
        } else if (strcmp(ft->source, peer) != 0 && com_user_ft_one_component(ft->source)) {
            // A third user's folder, looked at only when the peer's text
            // names exactly one folder.
            have = snprintf(candidate, sizeof candidate, "%s%s:%s", g_ftm.files_base, ft->source, ft->name) <
                       static_cast<int>(sizeof candidate) &&
                   db_os_file_exists(candidate) == 1;
        }
    }
    uint32_t size = 0;
    bool folder = false;
    if (have && com_user_ft_found(candidate, ft, &size, &folder)) {
        if (folder) {
            strncpyn(ft->path, candidate, kFtPath);
        } else {
            // size equals ft->total here, so the offset says that nothing is left to receive. The
            // same offset goes to the peer with the request.
            ft->offset = size;
            strncpyn(out, candidate, kFtPath);
            strncpyn(ft->path, candidate, kFtPath);
            // Keeps the folder with its colon: "V:files:bob:a.txt" leaves "V:files:bob:".
            char* last = strrchr(ft->path, ':');
            if (last) last[1] = 0;
        }
        ttp_os_log("Found path %s %s\n", candidate, ft->name);
        return true;
    }
    char made[kFtPath];
    if (!com_user_ft_recv_folder(uc, ft, made)) {
        ttp_os_log("proc_request_sendfile could not make path %s\n", ft->name);
        return false;
    }
    strncpyn(ft->path, made, kFtPath);
    return true;
}

// Name and both dates decide, not the id. ft itself is passed over, so it may already be on the
// queue when this is asked.
bool com_user_ft_recv_duplicate(T_Uc* uc, const T_Ft* ft)
{
    for (T_Ft* f = *ft_queue(uc, kFtQRecv); f; f = f->next)
        if (f != ft && f->cdate == ft->cdate && f->mdate == ft->mdate && strcmp(f->name, ft->name) == 0) return true;
    return false;
}

// Returns the bytes already held, or 0 when the item has to start from the beginning. The path is
// set first because the temporary file's name is made from it and the id: "V:files:bob:" with 42
// gives "V:files:bob:42".
uint32_t com_user_ft_recv_resume(T_Uc* uc, T_Ft* ft)
{
    if (uc->peer_build <= 41) return 0;
    char folder[kFtPath];
    bool avm = ft->type == 'A' || ft->type == 'V' || ft->type == 'P';
    if (avm ? !com_user_avm_recv_path(uc, folder) : !com_user_ft_recv_folder(uc, ft, folder)) {
        ttp_os_log("com_user_ft_recv_resume could not make path %s\n", ft->name);
        return 0;
    }
    strncpyn(ft->path, folder, kFtPath);
    char temp[kFtPath];
    T_Ft info{};
    if (!com_user_ft_temp_path(ft, temp) || !com_user_ft_finfo_read(temp, &info)) return 0;
    // The partial file counts only when its side file names the same id and dates. An item changed
    // since then starts over.
    if (info.cdate != ft->cdate || info.mdate != ft->mdate || info.id != ft->id) return 0;
    uint32_t held = 0, rsrc = 0;
    if (db_os_file_size_rsrc(temp, &held, &rsrc) != 1 || held == 0) return 0;
    com_user_ft_close(ft);
    ft->data_ref = static_cast<int16_t>(db_os_file_open(temp));
    if (ft->data_ref <= 0) {
        ttp_os_log("com_user_ft_recv_resume could not open temp %s\n", temp);
        return 0;
    }
    // Set only once the file is open; it is what lets a later cancel remove the temporary file.
    ft->temp_owned = 1;
    ft->total = info.total;
    ft->data_length = info.data_length;
    ft->creator = info.creator;
    ft->ftype = info.ftype;
    // held covers both forks. With 900 data bytes of 1000 and 950 held, the offset is 950 and the
    // resource fork is positioned at 50.
    ft->offset = held;
    if (ft->total > ft->data_length) {
        ft->rsrc_ref = static_cast<int16_t>(db_os_file_open_rsrc(temp));
        if (ft->rsrc_ref <= 0) ttp_os_log("Could not open write rsrc fork\n");
        else db_os_file_goto_rsrc(ft->rsrc_ref, static_cast<int32_t>(rsrc));
    }
    ttp_os_log("com_user_ft_recv_resume path %s\nname %s id = %u length = %d tlength %d rlength %d\n", ft->path,
               ft->name, ft->id, held, ft->total, rsrc);
    return held;
}

bool com_user_ft_write_rfinfo(const T_Ft* ft)
{
    char temp[kFtPath];
    return com_user_ft_temp_path(ft, temp) && com_user_ft_finfo_write(temp, ft);
}

// Marks the item complete in the log and the chat. e starts zeroed, so without a log entry the
// size is worked out from the total: 5000 bytes give 5000 / 1024 + 1 = 5.
void com_user_ft_recv_complete(T_Uc* uc, T_Ft* ft)
{
    ttp_os_log("com_user_ft_recv_complete ft_id %u fname %s\n", ft->id, ft->name);
    T_RlEntry e{};
    const int32_t at = com_user_recv_log_find(ft->type, &uc->uid.name, uc->did.name, ft->id, &e);
    if (at >= 0) {
        e.status = kRl_Complete;
        // A top item that met a file of its name came in under another:
        // the entry names the file it is.
        if (ft->renamed && !strchr(ft->name, ':') && strlen(ft->name) < sizeof e.name)
            strncpyn(e.name, ft->name, sizeof e.name);
        com_user_recv_log_update(ft->type, at, &e);
    }
    if (ft->type == 'A' || ft->type == 'V' || ft->type == 'P') com_user_avm_recv_complete(uc, ft->id);
    else com_message_alert(uc, 1);
    ft_chat_line(uc, ft->id, ft->type, ft->name, e.kb ? e.kb : ft->total / 1024 + 1, kRl_Complete, true);
    com_user_ft_request_url(uc, 1);
}

void com_user_request_recvfile(T_Uc* uc, int32_t)
{
    T_Ft* next = nullptr;
    for (T_Ft* f = *ft_queue(uc, kFtQRecv); f; f = next) {
        next = f->next;
        if (f->st == kFt_RecvPermitChild || f->st == kFt_RecvPermitOpen || f->st == kFt_RecvRefused)
            com_user_ft_send_url_req(uc, f);
    }
    com_user_ft_request_url(uc, 0);
}

// Sends the statement that fits the record's state and moves the state on only when it was sent. A
// failed send changes nothing, so the next pass tries again. A refused record is removed here, so
// callers must not use ft afterwards.
void com_user_ft_send_url_req(T_Uc* uc, T_Ft* ft)
{
    ttp_os_log("com_user_ft_send_url_req ft_id %u ft_st %d\n", ft->id, ft->st);
    if (ft->from_recording) {
        if (ft->st == kFt_RecvPermitChild) ft->st = kFt_RecvChild;
        else if (ft->st == kFt_RecvPermitOpen) ft->st = kFt_RecvOpen;
        else if (ft->st == kFt_ReqDue) ft->st = kFt_RecvRequested;
        // Nobody to tell: a refusal goes at once.
        else if (ft->st == kFt_RecvRefused) com_user_ft_cancel_recv_ft(uc, ft);
        return;
    }
    if (!uc->tc) return;
    // With a connection in each direction only the owner's side sends. The other side keeps its
    // records as they are.
    if (uc->tc_client && uc->tc_server && !com_uc_owner(uc)) {
        ttp_os_log("com_user_ft_send_url_req double-connected client %d server %d\n", uc->tc_client != nullptr,
                   uc->tc_server != nullptr);
        return;
    }
    uint8_t type;
    uint8_t next;
    switch (ft->st) {
    case kFt_RecvPermitChild: type = kUserSt_UrlReq, next = kFt_RecvChild; break;
    case kFt_RecvPermitOpen: type = kUserSt_UrlReq, next = kFt_RecvOpen; break;
    case kFt_RecvRefused: type = kUserSt_FileCancel, next = kFt_RecvRefused; break;
    case kFt_ReqDue: type = kUserSt_UrlInit, next = kFt_RecvRequested; break;
    default: return;
    }
    if (!com_user_ft_send_id(uc, type, ft->id, ft->offset)) return;
    ttp_os_log("url_req sent st %u -> %u\n", ft->st, next);
    if (ft->st == kFt_RecvRefused) {
        com_user_ft_cancel_recv_ft(uc, ft);
        return;
    }
    if (ft->st == kFt_ReqDue) {
        // A new request: what children the folder brings counts afresh.
        ft->children = 0;
        ft->child_bytes = 0;
    }
    ft->st = next;
}

// The 4-byte header and two longs fill the 12 bytes exactly. False means nothing went out, and the
// caller must leave its record's state alone.
bool com_user_ft_send_id(T_Uc* uc, uint8_t type, uint32_t id, uint32_t value)
{
    if (!uc->tc || com_ttp_request_send_available(uc->tc) < 2) return false;
    uint8_t out[12];
    uint8_t* p = com_pack_com_sta(out, out + sizeof out, type, 0, 8);
    p = com_pack_long(p, out + sizeof out, id);
    p = com_pack_long(p, out + sizeof out, value);
    return com_ttp_connected_request(uc->tc, 0, uc, out, static_cast<uint32_t>(p - out)) == kComTtp_Sent;
}

// Takes ft off the receive queue. A requested top record moves to the connect queue, and its
// partial file stays on disk where com_user_ft_recv_resume can find it. A requested child and an
// unrequested record are deleted.
void com_user_ft_cancel_recv_ft(T_Uc* uc, T_Ft* ft)
{
    com_user_ft_close(ft);
    T_Ft** q = ft_queue(uc, kFtQRecv);
    if (ft->requested) {
        if (!com_user_ft_find_ft(*q, ft)) {
            ttp_os_log("com_user_ft_cancel_recv_ft async NOT FOUND! id = %u parent %u\n", ft->id, ft->parent_id);
            return;
        }
        ttp_os_log("com_user_ft_cancel_recv_ft async id = %u parent %u\n", ft->id, ft->parent_id);
        if (ft->parent_id && ft->parent_id != ft->id) {
            ttp_os_log("com_user_ft_cancel_recv_ft delete child %u %s\n", ft->id, ft->name);
            com_user_ft_delete(q, ft);
        } else {
            com_user_ft_dequeue(q, ft);
            to_connect_queue(uc, ft);
            ttp_os_log("com_user_ft_cancel_recv_ft move to g_ft_recv %u %s\n", ft->id, ft->name);
        }
    } else {
        char temp[kFtPath], own[kFtPath];
        // Only a temporary file this record made or resumed goes, and only
        // under the peer's own folder: a file of that name may be one
        // received earlier, and a record found in a third user's folder
        // points there and is only read.
        bool fits = snprintf(own, sizeof own, "%s%s:", g_ftm.files_base, com_user_ft_uname(&uc->uid.name)) <
                    static_cast<int>(sizeof own);
        // The prefix ends in a colon, so the folder of "bob" does not match that of "bobby".
        if (fits && ft->temp_owned && ft->path[0] && com_user_ft_temp_path(ft, temp) &&
            strncmp(temp, own, strlen(own)) == 0) {
            db_os_file_remove(temp);
            char side[kFtPath];
            if (snprintf(side, sizeof side, "%s.finfo", temp) < static_cast<int>(sizeof side)) db_os_file_remove(side);
        }
        com_user_ft_delete(q, ft);
    }
    com_user_ft_recv_inprogress_update(false);
}

void com_user_ft_cancel_recv_uc(T_Uc* uc, bool all)
{
    ttp_os_log("com_user_ft_cancel_recv_uc all %d %s\n", all, uc->uid.name.name);
    bool unrequested = false, requested = false;
    T_Ft** q = ft_queue(uc, kFtQRecv);
    // Each cancel takes its record off the queue (to the connect queue or
    // the pool), so the walk restarts from the head.
    for (;;) {
        T_Ft* f = *q;
        while (f && !all && f->requested) f = f->next;
        if (!f) break;
        (f->requested ? requested : unrequested) = true;
        com_user_ft_cancel_recv_ft(uc, f);
    }
    if (all) {
        T_Ft** rq = ft_queue(uc, kFtQReq);
        while (T_Ft* f = *rq) {
            com_user_ft_dequeue(rq, f);
            ttp_os_log("com_user_ft_cancel_recv_uc req async id = %u\n", f->id);
            to_connect_queue(uc, f);
        }
    }
    char line[128];
    // One line for each kind, however many records were canceled.
    if (unrequested) {
        snprintf(line, sizeof line, uss(73), uc->uid.name.name);
        com_user_ft_set_status(line, false);
    }
    if (requested) {
        snprintf(line, sizeof line, uss(199), uc->uid.name.name);
        com_user_ft_set_status(line, true);
    }
}

void com_user_ft_cancel_recv_all()
{
    ttp_os_log("com_user_ft_cancel_recv_all sharing\n");
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index)) com_user_ft_cancel_recv_uc(uc, false);
}

void com_user_ft_cancel_recv_id(T_Uc* uc, uint32_t id)
{
    // The name is shown before the cancel, which may delete the record.
    if (T_Ft* f = com_user_ft_find(*ft_queue(uc, kFtQRecv), id)) {
        show(201, uc->uid.name.name, f->name, true);
        com_user_ft_cancel_recv_ft(uc, f);
        // A requested top record went to the connect queue: the user
        // stopped it, so it goes altogether.
        if (T_Ft* c = com_user_ft_find(g_ftm.connect_queue, id)) com_user_ft_delete(&g_ftm.connect_queue, c);
    }
    if (T_Ft* f = com_user_ft_find(*ft_queue(uc, kFtQReq), id)) com_user_ft_delete(ft_queue(uc, kFtQReq), f);
    if (T_Ft* f = com_user_ft_find(g_ftm.connect_queue, id)) com_user_ft_delete(&g_ftm.connect_queue, f);
}

// A true busy is taken as given. A false one is only a suggestion: the queues of the active
// contacts are searched, and one record with, say, 400 of 1000 bytes keeps the state busy. The
// buttons are redrawn only when the state changes.
void com_user_ft_recv_inprogress_update(bool busy)
{
    if (!busy) {
        int32_t index = 0;
        while (T_Uc* uc = uc_db_active_next(&index)) {
            for (T_Ft* f = *ft_queue(uc, kFtQRecv); f && !busy; f = f->next) busy = f->offset != f->total;
        }
    }
    if (static_cast<uint8_t>(busy) != g_ftm.recv_busy) {
        g_ftm.recv_busy = busy;
        ui_browser_update_buttons();
    }
}
