// Administrator batch runs: a plain text file of administrator command
// words and argument lines, fed line by line to the address book's command
// runner, each line and its outcome written to a log beside the file
// ("name_log.txt"). One run at a time; the completion of each request the
// run starts calls uds_admin_create_file_next to go on. Main thread.
#pragma once
#include <cstdint>

// Longest batch line; a longer one is skipped whole.
constexpr int32_t kUdsBatchLineMax = 255;
// Longest path of the file layer.
constexpr int32_t kUdsPathMax = 255;

extern int32_t g_uds_admin_cf;                    // the batch file, or -1
extern char g_uds_admin_cfname[kUdsPathMax + 1];  // non-empty while a run goes on
extern int32_t g_uds_admin_clf;                   // its log, or -1
extern char g_uds_admin_clfname[kUdsPathMax + 1];
extern uint8_t g_uds_admin_ac;                    // current command number, 0 none

// Starts a run over the file at path (a colon path of the file layer). 0
// when a run goes on already or the file cannot be opened; otherwise the
// result of the first uds_admin_create_file_next.
int32_t uds_admin_create_file_begin(const char* path);
// Writes the outcome (code and text; no text: nothing to write) of the line
// before, then runs the next lines until one starts a request (1) or the
// run ends (0).
int32_t uds_admin_create_file_next(int32_t code, const char* text);

// Reads the next line into buffer: blanks, tabs and line ends before it are
// skipped, trailing blanks and tabs dropped; it ends at a line end or the
// end of the file. Returns its length, 0 at the end of the file, size when
// the line had more than size - 1 characters (then the buffer holds its
// first size - 1 and the rest of the line has been read and dropped), or
// -1 when the line holds a NUL byte (the line is read whole, the buffer
// holds its other characters).
int32_t fget_line_strip(int32_t file, char* buffer, int32_t size);

// Creates a text file afresh at path (an older file there is removed
// first); the file reference, or -1.
int32_t uds_admin_file_create(const char* path);

// The log's path: path with the extension of its file name (from the last
// "." after the last ":") replaced by "_log.txt". 0 when path names no
// file or the result would pass kUdsPathMax characters.
int32_t uds_admin_log_path(const char* path, char* out, int32_t size);

// An administrator command or account line as it may be logged: the
// password (from the first '?' to the next '/' or '#', or the end) becomes
// "***". At most size - 1 characters, always terminated.
void uds_admin_mask_password(const char* text, char* out, int32_t size);
