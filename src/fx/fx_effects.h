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
// The effect's routine exists in this build.
bool IsBuiltFXEffect(int32_t effect);

// Families.
uint32_t StepStripes(FXContext* ctx, int32_t* done);    // 0-13
uint32_t StepBlinds(FXContext* ctx, int32_t* done);     // 14-23
uint32_t StepOpenCurtain(FXContext* ctx, int32_t* done);   // 24, 26
uint32_t StepCloseCurtain(FXContext* ctx, int32_t* done);  // 25, 27
uint32_t StepBars(FXContext* ctx, int32_t* done);       // 28
uint32_t StepQuarters(FXContext* ctx, int32_t* done);   // 29
uint32_t StepReveal(FXContext* ctx, int32_t* done);     // 30-33
uint32_t StepLines2(FXContext* ctx, int32_t* done);     // 34, 35
uint32_t StepLines(FXContext* ctx, int32_t* done);      // 36, 37
uint32_t StepRect(FXContext* ctx, int32_t* done);       // 38-46
uint32_t StepRectBack(FXContext* ctx, int32_t* done);   // 88-96
uint32_t StepFlow(FXContext* ctx, int32_t* done);       // 70-73
void CleanupFlow(FXContext* ctx, int32_t completed);
uint32_t StepPush(FXContext* ctx, int32_t* done);       // 78-81
uint32_t StepGate(FXContext* ctx, int32_t* done);       // 74-77
uint32_t StepSlide(FXContext* ctx, int32_t* done);      // 101-104
uint32_t StepCard(FXContext* ctx, int32_t* done);       // 111, 112
uint32_t StepTurnDown(FXContext* ctx, int32_t* done);   // 128-131
uint32_t StepZoomInOut(FXContext* ctx, int32_t* done);  // 118, 119
uint32_t StepFlipCoin(FXContext* ctx, int32_t* done);   // 124-127
uint32_t StepCrush(FXContext* ctx, int32_t* done);      // 120-123
uint32_t StepStretch(FXContext* ctx, int32_t* done);    // 55-69
uint32_t StepStrangePush(FXContext* ctx, int32_t* done);  // 99, 100
void CleanupStrangePush(FXContext* ctx, int32_t completed);
uint32_t StepCrossfade(FXContext* ctx, int32_t* done);  // 115
uint32_t StepFadeBlend(FXContext* ctx, int32_t* done);  // 116, 117
void CleanupFade(FXContext* ctx, int32_t completed);
uint32_t StepWater(FXContext* ctx, int32_t* done);      // 134-138 (138 is the swirl)
void CleanupDistort(FXContext* ctx, int32_t completed);
uint32_t StepDissolve(FXContext* ctx, int32_t* done);   // 139
void CleanupDissolve(FXContext* ctx, int32_t completed);
uint32_t StepPixelZoom(FXContext* ctx, int32_t* done);  // 132, 133
void CleanupPixelZoom(FXContext* ctx, int32_t completed);
uint32_t StepShape(FXContext* ctx, int32_t* done);      // 97, 98, 114
void CleanupShape(FXContext* ctx, int32_t completed);
uint32_t StepRoll(FXContext* ctx, int32_t* done);       // 84-87
void CleanupRoll(FXContext* ctx, int32_t completed);
uint32_t StepScroll(FXContext* ctx, int32_t* done);     // 47-54
void CleanupScroll(FXContext* ctx, int32_t completed);
uint32_t StepPuzzle(FXContext* ctx, int32_t* done);     // 82
void CleanupPuzzle(FXContext* ctx, int32_t completed);
uint32_t StepDiagonal(FXContext* ctx, int32_t* done);   // 83
uint32_t StepUpNDown(FXContext* ctx, int32_t* done);    // 110
uint32_t StepSplit(FXContext* ctx, int32_t* done);      // 108, 109
uint32_t StepQuadRect(FXContext* ctx, int32_t* done);   // 107
uint32_t StepSwiss(FXContext* ctx, int32_t* done);      // 106
uint32_t StepSpiral(FXContext* ctx, int32_t* done);     // 105

}  // namespace tb::fx
