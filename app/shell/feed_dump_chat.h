// The chat window's read-out for the input feed (see input_feed.h): its
// tabs, the shown conversation's lines, and where each file offer's name
// (the part a click on which asks for the item) lies in the window.
#pragma once
#include <string>

struct UiWindow;

// Appends the read-out when w is the chat window; false otherwise.
bool feed_dump_chat(UiWindow* w, std::string* out);
