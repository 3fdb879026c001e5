// File messages: the parser, the status texts, offers and their chat
// lines, and what a received offer does with the receive log.
#include <gtest/gtest.h>

#include <string>

#include "platform/client_folders.h"
#include "session/file_transfer_messages.h"
#include "session/file_transfer_options.h"
#include "session/file_transfer_state.h"
#include "session/avm_index.h"
#include "session/later_calls.h"
#include "tests/support/session/avm_fakes.h"
#include "tests/support/session/ft_world.h"

namespace {

// Adds nothing to FtWorld, which supplies the contacts and file helpers; it gives these tests
// their suite name.
class FtMessages : public FtWorld {};

TEST_F(FtMessages, ParserReadsIdTypeNameAndSize)
{
    // Between them the rows cover a bracket inside the name, a long ".jpg" that stays 'F', a size
    // without digits, and a failure of each part: the colon, the size, the id and the tag.
    const struct {
        const char* text;
        bool ok;
        uint32_t id;
        uint8_t type;
        const char* name;
        uint32_t kb;
    } cases[] = {
        {"{ID=42,F} Get file: a (b).txt (12 KB)", true, 42, 'F', "a (b).txt", 12},
        {"{ID=7,D} Get folder: pics (300 KB)", true, 7, 'D', "pics", 300},
        {"{ID=9,F} Get file: photo.JPG (2 KB)", true, 9, 'P', "photo.JPG", 2},
        {"{ID=9,F} Get file: a-very-long-photo-name-here.jpg (2 KB)", true, 9, 'F',
         "a-very-long-photo-name-here.jpg", 2},
        {"{ID=5,F} Get file: x (KB)", true, 5, 'F', "x", 0},
        {"{ID=5,F} no colon (1 KB)", false, 0, 0, "", 0},
        {"{ID=5,F} Get file: no size", false, 0, 0, "", 0},
        {"{ID=x,F} Get file: a (1 KB)", false, 0, 0, "", 0},
        {"hello", false, 0, 0, "", 0},
    };
    for (const auto& c : cases) {
        uint32_t id = 0, kb = 0;
        uint8_t type = 0;
        char name[64] = {};
        bool ok = com_user_ft_message_parse_id(c.text, static_cast<int32_t>(strlen(c.text)), &id, &type, name, &kb);
        ASSERT_EQ(ok, c.ok) << c.text;
        // On failure the parser leaves some outputs unset, so there is nothing more to compare.
        if (!ok) continue;
        EXPECT_EQ(id, c.id) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_STREQ(name, c.name) << c.text;
        EXPECT_EQ(kb, c.kb) << c.text;
    }
    // A name is cut to 63 characters.
    std::string long_text = "{ID=1,F} Get file: " + std::string(80, 'z') + " (1 KB)";
    uint32_t id = 0, kb = 0;
    uint8_t type = 0;
    char name[64];
    // The full 64-byte buffer is in use here: 63 characters and the terminator.
    ASSERT_TRUE(com_user_ft_message_parse_id(long_text.c_str(), static_cast<int32_t>(long_text.size()), &id, &type,
                                             name, &kb));
    EXPECT_EQ(strlen(name), 63u);
}

TEST_F(FtMessages, StatusTextsByTypeAndStatus)
{
    // The folder rows 'M' and 'P' expect an 'F' in the tag, because the letter comes from the
    // table text and not from the type. The unknown type 'X' checks the fall back to the file
    // block.
    const struct {
        bool sent;
        uint8_t status, type;
        const char* text;
    } cases[] = {
        {false, 'G', 'F', "{ID=3,F} Get file: n (4 KB)"},
        {false, 'R', 'D', "{ID=3,D} Requesting folder: n (4 KB)"},
        {false, 'C', 'P', "{ID=3,P} Open photo: n (4 KB)"},
        {false, 'M', 'D', "{ID=3,F} Get folder again: n (4 KB)"},
        {false, 'N', 'V', "{ID=3,V} Sender canceled: n (4 KB)"},
        {true, 'A', 'A', "{ID=3,A} Sending audio: n (4 KB)"},
        {true, 'R', 'F', "{ID=3,F} Sent file: n (4 KB)"},
        {true, 'P', 'D', "{ID=3,F} Send suspended: n (4 KB)"},
        {true, 0, 'F', "{ID=3,F} Sent unknown: n (4 KB)"},
        {true, 'N', 'X', "{ID=3,F} Send canceled: n (4 KB)"},
    };
    for (const auto& c : cases) {
        char out[128];
        ASSERT_GT(com_user_ft_message_text(c.sent, c.status, 3, c.type, "n", 4, out, sizeof out), 0) << c.text;
        EXPECT_STREQ(out, c.text);
    }
    char out[128];
    // 'Q' is no receive status, so there is no text and the result is 0. The sent side has no such
    // case, since unlisted statuses share one text there.
    EXPECT_EQ(com_user_ft_message_text(false, 'Q', 3, 'F', "n", 4, out, sizeof out), 0);
}

TEST_F(FtMessages, OffersTravelAsTextAndAreKeptAvailable)
{
    char out[256];
    ASSERT_EQ(com_make_client_path(out, "alice", "outbox"), 1);
    // 3000 bytes show as 3 KB, and the capital extension checks that the photo rule ignores case.
    ASSERT_TRUE(make_file(user("outbox:photo.JPG"), pattern(3000)));
    ASSERT_TRUE(make_file(user("outbox:empty"), {}));
    ASSERT_TRUE(make_file(user("outbox:send_log.txt"), pattern(10)));
    EXPECT_EQ(com_user_ft_message_uc(bob, 'F', user("outbox:photo.JPG").c_str()), 1);
    // Refused for its size, and the next one for its name; neither may leave a message behind,
    // hence the single one expected below.
    EXPECT_EQ(com_user_ft_message_uc(bob, 'F', user("outbox:empty").c_str()), 0);
    EXPECT_EQ(com_user_ft_message_uc(bob, 'F', user("outbox:send_log.txt").c_str()), 0);
    ASSERT_EQ(ft_fake::state().messages.size(), 1u);
    const std::string& m = ft_fake::state().messages[0];
    // The fake puts the message kind and a space before the text, so the offer itself starts at
    // offset 2.
    EXPECT_EQ(m.substr(0, 2), "4 ");
    EXPECT_NE(m.find(",P} Get photo msg: photo.JPG (3 KB)"), std::string::npos) << m;
    uint32_t id = 0;
    com_user_ft_parse_message_type(m.c_str() + 2, static_cast<int32_t>(m.size() - 2), &id);
    EXPECT_EQ(com_user_sent_state_get_status(bob, id), 'A');
    EXPECT_EQ(com_user_file_request(bob, id), 1);
    // An id that was not offered, or a contact who was offered nothing, gets 3 instead of 1.
    EXPECT_EQ(com_user_file_request(bob, id + 1), 3);
    EXPECT_EQ(com_user_file_request(carol, 0), 3);
}

TEST_F(FtMessages, ALiveOfferAfterASenderCancelStartsOverAndAutoReceiveRequestsIt)
{
    const char* text = "{ID=88,F} Get file: r.txt (1 KB)";
    const int32_t n = static_cast<int32_t>(strlen(text));
    // The earlier offer with the same id, which the sender took back.
    T_RlEntry e = rl_entry(carol, 88, kRl_SenderCancel, "r.txt");
    ASSERT_TRUE(com_user_recv_log_add(&e));
    carol->file_offer = 1;   // auto-receive all files
    // Idle and without a connection, so the request has to ask for one; fst shows that below.
    carol->st = kUcst_Idle;
    carol->tc = nullptr;
    uint32_t id = 0;
    // Mode 0 shows no line, so only the log, the queue and the connection are checked.
    com_user_ft_message_recv(0, kFtMsg_FromPeer | kFtMsg_Live, carol, 0, text, n, 0, &id, nullptr);
    EXPECT_EQ(id, 88u);
    T_RlEntry now{};
    ASSERT_GE(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, 88, &now), 0);
    EXPECT_EQ(now.status, kRl_Requested);
    EXPECT_NE(com_user_ft_find(g_ftm.connect_queue, 88), nullptr);
    EXPECT_EQ(carol->fst, kUcst_LocalResponsePending) << "a file connection was asked for";
    // Replayed, not live: a file of a complete entry that is gone is missing.
    ASSERT_TRUE(com_user_recv_log_set_status('F', &carol->uid.name, carol->did.name, 88, kRl_Complete, nullptr));
    int32_t missing = 0;
    EXPECT_EQ(com_user_ft_message_recv(1, kFtMsg_FromPeer, carol, 0, text, n, 0, nullptr, &missing), 0);
    EXPECT_EQ(missing, 1);
}

// A click on a line's options link opens the item's options dialog and
// leaves the item alone: an offer is not asked for, a sent item not opened.
TEST_F(FtMessages, TheOptionsLinkOpensTheOptionsDialogInsteadOfActing)
{
    const char* line = "{ID=77,F} Get file: r.txt (1 KB)";
    auto dialogs = [] {
        size_t n = 0;
        // rfind with position 0 matches at the start only, so this counts the recorded calls whose
        // name is the dialog's.
        for (const std::string& c : ft_fake::state().calls) n += c.rfind("ui_com_fto_open_dialog ", 0) == 0;
        return n;
    };
    carol->st = kUcst_Idle;
    carol->tc = nullptr;
    com_user_ft_message_click(carol, 77, 'F', line, true, true);
    T_RlEntry e{};
    // A negative index means that there is no log entry, so the options click requested nothing.
    EXPECT_LT(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, 77, &e), 0) << "the offer was asked for";
    EXPECT_EQ(g_fto.id, 77u);
    EXPECT_EQ(g_fto.sent, 0);
    EXPECT_STREQ(g_fto.name, "r.txt");
    EXPECT_EQ(dialogs(), 1u);

    // The same line without the options argument, which defaults to false: now the entry appears
    // and the dialog count stays at 1.
    com_user_ft_message_click(carol, 77, 'F', line, true);
    EXPECT_GE(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, 77, &e), 0) << "a plain click asks";
    EXPECT_EQ(dialogs(), 1u);

    // A line this user sent: its sent state's status.
    char out[256];
    ASSERT_EQ(com_make_client_path(out, "alice", "outbox"), 1);
    ASSERT_TRUE(make_file(user("outbox:s.bin"), pattern(10)));
    ASSERT_EQ(com_user_ft_message_uc(bob, 'F', user("outbox:s.bin").c_str()), 1);
    const std::string& m = ft_fake::state().messages.back();
    uint32_t id = 0;
    com_user_ft_parse_message_type(m.c_str() + 2, static_cast<int32_t>(m.size() - 2), &id);
    // The text without the fake's kind prefix, clicked as the sender's own line.
    com_user_ft_message_click(bob, id, 'F', m.c_str() + 2, false, true);
    EXPECT_EQ(g_fto.id, id);
    EXPECT_EQ(g_fto.sent, 1);
    // The count runs over the whole test: one dialog for the received item and one for the sent.
    EXPECT_EQ(dialogs(), 2u);
}

// A photo or video at hand brings its 40 x 30 picture into the chat item,
// after the name at a multiple of 4; an offer or a missing file does not.
TEST_F(FtMessages, AChatItemOfAPictureAtHandCarriesItsIcon)
{
    // Makes the fake deliver pictures; it is switched off again at the end because the state is
    // shared with other tests.
    avm_fake::state().icons = true;
    char folder[256];
    ASSERT_TRUE(com_user_avm_recv_path(carol, folder));
    // The name is appended directly, so the folder path must end in its separator.
    ASSERT_TRUE(make_file(std::string(folder) + "p1.jpg", pattern(10)));
    struct Case {
        const char* what;
        uint8_t type, status;
        const char* name;
        bool icon;
    } cases[] = {
        {"complete photo", 'P', kRl_Complete, "p1.jpg", true},
        {"offered photo", 'P', kRl_Offered, "p1.jpg", false},
        {"requested photo", 'P', kRl_Requested, "p1.jpg", false},
        {"complete photo whose file is gone", 'P', kRl_Complete, "gone.jpg", false},
        {"complete file", 'F', kRl_Complete, "p1.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t* item = com_user_ft_get_cfi(carol, c.status, true, 0, c.name, 9, c.type, 1);
        // The same rounding as in the code: 44 for "p1.jpg" and 48 for "gone.jpg".
        const size_t at = (36 + strlen(c.name) + 1 + 3) & ~size_t(3);
        // The length is stored high byte first; 2400 is 40 x 30 pixels of two bytes each.
        EXPECT_EQ(size_t(item[0] << 8 | item[1]), at + (c.icon ? 2400 : 0)) << "the item's length";
        if (c.icon) {
            EXPECT_TRUE(item[2] & 0x02) << "the icon's flag";
            // Row 29, column 39: (29 * 40 + 39) * 2 = 2398, so these are the last two of the 2400
            // bytes. The fake is expected to write the row and the column into each pixel.
            EXPECT_EQ(item[at + (29 * 40 + 39) * 2], 29);
            EXPECT_EQ(item[at + (29 * 40 + 39) * 2 + 1], 39) << "the last pixel of the picture";
        }
    }
    avm_fake::state().icons = false;
}

TEST_F(FtMessages, ChannelMessagesAreConsumedWithoutAHandler)
{
    const char* text = "{ID=5,F,XCH1} Get file: a.bin (1 KB)";
    // The first call just asks whether this is a channel message, the second one processes it.
    // Both give 1 although no handler is registered.
    EXPECT_EQ(ft_xchannel_recv(carol, text, static_cast<int32_t>(strlen(text)), 1), 1);
    EXPECT_EQ(ft_xchannel_recv(carol, text, static_cast<int32_t>(strlen(text)), 0), 1);
    const char* plain = "{ID=5,F} Get file: a.bin (1 KB)";
    // Without a channel code the result is 0, which leaves the text to the normal file message
    // handling.
    EXPECT_EQ(ft_xchannel_recv(carol, plain, static_cast<int32_t>(strlen(plain)), 0), 0);
}

}  // namespace
