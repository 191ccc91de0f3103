// SCROLL: the new picture, or the shown layer itself, travels in a straight
// line from just outside an edge or corner of the display to its place
// (from its place to outside when a layer is hidden). It draws nothing
// itself: the move engine carries the motion, one move step per transition
// step, with the run's parameter as the move's effect (BOUNCE, SINE, ...).
#include <algorithm>
#include <utility>

#include "common/error_codes.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "gfx/coords.h"
#include "scene/compositor/safe_blt.h"
#include "scene/layering/layer_order.h"
#include "scene/layers/layer.h"
#include "scene/layering/layer_moves.h"
#include "scene/moves/move.h"
#include "scene/records/display.h"

namespace tb::fx {

namespace {

// Where each member starts, as the move engine's special positions; 0
// keeps the area's own coordinate on that axis.
constexpr int32_t kStart[8][2] = {
    {gfx::LEFTOUT, 0},                  // 47 SCROLLLEFT
    {gfx::RIGHTOUT, 0},                 // 48 SCROLLRIGHT
    {0, gfx::TOPOUT},                   // 49 SCROLLTOP
    {0, gfx::BOTTOMOUT},                // 50 SCROLLBOTTOM
    {gfx::RIGHTOUT, gfx::TOPOUT},       // 51 SCROLLNORTHEAST
    {gfx::RIGHTOUT, gfx::BOTTOMOUT},    // 52 SCROLLSOUTHEAST
    {gfx::LEFTOUT, gfx::BOTTOMOUT},     // 53 SCROLLSOUTHWEST
    {gfx::LEFTOUT, gfx::TOPOUT},        // 54 SCROLLNORTHWEST
};

layers::MoveRecord* ScrollMove(FXContext* ctx) { return FXPriv<layers::MoveRecord>(ctx); }

}  // namespace

void CleanupScroll(FXContext* ctx, int32_t completed) {
    // The layer goes back to its own place (hidden there after hiding); a
    // run that ended normally leaves the refresh to the driver.
    if (ctx->layer && display::CurrentDisplay())
        layers::PlaceLayer(ctx->layer, nullptr, ctx->layerX, ctx->layerY, completed, 0, nullptr);
    if (layers::MoveRecord* move = ScrollMove(ctx)) layers::FinishMove(move);
}

void ScrollLayerReplaced(FXContext* ctx, layers::tbLayer* oldLayer, layers::tbLayer* newLayer) {
    layers::MoveRecord* move = ctx->scrolling ? ScrollMove(ctx) : nullptr;
    if (move && move->target) move->target->LayerReplaced(oldLayer, newLayer);
}

ErrorCode StepScroll(FXContext* ctx, int32_t* done) {
    if (ctx->phase == 0) {
        if (ctx->layer) {
            ctx->layer->hidden = 0;
            ctx->layer->deferred = 0;
        }
        layers::MoveRecord* move = nullptr;
        if (ErrorCode err = AllocFXPriv(ctx, &move)) return err;
        const int32_t* start = kStart[std::clamp(ctx->effect - FX_SCROLLLEFT, 0, 7)];
        int32_t x1 = start[0] ? start[0] : ctx->x, y1 = start[1] ? start[1] : ctx->y;
        int32_t x2 = ctx->x, y2 = ctx->y;
        if (ctx->hide) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const display::DisplayRecord* d = display::CurrentDisplay();
        // A picture switched in while the display has layers goes to the
        // display's background bitmap.
        const bool background = ctx->kind == FXK_BGPIC && d && d->output.layersOn;
        return layers::StartTransitionMove(
            move, {.layer = ctx->layer,
                   .bitmap = ctx->newImage,
                   .mask = ctx->newMask,
                   .alpha = ctx->newAlpha,
                   .width = ctx->width,
                   .height = ctx->height,
                   .x1 = x1,
                   .y1 = y1,
                   .x2 = x2,
                   .y2 = y2,
                   .speed = ctx->speed,
                   .fx = ctx->parameter == -1 || ctx->parameter == -2 ? 0 : ctx->parameter,
                   .blitFlags = background ? uint32_t(display::SBF_BACKGROUND) : 0u});
    }
    // Nothing to replay: the layer or picture stands where the last step
    // put it.
    if (ctx->phase == 2) return ERR_NONE;
    layers::MoveRecord* move = ScrollMove(ctx);
    if (!move || !move->target) {
        if (done) *done = 1;
        return ERR_NONE;
    }
    if (ctx->bgpicEmu) RefreshFXImages(ctx, 2);
    int32_t last = 0;
    const ErrorCode err = layers::MoveStep(move, &last);
    ctx->current++;
    if (done) *done = last;
    return err;
}

}  // namespace tb::fx
