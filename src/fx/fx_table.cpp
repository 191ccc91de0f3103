/*
 * Maps an effect number to its step function and, for some effects, a cleanup function.
 * LookupFXEffect first rejects invalid numbers, then walks a chain of tests in which the first
 * match wins. A valid number that no test claims gives an empty entry, which is how
 * IsBuiltFXEffect tells effects that have code from those that don't.
 */
#include "fx/fx_effects.h"

namespace tb::fx {

// A number can be valid here and still have no step function; IsBuiltFXEffect is the stricter
// test.
bool IsValidFXEffect(int32_t e) { return e >= 0 && e < kFXCount && e != kNoEffect; }

FXEffectEntry LookupFXEffect(int32_t e) {
    if (!IsValidFXEffect(e)) return {};
    // Negative numbers are already gone, so this takes the valid ones up to 13 and the next line
    // those from 14 to 23. The named cases further down only see higher numbers.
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
    // The range tests pick effects by value, so they rely on each family's constants lying
    // together between the two ends. Renumbering the constants would send effects to other step
    // functions.
    if (e >= FX_REVEALLEFT && e <= FX_REVEALBOTTOM) return {StepReveal, nullptr};
    if (e >= FX_RECTCENTER && e <= FX_RECTNORTHWEST) return {StepRect, nullptr};
    if (e >= FX_RECTBACKCENTER && e <= FX_RECTBACKNORTHWEST) return {StepRectBack, nullptr};
    if (e >= FX_HFLOWTOP && e <= FX_VFLOWRIGHT) return {StepFlow, CleanupFlow};
    if (e >= FX_PUSHLEFT && e <= FX_PUSHBOTTOM) return {StepPush, nullptr};
    if (e >= 74 && e <= 77) return {StepGate, nullptr};
    if (e >= 101 && e <= 104) return {StepSlide, nullptr};
    if (e == 111 || e == 112) return {StepCard, nullptr};
    if (e >= 128 && e <= 131) return {StepTurnDown, nullptr};
    if (e == 118 || e == 119) return {StepZoomInOut, nullptr};
    if (e >= 124 && e <= 127) return {StepFlipCoin, nullptr};
    if (e >= 120 && e <= 123) return {StepCrush, nullptr};
    if (e >= FX_SCROLLLEFT && e <= FX_SCROLLNORTHWEST) return {StepScroll, CleanupScroll};
    if (e >= 55 && e <= 69) return {StepStretch, nullptr};
    if (e >= 84 && e <= 87) return {StepRoll, CleanupRoll};
    switch (e) {
        case 99:
        case 100: return {StepStrangePush, CleanupStrangePush};
        case 97:
        case 98:
        case 114: return {StepShape, CleanupShape};
        // The crossfade and the two blend effects step differently but share one cleanup function,
        // so a change to CleanupFade touches all three.
        case 115: return {StepCrossfade, CleanupFade};
        case 116:
        case 117: return {StepFadeBlend, CleanupFade};
        case 134:
        case 135:
        case 136:
        case 137:
        case 138: return {StepWater, CleanupDistort};
        case 139: return {StepDissolve, CleanupDissolve};
        case 132:
        case 133: return {StepPixelZoom, CleanupPixelZoom};
        case 82: return {StepPuzzle, CleanupPuzzle};
        case 83: return {StepDiagonal, nullptr};
        case 105: return {StepSpiral, nullptr};
        case 106: return {StepSwiss, nullptr};
        case 107: return {StepQuadRect, nullptr};
        case 108:
        case 109: return {StepSplit, nullptr};
        case 110: return {StepUpNDown, nullptr};
        default: break;
    }
    return {};
}

bool IsBuiltFXEffect(int32_t e) { return LookupFXEffect(e).step != nullptr; }

}  // namespace tb::fx
