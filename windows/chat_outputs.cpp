// The chat outputs: eight slots of styled transcript (0 the public chat),
// their tab buttons and positions, the laying of each kind of message into
// a transcript, trimming the oldest text as a transcript fills, file offers
// and addresses as links, and a typed line on its way out. File offers are
// recognised only in what the core hands in as messages
// (av_UI_ChatWindow_AppendMessage) and in its rewrites of them; lines from
// the chat stream, echoes, typed lines and display texts stay plain text.
// Main thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "addressbook/chat_calls.h"
#include "core/call_window_calls.h"
#include "core/uc_calls.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "platform/log.h"
#include "session/action_calls.h"
#include "session/file_transfer_calls.h"
#include "session/send_message.h"
#include "session/session_actions.h"
#include "session/shell_calls.h"
#include "video/party.h"
#include "windows/chat_window.h"

T_ChatData gChatData;
T_ChatOutput gChatOutputs[kChatOutputs];
int32_t gChatCurrent = 0;
int32_t gChatOpenCount = 0;
bool gChatScrollBack = false;
int16_t gChatScrollStep = 12;

namespace {

constexpr UiRGB kBlack{0, 0, 0};
constexpr UiRGB kGray{0x4444, 0x4444, 0x4444};
constexpr UiRGB kLinkBlue{0, 0, 0xFFFF};
constexpr UiRGB kTabBack{0x3333, 0x5555, 0xAAAA};
constexpr UiRGB kTabText{0xFFFF, 0xFFFF, 0xFFFF};
constexpr int32_t kTextMax = 255;
constexpr int32_t kBlockMax = 1023;
constexpr int32_t kBlockUrls = 16;
constexpr int32_t kRepeatWithin = 10;

enum Look { kBase, kName, kPrivateLook, kLostLook, kLink };

UiTEStyle look(Look l, bool gray)
{
    UiTEStyle s = gChatData.base;
    s.face = 0;
    s.color = gray ? kGray : kBlack;
    switch (l) {
    case kBase: break;
    case kName: s.face = kUiBold; break;
    case kPrivateLook: s.face = kUiItalic; s.color = kBlack; break;
    case kLostLook: s.face = kUiBold | kUiItalic; s.color = kBlack; break;
    case kLink: s.face = kUiUnderline; s.color = kLinkBlue; break;
    }
    return s;
}

bool open_slot(int32_t i) { return i >= 0 && i < kChatOutputs && gChatOutputs[i].te != nullptr; }

std::string cut(const char* s, size_t max)
{
    if (s == nullptr) return std::string();
    return std::string(s, strnlen(s, max));
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A name or text as one line of a transcript, cut to max characters. The
// transcript breaks lines at CR (and the desktop's text also at LF), so a
// party's text holding one could show as a line of its own in another's
// name; every control character is shown in caret form instead ("^M"), a
// tab as a space. The bidi embedding, override and isolate marks, as UTF-8
// (inert in our own Mac Roman text, but not in a UTF-8 reader of a saved
// transcript), are dropped: they could reorder what follows them.
std::string one_line(const char* s, size_t max)
{
    std::string out;
    if (s == nullptr) return out;
    const size_t n = strnlen(s, max);
    for (size_t i = 0; i < n && out.size() < max; ++i) {
        const auto c = static_cast<uint8_t>(s[i]);
        if (c == 0xE2 && i + 2 < n) {
            const auto b1 = static_cast<uint8_t>(s[i + 1]), b2 = static_cast<uint8_t>(s[i + 2]);
            if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
                i += 2;
                continue;
            }
        }
        if (c == '\t') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            out += '^';
            out += static_cast<char>(c ^ 0x40);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out.substr(0, max);
}

// A transcript's text rectangle: the transcript area inset by 4; a hidden
// one keeps the width (its lines wrap as they would show) with no height.
GfxRect text_rect(bool shown)
{
    GfxRect r = gChatData.transcript;
    r.top += 4;
    r.left += 4;
    r.bottom -= 4;
    r.right -= 4;
    if (!shown) r.bottom = r.top;
    return r;
}

int32_t text_height(UiTE* te) { return ui_te_height(te, ui_te_n_lines(te), 1); }

void place_button(int32_t i)
{
    T_ChatOutput& o = gChatOutputs[i];
    const int16_t h = gChatData.height, e = gChatData.input_height, p = o.position;
    av_UI_CTB_SetRect(&o.button, GfxRect{int16_t(h - e - 19), int16_t(2 + 62 * p), int16_t(h - e - 3),
                                         int16_t(62 + 62 * p)});
}

void set_state(int32_t i, uint8_t state)
{
    if (av_UI_CTB_SetState(&gChatOutputs[i].button, state)) av_UI_ChatWindow_DrawButton(i);
}

// Deletes the first n characters; the selection, the links and (for the
// shown text) the view follow.
void trim_top(int32_t index, int32_t n, int32_t* sel_start, int32_t* sel_end)
{
    T_ChatOutput& o = gChatOutputs[index];
    const int32_t before = text_height(o.te);
    ui_te_set_select(o.te, 0, n);
    ui_te_delete(o.te);
    *sel_start = std::max(0, *sel_start - n);
    *sel_end = std::max(0, *sel_end - n);
    chat_lm_trim(&o.links, n);
    // The lines left keep their place on the screen.
    if (o.te == gChatData.shown) ui_te_scroll(o.te, int16_t(std::clamp(before - text_height(o.te), -32768, 32767)));
}

// Ends the batch of changes an addition began (the text is shown once).
void after_addition(int32_t index, int32_t from, int32_t sel_start, int32_t sel_end)
{
    T_ChatOutput& o = gChatOutputs[index];
    ui_te_set_select(o.te, sel_start, sel_end);
    if (o.te == gChatData.shown && !gChatScrollBack) av_UI_ChatWindow_ScrollToEnd();
    ui_te_end_batch(o.te);
    if (o.te == gChatData.shown) av_UI_ChatWindow_AdjustControls();
    av_UI_ChatWindow_LogText(index, from);
    av_UI_ChatWindow_DrawScrollbackLine();
}

void append(int32_t tab, uint32_t time, const char* name, const char* text, int32_t kind, bool offers)
{
    if (gChatData.window == nullptr || !open_slot(tab)) return;
    T_ChatOutput& o = gChatOutputs[tab];
    const bool gray = kind == kChatGray;
    if (gray) kind = kChatStamped;
    if (!gray && tab != gChatCurrent) set_state(tab, kCTBAttention);

    // The text: a file offer, or a line with at most one address.
    std::string t;
    bool file = false;
    T_ChatLink link{};
    int32_t url_start = -1, url_end = -1;
    if (text != nullptr) {
        char display[kChatFileTextMax + 1];
        const std::string line = one_line(text, kBlockMax);
        if (offers && chat_find_ft_id(line.c_str(), display, &link)) {
            int32_t at = o.links.count;
            const T_ChatLink* latest = chat_lm_find_ft_id(&o.links, link.id, &at);
            if (latest != nullptr && latest->offset + latest->length > ui_te_length(o.te) - kRepeatWithin) {
                ttp_os_log("Skip duplicate chat file message\n");
                return;
            }
            file = true;
            t = display;
            snprintf(link.sender, sizeof link.sender, "%.15s", name != nullptr ? name : "");
        } else {
            t = line.substr(0, kTextMax);
            int32_t at = 0, end = 0;
            if (find_url_string(bytes(t), int32_t(t.size()), &at, &end) && chat_url_clickable(bytes(t), at, end)) {
                url_start = at;
                url_end = end;
                if (end == int32_t(t.size()) && t.size() < size_t(kTextMax)) t += ' ';
            }
        }
    }

    // The name, time-stamped for the stamped kinds.
    const bool notice = (kind & 0xFF) == 1;
    std::string n = one_line(name, kTextMax);
    if (!notice && kind >= kChatIncoming && kind <= kChatItalic) {
        char stamp[256] = "";
        com_chat_date(time, stamp, sizeof stamp);
        const char* marker = kind == kChatIncoming ? "<-" : kind == kChatOutgoing ? "->" : " ";
        n = (std::string(stamp) + marker + n).substr(0, kTextMax);
    }

    // Room for it: whole lines leave the top.
    int32_t count = int32_t(n.size() + t.size()) + 3;
    if (notice) count = int32_t(n.size() + t.size()) + 9;
    else if (kind == kChatPrivate) count = int32_t(n.size()) + 10 + int32_t(t.size()) + 3;
    else if (kind == kChatLost) count = int32_t(n.size()) + 12 + 3;
    ui_te_begin_batch(o.te);
    int32_t sel_start = ui_te_sel_start(o.te), sel_end = ui_te_sel_end(o.te);
    const int32_t length = ui_te_length(o.te);
    if (length + count > kChatTrimAt) {
        const int32_t excess = length + count - kChatTrimAt;
        int32_t cut_at = excess;
        const int32_t lines = ui_te_n_lines(o.te);
        for (int32_t line = 1; line <= lines; ++line) {
            const int32_t start = ui_te_line_start(o.te, line);
            if (start > excess) {
                cut_at = start;
                break;
            }
        }
        trim_top(tab, std::min(cut_at, length), &sel_start, &sel_end);
    }

    // The line.
    UiTE* te = o.te;
    const int32_t from = ui_te_length(te);
    ui_te_set_select(te, from, from);
    auto put = [te](const std::string& s, const UiTEStyle& st) {
        if (!s.empty()) ui_te_styled_insert(te, bytes(s), s.size(), st);
    };
    if (from > 0) put("\r", look(kName, gray));
    if (notice) {
        put("*** " + n + t + " ***", look(kBase, false));
    } else {
        put(n + ": ", look(kName, gray));
        const int32_t text_at = ui_te_length(te);
        if (kind == kChatPlain || kind == kChatIncoming || kind == kChatOutgoing || kind == kChatStamped) {
            put(t, look(kBase, gray));
            if (file) {
                const UiTEStyle ls = look(kLink, false);
                ui_te_set_style(te, text_at + link.name_start, text_at + link.name_end, ls);
                ui_te_set_style(te, text_at + link.options_start, text_at + link.options_end, ls);
                link.offset = text_at;
                chat_lm_add(&o.links, link);
            } else if (url_start >= 0) {
                ui_te_set_style(te, text_at + url_start, text_at + url_end, look(kLink, false));
            }
        } else if (kind == kChatPrivate) {
            put("(private) " + t, look(kPrivateLook, false));
            if (url_start >= 0) ui_te_set_style(te, text_at + 10 + url_start, text_at + 10 + url_end, look(kLink, false));
        } else if (kind == kChatItalic) {
            put(t, look(kPrivateLook, false));
        } else if (kind == kChatLost) {
            put("Message Lost", look(kLostLook, false));
        }
    }
    after_addition(tab, from, sel_start, sel_end);
}

void show_sent(int32_t tab, const char* name, const char* line, int32_t kind)
{
    append(tab, 0, name, line, kind, false);
}

// A line typed or read from a file, offered to the core first. keep_on_error:
// a failed chat-stream write leaves the line where the user typed it.
bool send_line(char* line, int32_t size, bool check_write)
{
    const int32_t tab = gChatCurrent;
    char sender[32] = "";
    if (com_send_message(gChatOutputs[tab].node_id, line, size, sender, sizeof sender, nullptr)) {
        show_sent(tab, sender, line, kChatStamped);
        return true;
    }
    if (gChatData.status_code == 0) {
        const int32_t rc = VT_WriteChat(line, 0);
        VT_WriteChat(nullptr, 0);
        if (check_write && rc != 0) return false;
    }
    std::string me = com_get_my_name() != nullptr ? com_get_my_name() : "";
    if (gPrivate_cP != nullptr) me += std::string(" -> ") + gPrivate_cP->name;
    show_sent(0, me.c_str(), line, kChatPlain);
    return true;
}

}  // namespace

// ---- Slots ----

void av_UI_ChatOutputs_Reset()
{
    for (int32_t i = 0; i < kChatOutputs; ++i) {
        T_ChatOutput& o = gChatOutputs[i];
        if (o.te != nullptr) ui_te_dispose(o.te);
        if (o.logging) av_File_CloseFile(&o.log);
        chat_lm_delete(&o.links);
        o.te = nullptr;
        o.node_id = 0;
        o.title[0] = 0;
        av_UI_CTB_Init(&o.button, 9, kTabBack, kTabText);
        o.position = int16_t(i);
        av_File_InitFile(&o.log);
        o.logging = false;
        o.log_name.clear();
    }
    gChatCurrent = 0;
    gChatOpenCount = 0;
}

bool av_UI_ChatOutput_MakeText(int32_t index)
{
    T_ChatOutput& o = gChatOutputs[index];
    o.te = ui_te_new(gChatData.window, text_rect(false), gChatData.base);
    return o.te != nullptr;
}

int32_t av_UI_ChatReadyIndex(int32_t index) { return open_slot(index) ? 1 : 0; }

bool av_UI_ChatReady() { return true; }

int32_t av_UI_ChatOutputNew(const char* title, uint32_t node_id, const void*)
{
    if (gChatData.window == nullptr) return 0;
    int32_t slot = 1;
    while (slot < kChatOutputs && gChatOutputs[slot].te != nullptr) ++slot;
    if (slot == kChatOutputs || !av_UI_ChatOutput_MakeText(slot)) return 0;
    T_ChatOutput& o = gChatOutputs[slot];
    o.position = int16_t(gChatOpenCount++);
    o.node_id = node_id;
    snprintf(o.title, sizeof o.title, "%s", title != nullptr ? title : "");
    av_UI_CTB_SetText(&o.button, o.title);
    av_UI_CTB_SetState(&o.button, kCTBNormal);
    place_button(slot);
    av_UI_ChatWindow_DrawButton(slot);
    return slot;
}

int32_t av_UI_ChatOutputFromNodeID(uint32_t node_id)
{
    if (gChatData.window == nullptr) return -1;
    for (int32_t i = 0; i < kChatOutputs; ++i)
        if (gChatOutputs[i].te != nullptr && gChatOutputs[i].node_id == node_id) return i;
    return -1;
}

bool av_UI_ChatOutputAvailable()
{
    for (int32_t i = 0; i < kChatOutputs; ++i)
        if (gChatOutputs[i].te == nullptr) return true;
    return false;
}

void av_UI_ChatOutputSet(int32_t tab)
{
    if (gChatData.window == nullptr || !open_slot(tab) || tab == gChatCurrent) return;
    T_ChatOutput& old = gChatOutputs[gChatCurrent];
    if (old.button.state == kCTBSelected) set_state(gChatCurrent, kCTBNormal);
    set_state(tab, kCTBSelected);
    if (old.te != nullptr) ui_te_set_view(old.te, text_rect(false));
    gChatCurrent = tab;
    gChatData.shown = gChatOutputs[tab].te;
    if (gChatData.focus != gChatData.input) gChatData.focus = gChatData.shown;
    ui_te_set_view(gChatData.shown, text_rect(true));
    av_UI_ChatWindow_RecalcTE();
    av_UI_ChatWindow_DrawScrollbackLine();
    av_UI_ChatWindow_DrawStatusString();
}

void av_UI_ChatOutputUnset(int32_t) {}
void av_UI_ChatWindow_Navigate(const char*, int32_t) {}

void av_UI_ChatOutputDelete(int32_t tab)
{
    if (tab < 0) {
        av_UI_ChatWindow_LogClose(0);
        for (int32_t i = 1; i < kChatOutputs; ++i) av_UI_ChatOutputDelete(i);
        return;
    }
    if (tab == 0 || tab >= kChatOutputs) return;
    T_ChatOutput& o = gChatOutputs[tab];
    av_UI_ChatWindow_LogClose(tab);
    chat_lm_delete(&o.links);
    if (o.te != nullptr) {
        --gChatOpenCount;
        if (gChatData.shown == o.te) {
            gChatData.shown = gChatOutputs[0].te;
            if (gChatData.focus == o.te) gChatData.focus = gChatData.shown;
        }
        ui_te_dispose(o.te);
        o.te = nullptr;
        o.node_id = 0;
        av_UI_CTB_SetState(&o.button, kCTBHidden);
        for (int32_t i = 0; i < kChatOutputs; ++i) {
            T_ChatOutput& other = gChatOutputs[i];
            if (other.te != nullptr && other.position > o.position) {
                --other.position;
                place_button(i);
            }
        }
        o.position = int16_t(tab);
        if (gChatCurrent == tab) {
            gChatCurrent = 0;
            set_state(0, kCTBSelected);
            if (gChatOutputs[0].te != nullptr) ui_te_set_view(gChatOutputs[0].te, text_rect(true));
            av_UI_ChatWindow_RecalcTE();
        }
    }
    av_UI_ChatWindow_DrawAll();
}

// ---- Messages ----

void av_UI_ChatWindow_AddNewReceivedString(int32_t tab, uint32_t time, const char* name, const char* text,
                                           int32_t kind, int32_t)
{
    append(tab, time, name, text, kind, false);
}

void av_UI_ChatWindow_AppendMessage(int32_t tab, const char* sender, const char* text, uint32_t time,
                                    int32_t style)
{
    const int32_t kind = (style & 0x01) ? kChatItalic : (style & 0x80) ? kChatStamped : kChatGray;
    append(tab, time, sender, text, kind, true);
}

void av_UI_ChatWindow_AddNewText(int32_t tab, const char* text, int32_t length, int32_t, int32_t)
{
    if (gChatData.window == nullptr) return;
    if (!av_UI_IsChatWindowOpen()) av_UI_ChatWindow_Open();
    if (!open_slot(tab)) return;
    T_ChatOutput& o = gChatOutputs[tab];
    if (tab != gChatCurrent) set_state(tab, kCTBAttention);

    // The block: at most 1,023 characters up to a NUL, LF read as CR, a
    // run of line ends as one.
    std::string block;
    const int32_t n = text != nullptr ? std::min(length, kBlockMax) : 0;
    for (int32_t i = 0; i < n && text[i] != 0; ++i) {
        const char c = text[i] == '\n' ? '\r' : text[i];
        if (c == '\r' && !block.empty() && block.back() == '\r') continue;
        block += c;
    }
    int32_t urls[kBlockUrls][2];
    int32_t n_urls = 0;
    int32_t at = 0, end = 0;
    while (n_urls < kBlockUrls && find_url_string(bytes(block), int32_t(block.size()), &at, &end)) {
        if (chat_url_clickable(bytes(block), at, end)) {
            urls[n_urls][0] = at;
            urls[n_urls][1] = end;
            ++n_urls;
        }
        if (end == int32_t(block.size())) {
            block += ' ';
            break;
        }
        at = end + 1;
    }

    ui_te_begin_batch(o.te);
    int32_t sel_start = ui_te_sel_start(o.te), sel_end = ui_te_sel_end(o.te);
    const int32_t length_now = ui_te_length(o.te);
    if (length_now + int32_t(block.size()) > kChatBlockTrimAt)
        trim_top(tab, std::min(length_now, length_now + int32_t(block.size()) - kChatBlockTrimAt), &sel_start,
                 &sel_end);
    const int32_t from = ui_te_length(o.te);
    ui_te_set_select(o.te, from, from);
    const std::string all = "\r" + block + "\r";
    ui_te_styled_insert(o.te, bytes(all), all.size(), look(kBase, false));
    for (int32_t k = 0; k < n_urls; ++k)
        ui_te_set_style(o.te, from + 1 + urls[k][0], from + 1 + urls[k][1], look(kLink, false));
    after_addition(tab, from, sel_start, sel_end);
}

void av_UI_ChatWindow_PrivateEcho(const char* sender, const char* recipient, const char* line)
{
    const std::string name = cut(sender, 20) + " -> " + cut(recipient, 20);
    append(0, 0, name.c_str(), line, kChatPlain, false);
}

void av_UI_ChatWindow_SetStatus(int32_t code, const char* text, bool redraw)
{
    if (gChatData.window == nullptr || int16_t(code) == gChatData.status_code) return;
    gChatData.status_code = int16_t(code);
    snprintf(gChatData.status_text, sizeof gChatData.status_text, "%s", text != nullptr ? text : "");
    if (av_UI_IsChatWindowOpen() && redraw) av_UI_ChatWindow_DrawStatusString();
}

void av_UI_ChatUpdatePublicStatus()
{
    if (gChatData.window == nullptr) return;
    char status[256] = "", title[32] = "";
    com_chat_public_status(status, sizeof status, title, sizeof title);
    T_ChatOutput& o = gChatOutputs[0];
    snprintf(o.title, sizeof o.title, "%s", title);
    av_UI_CTB_SetText(&o.button, o.title);
    av_UI_ChatWindow_DrawButton(0);
    if (gChatCurrent == 0) av_UI_ChatWindow_DrawStatusString();
}

void av_UI_ChatSetFTStatus(const char* text)
{
    if (gChatData.window == nullptr) return;
    gChatData.ft_status = one_line(text, kTextMax);
    av_UI_ChatWindow_DrawStatusString();
}

void av_UI_ChatWindow_ClearTranscript()
{
    T_ChatOutput& o = gChatOutputs[gChatCurrent];
    if (o.te == nullptr) return;
    ui_te_set_text(o.te, nullptr, 0);
    chat_lm_clear(&o.links);
    av_UI_ChatWindow_RecalcTE();
    av_UI_ChatWindow_DrawScrollbackLine();
}

// ---- Sending ----

void av_UI_ChatWindow_SendLine()
{
    UiTE* in = gChatData.input;
    if (in == nullptr) return;
    char line[kTextMax + 1];
    const std::string& typed = ui_te_text(in);
    snprintf(line, sizeof line, "%.*s", int(std::min<size_t>(typed.size(), kTextMax)), typed.c_str());
    if (!send_line(line, sizeof line, true)) return;
    ui_te_set_text(in, nullptr, 0);
    av_UI_ChatWindow_RecalcTE();
}

void av_UI_ChatWindow_SendInput(const char* line, int32_t size)
{
    if (line == nullptr) return;
    const size_t room = size_t(std::clamp(size, 1, 1024));
    std::string buffer(room, '\0');
    snprintf(buffer.data(), room, "%s", line);
    send_line(buffer.data(), int32_t(room), false);
}

// ---- Links ----

int32_t process_file_id(int32_t offset)
{
    T_ChatOutput& o = gChatOutputs[gChatCurrent];
    if (o.te == nullptr) return 0;
    int32_t index = 0;
    const T_ChatLink* l = chat_lm_find(&o.links, offset, &index);
    if (l == nullptr) return 0;
    const std::string& all = ui_te_text(o.te);
    if (l->offset < 0 || size_t(l->offset) >= all.size()) return 0;
    char text[256];
    snprintf(text, sizeof text, "%s", all.substr(size_t(l->offset), std::min<size_t>(l->length, kTextMax)).c_str());
    const int32_t rel = offset - l->offset;
    const int32_t options = (rel < l->name_start || rel >= l->name_end) ? 1 : 0;
    com_chat_click_file(l->sender, l->id, l->type, options, text, 256);
    return 1;
}

int32_t process_url(int32_t offset)
{
    T_ChatOutput& o = gChatOutputs[gChatCurrent];
    if (o.te == nullptr) return 0;
    const std::string& all = ui_te_text(o.te);
    char url[255];
    int32_t at = offset, end = 0;
    if (!get_url_string(bytes(all), int32_t(all.size()), &at, &end, url, sizeof url)) return 0;
    LaunchURL(url);
    return 1;
}

void av_UI_ChatOutput_AdjustFileMsg(T_Uc* uc, uint32_t id, const char* text, const uint8_t*)
{
    if (uc == nullptr) return;
    const int32_t tab = uc->chat_tab;
    if (!open_slot(tab) || gChatOutputs[tab].links.count == 0) return;
    T_ChatOutput& o = gChatOutputs[tab];
    UiTE* te = o.te;
    ui_te_begin_batch(te);
    const int32_t sel_start = ui_te_sel_start(te), sel_end = ui_te_sel_end(te);
    const std::string shown = one_line(text, kBlockMax);
    const char* new_text = shown.c_str();
    int32_t index = o.links.count;
    while (T_ChatLink* l = chat_lm_find_ft_id(&o.links, id, &index)) {
        const int32_t old_length = l->length;
        const int32_t at = l->offset;
        ui_te_set_select(te, at, at + old_length);
        const UiTEStyle kept = ui_te_get_style(te, at);
        ui_te_delete(te);
        char display[kChatFileTextMax + 1];
        if (chat_find_ft_id(new_text, display, l)) {
            ui_te_styled_insert(te, reinterpret_cast<const uint8_t*>(display), strlen(display), kept);
            const UiTEStyle ls = look(kLink, false);
            ui_te_set_style(te, at + l->name_start, at + l->name_end, ls);
            ui_te_set_style(te, at + l->options_start, at + l->options_end, ls);
        } else {
            const std::string plain = shown.substr(0, kTextMax);
            ui_te_styled_insert(te, bytes(plain), plain.size(), kept);
            l->length = uint16_t(plain.size());
        }
        chat_lm_update_offset(&o.links, index + 1, int32_t(l->length) - old_length);
    }
    ui_te_set_select(te, sel_start, sel_end);
    ui_te_end_batch(te);
    if (te == gChatData.shown) av_UI_ChatWindow_AdjustControls();
}
