/*
 * Changes a layer through an edit: a copy of the layer and of its as-created frame, which callers
 * alter and the commit then compares with the live layer. The calls run Begin, changes to the
 * edit, Commit, End; End frees the edit's frame. The commit copies the style fields to the live
 * layer and then makes it anew at the same index, moves it, rebuilds its frames or only refreshes
 * its area, as the change bits ask. Changed areas go into the caller's refresh list, for a move or
 * a new layer both before and after, so that the old and the new place are redrawn.
 */
#include "scene/layering/layer_style.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scene/records/display.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "scene/layers/shown_objects.h"
#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/layers/layer_index.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/filters.h"
#include "scene/layers/frame_records.h"
#include "scene/drawing/async_draw.h"
#include "scene/drawing/clip_region.h"

namespace tb::layers {

namespace {

// A frame of that type with nothing in it but its variant record.
LayerFrame* NewFrameOfType(uint32_t type) {
    switch (FrameVariantOf(type)) {
        case FrameVariant::Shape: return NewShapeLayerFrame();
        case FrameVariant::Text: return NewTextLayerFrame();
        case FrameVariant::Path: return NewPathLayerFrame();
        default: return NewLayerFrame();
    }
}

// A copy of the as-created frame without planes, caches or private clip
// region; the variant record is copied.
LayerFrame* CopyFrame(uint32_t type, const LayerFrame* original) {
    switch (FrameVariantOf(type)) {
        case FrameVariant::Text: return CloneTextFrame(original);
        case FrameVariant::Path: return CloneVectorPathFrame(original);
        default: break;
    }
    LayerFrame* f = NewLayerFrame();
    if (!f) return nullptr;
    *f = *original;
    // The struct copy above also copied the original's plane pointers. They are cleared so that
    // the two frames never lead to the same planes.
    f->bitmap = f->mask = f->alpha = nullptr;
    f->workBitmap = f->workMask = f->workAlpha = nullptr;
    f->fxBitmap = f->fxMask = f->fxAlpha = nullptr;
    f->borderBitmap = f->borderMask = f->borderAlpha = nullptr;
    f->shadowAlpha = nullptr;
    // A private clip region belongs to the original frame, so the copy goes without it; a shared
    // one stays set.
    if (f->clipRegionPrivate) f->clipRegion = nullptr;
    f->clipRegionPrivate = 0;
    // Both variant fields are set again only once the shape record is cloned, so that the copy
    // never holds the original's record.
    f->variant = nullptr;
    f->freeVariant = nullptr;
    if (original->variant && FrameVariantOf(type) == FrameVariant::Shape) {
        f->variant = CloneShapeFrameRecord(original->variant);
        if (!f->variant) {
            delete f;
            return nullptr;
        }
        f->freeVariant = FreeShapeFrameRecord;
    }
    return f;
}

// Compares the settings even while the shadow is off on both sides: a new colour alone counts as a
// change and drops the caches.
bool SameShadow(const tbLayer& a, const tbLayer& b) {
    return a.shadowOn == b.shadowOn && a.shadowColor == b.shadowColor && a.shadowSize == b.shadowSize &&
           a.shadowDir == b.shadowDir && a.shadowRadius == b.shadowRadius && a.shadowSigma == b.shadowSigma;
}

bool SameBorder(const tbLayer& a, const tbLayer& b) {
    return a.borderOn == b.borderOn && a.borderColor == b.borderColor && a.borderSize == b.borderSize;
}

// The original, current and shown pointers may lead to the same frame; going through the distinct
// ones frees each shadow plane once.
void DropShadowCaches(tbLayer* layer) {
    FreeLayerShadowCache(layer);
    LayerFrame* frames[3];
    for (int32_t i = 0, n = DistinctFrames(layer, frames); i < n; ++i) {
        gfx::FreeAlphaChannel(frames[i]->shadowAlpha);
        frames[i]->shadowAlpha = nullptr;
    }
}

// Frees a frame's private copy of a clip region and lets it use `region`.
void SetFrameClip(LayerFrame* f, display::ClipRegion* region) {
    if (f->clipRegionPrivate && f->clipRegion) {
        display::FreePrivateClipRegion(f->clipRegion);
    }
    // The frame only borrows the region: with the flag at 0, a later call here does not free it.
    // Null leaves the frame without a clip.
    f->clipRegion = region;
    f->clipRegionPrivate = 0;
}

// Sends the layer-removed event with the layer's address as its id, although the layer stays in
// its place.
void TellAsyncDraw(tbLayer* layer) {
    if (display::IsAsyncDrawLayer(layer))
        display::BroadcastAsyncDrawEvent(display::ADQ_LAYERREMOVED, reinterpret_cast<uintptr_t>(layer));
}

// Null is a valid result for a layer without a name, so running out of memory is told apart by
// *failed.
char* CopyName(const char* name, bool* failed) {
    *failed = false;
    if (!name) return nullptr;
    const size_t n = std::strlen(name) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(copy, name, n);
    return copy;
}

// Makes the layer anew in place from the edit (step d of the commit).
ErrorCode RecreateLayer(tbLayer** inout, LayerStyleEdit* e, RefreshList* list) {
    tbLayer* layer = *inout;
    LayerFrame* f = e->frame;
    // Printed at a new cursor, the text's reader placed the frame there.
    // Otherwise the frame keeps its position (the old one, or where the
    // new content put it) unless a new one is given.
    if (!(e->changes & STYLECHANGE_CURSOR)) {
        // The sum is formed in 64 bits so that it cannot overflow. From x 100, a relative -30
        // gives 70, an absolute -30 gives -30 and kKeepPosition leaves 100.
        const int32_t nx = (e->relative & PLACE_RELATIVEX) ? int32_t(int64_t{f->x} + e->x)
                           : e->x == kKeepPosition      ? f->x
                                                        : e->x;
        const int32_t ny = (e->relative & PLACE_RELATIVEY) ? int32_t(int64_t{f->y} + e->y)
                           : e->y == kKeepPosition      ? f->y
                                                        : e->y;
        if (e->style.type == LAYER_LINE && !e->lineEndsGiven) {
            // The end points are stored apart from the frame's position and have to move by the
            // same distance: a frame going from x 10 to 25 adds 15 to both x values. Ends that
            // were given are already in place.
            if (ShapeFrameRecord* r = ShapeRecordOf(LAYER_LINE, f)) {
                const int32_t dx = nx - f->x, dy = ny - f->y;
                r->lineX1 += dx, r->lineX2 += dx, r->lineY1 += dy, r->lineY2 += dy;
            }
        }
        f->x = nx;
        f->y = ny;
    }
    // Where the image's top-left lands for the anchor point (x, y).
    f->anchorLeft = f->x - int32_t(f->srcWidth * e->transform.anchorX);
    // With y 200, height 50 and anchorY 0.5 the top is 200 - 25 = 175.
    f->anchorTop = f->y - int32_t(f->srcHeight * e->transform.anchorY);
    // The old area is noted before the new layer takes this one's place.
    AddLayerDirtyRect(list, layer, layer->shown);

    bool nameFailed = false;
    // Copied while the old layer still exists; the copy is either handed to the new layer or freed
    // below.
    char* name = CopyName(layer->name, &nameFailed);
    if (nameFailed) return ERR_MEM;
    image::BGPicNode* bg = CurrentBGPic();
    const int32_t position = GetLayerIndex(layer);
    e->transform.anchorX = layer->anchorX;
    e->transform.anchorY = layer->anchorY;
    // New content may have another size, so the matrix is worked out again for it.
    UpdateLayerMatrix(&e->transform, f->srcWidth, f->srcHeight);

    tbLayer& copy = e->style;
    // The style copy leads to the edit's frame only during the render and is cleared right after,
    // as the edit keeps owning that frame.
    copy.original = copy.current = copy.shown = f;
    copy.name = nullptr;
    uint32_t flags = ADDLAYER_REPLACE | (e->typeChanged ? 128u : 0u) | (copy.hidden ? ADDLAYER_HIDDEN : 0u);
    const RenderRequest request{position, nullptr};
    const ErrorCode err = RenderLayerFrame(&copy, f, nullptr, &e->transform, flags, &request);
    copy.original = copy.current = copy.shown = nullptr;
    tbLayer* fresh = err ? nullptr : GetLayerByIndex(bg, position);
    // Nothing took the layer's place: the name copy is freed and *inout still points to the old
    // layer.
    if (!fresh || fresh == layer) {
        std::free(name);
        return err;
    }
    CopyLayerStyleFields(fresh, &copy);
    // Follows the copying of the style fields, so that no cache built before them stays in use.
    FreeLayerCaches(fresh);
    // A path layer remembers the path it shows.
    if (fresh->type == LAYER_VECTORPATH) fresh->source = fresh->origin = copy.source;
    std::memcpy(fresh->group, copy.group, sizeof fresh->group);
    // The new layer takes ownership of the copied name in place of its own.
    std::free(fresh->name);
    fresh->name = name;
    NoteLayerNamed(fresh);
    if (e->changes & STYLECHANGE_CLIP) SetFrameClip(fresh->original, e->clip);
    *inout = fresh;
    AddLayerDirtyRect(list, fresh, fresh->shown);
    return ERR_NONE;
}

}  // namespace

ErrorCode CheckCustomMatrix(const double m[4]) {
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(m[i])) return ERR_WRONGUSAGE;
    // This also refuses matrices that could be inverted: the quarter turn {0, 1, -1, 0} has
    // determinant 1 but a zero first element.
    if (m[0] == 0.0 || m[3] == 0.0) return ERR_WRONGUSAGE;
    // A matrix that flattens the image has no inverse: everything that maps
    // back from the screen would divide by its determinant.
    const double det = m[0] * m[3] - m[1] * m[2];
    // The limit grows with the square of the largest element, so plain scaling passes at any
    // ordinary size: {0.001, 0, 0, 0.001} has determinant 1e-6 against a limit of 1e-15. {2, 1, 4,
    // 2} has determinant 0 and fails.
    const double scale = std::max({std::fabs(m[0]), std::fabs(m[1]), std::fabs(m[2]), std::fabs(m[3])});
    // Finite elements can still overflow in the product, as 1e200 * 1e200 does, hence the check on
    // the determinant itself.
    if (!std::isfinite(det) || std::fabs(det) <= 1e-9 * scale * scale) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

ErrorCode BeginLayerStyleEdit(const tbLayer* layer, uint32_t newType, LayerStyleEdit* e) {
    // A plain struct copy: pointers in it, such as the name, are still the live layer's.
    e->style = *layer;
    e->transform = layer->transform;
    e->typeChanged = newType != layer->type;
    if (e->typeChanged) {
        e->frame = NewFrameOfType(newType);
        if (e->frame) {
            e->frame->x = layer->original->x;
            e->frame->y = layer->original->y;
            e->frame->clipRegion = layer->original->clipRegionPrivate ? nullptr : layer->original->clipRegion;
        }
    } else {
        e->frame = CopyFrame(layer->type, layer->original);
    }
    if (!e->frame) return ERR_MEM;
    e->style.type = newType;
    // Cleared so that nothing done to the copy reaches the live layer's frames.
    e->style.original = e->style.current = e->style.shown = nullptr;
    return ERR_NONE;
}

void EndLayerStyleEdit(LayerStyleEdit* e) {
    FreeLayerFrame(e->frame);
    e->frame = nullptr;
}

ErrorCode CommitLayerStyleEdit(tbLayer** inout, LayerStyleEdit* e, RefreshList* list) {
    tbLayer* layer = *inout;
    NoteLayerAreaChanged(layer);
    tbLayer& copy = e->style;
    const bool filters = e->changes & STYLECHANGE_FILTERS;
    UpdateGeometryFilterFlag(&copy);
    // Setting the same filters again keeps the caches, as only a real difference in the bytes
    // frees them.
    if (filters && std::memcmp(copy.filters, layer->filters, sizeof copy.filters) != 0) FreeLayerCaches(layer);
    const bool shadowChanged = !SameShadow(copy, *layer) || filters;
    const bool borderChanged = !SameBorder(copy, *layer) || filters;
    // A border change drops the shadow caches too, while a shadow change alone keeps the border
    // cache. The filter bit counts as both.
    if (shadowChanged || borderChanged) {
        DropShadowCaches(layer);
        if (borderChanged) FreeLayerBorderCache(layer);
        AddLayerDirtyRect(list, layer, layer->shown);
    }
    const bool anchorChanged = e->transform.anchorX != layer->anchorX || e->transform.anchorY != layer->anchorY;
    // From here on the live layer carries the new style, so every comparison with the old one has
    // to come before.
    CopyLayerStyleFields(layer, &copy);
    layer->anchorX = e->transform.anchorX;
    layer->anchorY = e->transform.anchorY;

    const uint32_t c = e->changes;
    // Making the layer anew also handles position, clip and transform, so content goes first and
    // skips the steps below.
    if (c & STYLECHANGE_CONTENT) return RecreateLayer(inout, e, list);
    if (c & (STYLECHANGE_POSITION | STYLECHANGE_TRANSFORM | STYLECHANGE_CLIP)) {
        bool transform = c & STYLECHANGE_TRANSFORM;
        if (c & STYLECHANGE_POSITION) {
            int32_t x = e->x, y = e->y;
            const LayerFrame* f = e->frame;
            // Only absolute coordinates are resolved against size and anchor; relative distances
            // and kKeepPosition go to PlaceLayer unchanged.
            if (x != kKeepPosition && !(e->relative & PLACE_RELATIVEX))
                x = gfx::ResolveX(x, f->srcWidth, 0, layer->anchorX);
            if (y != kKeepPosition && !(e->relative & PLACE_RELATIVEY))
                y = gfx::ResolveY(y, f->srcHeight, 0, layer->anchorY);
            // A new anchor keeps the anchor point where the layer's x and y
            // are: the image moves around it.
            if (anchorChanged && x == kKeepPosition && y == kKeepPosition) {
                x = layer->original->x;
                y = layer->original->y;
            }
            AddLayerDirtyRect(list, layer, layer->shown);
            PlaceLayer(layer, nullptr, x, y, 1, e->relative, list);
            // With a transform to follow, the new area is known only after the rebuild, which adds
            // it below.
            if (!transform) AddLayerDirtyRect(list, layer, layer->shown);
        } else {
            AddLayerDirtyRect(list, layer, layer->shown);
        }
        if (c & STYLECHANGE_CLIP) {
            LayerFrame* frames[3];
            const int32_t n = DistinctFrames(layer, frames);
            SetFrameClip(layer->original, e->clip);
            if (n > 1 && e->clip) {
                // The other frames clip through copies transformed as they
                // are: made anew with the frames.
                transform = true;
            } else {
                // Does nothing for a single frame; with several, this is reached only when the
                // clip is removed, so null is what they get.
                for (int32_t i = 1; i < n; ++i) SetFrameClip(frames[i], e->clip);
            }
        }
        if (transform) {
            UpdateLayerMatrix(&e->transform, e->frame->srcWidth, e->frame->srcHeight);
            // Stored before the rebuild, which is handed only the layer and not the edit.
            layer->transform = e->transform;
            if (ErrorCode err = RebuildLayerFrame(layer, REBUILD_FOLLOW)) return err;
            AddLayerDirtyRect(list, layer, layer->shown);
            return ERR_NONE;
        }
        layer->transform = e->transform;
        if (filters) TellAsyncDraw(layer);
        return ERR_NONE;
    }
    // The filter or cursor bit alone ends here; the steps below need STYLECHANGE_STYLE as well.
    if (!(c & STYLECHANGE_STYLE)) return ERR_NONE;
    if (filters) TellAsyncDraw(layer);
    AddLayerDirtyRect(list, layer, layer->shown);
    return ERR_NONE;
}

}  // namespace tb::layers
