#pragma once

// Loops that do the same arithmetic element by element in any vector width are built for the
// widest vectors the machine has, chosen when the program starts (BRV_WIDE_KERNEL on the
// function; BRV_INLINE on what it calls, so that it is built with it). Fused multiply-add stays
// off (-ffp-contract=off), so every figure is the baseline build's. BRV_BASELINE_ONLY builds only
// the baseline, to test it on a machine with wide vectors.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
#define BRV_WIDE_KERNEL __attribute__((target_clones("avx512f", "avx2", "default")))
#define BRV_INLINE inline __attribute__((always_inline))
#else
#define BRV_WIDE_KERNEL
#define BRV_INLINE inline
#endif
