// The administrator's account list: fetches every account of the service,
// page by page, into a comma-separated text file, one line per account.
// One fetch at a time; each page's completion hands its reply to
// uds_admin_fetch_file_next, which writes the page and asks for the next.
// Main thread.
#pragma once
#include <cstdint>

#include "core/uds/uds_batch.h"

struct T_UdsFetchRec;

extern int32_t g_uds_admin_ff;                          // the list file, or -1
extern char g_uds_admin_fetch_fname[kUdsPathMax + 1];   // non-empty while a fetch runs
extern uint32_t g_uds_admin_ff_next;                    // start index of the next request
extern uint32_t g_uds_admin_ff_n;                       // accounts still wanted
extern uint8_t g_uds_admin_ff_fields;                   // field mask (kUdsF_*)

// Starts a fetch into the file at path (created afresh) of at most count
// accounts from index start. 0 when a fetch runs already, the file cannot
// be made or the first request cannot be queued.
int32_t uds_admin_fetch_file_begin(const char* path, uint8_t fields, uint32_t start, uint32_t count);
// Writes the accounts of one reply (from reply, the position of its
// statement 42, to end; null: none) and asks for more, or ends the fetch
// ("Fetch complete"). With go_on clear it only ends the fetch. 1 while a
// request is queued, else 0.
int32_t uds_admin_fetch_file_next(const uint8_t* reply, const uint8_t* end, int32_t go_on);
// One line: number, name, "D" or "A", then by the mask the e-mail, the two
// dates and the fourth value. A field holding a comma, a quote or a line
// end is quoted, its quotes doubled, so that the line stays one record.
void uds_output_ff(int32_t file, uint8_t fields, const T_UdsFetchRec* rec);
