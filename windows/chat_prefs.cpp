// The chat window's 'chat' record (see chat_prefs.h).
#include "windows/chat_prefs.h"

#include <cstring>

#include "platform/bytes.h"

namespace {

// Converts the chat window's settings between a struct and a fixed big-endian byte record. Packing
// and unpacking share these offsets, so moving one changes both directions together, and records
// already stored would be misread unless the version changes too. Unpacking fills in the defaults
// first, so a refused record still leaves a complete struct.
enum : size_t {
    kOffVersion = 0, kOffOpen = 4, kOffTop = 6, kOffLeft = 8, kOffHeight = 10, kOffWidth = 12, kOffFont = 14,
    kOffSize = 270, kOffSide = 272, kOffInput = 274, kOffReserved = 276,
};

}  // namespace

void chat_prefs_defaults(T_ChatPrefs* p)
{
    // Also clears the unused tail of the font name, which is packed along with the rest.
    memset(p, 0, sizeof *p);
    p->open_at_quit = 1;
    p->top = 340;
    p->left = 2;
    p->height = 240;
    p->width = 484;
    static const char kFont[] = "geneva";
    p->font_name[0] = uint8_t(sizeof kFont - 1);
    memcpy(p->font_name + 1, kFont, sizeof kFont - 1);
    p->font_size = 9;
    p->side_width = 128;
    p->input_height = 64;
    p->reserved = 0x8000;
}

void chat_prefs_pack(const T_ChatPrefs& p, uint8_t out[kChatPrefsSize])
{
    // Byte 5 belongs to no field; this is what gives it a fixed value.
    memset(out, 0, kChatPrefsSize);
    be_put32(out + kOffVersion, kChatPrefsVersion);
    out[kOffOpen] = p.open_at_quit;
    be_put16(out + kOffTop, uint16_t(p.top));
    be_put16(out + kOffLeft, uint16_t(p.left));
    be_put16(out + kOffHeight, uint16_t(p.height));
    be_put16(out + kOffWidth, uint16_t(p.width));
    memcpy(out + kOffFont, p.font_name, sizeof p.font_name);
    be_put16(out + kOffSize, uint16_t(p.font_size));
    be_put16(out + kOffSide, uint16_t(p.side_width));
    be_put16(out + kOffInput, uint16_t(p.input_height));
    be_put32(out + kOffReserved, p.reserved);
}

bool chat_prefs_unpack(const uint8_t* data, size_t len, T_ChatPrefs* p)
{
    chat_prefs_defaults(p);
    // Length is tested before the version is read, so a short buffer is not read past its end.
    if (data == nullptr || len != kChatPrefsSize || be_get32(data + kOffVersion) != kChatPrefsVersion) return false;
    p->open_at_quit = data[kOffOpen];
    // The cast restores the sign: -12 is stored as 0xFFF4 and comes back as -12.
    p->top = int16_t(be_get16(data + kOffTop));
    p->left = int16_t(be_get16(data + kOffLeft));
    p->height = int16_t(be_get16(data + kOffHeight));
    p->width = int16_t(be_get16(data + kOffWidth));
    memcpy(p->font_name, data + kOffFont, sizeof p->font_name);
    p->font_size = int16_t(be_get16(data + kOffSize));
    if (p->font_size < 1 || p->font_size > 127) p->font_size = 9;
    p->side_width = int16_t(be_get16(data + kOffSide));
    p->input_height = int16_t(be_get16(data + kOffInput));
    p->reserved = be_get32(data + kOffReserved);
    return true;
}
