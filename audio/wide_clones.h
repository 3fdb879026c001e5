// Marks a hot loop to be built twice, for AVX2 and for the baseline, the
// loader picking the copy the processor runs. The choice is made by a
// resolver the loader runs before any sanitizer runtime is up;
// ThreadSanitizer instruments that resolver too and crashes at start-up, so
// its build keeps the one default copy. dk_audio builds without contracting
// products into fused multiply-adds, so both copies round alike.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define DK_WIDE_CLONES
#else
#define DK_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#endif
