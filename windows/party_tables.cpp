// The icon and tip tables of the party window, shared with the participant
// list and call control: a colour icon number per button or indicator state
// (0: the item is not drawn in that state and its old picture stays), and
// an index into the tip texts per state.
#include "windows/party_window.h"

const int16_t gCPL_OS_button[kCPButtonCount][5] = {
    {0, 3200, 3201, 0, 0},     // 0 receive video
    {0, 3210, 184, 0, 0},      // 1 receive audio
    {0, 181, 182, 0, 0},       // 2 receive chat
    {0, 205, 210, 0, 0},       // 3 allow incoming private
    {213, 212, 211, 0, 0},     // 4 private to this party
    {0, 273, 274, 0, 0},       // 5 receive files and URLs
    {320, 316, 317, 0, 0},     // 6 message
    {321, 318, 319, 0, 0},     // 7 connect
    {235, 235, 238, 0, 0},     // 8 accept
    {236, 236, 239, 0, 0},     // 9 busy
    {237, 237, 240, 0, 0},     // 10 block
    {0, 3203, 3205, 3204, 3206},   // 11 picture size
    {302, 300, 301, 0, 0},     // 12 back to start
    {305, 303, 304, 306, 0},   // 13 play
    {309, 307, 308, 0, 0},     // 14 to end
    {310, 310, 311, 0, 0},     // 15 record a video message
    {312, 312, 313, 0, 0},     // 16 record an audio message
    {314, 314, 315, 0, 0},     // 17 send a file
};

const int16_t gCPL_OS_indicator[kCPIndicatorCount][4] = {
    {3107, 3105, 187, 134},    // 0 our video
    {3117, 3115, 186, 144},    // 1 our audio
    {133, 3125, 180, 132},     // 2 our chat
    {0, 1400, 1404, 0},        // 3 the level bars
    {199, 169, 170, 0},        // 4 recording us
    {278, 277, 275, 276},      // 5 our files and URLs
};

const uint8_t gCPL_OS_button_tip[kCPButtonCount][5] = {
    {0, 1, 0, 0, 0}, {0, 3, 2, 0, 0}, {0, 5, 4, 0, 0}, {0, 26, 25, 0, 0}, {6, 8, 7, 0, 0}, {0, 31, 30, 0, 0},
    {}, {}, {}, {}, {}, {0, 27, 28, 29, 28}, {}, {}, {}, {}, {}, {},
};

const uint8_t gCPL_OS_indicator_tip[kCPIndicatorCount][4] = {
    {9, 12, 11, 10}, {13, 16, 15, 14}, {17, 20, 19, 18}, {0, 21, 22, 0}, {23, 24, 24, 0}, {32, 35, 34, 33},
};

namespace {

constexpr const char* kTipSource[kCPTipCount] = {
    "Start incoming video",   // 0
    "Stop incoming video",   // 1
    "Start incoming audio",   // 2
    "Stop incoming audio",   // 3
    "Start incoming chat",   // 4
    "Stop incoming chat",   // 5
    "Private not allowed",   // 6
    "Send private audio/chat",   // 7
    "Restore public audio/chat",   // 8
    "Not connected",   // 9
    "Not sending video",   // 10
    "Outgoing video stopped",   // 11
    "Video is outgoing",   // 12
    "Not connected",   // 13
    "Not sending audio",   // 14
    "Outgoing audio stopped",   // 15
    "Audio is outgoing",   // 16
    "Not connected",   // 17
    "Not sending chat",   // 18
    "Outgoing chat stopped",   // 19
    "Chat is outgoing",   // 20
    "Incoming audio level",   // 21
    "Private audio incoming",   // 22
    "Not recording",   // 23
    "Recording you",   // 24
    "Allow incoming private",   // 25
    "Block incoming private",   // 26
    "Enlarge Video",   // 27
    "Reduce Video",   // 28
    "Enlarge Video (Hi res)",   // 29
    "Receive files and URLs",   // 30
    "Block files and URLs",   // 31
    "Not connected",   // 32
    "Not sending files and URLs",   // 33
    "Outgoing files and URLs stopped",   // 34
    "Files and URLs are outgoing",   // 35
};

struct TipTable {
    uint8_t slot[kCPTipCount][kCPTipSlot];
};

// Each text as a length byte and its characters in a slot of its own.
constexpr TipTable make_tips()
{
    TipTable t{};
    for (int i = 0; i < kCPTipCount; ++i) {
        int n = 0;
        while (kTipSource[i][n] != 0) {
            t.slot[i][1 + n] = static_cast<uint8_t>(kTipSource[i][n]);
            ++n;
        }
        t.slot[i][0] = static_cast<uint8_t>(n);
    }
    return t;
}

constexpr TipTable kTips = make_tips();
static_assert(kTips.slot[34][0] == 31, "a tip fills at most its slot");

}  // namespace

const uint8_t (*const gCP_Tip_Text)[kCPTipSlot] = kTips.slot;
