// The file-transfer statements of the peer protocol: the request handler
// (offers and segments arrive here at the receiver; send requests, cancels
// and re-offer requests at the sender) and the reply handler. Every request
// is answered with one 8-byte id-body statement (id, value), except when it
// is replayed from a recording (no connection). Every length read here
// comes from the peer: a data statement must lie inside its message, and an
// enciphered one must fit the module's buffer and the cipher's minimum.
#include <cstdio>
#include <cstring>

#include "addressbook/uc_db.h"
#include "crypto/sec_cbc_cts.h"
#include "platform/file_names.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "session/cc_ops.h"
#include "session/file_transfer.h"
#include "session/screen_calls.h"
#include "session/file_transfer_calls.h"
#include "session/file_transfer_state.h"
#include "session/user_statements.h"

namespace {

enum : uint8_t {
    kSt_Data = 23,
    kSt_Rsrc = 42,
    kSt_DataEnc = 52,
    kSt_RsrcEnc = 53,
};
constexpr uint32_t kPermanent = 0xFFFFFFFFu;
constexpr int32_t kCipherMin = 16;

void reply(T_ComTtpTc* tc, T_TtpMsg* msg, uint8_t type, uint32_t id, uint32_t value)
{
    if (!tc) return;   // replayed from a recording
    uint8_t out[12];
    uint8_t* p = com_pack_com_sta(out, out + sizeof out, type, 0, 8);
    p = com_pack_long(p, out + sizeof out, id);
    p = com_pack_long(p, out + sizeof out, value);
    com_ttp_reply_send(tc, msg, out, static_cast<uint32_t>(p - out));
}

bool url_recv_on(T_Uc* uc) { return CC_com_url_recv_from(uc->cc); }

void status2(uint32_t text, const char* a, const char* b, bool requested)
{
    char line[256];
    snprintf(line, sizeof line, uss(text), a, b);
    ttp_os_log("%s\n", line);
    com_user_ft_set_status(line, requested);
}

// Cancels every receive of uc that this side did not ask for.
void cancel_unrequested(T_Uc* uc) { com_user_ft_cancel_recv_uc(uc, false); }

bool is_avm(const T_Ft* ft) { return ft->type == 'A' || ft->type == 'V' || ft->type == 'P'; }

// Closes both forks, renames the temporary file to its final name and sets
// its Finder codes and dates. A received file never replaces another: a
// name already taken gives the next free one. False (the record canceled)
// when no name is left.
bool finish_file(T_Uc* uc, T_Ft* ft)
{
    com_user_ft_close(ft);
    char temp[kFtPath], final_path[kFtPath];
    if (!com_user_ft_temp_path(ft, temp)) return true;
    // The message folder's index names its items, which therefore keep
    // their names there.
    if (is_avm(ft) ? !com_user_make_fpath(final_path, ft) : !com_user_ft_unused_fpath(ft, final_path)) {
        ttp_os_log("proc_request_sendfile no free name for %s\n", ft->name);
        com_user_ft_cancel_recv_ft(uc, ft);
        return false;
    }
    if (ft->renamed) ttp_os_log("Receive file %s under a new name\n", ft->name);
    db_os_file_set_macfinfo(temp, ft->creator, ft->ftype);
    if (is_avm(ft)) db_os_file_remove(final_path);
    db_os_file_rename(temp, final_path);
    db_os_file_set_date(final_path, ft->cdate, ft->mdate);
    uint32_t c = 0, m = 0;
    if (db_os_file_get_date(final_path, &c, &m) != 1 || c != ft->cdate || m != ft->mdate)
        ttp_os_log("Set date fails\n");
    char side[kFtPath];
    if (snprintf(side, sizeof side, "%s.finfo", temp) < static_cast<int>(sizeof side)) db_os_file_remove(side);
    char parent[kFtPath];
    if (com_user_ft_parent(ft, parent) && ui_browser_refresh_folder(parent) != 0)
        ttp_os_log("Refresh folder fails %s\n", parent);
    ttp_os_log("Receive file complete name %s\n", ft->name);
    if (ft->st != kFt_RecvOpen) com_user_ft_delete(ft_queue(uc, kFtQRecv), ft);
    com_user_ft_recv_inprogress_update(false);
    return true;
}

// Data is taken only for an item this side accepted: the user or the
// contact's setting said yes and the send request went out, or this side
// asked for it.
bool accepted(const T_Ft* ft)
{
    return ft->st == kFt_RecvChild || ft->st == kFt_RecvOpen || ft->st == kFt_RecvRequested;
}

// A record in any other state answers 39; a refused one goes at once (the
// 39 tells the sender what the due cancel would have).
bool refuse_unaccepted(T_Uc* uc, T_Ft* ft)
{
    if (accepted(ft)) return false;
    ttp_os_log("proc_request_sendfile id %u not accepted, state %d\n", ft->id, ft->st);
    if (ft->st == kFt_RecvRefused) com_user_ft_cancel_recv_ft(uc, ft);
    return true;
}

}  // namespace

// The head of uc's receive queue is complete (also reached for folders and
// items already present).
void ft_recv_head_complete(T_Uc* uc, bool folder_done)
{
    T_Ft* head = *ft_queue(uc, kFtQRecv);
    if (!head || head->offset < head->total) return;
    com_user_uu_stats(uc, false, head);
    if (folder_done && head->total == 0) {
        char fpath[kFtPath];
        if (com_user_make_fpath(fpath, head)) db_os_file_set_date(fpath, head->cdate, head->mdate);
    }
    if (head->st == kFt_RecvOpen) {
        if (head->requested) {
            com_user_ft_recv_complete(uc, head);
        } else {
            char title[300], fpath[kFtPath], who[24];
            com_string_from_uname(who, &uc->uid.name);
            snprintf(title, sizeof title, "%s:%s", who, head->name);
            if (com_user_make_fpath(fpath, head)) ui_browser_navigate_file(title, fpath, 1, 0);
        }
    }
    char line[128];
    snprintf(line, sizeof line, uss(74), uc->uid.name.name);
    com_user_ft_set_status(line, head->requested);
    com_user_ft_delete(ft_queue(uc, kFtQRecv), head);
    com_user_ft_recv_inprogress_update(false);
}

namespace {

// Step D: the data statement after a 21 or 22 header. Returns the reply
// value (bytes now held) or cancels the record and returns false.
bool take_data(T_Uc* uc, T_Ft* ft, uint32_t request_offset, const uint8_t* after, const uint8_t* end,
               uint32_t* value)
{
    T_ComSt st{};
    const uint8_t* body = nullptr;
    uint8_t last = 0;
    bool found = false;
    for (const uint8_t* p = after; p < end;) {
        T_ComSt s;
        const uint8_t* b = com_unpack_com_st(p, end, &s);
        const uint8_t* next = b <= end ? com_user_statement_end(b, end, &s) : nullptr;
        if (!next) {
            // A statement that runs past the message ends the scan; a data
            // statement cut like that is refused.
            if (b <= end && (s.type == kSt_Data || s.type == kSt_Rsrc || s.type == kSt_DataEnc ||
                             s.type == kSt_RsrcEnc)) {
                ttp_os_log("proc_request_sendfile data statement past message end\n");
                com_user_ft_cancel_recv_ft(uc, ft);
                return false;
            }
            break;
        }
        last = s.type;
        if (s.type == kSt_Data || s.type == kSt_Rsrc || s.type == kSt_DataEnc || s.type == kSt_RsrcEnc) {
            st = s;
            body = b;
            found = true;
            break;
        }
        p = next;
    }
    if (!found) {
        if (last == kUserSt_FileCancel) {
            status2(ft->requested ? 200 : 75, uc->uid.name.name, ft->name, ft->requested);
            com_user_ft_cancel_recv_ft(uc, ft);
        } else {
            // The sender completes its side on the 39, so the record goes too.
            ttp_os_log("proc_request_sendfile did not find USER_ST_FILE_DATA\n");
            com_user_ft_cancel_recv_ft(uc, ft);
        }
        return false;
    }
    int32_t n = st.length;
    const uint8_t* data = body;
    if (st.type == kSt_DataEnc || st.type == kSt_RsrcEnc) {
        // Without the peer's key the bytes cannot be read back: never
        // store ciphertext as the file.
        if (!uc->data_key_ref || n < kCipherMin || n > kFtBuffer || !g_ftm.buffer) {
            ttp_os_log("proc_request_sendfile cannot decipher %d bytes\n", n);
            com_user_ft_cancel_recv_ft(uc, ft);
            return false;
        }
        memcpy(g_ftm.buffer, body, static_cast<size_t>(n));
        sec_decrypt(g_ftm.buffer, n, uc->data_key_ref);
        data = g_ftm.buffer;
    }
    if (ft->total == 0 || n == 0) {
        ttp_os_log("Abort receive %s\n", ft->name);
        com_user_ft_cancel_recv_ft(uc, ft);
        return false;
    }
    bool ok;
    if (st.type == kSt_Rsrc || st.type == kSt_RsrcEnc) {
        uint32_t missing = ft->total > ft->offset ? ft->total - ft->offset : 0;
        if (static_cast<uint32_t>(n) > missing) n = static_cast<int32_t>(missing);
        ok = n == 0 || db_os_file_write_rsrc(ft->rsrc_ref, data, n) == 1;
    } else {
        uint32_t missing = ft->data_length > ft->offset ? ft->data_length - ft->offset : 0;
        if (static_cast<uint32_t>(n) > missing) n = static_cast<int32_t>(missing);
        ok = n == 0 || db_os_file_write_at(ft->data_ref, data, n, static_cast<int32_t>(ft->offset)) == 1;
    }
    if (!ok) {
        ttp_os_log("proc_request_sendfile write failed at %d length %d\n", ft->offset, n);
        com_user_ft_cancel_recv_ft(uc, ft);
        return false;
    }
    if (ft->offset == 0) {
        ft->rate_start = ttp_os_time();
        ft->rate_bytes = 0;
        ft->rate = 0;
    } else {
        com_user_ft_rate(ft, static_cast<uint32_t>(n));
    }
    ft->offset += static_cast<uint32_t>(n);
    com_user_ft_rate_update(true, ft->requested, uc, ft, com_user_ft_percent(ft->offset, ft->total));
    *value = request_offset + static_cast<uint32_t>(n);
    if (ft->offset >= ft->total) {
        if (!finish_file(uc, ft)) return false;
        ft_recv_head_complete(uc, false);
    }
    return true;
}

void request_file_new(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const T_ComSt* st, const uint8_t* body,
                      const uint8_t* end)
{
    T_Ft head{};
    if (!com_user_unpack_fth(body, body + st->length, &head)) {
        reply(tc, msg, kUserSt_FileCancel, 0, 0);
        return;
    }
    if (com_os_fix_path(head.name)) ttp_os_log("USER_ST_FILE_NEW invalid os fname changed to %s\n", head.name);
    T_Ft** q = ft_queue(uc, kFtQRecv);
    // The header's name replaces the offer's: it passes the same refusal,
    // or a peer could offer one name and then write over this side's state
    // files in its folder under another.
    const char* leaf = strrchr(head.name, ':');
    if (com_user_ft_prohibit_fname(leaf ? leaf + 1 : head.name)) {
        ttp_os_log("Prohibit receive %s\n", head.name);
        if (T_Ft* named = com_user_ft_find(*q, head.id)) com_user_ft_cancel_recv_ft(uc, named);
        reply(tc, msg, kUserSt_FileCancel, head.id, 0);
        return;
    }
    // An id this side never accepted touches nothing.
    T_Ft* ft = com_user_ft_find(*q, head.id);
    if (!ft) {
        ttp_os_log("new receive did not find id %u\n", head.id);
        reply(tc, msg, kUserSt_FileCancel, head.id, 0);
        return;
    }
    if (refuse_unaccepted(uc, ft)) {
        reply(tc, msg, kUserSt_FileCancel, head.id, 0);
        return;
    }
    // A FILE_NEW is always for the head of the queue.
    while (*q && (*q)->id != head.id) {
        ttp_os_log("new receive delete pending %d %s\n", (*q)->id, (*q)->name);
        com_user_ft_cancel_recv_ft(uc, *q);
    }
    ft = com_user_ft_find(*q, head.id);
    if (!ft) {
        reply(tc, msg, kUserSt_FileCancel, head.id, 0);
        return;
    }
    if (!ft->requested && !url_recv_on(uc)) {
        cancel_unrequested(uc);
        reply(tc, msg, kUserSt_FileCancel, head.id, 0);
        return;
    }
    com_user_copy_fth(ft, &head);
    char folder[kFtPath];
    if (is_avm(ft) ? !com_user_avm_recv_path(uc, folder) : !com_user_ft_recv_folder(uc, ft, folder)) {
        ttp_os_log("proc_request_sendfile could not make path %s\n", ft->name);
        com_user_ft_cancel_recv_ft(uc, ft);
        reply(tc, msg, kUserSt_FileCancel, head.id, 0);
        return;
    }
    strncpyn(ft->path, folder, kFtPath);
    char temp[kFtPath];
    com_user_ft_close(ft);
    if (com_user_ft_temp_path(ft, temp)) {
        // Only a temporary file of this id goes: a file received earlier
        // may bear the id as its name.
        T_Ft info{};
        const bool taken = db_os_file_exists(temp) == 1 && (!com_user_ft_finfo_read(temp, &info) || info.id != ft->id);
        if (taken) {
            ttp_os_log("proc_request_sendfile temp name %s taken\n", temp);
        } else {
            db_os_file_remove(temp);
            ft->data_ref = static_cast<int16_t>(db_os_file_create(temp));
            ft->temp_owned = ft->data_ref > 0;
        }
    }
    if (ft->data_ref <= 0) {
        ttp_os_log("proc_request_sendfile could not open temp %s\n", temp);
        com_user_ft_cancel_recv_ft(uc, ft);
        reply(tc, msg, kUserSt_FileCancel, head.id, 0);
        return;
    }
    ft->offset = 0;
    com_user_ft_write_rfinfo(ft);
    if (ft->total > ft->data_length) {
        ft->rsrc_ref = static_cast<int16_t>(db_os_file_open_rsrc(temp));
        if (ft->rsrc_ref <= 0) ttp_os_log("Could not open write rsrc fork\n");
    }
    uint32_t value = 0;
    if (take_data(uc, ft, 0, body + st->length, end, &value))
        reply(tc, msg, kUserSt_FileReply, head.id, value);
    else
        reply(tc, msg, kUserSt_FileCancel, head.id, 0);
}

void request_file_cont(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const T_ComSt* st, const uint8_t* body,
                       const uint8_t* end)
{
    uint32_t id = 0, offset = 0;
    const uint8_t* p = com_unpack_long(body, body + st->length, &id);
    p = com_unpack_long(p, body + st->length, &offset);
    T_Ft* ft = p <= body + st->length ? com_user_ft_find(*ft_queue(uc, kFtQRecv), id) : nullptr;
    if (!ft) {
        ttp_os_log("proc_request_sendfile USER_ST_FILE_CONT id %u not found\n", id);
        reply(tc, msg, kUserSt_FileCancel, id, 0);
        return;
    }
    if (refuse_unaccepted(uc, ft)) {
        reply(tc, msg, kUserSt_FileCancel, id, 0);
        return;
    }
    if (!ft->requested && !url_recv_on(uc)) {
        cancel_unrequested(uc);
        reply(tc, msg, kUserSt_FileCancel, id, 0);
        return;
    }
    if (offset != ft->offset) {
        ttp_os_log("proc_request_sendfile bad offset %d expected %d\n", offset, ft->offset);
        com_user_ft_cancel_recv_ft(uc, ft);
        reply(tc, msg, kUserSt_FileCancel, id, 0);
        return;
    }
    uint32_t value = 0;
    if (take_data(uc, ft, offset, body + st->length, end, &value))
        reply(tc, msg, kUserSt_FileReply, id, value);
    else
        reply(tc, msg, kUserSt_FileCancel, id, 0);
}

// A child (26) naming a requested item as its parent comes unasked only
// when that item is a folder this side asked for, the child's name lies
// inside it, and it keeps within the files and bytes the folder's offer
// allows; it is then counted against them.
bool take_child(T_Ft* parent, const T_Ft* child)
{
    char folder[kFtName];
    strncpyn(folder, parent->name, sizeof folder);
    com_os_fix_path(folder);
    const size_t n = strlen(folder);
    const bool inside = parent->type == 'D' && parent->st == kFt_RecvRequested && parent->parent_id == 0 && n > 0 &&
                        !strchr(folder, ':') && strncmp(child->name, folder, n) == 0 && child->name[n] == ':' &&
                        child->name[n + 1] != 0;
    const bool room = parent->children < static_cast<uint32_t>(kFtFolderChildrenMax) &&
                      uint64_t{parent->child_bytes} + child->total <= parent->announced;
    if (!inside || !room) {
        ttp_os_log("Receive child %s refused under %u %s\n", child->name, parent->id, inside ? "beyond its size" : "");
        return false;
    }
    parent->children++;
    parent->child_bytes += child->total;
    return true;
}

// 25 (load: a top item) and 26 (a file of a folder).
void request_file_url(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const T_ComSt* st, const uint8_t* body,
                      const uint8_t* end)
{
    const bool load = st->type == kUserSt_FileUrl;
    T_Ft in{};
    if (!com_user_unpack_url(body, end, &in)) {
        reply(tc, msg, kUserSt_FileReply2, 0, 0);
        return;
    }
    if (in.id != 0) {
        if (com_os_fix_path(in.name)) ttp_os_log("USER_ST_FILE_URL invalid os fname changed to %s\n", in.name);
        const char* last = strrchr(in.name, ':');
        if (com_user_ft_prohibit_fname(last ? last + 1 : in.name)) {
            ttp_os_log("Prohibit receive %s\n", in.name);
            reply(tc, msg, kUserSt_FileReply2, in.id, 0);
            return;
        }
    }
    T_Ft** recv = ft_queue(uc, kFtQRecv);
    T_Ft** req = ft_queue(uc, kFtQReq);
    // What this side asked for comes back as a top item (25) over the
    // connection; a recording cannot answer it, so what it replays is
    // always asked about.
    T_Ft* ft = in.id && load && tc ? com_user_ft_find(*req, in.id) : nullptr;
    if (ft) {
        com_user_ft_dequeue(req, ft);
        ft->st = kFt_RecvRequested;
        ft->requested = 1;
        com_user_ft_enqueue(recv, ft);
    } else {
        bool requested = false;
        if (!load && in.parent_id && tc) {
            T_Ft* parent = com_user_ft_find(*req, in.parent_id);
            if (!parent) parent = com_user_ft_find(*recv, in.parent_id);
            if (parent && parent->requested) {
                if (!take_child(parent, &in)) {
                    reply(tc, msg, kUserSt_FileReply2, in.id, 0);
                    return;
                }
                requested = true;
            }
        }
        if (!requested && !url_recv_on(uc)) {
            cancel_unrequested(uc);
            reply(tc, msg, kUserSt_FileReply2, in.id, 0);
            return;
        }
        if (!requested && com_user_ft_waiting_full(uc)) {
            reply(tc, msg, kUserSt_FileReply2, in.id, 0);
            return;
        }
        ft = com_user_ft_new(recv);
        if (!ft) {
            ttp_os_log("proc_request_sendfile could not allocate ft\n");
            reply(tc, msg, kUserSt_FileReply2, in.id, 0);
            return;
        }
        if (requested) {
            ft->st = kFt_RecvRequested;
            ft->requested = 1;
            ft->parent_id = in.parent_id;
        }
        if (!tc) {
            ttp_os_log("proc_request_sendfile tc NULL avf source\n");
            ft->from_recording = 1;
        }
    }
    com_user_copy_url(ft, &in);
    if (ft->st != kFt_RecvRequested) {
        ft->type = ft->type ? ft->type : 'F';
        ft->parent_id = in.parent_id;
        ft->st = load ? kFt_RecvAskOpen : kFt_RecvAskChild;
        com_user_check_permit(uc, ft);
        if (ft->st == kFt_RecvRefused) {
            status2(76, uc->uid.name.name, ft->name, false);
            com_user_ft_cancel_recv_ft(uc, ft);
            reply(tc, msg, kUserSt_FileReply2, in.id, 0);
            return;
        }
        if (ft->st == kFt_RecvAskChild || ft->st == kFt_RecvAskOpen) {
            status2(71, uc->uid.name.name, ft->name, false);
            reply(tc, msg, in.id ? kUserSt_FileReply3 : kUserSt_FileReply2, in.id, 0);
            return;
        }
    }
    ft->st = load ? kFt_RecvOpen : kFt_RecvChild;
    if (ft->id == 0) {
        ttp_os_log("Receive non-file URL %s load %d\n", ft->name, load);
        if (load && com_user_ft_url_allowed(ft->name)) ui_browser_navigate(ft->name, 1);
        com_user_ft_delete(recv, ft);
        reply(tc, msg, kUserSt_FileReply2, 0, 0);
        return;
    }
    char found[kFtPath];
    if (!com_user_source_resolve(uc, found, ft)) {
        ttp_os_log("proc_request_sendfile could not make path %s\n", ft->name);
        com_user_ft_cancel_recv_ft(uc, ft);
        reply(tc, msg, kUserSt_FileReply2, in.id, 0);
        return;
    }
    if (ft->total == 0) {
        ttp_os_log("Receive folder URL %s load %d\n", ft->name, load);
        ft_recv_head_complete(uc, true);
        reply(tc, msg, kUserSt_FileReply2, in.id, 0);
        return;
    }
    if (ft->offset >= ft->total) {
        ttp_os_log("Receive file URL complete %s load %d\n", ft->name, load);
        // Already here: what a recording of this connection would have
        // carried is the local copy.
        if (uc->st == kUcst_Connected && !ft->requested && AVF_com_recording()) com_user_ft_record_segments(uc, ft, true);
        if (load) ft_recv_head_complete(uc, false);
        else com_user_ft_cancel_recv_ft(uc, ft);
        reply(tc, msg, kUserSt_FileReply2, in.id, 0);
        return;
    }
    if (com_user_ft_recv_duplicate(uc, ft)) {
        ttp_os_log("Receive file URL duplicate %s\n", ft->name);
        com_user_ft_cancel_recv_ft(uc, ft);
        reply(tc, msg, kUserSt_FileReply2, in.id, 0);
        return;
    }
    ttp_os_log("Receive file URL incomplete %s load %d\n", ft->name, load);
    com_user_ft_recv_inprogress_update(true);
    uint32_t from = com_user_ft_recv_resume(uc, ft);
    reply(tc, msg, kUserSt_UrlReq, in.id, from);
}

void request_url_req(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, uint32_t id)
{
    T_Ft* ft = com_user_ft_find(*ft_queue(uc, kFtQSend), id);
    if (!ft) {
        ttp_os_log("USER_ST_URL_REQ did not find id %u\n", id);
        reply(tc, msg, kUserSt_FileCancel, id, 0);
        return;
    }
    if (ft->st == kFt_SendCanceled) {
        ttp_os_log("USER_ST_URL_REQ id %u is canceled\n", id);
        reply(tc, msg, kUserSt_FileCancel, id, 0);
        return;
    }
    ft->st = kFt_Sending;
    com_user_ft_open_send(ft);
    ttp_os_log("USER_ST_URL_REQ send segments %s\n", ft->name);
    com_user_ft_send_segments(uc, ft, 1);
    reply(tc, msg, kUserSt_FileReply4, id, 0);
}

void request_url_init(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, uint32_t id)
{
    if (id == 0) {
        ttp_os_log("USER_ST_URL_INIT did not find id %u\n", id);
        reply(tc, msg, kUserSt_FileSent, id, 0);
        return;
    }
    uint8_t status = com_user_sent_state_get_status(uc, id);
    if (status == 0 || status == kSent_Canceled) {
        ttp_os_log("USER_ST_URL_INIT permanent cancel %u status %c\n", id, status ? status : '0');
        reply(tc, msg, kUserSt_FileSent, id, kPermanent);
        return;
    }
    if (status == kSent_Paused) {
        ttp_os_log("USER_ST_URL_INIT temp cancel %u status %c\n", id, status);
        reply(tc, msg, kUserSt_FileSent, id, 0);
        return;
    }
    ttp_os_log("USER_ST_URL_INIT ready %u status %c\n", id, status);
    // Asked again, the item starts afresh: the receiver holds no running
    // receive of it. A send of it still queued for this user went out on a
    // connection that has since ended unnoticed (a restarted peer); left in
    // place it would go on at its old offset beside the new one.
    T_Ft** sends = ft_queue(uc, kFtQSend);
    while (T_Ft* stale = com_user_ft_find(*sends, id)) {
        ttp_os_log("USER_ST_URL_INIT drops the earlier send of %u at %u\n", id, stale->offset);
        com_user_ft_close(stale);
        com_user_ft_delete(sends, stale);
    }
    char path[kFtPath];
    uint8_t type = 'F';
    if (!com_user_sent_state_find(uc, nullptr, id, path, &type)) {
        ttp_os_log("com_user_sent_state_find fails ft_id %u\n", id);
        reply(tc, msg, kUserSt_FileSent, id, 0);
        return;
    }
    char name[kFtName];
    if (!com_user_ft_url(path, name, id, type)) {
        ttp_os_log("USER_ST_URL_INIT com_user_ft_url failed %s\n", path);
        com_user_ft_clear(&g_ftm.url_list);
        reply(tc, msg, kUserSt_FileSent, id, kPermanent);
        return;
    }
    if (com_user_ft_url_complete_uc(uc) == 0) {
        ttp_os_log("USER_ST_URL_INIT ft_url_complete_uc failed\n");
        reply(tc, msg, kUserSt_FileSent, id, 0);
        return;
    }
    reply(tc, msg, kUserSt_UrlInit, id, 0);
}

}  // namespace

void com_user_proc_request_ft(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data, const uint8_t* end)
{
    uc->fst_time = ttp_os_time();
    T_ComSt st;
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    if (body > end || !com_user_statement_end(body, end, &st)) {
        reply(tc, msg, kUserSt_FileCancel, 0, 0);
        return;
    }
    if (st.type != kUserSt_FileCont) ttp_os_log("file transfer receive type %d length %d\n", st.type, st.length);
    uint32_t id = 0, value = 0;
    const uint8_t* p = com_unpack_long(body, body + st.length, &id);
    com_unpack_long(p, body + st.length, &value);
    switch (st.type) {
    case kUserSt_FileNew:
        request_file_new(tc, msg, uc, &st, body, end);
        break;
    case kUserSt_FileCont:
        request_file_cont(tc, msg, uc, &st, body, end);
        break;
    case kUserSt_FileUrl:
    case kUserSt_FileUrl2:
        request_file_url(tc, msg, uc, &st, body, body + st.length);
        break;
    case kUserSt_UrlReq:
        request_url_req(tc, msg, uc, id);
        break;
    case kUserSt_FileCancel: {
        T_Ft* ft = com_user_ft_find(*ft_queue(uc, kFtQSend), id);
        if (ft) com_user_ft_cancel_send_ft(uc, ft, false);
        reply(tc, msg, kUserSt_FileReply4, id, 0);
        break;
    }
    case kUserSt_UrlInit:
        request_url_init(tc, msg, uc, id);
        break;
    default:
        reply(tc, msg, kUserSt_FileCancel, id, 0);
        break;
    }
}

void com_user_proc_reply_ft(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end)
{
    uc->fst_time = ttp_os_time();
    if (st->type != kUserSt_FileReply) ttp_os_log("com_user_proc_reply_ft type %d length %d\n", st->type, st->length);
    if (body > end || st->length > end - body) return;
    uint32_t id = 0, value = 0;
    const uint8_t* p = com_unpack_long(body, body + st->length, &id);
    com_unpack_long(p, body + st->length, &value);
    if (st->type == kUserSt_FileSent) {
        com_user_ft_req_cancel(uc, id, value == kPermanent);
        return;
    }
    if (st->type == kUserSt_UrlInit) {
        ttp_os_log("com_user_proc_reply_ft id = %u\n", id);
        return;
    }
    T_Ft** q = ft_queue(uc, kFtQSend);
    T_Ft* ft = com_user_ft_find(*q, id);
    bool requested = ft && ft->requested;
    if (!ft) {
        ttp_os_log("com_user_proc_reply_ft id %u not found\n", id);
    } else if (ft->st != kFt_SendCanceled) {
        switch (st->type) {
        case kUserSt_FileReply:
            ft->rate_bytes += value - ft->last_ack;
            ft->last_ack = value;
            com_user_ft_rate(ft, 0);
            com_user_ft_rate_update(false, ft->requested, uc, ft, com_user_ft_percent(value, ft->total));
            if (value >= ft->total) {
                ft->st = kFt_SendDone;
                com_user_ft_send_complete_ft(uc, ft, true);
            }
            break;
        case kUserSt_FileReply2:
            com_user_ft_send_complete_ft(uc, ft, true);
            break;
        case kUserSt_UrlReq:
            ft->st = kFt_Sending;
            if (value != 0) {
                ttp_os_log("USER_ST_URL_REQ send file resume id %u offset %u\n", id, value);
                ft->rate_start = ttp_os_time();
                // A resume point past the item would send nothing forever.
                ft->offset = value <= ft->total ? value : ft->total;
            }
            com_user_ft_open_send(ft);
            break;
        case kUserSt_FileCancel:
            ttp_os_log("Sending to %s: %s canceled by receiver\n", uc->uid.name.name, ft->name);
            status2(69, uc->uid.name.name, ft->name, ft->requested);
            com_user_ft_send_complete_ft(uc, ft, false);
            break;
        case kUserSt_FileReply3:
            ft->st = kFt_SendPending;
            ttp_os_log("Send pending %s\n", ft->name);
            break;
        default:
            break;
        }
    }
    if (!*q) {
        char line[128];
        snprintf(line, sizeof line, uss(70), uc->uid.name.name);
        com_user_ft_set_status(line, requested);
    }
}
