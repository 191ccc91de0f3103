// ApplyPatch: a result file from a source file and an XOR patch, one byte
// per stream call at the files' current positions.
#pragma once

#include <cstdint>
#include <functional>

#include "common/callback_message.h"
#include "common/error_codes.h"
#include "platform/files/stream.h"

namespace tb::stdlib::dos {

struct PatchHooks {
    // Called with the whole percentage each time it changes; an error (one
    // raised in the script's callback) ends the patch.
    std::function<ErrorCode(int32_t percent)> progress;
    // The event pump after every byte: true asks to stop, *error then holds
    // the code to end with (ERR_NONE for a quit).
    std::function<bool(ErrorCode* error)> pump;
};

// The progress hook that hands the percentage to a script's callback as
// the message field "progress"; null for a null runner.
std::function<ErrorCode(int32_t percent)> PatchProgress(CallbackRunner runner);

// Byte i of the result is source XOR patch, or the complement of the source
// byte once the patch is used up; the result has the source's length.
// Sizes are 64-bit. A failed read or write ends with ERR_READ / ERR_WRITE.
// A source of unknown size is read to its end, without progress reports.
[[nodiscard]] ErrorCode ApplyXorPatch(platform::FileHandle* source, platform::FileHandle* patch,
                                     platform::FileHandle* destination, const PatchHooks& hooks);

}  // namespace tb::stdlib::dos
