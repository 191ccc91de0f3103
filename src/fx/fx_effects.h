// The effect table: the step routine (and cleanup) of every effect number,
// and the step routines of the effect families.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "fx/fx_context.h"

namespace tb::fx {

struct FXEffectEntry {
    FXStepFn step = nullptr;
    FXCleanupFn cleanup = nullptr;
};

// The routine of an effect number; an entry without step for numbers with
// no routine (below 0, above 139, 113).
FXEffectEntry LookupFXEffect(int32_t effect);
// The number has a routine in the table of effects (0..139 but 113).
bool IsValidFXEffect(int32_t effect);
// The number has a routine in the table: the same numbers as IsValidFXEffect.
bool IsBuiltFXEffect(int32_t effect);

// Families.
ErrorCode StepStripes(FXContext* ctx, int32_t* done);    // 0-13
ErrorCode StepBlinds(FXContext* ctx, int32_t* done);     // 14-23
ErrorCode StepOpenCurtain(FXContext* ctx, int32_t* done);   // 24, 26
ErrorCode StepCloseCurtain(FXContext* ctx, int32_t* done);  // 25, 27
ErrorCode StepBars(FXContext* ctx, int32_t* done);       // 28
ErrorCode StepQuarters(FXContext* ctx, int32_t* done);   // 29
ErrorCode StepReveal(FXContext* ctx, int32_t* done);     // 30-33
ErrorCode StepLines2(FXContext* ctx, int32_t* done);     // 34, 35
ErrorCode StepLines(FXContext* ctx, int32_t* done);      // 36, 37
ErrorCode StepRect(FXContext* ctx, int32_t* done);       // 38-46
ErrorCode StepRectBack(FXContext* ctx, int32_t* done);   // 88-96
ErrorCode StepFlow(FXContext* ctx, int32_t* done);       // 70-73
void CleanupFlow(FXContext* ctx, int32_t completed);
ErrorCode StepPush(FXContext* ctx, int32_t* done);       // 78-81
ErrorCode StepGate(FXContext* ctx, int32_t* done);       // 74-77
ErrorCode StepSlide(FXContext* ctx, int32_t* done);      // 101-104
ErrorCode StepCard(FXContext* ctx, int32_t* done);       // 111, 112
ErrorCode StepTurnDown(FXContext* ctx, int32_t* done);   // 128-131
ErrorCode StepZoomInOut(FXContext* ctx, int32_t* done);  // 118, 119
ErrorCode StepFlipCoin(FXContext* ctx, int32_t* done);   // 124-127
ErrorCode StepCrush(FXContext* ctx, int32_t* done);      // 120-123
ErrorCode StepStretch(FXContext* ctx, int32_t* done);    // 55-69
ErrorCode StepStrangePush(FXContext* ctx, int32_t* done);  // 99, 100
void CleanupStrangePush(FXContext* ctx, int32_t completed);
ErrorCode StepCrossfade(FXContext* ctx, int32_t* done);  // 115
ErrorCode StepFadeBlend(FXContext* ctx, int32_t* done);  // 116, 117
void CleanupFade(FXContext* ctx, int32_t completed);
ErrorCode StepWater(FXContext* ctx, int32_t* done);      // 134-138 (138 is the swirl)
void CleanupDistort(FXContext* ctx, int32_t completed);
ErrorCode StepDissolve(FXContext* ctx, int32_t* done);   // 139
void CleanupDissolve(FXContext* ctx, int32_t completed);
ErrorCode StepPixelZoom(FXContext* ctx, int32_t* done);  // 132, 133
void CleanupPixelZoom(FXContext* ctx, int32_t completed);
ErrorCode StepShape(FXContext* ctx, int32_t* done);      // 97, 98, 114
void CleanupShape(FXContext* ctx, int32_t completed);
ErrorCode StepRoll(FXContext* ctx, int32_t* done);       // 84-87
void CleanupRoll(FXContext* ctx, int32_t completed);
ErrorCode StepScroll(FXContext* ctx, int32_t* done);     // 47-54
void CleanupScroll(FXContext* ctx, int32_t completed);
// A SCROLL run's layer was replaced by another record: its move follows.
void ScrollLayerReplaced(FXContext* ctx, layers::tbLayer* oldLayer, layers::tbLayer* newLayer);
ErrorCode StepPuzzle(FXContext* ctx, int32_t* done);     // 82
void CleanupPuzzle(FXContext* ctx, int32_t completed);
ErrorCode StepDiagonal(FXContext* ctx, int32_t* done);   // 83
ErrorCode StepUpNDown(FXContext* ctx, int32_t* done);    // 110
ErrorCode StepSplit(FXContext* ctx, int32_t* done);      // 108, 109
ErrorCode StepQuadRect(FXContext* ctx, int32_t* done);   // 107
ErrorCode StepSwiss(FXContext* ctx, int32_t* done);      // 106
ErrorCode StepSpiral(FXContext* ctx, int32_t* done);     // 105

}  // namespace tb::fx
