/*
 * Combines a source and a patch stream byte by byte into a destination stream. ApplyXorPatch
 * drives the loop and calls the two optional hooks, one for progress and one for the event pump;
 * PatchProgress builds the first from a script callback. An error from either hook ends the loop,
 * and bytes written before that stay in the destination.
 */
#include "stdlib/dos/xor_patch.h"

#include <utility>

#include "common/error_codes.h"

namespace tb::stdlib::dos {

std::function<ErrorCode(int32_t percent)> PatchProgress(CallbackRunner runner) {
    if (!runner) return nullptr;
    return [runner = std::move(runner)](int32_t percent) {
        // The script's answer is not looked at; only the error code decides whether patching goes
        // on.
        CallbackAnswer answer;
        return runner(CallbackMessage().Number("progress", percent), &answer);
    };
}

namespace {
// The built-in back-end answers 1 or 0, adapters the byte or -1.
bool PutByte(platform::FileHandle* fh, int byte) {
    const int r = platform::FilePutC(fh, uint32_t(byte));
    return fh->adapter ? r >= 0 : r > 0;
}
}  // namespace

ErrorCode ApplyXorPatch(platform::FileHandle* source, platform::FileHandle* patch, platform::FileHandle* destination,
                       const PatchHooks& hooks) {
    const uint64_t sourceSize = platform::FileGetSize(source);
    const uint64_t patchSize = platform::FileGetSize(patch);
    const bool sizeKnown = sourceSize != platform::kSizeUnknown;
    if (sizeKnown && sourceSize == 0) return ERR_NONE;
    const double step = sizeKnown ? 100.0 / double(sourceSize) : 0;
    double sum = 0;
    int64_t last = 0;
    uint64_t patchUsed = 0;
    bool patchLeft = patchSize != 0;
    for (uint64_t i = 0; !sizeKnown || i < sourceSize; ++i) {
        const int s = platform::FileGetC(source);
        if (s < 0) {
            // End of file is a normal finish only when the size was unknown; with a known size it
            // means the source came up short.
            if (!sizeKnown && platform::FileEof(source)) break;
            return ERR_READ;
        }
        // The mask keeps the complement within one byte: 0x0F gives 0xF0, not a negative int.
        int result = ~s & 0xFF;
        if (patchLeft) {
            const int p = platform::FileGetC(patch);
            if (p >= 0) {
                result = (s ^ p) & 0xFF;
                ++patchUsed;
                // Once a patch of known size is used up it is not read again.
                if (patchSize != platform::kSizeUnknown && patchUsed >= patchSize) patchLeft = false;
            } else if (patchSize == platform::kSizeUnknown && platform::FileEof(patch)) {
                patchLeft = false;
            } else {
                return ERR_READ;
            }
        }
        if (!PutByte(destination, result)) return ERR_WRITE;
        if (sizeKnown) {
            sum += step;
            // Reports only when the whole part moves: 4 source bytes give 25, 50, 75 and 100,
            // while a large source stays silent for many bytes.
            if (int64_t(sum) != last) {
                last = int64_t(sum);
                if (hooks.progress)
                    if (ErrorCode err = hooks.progress(int32_t(last))) return err;
            }
        }
        ErrorCode error = ERR_NONE;
        if (hooks.pump && hooks.pump(&error)) return error;
    }
    return ERR_NONE;
}

}  // namespace tb::stdlib::dos
