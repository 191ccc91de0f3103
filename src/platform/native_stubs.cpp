/*
 * Answers calls to the native image, anim, video and font back-ends, and to the platform hooks,
 * with constants. Those entries hold no state and ignore their handles, so a null handle is
 * harmless here. NativeVideoOpen also records an error argument, and OSGetBitmapAttribute alone
 * reads a real object, the colour store.
 */
#include "platform/native_stubs.h"

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "kernel/errors.h"

namespace tb::platform {

ErrorCode NativeImageLoad(const char*, void*) { return ERR_LOADPICTURE2; }
void NativeImageFree(void*) {}
const uint32_t* NativeImagePixels(void*) { return nullptr; }

void* NativeAnimOpen(const char*, uint32_t) { return nullptr; }
void NativeAnimClose(void*) {}
void* NativeAnimFrame(void*, uint32_t) { return nullptr; }
uint32_t NativeAnimFrameDelay(void*, uint32_t) { return 0; }

ErrorCode NativeVideoOpen(const char* path) {
    // Set before returning, so the argument is in place when the caller handles the error; a null
    // path is recorded as an empty string.
    kernel::SetErrorArg(path ? path : "");
    return ERR_LOADVIDEO;
}
uint32_t NativeVideoStart(void*) { return 0; }
uint32_t NativeVideoPlayPosition(void*) { return 0; }
const char* NativeVideoFormatName(void*) { return nullptr; }
uint32_t NativeVideoFrameCount(void*) { return 0; }
ErrorCode NativeVideoUnsupported(...) { return ERR_WRONGUSAGE; }
uintptr_t NativeVideoNothing(...) { return 0; }
uintptr_t NativeVideoPassThrough(uintptr_t first, ...) { return first; }

uint32_t NativeFontStartup() { return 0; }
uintptr_t NativeFontNothing(...) { return 0; }

ErrorCode PreBannerHook() { return ERR_NONE; }
ErrorCode StartupPlatformCheck(uint32_t, uint32_t) { return ERR_NONE; }
uint32_t PollStartupAbort() { return 0; }
uint32_t DisplayOpeningGate() { return 1; }
void ScriptPhaseHook() {}
void ShutdownHook() {}
void OSResetWindowInput(void*) {}

uintptr_t OSGetBitmapAttribute(const gfx::OSBitmap* store, uint32_t code) {
    if (!store) return 0;
    switch (code) {
        case 13:
            // 2560 bytes per row at 4 bytes per pixel gives 640; a zero pixel size gives 0 instead
            // of a division by zero.
            return store->bytesPerPixel ? store->bytesPerRow / store->bytesPerPixel : 0;
        case 21:
            return store->format;
        case 23:
            // Whoever asks may write through it without a lock.
            gfx::MarkStoreUntracked(store);
            return reinterpret_cast<uintptr_t>(store->pixels);
        default:
            return 0;
    }
}

}  // namespace tb::platform
