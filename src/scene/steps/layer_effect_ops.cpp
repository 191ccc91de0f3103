/*
 * Changes or removes layers of the current picture and sees to it that the affected area is drawn
 * again. Effect changes measure the layer before and after and mark the joint area; removals
 * gather their layers first and refresh once at the end. Whether the output is the picture or the
 * display decides how, or if, the screen is refreshed. Checks that can refuse a command run before
 * the first change, so an error from them leaves the layers as they were.
 */
#include "scene/steps/layer_effect_ops.h"

#include "scene/compositor/compositor.h"
#include "scene/compositor/dirty_rects.h"
#include "scene/compositor/layer_image.h"
#include "scene/drawing/async_draw.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display.h"

namespace tb::layers {

namespace {

// The steps both effect commands share; apply sets the fields.
template <typename Apply>
ErrorCode ChangeLayerEffect(int32_t position, bool shadow, int32_t on, Apply apply) {
    if (ErrorCode err = CheckLayerPosition(position)) return err;
    image::BGPicNode* bg = CurrentBGPic();
    tbLayer* layer = GetLayerByIndex(bg, position);
    if (!layer) return ERR_LAYERRANGE;
    const int32_t wasOn = shadow ? layer->shadowOn : layer->borderOn;
    // Switching off what is off ends here, before the picture is marked as changed or a cache is
    // dropped. Setting an effect that is already on goes through, since its values may differ.
    if (!on && !wasOn) return ERR_NONE;
    bg->layersChanged = 1;
    int32_t x = 0, y = 0, w = 0, h = 0;
    // Measured before apply, because the area the old effect covered must be redrawn as well.
    GetLayerBounds(layer, layer->shown, &x, &y, &w, &h);
    // The shadow is cast by the bordered image, so a border change drops it too.
    if (!shadow) FreeLayerBorderCache(layer);
    FreeLayerShadowCache(layer);
    apply(layer);
    // Both areas are needed when the effect stays or comes on: a border going from 10 to 4
    // uncovers pixels that only the old bounds contain, while one going from 4 to 10 needs the new
    // ones. When switching off, the old bounds are used alone.
    if (on) {
        int32_t nx = 0, ny = 0, nw = 0, nh = 0;
        GetLayerBounds(layer, layer->shown, &nx, &ny, &nw, &nh);
        UnionRect(&x, &y, &w, &h, nx, ny, nw, nh);
    }
    MarkDirtyRect(x, y, w, h);
    return ERR_NONE;
}

// Removes the layers chosen, refreshed at once unless the output is the
// picture.
void RemoveChosenLayers(tbLayer* const* chosen, int32_t count) {
    image::BGPicNode* bg = CurrentBGPic();
    display::DisplayRecord* d = display::CurrentDisplay();
    if (d->output.outputType == display::kOutputBGPic) {
        for (int32_t i = 0; i < count; ++i) RemoveLayerNode(chosen[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    } else {
        // The shared list is emptied first so that the flush covers just these removals, and its
        // count is reset afterwards so that the areas are not drawn again by its next user.
        ResetSharedRefreshList();
        RefreshList* list = SharedRefreshList();
        for (int32_t i = 0; i < count; ++i) RemoveLayerNode(chosen[i], 0, nullptr, nullptr, nullptr, nullptr, list, 1);
        FlushDirtyRects(list);
        list->count = 0;
    }
    bg->layersChanged = 1;
}

}  // namespace

ErrorCode SetLayerShadowAt(int32_t position, const ShadowSpec& s) {
    // NaN is refused with the other bad values.
    if (s.size < 0 || !(s.radius >= 1.0) || !(s.sigma > 0.0)) return ERR_WRONGUSAGE;
    return ChangeLayerEffect(position, true, s.on, [&](tbLayer* layer) {
        if (!s.on) {
            // Only the switch is cleared; colour, size and the other values stay in the layer.
            layer->shadowOn = 0;
            return;
        }
        layer->shadowOn = 1;
        layer->shadowColor = s.color;
        layer->shadowSize = s.size;
        layer->shadowDir = s.direction;
        layer->shadowRadius = s.radius;
        layer->shadowSigma = s.sigma;
    });
}

ErrorCode SetLayerBorderAt(int32_t position, const BorderSpec& b) {
    // Tested before the position, so a bad size is reported even for a layer that does not exist.
    if (b.size < 1) return ERR_WRONGUSAGE;
    return ChangeLayerEffect(position, false, b.on, [&](tbLayer* layer) {
        if (!b.on) {
            layer->borderOn = 0;
            return;
        }
        layer->borderOn = 1;
        layer->borderColor = b.color;
        layer->borderSize = b.size;
    });
}

ErrorCode RemoveSelectedLayers(const LayerRef& ref) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    image::BGPicNode* bg = CurrentBGPic();
    constexpr int32_t kMaxRemovedAtOnce = 256;
    // Layers are collected here and removed after the loop. Removing them while selecting would
    // pull layers out from under the search and could leave a group half removed on an error.
    tbLayer* chosen[kMaxRemovedAtOnce];
    int32_t count = 0, state = 0;
    do {
        tbLayer* layer = nullptr;
        if (ErrorCode err = NextSelectedLayer(ref, bg, &layer, &state, nullptr)) return err;
        if (!layer) break;
        if (display::IsAsyncDrawLayer(layer)) return ERR_REMADLAYER;
        // Stands before the store, so a 257th layer ends the command instead of writing past the
        // array.
        if (count == kMaxRemovedAtOnce) return ERR_INTERNAL;
        chosen[count++] = layer;
    } while (state != -1);
    RemoveChosenLayers(chosen, count);
    return ERR_NONE;
}

ErrorCode FreeLayersOfPicture(bool keep) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    image::BGPicNode* bg = CurrentBGPic();
    display::DisplayRecord* d = display::CurrentDisplay();
    // All layers are examined before any is freed, so one refused layer keeps the whole set.
    for (tbLayer* layer = FirstLayer(bg); layer; layer = NextLayer(layer))
        if (display::IsAsyncDrawLayer(layer)) return ERR_REMADLAYER;
    const bool selected = d->output.outputType == display::kOutputBGPic;
    if (selected && bg != d->bgpic && keep) return ERR_WRONGUSAGE;
    bg->layersChanged = 1;
    if (!keep) {
        FreeAllLayers(bg, 1, 1);
        // A selected picture that the display shows gets its full area queued; without a selection
        // the picture is composed at once, now without layers. A selected picture that is not the
        // display's needs no refresh.
        if (selected && bg == d->bgpic)
            AddRefreshRect(&d->refreshList, 0, 0, bg->shownWidth, bg->shownHeight, 1);
        else if (!selected)
            ComposeIntoScreen(d, bg);
        return ERR_NONE;
    }
    // Composing comes before freeing here, the reverse of the branch above, because the layers
    // must still exist to be drawn into what is kept.
    ComposeIntoScreen(d, bg);
    FreeAllLayers(bg, 1, 1);
    return ERR_NONE;
}

}  // namespace tb::layers
