#include "fx/fx_effects.h"

namespace tb::fx {

bool IsValidFXEffect(int32_t e) { return e >= 0 && e < kFXCount && e != kNoEffect; }

FXEffectEntry LookupFXEffect(int32_t e) {
    if (!IsValidFXEffect(e)) return {};
    if (e <= 13) return {StepStripes, nullptr};
    if (e <= 23) return {StepBlinds, nullptr};
    switch (e) {
        case FX_VOPENCURTAIN:
        case FX_HOPENCURTAIN: return {StepOpenCurtain, nullptr};
        case FX_VCLOSECURTAIN:
        case FX_HCLOSECURTAIN: return {StepCloseCurtain, nullptr};
        case FX_BARS: return {StepBars, nullptr};
        case FX_QUARTERS: return {StepQuarters, nullptr};
        case FX_VLINES2:
        case FX_HLINES2: return {StepLines2, nullptr};
        case FX_HLINES:
        case FX_VLINES: return {StepLines, nullptr};
        default: break;
    }
    if (e >= FX_REVEALLEFT && e <= FX_REVEALBOTTOM) return {StepReveal, nullptr};
    if (e >= FX_RECTCENTER && e <= FX_RECTNORTHWEST) return {StepRect, nullptr};
    if (e >= FX_RECTBACKCENTER && e <= FX_RECTBACKNORTHWEST) return {StepRectBack, nullptr};
    if (e >= FX_HFLOWTOP && e <= FX_VFLOWRIGHT) return {StepFlow, CleanupFlow};
    if (e >= FX_PUSHLEFT && e <= FX_PUSHBOTTOM) return {StepPush, nullptr};
    // The remaining families (scroll, stretch and zoom, gates, puzzle and
    // diagonal, roll and wallpaper, clock wipe, star and sun, strange push,
    // slide and card, spiral, swiss, quad rect, split, up and down, fades,
    // zoom in and out, crush, flip coin, turn down, pixel zoom, water,
    // strudel, dissolve) have no routine in this build.
    return {};
}

bool IsBuiltFXEffect(int32_t e) { return LookupFXEffect(e).step != nullptr; }

}  // namespace tb::fx
