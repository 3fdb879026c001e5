// The audio/video messages end to end in one process: bob's side records,
// confirms and offers a message, carol's side (the same peer seen from the
// receiving end) is asked, receives, plays and deletes it, over the real
// file transfer; the send-without-confirmation path; the two dialogs on
// the offscreen desktop; and the player's buttons and chained playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/messages.h"
#include "session/cc_ops.h"
#include "session/file_transfer_messages.h"
#include "session/later_calls.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/session/screen_fakes.h"
#include "tests/support/session/avm_world.h"

namespace {

// Fixture for both ends of a message. It puts the message button up for bob and carol, because the
// record and file handlers refuse to work while it is disabled.
class AvmMessages : public AvmWorld {
protected:
    void SetUp() override
    {
        // The base comes first: it has to provide the two contacts whose buttons are set next.
        AvmWorld::SetUp();
        bob->buttons[kButtonMessage] = kButton_Up;
        carol->buttons[kButtonMessage] = kButton_Up;
    }

    // Records an audio message for bob; the full path of its file.
    std::string record(int32_t video = 0)
    {
        if (com_user_avm_av_button_hit(bob, video, 1) != 1) return "";
        // Read between start and stop, because the fake empties this field when the recording
        // stops. An empty result from record() means that one of the two hits failed.
        std::string path = avm_fake::state().recording;
        if (com_user_avm_av_button_hit(bob, video, 0) != 1) return "";
        return path;
    }
    // The text of the last offer sent through the presence service.
    static std::string last_offer()
    {
        const auto& m = ft_fake::state().messages;
        // Looks only at the newest message. It must start with "4 ", which is cut off; any other
        // kind gives an empty string, even if an offer went out earlier.
        return m.empty() || m.back().rfind("4 ", 0) != 0 ? "" : m.back().substr(2);
    }
    // 0xFF stands for a contact without an index. The caller must keep i within the records.
    static uint8_t status_of(T_Uc* uc, int32_t i) { return uc->avm_idx ? uc->avm_idx->recs[i].status : 0xFF; }
    // Hands the offer to carol as the presence service would.
    void offer_to_carol(const std::string& text)
    {
        T_Cmh cmh{};
        cmh.kind = 4;
        // A recognisable time: the test later finds 4242 in carol's index record, which shows that
        // the header survived the dialog.
        cmh.sender_time = 4242;
        // In a helper, ASSERT leaves only the helper; the test itself goes on after a failure
        // here.
        ASSERT_EQ(ft_message_recv_av(carol, &cmh, text.c_str(), static_cast<int32_t>(text.size())), 1);
    }
    static bool has_call(const std::string& line)
    {
        // Compares whole lines, so the expected text must include every argument the fake writes.
        const auto& c = avm_fake::state().calls;
        return std::find(c.begin(), c.end(), line) != c.end();
    }
};

// Follows one message through its states. On bob's side it goes 9 (awaiting), 1 (offered), 3
// (done); on carol's side 0 (transfer running), 2 (complete), 6 (played), and then it is deleted.
TEST_F(AvmMessages, RecordConfirmSendReceivePlayAndDelete)
{
    const std::string path = record();
    ASSERT_FALSE(path.empty());
    const std::string name = path.substr(path.rfind(':') + 1);
    // The name is rebuilt from the clock after the recording, so it matches only while the clock
    // still shows the second in which the recording started.
    EXPECT_EQ(name, std::string(com_mdyhms_string(com_local_time())) + "A.dkm");
    ASSERT_EQ(bob->avm_idx->count, 1);
    EXPECT_EQ(status_of(bob, 0), 9) << "indexed awaiting confirmation";
    EXPECT_EQ(bob->avm_idx->current, 0);
    // The recording is previewed as soon as it is indexed, before the user has answered the
    // dialog; direction 0 means that no button led to it.
    EXPECT_TRUE(has_call("AVF_com_play_path " + name + " preview 1 status 9 direction 0"));
    EXPECT_EQ(bob->avm_record, 1);

    UiDialog* send = av_OS_AVMS_Dialog();
    ASSERT_NE(send, nullptr);
    // The fake recorder must have returned 4 for this, since the stop handler takes one off.
    EXPECT_EQ(ui_get_item_text(send, kAvmsText), "Audio message recorded\nDuration 3 seconds");
    EXPECT_EQ(ui_get_wtitle(ui_dialog_window(send)), "Confirm send");
    av_OS_AVMS_HandleDialogSelect(nullptr, send, kAvmsSend);
    EXPECT_EQ(av_OS_AVMS_Dialog(), nullptr);
    const std::string offer = last_offer();
    uint32_t id = 0;
    ASSERT_EQ(com_user_ft_parse_message_type(offer.c_str(), static_cast<int32_t>(offer.size()), &id), 'A');
    EXPECT_EQ(offer, "{ID=" + std::to_string(id) + ",A} Get audio msg: " + name + " (1 KB)");
    // Sending clears the awaiting bit: 9 without 8 is 1.
    EXPECT_EQ(status_of(bob, 0), 1) << "offered";
    EXPECT_EQ(bob->avm_idx->recs[0].archive_id, 1u) << "the offer's chat line";
    EXPECT_EQ(avm_fake::state().avms, 0) << "the box was left unticked";

    // carol asks first: the permission dialog, Okay with the radios untouched.
    carol->avm_setting = 0;
    // With setting 0 the offer is neither received nor dropped; it waits in the permission dialog.
    offer_to_carol(offer);
    UiDialog* recv = av_OS_AVMR_Dialog();
    ASSERT_NE(recv, nullptr);
    // The name is that of the contact on which the offer came in, which here is carol's record.
    EXPECT_EQ(ui_get_item_text(recv, kAvmrText), "carol wishes to send you an audio/video message");
    EXPECT_EQ(ui_get_control_value(recv, kAvmrAccept), 1);
    EXPECT_EQ(ui_get_control_value(recv, kAvmrBlock), 0);
    EXPECT_FALSE(com_user_ft_avm_folder_exists(carol)) << "nothing received before the answer";
    // Okay stores the setting and passes the saved offer to the handler again; only now does the
    // index record appear.
    av_OS_AVMR_HandleDialogSelect(nullptr, recv, kAvmrOkay);
    EXPECT_EQ(av_OS_AVMR_Dialog(), nullptr);
    EXPECT_EQ(carol->avm_setting, 1);
    ASSERT_NE(carol->avm_idx, nullptr);
    EXPECT_EQ(status_of(carol, 0), 0) << "transfer running";
    EXPECT_EQ(carol->avm_idx->recs[0].time, 4242u);

    // Lets the transfer run to its end, so the checks below see both sides complete.
    pump();
    EXPECT_EQ(read_fork(message_file(carol, false, name.c_str())), read_fork(path)) << "the same bytes arrived";
    EXPECT_EQ(status_of(carol, 0), 2);
    EXPECT_EQ(carol->avm_unplayed, 1);
    // 4 is the button's value for status 2, complete and unplayed; it goes away once the message
    // is played.
    EXPECT_EQ(com_user_avm_button_play_state(carol), 4) << "an unplayed message wants attention";
    EXPECT_EQ(status_of(bob, 0), 3) << "sent and done";
    // Bob's record carries the same id as the offer, which is how the end of the transfer found
    // it.
    EXPECT_EQ(ids(read_index(index_path(bob))), (std::vector<uint32_t>{id}));
    EXPECT_EQ(read_index(index_path(bob))[0].status, 3);
    EXPECT_EQ(calls("com_ab_log_message carol 1 "), 1) << "filed as an incoming message, once";

    // Cleared so that the player's list below holds this one play and nothing from the previews
    // before it.
    avm_fake::state().calls.clear();
    EXPECT_EQ(com_user_avm_button_play_hit(carol), 1);
    // The status is already 6 (2 plus 4) when the player gets it, because the message is marked
    // before it is shown.
    EXPECT_EQ(avm_fake::player(), (std::vector<std::string>{"AVF_com_play_path " + name + " preview 0 status 6 direction 0"}));
    EXPECT_EQ(read_index(index_path(carol))[0].status, 6);
    EXPECT_EQ(carol->avm_unplayed, 0);
    EXPECT_EQ(carol->avm_play, kAvmPlay_Playing);

    ft_fake::state().chat_lines.clear();
    // The message is still playing here, so Delete also has to stop it. It was the only one, so
    // neither neighbour is found and the player ends up cleared.
    EXPECT_EQ(com_user_avm_button_delete_hit(carol), 1);
    EXPECT_FALSE(db_os_file_exists(message_file(carol, false, name.c_str()).c_str()));
    // A deleted record stays in the stored index with id 0.
    EXPECT_EQ(ids(read_index(index_path(carol))), (std::vector<uint32_t>{0}));
    EXPECT_EQ(calls("com_ma_delete_ft carol"), 1);
    EXPECT_EQ(ft_fake::state().chat_lines, (std::vector<std::pair<uint32_t, std::string>>{{id, ""}}));
    EXPECT_EQ(carol->avm_play, kAvmPlay_None);
    EXPECT_EQ(avm_fake::player().back(), "AVF_com_play_none");
}

// With the setting on, com_user_avm_send_complete() does not run, so the awaiting bit is not
// cleared: the status stays 9 while the offer is out and becomes 11 (9 plus 2) when the transfer
// ends.
TEST_F(AvmMessages, WithoutConfirmationARecordingIsOfferedAtOnceAndKeepsNineUntilItEnds)
{
    avm_fake::state().avms = 1;
    const std::string path = record(1);
    ASSERT_FALSE(path.empty());
    // The last five characters are the kind letter and the extension, so this checks that a video
    // was recorded.
    EXPECT_EQ(path.substr(path.size() - 5), "V.dkm");
    EXPECT_EQ(av_OS_AVMS_Dialog(), nullptr) << "no dialog";
    const std::string offer = last_offer();
    ASSERT_FALSE(offer.empty());
    EXPECT_EQ(status_of(bob, 0), 9) << "offered, still awaiting";
    carol->avm_setting = 1;
    offer_to_carol(offer);
    EXPECT_EQ(av_OS_AVMR_Dialog(), nullptr) << "accepted without asking";
    pump();
    EXPECT_EQ(status_of(bob, 0), 11);
    EXPECT_EQ(read_index(index_path(bob))[0].status, 11);
    EXPECT_EQ(status_of(carol, 0), 2);

    // A refusing contact drops the offer.
    carol->avm_setting = 2;
    // With setting 2 the handler must not add a record for the repeated offer, so the count is
    // compared before and after.
    const int32_t before = carol->avm_idx->count;
    offer_to_carol(offer);
    EXPECT_EQ(carol->avm_idx->count, before);
    EXPECT_EQ(av_OS_AVMR_Dialog(), nullptr);
}

// Two recordings, but a single dialog that belongs to the first. Discard must therefore work from
// the path kept in the dialog and not from the selected message, which by then is the second.
TEST_F(AvmMessages, ASecondRecordingWhileTheDialogIsOpenIsNotShownAndDiscardRemovesTheFirst)
{
    const std::string first = record();
    ASSERT_FALSE(first.empty());
    UiDialog* d = av_OS_AVMS_Dialog();
    ASSERT_NE(d, nullptr);
    // File names are made from the time in whole seconds; without this step both recordings would
    // get the same path.
    advance_s(2);   // another second, another name
    const std::string second = record();
    ASSERT_FALSE(second.empty());
    ASSERT_NE(first, second);
    EXPECT_EQ(av_OS_AVMS_Dialog(), d) << "the first dialog stays, the second is not shown";
    // The dialog's record was not overwritten by the second request.
    EXPECT_EQ(std::string(g_avms.path), first);
    EXPECT_EQ(avm_fake::state().windows_opened, 1);
    // The second is indexed and awaiting although nobody was asked about it.
    EXPECT_EQ(status_of(bob, 1), 9);

    // The check box toggles "always"; Discard does not keep it.
    av_OS_AVMS_HandleDialogSelect(nullptr, d, kAvmsAlways);
    EXPECT_EQ(ui_get_control_value(d, kAvmsAlways), 1);
    av_OS_AVMS_HandleDialogSelect(nullptr, d, kAvmsHelp);
    EXPECT_EQ(ft_fake::state().navigated.back(), uss(241));
    EXPECT_EQ(av_OS_AVMS_Dialog(), d) << "Help keeps the dialog";
    // "Always" is ticked at this point, yet the setting must stay 0, because it is stored only on
    // Send.
    av_OS_AVMS_HandleDialogSelect(nullptr, d, kAvmsDiscard);
    EXPECT_EQ(av_OS_AVMS_Dialog(), nullptr);
    EXPECT_EQ(avm_fake::state().windows_closed, 1);
    EXPECT_FALSE(db_os_file_exists(first.c_str()));
    EXPECT_TRUE(db_os_file_exists(second.c_str()));
    std::vector<T_AvmRec> stored = read_index(index_path(bob));
    ASSERT_EQ(stored.size(), 2u);
    // The dead record keeps its slot, so the second recording is still found at index 1.
    EXPECT_EQ(stored[0].ft_id, 0u) << "the discarded record is dead";
    EXPECT_EQ(stored[1].status, 9) << "the second keeps status 9";
    EXPECT_EQ(avm_fake::state().avms, 0);
    EXPECT_TRUE(ft_fake::state().messages.empty()) << "nothing offered";
    // The closed dialog ignores a late hit; a new recording may ask again.
    av_OS_AVMS_HandleDialogSelect(nullptr, d, kAvmsSend);
    EXPECT_TRUE(ft_fake::state().messages.empty());
    ASSERT_FALSE(record().empty());
    EXPECT_NE(av_OS_AVMS_Dialog(), nullptr);
}

// Covers the record buttons' states and the two ways a stop can end without an offer: with
// messages disabled, and with a recorder that made no file.
TEST_F(AvmMessages, RecordButtonsFollowTheMessageButtonAndAnEmptyStopOffersNothing)
{
    EXPECT_EQ(com_user_avm_button_av_state(bob, 1), 0) << "before the first recording";
    ASSERT_EQ(com_user_avm_av_button_hit(bob, 1, 1), 1);
    EXPECT_EQ(com_user_avm_button_av_state(bob, 1), 2);
    // A running video recording marks the audio button as well.
    EXPECT_EQ(com_user_avm_button_av_state(bob, 0), 2);
    // The message button goes off: the hit only stops the recording.
    bob->buttons[kButtonMessage] = kButton_Disabled;
    // The disabled branch calls the recorder only if it reports a running recording, so the fake
    // has to say so.
    screen_fake::state().recording = true;   // the recorder says one runs
    // Start is 1 here, but the disabled button turns the hit into a plain stop, and the result is
    // 0.
    EXPECT_EQ(com_user_avm_av_button_hit(bob, 1, 1), 0);
    EXPECT_EQ(com_user_avm_button_av_state(bob, 1), 0);
    EXPECT_TRUE(avm_fake::state().recording.empty()) << "stopped";
    EXPECT_EQ(av_OS_AVMS_Dialog(), nullptr);
    // A stop with nothing recorded indexes and asks nothing.
    bob->buttons[kButtonMessage] = kButton_Up;
    // The fake has nothing running and returns no path, so the handler leaves before indexing or
    // asking.
    EXPECT_EQ(com_user_avm_av_button_hit(bob, 0, 0), 0);
    EXPECT_EQ(av_OS_AVMS_Dialog(), nullptr);
    EXPECT_FALSE(com_user_ft_avm_folder_exists(bob) && bob->avm_idx && bob->avm_idx->count > 0);
    // A stop sets the button back to 1 even when no file came out of it.
    EXPECT_EQ(bob->avm_record, 1);
}

// Works the two radios of the permission dialog, checks that a second offer does not open another
// dialog, and ends with a block.
TEST_F(AvmMessages, TheReceiveDialogsRadiosAndBlocking)
{
    carol->avm_setting = 0;
    const std::string offer = "{ID=77,V} Get video msg: x.dkm (1 KB)";
    offer_to_carol(offer);
    UiDialog* d = av_OS_AVMR_Dialog();
    ASSERT_NE(d, nullptr);
    offer_to_carol(offer);
    EXPECT_EQ(av_OS_AVMR_Dialog(), d) << "one at a time";
    EXPECT_EQ(avm_fake::state().windows_opened, 1);
    const struct {
        int16_t item;
        int accept, block;
    } steps[] = {{kAvmrBlock, 0, 1}, {kAvmrBlock, 0, 1}, {kAvmrAccept, 1, 0}, {kAvmrBlock, 0, 1}, {kAvmrText, 0, 1}};
    // Each step runs on the state left by the one before. A repeated Block must stay set rather
    // than toggle, and a hit on the text must change nothing.
    for (const auto& s : steps) {
        av_OS_AVMR_HandleDialogSelect(nullptr, d, s.item);
        EXPECT_EQ(ui_get_control_value(d, kAvmrAccept), s.accept) << s.item;
        EXPECT_EQ(ui_get_control_value(d, kAvmrBlock), s.block) << s.item;
    }
    av_OS_AVMR_HandleDialogSelect(nullptr, d, kAvmrOkay);
    // The last choice was Block, so Okay stores 2; the saved offer is then handled again under
    // that setting and dropped.
    EXPECT_EQ(carol->avm_setting, 2);
    EXPECT_FALSE(com_user_ft_avm_folder_exists(carol)) << "blocked: dropped";
}

// Player buttons over a prepared index of carol's: an audio message, a
// photo and a video message, all received and complete.
class AvmPlayer : public AvmMessages {
protected:
    void SetUp() override
    {
        AvmMessages::SetUp();
        // The files must exist, because a message whose file cannot be shown is not previewed but
        // clears the player.
        for (const char* n : {"a.dkm", "p.jpg", "v.dkm"}) ASSERT_TRUE(touch(message_file(carol, false, n)));
        // All three start with status 2, received and unplayed, at indexes 0, 1 and 2.
        ASSERT_TRUE(write_index(index_path(carol), {rec(1, 2, "a.dkm"), rec(2, 2, "p.jpg", 'P'), rec(3, 2, "v.dkm", 'V')}));
        ASSERT_TRUE(com_user_avm_idx_load(carol, -1));
        // Drops what the setup recorded, so that each test's player list starts empty.
        avm_fake::state().calls.clear();
    }
};

// The end of playback is reported by calling com_user_avm_play_complete() directly. The audio
// message leads to the photo, which stops the chain; forward and play then bring the video, after
// which nothing follows.
TEST_F(AvmPlayer, PlaybackChainsThroughAudioAndVideoAndStopsAtAPhoto)
{
    EXPECT_EQ(carol->avm_idx->current, 0);
    EXPECT_EQ(carol->avm_play, kAvmPlay_Ready);
    ASSERT_EQ(com_user_avm_button_play_hit(carol), 1);
    com_user_avm_play_complete(carol);   // a.dkm ends; the photo is previewed, not played
    EXPECT_EQ(carol->avm_play, kAvmPlay_Ready);
    ASSERT_EQ(com_user_avm_button_play_hit(carol), 1);   // the photo: shown, button stays 1
    EXPECT_EQ(carol->avm_play, kAvmPlay_Ready);
    ASSERT_EQ(com_user_avm_button_fstop_hit(carol), 1);
    ASSERT_EQ(com_user_avm_button_play_hit(carol), 1);
    com_user_avm_play_complete(carol);   // the last one ends: nothing follows
    // The list shows when a message counts as played: the video is previewed with status 2 and
    // gets 6 only on play, while the photo already has 6 at its preview, since seeing it is
    // enough.
    EXPECT_EQ(avm_fake::player(), (std::vector<std::string>{
                                      "AVF_com_play_path a.dkm preview 0 status 6 direction 0",
                                      "AVF_com_play_path p.jpg preview 1 status 6 direction 2",
                                      "AVF_com_play_path p.jpg preview 0 status 6 direction 0",
                                      "AVF_com_play_path v.dkm preview 1 status 2 direction 2",
                                      "AVF_com_play_path v.dkm preview 0 status 6 direction 0",
                                      "AVF_com_play_none",
                                  }));
    EXPECT_EQ(carol->avm_play, kAvmPlay_None);
    EXPECT_EQ(carol->avm_idx->current, -1);
    // Nothing is selected, but the end of the last message stored its index 2 for Delete.
    EXPECT_EQ(com_user_avm_button_delete_state(carol), 1) << "the message just played can still go";
    EXPECT_EQ(carol->avm_unplayed, 0);
}

// From index 0 two forward hits reach 1 and 2, and the third leaves the list. Back from there must
// return to the last message, not to the first.
TEST_F(AvmPlayer, ForwardPastTheLastClearsAndBackSelectsTheLast)
{
    ASSERT_EQ(com_user_avm_button_fstop_hit(carol), 1);
    ASSERT_EQ(com_user_avm_button_fstop_hit(carol), 1);
    EXPECT_EQ(com_user_avm_button_fstop_hit(carol), 0);
    EXPECT_EQ(carol->avm_idx->current, -1);
    EXPECT_EQ(carol->avm_play, kAvmPlay_None);
    EXPECT_EQ(com_user_avm_button_play_state(carol), 0);
    EXPECT_EQ(avm_fake::player().back(), "AVF_com_play_none");
    ASSERT_EQ(com_user_avm_button_bstop_hit(carol), 1);
    // Direction -2 marks a step back; the status is still 2 because a preview does not count as
    // playing.
    EXPECT_EQ(avm_fake::player().back(), "AVF_com_play_path v.dkm preview 1 status 2 direction -2");
    EXPECT_EQ(carol->avm_play, kAvmPlay_Ready);
    // Back while playing rewinds the same message.
    ASSERT_EQ(com_user_avm_button_play_hit(carol), 1);
    ASSERT_EQ(com_user_avm_button_bstop_hit(carol), 1);
    const std::vector<std::string> shown = avm_fake::player();
    // Makes sure that end() - 3 below stays inside the list.
    ASSERT_GE(shown.size(), 3u);
    const std::vector<std::string> tail(shown.end() - 3, shown.end());
    // The three calls are the play, the null path with which the stop clears the player (written
    // as "-"), and the preview of the same message, now with status 6.
    EXPECT_EQ(tail, (std::vector<std::string>{"AVF_com_play_path v.dkm preview 0 status 6 direction 0",
                                              "AVF_com_play_path -",
                                              "AVF_com_play_path v.dkm preview 1 status 6 direction 0"}));
    EXPECT_TRUE(has_call("AVF_com_playout_pause 0"));
}

// Each delete selects the next message, so repeated hits empty the list from the front; the third
// finds no neighbour and clears the player.
TEST_F(AvmPlayer, DeletingEveryMessageEndsWithLastDeleted)
{
    LogCapture log;
    for (int i = 0; i < 3; i++) ASSERT_EQ(com_user_avm_button_delete_hit(carol), 1) << i;
    EXPECT_EQ(ids(read_index(index_path(carol))), (std::vector<uint32_t>{0, 0, 0}));
    for (const char* n : {"a.dkm", "p.jpg", "v.dkm"}) EXPECT_FALSE(db_os_file_exists(message_file(carol, false, n).c_str()));
    EXPECT_TRUE(log.has("com_user_avm_button_delete_hit last deleted"));
    EXPECT_EQ(carol->avm_play, kAvmPlay_None);
    // Neither a selection nor a remembered message is left, so the hit has no target.
    EXPECT_EQ(com_user_avm_button_delete_hit(carol), 0) << "nothing left";
    EXPECT_EQ(com_user_avm_button_delete_state(carol), 0);
    // Three dead records stay until a load meets more than eight.
    com_user_avm_idx_dispose(carol);
    ASSERT_TRUE(com_user_avm_idx_load(carol, -1));
    // The count includes dead records, so it stays 3 although no message is left.
    EXPECT_EQ(carol->avm_idx->count, 3);
}

// A message that completes while the user records is shown when the
// recording ends, right after the send confirmation opens.
TEST_F(AvmPlayer, AMessageReceivedDuringARecordingIsShownAfterIt)
{
    // Takes index 3, after the three prepared messages; status 0 means that its transfer has not
    // ended.
    ASSERT_EQ(com_user_avm_idx_add(carol, 9, 0, 'A', 0, "late.dkm", 0), 3);
    ASSERT_TRUE(touch(message_file(carol, false, "late.dkm")));
    ASSERT_EQ(com_user_avm_av_button_hit(carol, 0, 1), 1);
    // Completes while avm_record is 2, so the index is only noted in deferred_new: no window and
    // no sound yet.
    com_user_avm_recv_complete(carol, 9);
    EXPECT_EQ(carol->avm_idx->deferred_new, 3);
    EXPECT_EQ(sounds(kSound_Message), 0);
    // Taken just before the stop, so that only the window call made by the stop is counted.
    const int opened = calls("av_OS_CPWindow_Remote_Open");
    // The stop indexes the new recording, opens the send dialog and then takes up the deferred
    // message. The recording awaiting confirmation keeps the selection, but the window and the
    // alert still come for the late message.
    ASSERT_EQ(com_user_avm_av_button_hit(carol, 0, 0), 1);
    EXPECT_NE(av_OS_AVMS_Dialog(), nullptr);
    EXPECT_EQ(carol->avm_idx->deferred_new, -1);
    EXPECT_EQ(calls("av_OS_CPWindow_Remote_Open"), opened + 1) << "the party window is brought up";
    EXPECT_EQ(sounds(kSound_Message), 1) << "the message alert sounds";
}

}  // namespace
