// Recording fakes of the chat window above the address book.
#include <cstdio>

#include "addressbook/chat_calls.h"
#include "addressbook/session_calls.h"
#include "core/uc_calls.h"
#include "tests/support/addressbook/ab_fakes.h"
#include "tests/support/core/core_fake_record.h"

using core_fake::rec;


// Stands in for the chat window by writing each call to the shared call record. An appended
// message keeps its sender, text and style there; its two unnamed arguments are dropped.
void av_UI_ChatWindow_AppendMessage(int32_t, const char* sender, const char* text, uint32_t, int32_t style)
{
    rec("av_UI_ChatWindow_AppendMessage", sender, text, style);
}
void av_UI_ChatWindow_Open() { rec("av_UI_ChatWindow_Open"); }
void av_UI_ChatUpdatePublicStatus() { rec("av_UI_ChatUpdatePublicStatus"); }
