// Marks a hot loop to be built twice, for AVX2 and for the baseline, the
// loader picking the copy the processor runs. The choice is made by a
// resolver the loader runs before any sanitizer runtime is up;
// ThreadSanitizer instruments that resolver too and crashes at start-up, so
// its build keeps the one default copy. dk_audio builds without contracting
// products into fused multiply-adds, so both copies round alike.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define DK_WIDE_CLONES
#define DK_FUSED_CLONES
#else
#define DK_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
// A loop whose rounding nothing downstream holds to (the capture
// converter's filter): its wide copy (AVX2 with FMA) fuses each product
// into its sum, one rounding instead of two, so the two copies may differ
// in a float's last bit.
#define DK_FUSED_CLONES __attribute__((target_clones("arch=x86-64-v3", "default"), optimize("fp-contract=fast")))
#endif
