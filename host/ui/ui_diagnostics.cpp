// Qt's own diagnostics as lines of the program's log (see ui_app_hooks.h).
// The sink is an atomic pointer because Qt may warn from its own threads;
// the lines held before a sink exists are the main thread's only, so the
// holding list needs no lock.
#include <QString>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/ui_app_hooks.h"

namespace {

constexpr size_t kHeldMax = 32;

std::atomic<void (*)(const char*)> g_sink{nullptr};
std::vector<std::string> g_held;   // main thread
std::thread::id g_main;
QtMessageHandler g_qt_default = nullptr;

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        // Qt ends the program after this: the reason goes where a failed
        // start is reported.
        if (g_qt_default) g_qt_default(type, context, message);
        else fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    std::string line = message.toUtf8().toStdString();
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    if (auto* sink = g_sink.load(std::memory_order_acquire)) {
        sink(line.c_str());
        return;
    }
    if (std::this_thread::get_id() == g_main && g_held.size() < kHeldMax) g_held.push_back(std::move(line));
}

}  // namespace

void ui_capture_diagnostics()
{
    g_main = std::this_thread::get_id();
    QtMessageHandler previous = qInstallMessageHandler(on_message);
    if (previous != on_message) g_qt_default = previous;
}

void ui_set_diagnostic_sink(void (*sink)(const char* line))
{
    g_sink.store(sink, std::memory_order_release);
    if (!sink) return;
    std::vector<std::string> held;
    held.swap(g_held);
    for (const std::string& line : held) sink(line.c_str());
}
