// Build helpers for the row kernels: forced inlining of the per-pixel and
// per-row templates, and on x86-64 an AVX2 clone of each kernel entry point
// picked at run time (the inlined rows are compiled into both clones).
#pragma once

#define TB_INLINE [[gnu::always_inline]] inline

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define TB_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TB_CLONES
#endif

// For lambdas that hold a kernel's row loops.
#define TB_LAMBDA_INLINE __attribute__((always_inline))
