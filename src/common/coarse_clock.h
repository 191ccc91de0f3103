#pragma once

#include <cstdint>
#include <ctime>

namespace tb {

// Nanoseconds on the coarse monotonic clock: one tick of the kernel's timer
// (1-4 ms) fine, but read without a system call. For ages and periods that
// only need to be roughly right (cache expiry, pump intervals).
inline int64_t CoarseNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace tb
