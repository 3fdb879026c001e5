// Transfer records: one bounded pool of T_Ft (2,048 at most, made when file
// transfer starts), the singly linked queues they move between, the file
// header and URL record that carry a record over the wire, the paths
// derived from a record, and the names the received-files folders use.
// Names travel with '\' between folders and are kept with ':' here.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com_identity.h"
#include "platform/client_folders.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "session/file_transfer.h"

namespace {

int32_t g_in_use;       // records handed out
int32_t g_max_in_use;
int32_t g_allocated;    // records ever made (the pool grows in blocks of 8)
bool g_pool;

constexpr int32_t kBlock = 8;

}  // namespace

void com_user_ft_new_pool()
{
    g_pool = true;
    g_in_use = g_max_in_use = g_allocated = 0;
}

void com_user_ft_delete_pool() { g_pool = false; }

int32_t com_user_ft_in_use() { return g_in_use; }

void com_user_ft_dump_pool()
{
    ttp_os_log("ft pool memK %d alloc %d inuse = %d max_inuse = %d\n",
               static_cast<int32_t>(g_allocated * sizeof(T_Ft) / 1024), g_allocated, g_in_use, g_max_in_use);
}

T_Ft* com_user_ft_new(T_Ft** head)
{
    if (!g_pool || g_in_use >= kFtMaxRecords) return nullptr;
    auto* ft = static_cast<T_Ft*>(calloc(1, sizeof(T_Ft)));
    if (!ft) return nullptr;
    g_in_use++;
    if (g_in_use > g_max_in_use) g_max_in_use = g_in_use;
    if (g_in_use > g_allocated) g_allocated = (g_in_use + kBlock - 1) / kBlock * kBlock;
    com_user_ft_enqueue(head, ft);
    return ft;
}

T_Ft* com_user_ft_find(T_Ft* head, uint32_t id)
{
    for (T_Ft* f = head; f; f = f->next)
        if (f->id == id) return f;
    return nullptr;
}

T_Ft* com_user_ft_find_ft(T_Ft* head, const T_Ft* ft)
{
    for (T_Ft* f = head; f; f = f->next)
        if (f == ft) return f;
    return nullptr;
}

T_Ft* com_user_ft_dequeue(T_Ft** head, T_Ft* ft)
{
    for (T_Ft** link = head; *link; link = &(*link)->next) {
        if (*link == ft) {
            *link = ft->next;
            ft->next = nullptr;
            return ft;
        }
    }
    return nullptr;
}

void com_user_ft_enqueue(T_Ft** head, T_Ft* ft)
{
    ft->next = nullptr;
    T_Ft** link = head;
    while (*link) link = &(*link)->next;
    *link = ft;
}

void com_user_ft_delete(T_Ft** head, T_Ft* ft)
{
    if (!com_user_ft_dequeue(head, ft)) return;
    free(ft);
    g_in_use--;
}

void com_user_ft_clear(T_Ft** head)
{
    while (*head) com_user_ft_delete(head, *head);
}

void com_user_ft_char_trans(char* text, char from, char to)
{
    if (from == to) return;
    for (int32_t i = 0; i < 512 && text[i]; i++)
        if (text[i] == from) text[i] = to;
}

// File header (statement 21), big-endian, offsets from the body start:
//   0 id | 4 total | 8 creation date | 12 modification date | 16 creator |
//   20 file type | 24 name, '\' between folders, NUL | pad to 4 |
//   resource-fork length
uint8_t* com_user_pack_fth(uint8_t* p, uint8_t* lim, const T_Ft* ft)
{
    char name[kFtName];
    strncpyn(name, ft->name, sizeof name);
    com_user_ft_char_trans(name, ':', '\\');
    const uint8_t* base = p;
    p = com_pack_long(p, lim, ft->id);
    p = com_pack_long(p, lim, ft->total);
    p = com_pack_long(p, lim, ft->cdate);
    p = com_pack_long(p, lim, ft->mdate);
    p = com_pack_long(p, lim, ft->creator);
    p = com_pack_long(p, lim, ft->ftype);
    p = com_pack_string(p, lim, name);
    p = com_pad_4(p, lim, base);
    return com_pack_long(p, lim, ft->total - ft->data_length);
}

bool com_user_unpack_fth(const uint8_t* p, const uint8_t* lim, T_Ft* ft)
{
    const uint8_t* base = p;
    T_Ft f = *ft;
    p = com_unpack_long(p, lim, &f.id);
    p = com_unpack_long(p, lim, &f.total);
    p = com_unpack_long(p, lim, &f.cdate);
    p = com_unpack_long(p, lim, &f.mdate);
    p = com_unpack_long(p, lim, &f.creator);
    p = com_unpack_long(p, lim, &f.ftype);
    p = com_unpack_string(p, lim, f.name, kFtName);
    if (p > lim) return false;
    uint32_t rsrc = 0;
    p = com_unpad_4(p, lim, base);
    if (p <= lim) com_unpack_long(p, lim, &rsrc);
    // A resource fork cannot be longer than the whole item.
    if (rsrc > f.total) rsrc = f.total;
    f.data_length = f.total - rsrc;
    com_user_ft_char_trans(f.name, '\\', ':');
    *ft = f;
    return true;
}

void com_user_copy_fth(T_Ft* ft, const T_Ft* from)
{
    ft->id = from->id;
    ft->total = from->total;
    ft->data_length = from->data_length;
    ft->cdate = from->cdate;
    ft->mdate = from->mdate;
    ft->creator = from->creator;
    ft->ftype = from->ftype;
    memcpy(ft->name, from->name, sizeof ft->name);
}

// URL record (statements 25 and 26):
//   0 id (0: a URL that is not a file) | 4 total | 8 reserved | 12 creation
//   date | 16 modification date | 20 source user, NUL | name or URL text,
//   NUL ('\' between folders for a file) | parent id | pad to 4
uint8_t* com_user_pack_url(uint8_t* p, uint8_t* lim, const T_Ft* ft)
{
    char name[kFtName];
    strncpyn(name, ft->name, sizeof name);
    if (ft->id != 0) com_user_ft_char_trans(name, ':', '\\');
    const uint8_t* base = p;
    p = com_pack_long(p, lim, ft->id);
    p = com_pack_long(p, lim, ft->total);
    p = com_pack_long(p, lim, ft->reserved);
    p = com_pack_long(p, lim, ft->cdate);
    p = com_pack_long(p, lim, ft->mdate);
    p = com_pack_string(p, lim, ft->source);
    p = com_pack_string(p, lim, name);
    p = com_pack_long(p, lim, ft->parent_id);
    return com_pad_4(p, lim, base);
}

bool com_user_unpack_url(const uint8_t* p, const uint8_t* lim, T_Ft* ft)
{
    T_Ft f = *ft;
    p = com_unpack_long(p, lim, &f.id);
    p = com_unpack_long(p, lim, &f.total);
    p = com_unpack_long(p, lim, &f.reserved);
    p = com_unpack_long(p, lim, &f.cdate);
    p = com_unpack_long(p, lim, &f.mdate);
    p = com_unpack_string(p, lim, f.source, kFtSource);
    p = com_unpack_string(p, lim, f.name, kFtName);
    if (p > lim) return false;
    f.parent_id = 0;
    com_unpack_long(p, lim, &f.parent_id);
    // The record carries no fork lengths: the file header tells them later.
    f.data_length = f.total;
    if (f.id != 0) com_user_ft_char_trans(f.name, '\\', ':');
    *ft = f;
    return true;
}

void com_user_copy_url(T_Ft* ft, const T_Ft* from)
{
    ft->id = from->id;
    ft->total = from->total;
    ft->data_length = from->data_length;
    ft->reserved = from->reserved;
    ft->cdate = from->cdate;
    ft->mdate = from->mdate;
    memcpy(ft->source, from->source, sizeof ft->source);
    memcpy(ft->name, from->name, sizeof ft->name);
}

bool com_user_ft_temp_path(const T_Ft* ft, char* out)
{
    return snprintf(out, kFtPath, "%s%u", ft->path, ft->id) < kFtPath;
}

bool com_user_make_fpath(char* out, const T_Ft* ft)
{
    const char* last = strrchr(ft->name, ':');
    return snprintf(out, kFtPath, "%s%s", ft->path, last ? last + 1 : ft->name) < kFtPath;
}

bool com_user_ft_unused_fpath(T_Ft* ft, char* out)
{
    if (!com_user_make_fpath(out, ft)) return false;
    if (db_os_file_exists(out) != 1) return true;
    // A new name stays shorter than 31 characters, as the file-name rules
    // leave a name unchanged; an extension is a dot among the last six,
    // not the first character.
    constexpr size_t kNameMax = 30;
    constexpr int kTries = 999;
    char* leaf = strrchr(ft->name, ':');
    leaf = leaf ? leaf + 1 : ft->name;
    const size_t len = strlen(leaf);
    size_t dot = len;
    for (size_t i = len; i > 1 && i + 6 > len; i--) {
        if (leaf[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    const size_t ext = len - dot;
    for (int n = 2; n <= kTries; n++) {
        char suffix[16];
        const size_t s = static_cast<size_t>(snprintf(suffix, sizeof suffix, " (%d)", n));
        const size_t stem = std::min(dot, kNameMax - s - ext);
        char name[kNameMax + 1];
        snprintf(name, sizeof name, "%.*s%s%s", static_cast<int>(stem), leaf, suffix, leaf + dot);
        if (static_cast<size_t>(leaf - ft->name) + strlen(name) >= sizeof ft->name) return false;
        char path[kFtPath];
        if (snprintf(path, sizeof path, "%s%s", ft->path, name) >= static_cast<int>(sizeof path)) return false;
        if (db_os_file_exists(path) == 1) continue;
        strcpy(leaf, name);
        strcpy(out, path);
        ft->renamed = 1;
        return true;
    }
    return false;
}

bool com_user_ft_parent(const T_Ft* ft, char* out)
{
    strncpyn(out, ft->path, kFtPath);
    int32_t cut = 0;
    for (const char* c = ft->name; *c; c++) cut += *c == ':' ? 1 : 0;
    size_t n = strlen(out);
    while (cut-- > 0) {
        // Drop the trailing ':' and the component before it.
        if (n > 0 && out[n - 1] == ':') n--;
        while (n > 0 && out[n - 1] != ':') n--;
        if (n == 0) return false;
        out[n] = 0;
    }
    return true;
}

const char* com_user_ft_uname(const T_UName* user)
{
    static char buf[kFtSource];
    if (user->name[0] == '"') {
        char plain[16];
        com_unbracket_guest_name(user->name, plain);
        snprintf(buf, sizeof buf, "~%s~%u", plain, com_long_from_pin(user->pin));
    } else {
        snprintf(buf, sizeof buf, "%.*s", static_cast<int>(sizeof user->name), user->name);
    }
    return buf;
}

bool com_user_ft_prohibit_fname(const char* name)
{
    return strncmp(name, ".sent_state", 11) == 0 || strcmp(name, "send_log.txt") == 0;
}

bool com_user_ft_is_jpg(const char* name)
{
    size_t n = strlen(name);
    return n < 30 && n >= 4 && com_strcasecmp(name + n - 4, ".jpg") == 0;
}

bool com_user_ft_one_component(const char* name)
{
    if (!name[0] || name[0] == '.' || strlen(name) >= kFtSource) return false;
    for (const char* c = name; *c; c++)
        if (*c == ':' || *c == '/' || static_cast<unsigned char>(*c) < 0x20) return false;
    return true;
}

bool com_user_ft_recv_folder(T_Uc* uc, const T_Ft* ft, char* out)
{
    char peer[kFtSource];
    strncpyn(peer, com_user_ft_uname(&uc->uid.name), sizeof peer);
    return com_make_user_path(out, g_myID.folder, "files", peer, ft->name) == 1;
}
