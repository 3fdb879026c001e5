// Test capture of log lines. While a LogCapture lives, every line that
// reaches the log sink (from any thread) is kept whole in its own slot of a
// fixed ring; the test reads them back in arrival order. One capture at a
// time; the previous sink comes back when it goes out of scope.
//
//   LogCapture log;
//   ttp_os_log("db_error %d\n", 5);
//   EXPECT_TRUE(log.has("db_error 5"));
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LogLine {
    int32_t level;
    std::string text;
};

class LogCapture {
public:
    // The ring keeps the most recent kSlots lines.
    static constexpr int kSlots = 8192;

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines in arrival order (read them once the logging threads are done).
    std::vector<std::string> lines() const;
    std::vector<LogLine> entries() const;
    // True when some line contains part.
    bool has(const std::string& part) const;
    // Number of lines that contain part.
    int count(const std::string& part) const;
    // Null lines handed to the sink (a sink ignores them; they are counted).
    int nulls() const;
    // Forgets every line so far; call only while nobody logs.
    void clear();
};
