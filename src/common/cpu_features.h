// What the processor offers beyond the build's baseline, asked once per
// process: code built for wider instruction sets calls it before taking
// those paths.
#pragma once

namespace tb::common {

inline bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

}  // namespace tb::common
