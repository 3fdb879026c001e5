// The local user session (see user_session.h). A session belongs to one
// user address and domain; opening another closes the first. Recordings
// are played under the null identity: while it is current the own
// identity waits in a saved copy, which is wiped once it is put back.
#include "session/user_session.h"

#include <cstring>

#include "addressbook/ab_model.h"
#include "addressbook/uc_db.h"
#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/uc_calls.h"
#include "crypto/sec_wipe.h"
#include "platform/client_folders.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "session/action_calls.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/data_key.h"
#include "session/later_calls.h"
#include "session/pending_calls.h"
#include "session/avm_dialogs.h"
#include "session/shell_calls.h"
#include "session/user_connections.h"
#include "session/user_settings.h"

namespace {

constexpr uint32_t kIdGuest = 0x80;        // a guest account
constexpr uint32_t kIdGuestHome = 0x100;   // a guest with a home of its own

char g_domain[32] = "";   // of the open session
T_Identity g_saved_id;    // the own identity while the playback identity is current
bool g_saved = false;

bool is_playback_identity(const T_Identity* id)
{
    return id == &g_null_id || strcmp(id->domain, "Unknown") == 0;
}

const T_UName* user_of(const T_Identity* id) { return &id->names[id->name_index < kIdNames ? id->name_index : 0]; }

void forget_user()
{
    com_user_set_current_name(nullptr);
    g_domain[0] = '\0';
}

}  // namespace

const char* com_user_current_domain() { return g_domain; }

bool com_user_new(const T_Identity* id)
{
    if (id == nullptr) return false;
    if (g_domain[0] != '\0' && strcmp(user_of(id)->name, com_user_current_name()->name) == 0 &&
        strcmp(id->domain, g_domain) == 0) {
        ttp_os_log("com_user_new current user, return\n");
        return true;
    }
    // Closing puts a saved own identity back, which may be *id itself.
    const T_Identity want = *id;
    com_user_delete();
    const bool playback = is_playback_identity(&want);
    if (playback) {
        g_saved_id = g_myID;
        g_saved = true;
        g_myID = want;
    }
    const T_Identity* cur = playback ? &g_myID : &want;

    com_user_set_current_name(user_of(cur));
    strncpyn(g_domain, cur->domain, sizeof g_domain);
    CC_com_set_window_title(user_of(cur)->name);

    char folder[256], images[256], messages[256];
    if (!com_folder_valid(cur->folder) || !com_make_client_path(folder, cur->folder, nullptr)) {
        ttp_os_log("com_user_new no user folder\n");
        forget_user();   // so the next try with this identity opens it
        return false;
    }
    com_user_settings_load(folder);
    com_user_encrypt_set(com_user_settings_encrypt_get());
    if (!com_make_client_path(images, cur->folder, "images") ||
        !com_make_client_path(messages, cur->folder, "messages")) {
        images[0] = messages[0] = '\0';
    }
    if (!playback) com_user_ak_lu_new(folder, g_client_key);
    if (!uc_db_new(folder, images, cur->account_id)) ttp_os_log("com_user_new no contacts database\n");
    if (!playback) {
        com_ab_new(folder, cur, messages);
        if ((cur->flags & kIdGuest) == 0 || (cur->flags & kIdGuestHome) != 0) com_ab_open();
    }
    com_user_ft_init(com_ab_cm());
    return true;
}

void com_user_delete()
{
    com_user_ak_lu_delete();
    forget_user();
    av_UI_ChatOutputSet(0);
    com_user_close_all();
    com_cc_release_deferred(false);   // the session's requests go with it
    // Call-control records outlive the contacts (a message player's record
    // names its contact without the contact naming it): none may keep one
    // that the database is about to free.
    for (T_CC* cc = gCCListHead; cc != nullptr; cc = cc->next) {
        if (cc->uc != nullptr) cc->uc->cc = nullptr;
        CC_com_unlink_cc(cc);
    }
    // Nor may a queued presence or place-directory request about a contact
    // (a lookup asked for before the first logon completes, which opens the
    // user's data afresh).
    cim_forget_contacts();
    cds_forget_contacts();
    uc_db_delete();
    com_ab_delete();
    ui_com_invite_close_dialog();
    ui_com_fto_close_dialog();
    ui_com_avmsend_close_dialog();
    com_set_invite_pass(nullptr, nullptr);
    com_set_home_room(nullptr);
    com_user_ft_shutdown();
    com_user_settings_save();
    com_user_encrypt_set(false);   // for this run; the stored preference keeps its value
    com_user_restore_id();
}

void com_user_restore_id()
{
    if (!g_saved) return;
    g_myID = g_saved_id;
    sec_wipe(&g_saved_id, sizeof g_saved_id);
    g_saved = false;
}
