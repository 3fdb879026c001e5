// The chat window's clickable text: web addresses found in a line, and the
// file offers the core writes into a transcript ("{ID=id,type...} text"),
// reformatted for display with a link on the file name and on "Options",
// kept per chat output in a list ordered by place in the transcript.
// Pure functions over bytes (Mac Roman, one byte per character): no window,
// so any text may be handed to them. Main thread only.
#pragma once
#include <cstdint>

// One file offer shown in a transcript. Ranges are relative to offset and
// end-exclusive.
struct T_ChatLink {
    int32_t offset;               // where the display text starts
    uint16_t length;              // display text, "  Options" included
    uint16_t name_start, name_end;
    uint16_t options_start, options_end;
    uint8_t type;                 // 'F' file, 'D' folder, 'A' audio, 'V' video, 'P' photo
    char sender[16];              // at most 15 characters
    uint32_t id;                  // transfer id
};

struct T_ChatLinkList {
    T_ChatLink* links;
    int32_t capacity;
    int32_t count;
};

// The longest display text of a file offer.
constexpr int32_t kChatFileTextMax = 254;

// The next address at or after *position that starts before end - 7
// ("http://", "www." or "https://"): 1 with its start in *position and its
// end (first NUL, space, CR or LF, or end) in *url_end; else 0 and
// *position -1.
int32_t find_url_string(const uint8_t* text, int32_t end, int32_t* position, int32_t* url_end);
// The address around *position (looking back to its prefix, stopping at
// NUL, space, CR or LF): 1 with its start and end and a NUL-terminated copy
// of at most size - 1 characters in buffer; else 0.
int32_t get_url_string(const uint8_t* text, int32_t length, int32_t* position, int32_t* url_end, char* buffer,
                       int32_t size);
// True when an address found in chat text is shown as a link: the opener
// would take it as it stands.
bool chat_url_clickable(const uint8_t* text, int32_t start, int32_t end);
// Opens an address; 0 when it was handed to the browser.
int32_t LaunchURL(const char* url);

// A file offer: 1 with its display text (NUL-terminated, at most 254
// characters, into display[255]) and link's id, type, length and ranges;
// 0 for any other text, leaving link untouched except its id when the text
// starts "{ID=". An offer must have its "}" among its first 128 characters
// with a space and text after it, and a file name after ": " that ends
// before a "(" within the display text; anything else shows as plain text.
int32_t chat_find_ft_id(const char* text, char* display, T_ChatLink* link);

void chat_lm_init(T_ChatLinkList* list);
void chat_lm_delete(T_ChatLinkList* list);
void chat_lm_clear(T_ChatLinkList* list);
// Appends a copy (growing by 16); the stored link, or null without memory.
T_ChatLink* chat_lm_add(T_ChatLinkList* list, const T_ChatLink& link);
// The link whose text holds offset, with its index; null when none.
T_ChatLink* chat_lm_find(T_ChatLinkList* list, int32_t offset, int32_t* index);
// The latest link below *index (all links when *index > count) with the
// transfer id; *index becomes its index. Null when none.
T_ChatLink* chat_lm_find_ft_id(T_ChatLinkList* list, uint32_t id, int32_t* index);
void chat_lm_update_offset(T_ChatLinkList* list, int32_t first, int32_t change);
// Moves every link down by removed characters (a trim at the top of the
// transcript) and drops those whose text started in the removed part.
void chat_lm_trim(T_ChatLinkList* list, int32_t removed);
