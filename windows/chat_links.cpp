// Addresses and file offers in chat text, and the per-output link list
// (see chat_links.h).
#include "windows/chat_links.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/url_launch.h"

namespace {

// Finds addresses by scanning bytes, and turns file offers into display text with link ranges. For
// addresses, find_url_string searches forward through a text and get_url_string searches back from
// a position inside one. Offers go through chat_find_ft_id, and the chat_lm functions keep the
// resulting links in an array on the heap. Lookup by offset relies on links being added in
// transcript order, and on chat_lm_update_offset or chat_lm_trim being called when text before
// them changes.
const char* const kPrefixes[] = {"http://", "www.", "https://"};

bool ends_address(uint8_t c) { return c == 0 || c == ' ' || c == '\r' || c == '\n'; }

bool prefix_at(const uint8_t* text, int32_t length, int32_t i)
{
    for (const char* p : kPrefixes) {
        const int32_t n = int32_t(strlen(p));
        if (i + n <= length && memcmp(text + i, p, size_t(n)) == 0) return true;
    }
    return false;
}

// Where the "}" of an offer may stand: among the first 128 characters.
constexpr int32_t kBraceWithin = 128;
const char kOptions[] = "  Options";

}  // namespace

int32_t find_url_string(const uint8_t* text, int32_t end, int32_t* position, int32_t* url_end)
{
    // The -1 left by a failed search counts as 0 and would start over, so a loop has to stop on
    // the result 0.
    int32_t start = *position < 0 ? 0 : *position;
    for (; start < end - 7 && text[start] != 0; ++start) {
        if (!prefix_at(text, end, start)) continue;
        int32_t e = start;
        while (e < end && !ends_address(text[e])) ++e;
        *position = start;
        *url_end = e;
        return 1;
    }
    *position = -1;
    return 0;
}

int32_t get_url_string(const uint8_t* text, int32_t length, int32_t* position, int32_t* url_end, char* buffer,
                       int32_t size)
{
    if (*position < 0 || *position >= length || size <= 0) return 0;
    int32_t start = -1;
    for (int32_t i = *position; i >= 0; --i) {
        if (ends_address(text[i])) return 0;
        if (prefix_at(text, length, i)) {
            start = i;
            break;
        }
    }
    if (start < 0) return 0;
    // One byte is kept for the NUL. An address too long for the buffer is cut, and *url_end then
    // marks the cut.
    int32_t e = start, n = 0;
    while (e < length && !ends_address(text[e]) && n < size - 1) buffer[n++] = char(text[e++]);
    buffer[n] = 0;
    *position = start;
    *url_end = e;
    return 1;
}

bool chat_url_clickable(const uint8_t* text, int32_t start, int32_t end)
{
    if (start < 0 || end <= start) return false;
    // The address need not end in a NUL within the text, so the opener gets a copy that does.
    const std::string url(reinterpret_cast<const char*>(text) + start, size_t(end - start));
    return com_url_openable(url.c_str());
}

int32_t LaunchURL(const char* url) { return com_open_url(url); }

int32_t chat_find_ft_id(const char* text, char* display, T_ChatLink* link)
{
    if (text == nullptr || strncmp(text, "{ID=", 4) != 0) return 0;
    link->id = 0;
    // "{ID=" unsigned decimal "," type character.
    const char* p = text + 4;
    if (*p < '0' || *p > '9') return 0;
    uint64_t id = 0;
    while (*p >= '0' && *p <= '9') {
        id = id * 10 + uint64_t(*p - '0');
        // Checked after each digit, so the 64-bit value cannot wrap however many digits follow;
        // 4294967295 is the largest id accepted.
        if (id > 0xFFFFFFFFu) return 0;
        ++p;
    }
    if (*p != ',' || p[1] == 0) return 0;
    const uint8_t type = uint8_t(p[1]);
    link->id = uint32_t(id);

    int32_t brace = -1;
    for (int32_t i = 0; i < kBraceWithin && text[i] != 0; ++i)
        if (text[i] == '}') {
            brace = i;
            break;
        }
    if (brace < 0 || text[brace + 1] == 0 || text[brace + 2] == 0) return 0;
    const char* shown = text + brace + 2;

    // Later matches replace earlier ones, so the last ":" and the last "(" count. For "{ID=7,F}
    // Ann: pic.jpg (2K)" the text shown is 17 long, the name runs from 5 to 12, and "Options" from
    // 19 to 26.
    int32_t n = 0, name_start = -1, name_end = -1;
    for (; n < kChatFileTextMax && shown[n] != 0; ++n) {
        if (shown[n] == ':') name_start = n + 2;
        if (shown[n] == '(') name_end = n - 1;
    }
    const int32_t options_start = n + 2, options_end = n + 9;
    // The ranges must lie in the text shown, the name before its "(" and
    // "Options" whole; otherwise the offer shows as plain text.
    if (name_start < 0 || name_start > name_end || name_end >= n || options_end > kChatFileTextMax) return 0;
    // The check above holds n to 245, so with the ten bytes of kOptions, NUL included, the text
    // fits in 255. Nothing reads text once display is written, so both may be the same memory.
    char out[kChatFileTextMax + 1];
    memcpy(out, shown, size_t(n));
    memcpy(out + n, kOptions, sizeof kOptions);
    memcpy(display, out, size_t(n) + sizeof kOptions);
    // The offset and sender are not set here and remain the caller's to fill.
    link->type = type;
    link->length = uint16_t(n + int32_t(sizeof kOptions) - 1);
    link->name_start = uint16_t(name_start);
    link->name_end = uint16_t(name_end);
    link->options_start = uint16_t(options_start);
    link->options_end = uint16_t(options_end);
    return 1;
}

// Frees nothing, so it suits a list that holds no memory; chat_lm_delete is for one in use and
// leaves it empty and ready for adding.
void chat_lm_init(T_ChatLinkList* list) { *list = T_ChatLinkList{nullptr, 0, 0}; }

void chat_lm_delete(T_ChatLinkList* list)
{
    free(list->links);
    chat_lm_init(list);
}

void chat_lm_clear(T_ChatLinkList* list) { list->count = 0; }

// The pointer returned goes stale when a later add grows the array, and a trim can move another
// link into its place.
T_ChatLink* chat_lm_add(T_ChatLinkList* list, const T_ChatLink& link)
{
    if (list->count >= list->capacity) {
        const int32_t capacity = list->capacity + 16;
        auto* grown = static_cast<T_ChatLink*>(malloc(sizeof(T_ChatLink) * size_t(capacity)));
        // The old array is still whole at this point, so a failure loses no links.
        if (grown == nullptr) return nullptr;
        if (list->count > 0) memcpy(grown, list->links, sizeof(T_ChatLink) * size_t(list->count));
        free(list->links);
        list->links = grown;
        list->capacity = capacity;
    }
    list->links[list->count] = link;
    return &list->links[list->count++];
}

T_ChatLink* chat_lm_find(T_ChatLinkList* list, int32_t offset, int32_t* index)
{
    for (int32_t i = list->count - 1; i >= 0; --i) {
        T_ChatLink& l = list->links[i];
        if (l.offset > offset) continue;
        // The last link starting at or before offset is the only candidate. With links at 10
        // (length 5) and 40, offset 20 passes over the second, lies beyond 15 and gives null.
        if (offset >= l.offset + l.length) return nullptr;
        *index = i;
        return &l;
    }
    return nullptr;
}

T_ChatLink* chat_lm_find_ft_id(T_ChatLinkList* list, uint32_t id, int32_t* index)
{
    // *index is read as well as written: calling again with the index just found walks on to older
    // links with the same id.
    const int32_t top = *index <= list->count ? *index : list->count;
    for (int32_t i = top - 1; i >= 0; --i)
        if (list->links[i].id == id) {
            *index = i;
            return &list->links[i];
        }
    return nullptr;
}

// Here first is an index into the list, not a place in the transcript.
void chat_lm_update_offset(T_ChatLinkList* list, int32_t first, int32_t change)
{
    if (change == 0) return;
    for (int32_t i = first < 0 ? 0 : first; i < list->count; ++i) list->links[i].offset += change;
}

void chat_lm_trim(T_ChatLinkList* list, int32_t removed)
{
    if (removed <= 0) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        T_ChatLink l = list->links[i];
        l.offset -= removed;
        // With 100 removed, a link at 120 moves to 20, while one at 95 is dropped even if its text
        // runs past the cut. Those kept close up in place, in their old order.
        if (l.offset < 0) continue;
        list->links[kept++] = l;
    }
    list->count = kept;
}
