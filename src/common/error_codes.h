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

// An error word that crosses an interface as a plain number: the answer of a
// plug-in's entry, the status of a call into the script machine, or that of
// a callback that answers either a number or an ERR_ code. The one place
// where such a word becomes an ErrorCode.
constexpr ErrorCode ErrorFromWord(uint32_t word) { return static_cast<ErrorCode>(word); }

}  // namespace tb
