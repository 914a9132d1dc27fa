// The AVX-512 intrinsics for the kernels chosen at start (UVO_AVX512_KERNELS,
// uvo_has_avx512 in dsp.h).
#pragma once

// GCC 12 takes the headers' deliberately undefined pass-through operands for
// uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#define UVO_AVX512 __attribute__((target("avx512f")))
