#pragma once
// Hot pixel loops are built twice on x86-64 with GCC, once for AVX2 and once for the baseline, and
// the loader picks the one the processor runs. The loops do integer-exact or IEEE arithmetic
// without contraction, so both builds give the same bytes.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define QV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_VECTOR_CLONES
#endif
