// The requests a logon or bookmark document leaves for after the logon: a
// place path to open (and join), up to 64 user addresses to put into the
// address book, and a user to open (and call). The document reader stores
// them; the presence and place-directory logons run each once and clear
// it. Requests found while logged off stay stored. Main thread only.
#include <cstdlib>
#include <cstring>

#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "core/com_identity.h"
#include "core/uc_calls.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "session/cfg_actions.h"

namespace {

char g_com_path_open[kCfgOpenPathMax + 1];
int32_t g_com_path_join;

// Slots of 21 bytes, allocated on first use and freed once run.
using InsertSlot = char[kCfgInsertUserMax + 1];
InsertSlot* g_com_insert_user = nullptr;
int32_t g_com_insert_user_n = 0;

char g_com_path_user[kCfgCallPathMax + 1];   // name.pin
int32_t g_com_path_call;

void insert_list_free()
{
    free(g_com_insert_user);
    g_com_insert_user = nullptr;
    g_com_insert_user_n = 0;
}

}  // namespace

// ---- Place path ----

void com_cfg_set_open_path(const char* path, int32_t join)
{
    strncpyn(g_com_path_open, path ? path : "", sizeof g_com_path_open);
    g_com_path_join = join;
}

void com_cfg_get_open_path(char path[256], int32_t* join)
{
    strncpyn(path, g_com_path_open, 256);
    if (join) *join = g_com_path_join;
}

bool com_cfg_proc_open_path()
{
    if (!com_logged_in()) return false;
    char path[kCfgOpenPathMax + 1];
    strncpyn(path, g_com_path_open, sizeof path);
    const int32_t join = g_com_path_join;
    com_cfg_set_open_path("", 0);
    if (path[0]) com_pl_open_path(path, join);
    return true;
}

// ---- Users for the address book ----

int32_t com_cfg_set_insert_user(const char* text)
{
    if (text == nullptr) {
        insert_list_free();
        return 1;
    }
    if (g_com_insert_user == nullptr) {
        g_com_insert_user = static_cast<InsertSlot*>(calloc(kCfgInsertUsers, sizeof(InsertSlot)));
        if (g_com_insert_user == nullptr) return 0;
        g_com_insert_user_n = 0;
    }
    if (g_com_insert_user_n >= kCfgInsertUsers) return 0;
    ttp_os_log("com_cfg_set_insert_user %d %s\n", g_com_insert_user_n, fs8(text));
    strncpyn(g_com_insert_user[g_com_insert_user_n], text, sizeof(InsertSlot));
    g_com_insert_user_n++;
    return 1;
}

int32_t com_cfg_insert_user_count() { return g_com_insert_user_n; }

void com_cfg_proc_insert_user()
{
    // The list is taken first: whatever the address book does while it
    // inserts, it finds the list already gone.
    InsertSlot* list = g_com_insert_user;
    const int32_t n = g_com_insert_user_n;
    g_com_insert_user = nullptr;
    g_com_insert_user_n = 0;
    for (int32_t i = 0; i < n; i++) com_ab_insert_username(list[i]);
    free(list);
}

// ---- User to open or call ----

void com_cfg_set_call_path(const char* user_address, int32_t connect)
{
    strncpyn(g_com_path_user, user_address ? user_address : "", sizeof g_com_path_user);
    g_com_path_call = connect;
}

void com_cfg_get_call_path(char out[kCfgCallPathMax + 1], int32_t* connect)
{
    strncpyn(out, g_com_path_user, kCfgCallPathMax + 1);
    if (connect) *connect = g_com_path_call;
}

int32_t com_cfg_proc_call_path()
{
    if (!com_logged_in()) return 0;
    char text[kCfgCallPathMax + 1];
    strncpyn(text, g_com_path_user, sizeof text);
    const int32_t connect = g_com_path_call;
    com_cfg_set_call_path("", 0);
    if (!text[0]) return 1;
    T_UName user;
    com_uname_from_string(&user, text);
    // A text without a name part (".1234") names no one.
    if (!user.name[0]) return 1;
    T_Uc* uc = uc_db_active_get(g_myID.domain, &user);
    if (uc == nullptr) return 1;
    com_ab_insert_people(uc);
    com_open_user(uc, 1, connect);
    return 1;
}
