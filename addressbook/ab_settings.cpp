// The address book's settings file and the user controls of a selected
// contact. The settings are read at logon and written at log-off; the
// controls are temporary nodes (never written) under the root of the tree
// "user_ctrls", listed as a page of buttons. Main thread only.
#include "addressbook/ab_settings.h"

#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/session_calls.h"
#include "core/ui_calls.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/strings.h"

// Keeps the settings record in memory, with a file copy read and written whole, and builds the
// page of commands for one contact. The setters change only g_ab_settings until
// com_ab_settings_save writes it out. The controls follow a cycle: com_ab_new_user_ctrls opens the
// tree, com_ab_load_user_ctrls remembers an entry and fills the page, and com_ab_ctrl_click runs a
// command after com_ab_close_ctrls has emptied it. g_ab_ctrl_parent links these steps and is null
// while no entry's controls are open.
uint8_t g_ab_settings[kAbSettingsSize];
T_TreeNd* g_ab_ctrl_root;

namespace {

char g_ab_settings_path[256];
T_TrDb* g_ab_ctrl_trdb;
T_TreeNd* g_ab_ctrl_parent;   // the entry whose controls are shown

constexpr char kSettingsFile[] = "ab_settings";
constexpr char kCtrlFile[] = "user_ctrls";
constexpr uint32_t kCtrlVersion = 3;

// Folder and file name are joined directly, so the folder must end in a separator. A path that
// fills the buffer counts as cut short and is refused: with 300 bytes the longest accepted is 298
// characters.
bool settings_file(const char* folder, char* path, int32_t size)
{
    if (folder == nullptr || folder[0] == '\0') return false;
    return snprintfn(path, size, "%s%s", folder, kSettingsFile) < size - 1;
}

T_TrDb* open_ctrls(const char* folder)
{
    int32_t count = 0;
    return tree_trbd_new(folder, kCtrlFile, kCtrlVersion, nullptr, nullptr, 16, 4, kAbeSize, &count);
}

}  // namespace

// Bytes not set here stay zero, so the record reads 00 00 00 02 00 00 02 01 01 00 00 00.
void com_ab_settings_init(uint8_t record[kAbSettingsSize])
{
    memset(record, 0, kAbSettingsSize);
    be_put32(record, kAbSettingsVersion);
    record[kAbsCm] = 2;
    record[kAbsOnline] = 1;
    record[kAbsJoinAlert] = 1;
}

void com_ab_settings_load(const char* user_folder)
{
    strncpyn(g_ab_settings_path, user_folder ? user_folder : "", sizeof g_ab_settings_path);
    // Defaults go in first so that both early returns below leave a usable record.
    com_ab_settings_init(g_ab_settings);
    char path[300];
    if (!settings_file(user_folder, path, sizeof path)) return;
    int32_t f = db_os_file_open_read(path);
    if (f < 0) return;
    uint8_t rec[kAbSettingsSize];
    // A short file leaves the defaults.
    if (db_os_file_read(f, rec, kAbSettingsSize) == 1) memcpy(g_ab_settings, rec, kAbSettingsSize);
    db_os_file_close(f);
}

void com_ab_settings_save(const char* user_folder)
{
    char path[300];
    if (!settings_file(user_folder, path, sizeof path)) return;
    int32_t f = db_os_file_exists(path) ? db_os_file_open(path) : db_os_file_create(path);
    if (f < 0) {
        ttp_os_log("com_ab_settings_save failed\n");
        return;
    }
    if (db_os_file_write_at(f, g_ab_settings, kAbSettingsSize, 0) != 1) ttp_os_log("com_ab_settings_save failed\n");
    db_os_file_close(f);
}

int32_t com_ab_settings_join_alert_get() { return g_ab_settings[kAbsJoinAlert]; }
void com_ab_settings_join_alert_set(int32_t value) { g_ab_settings[kAbsJoinAlert] = static_cast<uint8_t>(value); }
int32_t com_ab_settings_avms_get() { return g_ab_settings[kAbsAvms]; }
void com_ab_settings_avms_set(int32_t value) { g_ab_settings[kAbsAvms] = static_cast<uint8_t>(value); }

// ---- User controls ----

void com_ab_new_user_ctrls(const char* user_folder)
{
    com_ab_delete_user_ctrls();
    g_ab_ctrl_trdb = open_ctrls(user_folder);
    if (g_ab_ctrl_trdb == nullptr) {
        // A tree that does not open is handed to tree_trdb_save_corrupt and tried once more; if
        // that fails too, the root stays null and com_ab_load_user_ctrls does nothing.
        tree_trdb_save_corrupt(user_folder, kCtrlFile);
        g_ab_ctrl_trdb = open_ctrls(user_folder);
    }
    if (g_ab_ctrl_trdb == nullptr) return;
    g_ab_ctrl_root = tree_root(g_ab_ctrl_trdb);
    uint8_t* d = tree_nd_data(g_ab_ctrl_root);
    memset(d, 0, kAbeSize);
    // The folder flag is what lets com_ab_load_page accept this root as a page.
    d[kAbeFlags] = kAbf_Folder;
    d[kAbeMarks] = kAbm_Control;
    strncpyn(reinterpret_cast<char*>(d + kAbeName), kCtrlFile, kAbeNameMax + 1);
    tree_update_data(g_ab_ctrl_root);
}

void com_ab_delete_user_ctrls()
{
    if (g_ab_ctrl_trdb != nullptr) tree_trdb_delete(g_ab_ctrl_trdb);
    g_ab_ctrl_trdb = nullptr;
    g_ab_ctrl_root = nullptr;
    g_ab_ctrl_parent = nullptr;
}

T_TreeNd* com_ab_ctrl_parent() { return g_ab_ctrl_parent; }

// Passing each new control as after for the next one keeps the page in the order of the calls. The
// title is copied into the record, so the caller may reuse its buffer.
T_TreeNd* com_ab_insert_ctrl(T_TreeNd* root, T_TreeNd* after, uint16_t id, const char* title)
{
    if (root == nullptr) return nullptr;
    uint8_t rec[kAbeSize] = {};
    rec[kAbeMarks] = kAbm_Control;
    be_put16(rec + kCtlId, id);
    strncpyn(reinterpret_cast<char*>(rec + kAbeName), title, kAbeNameMax + 1);
    return tree_insert_temp(root, after, rec);
}

void com_ab_load_user_ctrls(T_TreeNd* entry)
{
    if (entry == nullptr || g_ab_ctrl_root == nullptr || (tree_nd_data(entry)[1] & 1)) return;
    ttp_os_log("com_ab_insert_user_ctrls parent %x\n", tree_id(entry));
    tree_delete_temp_children(g_ab_ctrl_root, true);
    // Set before the page loads, because the page title is taken from this entry.
    g_ab_ctrl_parent = entry;
    const uint8_t* d = abe(entry);
    const char* domain = reinterpret_cast<const char*>(d + kAbeDomain);
    T_Uc* uc = uc_db_name_select(domain, com_ab_uname(d));
    bool own = uc != nullptr && com_uc_owner(uc) == 1;
    char text[64];
    snprintfn(text, sizeof text, "Call %s", reinterpret_cast<const char*>(d + kAbeName));
    T_TreeNd* c = com_ab_insert_ctrl(g_ab_ctrl_root, nullptr, kCtl_Call, text);
    c = com_ab_insert_ctrl(g_ab_ctrl_root, c, kCtl_Open, "Open A/V");
    c = com_ab_insert_ctrl(g_ab_ctrl_root, c, kCtl_Join, "Join room");
    c = com_ab_insert_ctrl(g_ab_ctrl_root, c, kCtl_Send, "Send file...");
    c = com_ab_insert_ctrl(g_ab_ctrl_root, c, kCtl_Files, "View received files");
    // Offered only on the Log tab, and only if the session layer supplies a save title for the
    // contact.
    if (g_ab.tab == kAtCalls && uc != nullptr && com_uc_get_save_title(uc, text, sizeof text))
        c = com_ab_insert_ctrl(g_ab_ctrl_root, c, kCtl_Save, "Save address");
    if (!own) com_ab_insert_ctrl(g_ab_ctrl_root, c, kCtl_Delete, "Delete");
    uc_db_return_uc(uc);
    com_ab_load_page(g_ab_ctrl_root);
}

// Returns the folder that holds the entry, or null if no controls were open. Forgetting the entry
// makes a later click on an old control do nothing.
T_TreeNd* com_ab_close_ctrls()
{
    if (g_ab_ctrl_root != nullptr) tree_delete_temp_children(g_ab_ctrl_root, true);
    T_TreeNd* entry = g_ab_ctrl_parent;
    g_ab_ctrl_parent = nullptr;
    return entry != nullptr ? tree_parent_load(entry) : nullptr;
}

void com_ab_ctrl_click(T_TreeNd* control)
{
    ttp_os_log("com_ab_ctrl_click\n");
    if (g_ab_ctrl_parent == nullptr || control == nullptr) return;
    // The id and the contact's details are copied now, since com_ab_close_ctrls deletes the
    // control node and reloading the page can rewrite the entry's record.
    uint16_t id = be_get16(tree_nd_data(control) + kCtlId);
    const uint8_t* d = abe(g_ab_ctrl_parent);
    char domain[kAbeDomainMax + 1];
    strncpyn(domain, reinterpret_cast<const char*>(d + kAbeDomain), sizeof domain);
    T_UName user = *com_ab_uname(d);
    char address[kAbeNameMax + 1];
    strncpyn(address, reinterpret_cast<const char*>(d + kAbeName), sizeof address);
    T_TreeNd* entry = g_ab_ctrl_parent;
    T_TreeNd* page = com_ab_close_ctrls();
    com_ab_load_page(page);
    switch (id) {
    case kCtl_Call:
    case kCtl_Open:
    case kCtl_Send:
    case kCtl_Files: {
        // These commands take the active contact, which is not returned here; the group below
        // borrows one by name and returns it.
        T_Uc* uc = uc_db_active_get(domain, &user);
        if (uc == nullptr) break;
        if (id == kCtl_Call) {
            com_open_user(uc, 1, 1);
        } else if (id == kCtl_Open) {
            com_open_user(uc, 1, 0);
            CC_com_open_message_mode(uc->cc);
        } else if (id == kCtl_Send) {
            com_uc_send_menu_hit(uc);
        } else {
            com_uc_files_menu_hit(uc);
        }
        break;
    }
    case kCtl_Join:
    case kCtl_Save:
    case kCtl_Delete: {
        T_Uc* uc = uc_db_name_select(domain, &user);
        if (uc == nullptr) break;
        if (id == kCtl_Join) {
            if (com_uc_home_accessible(uc)) {
                g_ab.return_tab = g_ab.tab;
                g_ab.return_after_room = true;
                com_join_uname_home(uc);
            }
        } else if (id == kCtl_Save) {
            com_uc_save_menu_hit(uc);
        } else {
            char ask[64];
            snprintfn(ask, sizeof ask, "Press OK to delete %s", address);
            if (ui_com_confirm_dlg(nullptr, ask)) {
                // Delete is final at once: the entry goes to the Trash of its page, and then the
                // trash of all tabs is emptied, along with whatever else lay in it.
                com_ab_move_nd_to_nd(entry, com_ab_find_folder(page, "Trash", kAbf_Trash));
                com_ab_empty_trash_all();
            }
        }
        uc_db_return_uc(uc);
        break;
    }
    default:
        break;
    }
}
