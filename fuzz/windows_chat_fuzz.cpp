// Any text as chat text: the address finders stay inside the text and
// agree with each other (every address found is found again from any of
// its characters); a text taken as a file offer keeps its ranges inside
// its display text, which is the text after its "}" with "  Options"; and
// links added, trimmed and looked up stay in order. The input's first byte
// splits it into a text and a second text for the offer; a 'chat' record
// is also read from the bytes and packs back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows/chat_links.h"
#include "windows/chat_prefs.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

bool ends_address(uint8_t c) { return c == 0 || c == ' ' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t split = data[0] % size;
    const std::string text(reinterpret_cast<const char*>(data) + 1, split > 0 ? split - 1 : 0);
    const std::string offer(reinterpret_cast<const char*>(data) + (split > 0 ? split : 1),
                            size - (split > 0 ? split : 1));
    const auto* t = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = int32_t(text.size());

    // Addresses: found in order, inside the text, ending at an end mark.
    int32_t at = 0, count = 0;
    for (;;) {
        int32_t end = -1;
        if (!find_url_string(t, n, &at, &end)) {
            require(at == -1);
            break;
        }
        require(at >= 0 && at < n - 7 && end > at && end <= n);
        require(end == n || ends_address(t[end]));
        char buf[255];
        for (int32_t p : {at, (at + end - 1) / 2, end - 1}) {
            int32_t q = p, qe = 0;
            require(get_url_string(t, n, &q, &qe, buf, sizeof buf) == 1);
            require(q <= p && qe <= end && qe > q);
            require(strlen(buf) == size_t(qe - q));
        }
        chat_url_clickable(t, at, end);
        at = end + 1;
        if (++count > 64) break;
    }

    // A file offer.
    const std::string zt(offer.c_str());   // up to its first NUL
    char display[kChatFileTextMax + 1];
    T_ChatLink link{};
    if (chat_find_ft_id(zt.c_str(), display, &link)) {
        const size_t len = strlen(display);
        require(len == link.length && len <= size_t(kChatFileTextMax));
        require(link.name_start <= link.name_end && link.name_end < link.length);
        require(link.options_end <= link.length && memcmp(display + link.options_start, "Options", 7) == 0);
        require(zt.compare(0, 4, "{ID=") == 0);
        const size_t brace = zt.find('}');
        require(brace < 128 && zt.compare(brace + 2, len - 9, display, len - 9) == 0);
    }

    // The link list under adds, trims and lookups.
    T_ChatLinkList list;
    chat_lm_init(&list);
    int32_t offset = 0;
    for (size_t i = 0; i < size && i < 64; ++i) {
        T_ChatLink l{};
        l.offset = offset;
        l.length = uint16_t(1 + data[i] % 40);
        l.id = data[i] % 7;
        offset += l.length + data[i] % 5;
        require(chat_lm_add(&list, l) != nullptr);
    }
    chat_lm_trim(&list, int32_t(data[0]) * 3);
    for (int32_t i = 0; i < list.count; ++i) {
        require(list.links[i].offset >= 0);
        if (i > 0) require(list.links[i].offset > list.links[i - 1].offset);
        int32_t index = -1;
        require(chat_lm_find(&list, list.links[i].offset, &index) == &list.links[i] && index == i);
    }
    int32_t index = list.count;
    int32_t seen = 0;
    while (chat_lm_find_ft_id(&list, 3, &index) != nullptr) {
        require(list.links[index].id == 3);
        ++seen;
    }
    require(seen <= list.count);
    chat_lm_delete(&list);

    // The stored record.
    T_ChatPrefs p;
    if (chat_prefs_unpack(data, size, &p)) {
        uint8_t bytes[kChatPrefsSize];
        chat_prefs_pack(p, bytes);
        T_ChatPrefs back;
        require(chat_prefs_unpack(bytes, sizeof bytes, &back) && memcmp(&back, &p, sizeof p) == 0);
    }
    return 0;
}
