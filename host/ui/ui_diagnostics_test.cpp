#include <gtest/gtest.h>

#include <QtGlobal>
#include <string>
#include <vector>

#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_events.h"

namespace {

std::vector<std::string> g_lines;

// Qt's warnings reach the sink as single lines, those from before the sink
// in the order they came, and none goes to standard error.
TEST(UiDiagnostics, QtMessagesBecomeLogLines)
{
    ASSERT_EQ(ui_init(), 1);
    ui_capture_diagnostics();
    testing::internal::CaptureStderr();
    qWarning("held before the sink");
    qInfo("a note\nover two lines");
    g_lines.clear();
    ui_set_diagnostic_sink([](const char* line) { g_lines.emplace_back(line); });
    qWarning("after the sink");
    ui_set_diagnostic_sink(nullptr);
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_lines, (std::vector<std::string>{"held before the sink", "a note over two lines", "after the sink"}));
}

}  // namespace
