// The place text and place settings dialogs (see place_dialogs.h). Names
// keep 19 characters and comments 23, as the edit record holds them; the
// number is taken only from 0 to 100. The settings dialog's options that do
// not fit the chosen kind are cleared whenever the kind changes, so OK
// never sends a combination the directory would refuse.
#include "addressbook/window/place_dialogs.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "addressbook/pl_model.h"
#include "addressbook/window/ab_window_res.h"
#include "addressbook/window_calls.h"
#include "app/shell_calls.h"
#include "platform/strings.h"

// Lets the user edit a place record in one of two dialogs, a short one for the name and comment
// and a fuller one for kind, number and options. Each opens on a record owned by the caller, keeps
// a pointer to it while open, and on OK writes the fields back and calls a completion function in
// the model. This working copy holds the kind and options of the settings dialog between hits,
// while typed text stays in the controls until OK. One dialog of each sort can be open at a time.
T_Pled gDialog_pled;

namespace {

void enable_item(UiDialog* d, int16_t item, bool enabled) { ui_hilite_control(d, item, enabled ? 0 : 255); }

UiDialog* g_text_dialog = nullptr;
// Set and cleared together with g_text_dialog. The record must outlive the dialog, because closing
// it writes there even on Cancel.
T_Pled* placeEd = nullptr;       // the record the text dialog writes
UiDialog* g_edit_dialog = nullptr;
T_Pled* edPlace = nullptr;       // the record the settings dialog writes back

// Item numbers are positions, counted from 1, in the item arrays of ab_window_res.cpp, and have to
// change together with them. OK and Cancel are 1 and 2 in both dialogs.
constexpr int16_t kOK = 1, kCancel = 2;
// Text dialog items.
constexpr int16_t kTextName = 3, kTextComment = 4, kTextPrompt = 5;
// Settings dialog items.
constexpr int16_t kEdPrompt = 3, kEdName = 5, kEdComment = 7, kEdNumber = 20;
// The persistent list is 15, apart from the other four, so the kinds cannot be handled as one run
// of numbers.
constexpr int16_t kKindPlace = 8, kKindHome = 9, kKindRoom = 10, kKindList = 11, kKindPList = 15;
constexpr int16_t kAddHomes = 12, kHomeLinks = 13, kZeroHomes = 14, kCallFree = 16, kNoJoin = 17, kHidden = 18;
constexpr char kTitleAddHomes[] = "Users may add homes";
constexpr char kTitleCallQueue[] = "Call queue";

// Copies an item's text into a fixed buffer, cut to size - 1 characters and always terminated: 25
// characters into a 20-byte field leave 19. The size must be at least 1, or the subtraction wraps
// round.
void read_text(UiDialog* d, int16_t item, char* out, size_t size)
{
    const std::string s = ui_get_item_text(d, item);
    const size_t n = std::min(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// Fills an item and, for an edit field, sets its selection: for "Plaza" that is 0 to 5 with
// select_all, or an empty range at 5 without it. Static items have no selection, so they return
// early.
void set_text(UiDialog* d, int16_t item, const char* text, bool select_all)
{
    ui_set_item_text(d, item, text);
    if (ui_item_kind(d, item) != kUiItemEdit) return;
    const int16_t end = static_cast<int16_t>(strlen(text));
    ui_select_dialog_item_text(d, item, select_all ? 0 : end, end);
}

UiDialog* open_dialog(int16_t id)
{
    // The templates must be registered before they can be found by ID; after the first time this
    // call returns at once.
    av_OS_AB_AddResources();
    UiDialog* d = ui_get_new_dialog_id(id);
    if (d == nullptr) return nullptr;
    ui_set_dialog_font(d, 3, 12);
    return d;
}

// Counts the window as opened with the menus. Each Close function reports one window closed in
// return, so this must run once for every dialog that is opened.
void show(UiDialog* d)
{
    ui_set_dialog_default_item(d, kOK);
    ui_show_window(ui_dialog_window(d));
    ui_select_window(ui_dialog_window(d));
    ui_draw_dialog(d);
    av_Menus_NotifyWindowOpened();
}

void check(UiDialog* d, int16_t item, uint8_t on) { ui_set_control_value(d, item, on ? 1 : 0); }

}  // namespace

UiDialog* av_UI_Dialog_PlacesEdit() { return g_text_dialog; }
UiDialog* av_UI_Dialog_EditPlaces() { return g_edit_dialog; }

// Marks the record open before the dialog is made and takes the mark back if creation fails.
// Returns 1 when a text dialog is up, and 0 for a null record or a failure.
int32_t ui_com_pl_get_text(T_Pled* record)
{
    if (record == nullptr) return 0;
    record->open = 1;
    av_UI_Dialog_PlacesEdit_Open(record);
    if (g_text_dialog == nullptr) record->open = 0;
    return g_text_dialog != nullptr ? 1 : 0;
}

// The argument is not used; the new prompt must already be in the record, where SetTitle reads it.
void ui_com_pl_get_text_set_title(const char*) { av_UI_Dialog_PlacesEdit_SetTitle(); }

void av_UI_Dialog_PlacesEdit_Open(T_Pled* record)
{
    if (g_text_dialog != nullptr) return;
    g_text_dialog = open_dialog(kDlogPlaceText);
    if (g_text_dialog == nullptr) return;
    // Stored only once the dialog exists, so a failed creation leaves no record pointer behind.
    placeEd = record;
    set_text(g_text_dialog, kTextPrompt, record->prompt, false);
    set_text(g_text_dialog, kTextComment, record->comment, false);
    // The name goes last, so the final selection made is the whole name and typing replaces it.
    set_text(g_text_dialog, kTextName, record->name, true);
    show(g_text_dialog);
}

void av_UI_Dialog_PlacesEdit_SetTitle()
{
    if (g_text_dialog == nullptr || placeEd == nullptr) return;
    set_text(g_text_dialog, kTextPrompt, placeEd->prompt, false);
}

void av_UI_Dialog_PlacesEdit_HandleDialogSelect(UiDialog* dialog, int16_t item)
{
    // Ignores hits meant for another dialog, and null, which also protects placeEd from being used
    // while nothing is open.
    if (dialog == nullptr || dialog != g_text_dialog) return;
    if (item == kOK) {
        read_text(dialog, kTextName, placeEd->name, sizeof placeEd->name);
        read_text(dialog, kTextComment, placeEd->comment, sizeof placeEd->comment);
        av_UI_Dialog_PlacesEdit_Close(false);
    } else if (item == kCancel) {
        av_UI_Dialog_PlacesEdit_Close(true);
    }
}

// Ends the text dialog for both OK and Cancel. The name and comment must have been read into the
// record before this is called, as it does not read the controls itself.
void av_UI_Dialog_PlacesEdit_Close(bool cancel)
{
    if (g_text_dialog == nullptr) return;
    T_Pled* record = placeEd;
    record->open = 0;
    UiDialog* d = g_text_dialog;
    // The globals are cleared before the completion call, so if that call opens a text dialog
    // again it finds the slot free. The local copy is what gets disposed of below.
    g_text_dialog = nullptr;
    placeEd = nullptr;
    // A null record tells the model that the user cancelled.
    com_pl_get_text_complete(cancel ? nullptr : record);
    ui_dispose_dialog(d);
    av_Menus_NotifyWindowClosed();
}

void av_UI_Dialog_PlacesEdit_HandleUpdateEvent(const T_UiEvent* event)
{
    if (g_text_dialog == nullptr || event == nullptr) return;
    UiWindow* w = ui_dialog_window(g_text_dialog);
    // An update event carries its window in the message field; those for other windows are left
    // alone.
    if (reinterpret_cast<UiWindow*>(event->message) != w) return;
    ui_begin_update(w);
    ui_draw_dialog(g_text_dialog);
    ui_end_update(w);
}

void av_UI_Dialog_PlacesEdit_HandleClickContent()
{
    if (g_text_dialog != nullptr) ui_select_window(ui_dialog_window(g_text_dialog));
}

int32_t ui_com_pl_edit_admin(T_Pled* record)
{
    if (record == nullptr) return 0;
    record->open = 1;
    av_UI_Dialog_EditPlaces_Open(record);
    if (g_edit_dialog == nullptr) record->open = 0;
    // The result is 0 in every case, so a caller learns from record->open whether the dialog came
    // up.
    return 0;
}

void av_UI_Dialog_EditPlaces_Open(T_Pled* record)
{
    if (g_edit_dialog != nullptr) return;
    g_edit_dialog = open_dialog(kDlogPlaceSettings);
    if (g_edit_dialog == nullptr) return;
    edPlace = record;
    // Options are changed in this copy only, so Cancel can drop them simply by not copying them
    // back.
    gDialog_pled = *record;
    UiDialog* d = g_edit_dialog;
    set_text(d, kEdPrompt, record->prompt, false);
    set_text(d, kEdComment, record->comment, false);
    char number[16] = "";
    // A zero is shown as an empty field. Close reads an empty field as 0, so an untouched number
    // survives OK.
    if (record->number != 0) snprintfn(number, sizeof number, "%d", record->number);
    set_text(d, kEdNumber, number, false);
    set_text(d, kEdName, record->name, true);
    av_UI_Dialog_EditPlaces_AdjustItems();
    // An existing place keeps its kind. AdjustItems does not enable or disable these five buttons,
    // so they stay dimmed until the dialog closes.
    if (record->editing)
        for (int16_t item : {kKindPlace, kKindHome, kKindRoom, kKindList, kKindPList}) enable_item(d, item, false);
    show(d);
}

// Makes one kind current by clearing all five first; any other item number leaves no kind set.
// Only the working copy changes, so AdjustItems has to follow to show it.
void av_UI_Dialog_EditPlaces_RadioSet(int16_t item)
{
    T_Pled& p = gDialog_pled;
    p.place = p.home = p.room = p.list = p.plist = 0;
    switch (item) {
    case kKindPlace: p.place = 1; break;
    case kKindHome: p.home = 1; break;
    case kKindRoom: p.room = 1; break;
    case kKindList: p.list = 1; break;
    case kKindPList: p.plist = 1; break;
    default: break;
    }
}

// Brings the options into line with the kind, then redraws all the ticks, titles and dimming from
// the working copy. The clearing must come first, or the controls would show options that are no
// longer set. Home links and the hidden flag suit every kind and are left as they are.
void av_UI_Dialog_EditPlaces_AdjustItems()
{
    UiDialog* d = g_edit_dialog;
    if (d == nullptr) return;
    T_Pled& p = gDialog_pled;
    // Only a persistent list has a call queue; another kind drops it, and
    // with it the members' calls it had set.
    if (!p.plist && p.call_queue) {
        p.call_queue = 0;
        // Going from a persistent list with the queue on to a plain list therefore clears item 16
        // too, though a plain list could have kept it.
        p.call_free = 0;
    }
    if (p.place) {
        p.call_free = p.no_join = 0;
    } else {
        // Adding homes and showing empty ones apart belong to a place only. Of the other two
        // options, a home or room keeps neither, a list keeps only call_free, and a persistent
        // list keeps both.
        p.add_homes = p.zero_homes = 0;
        if (p.room || p.home) p.call_free = p.no_join = 0;
        if (p.list) p.no_join = 0;
    }
    check(d, kKindPlace, p.place);
    check(d, kKindHome, p.home);
    check(d, kKindRoom, p.room);
    check(d, kKindList, p.list);
    check(d, kKindPList, p.plist);
    check(d, kHomeLinks, p.home_links);
    check(d, kZeroHomes, p.zero_homes);
    check(d, kCallFree, p.call_free);
    check(d, kNoJoin, p.no_join);
    check(d, kHidden, p.hidden);
    const bool no_kind = !p.place && !p.home && !p.room && !p.list && !p.plist;
    enable_item(d, kAddHomes, p.place || p.plist);
    enable_item(d, kZeroHomes, p.place);
    enable_item(d, kNoJoin, p.plist || no_kind);
    // One control serves two fields, so its title and its tick must switch together.
    if (p.plist) {
        ui_set_control_title(d, kAddHomes, kTitleCallQueue);
        check(d, kAddHomes, p.call_queue);
    } else {
        ui_set_control_title(d, kAddHomes, kTitleAddHomes);
        check(d, kAddHomes, p.add_homes);
    }
    // Covers a record that arrives with the queue on but call_free off: the tick drawn above is
    // corrected here.
    if (p.call_queue) {
        p.call_free = 1;
        check(d, kCallFree, 1);
    }
    // The call queue calls members itself: while it is on, item 16 stays set.
    enable_item(d, kCallFree, !p.call_queue);
}

void av_UI_Dialog_EditPlaces_HandleDialogSelect(UiDialog* dialog, int16_t item)
{
    if (dialog == nullptr || dialog != g_edit_dialog) return;
    T_Pled& p = gDialog_pled;
    switch (item) {
    case kOK: av_UI_Dialog_EditPlaces_Close(false); return;
    case kCancel: av_UI_Dialog_EditPlaces_Close(true); return;
    case kKindPlace:
    case kKindHome:
    case kKindRoom:
    case kKindList:
    case kKindPList:
        // A hit can arrive for a dimmed button, so the dimming is checked here; this is what keeps
        // the kind fixed while editing.
        if (ui_control_hilite(dialog, item) == 255) return;
        av_UI_Dialog_EditPlaces_RadioSet(item);
        av_UI_Dialog_EditPlaces_AdjustItems();
        return;
    case kAddHomes:
        // The kind decides which field item 12 flips. Turning the queue off enables item 16 again
        // but leaves it ticked.
        if (p.plist) {
            p.call_queue = p.call_queue ? 0 : 1;
            check(dialog, kAddHomes, p.call_queue);
            if (p.call_queue) {
                p.call_free = 1;
                check(dialog, kCallFree, 1);
            }
            enable_item(dialog, kCallFree, !p.call_queue);
        } else {
            p.add_homes = p.add_homes ? 0 : 1;
            check(dialog, kAddHomes, p.add_homes);
        }
        return;
    // Flipping with ^= 1 relies on the flag holding 0 or 1; a 2 would become 3 and stay on.
    case kHomeLinks: p.home_links ^= 1; check(dialog, item, p.home_links); return;
    case kZeroHomes: p.zero_homes ^= 1; check(dialog, item, p.zero_homes); return;
    case kCallFree:
        if (ui_control_hilite(dialog, item) == 255) return;
        p.call_free ^= 1;
        check(dialog, item, p.call_free);
        return;
    case kNoJoin: p.no_join ^= 1; check(dialog, item, p.no_join); return;
    case kHidden: p.hidden ^= 1; check(dialog, item, p.hidden); return;
    default: return;
    }
}

// On OK, copies the texts, number and options into the record and tells the model; on Cancel only
// the open mark changes and the model is not called.
void av_UI_Dialog_EditPlaces_Close(bool cancel)
{
    if (g_edit_dialog == nullptr) return;
    UiDialog* d = g_edit_dialog;
    T_Pled* r = edPlace;
    if (!cancel) {
        read_text(d, kEdName, r->name, sizeof r->name);
        read_text(d, kEdComment, r->comment, sizeof r->comment);
        char number[16];
        read_text(d, kEdNumber, number, sizeof number);
        char* end = nullptr;
        const long n = strtol(number, &end, 10);
        // Accepts the number only if the whole text was parsed and lies from 0 to 100; otherwise
        // the record keeps its old one. Empty text gives 0 with end at the terminator, so it
        // passes.
        if (end != nullptr && *end == '\0' && n >= 0 && n <= 100) r->number = static_cast<int32_t>(n);
        const T_Pled& p = gDialog_pled;
        // The working copy's kind is ignored for an existing place, whatever it holds by now.
        if (!r->editing) {
            r->place = p.place;
            r->home = p.home;
            r->room = p.room;
            r->list = p.list;
            r->plist = p.plist;
        }
        r->add_homes = p.add_homes;
        r->home_links = p.home_links;
        r->zero_homes = p.zero_homes;
        r->call_free = p.call_free;
        r->no_join = p.no_join;
        r->hidden = p.hidden;
        r->call_queue = p.call_queue;
    }
    r->open = 0;
    // Cleared before the completion call, as in the text dialog, so the model could open the
    // settings again from there.
    g_edit_dialog = nullptr;
    edPlace = nullptr;
    if (!cancel) com_pl_edit_complete(r);
    ui_dispose_dialog(d);
    av_Menus_NotifyWindowClosed();
}

void av_UI_Dialog_EditPlaces_HandleClickContent()
{
    if (g_edit_dialog != nullptr) ui_select_window(ui_dialog_window(g_edit_dialog));
}
