// Writing a recording file: the header, records and packet entries, each
// counted in the recording's byte count (gAVF_bytesOut) that the size limit
// and the self-view's statistics read. Writes go straight to the open file
// through the file layer; a failed write answers 0 and leaves the caller to
// end the recording. Main thread only.
#pragma once
#include <cstdint>

#include "record/avf_format.h"

struct T_AvFile;

extern uint32_t gAVF_bytesOut;       // bytes written into the open recording
extern uint32_t gAVF_max_bytesOut;   // the limit: size limit in KB x 1024

// n bytes, counted; 1, or 0 when the write failed.
int32_t avf_write_bytes(T_AvFile* file, uint32_t n, const void* data);
int32_t avf_write_header(T_AvFile* file, const T_AVF_fH* h);
// One record: its head, then its data when both length and data are given
// (a caller that writes the data itself passes none). 1, or 0.
int32_t AVF_Write_nwX(T_AvFile* file, uint8_t type, uint32_t length, const void* data);
// One packet entry (length at most 1400), or an escape entry.
int32_t avf_write_entry(T_AvFile* file, uint16_t time, uint16_t length, const uint8_t* packet);
int32_t avf_write_escape(T_AvFile* file, uint16_t time);
// Whether an entry of length packet bytes still fits under the limit.
bool avf_entry_fits(uint32_t length);
