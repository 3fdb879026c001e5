// The communications core's messages into the chat window: each message
// type becomes the chat window's kind of line. A file of its own, so that a
// program whose core is a recording fake (the client driver) keeps the
// fake's lines while it runs the rest of the glue. Main thread.
#include "core/session_calls.h"
#include "media/media_upper_calls.h"

void VT_com_display_message(int32_t tab, int32_t value, int32_t type, const char* sender, uint32_t time,
                            const char* text)
{
    int32_t kind = type;
    switch (type) {
    case 0: kind = value ? 0x0200 : 0x0300; break;
    case 2: kind = 0x0400; break;
    case 3: kind = 0x0500; break;
    case 4: kind = 0x0600; break;
    default: break;
    }
    av_UI_ChatWindow_AddNewReceivedString(tab, time, sender, text, kind, 0);
}

void VT_com_display_text(int32_t tab, const char* text, int32_t length)
{
    av_UI_ChatWindow_AddNewText(tab, text, length, 0, 0);
}
