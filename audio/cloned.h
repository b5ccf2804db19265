#pragma once

/// GORBLET_CLONED marks a function whose loops over samples are also built
/// for AVX2, the loader choosing the build the machine runs: the same
/// operations in the same order (no fused multiply-add), so that every
/// machine makes the same values. Only where the toolchain and the loader
/// support it (x86-64 ELF with the GNU C library); elsewhere it is nothing.

#include <cstddef> // defines __GLIBC__ where it is

#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__)
#define GORBLET_CLONED __attribute__((target_clones("avx2", "default")))
#else
#define GORBLET_CLONED
#endif
