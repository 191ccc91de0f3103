// The record of one transition run, the numbers and sets of effects that the
// transition framework treats specially, and the small pure routines every
// effect shares: speed presets, step counts, the random effect choice and
// the mirror of an effect for hiding.
//
// Every effect routine follows one protocol. Phase 0 (`phase` 0) allocates
// the private state, turns `speed` into the effect's step size and sets
// `total`; it draws nothing. Phase 1 draws step `current`, increments it and
// sets *done after the last step. Phase 2 (stateless effects only) draws the
// complete frame of step `current` without incrementing it.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "kernel/object_registry.h"

namespace tb::layers {
struct tbLayer;
}
namespace tb::image {
struct BGPicNode;
}

namespace tb::fx {

// Object kinds (the object type constants).
enum FXKind : int32_t {
    FXK_BGPIC = 1,
    FXK_BRUSH = 3,
    FXK_TEXTOBJECT = 8,
    FXK_BGPICPART = 13,
    FXK_LAYER = 22,
    FXK_HIDELAYER = 25,
    FXK_REMOVELAYER = 26,
};

inline constexpr int32_t kFXCount = 140;         // effect numbers 0..139
inline constexpr int32_t kRandomEffect = 140;    // RANDOMEFFECT
inline constexpr int32_t kNoEffect = 113;        // no routine; treated as 140
inline constexpr int32_t kRandomParameter = -1;  // RANDOMPARAMETER
inline constexpr int32_t kNormalSpeed = -1;
inline constexpr int32_t kFastSpeed = -2;
inline constexpr int32_t kSlowSpeed = -3;
inline constexpr int32_t kPicPositionUnset = 99999;

// Effect numbers used by name in the framework.
enum FXEffect : int32_t {
    FX_HSTRIPES = 0,
    FX_VSTRIPES = 7,
    FX_HBLINDS8 = 14,
    FX_VBLINDS8 = 19,
    FX_VOPENCURTAIN = 24,
    FX_VCLOSECURTAIN = 25,
    FX_HOPENCURTAIN = 26,
    FX_HCLOSECURTAIN = 27,
    FX_BARS = 28,
    FX_QUARTERS = 29,
    FX_REVEALLEFT = 30,
    FX_REVEALRIGHT = 31,
    FX_REVEALTOP = 32,
    FX_REVEALBOTTOM = 33,
    FX_VLINES2 = 34,
    FX_HLINES2 = 35,
    FX_HLINES = 36,
    FX_VLINES = 37,
    FX_RECTCENTER = 38,
    FX_RECTNORTHWEST = 46,
    FX_SCROLLLEFT = 47,
    FX_SCROLLNORTHWEST = 54,
    FX_HFLOWTOP = 70,
    FX_HFLOWBOTTOM = 71,
    FX_VFLOWLEFT = 72,
    FX_VFLOWRIGHT = 73,
    FX_PUSHLEFT = 78,
    FX_PUSHRIGHT = 79,
    FX_PUSHTOP = 80,
    FX_PUSHBOTTOM = 81,
    FX_RECTBACKCENTER = 88,
    FX_RECTBACKNORTHWEST = 96,
    FX_CROSSFADE = 115,
    FX_PIXELZOOM1 = 132,
    FX_PIXELZOOM2 = 133,
};

struct FXContext;

// phase 0: done is null. 0 or an ERR_ code.
using FXStepFn = ErrorCode (*)(FXContext* ctx, int32_t* done);
using FXCleanupFn = void (*)(FXContext* ctx, int32_t completed);

// What the driver asks of the player while a command runs a transition:
// pump events between two steps (1 = stop, *error holding the code or 0 for
// a user quit), wait for the next frame, and whether a video plays into a
// layer (its frames replace the layer while the effect runs). The command
// fills them with closures over the script it serves. Unset entries: never
// stop, never wait, no video plays.
struct FXHost {
    std::function<uint32_t(ErrorCode* error)> pumpEvents = nullptr;
    std::function<void()> waitFrame = nullptr;
    std::function<bool(const layers::tbLayer* layer)> videoLayerPlaying = nullptr;
};

// The planes a layer's shown frame had before it became the canvas.
struct FXSavedFrame {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    gfx::BitmapHandle* workBitmap = nullptr;
    gfx::BitmapHandle* workMask = nullptr;
    gfx::BitmapHandle* workAlpha = nullptr;
    gfx::BitmapHandle* fxBitmap = nullptr;
    gfx::BitmapHandle* fxMask = nullptr;
    gfx::BitmapHandle* fxAlpha = nullptr;
    int32_t width = 0, height = 0;
    bool saved = false;
};

struct FXContext {
    layers::tbLayer* layer = nullptr;
    gfx::BitmapHandle* target = nullptr;  // direct drawing into a bitmap instead of the display
    FXStepFn stepFn = nullptr;
    FXCleanupFn cleanupFn = nullptr;
    int32_t kind = 0;
    int32_t effect = kRandomEffect;
    kernel::ObjectID id;
    int32_t x = 0, y = 0;
    int32_t speed = kNormalSpeed;
    int32_t speedArg = kNormalSpeed;
    int32_t parameter = kRandomParameter;
    int32_t width = 0, height = 0;
    int32_t outWidth = 0, outHeight = 0;
    int32_t undoType = 0;
    int32_t undoLevel = 1;
    gfx::BitmapHandle* newImage = nullptr;
    gfx::BitmapHandle* oldImage = nullptr;
    gfx::BitmapHandle* oldScreen = nullptr;
    gfx::BitmapHandle* newMask = nullptr;
    gfx::BitmapHandle* newAlpha = nullptr;
    bool layerPrepared = false;
    int32_t savedSrcX = 0, savedSrcY = 0;
    int32_t layerX = 0, layerY = 0;
    image::BGPicNode* oldBGPic = nullptr;
    bool ownsImage = false, ownsMask = false, ownsAlpha = false;
    int32_t partX = 0, partY = 0;
    int32_t layers = 0;
    bool hide = false;
    uint32_t blitFlags = 4;
    bool scaled = false;
    bool async = false;
    bool restart = false;
    bool resized = false;
    bool layerMode = false;
    bool forceRealtimeLayers = false;
    bool placePending = false, removePending = false;
    int32_t* useCount = nullptr;
    int32_t picX = kPicPositionUnset, picY = kPicPositionUnset;
    bool bgpicEmu = false;
    image::BGPicNode* emuBGPic = nullptr;
    void* priv = nullptr;
    void (*privFree)(void* priv) = nullptr;
    gfx::BitmapHandle* progressMask = nullptr;
    gfx::BitmapHandle* progressAlpha = nullptr;
    int32_t phase = 0;
    int32_t current = 0;
    int32_t total = 0;
    bool quiet = false;
    bool rebuilding = false;
    bool finished = false;
    bool decorated = false;
    int32_t fadeLevel = 0;
    bool noBorderFade = false;
    bool adapterLayers = false;
    bool driveAsync = false;
    bool scrolling = false;

    // The canvas of layer mode: the planes the effect draws into (installed
    // in the layer's shown frame while a layer exists).
    gfx::BitmapHandle* canvasBitmap = nullptr;
    gfx::BitmapHandle* canvasMask = nullptr;
    gfx::BitmapHandle* canvasAlpha = nullptr;
    FXSavedFrame savedFrame;
    // The layer was inserted for this run (brush, text object, picture part).
    bool insertedLayer = false;
    // Re-initialising the effect failed: the run steps no more.
    bool stepBroken = false;
    FXHost host;
};

// Effect sets.
bool IsMovingFX(int32_t effect);
bool IsFadeKindFX(int32_t effect);
bool IsStatelessFX(int32_t effect);
bool IsScrollFX(int32_t effect);
// The number an effect runs as when the object disappears.
int32_t MirrorFXEffect(int32_t effect);

// NORMALSPEED, FASTSPEED and SLOWSPEED divide size by the family's divisors;
// any other value is the step itself. At least 1.
int32_t GetFXSpeedPreset(int32_t speed, int32_t size, int32_t normalDiv, int32_t fastDiv, int32_t slowDiv);
// 1 when distance < 1; else distance / step, one more for a remainder, one
// more unless noFinal.
int32_t GetFXSteps(int32_t distance, int32_t step, int32_t noFinal);
// A random effect 0..139 other than 113; with skipMoving none of the moving set.
int32_t PickRandomFX(int32_t skipMoving);

// Private state of a step routine: allocated cleared in phase 0 and freed
// by the driver after the routine's cleanup. ERR_MEM.
template <class T>
ErrorCode AllocFXPriv(FXContext* ctx, T** out) {
    T* p = new (std::nothrow) T{};
    if (!p) return ERR_MEM;
    ctx->priv = p;
    ctx->privFree = [](void* v) { delete static_cast<T*>(v); };
    *out = p;
    return ERR_NONE;
}
template <class T>
T* FXPriv(FXContext* ctx) {
    return static_cast<T*>(ctx->priv);
}
// Calls the cleanup routine (when set) and frees the private state.
void FreeFXPriv(FXContext* ctx, int32_t completed);

}  // namespace tb::fx
