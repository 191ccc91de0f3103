/*
 * Plays a queue of layer moves against the current background picture in three passes. The first
 * carries out entries that name a layer by position, undo an object or insert a brush; the second
 * walks the layers and matches the remaining entries by origin; the third adds a layer for entries
 * that matched none. The passes share two marks on the entry: handled, which keeps later passes
 * off it, and area, the rectangle to redraw. Areas are merged and marked dirty after the last
 * pass, so the steps before it ask for no refresh where they can. An error ends the run at once
 * and leaves the moves made so far in place.
 */
#include "anim/move_queue_run.h"
#include "scene/layers/shown_objects.h"

#include <algorithm>

#include "common/error_arg.h"
#include "scene/layers/shown_anims.h"
#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/coords.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/layer_order.h"
#include "scene/layers/layer.h"
#include "scene/moves/move_queue.h"
#include "anim/object_layers.h"
#include "scene/drawing/async_draw.h"
#include "scene/layering/layer_style_changes.h"
#include "scene/layers/text_objects.h"

namespace tb::anim {

namespace {

using kernel::ObjectID;
using layers::MoveArea;
using layers::MoveEntry;
using layers::MoveQueue;
using layers::tbLayer;

MoveArea BoundsArea(tbLayer* layer) {
    MoveArea a;
    if (!layer->shown) return a;
    int32_t x, y, w, h;
    layers::GetLayerBounds(layer, layer->shown, &x, &y, &w, &h);
    a.set = true;
    a.x1 = x;
    a.y1 = y;
    // Corners are inclusive: x = 10 with w = 5 gives x2 = 14. The sum is done in 64 bits and
    // capped, so a layer far to the right cannot wrap to a negative edge.
    a.x2 = int32_t(std::min<int64_t>(int64_t{x} + w - 1, INT32_MAX));
    a.y2 = int32_t(std::min<int64_t>(int64_t{y} + h - 1, INT32_MAX));
    return a;
}

// Both edges of the area are inclusive while the picture's size is not: x2 = 0 still touches
// column 0, but x1 equal to shownWidth is already outside.
bool TouchesPicture(const MoveArea& a, const image::BGPicNode* bg) {
    return a.set && bg && a.x2 >= 0 && a.x1 < bg->shownWidth && a.y2 >= 0 && a.y1 < bg->shownHeight;
}

// An empty rectangle yields an unset area, so a call that leaves its zero-initialised outputs
// alone causes no redraw.
MoveArea RectArea(int32_t x, int32_t y, int32_t w, int32_t h) {
    MoveArea a;
    if (w <= 0 || h <= 0) return a;
    a.set = true;
    a.x1 = x;
    a.y1 = y;
    a.x2 = int32_t(std::min<int64_t>(int64_t{x} + w - 1, INT32_MAX));
    a.y2 = int32_t(std::min<int64_t>(int64_t{y} + h - 1, INT32_MAX));
    return a;
}

// The entry counts as handled even when the layer lies off the picture and no area is stored;
// otherwise the third pass would take it up again.
void StoreBounds(tbLayer* layer, MoveEntry* e) {
    const MoveArea a = BoundsArea(layer);
    if (TouchesPicture(a, layers::CurrentBGPic())) e->area = a;
    e->handled = true;
}

// Moves a layer to the entry's position; with useHidden the entry's extra
// decides its visibility (0 shows, 1 hides, others keep), else it is shown.
void MoveEntryLayer(tbLayer* layer, MoveEntry* e, bool useHidden) {
    image::BGPicNode* bg = layers::CurrentBGPic();
    // Taken before PlaceLayer changes the position, since the old spot has to be redrawn too.
    const MoveArea before = BoundsArea(layer);
    const int32_t w = layer->original ? layer->original->srcWidth : 0;
    const int32_t h = layer->original ? layer->original->srcHeight : 0;
    const int32_t x = gfx::ResolveX(e->x, w, 0, layer->anchorX);
    const int32_t y = gfx::ResolveY(e->y, h, 0, layer->anchorY);
    layers::PlaceLayer(layer, nullptr, x, y, 1, 0, nullptr);
    const MoveArea after = BoundsArea(layer);
    if (!useHidden || e->extra == 0)
        layer->hidden = 0;
    else if (e->extra == 1)
        layer->hidden = 1;
    // A layer visible on the picture needs its old and new places redrawn. One that is now hidden,
    // or has moved off the picture, needs just the old place, and if that was outside too the area
    // is left alone.
    if (!layer->hidden && TouchesPicture(after, bg))
        e->area = layers::UnionArea(before, after);
    else if (TouchesPicture(before, bg))
        e->area = before;
    e->handled = true;
}

// An anim layer of a queue entry goes to the entry's frame, then to its
// position. The style engine may replace the layer record, so it is found
// again by its index.
ErrorCode StepEntryLayer(image::BGPicNode* bg, tbLayer* layer, MoveEntry* e) {
    const int32_t index = layers::GetLayerIndex(layer);
    // Changes the frame alone, keeping the position; extra holds the frame here.
    if (ErrorCode err = StepAnimLayer(layer, layers::kKeepPosition, layers::kKeepPosition, e->extra, true))
        return err;
    layer = layers::GetLayerByIndex(bg, index);
    if (!layer) return ERR_LAYERRANGE;
    // Passes false because extra was the frame number, which must not be read as a visibility
    // value.
    MoveEntryLayer(layer, e, false);
    return ERR_NONE;
}

bool SameOrigin(const tbLayer* layer, const ObjectID& id) {
    return layer->origin.id == id.id && layer->origin.handle == id.handle;
}

// Layers must be switched on and drawing must not be directed into a brush, anim, mask or alpha
// channel. Brush output covers anims as well, so the selected object's type picks the error.
ErrorCode CheckDoMoveOutput(const display::DisplayRecord* d) {
    if (!d->output.layersOn) return ERR_NOLAYERS;
    const image::BGPicNode* sel = d->output.selectionBGPic;
    switch (d->output.outputType) {
        case display::kOutputBrush:
            return sel && sel->selectionType == kernel::OBJ_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
        case display::kOutputMask: return ERR_SELECTMASK;
        case display::kOutputAlpha: return ERR_SELECTALPHACHANNEL;
        default: return ERR_NONE;
    }
}

// Positions are looked up when an entry's turn comes, so after an earlier entry has removed or
// inserted a layer, the same number may mean a different one.
ErrorCode FirstPass(image::BGPicNode* bg, MoveEntry* e) {
    auto layerAt = [&](tbLayer** out) -> ErrorCode {
        *out = layers::GetLayerByIndex(bg, e->target.id);
        return *out ? ERR_NONE : ERR_LAYERRANGE;
    };
    tbLayer* layer = nullptr;
    switch (e->type) {
        case MQ_UNDO: {
            int32_t x = 0, y = 0, w = 0, h = 0;
            // For an undo, x and y are no coordinates: x carries the object type and y the level,
            // where 0 is taken as 1.
            if (ErrorCode err = layers::UndoObjectLayer(uint32_t(e->x), &e->target, e->y == 0 ? 1 : e->y, 1, &x,
                                                        &y, &w, &h))
                return err;
            const MoveArea a = RectArea(x, y, w, h);
            if (TouchesPicture(a, bg)) e->area = a;
            e->handled = true;
            return ERR_NONE;
        }
        case MQ_REMOVELAYER: {
            if (ErrorCode err = layerAt(&layer)) return err;
            if (display::IsAsyncDrawLayer(layer)) return ERR_REMADLAYER;
            int32_t x = 0, y = 0, w = 0, h = 0;
            // The rectangle comes back through the arguments, as the layer must not be read once
            // it is removed.
            layers::RemoveLayerNode(layer, 1, &x, &y, &w, &h, nullptr, 1);
            const MoveArea a = RectArea(x, y, w, h);
            if (TouchesPicture(a, bg)) e->area = a;
            e->handled = true;
            return ERR_NONE;
        }
        case MQ_LAYER:
            if (ErrorCode err = layerAt(&layer)) return err;
            MoveEntryLayer(layer, e, true);
            return ERR_NONE;
        case MQ_INSERTBRUSH:
            // Here extra is the position to insert at, and the new layer is returned so that its
            // bounds can be stored.
            if (ErrorCode err = InsertObjectLayer({.position = e->extra, .type = kernel::OBJ_BRUSH,
                                                         .id = e->target, .x = e->x, .y = e->y, .noRefresh = true},
                                                        &layer))
                return err;
            StoreBounds(layer, e);
            return ERR_NONE;
        case MQ_HIDELAYER:
            if (ErrorCode err = layerAt(&layer)) return err;
            StoreBounds(layer, e);
            layer->hidden = 1;
            return ERR_NONE;
        case MQ_NEXTFRAME2:
            if (ErrorCode err = layerAt(&layer)) return err;
            // Checked here so that a wrong layer type gives ERR_WRONGUSAGE; StepAnimLayer would
            // report ERR_NOANMLAYER.
            if (layer->type != layers::LAYER_ANIM) return ERR_WRONGUSAGE;
            return StepEntryLayer(bg, layer, e);
        default: return ERR_NONE;  // matched against the layers next
    }
}

// An entry goes to the first layer, in layer order, that matches its origin and type, and is then
// spent. A layer can take several entries: two for the same brush are both applied to its first
// layer, which ends at the second one's position.
void SecondPass(image::BGPicNode* bg, MoveQueue* q, ErrorCode* error) {
    for (tbLayer* layer = layers::FirstLayer(bg); layer; layer = layers::NextLayer(layer)) {
        for (MoveEntry& e : q->entries) {
            if (e.handled || !SameOrigin(layer, e.target)) continue;
            if ((e.type == MQ_BRUSH && layer->type == layers::LAYER_BRUSH) ||
                (e.type == MQ_TEXTOBJECT && layer->type == layers::LAYER_TEXTOBJECT)) {
                MoveEntryLayer(layer, &e, false);
            } else if (e.type == MQ_HIDEBRUSH && layer->type == layers::LAYER_BRUSH) {
                StoreBounds(layer, &e);
                layer->hidden = 1;
            } else if (e.type == MQ_NEXTFRAME && layer->type == layers::LAYER_ANIM) {
                // The index is read before the step because the layer record may be replaced; the
                // inner loop and NextLayer then go on from the record found again.
                const int32_t index = layers::GetLayerIndex(layer);
                if ((*error = StepEntryLayer(bg, layer, &e))) return;
                layer = layers::GetLayerByIndex(bg, index);
                if (!layer) return;
            }
        }
    }
}

// Entries that found no layer add one on top.
ErrorCode ThirdPass(image::BGPicNode* bg, MoveEntry* e) {
    if (e->handled) return ERR_NONE;
    switch (e->type) {
        case MQ_BRUSH: {
            image::BrushNode* brush = nullptr;
            if (ErrorCode err = image::FindBrush(&e->target, &brush, 0)) return err;
            // There is no layer yet to supply an anchor, so the position is resolved with anchor
            // 0.0 and the brush's own size.
            const int32_t x = gfx::ResolveX(e->x, brush->width, 0, 0.0);
            const int32_t y = gfx::ResolveY(e->y, brush->height, 0, 0.0);
            if (ErrorCode err = display::InsertImageLayer(
                    {.type = layers::LAYER_BRUSH, .id = &e->target, .x = x, .y = y, .width = brush->width,
                      .height = brush->height, .flags = layers::ADDLAYER_DISPLAYFRAME | layers::ADDLAYER_QUIET},
                    nullptr))
                return err;
            break;
        }
        case MQ_TEXTOBJECT: {
            gfx::BitmapHandle *bm = nullptr, *mask = nullptr, *alpha = nullptr;
            int32_t w = 0, h = 0;
            // The planes are fetched just for the size, which resolving the position needs.
            if (const ErrorCode err = text::TextObjectPlanes(&e->target, &bm, &mask, &alpha, &w, &h)) return err;
            const int32_t x = gfx::ResolveX(e->x, w, 0, 0.0), y = gfx::ResolveY(e->y, h, 0, 0.0);
            if (ErrorCode err = display::InsertImageLayer(
                    {.type = layers::LAYER_TEXTOBJECT, .id = &e->target, .x = x, .y = y, .width = w, .height = h,
                      .flags = layers::ADDLAYER_DISPLAYFRAME | layers::ADDLAYER_QUIET},
                    nullptr))
                return err;
            break;
        }
        case MQ_NEXTFRAME: {
            anim::AnimObject* a = nullptr;
            if (ErrorCode err = anim::FindAnim(&e->target, &a, 0)) return err;
            int32_t frame = 0;
            // Turns the entry's frame, counted from 1, into an index from 0. With 5 frames, 3
            // gives index 2, -1 the last (4), 0 the second (1), and 6 fails with ERR_ANIMFRAME. An
            // anim of one frame stays at index 0 for 0.
            if (e->extra == 0)
                frame = a->frameCount > 1 ? 1 : 0;
            else if (e->extra == -1)
                frame = std::max(a->frameCount - 1, 0);
            else if (e->extra >= 1 && e->extra <= a->frameCount)
                frame = e->extra - 1;
            else
                return ERR_ANIMFRAME;
            display::DisplayImageArgs args;
            args.type = layers::LAYER_ANIM;
            args.id = e->target;
            args.x = gfx::ResolveX(e->x, a->width, 0, 0.0);
            args.y = gfx::ResolveY(e->y, a->height, 0, 0.0);
            args.frame = frame;
            args.flags = display::DIO_NODRAWAFTERLAYER;
            if (ErrorCode err = display::DisplayImageObject(args)) return err;
            break;
        }
        // Reached, for example, by a hide-brush entry whose brush is on no layer: there is nothing
        // sensible to add for it.
        default: return ERR_WRONGUSAGE;
    }
    // The new layer was put on top, so the layer count is also its index.
    tbLayer* top = layers::GetLayerByIndex(bg, layers::CountLayers(bg));
    if (top) StoreBounds(top, e);
    e->handled = true;
    return ERR_NONE;
}

}  // namespace

// True for the types whose target id is a layer position instead of an object's number. It has to
// agree with the cases in FirstPass that look the layer up by index.
bool MoveEntryAddressesLayer(uint32_t type) {
    return type == MQ_LAYER || type == MQ_HIDELAYER || type == MQ_REMOVELAYER || type == MQ_NEXTFRAME2;
}

ErrorCode StepAnimLayer(tbLayer* layer, int32_t x, int32_t y, int32_t frame, bool noRefresh) {
    if (layer->type != layers::LAYER_ANIM) return ERR_NOANMLAYER;
    return layers::SetLayerPositionAndFrame(layer, x, y, frame, noRefresh);
}

ErrorCode CheckMoveQueueOutput() {
    const display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_NOLAYERS;
    return CheckDoMoveOutput(d);
}

ErrorCode RunMoveQueue(MoveQueue* q) {
    if (ErrorCode err = CheckMoveQueueOutput()) return err;
    image::BGPicNode* bg = layers::CurrentBGPic();
    if (!bg) return ERR_NOLAYERS;
    bg->layersChanged = 1;
    // Every run starts afresh, so that running a queue again moves again.
    layers::ResetMoveQueueRun(q);
    // The whole queue goes through one pass before the next begins, so the origin matching sees
    // the layers as the inserts and removals left them, wherever those stand in the queue.
    for (MoveEntry& e : q->entries)
        if (ErrorCode err = FirstPass(bg, &e)) return err;
    ErrorCode err = ERR_NONE;
    SecondPass(bg, q, &err);
    if (err) return err;
    for (MoveEntry& e : q->entries)
        if (ErrorCode err3 = ThirdPass(bg, &e)) return err3;
    layers::MergeMoveAreas(q);
    // Turns inclusive corners back into a size: x1 = 10 and x2 = 14 give a width of 5. The
    // difference is taken in 64 bits because far-apart corners could overflow 32.
    for (const MoveEntry& e : q->entries)
        if (e.area.set)
            layers::MarkDirtyRect(e.area.x1, e.area.y1,
                                  int32_t(std::min<int64_t>(int64_t{e.area.x2} - e.area.x1 + 1, INT32_MAX)),
                                  int32_t(std::min<int64_t>(int64_t{e.area.y2} - e.area.y1 + 1, INT32_MAX)));
    return ERR_NONE;
}

}  // namespace tb::anim
