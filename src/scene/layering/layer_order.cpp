// Layer order, visibility and placement.
#include "scene/layering/layer_order.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "scene/records/display.h"
#include "gfx/coords.h"
#include "scene/drawing/async_draw.h"
#include "scene/pictures/bgpic.h"
#include "scene/layers/display_tags.h"
#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/layer_index.h"
#include "scene/layers/video_hooks.h"

namespace tb::layers {

namespace {

bool OffPicture(const image::BGPicNode* bg, int32_t x, int32_t y, int32_t w, int32_t h) {
    // A rectangle that merely touches an edge counts as off: x -20 with w 20 ends at 0 and shows
    // nothing, while w 21 shows one column. The sums are 64-bit so that large positions do not
    // wrap.
    return int64_t{x} + w < 1 || x >= bg->shownWidth || int64_t{y} + h < 1 || y >= bg->shownHeight;
}

}  // namespace

ErrorCode SwapLayerPositions(int32_t a, int32_t b) {
    image::BGPicNode* bg = CurrentBGPic();
    tbLayer* first = GetLayerByIndex(bg, a);
    tbLayer* second = GetLayerByIndex(bg, b);
    if (!first || !second) return ERR_LAYERRANGE;
    // The same position twice returns before the picture is marked changed.
    if (first == second) return ERR_NONE;
    bg->layersChanged = 1;
    // With a below b: moving the lower layer up to b shifts the layers in
    // between down by one, then the upper layer goes down to a.
    tbLayer* lower = a < b ? first : second;
    tbLayer* upper = a < b ? second : first;
    // Swapping 2 and 5 in A B C D E: B moves to 5, giving A C D E B, then E moves from 4 to 2,
    // giving A E C D B. Both layers are held by pointer, so the shift of E in between does no
    // harm.
    MoveLayerInList(lower, std::max(a, b));
    MoveLayerInList(upper, std::min(a, b));

    int32_t x1 = 0, y1 = 0, w1 = 0, h1 = 0, x2 = 0, y2 = 0, w2 = 0, h2 = 0;
    GetLayerBounds(first, first->shown, &x1, &y1, &w1, &h1);
    GetLayerBounds(second, second->shown, &x2, &y2, &w2, &h2);
    // A layer wholly off the picture covers nothing, so the swap changes no pixel.
    if (OffPicture(bg, x1, y1, w1, h1) || OffPicture(bg, x2, y2, w2, h2)) return ERR_NONE;
    UnionRect(&x1, &y1, &w1, &h1, x2, y2, w2, h2);
    MarkDirtyRect(x1, y1, w1, h1);
    return ERR_NONE;
}

void PlaceLayer(tbLayer* layer, const int32_t* prevSize, int32_t x, int32_t y,
                int32_t noRefresh, uint32_t flags, RefreshList* list) {
    // The original, current and shown frames may be one record or separate ones. They are moved in
    // that order, each distinct record once, because a separate shown frame takes its place from
    // the current one.
    NoteLayerAreaChanged(layer);
    LayerFrame* s = layer->shown;
    const bool outer = layer->shadowOn || layer->borderOn;
    int32_t bx = 0, by = 0, bw = 0, bh = 0;
    // The bounds with border and shadow are taken before the move; afterwards the frame no longer
    // tells where they were.
    if (outer) GetLayerBounds(layer, s, &bx, &by, &bw, &bh);
    // The larger of the old and new size is used, so a layer that shrank together with the move
    // still has its former area refreshed.
    const int32_t width = prevSize ? std::max(s->width, prevSize[2]) : s->width;
    const int32_t height = prevSize ? std::max(s->height, prevSize[3]) : s->height;
    int32_t rx = s->left, ry = s->top, rw = width, rh = height;
    if (x != kKeepPosition || y != kKeepPosition) {
        LayerFrame* o = layer->original;
        // An axis left at kKeepPosition takes the original frame's anchor coordinate, because
        // PlaceLayerFrame needs both. Offsets count from that same anchor, added in 64 bits.
        if (flags & PLACE_RELATIVEX)
            x = int32_t(int64_t{x} + o->x);
        else if (x == kKeepPosition)
            x = o->x;
        if (flags & PLACE_RELATIVEY)
            y = int32_t(int64_t{y} + o->y);
        else if (y == kKeepPosition)
            y = o->y;
        const int32_t oldLeft = s->left, oldTop = s->top;
        PlaceLayerFrame(layer, o, x, y);
        LayerFrame* c = layer->current;
        if (c && c != o) PlaceLayerFrame(layer, c, x, y);
        if (s != c && s != o && c) {
            // The shown frame is a display-scaled copy of the current one.
            const display::DisplayRecord* d = display::CurrentDisplay();
            s->left = int32_t(c->left * d->scale.scaleFactorX);
            s->top = int32_t(c->top * d->scale.scaleFactorY);
        }
        // One box covers the old and the new place: a layer 50 wide going from left 100 to 130
        // gives rx 100 and rw 30 + 50 = 80. The distance is computed in 64 bits and the result
        // capped, so a far jump cannot turn negative.
        rx = std::min(oldLeft, s->left);
        ry = std::min(oldTop, s->top);
        rw = int32_t(std::min<int64_t>(std::abs(int64_t{s->left} - oldLeft) + width, INT32_MAX));
        rh = int32_t(std::min<int64_t>(std::abs(int64_t{s->top} - oldTop) + height, INT32_MAX));
    }
    // The frames have moved by now; noRefresh suppresses just the recording of the area.
    if (noRefresh) return;
    if (outer) {
        // First the outer bounds from before the move, then those from after it, so that border
        // and shadow vanish from the old place and appear at the new one.
        UnionRect(&rx, &ry, &rw, &rh, bx, by, bw, bh);
        GetLayerBounds(layer, s, &bx, &by, &bw, &bh);
        UnionRect(&rx, &ry, &rw, &rh, bx, by, bw, bh);
    }
    if (list)
        AddRefreshRect(list, rx, ry, rw, rh, 1);
    else
        MarkDirtyRect(rx, ry, rw, rh);
}

void SetLayerGeometry(tbLayer* layer, LayerGeometryRect* prev, int32_t x, int32_t y,
                      int32_t width, int32_t height, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
                      gfx::BitmapHandle* alpha, uint32_t flags) {
    NoteLayerAreaChanged(layer);
    LayerFrame* s = layer->shown;
    s->width = width;
    s->height = height;
    if (layer->type == LAYER_LINE) {
        if (!(flags & GEOMETRY_KEEPLINEPOS)) {
            s->left = x;
            s->top = y;
        }
    } else {
        // The anchor offset comes from srcWidth and srcHeight, not from the new size passed in: x
        // 200 with srcWidth 80 and anchorX 0.5 gives left 160. The caller must have set the source
        // size first.
        s->left = x - int32_t(s->srcWidth * layer->anchorX);
        s->top = y - int32_t(s->srcHeight * layer->anchorY);
    }
    // The three planes are exchanged as a set: with a bitmap given, a null mask or alpha drops the
    // old one. A handle passed back in unchanged is kept, since freeing it would leave the frame
    // holding freed memory.
    if (bitmap) {
        if (s->bitmap != bitmap) gfx::FreeColorBitmap(s->bitmap);
        if (s->mask != mask) gfx::FreeMask(s->mask);
        if (s->alpha != alpha) gfx::FreeAlphaChannel(s->alpha);
        s->bitmap = bitmap;
        s->mask = mask;
        s->alpha = alpha;
    }
    // Filled after the frame has its new place, so the union below is the new rectangle alone and
    // the caller has a previous one for its next call.
    if (prev->width == -1) {
        prev->x = s->left;
        prev->y = s->top;
        prev->width = width;
        prev->height = height;
    }
    if (display::IsAsyncDrawLayer(layer)) {
        // Whoever draws into the layer makes its own planes anew.
        display::BroadcastAsyncDrawEvent(display::ADQ_LAYERREMOVED, reinterpret_cast<uintptr_t>(layer));
    } else {
        // Working planes are remade where the frame had them and not added where it had none.
        // Their contents do not carry over.
        if (s->workBitmap) {
            gfx::FreeColorBitmap(s->workBitmap);
            s->workBitmap = gfx::AllocColorBitmap(width, height, 0, nullptr);
        }
        if (s->workMask) {
            gfx::FreeMask(s->workMask);
            s->workMask = gfx::AllocMask(s->bitmap, width, height, true, nullptr, 0);
        }
        if (s->workAlpha) {
            gfx::FreeAlphaChannel(s->workAlpha);
            s->workAlpha = gfx::AllocAlphaChannel(width, height, true, nullptr, 0);
        }
        FreeLayerFrameCache(s);
    }
    // The geometry is in place even when nothing is marked dirty, so a hidden layer has the right
    // size once it is shown.
    if (layer->hidden || layer->deferred || prev->noRefresh) return;
    const int32_t rx = std::min(prev->x, s->left), ry = std::min(prev->y, s->top);
    // Distance plus the larger size may exceed the tight union: 100 wide at 10 becoming 60 wide at
    // 30 marks 120 columns from 10, though 100 would do. It never falls short.
    const int64_t rw = std::abs(int64_t{prev->x} - s->left) + std::max(prev->width, width);
    const int64_t rh = std::abs(int64_t{prev->y} - s->top) + std::max(prev->height, height);
    MarkDirtyRect(rx, ry, int32_t(std::min<int64_t>(rw, INT32_MAX)), int32_t(std::min<int64_t>(rh, INT32_MAX)));
}

ErrorCode SetLayersVisible(std::span<tbLayer* const> layers, int32_t x, int32_t y, int32_t hide) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    image::BGPicNode* bg = CurrentBGPic();
    const size_t count = layers.size();
    int32_t ux = 0, uy = 0, uw = 0, uh = 0;
    if (!hide && count) {
        for (size_t i = 0; i < count; ++i) {
            const LayerFrame* o = layers[i]->original;
            // The first member seeds the union, so the zero start values do not pull the picture's
            // corner into it.
            if (i == 0)
                ux = o->anchorLeft, uy = o->anchorTop, uw = o->srcWidth, uh = o->srcHeight;
            else
                UnionRect(&ux, &uy, &uw, &uh, o->anchorLeft, o->anchorTop, o->srcWidth, o->srcHeight);
        }
        // A single layer resolves special positions with its own size and anchor; a group does so
        // as one box with the union's size and no anchor.
        if (count == 1) {
            const tbLayer* single = layers[0];
            const LayerFrame* o = single->original;
            if (x != kKeepPosition) x = gfx::ResolveX(x, o->srcWidth, 0, single->anchorX);
            if (y != kKeepPosition) y = gfx::ResolveY(y, o->srcHeight, 0, single->anchorY);
        } else {
            if (x != kKeepPosition) x = gfx::ResolveX(x, uw, 0, 0.0);
            if (y != kKeepPosition) y = gfx::ResolveY(y, uh, 0, 0.0);
        }
    }
    bg->layersChanged = 1;
    display::DisplayRecord* d = display::CurrentDisplay();
    RefreshList* list = nullptr;
    // For other outputs the areas of all layers are gathered in the shared list and flushed once
    // after the loop. With the BGPic as output the list stays null and PlaceLayer marks the areas
    // dirty itself.
    if (d->output.outputType != display::kOutputBGPic) {
        ResetSharedRefreshList();
        list = SharedRefreshList();
    }
    for (tbLayer* layer : layers) {
        // Set before PlaceLayer reports the area, so a refresh of that area meets the layer in its
        // new state.
        layer->hidden = hide;
        int32_t px = x, py = y;
        // A member at x 140 in a union starting at 100, shown at x 300, goes to 140 + 300 - 100 =
        // 340.
        if (!hide && count > 1) {
            // A group keeps its shape: every member moves by the offset of
            // the union's top-left corner.
            if (x != kKeepPosition) px = int32_t(int64_t{layer->original->x} + x - ux);
            if (y != kKeepPosition) py = int32_t(int64_t{layer->original->y} + y - uy);
        }
        PlaceLayer(layer, nullptr, px, py, 0, 0, list);
    }
    if (list) {
        FlushDirtyRects(list);
        // The list is shared, so it is emptied for its next user.
        list->count = 0;
    }
    return ERR_NONE;
}

ErrorCode SetSelectedLayersVisible(const LayerRef& ref, int32_t x, int32_t y, int32_t hide) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    image::BGPicNode* bg = CurrentBGPic();
    // Members are gathered before one is changed, so an error halfway through a group leaves every
    // layer's visibility and place as it was.
    std::vector<tbLayer*> chosen;
    int32_t state = 0;
    do {
        tbLayer* layer = nullptr;
        if (ErrorCode err = NextSelectedLayer(ref, bg, &layer, &state, nullptr)) {
            if (hide) bg->layersChanged = 1;
            return err;
        }
        // The walk ends with a null layer or with state -1 after the last one. An empty selection
        // is no error: SetLayersVisible then just marks the picture's layers changed.
        if (!layer) break;
        chosen.push_back(layer);
    } while (state != -1);
    return SetLayersVisible(chosen, x, y, hide);
}

ErrorCode DisableDisplayLayers(display::DisplayRecord* d) {
    // The checks come first: while drawing is redirected the display's
    // layers flag is parked, so an early "already off" would hide them.
    if (display::DisplayHasAsyncDraws(d)) return ERR_LAYERSWITCH;
    if (d->output.outputType != display::kOutputDisplay) return ERR_LAYERSON;
    if (d->scale.layerScale) return ERR_NODISLAYERS;
    // Repeating the call succeeds without halting the videos again.
    if (!d->output.layersOn) return ERR_NONE;
    // Video layers stop (they stay bound to their videos); the layers stay
    // in the list: switching layers on brings them back.
    if (d->bgpic && GetVideoHooks().haltVideoLayer)
        for (tbLayer* layer = FirstLayer(d->bgpic); layer; layer = NextLayer(layer))
            if (layer->type == LAYER_VIDEO) GetVideoHooks().haltVideoLayer(layer);
    d->output.layersOn = 0;
    return ERR_NONE;
}

}  // namespace tb::layers
