// The built-in error codes live in common/error_codes.h (the VM reports them
// too); this header keeps the kernel's include of them.
#pragma once

#include "common/error_codes.h"

namespace tb {

// An error word that crosses an interface as a plain number: the answer of a
// plug-in's entry, the status of a call into the script machine, or that of
// a callback that answers either a number or an ERR_ code. The one place
// where such a word becomes an ErrorCode.
constexpr ErrorCode ErrorFromWord(uint32_t word) { return static_cast<ErrorCode>(word); }

}  // namespace tb
