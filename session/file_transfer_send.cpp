// The sending side of file transfer: an item (a file with both forks, a
// folder with every file under it, or a URL) is prepared once into the URL
// list, copied onto the send queue of each user it goes to, offered with a
// URL statement and sent in segments paced by the user's connection (at
// most 3 unanswered requests, 2,000 to 32,768 bytes a message, a ramp of 1
// to 4 segments a pass) until the receiver has every byte. Segments go
// enciphered only to a peer that holds our data key; they are enciphered
// over their padded length and the offset advances by the bytes read, so
// the next FILE_CONT names exactly where the receiver stands.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "addressbook/uc_db.h"
#include "core/com_identity.h"
#include "crypto/sec_cbc_cts.h"
#include "db/record_db.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "session/cc_ops.h"
#include "session/data_key.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"
#include "session/file_transfer_state.h"
#include "session/screen_calls.h"
#include "session/user_statements.h"

namespace {

constexpr int32_t kSegmentMin = 2000;
constexpr int32_t kUnansweredMax = 3;
constexpr int32_t kRampMax = 4;
// Shorter data is filled with zeros to this length before it is enciphered, and a message with
// less room than this for data is not sent.
constexpr int32_t kCipherMin = 16;

// "name" of path relative to base; with update the path's folder becomes
// the base.
void split_path(const char* path, char* base, char* out_name, bool update)
{
    // With base "V:a:" the path "V:a:b:c.txt" gives the name "b:c.txt". Without a matching base it
    // gives "c.txt", and update then makes "V:a:b:" the base for the items that follow.
    size_t bl = strlen(base);
    if (bl > 0 && strncmp(path, base, bl) == 0) {
        strncpyn(out_name, path + bl, kFtName);
        ttp_os_log("Existing base %s name %s\n", base, out_name);
        return;
    }
    const char* last = strrchr(path, ':');
    strncpyn(out_name, last ? last + 1 : path, kFtName);
    if (update && last) {
        size_t n = static_cast<size_t>(last - path) + 1;
        if (n < static_cast<size_t>(kFtPath)) {
            memcpy(base, path, n);
            base[n] = 0;
            ttp_os_log("New base path %s\n", base);
        }
    }
}

// False for a folder and for anything whose size cannot be read. com_user_ft_url relies on that to
// tell a URL from a file.
bool fork_sizes(const char* path, uint32_t* total, uint32_t* rsrc)
{
    return !db_os_file_is_dir(path) && db_os_file_size_rsrc(path, total, rsrc) == 1;
}

void finder_info(const char* path, T_Ft* ft)
{
    if (db_os_file_get_macfinfo(path, &ft->creator, &ft->ftype) != 1) ttp_os_log("Could not get macfinfo\n");
}

// The same path with the same date gives the same id again, so an unchanged item keeps its id from
// one offer to the next, while a modified one normally gets another.
uint32_t new_id(const char* path, uint32_t mdate) { return db_uhash_string(path) ^ mdate; }

// Called for the files under a folder while prepare_folder walks it. The base is left alone, so
// the names stay relative to the folder's parent. A file whose size cannot be read is passed over
// and not counted in folder_bytes.
void add_child(const char* path)
{
    uint32_t total = 0, rsrc = 0;
    if (!fork_sizes(path, &total, &rsrc)) return;
    T_Ft* ft = com_user_ft_new(&g_ftm.url_list);
    if (!ft) return;
    strncpyn(ft->source, g_ftm.source, kFtSource);
    strncpyn(ft->path, path, kFtPath);
    split_path(path, g_ftm.url_base, ft->name, false);
    db_os_file_get_date(path, &ft->cdate, &ft->mdate);
    finder_info(path, ft);
    ft->total = total;
    // total covers both forks: 1000 with a resource fork of 100 leaves 900 data bytes.
    ft->data_length = total - rsrc;
    ttp_os_log("child file %s length %d rsrc %d\n", path, total, rsrc);
    ft->id = new_id(path, ft->mdate);
    ft->st = kFt_SendChild;
    ft->type = 'F';
    if (g_ftm.children_to_cache) com_user_sent_log_cache_add(ft->name, ft->path, ft->id);
    g_ftm.folder_bytes += total;
}

// Prepares the folder at path; true when its record was made.
bool prepare_folder(const char* path, uint32_t id, uint8_t type)
{
    char folder[kFtPath];
    strncpyn(folder, path, sizeof folder);
    size_t n = strlen(folder);
    // Without its last colon, "V:a:top:" splits into the base "V:a:" and the name "top". With the
    // colon the name would be empty.
    if (n > 0 && folder[n - 1] == ':') folder[n - 1] = 0;
    char name[kFtName];
    split_path(folder, g_ftm.url_base, name, true);
    // Names of the children are relative to the folder's parent, so they
    // carry the folder's own name as their first component.
    ttp_os_log("folder URL %s\n", name);
    // add_child adds to this sum and reads the cache flag, so both must be set before the walk.
    g_ftm.folder_bytes = 0;
    g_ftm.children_to_cache = id == 0;
    char walk[kFtPath];
    if (snprintf(walk, sizeof walk, "%s:", folder) >= static_cast<int>(sizeof walk)) return false;
    db_os_proc_children(walk, add_child);
    // The folder's own record comes after the walk, when the sum of its files is known.
    T_Ft* ft = com_user_ft_new(&g_ftm.url_list);
    if (!ft) return false;
    strncpyn(ft->source, g_ftm.source, kFtSource);
    strncpyn(ft->path, folder, kFtPath);
    strncpyn(ft->name, name, kFtName);
    db_os_file_get_date(walk, &ft->cdate, &ft->mdate);
    ft->id = id ? id : new_id(folder, ft->mdate);
    ttp_os_log("com_user_ft_url id %u cdate %u mdate %u path %s\n", ft->id, ft->cdate, ft->mdate, folder);
    ft->folder_bytes = g_ftm.folder_bytes;
    ft->st = kFt_SendTop;
    ft->type = type;
    // Every other record on the list becomes a child of this folder, so at this point the list may
    // hold nothing but the folder's files. com_user_ft_url clears what an earlier call left.
    for (T_Ft* f = g_ftm.url_list; f; f = f->next) f->parent_id = f == ft ? 0 : ft->id;
    return true;
}

// Prepares the file at path: 1 made, 0 refused.
int32_t prepare_file(const char* path, char* out_name, uint32_t id, uint8_t type, uint32_t total, uint32_t rsrc)
{
    T_Ft* ft = com_user_ft_new(&g_ftm.url_list);
    if (!ft) return 0;
    strncpyn(ft->source, g_ftm.source, kFtSource);
    strncpyn(ft->path, path, kFtPath);
    split_path(path, g_ftm.url_base, ft->name, true);
    const char* last = strrchr(ft->name, ':');
    // Only the last component of the name is tested. A prohibited name is still handed back in
    // out_name although 0 is returned, so the caller can say what was refused.
    if (com_user_ft_prohibit_fname(last ? last + 1 : ft->name)) {
        ttp_os_log("Prohibit send %s\n", ft->name);
        strncpyn(out_name, ft->name, kFtName);
        com_user_ft_delete(&g_ftm.url_list, ft);
        return 0;
    }
    db_os_file_get_date(path, &ft->cdate, &ft->mdate);
    finder_info(path, ft);
    ft->total = total;
    ft->data_length = total - rsrc;
    ft->id = id ? id : new_id(path, ft->mdate);
    ft->parent_id = 0;
    ft->st = kFt_SendTop;
    ft->type = type;
    ttp_os_log("file URL %s length %d rsrc %d\n", ft->name, total, rsrc);
    strncpyn(out_name, ft->name, kFtName);
    return 1;
}

bool send_available(T_Uc* uc) { return uc->tc && com_ttp_request_send_available(uc->tc) >= 2; }

// The state moves on only when the statement was sent. Until then the record stays as it is and
// the next com_user_request_sendfile tries again.
void send_url(T_Uc* uc, T_Ft* ft)
{
    if (!send_available(uc)) return;
    uint8_t out[kFtPath + kFtName + 64];
    uint8_t* lim = out + sizeof out;
    uint8_t* body = out + kStHeader;
    // The body is packed first because the header carries its length. An end past lim means it did
    // not fit.
    uint8_t* p = com_user_pack_url(body, lim, ft);
    if (p > lim) return;
    uint8_t type = ft->st == kFt_SendTop ? kUserSt_FileUrl : kUserSt_FileUrl2;
    com_pack_com_sta(out, lim, type, 0, static_cast<uint16_t>(p - body));
    if (com_ttp_connected_request(uc->tc, 0, uc, out, static_cast<uint32_t>(p - out)) != kComTtp_Sent) return;
    ft->st = kFt_SendUrlSent;
    ttp_os_log("sent url type %d id %u %s\n", type, ft->id, ft->name);
}

// Reads up to room bytes of the fork the offset is in; the count read.
int32_t read_fork(T_Ft* ft, uint8_t* at, int32_t room, bool* rsrc)
{
    *rsrc = false;
    // The offset runs through the data fork and on into the resource fork. With 900 data bytes of
    // 1000, offset 896 reads at most 4 bytes and the next call starts the resource fork, so no
    // segment mixes the two.
    if (ft->data_ref > 0 && ft->offset < ft->data_length) {
        uint32_t want = ft->data_length - ft->offset;
        int32_t n = want < static_cast<uint32_t>(room) ? static_cast<int32_t>(want) : room;
        if (db_os_file_goto(ft->data_ref, static_cast<int32_t>(ft->offset)) != 1) {
            ttp_os_log("send segment file seek %d failed on %s\n", ft->offset, ft->name);
            return 0;
        }
        int32_t got = db_os_file_read_eof(ft->data_ref, at, n);
        if (got <= 0) ttp_os_log("send segment file read failed on %s\n", ft->name);
        return got > 0 ? got : 0;
    }
    if (ft->rsrc_ref > 0) {
        *rsrc = true;
        // At offset 950 with 900 data bytes, the position in the resource fork is 50 and 50 bytes
        // are left.
        uint32_t pos = ft->offset - ft->data_length;
        uint32_t want = ft->total - ft->offset;
        int32_t n = want < static_cast<uint32_t>(room) ? static_cast<int32_t>(want) : room;
        if (db_os_file_goto_rsrc(ft->rsrc_ref, static_cast<int32_t>(pos)) != 1) {
            ttp_os_log("send segment rsrc file seek %d failed on %s\n", pos, ft->name);
            return 0;
        }
        int32_t got = db_os_file_read_eof_rsrc(ft->rsrc_ref, at, n);
        if (got <= 0) ttp_os_log("send segment rsrc file read failed on %s\n", ft->name);
        return got > 0 ? got : 0;
    }
    // No open fork holds the offset. This differs from 0, a failed seek or read: on -1 the caller
    // sends no message at all.
    return -1;
}

}  // namespace

bool com_user_ft_encipher_to(const T_Uc* uc)
{
    // Only a peer that was sent our current key can read the segments back.
    return com_user_data_key_get() != nullptr && uc->data_key_sent;
}

// Prepares the item at path into url_list and returns 1 for a file or folder. A URL returns 0
// although its record stays on the list to be offered, so 0 alone does not mean that nothing was
// prepared. A nonzero id is given to the item's record in place of a new one.
int32_t com_user_ft_url(const char* path, char* out_name, uint32_t id, uint8_t type)
{
    out_name[0] = 0;
    if (!path || !path[0]) return 0;
    // Without a base left from earlier items, the name is relative to the item's own folder.
    if (id) g_ftm.url_base[0] = 0;
    if (g_ftm.url_list) {
        ttp_os_log("ft_url parent with non-null list\n");
        com_user_ft_clear(&g_ftm.url_list);
    }
    // An item received earlier keeps the user it came from as its source. "V:files:bob:a.txt"
    // gives the source "bob", the base "V:files:bob:" and the name "a.txt".
    if (g_ftm.files_base_len > 0 && com_strcasepcmp(path, g_ftm.files_base) == 0) {
        const char* from = path + g_ftm.files_base_len;
        int32_t n = 0;
        while (from[n] && from[n] != ':' && n < kFtSource - 1) n++;
        memcpy(g_ftm.source, from, static_cast<size_t>(n));
        g_ftm.source[n] = 0;
        if (snprintf(g_ftm.url_base, kFtPath, "%s%s:", g_ftm.files_base, g_ftm.source) >= kFtPath)
            g_ftm.url_base[0] = 0;
        ttp_os_log("sending received file from %s\n", g_ftm.source);
    } else {
        strncpyn(g_ftm.source, com_user_ft_uname(&g_myID.names[0]), kFtSource);
    }
    if (id == 0) {
        const char* dot = strrchr(path, '.');
        const char* colon = strrchr(path, ':');
        // A page brings the folder saved with it: "V:page.htm" looks for "V:page_files". The dot
        // must come after the last colon, so one in a folder's name does not count. The folder is
        // prepared before the page, because prepare_folder would make a page already on the list
        // its child.
        if (dot && (!colon || dot > colon) && com_strcasepcmp(dot, ".htm") == 0) {
            char folder[kFtPath];
            snprintf(folder, sizeof folder, "%.*s_files", static_cast<int>(dot - path), path);
            if (db_os_file_is_dir(folder)) prepare_folder(folder, 0, 'D');
        }
    }
    if (db_os_file_is_dir(path)) return prepare_folder(path, id, type == 'F' ? 'D' : type) ? 1 : 0;
    uint32_t total = 0, rsrc = 0;
    if (fork_sizes(path, &total, &rsrc)) return prepare_file(path, out_name, id, type, total, rsrc);
    // With an id a real file or folder was meant, so a path that is neither is a failure and not a
    // URL.
    if (id) return 0;
    T_Ft* ft = com_user_ft_new(&g_ftm.url_list);
    if (!ft) return 0;
    strncpyn(ft->source, g_ftm.source, kFtSource);
    strncpyn(ft->path, path, kFtPath);
    strncpyn(ft->name, path, kFtName);
    ft->st = kFt_SendTop;
    ft->type = type;
    ttp_os_log("non-file URL %s\n", path);
    strncpyn(out_name, path, kFtName);
    // A "file:" URL is not offered. Its text has already been copied to out_name.
    if (com_strcasepcmp(path, "file:") == 0) com_user_ft_delete(&g_ftm.url_list, ft);
    return 0;
}

// Copies ft onto uc's send queue; the copy, or null.
static T_Ft* copy_to(T_Uc* uc, const T_Ft* ft, bool requested)
{
    T_Ft* c = com_user_ft_new(ft_queue(uc, kFtQSend));
    if (!c) return nullptr;
    // The assignment overwrites the whole record, link included. The link that ties the copy into
    // its queue is saved and put back.
    T_Ft* keep = c->next;
    *c = *ft;
    c->next = keep;
    // Open forks belong to the original. A copy that kept the numbers would close them a second
    // time.
    c->data_ref = c->rsrc_ref = 0;
    if (requested) c->requested = 1;
    // A peer that is not a Mac gets the data fork alone: 1000 bytes with 900 of data become a
    // total of 900.
    if (!uc->peer_mac && c->total != c->data_length) {
        ttp_os_log("Drop rsrc fork, data length %d\n", c->data_length);
        c->total = c->data_length;
    }
    return c;
}

// Such a peer is not offered a file that has only a resource fork, since nothing would be left to
// send. A total of 0 still passes.
static bool offerable(const T_Uc* uc, const T_Ft* ft)
{
    return uc->peer_mac || ft->data_length > 0 || ft->total == 0;
}

// Offers the prepared list to one contact, or to each active one, if it is connected and URLs may
// be sent to it. The send queues get copies, so the list itself can be cleared at the end. When
// sending is off the list is dropped, not kept for later.
void com_user_ft_url_complete(T_Uc* only)
{
    if (!CC_com_url_send_to(nullptr)) {
        com_user_ft_clear(&g_ftm.url_list);
        return;
    }
    ttp_os_log("Navigation complete send url\n");
    int32_t copies = 0;
    for (T_Ft* ft = g_ftm.url_list; ft; ft = ft->next) {
        int32_t index = 0;
        while (T_Uc* uc = only ? only : uc_db_active_next(&index)) {
            if (uc->st == kUcst_Connected && CC_com_url_send_to(uc->cc) && offerable(uc, ft) &&
                copy_to(uc, ft, false)) {
                copies++;
                com_user_request_sendfile(uc, 1);
                char line[256];
                snprintf(line, sizeof line, uss(67), uc->uid.name.name, ft->name);
                com_user_ft_set_status(line, false);
            }
            if (only) break;
        }
        if (ft->id != 0 && copies > 0) com_user_sent_log_cache_add(ft->name, ft->path, ft->id);
        com_user_ft_record_url(ft);
    }
    if (copies > 0) {
        com_user_ft_send_inprogress_update(true);
        // More than one copy starts the ramp again, so the next passes send 1, 2, 3 and then up to
        // 4 segments.
        if (copies > 1) g_ftm.ramp = 1;
    }
    ttp_os_log("URL distribution complete\n");
    com_user_ft_clear(&g_ftm.url_list);
}

// Queues the list for a contact that requested it. The copies are marked requested, and the
// setting for sending URLs is not consulted. A result of 0 means nothing was queued.
int32_t com_user_ft_url_complete_uc(T_Uc* uc)
{
    ttp_os_log("com_user_ft_url_complete_uc\n");
    int32_t count = 0;
    // The file sub-connection counts as up at 3 (logged on); 4 is its
    // disconnect mark.
    if (uc->st == kUcst_Connected || uc->fst == kUcst_ConnectAccepted) {
        for (T_Ft* ft = g_ftm.url_list; ft; ft = ft->next) {
            if (!offerable(uc, ft) || !copy_to(uc, ft, true)) continue;
            count++;
            com_user_request_sendfile(uc, 1);
        }
    }
    ttp_os_log("URL distribution complete sent = %d\n", count);
    com_user_ft_clear(&g_ftm.url_list);
    return count;
}

void com_user_request_sendfile(T_Uc* uc, int32_t count)
{
    if (!uc) return;
    // The ramp is shared by all contacts and rises by one with each pass it limits. From 1, passes
    // asking for 8 segments get 1, 2, 3, 4 and then 4 each time. Records whose URL was sent are
    // left alone by the loop below.
    if (g_ftm.ramp < count) {
        count = g_ftm.ramp;
        if (g_ftm.ramp < kRampMax) g_ftm.ramp++;
    }
    T_Ft* next = nullptr;
    for (T_Ft* ft = *ft_queue(uc, kFtQSend); ft; ft = next) {
        next = ft->next;   // a segment pass may complete and remove ft
        if (ft->st == kFt_SendChild || ft->st == kFt_SendTop) send_url(uc, ft);
        else if (ft->st == kFt_Sending || ft->st == kFt_SendCanceled) com_user_ft_send_segments(uc, ft, count);
    }
}

// Each round builds one message in the shared buffer: a header that names the item, then one data
// statement. The first message carries the full file header, later ones the id and offset. When
// the connection has no room the method returns, and a later call goes on from ft->offset.
void com_user_ft_send_segments(T_Uc* uc, T_Ft* ft, int32_t count, bool to_recording)
{
    uint8_t* buf = g_ftm.buffer;
    if (!buf) return;
    // A recording is played back without the peer's key: its segments stay
    // plain (23).
    const bool encipher = !to_recording && com_user_ft_encipher_to(uc);
    for (int32_t i = 0; i < count; i++) {
        int32_t length = kFtBuffer;
        if (!to_recording) {
            if (!uc || !uc->tc) return;
            int32_t may = 0, unanswered = 0;
            length = static_cast<int32_t>(com_ttp_request_length_recommended(uc->tc, &may, &unanswered));
            if (length < kSegmentMin || unanswered >= kUnansweredMax) return;
            if (length > kFtBuffer) length = kFtBuffer;
        }
        uint8_t* lim = buf + length;
        uint8_t* p;
        if (ft->offset == 0) {
            uint8_t* body = buf + kStHeader;
            p = com_user_pack_fth(body, lim, ft);
            if (p > lim) return;
            com_pack_com_sta(buf, lim, kUserSt_FileNew, 0, static_cast<uint16_t>(p - body));
            ft->rate_start = ttp_os_time();
            ft->rate_bytes = 0;
            ft->last_ack = 0;
        } else {
            p = com_pack_com_sta(buf, lim, kUserSt_FileCont, 0, 8);
            p = com_pack_long(p, lim, ft->id);
            p = com_pack_long(p, lim, ft->offset);
        }
        // The statement just packed names the item that this cancel is for. The record is removed
        // whether or not the send succeeds, so ft must not be used after a call made in this
        // state.
        if (ft->st == kFt_SendCanceled && !to_recording) {
            p = com_pack_com_sta(p, lim, kUserSt_FileCancel, 0, 0);
            if (com_ttp_connected_request(uc->tc, 0, uc, buf, static_cast<uint32_t>(p - buf)) != kComTtp_Sent)
                ttp_os_log("send cancel request failed %u\n", ft->id);
            // One cancel tells the receiver. Kept, the record would send
            // another after every reply, the receiver's 39 to the first one
            // included, for as long as the connection lasts.
            com_user_ft_send_complete_ft(uc, ft, false);
            return;
        }
        uint8_t* data = p + kStHeader;
        // Room for the data, its padding and a cipher block's minimum.
        int32_t room = static_cast<int32_t>(lim - data) & ~3;
        if (room < kCipherMin) return;
        bool rsrc = false;
        int32_t got = read_fork(ft, data, room, &rsrc);
        if (got < 0) return;
        // 5 bytes read are padded to 8. The zeros also cover what an earlier message left in the
        // buffer.
        int32_t padded = (got + 3) & ~3;
        memset(data + got, 0, static_cast<size_t>(padded - got));
        // The type tells the receiver what the bytes are: 23 plain data, 52 enciphered data, 42
        // the resource fork.
        uint8_t type = rsrc ? 42 : 23;
        if (!rsrc && encipher) {
            // The 8 padded bytes of that example grow to 16 here, while the offset still advances
            // by 5.
            if (padded < kCipherMin) {
                memset(data + padded, 0, static_cast<size_t>(kCipherMin - padded));
                padded = kCipherMin;
            }
            sec_encrypt(data, padded, com_user_data_key_get());
            type = 52;
        }
        com_pack_com_sta(p, lim, type, 0, static_cast<uint16_t>(padded));
        uint32_t n = static_cast<uint32_t>(data + padded - buf);
        if (to_recording) {
            com_user_update_record_id(uc);
            com_user_record_statement(buf, n);
        } else if (int32_t r = com_ttp_connected_request(uc->tc, 0, uc, buf, n); r != kComTtp_Sent) {
            // The offset has not moved yet, and read_fork seeks before each read, so the next call
            // sends the same bytes again.
            ttp_os_log("send segment request failed crr = %d\n", r);
            return;
        }
        // The offset would not advance after a failed read. A recording runs with a count of
        // INT32_MAX, so without this return the loop would practically never end.
        if (got == 0) return;
        ft->offset += static_cast<uint32_t>(got);
        if (ft->offset >= ft->data_length && ft->data_ref > 0) {
            db_os_file_close(ft->data_ref);
            ft->data_ref = 0;
        }
        if (ft->offset >= ft->total) {
            if (ft->rsrc_ref > 0) db_os_file_close_rsrc(ft->rsrc_ref);
            ft->rsrc_ref = 0;
            return;
        }
    }
}

// Works on the originals in url_list. Sending changes only the state of the copies, so these still
// show whether the item is a top item or a child.
void com_user_ft_record_url(const T_Ft* ft)
{
    if (!AVF_com_recording() || (ft->st != kFt_SendChild && ft->st != kFt_SendTop)) return;
    ttp_os_log("com_user_ft_record_url id %u name %s\n", ft->id, ft->name);
    uint8_t out[kFtPath + kFtName + 64];
    uint8_t* lim = out + sizeof out;
    uint8_t* body = out + kStHeader;
    uint8_t* p = com_user_pack_url(body, lim, ft);
    if (p > lim) return;
    uint8_t type = ft->st == kFt_SendTop ? kUserSt_FileUrl : kUserSt_FileUrl2;
    com_pack_com_sta(out, lim, type, 0, static_cast<uint16_t>(p - body));
    com_user_update_record_id(nullptr);
    com_user_record_statement(out, static_cast<uint32_t>(p - out));
    com_user_ft_record_segments(nullptr, ft, false);
}

void com_user_ft_record_segments(T_Uc* uc, const T_Ft* ft, bool add_name)
{
    if (ft->id == 0) {
        ttp_os_log("com_user_ft_record_url id = 0\n");
        return;
    }
    // The record itself may be on a send queue with its own open forks and
    // offset: the recording reads through a copy that is on no queue.
    T_Ft copy = *ft;
    copy.next = nullptr;
    copy.data_ref = copy.rsrc_ref = 0;
    // For a record whose path is only the folder: "V:files:bob:" and "a.txt" make the full path.
    // The length is tested first, with room for the closing NUL.
    if (add_name) {
        const char* leaf = strrchr(ft->name, ':');
        leaf = leaf ? leaf + 1 : ft->name;
        size_t used = strlen(copy.path);
        if (used + strlen(leaf) >= sizeof copy.path) return;
        strcat(copy.path, leaf);
    }
    copy.offset = 0;
    copy.st = kFt_Sending;
    com_user_ft_open_send(&copy);
    // The count sets no practical limit, so the whole item is recorded in one call. uc may be null
    // here, because the branches that use the connection are skipped for a recording.
    com_user_ft_send_segments(uc, &copy, INT32_MAX, true);
    com_user_ft_close(&copy);
}

// Forks still open are closed first, so that their numbers are not lost. The result speaks for the
// data fork only; a resource fork that fails to open is just logged.
bool com_user_ft_open_send(T_Ft* ft)
{
    com_user_ft_close(ft);
    ft->data_ref = static_cast<int16_t>(db_os_file_open_read(ft->path));
    if (ft->data_ref <= 0) ttp_os_log("Could not open send file %s\n", ft->path);
    if (ft->total > ft->data_length) {
        ft->rsrc_ref = static_cast<int16_t>(db_os_file_open_read_rsrc(ft->path));
        if (ft->rsrc_ref <= 0) ttp_os_log("Could not open send file rsrc %s\n", ft->path);
    }
    return ft->data_ref > 0;
}

void com_user_ft_close(T_Ft* ft)
{
    if (ft->data_ref > 0) db_os_file_close(ft->data_ref);
    if (ft->rsrc_ref > 0) db_os_file_close_rsrc(ft->rsrc_ref);
    // Zeroed so that a second call closes nothing.
    ft->data_ref = ft->rsrc_ref = 0;
}

// The folder record id once no file of it is left on the queue.
static T_Ft* parent_complete(T_Uc* uc, uint32_t folder_id)
{
    // Top items have 0 as their parent, so a search for 0 would take them for children of one
    // folder.
    if (folder_id == 0) return nullptr;
    T_Ft* folder = nullptr;
    for (T_Ft* f = *ft_queue(uc, kFtQSend); f; f = f->next) {
        if (f->parent_id == folder_id) return nullptr;
        if (f->id == folder_id) folder = f;
    }
    return folder;
}

// Ends the sending of ft, which may be deleted on return. A requested folder has a total of 0 and
// may finish before its files. It then waits as kFt_SendDone, and the last file to complete finds
// it through parent_complete, reports it and deletes it.
void com_user_ft_send_complete_ft(T_Uc* uc, T_Ft* ft, bool success)
{
    T_Ft** q = ft_queue(uc, kFtQSend);
    com_user_ft_close(ft);
    if (ft->id != 0 && success && ft->total != 0) {
        ttp_os_log("com_user_ft_send_complete_ft %u %s\n", ft->id, ft->name);
        com_user_uu_stats(uc, true, ft);
        if (ft->requested && ft->parent_id) {
            ttp_os_log("com_user_ft_send_complete_ft %u child done\n", ft->id);
            // The parent's id is saved and the child deleted before the search, or the child
            // itself would count as a file still left.
            uint32_t parent = ft->parent_id;
            com_user_ft_delete(q, ft);
            if (T_Ft* folder = parent_complete(uc, parent)) {
                ttp_os_log("Parent completes %u %s\n", folder->id, folder->name);
                com_user_sent_state_set_status(uc, folder->id, kSent_Complete);
                ft_chat_line(uc, folder->id, 'D', folder->name, folder->folder_bytes / 1024 + 1, kSent_Complete, false);
                if (folder->st == kFt_SendDone) com_user_ft_delete(q, folder);
            }
            com_user_ft_send_inprogress_update(false);
            return;
        }
        if (ft->requested) {
            ttp_os_log("com_user_ft_send_complete_ft %u file done\n", ft->id);
            ft_chat_line(uc, ft->id, ft->type, ft->name, ft->total / 1024 + 1, kSent_Complete, false);
            if (ft->type == 'A' || ft->type == 'V' || ft->type == 'P') com_user_avm_send_ft_complete(uc, ft);
            else com_user_sent_state_set_status(uc, ft->id, kSent_Complete);
        } else {
            com_user_sent_log_add(uc, ft->name, ft->path, ft->id, kSent_Received);
        }
    } else if (ft->id != 0 && success && ft->requested) {
        ft->st = kFt_SendDone;
        // ft comes back only when none of its files is left on the queue. Otherwise the record
        // stays until they are done.
        if (parent_complete(uc, ft->id) == ft) {
            ttp_os_log("Parent folder is complete %u %s\n", ft->id, ft->name);
            com_user_sent_state_set_status(uc, ft->id, kSent_Complete);
            ft_chat_line(uc, ft->id, 'D', ft->name, ft->folder_bytes / 1024 + 1, kSent_Complete, false);
            com_user_ft_delete(q, ft);
        } else {
            ttp_os_log("Parent folder incomplete %u %s\n", ft->id, ft->name);
        }
        com_user_ft_send_inprogress_update(false);
        return;
    }
    com_user_ft_delete(q, ft);
    com_user_ft_send_inprogress_update(false);
}

// Drops the contact's whole send queue without telling the peer. The forks are closed before the
// records go back.
void com_user_ft_send_complete_uc(T_Uc* uc)
{
    T_Ft** q = ft_queue(uc, kFtQSend);
    for (T_Ft* f = *q; f; f = f->next) com_user_ft_close(f);
    com_user_ft_clear(q);
    com_user_ft_send_inprogress_update(false);
}

// The canceled state is what makes com_user_ft_send_segments send a cancel in place of data. If
// the connection has no room at that moment, the record stays queued and com_user_request_sendfile
// tries again. Without a connection it is removed at once.
void com_user_ft_cancel_send_ft(T_Uc* uc, T_Ft* ft, bool send_now)
{
    ft->st = kFt_SendCanceled;
    com_user_ft_close(ft);
    char line[256];
    snprintf(line, sizeof line, uss(ft->requested ? 198 : 69), uc->uid.name.name, ft->name);
    ttp_os_log("%s\n", line);
    com_user_ft_set_status(line, ft->requested);
    if (send_now && uc->tc) com_user_ft_send_segments(uc, ft, 1);
    else com_user_ft_send_complete_ft(uc, ft, false);
}

void com_user_ft_cancel_send_uc(T_Uc* uc)
{
    if (!uc) return;
    T_Ft* next = nullptr;
    for (T_Ft* ft = *ft_queue(uc, kFtQSend); ft; ft = next) {
        next = ft->next;   // canceling removes ft, and only ft
        com_user_ft_cancel_send_ft(uc, ft, true);
    }
}

void com_user_ft_cancel_send_all()
{
    ttp_os_log("com_user_ft_cancel_send_all\n");
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index)) com_user_ft_cancel_send_uc(uc);
}

// As on the receiving side, false is confirmed by a search of the active contacts' queues, so one
// finished item does not hide another in progress. Canceled records do not count.
void com_user_ft_send_inprogress_update(bool busy)
{
    if (!busy) {
        int32_t index = 0;
        while (T_Uc* uc = uc_db_active_next(&index)) {
            for (T_Ft* f = *ft_queue(uc, kFtQSend); f && !busy; f = f->next)
                busy = f->st != kFt_SendCanceled && f->offset != f->total;
        }
    }
    if (static_cast<uint8_t>(busy) != g_ftm.send_busy) {
        g_ftm.send_busy = busy;
        ui_browser_update_buttons();
    }
}

// True while an active contact still has the item to be sent. A folder that only waits for its
// files, or a canceled record, does not count.
bool com_user_ft_send_pending(uint32_t id)
{
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index)) {
        T_Ft* f = com_user_ft_find(*ft_queue(uc, kFtQSend), id);
        if (f && f->st != kFt_SendDone && f->st != kFt_SendCanceled) return true;
    }
    return false;
}

// Answers 1 when the item is available to this contact and 3 when it is not, or when there is no
// contact.
int32_t com_user_file_request(T_Uc* uc, uint32_t id)
{
    bool ok = uc && com_user_sent_state_available(uc, id);
    ttp_os_log(ok ? "com_user_file_request %u ACL_FILE_ACCEPT\n" : "com_user_file_request %u ACL_FILE_NONE\n", id);
    return ok ? 1 : 3;
}
