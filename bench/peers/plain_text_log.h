// The chat benchmark's peer: Qt's own log view, a QPlainTextEdit that keeps
// at most a given number of blocks (setMaximumBlockCount drops the oldest
// as appendPlainText adds one), in a shown top-level window of the
// transcript's size with the transcript's font (DejaVu Sans at a pixel size,
// full hinting, no kerning), read-only, wrapping at the widget's width.
#pragma once
#include <string>

struct PlainTextLog;

PlainTextLog* plain_text_log_new(int width, int height, int pixel_size, int max_blocks);
void plain_text_log_dispose(PlainTextLog* log);
void plain_text_log_append(PlainTextLog* log, const std::string& utf8_line);
// Runs the event loop's pending work (layout and painting).
void plain_text_log_pump();
// Characters the log holds and its last block, to check the work was done.
int plain_text_log_chars(PlainTextLog* log);
std::string plain_text_log_last(PlainTextLog* log);
std::string plain_text_log_settings(PlainTextLog* log);
