// The recorder's times, as a test sets them.
#include "net/recorder_calls.h"

std::atomic<uint32_t> gAVF_rt_start{0};
std::atomic<uint32_t> gAVF_rt_accum{0};
