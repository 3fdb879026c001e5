// Choosing in a popup menu for the input feed (input_feed.h): a click on a
// popup's icon opens it and holds the program in the popup's own loop until
// an item is chosen, as a user's pointer would.
#pragma once
#include <string>

// Chooses the item of that text in the popup being shown; the feed's
// answer: "ok", or an error when no popup shows, no item has the text or
// the item is disabled.
std::string feed_choose(const std::string& text);
