// Stops a benchmark whose set-up or measured step failed: timing a half-made
// fixture would report figures for work that never happened.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "common/error_codes.h"

namespace tb::bench {

inline void Must(ErrorCode err, const char* what) {
    if (err == ERR_NONE) return;
    std::fprintf(stderr, "benchmark set-up failed: %s (error %u)\n", what, static_cast<unsigned>(err));
    std::exit(1);
}

}  // namespace tb::bench
