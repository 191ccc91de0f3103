/*
 * Sorts effect numbers into sets, mirrors them, and does the arithmetic the step routines share.
 * In phase 0 a routine can turn its speed into a pixel step with GetFXSpeedPreset and pass that
 * step to GetFXSteps for its total. FreeFXPriv ends the private state that phase 0 allocated.
 */
#include "fx/fx_context.h"

#include <cstdlib>
#include <new>

namespace tb::fx {

bool IsMovingFX(int32_t e) {
    return (e >= 74 && e <= 81) || (e >= 101 && e <= 104) || e == 111 || e == 112 || (e >= 118 && e <= 131) ||
           e == 133;
}

bool IsFadeKindFX(int32_t e) { return (e >= 115 && e <= 117) || (e >= 134 && e <= 138); }

bool IsStatelessFX(int32_t e) {
    return (e >= 55 && e <= 81) || (e >= 84 && e <= 87) || (e >= 97 && e <= 104) || e == 111 || e == 112 ||
           (e >= 114 && e <= 139);
}

bool IsScrollFX(int32_t e) { return e >= 47 && e <= 54; }

int32_t MirrorFXEffect(int32_t e) {
    switch (e) {
        case FX_VOPENCURTAIN: return FX_VCLOSECURTAIN;
        case FX_VCLOSECURTAIN: return FX_VOPENCURTAIN;
        case FX_HOPENCURTAIN: return FX_HCLOSECURTAIN;
        case FX_HCLOSECURTAIN: return FX_HOPENCURTAIN;
        case FX_REVEALLEFT: return FX_REVEALRIGHT;
        case FX_REVEALRIGHT: return FX_REVEALLEFT;
        case FX_REVEALTOP: return FX_REVEALBOTTOM;
        case FX_REVEALBOTTOM: return FX_REVEALTOP;
        default: break;
    }
    // The two ranges have equal length, so the offset carries over both ways: 40 becomes 90 and 90
    // becomes 40.
    if (e >= FX_RECTCENTER && e <= FX_RECTNORTHWEST) return e - FX_RECTCENTER + FX_RECTBACKCENTER;
    if (e >= FX_RECTBACKCENTER && e <= FX_RECTBACKNORTHWEST) return e - FX_RECTBACKCENTER + FX_RECTCENTER;
    return e;
}

int32_t GetFXSpeedPreset(int32_t speed, int32_t size, int32_t normalDiv, int32_t fastDiv, int32_t slowDiv) {
    int32_t r = speed;
    // A divisor of 0 means the whole size in one step; 800 with a divisor of 20 gives 40.
    if (speed == kNormalSpeed) r = normalDiv ? size / normalDiv : size;
    else if (speed == kFastSpeed) r = fastDiv ? size / fastDiv : size;
    else if (speed == kSlowSpeed) r = slowDiv ? size / slowDiv : size;
    return r < 1 ? 1 : r;
}

int32_t GetFXSteps(int32_t distance, int32_t step, int32_t noFinal) {
    if (distance < 1) return 1;
    if (step < 1) step = 1;
    int32_t n = distance / step;
    if (distance % step) n++;
    if (!noFinal) n++;
    return n;
}

int32_t PickRandomFX(int32_t skipMoving) {
    for (;;) {
        const int32_t n = static_cast<int32_t>(drand48() * 141.0);
        // An unusable number is drawn again rather than shifted, which keeps the remaining effects
        // equally likely.
        if (n == kNoEffect || n >= kRandomEffect) continue;
        if (skipMoving && IsMovingFX(n)) continue;
        return n;
    }
}

void FreeFXPriv(FXContext* ctx, int32_t completed) {
    if (!ctx->priv) return;
    // The cleanup still needs priv, so it runs before the delete. Clearing priv afterwards makes a
    // second call do nothing.
    if (ctx->cleanupFn) ctx->cleanupFn(ctx, completed);
    if (ctx->privFree) ctx->privFree(ctx->priv);
    ctx->priv = nullptr;
    ctx->privFree = nullptr;
}

}  // namespace tb::fx
