// The built-in error codes. A command returns one of these (1000 and up) to
// report a failure; values below 1000 are result counts. Codes from
// kFirstUserError on are registered at run time (AddErrorCode).
#pragma once

#include <cstdint>

namespace tb {

enum [[nodiscard]] ErrorCode : uint32_t {
    ERR_NONE = 0,
#define TB_ERROR(name, code, message) name = code,
#include "common/error_list.inc"
#undef TB_ERROR
};

inline constexpr uint32_t kFirstBuiltinError = 1000;
inline constexpr uint32_t kLastBuiltinError = 1574;
inline constexpr uint32_t kFirstUserError = 1575;

}  // namespace tb
