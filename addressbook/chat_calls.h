// Calls of the address book up into the chat window. Main thread; the chat
// windows define them.
#pragma once
#include <cstdint>

// Appends a message to the contact's chat tab; style 0x02 read, 0x40 read
// now, plus 0x04 for an incoming one.
void av_UI_ChatWindow_AppendMessage(int32_t tab, const char* sender, const char* text, uint32_t time,
                                    int32_t style);
void av_UI_ChatWindow_Open();
// Shows whether a chat room is joined in the chat window's public tab.
void av_UI_ChatUpdatePublicStatus();
