// Menus and high-level events (see menus.h). The bar is built from the
// tables below; an item with no command (the separators' places) stays
// disabled whatever the enabling rules say. A high-level record carries its class in message and its id in
// where (high word in v); the documents of an 'odoc' wait in g_ae_params
// under the key in the record's item field until its handler takes them.
#include "app/shell/menus.h"

#include <cstring>
#include <map>

#include "addressbook/ab_model.h"
#include "addressbook/ab_tree.h"
#include "addressbook/window/ab_window.h"
#include "addressbook/window/ab_window_input.h"
#include "app/account/account_form.h"
#include "app/account/invite.h"
#include "app/account/logon.h"
#include "app/account/password_dialog.h"
#include "app/dialogs.h"
#include "app/settings/codec_dialog.h"
#include "app/settings/netcaps_dialog.h"
#include "app/settings/prefs_dialog.h"
#include "app/shell/app_main.h"
#include "app/shell/debug_windows.h"
#include "app/shell/documents.h"
#include "app/shell/events.h"
#include "app/shell/splash.h"
#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_dialog_edit.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_sound.h"
#include "host/ui/ui_text.h"
#include "host/ui/ui_window.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/url_launch.h"
#include "record/avf_play.h"
#include "record/avf_welcome.h"
#include "session/cc_records.h"
#include "session/cfg_actions.h"
#include "session/contact_menu.h"
#include "video/panel/vd_panel.h"
#include "windows/chat_links.h"
#include "windows/chat_window.h"
#include "windows/participant_list.h"
#include "windows/party_window.h"
#include "windows/self_view.h"
#include "windows/self_view_input.h"
#include "windows/sharing.h"

// True once "Edit profile" has been inserted in the File menu, which moves each later item down
// one place. Turning profile access off only disables the item, so the flag stays set until
// av_Menus_Initialize rebuilds the bar.
bool g_menu_file_profile = false;
// Position of "Dornak Help..." in the Help menu as returned when it was appended; 0 or less means
// it is not there yet. "Play welcome" is appended right after it and is reached as this number
// plus one.
int16_t g_dornak_help_item = 0;

namespace {

// These numbers are positions in kFile, before any profile item is inserted. Pass a menu position
// through file_item before comparing it with them. kFileProfileAfter is no command: it is the item
// the profile entry goes in behind.
enum : int16_t {
    kFileLogon = 1, kFilePlayLocal = 3, kFilePlayToCall = 4, kFileHangUp = 6, kFileClose = 8,
    kFileEmptyTrash = 10, kFileProfileAfter = 5,
};
enum : int16_t { kEditUndo = 1, kEditCut = 3, kEditCopy = 4, kEditPaste = 5, kEditClear = 6, kEditSelectAll = 8 };

// Item 2 of the Apple menu sounds the beep; it is the separator here, as
// the desktop shows it.
const UiMenuItemDesc kApple[] = {{"About Dornak..."}, {"-"}};
// An item's number is its place in the table, counted from 1, so a row added or moved here also
// needs the enum above, command_present and the switch in av_Menus_HandleMenuChoice changed, and
// the count in kBar, which is written by hand.
const UiMenuItemDesc kFile[] = {
    {"Logon", 'L', false}, {"-"}, {"Play Recording..."}, {"Play Recording to Call..."},
    {"-"}, {"Hang Up All Calls"}, {"-"}, {"Close", 'W', false}, {"-"},
    {"Empty Address Book Trash"}};
const UiMenuItemDesc kEdit[] = {{"Undo", 'Z', false}, {"-"}, {"Cut", 'X', false}, {"Copy", 'C', false},
                                {"Paste", 'V', false}, {"Clear", 0, false}, {"-"}, {"Select All", 'A', false}};
// The two password items, like "Invite..." in the Tools table, start disabled and stay so until
// av_Menus_AdjustSettingsMenu finds a connection under an identity that is no guest.
const UiMenuItemDesc kSettings[] = {
    {"Camera..."}, {"Codec Settings..."}, {"Network Settings..."}, {"-"},
    {"Preferences..."}, {"Change Password...", 0, false}, {"Change Guest Password...", 0, false}};
const UiMenuItemDesc kTools[] = {
    {"Invite...", 0, false}, {"Address Book"}, {"Shared Content"}, {"-"},
    {"Participants"}, {"Chat"}, {"Self View"}, {"-"},
    {"Network Statistics"}};
const UiMenuItemDesc kDebug[] = {
    {"Digitizer Window"}, {"4-bit Window"}, {"-"}, {"-"}, {"-"}, {"-"}, {"-"},
    {"Network Settings..."}, {"Network Statistics"}, {"-"}, {"Messages"}, {"Freeze Messages"},
    {"Dither 8 to 4"}, {"-"}, {"Audio Receive"}};
// Menu 132 is titled at start-up.
const UiMenuDesc kBar[] = {
    {kMenuApple, "Dornak", kApple, 2},         {kMenuFile, "File", kFile, 10},
    {kMenuEdit, "Edit", kEdit, 8},             {kMenuSettings, "Settings", kSettings, 7},
    {kMenuTools, "Tools", kTools, 9},          {kMenuDebug, "Debug", kDebug, 15},
};

// A File item as it was before the profile item went in after item 5 (0
// for the profile item itself).
int16_t file_item(int16_t item)
{
    // With the profile item in place, position 5 stays 5, position 6 is the profile item and gives
    // 0, position 7 gives 6 (hang up) and position 9 gives 8 (close). Without it, positions pass
    // through unchanged.
    if (!g_menu_file_profile || item <= kFileProfileAfter) return item;
    return item == kFileProfileAfter + 1 ? 0 : int16_t(item - 1);
}

// Whether an item has a command behind it.
bool command_present(int16_t menu, int16_t item)
{
    switch (menu) {
    case kMenuApple: return item == 1 || item == 2;
    case kMenuFile: {
        const int16_t f = file_item(item);
        // The 0 here is the profile item, which has a command although it has no number in the
        // enum. The separators at 2, 5, 7 and 9 match nothing and so are refused.
        return f == 0 || f == kFileLogon || f == kFilePlayLocal || f == kFilePlayToCall || f == kFileHangUp ||
               f == kFileClose || f == kFileEmptyTrash;
    }
    case kMenuEdit: return item != 2 && item != 7;
    case kMenuSettings: return item != 4;
    case kMenuTools: return item != 4 && item != 8;
    case kMenuDebug: return true;
    default: return false;
    }
}

// Takes the item's present menu position, shifted or not, because command_present maps File items
// itself. Help items must bypass this and call ui_enable_menu_item directly: command_present
// answers false for a menu it does not list, so they could not be enabled here.
void set_item(int16_t menu, int16_t item, bool enable)
{
    ui_enable_menu_item(menu, item, enable && command_present(menu, item));
}

void close_front_window() { av_CloseWindow(ui_front_nonfloating_window()); }

// The front window's dialog, null when it is no dialog.
UiDialog* front_dialog(UiWindow* front)
{
    return front && ui_window_kind(front) == kUiWindowKindDialog ? ui_get_dialog_from_window(front) : nullptr;
}

// A failed read and an empty text count alike as nothing to paste.
bool scrap_has_text()
{
    std::string scrap;
    return ui_scrap_get_text(&scrap) && !scrap.empty();
}

// Cut shares Copy's test because it also puts the text on the scrap, while Clear needs no more
// than a selection. Paste needs both a focused item (0 means none) and text on the scrap.
void adjust_dialog_edit(UiDialog* d)
{
    set_item(kMenuEdit, kEditUndo, false);
    set_item(kMenuEdit, kEditCut, ui_dialog_can_copy(d));
    set_item(kMenuEdit, kEditCopy, ui_dialog_can_copy(d));
    set_item(kMenuEdit, kEditClear, ui_dialog_has_selection(d));
    set_item(kMenuEdit, kEditPaste, ui_dialog_focus_item(d) != 0 && scrap_has_text());
    set_item(kMenuEdit, kEditSelectAll, ui_dialog_has_text(d));
}

// The chat window: its input field takes every command; the transcript,
// which is read only, lets its selection be copied.
void adjust_chat_edit()
{
    const T_ChatData& c = gChatData;
    // With no field focused, the input field stands in for it, here and in chat_edit, so both
    // judge the same field. A selection needs its end past its start: 4 to 4 is a bare caret and
    // leaves Cut, Copy and Clear off.
    UiTE* te = c.focus ? c.focus : c.input;
    const bool input = te && te == c.input;
    const bool selection = te && ui_te_sel_end(te) > ui_te_sel_start(te);
    set_item(kMenuEdit, kEditUndo, false);
    set_item(kMenuEdit, kEditCut, input && selection);
    set_item(kMenuEdit, kEditCopy, selection);
    set_item(kMenuEdit, kEditClear, input && selection);
    set_item(kMenuEdit, kEditPaste, input && scrap_has_text());
    set_item(kMenuEdit, kEditSelectAll, te && ui_te_length(te) > 0);
}

// Cut, Paste and Clear go to the input field by name, not to the focused one, so the read-only
// transcript cannot be changed from here. Copy and Select All work on whichever field has the
// focus.
void chat_edit(int16_t item)
{
    const T_ChatData& c = gChatData;
    UiTE* te = c.focus ? c.focus : c.input;
    if (!te) return;
    switch (item) {
    case kEditCut: if (c.input) ui_te_cut(c.input); break;
    case kEditCopy: ui_te_copy(te); break;
    case kEditPaste: if (c.input) ui_te_paste(c.input); break;
    case kEditClear: if (c.input) ui_te_delete(c.input); break;
    case kEditSelectAll: ui_te_set_select(te, 0, ui_te_length(te)); break;
    default: break;
    }
}

// On a paste the text must go in first, since the calls after it read the field's new content. All
// three get whatever dialog is in front, so each has to recognise its own.
void dialog_edit(UiDialog* d, int16_t item)
{
    switch (item) {
    case kEditCut: ui_dialog_cut(d); break;
    case kEditCopy: ui_dialog_copy(d); break;
    case kEditPaste:
        ui_dialog_paste(d);
        // The dialogs that re-read a field on every change see the pasted one.
        av_UI_Dialog_Logon_Paste(d);
        av_UI_Dialog_PWchange_Paste(d);
        av_UI_Dialog_PUser_Paste(d);
        break;
    case kEditClear: ui_dialog_clear(d); break;
    case kEditSelectAll: ui_dialog_select_all(d); break;
    default: break;
    }
}

// Document lists waiting for their event, by the key in the record's item field. av_AEvents_Post
// adds an entry and av_AEvents_Process removes it.
std::map<int16_t, std::vector<std::string>> g_ae_params;
// Keys start at 1 because an item of 0 in a record means that no documents come with it.
int16_t g_ae_next_key = 1;
std::map<uint64_t, T_AEHandler> g_ae_handlers;

// The class fills the upper 32 bits and the id the lower, so two different pairs cannot share a
// key: class 1 with id 2 gives 0x0000000100000002. The class is widened before the shift, as
// shifting a 32-bit value by 32 is undefined.
uint64_t handler_key(uint32_t cls, uint32_t id) { return (uint64_t(cls) << 32) | id; }

// The service's help page ("" none), from the configuration or a logon
// document.
constexpr size_t kHelpPageMax = 200;   // below the document's value buffer, so a cut one is refused
// Set only through av_Menu_SetHelpPage, which checks length and scheme; av_Menu_Load_Help hands it
// to LaunchURL with no further test. Keep any new way of setting it behind the same checks.
std::string g_help_page;

// Help's own items, once appended: the help page's item only with a page,
// its tip saying what is missing; "Play welcome" always.
void adjust_help_items()
{
    // An address may be set before the Help items exist. It is kept, and the call from
    // av_Menus_Initialize then brings the item into line with it.
    if (g_dornak_help_item <= 0) return;
    const bool page = !g_help_page.empty();
    ui_enable_menu_item(kUiHelpMenu, g_dornak_help_item, page);
    ui_set_menu_item_tip(kUiHelpMenu, g_dornak_help_item,
                         page ? "" : "This service gives no help page: its address comes as help_url in config.dkm "
                                     "or in a logon document");
    ui_enable_menu_item(kUiHelpMenu, int16_t(g_dornak_help_item + 1), true);
}

}  // namespace

void av_Menus_Initialize()
{
    ui_menu_bar_set(kBar, static_cast<int16_t>(sizeof kBar / sizeof kBar[0]));
    ui_menu_bar_close_quits();
    // The bar has just been rebuilt from kFile, which has no profile item, so the flag must drop
    // too or file_item would shift every item after the fifth wrongly.
    g_menu_file_profile = false;
    g_dornak_help_item = ui_append_help_item("Dornak Help...");
    ui_append_help_item("Play welcome");
    adjust_help_items();
    av_Menus_AdjustMenuBar();
    av_Menus_AdjustMenus();
}

// The choice packs the menu number in the high 16 bits and the item in the low 16: 16384002 is 250
// times 65536 plus 2, so menu 250, item 2.
void av_Menus_HandleMenuChoice(int32_t choice)
{
    const auto menu = static_cast<int16_t>(choice >> 16);
    const auto item = static_cast<int16_t>(choice & 0xFFFF);
    switch (menu) {
    case kMenuApple:
        if (item == 1) av_UI_Dialog_SplashScreen_OpenAboutBox();
        else if (item == 2) ui_sys_beep();
        break;
    case kMenuFile:
        switch (file_item(item)) {
        case 0: com_profile_access(nullptr); break;
        case kFileLogon: com_ui_logon_menu_do(); break;
        case kFilePlayLocal: AVF_SelectPlayFile(0); break;
        case kFilePlayToCall: AVF_SelectPlayFile(1); break;
        case kFileHangUp: CC_CloseAllConnections(); break;
        case kFileClose: close_front_window(); break;
        case kFileEmptyTrash: com_ab_empty_trash_all(); break;
        default: break;
        }
        break;
    case kMenuEdit: av_Menus_HandleEditMenuChoice(item); break;
    case kMenuSettings:
        switch (item) {
        case 1: av_VD_OpenSGPanels(); break;
        case 2: av_UI_Dialog_CodecSettings_Open(); break;
        case 3: av_UI_Dialog_NetworkCaps_Open(); break;
        case 5: av_UI_PrefsDialog_Open(); break;
        case 6: com_reg_pass_menu_do(); break;
        case 7: com_reg_guest_pass_menu_do(); break;
        default: break;
        }
        break;
    case kMenuTools:
        switch (item) {
        case 1: ui_com_invite_open_dialog(); break;
        case 2: com_ab_open(); break;
        case 3: av_OS_BR_Open(); break;
        case 5: av_OS_PL_OpenWindow(); break;
        case 6: av_UI_ChatWindow_Open(); break;
        case 7: av_UI_LocalAV_Open(); break;
        case 9:
            av_Debug_NetStatsWindow_Open();
            av_UI_CP_Do_Data_Rates(true);
            break;
        default: break;
        }
        break;
    case kMenuDebug: av_Debug_HandleMenuItem(item); break;
    case kUiHelpMenu:
        // The play call sits inside the condition, so it runs just for the item after the help
        // page's, and the log line is written only when it returns false or zero.
        if (item == g_dornak_help_item) av_Menu_Load_Help();
        else if (item == g_dornak_help_item + 1 && !AVF_Play_Welcome(0)) ttp_os_log("No welcome recording to play\n");
        break;
    default: break;
    }
    // The command may have changed the front window or the logon state, so the items are set again
    // before the menus are next used.
    av_Menus_AdjustMenus();
}

// The chain tests the same windows in the same order as av_Menus_AdjustEditMenu; a window added to
// one belongs in the other. Leaving early on a null front keeps it from matching a window pointer
// that is itself null.
void av_Menus_HandleEditMenuChoice(int16_t item)
{
    UiWindow* front = ui_front_nonfloating_window();
    if (!front) return;
    if (UiDialog* d = front_dialog(front)) dialog_edit(d, item);
    else if (front == av_UI_ChatWindow_GetWindowPtr()) chat_edit(item);
    else if (front == av_OS_AB_GetWindowPtr()) av_OS_AB_HandleEditMenuFunction(item);
    else if (front == av_OS_BR_GetWindowPtr()) av_OS_BR_HandleEditMenuFunction(item);
    else if (front == av_UI_LocalAV_GetWindowPtr()) av_UI_LocalAV_HandleEditMenu(item);
    else if (av_UI_CPWindow_Window2cP(front)) av_UI_CPWindow_HandleEditMenu(front, item);
}

// All five menus are enabled first and then cut back, so a menu disabled for a modal dialog
// returns on the first call after it has gone. Under such a dialog Edit stays on for its text
// fields; with no front window, Edit alone goes off.
void av_Menus_AdjustMenuBar()
{
    UiWindow* front = ui_front_nonfloating_window();
    const bool mmodal = front && av_UI_Dialogs_TestMModal(front);
    for (int16_t m : {kMenuApple, kMenuFile, kMenuEdit, kMenuSettings, kMenuTools})
        ui_enable_menu_item(m, 0, true);
    if (mmodal) {
        for (int16_t m : {kMenuFile, kMenuSettings, kMenuTools}) ui_enable_menu_item(m, 0, false);
    } else if (!front) {
        ui_enable_menu_item(kMenuEdit, 0, false);
    }
}

void av_Menus_AdjustMenus()
{
    // Close sits at position 8, or 9 once the profile item is in. With no front window only Close
    // is changed and the other items keep their last state.
    const int16_t close = static_cast<int16_t>(g_menu_file_profile ? kFileClose + 1 : kFileClose);
    if (!ui_front_nonfloating_window()) {
        ui_enable_menu_item(kMenuFile, close, false);
        return;
    }
    set_item(kMenuFile, close, true);
    // File item 1 ("Logon"/"Logoff") follows the core's logon state.
    char title[32] = {};
    const bool logon = com_ui_logon_menu_get(title, sizeof title) != 0;
    // The buffer starts zeroed, so if the core writes no title the item keeps its present text.
    // Item 1 lies before the insertion point and needs no shift.
    if (title[0]) ui_set_menu_item_text(kMenuFile, kFileLogon, title);
    set_item(kMenuFile, kFileLogon, logon);
    av_Menus_AdjustEditMenu();
    av_Menus_AdjustSettingsMenu();
    av_Menus_AdjustWindowsMenu();
}

// The first matching window decides. The self view and party windows set their own items, apart
// from Undo, which is turned off here; the address book is asked item by item. Any other window,
// or none, disables all six.
void av_Menus_AdjustEditMenu()
{
    static constexpr int16_t kItems[] = {kEditUndo, kEditCut, kEditCopy, kEditPaste, kEditClear, kEditSelectAll};
    UiWindow* front = ui_front_nonfloating_window();
    if (UiDialog* d = front_dialog(front)) {
        adjust_dialog_edit(d);
    } else if (front && front == av_UI_ChatWindow_GetWindowPtr()) {
        adjust_chat_edit();
    } else if (front && front == av_OS_AB_GetWindowPtr()) {
        for (int16_t item : kItems) set_item(kMenuEdit, item, av_OS_AB_GetEditMenuFunctionEnable(item));
    } else if (front && front == av_OS_BR_GetWindowPtr()) {
        // One answer for every item (none while the window has no text).
        const bool enable = av_OS_BR_GetEditMenuFunctionEnable() != 0;
        for (int16_t item : kItems) set_item(kMenuEdit, item, enable);
    } else if (front && front == av_UI_LocalAV_GetWindowPtr()) {
        set_item(kMenuEdit, kEditUndo, false);
        av_UI_LocalAV_AdjustEditMenu(kMenuEdit);
    } else if (front && av_UI_CPWindow_Window2cP(front)) {
        set_item(kMenuEdit, kEditUndo, false);
        av_UI_CPWindow_AdjustEditMenu(front, kMenuEdit);
    } else {
        for (int16_t item : kItems) set_item(kMenuEdit, item, false);
    }
}

void av_Menus_AdjustSettingsMenu()
{
    // Change password, change guest password and invite need the presence
    // service connected and an identity that is no guest.
    int32_t guest = 0;
    // com_connected has to run first, as it fills in guest; the left-to-right order of && ensures
    // that.
    const bool connected = com_connected(&guest) && !guest;
    set_item(kMenuSettings, 6, connected);
    set_item(kMenuSettings, 7, connected);
    set_item(kMenuTools, 1, connected);
}

void av_Menus_AdjustWindowsMenu() { set_item(kMenuTools, 9, true); }

// For the File menu the caller passes the position as now shown, so items after the fifth count
// one higher once the profile item is in.
void av_Menus_EnableDisableMenuItem(int16_t menu, int16_t item, bool enable) { set_item(menu, item, enable); }

// Opening or closing a window can change which one is in front, so the items are worked out again.
// Whole menus are left to av_Menus_AdjustMenuBar.
void av_Menus_NotifyWindowOpened() { av_Menus_AdjustMenus(); }
void av_Menus_NotifyWindowClosed() { av_Menus_AdjustMenus(); }

// The item is inserted once, on the first call with on true, and later calls just enable or
// disable it. Turning access off before that inserts nothing.
void ui_com_activate_profile_access(bool on)
{
    if (on && !g_menu_file_profile) {
        ui_insert_menu_item(kMenuFile, kFileProfileAfter, UiMenuItemDesc{"Edit profile"});
        g_menu_file_profile = true;
    }
    if (g_menu_file_profile) set_item(kMenuFile, kFileProfileAfter + 1, on);
    av_Menus_AdjustMenus();
}

void av_Menu_Load_Help()
{
    if (!g_help_page.empty()) LaunchURL(g_help_page.c_str());
}

// A null or empty address clears the page and counts as success. A refused one returns false and
// leaves the earlier page in place.
bool av_Menu_SetHelpPage(const char* url)
{
    if (!url || !url[0]) {
        g_help_page.clear();
        adjust_help_items();
        return true;
    }
    // The count stops at 201, enough to tell too long from just fitting: 200 characters pass,
    // while 201 or more all give 201 and are refused.
    const size_t n = strnlen(url, kHelpPageMax + 1);
    if (n > kHelpPageMax || !com_url_openable(url) ||
        (com_strcasepcmp(url, "http://") != 0 && com_strcasepcmp(url, "https://") != 0)) {
        ttp_os_log("The help page address was refused\n");
        return false;
    }
    g_help_page.assign(url, n);
    adjust_help_items();
    return true;
}

// The table is emptied first, so a handler installed before this call is lost; install further
// ones afterwards.
void av_AEvents_Initialize()
{
    g_ae_handlers.clear();
    av_AEvents_InstallHandler(kUiAEClassCore, kAEOpenApplication, av_AEvents_HandleOAPP);
    av_AEvents_InstallHandler(kUiAEClassCore, kAEOpenDocuments, av_AEvents_HandleODOC);
    av_AEvents_InstallHandler(kUiAEClassCore, kUiAEQuit, av_AEvents_HandleQUIT);
}

// Nothing needs opening, but returning 0 marks the event as handled, where a missing handler would
// give -1708.
int32_t av_AEvents_HandleOAPP(const T_AppleEvent&) { return 0; }

int32_t av_AEvents_HandleODOC(const T_AppleEvent& ev)
{
    for (const std::string& path : ev.documents) av_OpenDocumentPath(path.c_str());
    return 0;
}

// Only raises the flag; nothing is closed or freed inside the handler.
int32_t av_AEvents_HandleQUIT(const T_AppleEvent&)
{
    gDone = 1;
    return 0;
}

// A second handler for the same class and id replaces the first.
void av_AEvents_InstallHandler(uint32_t event_class, uint32_t event_id, T_AEHandler handler)
{
    g_ae_handlers[handler_key(event_class, event_id)] = handler;
}

void av_AEvents_Post(uint32_t event_id, const std::vector<std::string>& documents)
{
    T_UiEvent ev;
    ev.what = kUiHighLevelEvent;
    ev.message = kUiAEClassCore;
    ev.where = UiPoint{int16_t(event_id >> 16), int16_t(event_id & 0xFFFF)};
    if (!documents.empty()) {
        // Keys run from 1 to 32767. The increment after 32767 wraps to a negative number, which
        // this test turns back to 1, so 0 is not given out.
        if (g_ae_next_key <= 0) g_ae_next_key = 1;
        ev.item = g_ae_next_key++;
        // The list is stored before the record is posted, so it is there whenever the record is
        // processed.
        g_ae_params[ev.item] = documents;
    }
    ui_post_event(ev);
}

// With documents, the open event is posted and the launch feedback ended, without activating the
// main window here. With none, no event is posted and the main window is activated with the
// launch's id and token.
void av_AEvents_LaterLaunch(const std::vector<std::string>& documents, const InstanceActivation& activation)
{
    if (!documents.empty()) {
        av_AEvents_Post(kAEOpenDocuments, documents);
        ui_end_launch_feedback(activation.startup_id.c_str());
        return;
    }
    ui_activate_main_window(activation.startup_id.c_str(), activation.activation_token.c_str());
}

int32_t av_AEvents_Process(const T_UiEvent& ev)
{
    T_AppleEvent ae;
    ae.event_class = static_cast<uint32_t>(ev.message);
    // The two halves are held as signed 16-bit values. Without the uint16_t casts, a low half of
    // 0xF123 would widen to 0xFFFFF123 and overwrite the high half.
    ae.event_id = (uint32_t(uint16_t(ev.where.v)) << 16) | uint16_t(ev.where.h);
    if (ev.item) {
        auto it = g_ae_params.find(ev.item);
        if (it != g_ae_params.end()) {
            // The list is moved out and its entry erased before the handler lookup, so it is
            // handed over once and does not linger when no handler is found. A key with no entry
            // leaves the event with an empty list.
            ae.documents = std::move(it->second);
            g_ae_params.erase(it);
        }
    }
    auto h = g_ae_handlers.find(handler_key(ae.event_class, ae.event_id));
    if (h == g_ae_handlers.end()) return -1708;   // not handled
    return h->second(ae);
}
