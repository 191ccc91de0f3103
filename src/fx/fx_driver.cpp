/*
 * Runs one transition effect from the request to the clean-up. RunTransitionFX copies the caller's
 * record, checks the output, turns the object to show or hide into image planes or a layer canvas,
 * and calls the effect's step routine once in phase 0 to set up. A synchronous run is then stepped
 * by RunFXLoop; an asynchronous one is handed to an AsyncDraw object that calls back into
 * AsyncFXStep, FinishFX, QueryFX and FreeFX. The FXContext is the state they share: its phase,
 * current and total place the run, and its owns flags, layerPrepared and useCount say what is
 * still to be given back. A canvas must leave the layer before its planes are freed, so finishing,
 * rebuilding and freeing start by restoring a prepared layer.
 */
#include "fx/fx_driver.h"
#include "scene/layers/shown_objects.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "scene/records/display.h"
#include "scene/present/double_buffer.h"
#include "scene/present/screen.h"
#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "fx/fx_planes.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/drawing/async_draw.h"
#include "scene/redirect/redirect.h"
#include "scene/compositor/safe_blt.h"
#include "gfx/pixel.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/layer_order.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/layer.h"
#include "platform/window_backend.h"
#include "scene/layers/text_objects.h"

namespace tb::fx {

namespace {

// The flag lives with the displays, where the layer code reads it.
void SetBGPicFXRunning(bool on) { display::Displays().bgpicFXRunning = on ? 1 : 0; }

using display::DisplayRecord;

// A picture selected as output takes precedence over the display's own picture, even when d is
// null. The result is null only when there is neither, so callers test it before reading a size.
image::BGPicNode* OutputPicture(DisplayRecord* d) {
    if (display::Displays().outputBGPic) return display::Displays().outputBGPic;
    return d ? d->bgpic : nullptr;
}

bool SameID(const kernel::ObjectID& a, const kernel::ObjectID& b) { return a.id == b.id && a.handle == b.handle; }

// The display's window was reopened by a back-end that then composes its
// layers itself: the run draws into layers only and presents nothing.
bool ReopenedWindowComposesLayers(const DisplayRecord* d) {
    return (d->flags & display::DISPF_ADAPTERREOPENED) &&
           (display::WindowBackendNow().Caps() & platform::kBackendReopenedWindowsComposeLayers);
}

// Only active slots count. A layer whose filters are all switched off can still be drawn directly
// and needs no cache clean-up after hiding.
bool HasActiveFilters(const layers::tbLayer* layer) {
    for (const auto& slot : layer->filters)
        if (slot.active) return true;
    return false;
}

// The output check of a transition: 0 to go on (*keepSelection says
// whether the selection stays), 0 with *stopQuietly set to end the command
// with nothing drawn, or an error.
ErrorCode CheckOutput(const FXContext* ctx, DisplayRecord* d, bool* keepSelection, bool* stopQuietly) {
    *keepSelection = false;
    *stopQuietly = false;
    if (d->output.outputType == display::kOutputDisplay) return ERR_NONE;
    const image::BGPicNode* sel = d->output.selectionBGPic;
    const bool selected = sel && SameID(sel->selectionId, ctx->id);
    if (d->output.outputType == display::kOutputBGPic) {
        const image::BGPicNode* out = display::Displays().outputBGPic;
        if (ctx->kind == FXK_BGPIC && out && out->header.id == ctx->id.id && out->header.handle == ctx->id.handle)
            return ERR_NONE;
        // An asynchronous run may start while the display's own picture is the selected output and
        // layers are on. keepSelection then stops RunTransitionFX from ending that selection in
        // its step 6.
        if (ctx->async && d->output.layersOn && out == d->bgpic) {
            *keepSelection = true;
            return ERR_NONE;
        }
        return ERR_SELECTBG;
    }
    const uint32_t selType = sel ? sel->selectionType : 0;
    // Selecting a brush, mask or alpha channel is tolerated when the selected object is the very
    // one the transition shows; RunTransitionFX ends that selection before it draws.
    if (ctx->kind == FXK_BGPIC && d->output.outputType == display::kOutputBrush && selType == kernel::OBJ_BGPIC && selected)
        return ERR_NONE;
    if (ctx->kind == FXK_BRUSH && selType == kernel::OBJ_BRUSH && selected &&
        (d->output.outputType == display::kOutputBrush || d->output.outputType == display::kOutputMask ||
         d->output.outputType == display::kOutputAlpha))
        return ERR_NONE;
    // What remains is a selection that conflicts with the run. The error names the open block, so
    // the order of the tests matters: a picture selected through the brush output is reported
    // before double buffering, and that before an animation.
    switch (d->output.outputType) {
        case display::kOutputBrush:
            if (selType == kernel::OBJ_BGPIC) return ERR_SELECTBG;
            if (d->output.doubleBuffer) return ERR_ENDDOUBLEBUFFER;
            if (selType == kernel::OBJ_ANIM) return ERR_SELECTANIM;
            return ERR_SELECTBRUSH;
        case display::kOutputMask: return ERR_SELECTMASK;
        case display::kOutputAlpha: return ERR_SELECTALPHACHANNEL;
        default:
            // An output type not listed above counts as an error only while a refresh is held.
            // Otherwise the command ends with success and draws nothing.
            if (d->output.refreshHold) return ERR_BEGINREFRESH;
            *stopQuietly = true;
            return ERR_NONE;
    }
}

// Effects whose hiding always draws into the layer canvas.
bool HideNeedsLayerMode(int32_t e) {
    // The number tested here is the mirrored one, because RunTransitionFX calls MirrorFXEffect
    // before it chooses between the layer canvas and direct drawing.
    return (e >= 55 && e <= 73) || (e >= 84 && e <= 87) || e == 99 || e == 100 || e == 116 || e == 117 ||
           e == 132 || e == 133;
}

// Effects that keep the new image's own transparency (no flattening).
bool KeepsTransparency(int32_t e) {
    // This is the set of HideNeedsLayerMode plus 47 to 54. For any other effect in direct mode, a
    // mask or alpha is flattened onto the grabbed background first, since such an effect draws its
    // pieces without transparency.
    return (e >= 47 && e <= 73) || (e >= 84 && e <= 87) || e == 99 || e == 100 || e == 116 || e == 117 ||
           e == 132 || e == 133;
}

// The first group needs the old image in both modes. The second needs it only when drawing
// directly, and 75 and 77 only in layer mode. The number is the mirrored one when hiding.
bool NeedsOldImage(int32_t e, bool layerMode) {
    if (e == 74 || e == 76 || (e >= 78 && e <= 81) || (e >= 101 && e <= 104) || e == 111 || e == 112 || e == 115 ||
        (e >= 118 && e <= 131) || e == 133)
        return true;
    if (!layerMode)
        return (e >= 55 && e <= 73) || (e >= 84 && e <= 87) || (e >= 97 && e <= 100) || e == 114 || e == 116 ||
               e == 117 || e == 132 || (e >= 134 && e <= 139);
    return e == 75 || e == 77;
}

// The layer stays in the grab of the old image (hiding with these effects).
bool LayerStaysInGrab(const FXContext* ctx) {
    // For the showing kinds the layer is always left out of the grab, because the old image has to
    // be the view before it appeared.
    if (ctx->kind != FXK_HIDELAYER && ctx->kind != FXK_REMOVELAYER) return false;
    const int32_t e = ctx->effect;
    return e == 97 || e == 98 || e == 114 || e == 116 || e == 117 || (e >= 134 && e <= 139) ||
           (e == 115 && !ctx->layerMode);
}

// The last covered pixel of each rectangle is compared, so rectangles that merely touch do not
// overlap: with ax 0 and aw 10, bx 9 overlaps (9 <= 9) but bx 10 does not (10 <= 9 fails). The
// sums are made in 64 bits so that large coordinates cannot overflow.
bool RectsOverlapInclusive(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw,
                           int32_t bh) {
    return int64_t{ax} <= int64_t{bx} + bw - 1 && int64_t{bx} <= int64_t{ax} + aw - 1 &&
           int64_t{ay} <= int64_t{by} + bh - 1 && int64_t{by} <= int64_t{ay} + ah - 1;
}

// A visible layer above overlaps this one's shown frame.
bool CoveredByLayerAbove(layers::tbLayer* layer) {
    // A layer without a shown frame covers nothing and is covered by nothing. The bounds alone are
    // compared, so a transparent layer above counts as covering too, which at worst chooses the
    // canvas where direct drawing would have done.
    const layers::LayerFrame* f = layer->shown;
    if (!f) return false;
    for (layers::tbLayer* above = layers::NextLayer(layer); above; above = layers::NextLayer(above)) {
        const layers::LayerFrame* a = above->shown;
        if (!a || above->hidden || above->type == layers::LAYER_NOOBJECT) continue;
        if (RectsOverlapInclusive(f->left, f->top, f->width, f->height, a->left, a->top, a->width, a->height))
            return true;
    }
    return false;
}

// Planes borrowed from a brush or text object are only forgotten; planes with their owns flag set
// are freed. Pointers and flags are cleared together, so a second call, as FreeFX may make after
// RebuildFX failed, frees nothing twice.
void FreeOwnedNewPlanes(FXContext* ctx) {
    if (ctx->ownsImage) gfx::FreeColorBitmap(ctx->newImage);
    if (ctx->ownsMask) gfx::FreeMask(ctx->newMask);
    if (ctx->ownsAlpha) gfx::FreeAlphaChannel(ctx->newAlpha);
    ctx->newImage = ctx->newMask = ctx->newAlpha = nullptr;
    ctx->ownsImage = ctx->ownsMask = ctx->ownsAlpha = false;
}

// Grabs the composed output area into dst with the layer hidden (or, with
// asNoObject, left out by type) meanwhile.
void GrabWithoutLayer(FXContext* ctx, gfx::BitmapHandle* dst, bool keepLayer, bool asNoObject) {
    // The layer record is changed for the length of the grab and then put back, so nothing may
    // return between the two halves. With keepLayer set, or without a layer, the screen is grabbed
    // as it stands.
    layers::tbLayer* layer = ctx->layer;
    int32_t savedHidden = 0;
    uint32_t savedType = 0;
    if (layer && !keepLayer) {
        if (asNoObject) {
            savedType = layer->type;
            layer->type = layers::LAYER_NOOBJECT;
        } else {
            savedHidden = layer->hidden;
            layer->hidden = 1;
        }
    }
    GrabDisplayRect(ctx, dst, ctx->x, ctx->y, ctx->width, ctx->height);
    if (layer && !keepLayer) {
        if (asNoObject) layer->type = savedType;
        else layer->hidden = savedHidden;
    }
}

// Redoes the run from the layer's (new) image: canvas, phase 0 and the
// frame the run had reached. Errors leave the run broken: it steps no more.
ErrorCode RebuildFX(FXContext* ctx) {
    // The position is noted first because phase 0 below starts again from zero and may arrive at
    // another total for the new image size.
    const int32_t oldCurrent = ctx->current, oldTotal = ctx->total;
    if (ctx->layerPrepared) {
        RestoreFXLayer(ctx);
        ctx->layerPrepared = false;
    }
    // Private data and planes belong to the old image and its size. They go after the canvas has
    // left the layer and before the new image is fetched, which overwrites the same pointers.
    FreeFXPriv(ctx, 0);
    FreeOwnedNewPlanes(ctx);
    gfx::FreeMask(ctx->progressMask);
    gfx::FreeAlphaChannel(ctx->progressAlpha);
    ctx->progressMask = nullptr;
    ctx->progressAlpha = nullptr;
    // The run counts as broken from here until phase 0 has succeeded. Each early return below
    // therefore leaves a record that AsyncFXStep ends and SeekFrame refuses to draw.
    ctx->stepBroken = true;
    layers::tbLayer* layer = ctx->layer;
    if (!layer || !layer->shown) return ERR_WRONGUSAGE;
    if (ErrorCode err = GetFXLayerImage(ctx, layer, &ctx->newImage, &ctx->newMask, &ctx->newAlpha, &ctx->width,
                                       &ctx->height, &ctx->ownsImage, &ctx->ownsMask, &ctx->ownsAlpha))
        return err;
    ctx->x = layer->shown->left;
    ctx->y = layer->shown->top;
    // Set before the call, not after it: when PrepareLayerFX fails half way, what it made is still
    // there and RestoreFXLayer has to be called to clear it away.
    ctx->layerPrepared = true;
    if (ErrorCode err = PrepareLayerFX(ctx)) return err;
    // Phase 0 has to work from the speed as it was requested, which RunTransitionFX kept in
    // speedArg, and not from whatever the earlier run left in speed.
    ctx->speed = ctx->speedArg;
    ctx->phase = 0;
    ctx->current = 0;
    ctx->total = 0;
    if (ErrorCode err = ctx->stepFn(ctx, nullptr)) return err;
    ctx->phase = 1;
    ctx->stepBroken = false;
    if (oldCurrent > 0 && oldTotal > 0) {
        // The same share of the new run is taken: frame 10 of 40 becomes lrint(60 * 10 / 40) = 15
        // when the new total is 60. The lower bound of 1 keeps a run that had already drawn
        // something from falling back to its empty start.
        const long c = std::lrint(double(ctx->total) * oldCurrent / oldTotal);
        ctx->current = int32_t(std::clamp<long>(c, 1, ctx->total));
    }
    ctx->rebuilding = true;
    ErrorCode err = ERR_NONE;
    // The replay is forced because current already equals the wanted step. Without force SeekFrame
    // would take its short way for an unchanged frame and leave the freshly made canvas without
    // the earlier steps.
    if (ctx->current >= 1) err = SeekFX(ctx, ctx->current, 1);
    ctx->rebuilding = false;
    return err;
}

// The synchronous run's resize repair.
void RepairAfterResize(FXContext* ctx, DisplayRecord* d) {
    // Only displays that scale their layers need the repair, and only when the run works on a
    // layer.
    if (!display::IsLayerScaled(d) || !ctx->layer) return;
    if (ctx->insertedLayer) {
        if (ctx->layerMode) {
            // The canvas is still installed in the layer at this point, so the removal is only
            // noted here and carried out by RestoreFXLayer once the planes are back. In direct
            // mode there is no canvas and the layer can go at once.
            ctx->removePending = true;
        } else {
            layers::RemoveLayerNode(ctx->layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
            ctx->layer = nullptr;
        }
        return;
    }
    // A scrolling run has moved the layer itself, so it is put back at the anchor point noted at
    // the start. A layer shown directly is hidden again instead, and one with a canvas is placed
    // when the canvas is taken out.
    if (ctx->scrolling)
        layers::PlaceLayer(ctx->layer, nullptr, ctx->layerX, ctx->layerY, 0, 0, nullptr);
    else if (ctx->layerMode)
        ctx->placePending = true;
    else if (ctx->kind == FXK_LAYER)
        ctx->layer->hidden = 1;
}

display::AsyncDraw* FindAsyncDrawByHandle(void* handle) {
    for (display::AsyncDraw* n = display::FirstAsyncDraw(); n; n = n->Next())
        if (n->header.handle == handle) return n;
    return nullptr;
}

// Takes the drawing object away; its record goes with FreeFX (value).
void DropAsyncDraw(void* handle, int32_t value) {
    // An object that has already gone is no error: events handled by the pump may have ended it
    // before this call.
    if (display::AsyncDraw* node = FindAsyncDrawByHandle(handle)) {
        const kernel::ObjectID id{0, node->header.handle};
        // The node was found just now by its handle: the lookup cannot fail.
        (void)display::RemoveAsyncDraw(&id, value);
    }
}

// The command steps an asynchronous run of its own until the last step:
// pump events, step (finishing after the last one), wait for the next
// frame. The object never outlives the command: no script holds its
// handle. A stop request leaves the picture where it is (as a synchronous
// run does); an error of the pump or of a step ends the run unfinished and
// is returned.
ErrorCode DriveAsyncRun(const FXHost& host, void* handle) {
    // The object is looked up by its handle in each round, and no node pointer is kept across the
    // event pump. One round does pump, step and wait, in that order, so a stop request is seen
    // before another frame is drawn.
    for (;;) {
        if (host.pumpEvents) {
            ErrorCode err = ERR_NONE;
            if (host.pumpEvents(&err)) {
                // The value tells FreeFX whether the run counts as completed: 1 for a plain stop
                // request, so the layer being shown stays visible, and 0 for an error, so it is
                // hidden again.
                DropAsyncDraw(handle, err ? 0 : 1);
                return err;
            }
        }
        // Events may have run script code; the object is looked up anew.
        display::AsyncDraw* node = FindAsyncDrawByHandle(handle);
        // The object was ended while events were handled. Its record has gone with it, and the
        // command simply succeeds.
        if (!node) return ERR_NONE;
        // The flag is read before the step. The round that draws the last frame leaves done set, a
        // frame is waited for, and the next round passes finish as 1 and returns. The last picture
        // is thus on show for one frame before the run is finished.
        const int32_t finish = node->done;
        if (ErrorCode err = display::StepAsyncDraw(node, finish)) {
            DropAsyncDraw(handle, 0);
            return err;
        }
        if (finish) return ERR_NONE;
        if (host.waitFrame) host.waitFrame();
    }
}

}  // namespace

// Steps a synchronous run until its step routine reports the end, the pump asks to stop, a step
// fails or the output changes its size. ctx stays owned by RunTransitionFX, which frees it after
// any of these; caller may be null and receives only the restart request.
ErrorCode RunFXLoop(FXContext* ctx, FXContext* caller) {
    DisplayRecord* d = display::CurrentDisplay();
    image::BGPicNode* out = OutputPicture(d);
    // The size the run was prepared for. Image planes, clipping limits and private data depend on
    // it, so the loop compares against it before each step.
    int32_t seenW = out ? out->shownWidth : 0, seenH = out ? out->shownHeight : 0;
    if (ctx->kind == FXK_BGPIC) SetBGPicFXRunning(true);
    int32_t done = 0;
    ErrorCode result = ERR_NONE;
    for (;;) {
        // The pump asks to stop: with an error that ends the call, without
        // (the user quit) the run ends where it is.
        if (ctx->host.pumpEvents) {
            ErrorCode err = ERR_NONE;
            if (ctx->host.pumpEvents(&err)) {
                result = err;
                break;
            }
        }
        if (d) {
            out = OutputPicture(display::CurrentDisplay());
            const int32_t w = out ? out->shownWidth : 0, h = out ? out->shownHeight : 0;
            // With autoscaling on, the picture may change its size without disturbing the run; the
            // new size simply becomes the one to compare with. Without it the run cannot continue
            // on planes of the old size.
            if ((w != seenW || h != seenH) && !d->scale.autoScale) {
                ctx->resized = true;
                if (ctx->kind != FXK_BGPIC) {
                    // The mark goes into the caller's record, because ctx is a private copy that
                    // is freed before the command returns. A picture transition sets only resized,
                    // which skips the final copy of the picture in RunTransitionFX.
                    if (caller) caller->restart = true;
                    RepairAfterResize(ctx, d);
                }
                break;
            }
            seenW = w;
            seenH = h;
        }
        // A step that fails ends the run with its error; it never repeats
        // one frame for ever.
        if (ErrorCode err = ctx->stepFn(ctx, &done)) {
            result = err;
            break;
        }
        if (done) break;
        if (ctx->host.waitFrame) ctx->host.waitFrame();
    }
    // Only a run that drew its last step is finished here. After a stop, an error or a resize done
    // is still 0, so a layer to be hidden or removed stays; FreeFX restores the canvas in those
    // cases.
    if (done && !result) FinishFX(ctx, 1, 1);
    SetBGPicFXRunning(false);
    return result;
}


bool BGPicFXRunning() { return display::Displays().bgpicFXRunning != 0; }

namespace {
ErrorCode SeekFrame(FXContext* ctx, int32_t step, int32_t force);
}

// Brings the canvas to the frame after the given step. Step routines normally build on what
// earlier steps drew, so SeekFrame may have to replay the run from its start; force asks for that
// even when the frame is already the current one.
ErrorCode SeekFX(FXContext* ctx, int32_t step, int32_t force) {
    const ErrorCode err = SeekFrame(ctx, step, force);
    // The quiet replay presented nothing: the decoration follows the frame
    // reached.
    if (ctx->decorated) SetDecorationFade(ctx);
    return err;
}

namespace {

ErrorCode SeekFrame(FXContext* ctx, int32_t step, int32_t force) {
    // Without private data phase 0 has not run or its results have been freed, and a broken run
    // has no usable canvas. Both are passed over without an error.
    if (!ctx->priv || ctx->stepBroken) return ERR_NONE;
    int32_t scratch = 0;
    // A stateless effect can draw a frame from its number alone. Phase 2 asks the routine for
    // exactly the frame in current, and phase 1 is put back for the ordinary steps that follow.
    if (IsStatelessFX(ctx->effect)) {
        ctx->phase = 2;
        ctx->current = step;
        const ErrorCode err = ctx->stepFn(ctx, &scratch);
        ctx->phase = 1;
        return err;
    }
    // The frame is already reached, so only a changed image has to come in. Which pixels have been
    // uncovered is taken from the progress planes, and the transparency of the new image is
    // applied to them afresh; nothing is replayed.
    if (step == ctx->current && !force) {
        if (ctx->newMask && ctx->canvasMask) {
            if (ctx->progressMask)
                gfx::BlitMaskToMask(ctx->progressMask, 0, 0, ctx->canvasMask, 0, 0, ctx->width, ctx->height,
                                    gfx::MASKVANILLACOPY, nullptr, 0);
            // The canvas mask now holds the progress, and the AND leaves set only pixels that have
            // been uncovered and are set in the new image's mask. Starting from the progress mask
            // matters, since an AND on the old result could never bring back a pixel the new image
            // has gained.
            gfx::BlitMaskToMask(ctx->newMask, 0, 0, ctx->canvasMask, 0, 0, ctx->width, ctx->height, gfx::MASKAND,
                                nullptr, 0);
        } else if (ctx->newAlpha && ctx->canvasAlpha && ctx->progressAlpha) {
            CopyAlphaRect(ctx->progressAlpha, 0, 0, ctx->canvasAlpha, 0, 0, ctx->width, ctx->height, false);
            PlaneLock c(ctx->canvasAlpha), n(ctx->newAlpha);
            if (c.ok() && n.ok())
                for (int32_t y = 0; y < std::min(c.height(), n.height()); y++) {
                    uint8_t* cr = c.data() + size_t(y) * c.bytesPerRow();
                    const uint8_t* nr = n.data() + size_t(y) * n.bytesPerRow();
                    // The progress plane only decides whether a pixel is shown; the strength comes
                    // from the new image. Progress 255 with image alpha 128 gives 128, and a
                    // progress of 0 gives 0 whatever the image holds.
                    for (int32_t x = 0; x < std::min(c.width(), n.width()); x++) cr[x] = (cr[x] && nr[x]) ? nr[x] : 0;
                }
        }
        // The colours can be copied whole, undrawn parts included, because the mask or alpha set
        // above decides what is seen of them.
        if (ctx->newImage && ctx->canvasBitmap)
            gfx::BlitBitmap(ctx->newImage, 0, 0, ctx->canvasBitmap, 0, 0, ctx->width, ctx->height);
        return ERR_NONE;
    }
    // Replay: from the starting canvas, `step` quiet steps.
    if (ctx->hide)
        BlitFXRect({.src = ctx->newImage, .dst = ctx->canvasBitmap, .dstMask = ctx->canvasMask,
                    .dstAlpha = ctx->canvasAlpha, .w = ctx->width, .h = ctx->height, .srcW = ctx->width,
                    .srcH = ctx->height, .dstW = ctx->width, .dstH = ctx->height, .srcMask = ctx->newMask,
                    .srcAlpha = ctx->newAlpha, .ctx = ctx, .flags = BFX_NOPRESENT});
    else
        BlitFXRect({.dst = ctx->canvasBitmap, .dstMask = ctx->canvasMask, .dstAlpha = ctx->canvasAlpha, .w = ctx->width,
                    .h = ctx->height, .srcW = ctx->width, .srcH = ctx->height, .dstW = ctx->width, .dstH = ctx->height,
                    .ctx = ctx, .flags = BFX_ERASE | BFX_NOPRESENT});
    ctx->phase = 1;
    const bool wasQuiet = ctx->quiet;
    // Without quiet each replayed step would be presented and the run would visibly start over.
    // The earlier value is put back afterwards, since QueryFX may have set quiet for its own
    // reasons.
    ctx->quiet = true;
    ctx->current = 0;
    ErrorCode err = ERR_NONE;
    // The replay also ends when the routine reports its last step, so a step number beyond the
    // total does no extra drawing.
    for (int32_t i = 0; i < step && !scratch; i++)
        if ((err = ctx->stepFn(ctx, &scratch))) break;
    // The requested number is recorded even when the replay ended early or failed, so the counter
    // may then be ahead of what the canvas shows.
    ctx->current = step;
    ctx->quiet = wasQuiet;
    return err;
}

}  // namespace

// The step callback of the drawing object. It first brings the context up to date with what may
// have changed between two frames, the picture behind the layer or the layer's position, and then
// runs one ordinary step.
ErrorCode AsyncFXStep(void* user, int32_t* done) {
    auto* ctx = static_cast<FXContext*>(user);
    // Reporting the end lets the object be finished at its next request instead of being stepped
    // for ever on a run that can no longer draw.
    if (ctx->stepBroken || !ctx->priv) {
        *done = 1;
        return ERR_NONE;
    }
    if (ctx->bgpicEmu && !IsMovingFX(ctx->effect) && !IsScrollFX(ctx->effect)) {
        // The picture this layer stands for changed: its new look comes in.
        if (RefreshFXImages(ctx, 2)) {
            // The current step is passed without force, so for effects that keep state the new
            // look is merged into the frame already reached. The ordinary step below then
            // continues from there.
            if (ErrorCode err = SeekFX(ctx, ctx->current, 0)) {
                *done = 1;
                return err;
            }
            if (ctx->layer) layers::RefreshLayer(ctx->layer, false);
        }
    } else if (ctx->layerMode && ctx->layer && ctx->layer->shown) {
        // The layer may have been moved since the last frame; rectangles presented by the step are
        // in picture coordinates and have to follow it.
        ctx->x = ctx->layer->shown->left;
        ctx->y = ctx->layer->shown->top;
    }
    const ErrorCode err = ctx->stepFn(ctx, done);
    // A failed step ends the run: the next frame request finishes it.
    if (err) *done = 1;
    return err;
}

// Ends the visible part of a run: the canvas is taken out, the object unlocked, and a layer to be
// hidden or removed is dealt with. The record itself lives on until FreeFX, which looks at
// finished and at the pointers cleared here.
void FinishFX(void* user, int32_t completed, int32_t) {
    auto* ctx = static_cast<FXContext*>(user);
    // This comes before the layer is hidden or removed, because the shown frame still holds the
    // canvas in place of its own planes.
    if (ctx->layerPrepared) {
        RestoreFXLayer(ctx);
        ctx->layerPrepared = false;
    }
    // The lock on the source object is given up once. Clearing the pointer keeps FreeFX, which
    // makes the same test, from lowering the counter a second time.
    if (ctx->useCount) {
        (*ctx->useCount)--;
        ctx->useCount = nullptr;
    }
    layers::tbLayer* layer = ctx->layer;
    if (ctx->kind == FXK_HIDELAYER && layer) {
        layer->hidden = 1;
        if (completed && layer->borderOn) {
            // The fade value 0 stands for no fade. It is reset with the layer already hidden, so
            // the refresh takes the border off the screen and the layer has a whole border when it
            // is shown again.
            layer->borderFade = 0;
            if (display::CurrentDisplay()) layers::RefreshLayer(layer, false);
        }
    }
    if (ctx->kind == FXK_REMOVELAYER && layer) {
        if (completed && layer->borderOn) {
            layer->borderFade = 0;
            // The refresh needs a record to work from, so the layer is hidden and refreshed before
            // its node is removed.
            layer->hidden = 1;
            if (display::CurrentDisplay()) layers::RefreshLayer(layer, false);
        }
        // A video shown by the layer stops with it.
        layers::RemoveLayerNode(layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        // The record is gone. FreeFX skips its layer part when this is null and would otherwise
        // write to freed memory.
        ctx->layer = nullptr;
    }
    ctx->finished = true;
}

// Frees the context at any stage: after a failed preparation, after a stop or after FinishFX. What
// was never made is still null or flagged as not owned, and what FinishFX already gave back has
// been cleared, so no stage needs a path of its own.
void FreeFX(void* user, int32_t completed) {
    auto* ctx = static_cast<FXContext*>(user);
    if (!ctx) return;
    if (ctx->useCount) {
        (*ctx->useCount)--;
        ctx->useCount = nullptr;
    }
    // The canvas has to leave the layer first. The planes freed further down and the refresh at
    // the end both count on the layer's frame holding its own images again.
    if (ctx->layerPrepared) {
        RestoreFXLayer(ctx);
        ctx->layerPrepared = false;
    }
    FreeFXPriv(ctx, completed);
    FreeOwnedNewPlanes(ctx);
    gfx::FreeColorBitmap(ctx->oldImage);
    gfx::FreeColorBitmap(ctx->oldScreen);
    gfx::FreeMask(ctx->progressMask);
    gfx::FreeAlphaChannel(ctx->progressAlpha);
    if (ctx->layer) {
        // A layer that has just been hidden does not need the images derived for its shadow or
        // filters.
        if (ctx->hide) {
            if (ctx->layer->shadowOn) layers::FreeLayerShadowCache(ctx->layer);
            else if (HasActiveFilters(ctx->layer)) layers::FreeLayerCaches(ctx->layer);
        }
        // The decoration is whole again (or gone with the layer).
        ctx->layer->shadowFade = ctx->layer->borderFade = 0;
        if (ctx->bgpicEmu) layers::SetLayerEffectActive(ctx->layer, 0);
        // A layer that was being shown by a run that neither completed nor finished goes back out
        // of sight. A run that FinishFX has ended keeps its layer visible even if completed is 0.
        if (!completed && !ctx->finished && ctx->kind == FXK_LAYER) ctx->layer->hidden = 1;
        // With a target bitmap the run drew into that and not on the display, so there is nothing
        // to refresh there.
        if (display::CurrentDisplay() && !ctx->target) layers::RefreshLayer(ctx->layer, false);
    }
    delete ctx;
}

// Answers the drawing object's questions and tells the run about changes to its layer. The meaning
// of data depends on the event: a layer pointer, a pointer to a step number, a place for a result
// or a plain flag.
intptr_t QueryFX(int32_t event, uintptr_t data, void* user) {
    auto* ctx = static_cast<FXContext*>(user);
    switch (event) {
        case display::ADQ_LAYERREPLACED:
        case display::ADQ_LAYERREMOVED: {
            auto* layer = reinterpret_cast<layers::tbLayer*>(data);
            if (!layer || layer != ctx->layer) return 0;
            // The replacement stands just below the old record.
            auto replacementOf = [](layers::tbLayer* old) {
                layers::tbLayer* found = nullptr;
                // The walk goes from the bottom up and picks the layer whose next one is the old
                // record. The result stays null when the old record is the lowest layer, and
                // callers have to cope with that.
                for (layers::tbLayer* l = layers::FirstLayer(OutputPicture(display::CurrentDisplay())); l;
                     l = layers::NextLayer(l))
                    if (layers::NextLayer(l) == old) found = l;
                return found;
            };
            if (!ctx->layerMode) {
                // A SCROLL run moves the layer itself: it follows the new
                // record (a video frame, say), the old one goes.
                if (ctx->scrolling && event == display::ADQ_LAYERREPLACED) {
                    // Both records still exist at this moment, so ScrollLayerReplaced is given the
                    // old and the new one together.
                    ctx->layer = replacementOf(layer);
                    ScrollLayerReplaced(ctx, layer, ctx->layer);
                }
                return 0;
            }
            if (event == display::ADQ_LAYERREPLACED) {
                // The old record gets its own planes back before it goes.
                layers::tbLayer* replacement = replacementOf(layer);
                // ctx->layer is changed only after the restore, so that the planes go back to the
                // record they were taken from and not to the replacement.
                if (ctx->layerPrepared) {
                    RestoreFXLayer(ctx);
                    ctx->layerPrepared = false;
                }
                ctx->layer = replacement;
            } else if (ctx->layerPrepared && (!layer->shown || layer->shown->bitmap != ctx->canvasBitmap)) {
                // The layer code dropped the planes of the frame that held
                // the canvas (and the canvas with them). The frame's own
                // planes, kept aside while the canvas stood in for them, have
                // no owner left: they go too.
                ctx->canvasBitmap = ctx->canvasMask = ctx->canvasAlpha = nullptr;
                const FXSavedFrame& f = ctx->savedFrame;
                gfx::FreeColorBitmap(f.bitmap);
                gfx::FreeMask(f.mask);
                gfx::FreeAlphaChannel(f.alpha);
                gfx::FreeColorBitmap(f.workBitmap);
                gfx::FreeMask(f.workMask);
                gfx::FreeAlphaChannel(f.workAlpha);
                gfx::FreeColorBitmap(f.fxBitmap);
                gfx::FreeMask(f.fxMask);
                gfx::FreeAlphaChannel(f.fxAlpha);
                // With the saved planes forgotten and layerPrepared cleared, RebuildFX does not
                // try to restore a frame whose planes have just been freed.
                ctx->savedFrame = FXSavedFrame{};
                ctx->layerPrepared = false;
            }
            // The rebuild error travels back as the answer to the event. A replacement that was
            // not found ends as ERR_WRONGUSAGE there, with the run marked broken.
            return intptr_t(RebuildFX(ctx));
        }
        case display::ADQ_NUMFRAMES: return ctx->total;
        case display::ADQ_CURFRAME: return ctx->current;
        case display::ADQ_DRAWFRAME: {
            const int32_t* step = reinterpret_cast<const int32_t*>(data);
            // The seek is not forced, so asking for the frame already on show is cheap. A null
            // step pointer is answered with 0 and changes nothing.
            return step ? intptr_t(SeekFX(ctx, *step, 0)) : 0;
        }
        case display::ADQ_PRESENT:
            if (ctx->layer) layers::RefreshLayer(ctx->layer, false);
            return 0;
        case display::ADQ_GETLAYER:
            if (data) *reinterpret_cast<void**>(data) = ctx->layer;
            return 0;
        case display::ADQ_GETTARGET:
            // Only a run whose layer stands for a picture has a target to report; in other runs
            // the caller's variable is left as it was.
            if (ctx->bgpicEmu && data) *reinterpret_cast<void**>(data) = ctx->emuBGPic;
            return 0;
        case display::ADQ_LAYERSMODE: ctx->quiet = data != 0; return 0;
        default: return 0;
    }
}

// Prepares and starts a transition. It works on a heap copy of the caller's record because an
// asynchronous run outlives the call. Up to the registration with AddAsyncDraw each exit has to
// free that copy, through fail or FreeFX; asyncHandle may be null and is set only for an
// asynchronous run the script steps itself.
ErrorCode RunTransitionFX(FXContext* caller, void** asyncHandle) {
    if (asyncHandle) *asyncHandle = nullptr;
    auto* ctx = new (std::nothrow) FXContext(*caller);
    if (!ctx) return ERR_MEM;
    // Kept apart because a rebuild has to repeat phase 0 with the requested speed.
    ctx->speedArg = ctx->speed;
    if (ctx->effect == kNoEffect) ctx->effect = kRandomEffect;
    // The number is checked before anything is prepared, so that a bad
    // number leaves no trace (no inserted layer, no switched picture).
    auto fail = [&](ErrorCode err) {
        SetBGPicFXRunning(false);
        // A layer the command inserted itself must not remain after an error. Its canvas is taken
        // out first, then the node is removed, and the pointer is cleared so that FreeFX does not
        // touch the record again.
        if (ctx->insertedLayer && ctx->layer && !ctx->finished) {
            if (ctx->layerPrepared) {
                RestoreFXLayer(ctx);
                ctx->layerPrepared = false;
            }
            layers::RemoveLayerNode(ctx->layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
            ctx->layer = nullptr;
        }
        FreeFX(ctx, 0);
        return err;
    };
    if (ctx->effect != kRandomEffect && !IsValidFXEffect(ctx->effect)) return fail(ERR_WRONGUSAGE);

    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return fail(ERR_FINDDISPLAY);
    // 2. Double buffering ends first, also while an output selection
    // suspends it.
    if (d->output.doubleBuffer || d->output.doubleBufferSuspended)
        if (ErrorCode err = display::StopDoubleBuffer(d)) return fail(err);
    // 3. The output must be the display.
    bool keepSelection = false, stopQuietly = false;
    if (ErrorCode err = CheckOutput(ctx, d, &keepSelection, &stopQuietly)) return fail(err);
    if (stopQuietly) {
        FreeFX(ctx, 0);
        return ERR_NONE;
    }
    // 4., 5. Random effects and moving effects.
    const bool movingAllowed = ctx->kind == FXK_BGPIC || (ctx->kind == FXK_LAYER && ctx->bgpicEmu);
    if (ctx->effect == kRandomEffect) ctx->effect = PickRandomFX(!movingAllowed);
    if (!movingAllowed && IsMovingFX(ctx->effect)) ctx->effect = FX_HSTRIPES;
    // 6. End any selection.
    if (!keepSelection && d->output.outputType != display::kOutputDisplay)
        if (ErrorCode err = output::EndSelectOutput(d, 0)) return fail(err);
    // 7. Hiding runs the mirror. Every number the checks above let through
    // (and every number drawn at random or mirrored) has a routine.
    if (ctx->hide) ctx->effect = MirrorFXEffect(ctx->effect);
    const FXEffectEntry entry = LookupFXEffect(ctx->effect);
    ctx->stepFn = entry.step;
    ctx->cleanupFn = entry.cleanup;

    image::BGPicNode* out = OutputPicture(d);
    ctx->outWidth = out ? out->shownWidth : 0;
    ctx->outHeight = out ? out->shownHeight : 0;

    // 8. The object.
    switch (ctx->kind) {
        case FXK_BGPIC: {
            image::BGPicNode* pic = nullptr;
            if (ErrorCode err = image::FindBGPic(&ctx->id, &pic, 0)) return fail(err);
            // A picture transition mixes plain colour images. Neither picture may have a key
            // colour, a mask or an alpha channel, and both the loaded and the shown form are
            // checked. A missing picture fails as well.
            auto opaque = [](const image::BGPicNode* p) {
                return p && p->transparentColor == image::kNoKeyColor && !p->shown.alpha && !p->shown.mask &&
                       !p->loaded.alpha && !p->loaded.mask;
            };
            if (!opaque(pic) || !opaque(d->bgpic)) return fail(ERR_WRONGUSAGE);
            ctx->oldBGPic = d->bgpic;
            // The display already belongs to the new picture after this call, although the effect
            // has not drawn anything yet. The old look survives in oldScreen, which serves as the
            // old image for effects that need one.
            if (ErrorCode err = display::ShowBGPic({.id = ctx->id,
                                                    .x = ctx->picX,
                                                    .y = ctx->picY,
                                                    .forTransition = true,
                                                    .newOut = &ctx->newImage,
                                                    .oldOut = &ctx->oldScreen}))
                return fail(err);
            ctx->ownsImage = true;
            d = display::CurrentDisplay();
            ctx->width = d->bgpic->shownWidth;
            ctx->height = d->bgpic->shownHeight;
            ctx->x = ctx->y = 0;
            // The display's bitmaps get the old look back, so that the effect starts from what the
            // user saw and uncovers the new picture piece by piece.
            if (d->screenBitmap) gfx::BlitBitmap(ctx->oldScreen, 0, 0, d->screenBitmap, 0, 0, ctx->width, ctx->height);
            if (d->composeBitmap)
                gfx::BlitBitmap(ctx->oldScreen, 0, 0, d->composeBitmap, 0, 0, ctx->width, ctx->height);
            break;
        }
        case FXK_BRUSH: {
            image::BrushNode* brush = nullptr;
            if (ErrorCode err = image::FindBrush(&ctx->id, &brush, 0)) return fail(err);
            if (!brush->bitmap) return fail(ERR_WRONGUSAGE);
            // The counter marks the brush as in use while the run reads its planes. useCount
            // remembers where to lower it again, whichever of FinishFX and FreeFX comes first.
            brush->locked++;
            ctx->useCount = &brush->locked;
            ctx->x = gfx::ResolveX(ctx->x, brush->width, ctx->outWidth, 0.0);
            ctx->y = gfx::ResolveY(ctx->y, brush->height, ctx->outHeight, 0.0);
            // Without layers the planes are borrowed from the brush. The owns flags are not set,
            // so freeing the context leaves the brush intact.
            if (!d->output.layersOn) {
                ctx->width = brush->width;
                ctx->height = brush->height;
                ctx->newImage = brush->bitmap;
                ctx->newMask = brush->mask;
                ctx->newAlpha = brush->alpha;
                break;
            }
            layers::tbLayer* layer = nullptr;
            // With layers on, the brush becomes a layer and the run continues as a layer
            // transition. The layer is inserted hidden, otherwise the complete image would show
            // before the effect has started.
            if (ErrorCode err = display::InsertImageLayer(
                    {.type = layers::LAYER_BRUSH, .id = &ctx->id, .x = ctx->x, .y = ctx->y,
                     .width = brush->width, .height = brush->height,
                     .flags = layers::ADDLAYER_HIDDEN | layers::ADDLAYER_DISPLAYFRAME},
                    &layer))
                return fail(err);
            ctx->kind = FXK_LAYER;
            ctx->insertedLayer = true;
            ctx->layer = layer;
            // The id now holds the number of layers. Step 9 uses the layer pointer set above and
            // does not look this number up.
            ctx->id = {layers::CountLayers(OutputPicture(d)), nullptr};
            break;
        }
        case FXK_TEXTOBJECT: {
            text::TextObject* object = nullptr;
            if (ErrorCode err = text::FindTextObjectRecord(ctx->id, 0, &object)) return fail(err);
            if (!object->bitmap) return fail(ERR_WRONGUSAGE);
            object->locked++;
            ctx->useCount = &object->locked;
            // The text's own offsets move it from the resolved position.
            ctx->x = gfx::ResolveX(ctx->x, object->width, ctx->outWidth, 0.0) + object->xOffset;
            ctx->y = gfx::ResolveY(ctx->y, object->height, ctx->outHeight, 0.0) + object->yOffset;
            // As with a brush, the planes are borrowed here, and with layers on the text is
            // inserted as a hidden layer and handled by step 9.
            if (!d->output.layersOn) {
                ctx->width = object->width;
                ctx->height = object->height;
                ctx->newImage = object->bitmap;
                ctx->newMask = object->mask;
                ctx->newAlpha = object->alpha;
                break;
            }
            layers::tbLayer* layer = nullptr;
            if (ErrorCode err = display::InsertImageLayer(
                    {.type = layers::LAYER_TEXTOBJECT, .id = &ctx->id, .x = ctx->x, .y = ctx->y,
                     .width = object->width, .height = object->height,
                     .flags = layers::ADDLAYER_HIDDEN | layers::ADDLAYER_DISPLAYFRAME},
                    &layer))
                return fail(err);
            ctx->kind = FXK_LAYER;
            ctx->insertedLayer = true;
            ctx->layer = layer;
            ctx->id = {layers::CountLayers(OutputPicture(d)), nullptr};
            break;
        }
        case FXK_BGPICPART: {
            image::BGPicNode* pic = nullptr;
            if (ErrorCode err = image::FindBGPic(&ctx->id, &pic, 0)) return fail(err);
            pic->locked++;
            ctx->useCount = &pic->locked;
            if (d->output.layersOn) {
                // The size of the part comes from the caller, so the position can be resolved
                // before anything is made. The results stay local, because step 9 takes the
                // position from the layer's own frame.
                const int32_t x = gfx::ResolveX(ctx->x, ctx->width, ctx->outWidth, 0.0);
                const int32_t y = gfx::ResolveY(ctx->y, ctx->height, ctx->outHeight, 0.0);
                layers::tbLayer* layer = nullptr;
                if (ErrorCode err = display::InsertImageLayer(
                        {.type = layers::LAYER_BGPICPART, .id = &ctx->id, .sourceX = ctx->partX,
                         .sourceY = ctx->partY, .x = x, .y = y, .width = ctx->width, .height = ctx->height,
                         .flags = layers::ADDLAYER_HIDDEN | layers::ADDLAYER_DISPLAYFRAME},
                        &layer))
                    return fail(err);
                ctx->kind = FXK_LAYER;
                ctx->insertedLayer = true;
                ctx->layer = layer;
                ctx->id = {layers::CountLayers(OutputPicture(d)), nullptr};
                break;
            }
            display::DisplayImageArgs args;
            args.type = layers::LAYER_BGPICPART;
            args.id = ctx->id;
            args.sourceX = ctx->partX;
            args.sourceY = ctx->partY;
            args.width = ctx->width;
            args.height = ctx->height;
            args.x = ctx->x;
            args.y = ctx->y;
            args.renderLayers = ctx->layers;
            int32_t owned = 0;
            // The part is drawn into a bitmap instead of onto the display. owned tells whether
            // that bitmap belongs to the run or is only lent, and ownsImage has to follow it.
            args.outBitmap = &ctx->newImage;
            args.outOwned = &owned;
            if (const ErrorCode err = display::DisplayImageObject(args)) return fail(err);
            if (!ctx->newImage) return fail(ERR_BITMAP);
            ctx->ownsImage = owned != 0;
            ctx->x = gfx::ResolveX(ctx->x, ctx->width, ctx->outWidth, 0.0);
            ctx->y = gfx::ResolveY(ctx->y, ctx->height, ctx->outHeight, 0.0);
            break;
        }
        default: break;
    }

    // 9. Layer kinds.
    if (ctx->kind == FXK_LAYER || ctx->kind == FXK_HIDELAYER || ctx->kind == FXK_REMOVELAYER) {
        if (!d->output.layersOn) return fail(ERR_NOLAYERS);
        image::BGPicNode* pic = OutputPicture(d);
        // A layer inserted above is used directly; otherwise the id is a position in the output
        // picture's layer list. A layer without a shown frame has no image to work on and is
        // refused like a position out of range.
        layers::tbLayer* layer = ctx->layer ? ctx->layer : layers::GetLayerByIndex(pic, ctx->id.id);
        if (!layer || !layer->shown) return fail(ERR_LAYERRANGE);
        // Two runs on one layer would each put a canvas into the same frame, so a layer that an
        // asynchronous drawing already uses is refused.
        if (!ctx->insertedLayer && display::IsAsyncDrawLayer(layer)) return fail(ERR_ALREADYASYNC);
        ctx->layer = layer;
        // A playing video replaces its layer with every frame: the run draws
        // into the layer's canvas as an asynchronous one, which follows the
        // replacements, and the command steps it itself.
        if (layer->type == layers::LAYER_VIDEO && !ctx->async && ctx->host.videoLayerPlaying &&
            ctx->host.videoLayerPlaying(layer)) {
            ctx->async = true;
            ctx->driveAsync = true;
        }
        if (ctx->bgpicEmu && pic) pic->layersChanged = 0;
        // The layer stands for a picture that moves as a whole; the layer
        // code knows from this that a transition runs on it.
        if (ctx->bgpicEmu && (IsMovingFX(ctx->effect) || IsScrollFX(ctx->effect)))
            layers::SetLayerEffectActive(layer, 1);
        // The picture behind the layer has to have the display's scaled size before its image is
        // fetched, because the canvas is made in the size of that image.
        if (ctx->bgpicEmu && ctx->emuBGPic && display::IsLayerScaled(d) &&
            (ctx->emuBGPic->shownWidth != d->scale.scaleWidth || ctx->emuBGPic->shownHeight != d->scale.scaleHeight))
            if (ErrorCode err = display::ScaleBGPicToDisplay(d, ctx->emuBGPic, 0)) return fail(err);
        layers::LayerFrame* f = layer->shown;
        if (IsScrollFX(ctx->effect)) {
            // The layer itself moves, placed by its anchor point as every
            // move places it; its place is kept to put it back.
            ctx->scrolling = true;
            layers::LayerFrame* c = layer->current ? layer->current : f;
            // layerX and layerY keep the starting place while x and y serve the run.
            // RepairAfterResize uses them to put the layer back.
            ctx->x = ctx->layerX = c->x;
            ctx->y = ctx->layerY = c->y;
            int32_t bx = 0, by = 0;
            layers::GetLayerBounds(layer, c, &bx, &by, &ctx->width, &ctx->height);
        } else {
            // Direct drawing is the exception, chosen only when nothing else shapes the layer's
            // pixels. Scaling, transparency, decorations, a clip region, an asynchronous run or a
            // visible layer on top would all be ignored or overwritten by pieces drawn straight to
            // the output, so each of them leads to the canvas.
            if (ReopenedWindowComposesLayers(d)) {
                ctx->forceRealtimeLayers = true;
                ctx->layerMode = true;
            } else if (ctx->forceRealtimeLayers || ctx->async || ctx->bgpicEmu || layer->transparency ||
                       layer->shadowOn || HasActiveFilters(layer) || layer->borderOn || f->clipRegion ||
                       (d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight)) {
                ctx->layerMode = true;
            } else if (ctx->hide && HideNeedsLayerMode(ctx->effect)) {
                ctx->layerMode = true;
            } else {
                ctx->layerMode = CoveredByLayerAbove(layer);
            }
            ctx->x = f->left;
            ctx->y = f->top;
            if (!ctx->hide || ctx->layerMode) {
                if (ErrorCode err = GetFXLayerImage(ctx, layer, &ctx->newImage, &ctx->newMask, &ctx->newAlpha,
                                                   &ctx->width, &ctx->height, &ctx->ownsImage, &ctx->ownsMask,
                                                   &ctx->ownsAlpha))
                    return fail(err);
                if (ctx->layerMode) {
                    ctx->decorated = layer->shadowOn || HasActiveFilters(layer) || layer->borderOn;
                    // Set in advance so that fail and FreeFX clear away whatever a failing
                    // PrepareLayerFX had already put in place.
                    ctx->layerPrepared = true;
                    if (ErrorCode err = PrepareLayerFX(ctx)) return fail(err);
                    // The decoration starts where the picture starts: out
                    // of sight when showing, whole when hiding.
                    if (ctx->decorated) {
                        ctx->fadeLevel = ctx->hide ? 255 : 0;
                        SetDecorationFade(ctx);
                    }
                    // The canvas starts empty (showing) or as the whole image
                    // (hiding), so the layer can be on show from now on.
                    if (ctx->kind == FXK_LAYER) layer->hidden = 0;
                    if (d->output.outputType == display::kOutputDisplay && !layer->hidden)
                        layers::RefreshLayer(layer, false);
                    if (ctx->bgpicEmu && ctx->emuBGPic) {
                        ctx->emuBGPic->layersChanged = 1;
                        RefreshFXImages(ctx, 2);
                    }
                }
            } else {
                // Hiding directly is the reverse of showing: the image to be drawn is what lies
                // behind the layer. The output is grabbed with the layer left out by type, and the
                // effect draws that over the layer piece by piece.
                ctx->width = f->width;
                ctx->height = f->height;
                ctx->newImage = AllocClearedBitmap(ctx->width, ctx->height);
                if (!ctx->newImage) return fail(ERR_BITMAP);
                ctx->ownsImage = true;
                GrabWithoutLayer(ctx, ctx->newImage, false, true);
            }
        }
    }

    // 10. Common preparation.
    const bool visible = int64_t{ctx->x} + ctx->width >= 1 && int64_t{ctx->y} + ctx->height >= 1 &&
                         ctx->x < ctx->outWidth && ctx->y < ctx->outHeight;
    // An image with transparency is merged with its background once, so that the effect can draw
    // opaque pieces. Nothing is grabbed when the area lies outside the output: x -10 with width 10
    // gives 0 and is not visible, while width 11 gives 1 and is.
    if (!ctx->layerMode && ctx->kind != FXK_BGPIC && (ctx->newMask || ctx->newAlpha) &&
        !KeepsTransparency(ctx->effect) && visible) {
        gfx::BitmapHandle* flat = AllocClearedBitmap(ctx->width, ctx->height);
        if (!flat) return fail(ERR_BITMAP);
        GrabWithoutLayer(ctx, flat, false, true);
        if (ctx->newMask) gfx::BlitBitmapMasked(ctx->newImage, 0, 0, flat, 0, 0, ctx->width, ctx->height, ctx->newMask);
        else gfx::BlitBitmapAlpha(ctx->newImage, 0, 0, flat, 0, 0, ctx->width, ctx->height, ctx->newAlpha);
        // The old planes are released or forgotten only after the merge has read them. No mask or
        // alpha remains, so from here the flat image is treated as opaque.
        FreeOwnedNewPlanes(ctx);
        ctx->newImage = flat;
        ctx->ownsImage = true;
    }
    if (NeedsOldImage(ctx->effect, ctx->layerMode)) {
        if (ctx->kind == FXK_BGPIC) {
            // The bitmap changes its owner field instead of being copied. oldScreen must be
            // cleared, since FreeFX frees both pointers.
            ctx->oldImage = ctx->oldScreen;
            ctx->oldScreen = nullptr;
        } else {
            ctx->oldImage = AllocClearedBitmap(ctx->width, ctx->height);
            if (!ctx->oldImage) return fail(ERR_BITMAP);
            // For an area outside the output the image simply stays cleared.
            if (visible) GrabWithoutLayer(ctx, ctx->oldImage, LayerStaysInGrab(ctx), false);
        }
    }
    // Showing a picture or scaling one may have changed the output since step 7, so the clipping
    // size is read again.
    out = OutputPicture(d);
    ctx->outWidth = out ? out->shownWidth : 0;
    ctx->outHeight = out ? out->shownHeight : 0;
    ctx->target = nullptr;
    if (d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight) {
        ctx->scaled = true;
        ctx->blitFlags = 0x24;
    } else {
        ctx->scaled = false;
        ctx->blitFlags = 4;
    }
    if (ReopenedWindowComposesLayers(d)) {
        // After the scaled branch this bit is already present, 0x24 being 4 | 0x20, and setting it
        // again changes nothing.
        ctx->blitFlags |= 0x20;
        ctx->adapterLayers = true;
    }
    if (ctx->kind == FXK_BGPIC && d->output.layersOn) ctx->blitFlags |= 0x40;

    // 12. Phase 0.
    ctx->phase = 0;
    ctx->current = 0;
    // Phase 0 lets the effect allocate its private data and work out its steps; it has no done
    // flag to report into. Phase 1 must not begin after an error, since the steps depend on that
    // data.
    if (ErrorCode err = ctx->stepFn(ctx, nullptr)) return fail(err);
    ctx->phase = 1;

    if (!ctx->async) {
        if (ErrorCode err = RunFXLoop(ctx, caller)) return fail(err);
    } else {
        void* handle = nullptr;
        if (ErrorCode err = display::AddAsyncDraw(display::ADF_FX, AsyncFXStep, FinishFX, FreeFX, QueryFX, ctx, &handle))
            return fail(err);
        // In direct mode the layer stayed hidden during the preparation, so that the grabs did not
        // contain it. With a canvas it was already shown above.
        if (ctx->kind == FXK_LAYER && ctx->layer && !ctx->layerMode) ctx->layer->hidden = 0;
        // From here the drawing object owns the record.
        if (ctx->driveAsync) return DriveAsyncRun(ctx->host, handle);
        if (asyncHandle) *asyncHandle = handle;
        return ERR_NONE;
    }
    // 15. The picture transition leaves the new picture everywhere.
    d = display::CurrentDisplay();
    // After a resize newImage no longer has the size of the picture, so the final copy is skipped.
    // It is read again from the current display because events handled during the run may have
    // changed it.
    if (ctx->kind == FXK_BGPIC && !ctx->resized && d && d->bgpic) {
        const int32_t w = d->bgpic->shownWidth, h = d->bgpic->shownHeight;
        // The new picture is in the display's bitmaps whatever presenting
        // answers; the next refresh shows it.
        (void)display::PresentWholePicture(d, ctx->newImage, w, h, 0);
        if (d->screenBitmap && d->bgpic->shown.bitmap)
            gfx::BlitBitmap(d->bgpic->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, w, h);
        if (d->composeBitmap) gfx::BlitBitmap(ctx->newImage, 0, 0, d->composeBitmap, 0, 0, w, h);
    }
    // The value is 1 for each run that ended without an error, including one stopped by the user
    // or by a resize. RepairAfterResize has therefore already hidden or removed the layer where
    // that was needed.
    FreeFX(ctx, 1);
    return ERR_NONE;
}

}  // namespace tb::fx
