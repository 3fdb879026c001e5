// Chat text files: saving a transcript once, logging an output as it
// grows, and sending the lines of a text file (one every two seconds, from
// the window's idle step) or of dropped text (all at once, at most 20
// lines) as if typed. Files a user reads are UTF-8 with line feeds; a file
// sent line by line may end its lines with CR, LF or both. Main thread
// only.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/clock.h"
#include "host/mac_roman.h"
#include "platform/file_dialogs.h"
#include "platform/file_record.h"
#include "windows/chat_window.h"

namespace {

constexpr int32_t kLineMax = 255;
constexpr int32_t kReadSize = 1024;
constexpr uint32_t kIntervalCs = 200;

// Cuts a stream of characters into lines of at most 255: CR, LF and CR LF
// end a line; a longer line is cut at the last space among its own
// characters (the rest carried to the next line) or else after 255.
struct LineCutter {
    char line[kLineMax + 1];
    int32_t n = 0;
    int32_t last_space = -1;
    bool after_cr = false;

    // True with a whole line in out.
    bool feed(char c, std::string* out)
    {
        if (after_cr && c == '\n') {
            after_cr = false;
            return false;
        }
        after_cr = c == '\r';
        if (c == '\r' || c == '\n') {
            out->assign(line, size_t(n));
            n = 0;
            last_space = -1;
            return true;
        }
        bool full = false;
        if (n == kLineMax) {
            full = true;
            if (last_space >= 0) {
                out->assign(line, size_t(last_space));
                const int32_t carried = n - last_space - 1;
                memmove(line, line + last_space + 1, size_t(carried));
                n = carried;
            } else {
                out->assign(line, size_t(n));
                n = 0;
            }
            last_space = -1;
        }
        if (c == ' ') last_space = n;
        line[n++] = c;
        return full;
    }
    // The characters left at the end of the text, if any.
    bool rest(std::string* out)
    {
        if (n == 0) return false;
        out->assign(line, size_t(n));
        n = 0;
        last_space = -1;
        return true;
    }
};

struct T_ChatLoad {
    T_AvFile file;
    uint8_t buffer[kReadSize];
    int32_t position = 0, count = 0;
    LineCutter cutter;
    uint32_t last_cs = 0;
    uint32_t interval = kIntervalCs;
    bool done = false;
};

std::unique_ptr<T_ChatLoad> g_load;

uint32_t now_cs() { return host_clock_ms() / 10; }

void send(const std::string& line) { av_UI_ChatWindow_SendInput(line.c_str(), kLineMax + 1); }

// One line of the file: characters until a line end, a cut or the end of
// the file.
void play_line(T_ChatLoad* load)
{
    std::string line;
    for (;;) {
        if (load->position == load->count) {
            load->position = load->count = 0;
            if (load->file.open) {
                int32_t n = kReadSize;
                if (av_File_ReadBytesEOF(&load->file, &n, load->buffer) != 0) av_File_CloseFile(&load->file);
                load->count = n;
            }
            if (load->count == 0) {
                load->done = true;
                if (load->cutter.rest(&line)) send(line);
                return;
            }
        }
        if (load->cutter.feed(char(load->buffer[load->position++]), &line)) {
            send(line);
            return;
        }
    }
}

bool write_all(T_AvFile* f, const std::string& text)
{
    return text.empty() || av_File_WriteBytes(f, int32_t(text.size()), text.data()) == 0;
}

}  // namespace

std::string av_UI_ChatWindow_FileName(const char* title)
{
    std::string name = title != nullptr ? std::string(title, strnlen(title, kLineMax)) : std::string();
    for (char& c : name)
        if (c == '/') c = '-';
    if (name.empty()) name = "chat";
    return name + ".txt";
}

std::string av_UI_ChatWindow_FileText(const std::string& transcript, size_t from)
{
    if (from >= transcript.size()) return std::string();
    std::string text = mac_roman_to_utf8(reinterpret_cast<const uint8_t*>(transcript.data()) + from,
                                         transcript.size() - from);
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

void av_UI_ChatWindow_Save()
{
    T_ChatOutput& o = gChatOutputs[gChatCurrent];
    if (o.te == nullptr || ui_te_length(o.te) == 0) return;
    T_AvFile f;
    if (av_File_SelectWriteFile(&f, av_UI_ChatWindow_FileName(o.title).c_str(), "Save chat as:") != 0) return;
    write_all(&f, av_UI_ChatWindow_FileText(ui_te_text(o.te), 0));
    av_File_CloseFile(&f);
}

void av_UI_ChatWindow_Log()
{
    const int32_t index = gChatCurrent;
    T_ChatOutput& o = gChatOutputs[index];
    if (o.logging) {
        av_UI_ChatWindow_LogClose(index);
        av_UI_ChatWindow_DrawStatusString();
        return;
    }
    if (o.te == nullptr || ui_te_length(o.te) == 0) return;
    if (av_File_SelectWriteFile(&o.log, av_UI_ChatWindow_FileName(o.title).c_str(), "Log chat to:") != 0) return;
    char name[256] = "";
    av_File_GetFileName(&o.log, name, sizeof name);
    o.log_name = name;
    o.logging = true;
    av_UI_ChatWindow_DrawStatusString();
    av_UI_ChatWindow_LogText(index, 0);
}

void av_UI_ChatWindow_LogClose(int32_t index)
{
    if (index < 0 || index >= kChatOutputs) return;
    T_ChatOutput& o = gChatOutputs[index];
    if (!o.logging) return;
    av_File_CloseFile(&o.log);
    o.logging = false;
    o.log_name.clear();
}

void av_UI_ChatWindow_LogText(int32_t index, int32_t from)
{
    if (index < 0 || index >= kChatOutputs) return;
    T_ChatOutput& o = gChatOutputs[index];
    if (!o.logging || o.te == nullptr || from < 0 || ui_te_length(o.te) < from) return;
    // A failed write ends the log.
    if (!write_all(&o.log, av_UI_ChatWindow_FileText(ui_te_text(o.te), size_t(from)))) av_UI_ChatWindow_LogClose(index);
}

void av_UI_ChatWindow_LogMenuTitle(char* buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0) return;
    snprintf(buffer, size_t(size), "%s", gChatOutputs[gChatCurrent].logging ? "Close log" : "Log to file...");
}

bool av_UI_ChatWindow_Loading() { return g_load != nullptr; }

void av_UI_ChatWindow_PlayStop()
{
    if (g_load == nullptr) return;
    if (g_load->file.open) av_File_CloseFile(&g_load->file);
    g_load.reset();
}

void av_UI_ChatWindow_DoPlayMenu()
{
    if (g_load != nullptr) {
        av_UI_ChatWindow_PlayStop();
        return;
    }
    T_AvFile f;
    if (av_File_SelectReadFile(&f, "TEXT") != 0 || !f.open) return;
    av_UI_ChatWindow_PlayFile(&f);
}

void av_UI_ChatWindow_PlayMenuTitle(char* buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0) return;
    snprintf(buffer, size_t(size), "%s", g_load != nullptr ? "Stop load" : "Load from file...");
}

void av_UI_ChatWindow_PlayFile(T_AvFile* file)
{
    if (file == nullptr) return;
    if (!file->open && av_File_OpenFile(file, 0) != 0) return;
    if (g_load == nullptr) g_load.reset(new (std::nothrow) T_ChatLoad);
    if (g_load == nullptr) {
        av_File_CloseFile(file);
        return;
    }
    if (g_load->file.open) av_File_CloseFile(&g_load->file);
    *g_load = T_ChatLoad{};
    g_load->file = *file;
    // The first line goes at the next idle pass.
    g_load->last_cs = now_cs() - g_load->interval - 1;
}

void av_UI_ChatWindow_PlayIdle()
{
    if (g_load == nullptr) return;
    const uint32_t now = now_cs();
    if (int32_t(now - g_load->last_cs) <= int32_t(g_load->interval)) return;
    g_load->last_cs = now;
    play_line(g_load.get());
    if (g_load != nullptr && g_load->done) av_UI_ChatWindow_PlayStop();
}

void av_UI_ChatWindow_InsertLines(const uint8_t* text, int32_t length, int32_t max_lines)
{
    if (text == nullptr) return;
    LineCutter cutter;
    std::string line;
    int32_t sent = 0;
    for (int32_t i = 0; i < length && sent < max_lines; ++i)
        if (cutter.feed(char(text[i]), &line)) {
            send(line);
            ++sent;
        }
    if (sent < max_lines && cutter.rest(&line)) send(line);
}
