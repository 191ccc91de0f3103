// The native back-ends and platform hooks. On this platform the operating
// system offers no image, anim, video or font services of its own, so the
// "native" back-end kinds exist only as entries with fixed answers: opening
// fails with the subsystem's load error, everything else does nothing or
// answers 0. The dispatching code of the other subsystems calls these.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::gfx {
struct OSBitmap;
}

namespace tb::platform {

// Native image back-end (decoder kind 6).
ErrorCode NativeImageLoad(const char* path, void* loadParams);  // ERR_LOADPICTURE2
void NativeImageFree(void* image);
const uint32_t* NativeImagePixels(void* image);                // NULL: no pixels

// Native anim back-end (kind 4). Open answers NULL: the caller then fails
// with its anim load error.
void* NativeAnimOpen(const char* path, uint32_t flags);
void NativeAnimClose(void* handle);
void* NativeAnimFrame(void* handle, uint32_t frame);            // NULL
uint32_t NativeAnimFrameDelay(void* handle, uint32_t frame);    // 0

// Native video back-end (loader 1). Open copies the file name into the
// error argument and answers ERR_LOADVIDEO, so no native video ever exists
// and the other entries are reached only through dispatch tables.
ErrorCode NativeVideoOpen(const char* path);
uint32_t NativeVideoStart(void* handle);                // 0
uint32_t NativeVideoPlayPosition(void* handle);         // 0
const char* NativeVideoFormatName(void* handle);        // NULL: no name
uint32_t NativeVideoFrameCount(void* handle);           // 0
ErrorCode NativeVideoUnsupported(...);                   // ERR_WRONGUSAGE
uintptr_t NativeVideoNothing(...);                      // the other entries: 0
uintptr_t NativeVideoPassThrough(uintptr_t first, ...); // answers its first argument

// Native font back-end (PlatformFont kind 3): the engine's start-up answers
// 0 (success); every other entry does nothing and answers 0.
uint32_t NativeFontStartup();
uintptr_t NativeFontNothing(...);

// Platform hooks at fixed points of start-up, display opening and shut-down.
ErrorCode PreBannerHook();                                        // ERR_NONE: go on
ErrorCode StartupPlatformCheck(uint32_t first, uint32_t second);  // ERR_NONE: no error
uint32_t PollStartupAbort();                                      // 0: not aborted
uint32_t DisplayOpeningGate();                                    // 1: allowed
void ScriptPhaseHook();
void ShutdownHook();
void OSResetWindowInput(void* display);

// Attribute codes answered from a software colour store: 13 the row length
// in pixels (bytes per row / bytes per pixel), 21 the pixel format, 23 the
// address of the pixels; anything else (or no store) 0.
uintptr_t OSGetBitmapAttribute(const gfx::OSBitmap* store, uint32_t code);

}  // namespace tb::platform
