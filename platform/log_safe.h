// fs8 alone, for modules that need the log's safe text but not the
// endpoint texts of log_text.h.
#pragma once

// An outside text made safe to print in a log line (see log_text.h).
const char* fs8(const char* text);
