// The audio/video-message controls (see avm_controls.h). The player shows
// the index's current message; the play button says whether one is
// selected (1) or playing (2). A recording is indexed at once as an
// outgoing message awaiting confirmation (status 9), so it can be
// previewed, and leaves that state when the user sends it (1) or when the
// setting sends without asking (it keeps 9 until the transfer ends, 11).
#include "session/avm_controls.h"

#include <cstdio>
#include <cstring>

#include "addressbook/ab_settings.h"
#include "core/call_window_calls.h"
#include "core/com_identity.h"
#include "core/uc_calls.h"
#include "db/record_db.h"
#include "platform/calendar.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "session/avm_calls.h"
#include "session/avm_dialogs.h"
#include "session/avm_index.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"
#include "session/file_transfer_messages.h"
#include "session/file_transfer_state.h"
#include "session/session_actions.h"

namespace {

constexpr int32_t kHelpSend = 241;
constexpr int32_t kHelpRecv = 248;

// This and party() accept a null contact and also give null when the index or the party is not
// there, so callers test the result alone.
T_AvmIdx* window(T_Uc* uc) { return uc ? uc->avm_idx : nullptr; }
T_CC* party(T_Uc* uc) { return uc ? uc->cc : nullptr; }

void adjust_buttons(T_Uc* uc)
{
    if (T_CC* cc = party(uc)) CC_com_adjust_buttons(cc);
}

// Needs a contact that is not null. Resets the button state and the picture together, so the play
// button does not offer a message that is no longer shown.
void clear_player(T_Uc* uc)
{
    uc->avm_play = kAvmPlay_None;
    AVF_com_play_none(party(uc));
}

void show(T_Uc* uc, const char* path, const T_AvmRec& r, int32_t preview, int32_t direction)
{
    AVF_com_play_path(path, party(uc), r.time, preview, r.status, direction);
}

// Previews the current message; false (button 0, player cleared) when its
// file cannot be shown.
bool preview_current(T_Uc* uc, int32_t preview)
{
    char path[kAvmPath];
    T_AvmRec r{};
    // The last argument false leaves the message unplayed; playing passes true, which turns a
    // received status 2 into 6.
    if (!com_user_avm_idx_current(uc, path, &r, false)) {
        clear_player(uc);
        return false;
    }
    // Only None is raised to Ready, so a preview does not overwrite the state of a running
    // playback.
    if (uc->avm_play == kAvmPlay_None) uc->avm_play = kAvmPlay_Ready;
    show(uc, path, r, preview, 0);
    return true;
}

// The file name after the last colon. A path without a colon is returned whole, and one that ends
// in a colon gives an empty name, which com_user_avm_idx_add_send_pending() refuses.
const char* last_part(const char* path)
{
    const char* colon = strrchr(path, ':');
    return colon ? colon + 1 : path;
}

}  // namespace

// ---- Button states ----

int32_t com_user_avm_button_play_state(T_Uc* uc)
{
    T_AvmIdx* w = window(uc);
    if (!w || w->current < 0) return 0;
    // 4 marks a received, complete message that has not been played. The mask 7 drops the awaiting
    // bit (8): status 2 gives 2 and matches, while a played 6 or a sent 3 does not and returns the
    // plain state.
    if (uc->avm_play == kAvmPlay_Ready && (w->recs[w->current].status & 7) == kAvm_Complete) return 4;
    return uc->avm_play;
}

int32_t com_user_avm_button_bstop_state(T_Uc* uc)
{
    T_AvmIdx* w = window(uc);
    if (!w) return 0;
    // During playback back rewinds the same message, so it works even when there is no earlier
    // one.
    return uc->avm_play == kAvmPlay_Playing ? 1 : w->prev >= 0 ? 1 : 0;
}

int32_t com_user_avm_button_fstop_state(T_Uc* uc)
{
    T_AvmIdx* w = window(uc);
    // Forward stays on for the last message too, because stepping past it clears the selection.
    return w && w->current >= 0 ? 1 : 0;
}

// The selected message comes first. With none selected it is the one that
// com_user_avm_play_complete() remembered when the last message ended, so that it can still be
// deleted.
int32_t com_user_avm_to_delete(T_Uc* uc)
{
    T_AvmIdx* w = window(uc);
    if (!w) return -1;
    return w->current >= 0 ? w->current : w->to_delete;
}

int32_t com_user_avm_button_delete_state(T_Uc* uc) { return com_user_avm_to_delete(uc) >= 0 ? 1 : 0; }

// A disabled message button overrides the stored state. Otherwise the value is 2 while recording
// and 1 after a stop.
int32_t com_user_avm_button_av_state(T_Uc* uc, int32_t video)
{
    if (!uc || uc->buttons[kButtonMessage] == kButton_Disabled) return 0;
    return video ? uc->avm_video_record : uc->avm_record;
}

bool com_user_avm_playing(T_Uc* uc) { return uc && uc->avm_play == kAvmPlay_Playing; }

// ---- Player buttons ----

void com_user_avm_play_stop(T_Uc* uc)
{
    // Does nothing unless a message is playing, so the other handlers can call it without a check.
    if (!uc || uc->avm_play != kAvmPlay_Playing) return;
    AVF_com_playout_pause(0);
    AVF_com_play_path(nullptr, party(uc), 0, 0, 0, 0);
    // The message stays selected; only its playback has ended.
    uc->avm_play = kAvmPlay_Ready;
}

// Switches between playing and stopped. A selected message makes the hit count as handled (1),
// even when its file cannot be shown and the player is cleared.
int32_t com_user_avm_button_play_hit(T_Uc* uc)
{
    T_AvmIdx* w = window(uc);
    ttp_os_log("com_user_avm_button_play_hit current %d\n", w ? w->current : -1);
    if (!w) return 0;
    // A play hit gives up the finished message kept for Delete, even when nothing is selected.
    w->to_delete = -1;
    if (w->current < 0) return 0;
    if (uc->avm_play == kAvmPlay_Playing) {
        com_user_avm_play_stop(uc);
        adjust_buttons(uc);
        return 1;
    }
    if (uc->avm_play == kAvmPlay_Ready) {
        uc->avm_play = kAvmPlay_Playing;
        char path[kAvmPath];
        T_AvmRec r{};
        // True marks the message as played, so r.status already holds the new value that show()
        // passes on.
        if (com_user_avm_idx_current(uc, path, &r, true)) {
            if (r.kind == 'P') uc->avm_play = kAvmPlay_Ready;   // photos are only shown
            show(uc, path, r, 0, 0);
        } else {
            clear_player(uc);
        }
    }
    adjust_buttons(uc);
    return 1;
}

// While playing, the hit rewinds: it stops and previews the same message with direction 0. When
// stopped, it steps to the previous message with direction -2. If neither can be shown, the player
// is cleared and the result is 0.
int32_t com_user_avm_button_bstop_hit(T_Uc* uc)
{
    T_AvmIdx* w = window(uc);
    ttp_os_log("com_user_avm_button_bstop_hit current %d\n", w ? w->current : -1);
    if (!w) return 0;
    char path[kAvmPath];
    T_AvmRec r{};
    int32_t shown = 0;
    if (uc->avm_play == kAvmPlay_Playing) {
        com_user_avm_play_stop(uc);
        if (com_user_avm_idx_current(uc, path, &r, false)) {
            ttp_os_log("com_user_avm_button_bstop_hit rewind current %d\n", uc->avm_idx->current);
            show(uc, path, r, 1, 0);
            shown = 1;
        } else {
            clear_player(uc);
        }
    } else if (com_user_avm_idx_rnext_p(uc, -1, path, &r)) {
        ttp_os_log("com_user_avm_button_bstop_hit preview previous %d\n", uc->avm_idx->current);
        uc->avm_play = kAvmPlay_Ready;
        show(uc, path, r, 1, -2);
        shown = 1;
    } else {
        clear_player(uc);
    }
    adjust_buttons(uc);
    return shown;
}

// Stops any playback and previews the next message. Past the last one the player is cleared, the
// result is 0, and a back hit then finds the last message again.
int32_t com_user_avm_button_fstop_hit(T_Uc* uc)
{
    T_AvmIdx* w = window(uc);
    ttp_os_log("com_user_avm_button_fstop_hit current %d\n", w ? w->current : -1);
    if (!w) return 0;
    com_user_avm_play_stop(uc);
    char path[kAvmPath];
    T_AvmRec r{};
    int32_t shown = 0;
    if (com_user_avm_idx_rnext_p(uc, 1, path, &r)) {
        uc->avm_play = kAvmPlay_Ready;
        ttp_os_log("com_user_avm_button_fstop_hit current %d preview %s\n", uc->avm_idx->current, path);
        show(uc, path, r, 1, 2);
        shown = 1;
    } else {
        clear_player(uc);
    }
    adjust_buttons(uc);
    return shown;
}

// Removes the selected or just finished message with its file and its index record, cancels a send
// still under way, and then previews a neighbour. Returns 0 when there is no target.
int32_t com_user_avm_button_delete_hit(T_Uc* uc)
{
    T_AvmIdx* w = window(uc);
    if (!w) return 0;
    ttp_os_log("com_user_avm_button_delete_hit current %d to_delete %d\n", w->current, w->to_delete);
    com_user_avm_play_stop(uc);
    const int32_t target = w->current >= 0 ? w->current : w->to_delete;
    // Reset before any return, so that a second hit does not use an old index.
    w->to_delete = -1;
    if (target < 0) return 0;
    char path[kAvmPath];
    T_AvmRec r{};
    // The target was remembered after playback ran off the end, with nothing selected; one step
    // back should select it. If the step lands elsewhere, or nowhere (-1), nothing is deleted,
    // which also keeps -1 from being used as an index below.
    if (target != w->current) {
        com_user_avm_idx_rnext_p(uc, -1, path, &r);
        w = uc->avm_idx;
        if (target != w->current) {
            ttp_os_log("com_user_avm_button_delete_hit to_delete %d not current %d\n", target, w->current);
            return 0;
        }
    }
    // A copy, because the record is about to be marked dead while its id, status and name are
    // still needed.
    r = w->recs[w->current];
    const bool was_awaiting = r.status & kAvm_Awaiting;
    if (r.status & kAvm_Outgoing) {
        // Matches status 1, offered but not finished, whose transfer must be cancelled. A finished
        // 3 leaves the complete bit in the masked value and skips this.
        if ((r.status & (kAvm_Outgoing | kAvm_Complete | kAvm_Awaiting)) == kAvm_Outgoing) {
            if (T_Ft* ft = com_user_ft_find(*ft_queue(uc, kFtQSend), r.ft_id)) com_user_ft_cancel_send_ft(uc, ft, true);
        }
        com_user_sent_state_set_status(uc, r.ft_id, 0);
    }
    // The path is built from the copied record and the file goes first; the index is updated after
    // that.
    if (avm_record_path(uc, &r, path)) db_os_file_remove(path);
    // True kills the record. It keeps its place with id 0, so the indexes of the other messages do
    // not shift.
    com_user_avm_idx_update(uc, w->current, true);
    com_user_avm_update_unplayed(uc, false);

    int32_t direction = 2;
    bool found = com_user_avm_idx_rnext_p(uc, 1, path, &r);
    // The next message is tried first, then the previous one. After deleting a recording that was
    // still awaiting confirmation there is no step back, and the player is cleared instead.
    if (!found && !was_awaiting) {
        direction = -2;
        found = com_user_avm_idx_rnext_p(uc, -1, path, &r);
    }
    if (found) {
        uc->avm_play = kAvmPlay_Ready;
        ttp_os_log("com_user_avm_button_delete_hit preview to_delete %d\n", uc->avm_idx->current);
        show(uc, path, r, 1, direction);
    } else {
        clear_player(uc);
        ttp_os_log("com_user_avm_button_delete_hit last deleted to_delete %d\n", uc->avm_idx->to_delete);
    }
    adjust_buttons(uc);
    return 1;
}

// A nonzero which presses the message button, but only if it is up, so a repeated hit does not
// release it. Zero opens the send menu.
int32_t com_user_avm_file_button_hit(T_Uc* uc, int32_t which)
{
    if (!uc || uc->buttons[kButtonMessage] == kButton_Disabled) return 0;
    if (which) {
        if (uc->buttons[kButtonMessage] == kButton_Up) com_message_button_hit(uc);
        adjust_buttons(uc);
    } else {
        com_uc_send_menu_hit(uc);
    }
    return 1;
}

// ---- Playback ----

void com_user_avm_play_complete(T_Uc* uc)
{
    ttp_os_log("com_user_avm_play_complete\n");
    T_AvmIdx* w = window(uc);
    if (!w || uc->avm_play != kAvmPlay_Playing) {
        ttp_os_log("play_button %d play_paused %d\n", uc ? uc->avm_play : 0, 0);
        return;
    }
    char path[kAvmPath];
    T_AvmRec r{};
    const int32_t played = w->current;
    com_user_avm_idx_current(uc, path, &r, true);
    // A recording awaiting confirmation was only being checked by the user, so playback stays on
    // it and does not run on.
    if (played >= 0 && (r.status & kAvm_Awaiting)) {
        uc->avm_play = kAvmPlay_Ready;
        AVF_com_play_none(party(uc));
        adjust_buttons(uc);
        return;
    }
    if (!com_user_avm_idx_rnext_p(uc, 1, path, &r)) {
        // Nothing is selected now; this keeps the finished message within reach of Delete.
        uc->avm_idx->to_delete = played;
        clear_player(uc);
    } else {
        if (r.kind == 'P' || (r.status & kAvm_Awaiting)) uc->avm_play = kAvmPlay_Ready;
        // Still Playing means that the chain goes on, so the next message starts at once;
        // otherwise it is previewed as a forward step.
        if (uc->avm_play == kAvmPlay_Playing) show(uc, path, r, 0, 0);
        else show(uc, path, r, 1, 2);
    }
    adjust_buttons(uc);
}

// Loads the index when the contact has none yet and previews the selected message. A running
// playback is left alone.
void com_user_avm_open_uc(T_Uc* uc)
{
    if (!uc || uc->avm_play == kAvmPlay_Playing) return;
    if (!uc->avm_idx) com_user_avm_idx_load(uc, -1);
    if (uc->avm_idx && uc->avm_idx->current >= 0) preview_current(uc, 1);
}

// Selects and previews one message by its ids. Refused while the contact is connected; otherwise
// the party window is opened first if needed, since the player belongs to it.
bool com_user_avm_load_id(T_Uc* uc, uint32_t ft_id, uint32_t archive_id)
{
    if (!uc || uc->st == kUcst_Connected) return false;
    if (!party(uc) || !party(uc)->cp) {
        if (!CC_com_remote_open(uc, nullptr, uc->uid.name.name, kCCOpen_AvMessages, com_stst(uc, 0))) return false;
    }
    // Playing refers to the selected message, so playback ends before the selection moves.
    com_user_avm_play_stop(uc);
    if (!com_user_avm_idx_goto_ft_id(uc, ft_id, archive_id)) return false;
    char path[kAvmPath];
    T_AvmRec r{};
    if (!com_user_avm_idx_current(uc, path, &r, false)) {
        clear_player(uc);
        adjust_buttons(uc);
        return false;
    }
    if (uc->avm_play == kAvmPlay_None) uc->avm_play = kAvmPlay_Ready;
    adjust_buttons(uc);
    show(uc, path, r, uc->avm_play == kAvmPlay_Playing ? 0 : 1, 0);
    return true;
}

// ---- Recording and sending ----

int32_t com_user_avm_av_button_hit(T_Uc* uc, int32_t video, int32_t start)
{
    if (!uc) return 0;
    char path[kAvmPath];
    if (uc->buttons[kButtonMessage] == kButton_Disabled) {
        // With messages disabled a hit can only stop a running recorder. The file path it returns
        // is not used, so nothing is indexed or offered.
        if (AVF_com_recording()) AVF_com_record_path(path, 0, video, 0, com_local_time(), uc);
        return 0;
    }
    if (start) {
        char folder[kAvmPath];
        if (!com_user_avm_send_path(uc, folder)) return 0;
        const uint32_t now = com_local_time();
        // snprintf returns the length it needed, so a result that reaches the buffer size means a
        // cut path. It is refused before any button state changes.
        if (snprintf(path, sizeof path, "%s%s%s", folder, com_mdyhms_string(now), video ? "V.dkm" : "A.dkm") >=
            static_cast<int>(sizeof path))
            return 0;
        ttp_os_log("record path %s\n", path);
        // A video recording sets both states to 2, so both buttons show that a recording runs.
        if (video) uc->avm_video_record = 2;
        uc->avm_record = 2;
        adjust_buttons(uc);
        AVF_com_record_path(path, 1, video, 1, now, uc);
        return 1;
    }
    // Read before the states are reset: the running recording decides the kind, even if the stop
    // hit came with video 0.
    const bool is_video = uc->avm_video_record == 2 || video;
    uc->avm_video_record = 1;
    uc->avm_record = 1;
    path[0] = 0;
    // The recorder returns the length plus one: 4 means 3 seconds. A return of 0 gives -1, which
    // is raised to 0 further down.
    int32_t seconds = AVF_com_record_path(path, 0, is_video, 1, com_local_time(), uc) - 1;
    path[sizeof path - 1] = 0;
    if (!path[0]) {
        // The recorder wrote nothing: there is no message to confirm or offer.
        ttp_os_log("record complete without a file\n");
        adjust_buttons(uc);
        return 0;
    }
    ttp_os_log("record complete %s\n", path);
    com_user_avm_record_complete(uc, path, is_video ? 'V' : 'A', seconds < 0 ? 0 : seconds);
    return 1;
}

// Both ways leave the recording indexed as awaiting. With the setting on, it is offered at once
// and no dialog opens; otherwise it is indexed first and the dialog asks.
void com_user_avm_record_complete(T_Uc* uc, const char* path, uint8_t kind, int32_t seconds)
{
    if (!uc || !path) return;
    if (com_ab_settings_avms_get()) {
        com_user_ft_message_uc(uc, kind, path);
        com_user_avm_idx_add_send_pending(uc, kind, path);
    } else {
        com_user_avm_idx_add_send_pending(uc, kind, path);
        com_user_avm_send_confirm(uc, kind, path, seconds);
    }
    // With -1 this shows only a message that was put off while the recording ran; without one it
    // does nothing.
    com_user_avm_recv_display_new(uc, -1);
    adjust_buttons(uc);
}

// Indexes the recording as status 9 (outgoing 1 plus awaiting 8), selects it and previews it.
// Returns its index, or -1 when the path has no file name or the index does not take it.
int32_t com_user_avm_idx_add_send_pending(T_Uc* uc, uint8_t kind, const char* path)
{
    const char* name = last_part(path);
    if (!name[0]) {
        ttp_os_log("com_user_avm_idx_add_send_pending no ft_name type %d path %s\n", kind, path);
        return -1;
    }
    uint32_t created = 0, modified = 0;
    db_os_file_get_date(path, &created, &modified);
    // Must give the same id as the offer of this file, because com_user_avm_send_ft_complete()
    // later finds the record by the transfer's id.
    const uint32_t id = db_uhash_string(path) ^ modified;
    int32_t i = com_user_avm_idx_add(uc, id, com_local_time(), kind, kAvm_Outgoing | kAvm_Awaiting, name, 0);
    ttp_os_log("com_user_avm_idx_add_send_pending idx %d ft_name %s\n", i, name);
    if (i < 0) return -1;
    com_user_avm_idx_goto_idx(uc, i);
    preview_current(uc, 1);
    return i;
}

// Takes a discarded recording out of the index, looked up by file name. The player is touched only
// when that recording is the one on display.
void com_user_avm_idx_delete_send(T_Uc* uc, const char* path)
{
    ttp_os_log("com_user_avm_idx_delete_send %s\n", path);
    const int32_t i = com_user_avm_idx_find_fname(uc, last_part(path));
    ttp_os_log("com_user_avm_idx_delete_send idx %d\n", i);
    if (i < 0) return;
    T_AvmIdx* w = uc->avm_idx;
    // Noted before the update, which kills the record.
    const bool shown = w->current == i;
    com_user_avm_idx_update(uc, i, true);
    if (!shown) return;
    w->current = -1;
    com_user_avm_update_next_prev(w);
    clear_player(uc);
    adjust_buttons(uc);
}

// Fills the dialog record with copies of the user, domain and path instead of a contact pointer.
// The answer comes later, and com_user_avm_send_complete() looks the contact up again by these
// names.
void com_user_avm_send_confirm(T_Uc* uc, uint8_t kind, const char* path, int32_t seconds)
{
    T_AvmSendDlg d{};
    strncpyn(d.title, "Confirm send", sizeof d.title);
    strncpyn(d.always_title, "Send always without confirmation dialog", sizeof d.always_title);
    strncpyn(d.send_title, "Send", sizeof d.send_title);
    strncpyn(d.discard_title, "Discard", sizeof d.discard_title);
    strncpyn(d.help_title, "Help", sizeof d.help_title);
    snprintf(d.text, sizeof d.text,
             kind == 'V' ? "Video message recorded\nDuration %d seconds" : "Audio message recorded\nDuration %d seconds",
             seconds);
    d.user = uc->uid.name;
    strncpyn(d.domain, uc->did.name, sizeof d.domain);
    strncpyn(d.path, path, sizeof d.path);
    d.kind = kind;
    ui_com_avmsend_open_dialog(&d);
}

void com_user_avm_send_complete(const T_AvmSendDlg* d, bool send, bool always)
{
    if (!d) return;
    T_Uc* uc = uc_db_active_get(d->domain, &d->user);
    // The contact may be gone by the time the user answers; the answer is then dropped.
    if (!uc) return;
    // Discard removes both the file and its index record, and it ignores a ticked "always".
    if (!send) {
        db_os_file_remove(d->path);
        com_user_avm_idx_delete_send(uc, d->path);
        return;
    }
    if (always) com_ab_settings_avms_set(1);
    ttp_os_log("com_user_avm_send_complete send type %c path %s\n", d->kind, d->path);
    uint32_t archive = 0;
    // If the offer fails, the record keeps status 9 and its file.
    if (!com_user_ft_message_uc(uc, d->kind, d->path, &archive)) return;
    const int32_t i = com_user_avm_idx_find_fname(uc, last_part(d->path));
    if (i < 0) return;
    T_AvmRec& r = uc->avm_idx->recs[i];
    // Clears only the awaiting bit: 9 becomes 1, offered but not yet complete.
    r.status &= static_cast<uint8_t>(~kAvm_Awaiting);
    r.archive_id = archive;
    com_user_avm_idx_update(uc, i, false);
    com_user_avm_update_next_prev(uc->avm_idx);
    adjust_buttons(uc);
}

// The transfer of a sent message has ended: 1 becomes 3, and a 9 sent without confirmation becomes
// 11. The sent state is set even when the message is no longer in the index.
void com_user_avm_send_ft_complete(T_Uc* uc, T_Ft* ft)
{
    if (!uc || !ft) return;
    com_user_sent_state_set_status(uc, ft->id, kSent_Complete);
    const int32_t i = com_user_avm_idx_find(uc, ft->id, 0);
    T_AvmIdx* w = window(uc);
    if (i >= 0 && w) {
        T_AvmRec& r = w->recs[i];
        r.status |= kAvm_Complete;
        com_user_avm_idx_update(uc, i, false);
        // Only the message on display needs its shown status refreshed; playback is not disturbed.
        if (i == w->current) AVF_com_play_status_change(party(uc), r.time, r.status, uc->avm_play == kAvmPlay_Playing);
        com_user_avm_update_next_prev(w);
    }
    adjust_buttons(uc);
    ttp_os_log("com_user_avm_send_complete %d current %d next %d\n", i, w ? w->current : -1, w ? w->next : -1);
}

void com_user_avm_send_help() { ui_browser_navigate(uss(kHelpSend), 0); }
void com_user_avm_recv_help() { ui_browser_navigate(uss(kHelpRecv), 0); }

// ---- Receiving ----

void com_user_avm_recv_confirm(T_Uc* uc, const T_Cmh* cmh, const char* offer)
{
    if (!uc) return;
    T_AvmRecvDlg d{};
    const char* who = uc->uid.name.name;
    strncpyn(d.title, "Audio/video message permissions", sizeof d.title);
    snprintf(d.accept_title, sizeof d.accept_title, "Accept all audio/video messages from %s", who);
    snprintf(d.block_title, sizeof d.block_title, "Block all audio/video messages from %s", who);
    strncpyn(d.okay_title, "Okay", sizeof d.okay_title);
    strncpyn(d.help_title, "Help", sizeof d.help_title);
    snprintf(d.text, sizeof d.text, "%s wishes to send you an audio/video message", who);
    d.user = uc->uid.name;
    strncpyn(d.domain, uc->did.name, sizeof d.domain);
    if (cmh) d.header = *cmh;
    strncpyn(d.offer, offer ? offer : "", sizeof d.offer);
    ui_com_avmrecv_open_dialog(&d);
}

void com_user_avm_recv_confirm_complete(const T_AvmRecvDlg* d, int32_t accept)
{
    if (!d) return;
    T_Uc* uc = uc_db_active_get(d->domain, &d->user);
    if (!uc) return;
    // Set before the offer is handled again: with 0 still in place the handler would ask once
    // more.
    uc->avm_setting = accept ? 1 : 2;
    uc_db_update_uc(uc);
    // The saved offer goes through file transfer's own handler again, which
    // now receives or drops it by the new setting.
    ft_message_recv_av(uc, &d->header, d->offer, static_cast<int32_t>(strnlen(d->offer, sizeof d->offer)));
}

// An incoming transfer has ended: status 0 becomes 2, the index is saved and the message is shown,
// or put off while the user records.
void com_user_avm_recv_complete(T_Uc* uc, uint32_t ft_id)
{
    const int32_t i = com_user_avm_idx_find(uc, ft_id, 0);
    if (i < 0) return;
    T_AvmIdx* w = uc->avm_idx;
    w->recs[i].status |= kAvm_Complete;
    ttp_os_log("com_user_avm_recv_complete %d current %d next %d\n", i, w->current, w->next);
    com_user_avm_update_unplayed(uc, true);
    com_user_avm_idx_update(uc, i, false);
    if (i > 0) com_user_avm_idx_ft_id_complete(uc, ft_id, i - 1);
    com_user_avm_update_next_prev(w);
    if (uc->avm_record == 2) {
        // Only the first arrival is remembered; later ones during the same recording do not
        // replace it.
        if (w->deferred_new < 0) w->deferred_new = i;
        return;
    }
    com_user_avm_recv_display_new(uc, i);
}

// Brings up the party window and sounds the alert for a new message. A message put off earlier
// takes precedence over index and is used up here.
void com_user_avm_recv_display_new(T_Uc* uc, int32_t index)
{
    T_AvmIdx* w = window(uc);
    if (w && w->deferred_new >= 0) {
        index = w->deferred_new;
        w->deferred_new = -1;
    }
    if (!w || index < 0) return;
    // The selection does not move while a message plays, awaits confirmation or is received but
    // unplayed. The window and the alert still come, so the user learns of the arrival.
    const bool busy = uc->avm_play == kAvmPlay_Playing ||
                      (w->current >= 0 && ((w->recs[w->current].status & kAvm_Awaiting) ||
                                           (w->recs[w->current].status & 7) == kAvm_Complete));
    if (!busy) {
        uc->avm_play = kAvmPlay_Ready;
        com_user_avm_idx_goto_idx(uc, index);
    }
    T_CC* cc = CC_com_remote_open(uc, uc->cc, uc->uid.name.name, kCCOpen_AvMessages, com_stst(uc, 0));
    if (!cc) return;
    if (av_UI_ChatReady()) com_message_button_create(uc, 1, av_UI_IsChatWindowOpen() ? 0 : 1, 0);
    com_message_alert(uc, 1);
    CC_com_adjust_buttons(cc);
}
