// PUSH: the new image slides in from one edge and pushes the old picture
// out at the opposite edge. A moving effect (both images opaque, the area
// is the whole picture) and stateless.
#include <algorithm>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"

namespace tb::fx {

namespace {

// Works out how far the pictures have moved from the step number times the speed, so a seek can
// draw a step without the ones before it. Phase 0 must run first, since it settles the speed that
// later calls multiply by; those calls then draw both pictures edge to edge.
struct PushState {
    int32_t offset = 0;
};

}  // namespace

ErrorCode StepPush(FXContext* ctx, int32_t* done) {
    const bool horizontal = ctx->effect == FX_PUSHLEFT || ctx->effect == FX_PUSHRIGHT;
    const int32_t size = horizontal ? ctx->width : ctx->height;
    if (ctx->phase == 0) {
        PushState* s = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        ctx->speed = GetFXSpeedPreset(ctx->speed, size, 40, 10, 100);
        s->offset = ctx->speed;
        ctx->total = GetFXSteps(size - ctx->speed, ctx->speed, 0);
        return ERR_NONE;
    }
    PushState* s = FXPriv<PushState>(ctx);
    // A seek shows the state after `current` steps, so at 0 the old picture still fills the area;
    // a normal step draws one further.
    const int64_t k = ctx->phase == 2 ? ctx->current : ctx->current + 1;
    int64_t offset = k * ctx->speed;
    if (ctx->phase == 1) BeginFXStep(ctx);
    if (ctx->bgpicEmu) RefreshFXImages(ctx, 3);
    bool last = false;
    // With size 100 and speed 30 the offsets run 30, 60, 90, then 120 cut to 100; uncut, the new
    // picture would overshoot and leave a 20-pixel gap.
    if (offset >= size) {
        offset = size;
        last = true;
    }
    const int32_t o = int32_t(offset), W = ctx->width, H = ctx->height;
    switch (ctx->effect) {
        // The new picture enters at the left edge and moves right: at width 100 and offset 30 it
        // lies at -70, the old one at 30.
        case FX_PUSHLEFT:
            DrawFXImageAt(ctx, ctx->newImage, o - W, 0);
            DrawFXImageAt(ctx, ctx->oldImage, o, 0);
            break;
        case FX_PUSHRIGHT:
            DrawFXImageAt(ctx, ctx->newImage, W - o, 0);
            DrawFXImageAt(ctx, ctx->oldImage, -o, 0);
            break;
        case FX_PUSHTOP:
            DrawFXImageAt(ctx, ctx->newImage, 0, o - H);
            DrawFXImageAt(ctx, ctx->oldImage, 0, o);
            break;
        default:
            DrawFXImageAt(ctx, ctx->newImage, 0, H - o);
            DrawFXImageAt(ctx, ctx->oldImage, 0, -o);
            break;
    }
    s->offset = int32_t(std::min<int64_t>(offset + ctx->speed, INT32_MAX));
    // A seek leaves the step counter, presentation and `*done` untouched.
    if (ctx->phase == 2) return ERR_NONE;
    ctx->current++;
    if (ctx->layerMode) {
        if (!ctx->quiet) PresentFXRect(ctx, ctx->x, ctx->y, W, H, BFX_PRESENTSCALED);
    } else {
        PresentFXStep(ctx);
    }
    if (last && done) *done = 1;
    return ERR_NONE;
}

}  // namespace tb::fx
