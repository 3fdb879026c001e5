// Recording fakes of what file transfer calls outside the session modules:
// the content window (status bar, navigation, the permission dialog), the
// chat window's file lines and status, the presence service's file
// messages and statistics, the URL switches of the media glue, and the
// transport's pacing answers. Main thread only; reset() between tests.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct T_Ft;

namespace ft_fake {

struct Dialog {
    std::string text;
    std::string buttons[4];
    T_Ft* ft;
    std::string domain, user;
};

struct State {
    std::vector<std::string> calls;            // "name arg" lines
    std::vector<std::string> chat_status, content_status;
    std::vector<std::string> rates;            // the party window's rate field
    std::vector<std::pair<uint32_t, std::string>> chat_lines;   // rewritten lines (id, text)
    std::vector<std::string> appended;         // appended chat lines
    std::vector<std::string> navigated;        // URLs and files opened
    std::vector<std::string> messages;         // texts sent through the presence service
    std::vector<std::string> message_users;    // the user name each went to
    std::vector<Dialog> dialogs;
    std::vector<std::array<uint8_t, 48>> stats;
    bool dialog_ok = true;
    bool stats_tracked = false;
    bool message_ok = true;
};

State& state();
void reset();
int count(const std::string& prefix);

}  // namespace ft_fake
