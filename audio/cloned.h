#pragma once

/// GORBLET_CLONED marks a function whose loops over samples are also built
/// for AVX2, the loader choosing the build the machine runs: the same
/// operations in the same order (no fused multiply-add), so that every
/// machine makes the same values. Only where the toolchain and the loader
/// support it (x86-64 ELF with the GNU C library), and for a function of
/// its file's own (clang builds no clones of one called from elsewhere);
/// elsewhere it is nothing.

#include <cstddef> // defines __GLIBC__ where it is

// The loader picks a clone before ThreadSanitizer's runtime is up, which
// its instrumented picking does not survive.
#if defined(__SANITIZE_THREAD__)
#define GORBLET_NO_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GORBLET_NO_CLONES
#endif
#endif

#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__) && !defined(GORBLET_NO_CLONES)
#define GORBLET_CLONED __attribute__((target_clones("avx2", "default")))
#else
#define GORBLET_CLONED
#endif
