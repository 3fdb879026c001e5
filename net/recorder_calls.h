// What the media flow engine reads of the recorder: the times with which it
// stamps every packet record. The recorder defines them and writes them on
// the main thread when a recording starts, pauses, resumes and stops; the
// recording hooks read them on either thread. The net tests link a fake.
#pragma once
#include <atomic>
#include <cstdint>

// Centiseconds of the engine clock at which the current recording segment
// started, and recording time accumulated before it.
extern std::atomic<uint32_t> gAVF_rt_start;
extern std::atomic<uint32_t> gAVF_rt_accum;
