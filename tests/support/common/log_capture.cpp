// The capture sink behind LogCapture: writers claim a slot with one atomic
// add, copy the line in, then publish the slot with its sequence number, so
// lines from concurrent threads never share or tear a slot.
#include "tests/support/common/log_capture.h"

#include <atomic>
#include <cstring>

#include "platform/log.h"

namespace {

struct Slot {
    std::atomic<uint32_t> seq{0};   // claim number + 1 once the line is in
    int32_t level = 0;
    unsigned char line[256] = {};
};

Slot g_slots[LogCapture::kSlots];
std::atomic<uint32_t> g_next{0};
std::atomic<int> g_nulls{0};
T_LogSink g_previous = nullptr;

void capture_sink(int32_t level, const unsigned char* line)
{
    if (line == nullptr) {
        g_nulls.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    uint32_t claim = g_next.fetch_add(1, std::memory_order_relaxed);
    Slot& s = g_slots[claim % LogCapture::kSlots];
    s.level = level;
    memcpy(s.line, line, static_cast<size_t>(line[0]) + 1);
    s.seq.store(claim + 1, std::memory_order_release);
}

}  // namespace

LogCapture::LogCapture()
{
    clear();
    g_previous = log_set_sink(capture_sink);
}

LogCapture::~LogCapture()
{
    log_set_sink(g_previous);
}

std::vector<LogLine> LogCapture::entries() const
{
    std::vector<LogLine> out;
    uint32_t end = g_next.load(std::memory_order_acquire);
    uint32_t begin = end > static_cast<uint32_t>(kSlots) ? end - kSlots : 0;
    for (uint32_t i = begin; i < end; i++) {
        const Slot& s = g_slots[i % kSlots];
        if (s.seq.load(std::memory_order_acquire) != i + 1)
            continue;   // still being written, or already overwritten
        out.push_back({s.level, std::string(reinterpret_cast<const char*>(s.line + 1), s.line[0])});
    }
    return out;
}

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> out;
    for (auto& e : entries())
        out.push_back(std::move(e.text));
    return out;
}

bool LogCapture::has(const std::string& part) const
{
    for (const auto& l : lines())
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

int LogCapture::count(const std::string& part) const
{
    int n = 0;
    for (const auto& l : lines())
        if (l.find(part) != std::string::npos)
            n++;
    return n;
}

int LogCapture::nulls() const
{
    return g_nulls.load(std::memory_order_relaxed);
}

void LogCapture::clear()
{
    for (auto& s : g_slots)
        s.seq.store(0, std::memory_order_relaxed);
    g_next.store(0, std::memory_order_release);
    g_nulls.store(0, std::memory_order_relaxed);
}
