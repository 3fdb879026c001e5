// Popup menus for the input feed (input_feed.h): a click on a popup's icon
// opens it and holds the program in the popup's own loop until an item is
// chosen, as a user's pointer would.
//   menu<TAB>id          menuitem<TAB>n<TAB>enabled<TAB>checked<TAB>text, each item
//   choose<TAB>id<TAB>n  the item chosen as in Qt's menu (enabled items only)
#pragma once
#include <string>
#include <vector>

// Answers the two requests above (*out ends with "ok" or is an error);
// false for any other request.
bool feed_answer_popup(const std::vector<std::string>& f, std::string* out);
