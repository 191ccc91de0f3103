// The move-queue commands of the layers library: AddMove collects layer
// operations, DoMove performs them on the current picture's layers without
// refreshing in between and refreshes the merged changed areas once,
// ClearMove frees a queue, NextFrame steps an anim layer.
#include <algorithm>

#include "common/error_arg.h"
#include "anim/anim_object.h"
#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/coords.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "scene/compose/compositor.h"
#include "scene/compose/layer_engine.h"
#include "scene/compose/layer_order.h"
#include "scene/layers/layer.h"
#include "scene/compose/moves/move_queue.h"
#include "libs/support/layer_args.h"
#include "libs/layers/layers_bindings.h"
#include "anim/object_layers.h"
#include "libs/layers/move_queue_commands.h"
#include "scene/records/async_draw.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "scene/compose/layer_style_changes.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using kernel::ObjectID;
using layers::MoveArea;
using layers::MoveEntry;
using layers::MoveQueue;
using layers::tbLayer;

// Entry types (object type numbers).
enum : uint32_t {
    MQ_BRUSH = 3,
    MQ_UNDO = 10,
    MQ_TEXTOBJECT = 8,
    MQ_LAYER = 22,
    MQ_HIDEBRUSH = 23,
    MQ_INSERTBRUSH = 24,
    MQ_HIDELAYER = 25,
    MQ_REMOVELAYER = 26,
    MQ_NEXTFRAME = 29,
    MQ_NEXTFRAME2 = 34,
};


bool AddressesLayer(uint32_t type) {
    return type == MQ_LAYER || type == MQ_HIDELAYER || type == MQ_REMOVELAYER || type == MQ_NEXTFRAME2;
}

MoveArea BoundsArea(vm::ScriptState*, tbLayer* layer) {
    MoveArea a;
    if (!layer->shown) return a;
    int32_t x, y, w, h;
    layers::GetLayerBounds(layer, layer->shown, &x, &y, &w, &h);
    a.set = true;
    a.x1 = x;
    a.y1 = y;
    a.x2 = int32_t(std::min<int64_t>(int64_t{x} + w - 1, INT32_MAX));
    a.y2 = int32_t(std::min<int64_t>(int64_t{y} + h - 1, INT32_MAX));
    return a;
}

bool TouchesPicture(const MoveArea& a, const image::BGPicNode* bg) {
    return a.set && bg && a.x2 >= 0 && a.x1 < bg->shownWidth && a.y2 >= 0 && a.y1 < bg->shownHeight;
}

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

void StoreBounds(vm::ScriptState* L, tbLayer* layer, MoveEntry* e) {
    const MoveArea a = BoundsArea(L, layer);
    if (TouchesPicture(a, layers::CurrentBGPic())) e->area = a;
    e->handled = true;
}

// Moves a layer to the entry's position; with useHidden the entry's extra
// decides its visibility (0 shows, 1 hides, others keep), else it is shown.
void MoveEntryLayer(vm::ScriptState* L, tbLayer* layer, MoveEntry* e, bool useHidden) {
    image::BGPicNode* bg = layers::CurrentBGPic();
    const MoveArea before = BoundsArea(L, layer);
    const int32_t w = layer->original ? layer->original->srcWidth : 0;
    const int32_t h = layer->original ? layer->original->srcHeight : 0;
    const int32_t x = gfx::ResolveX(e->x, w, 0, layer->anchorX);
    const int32_t y = gfx::ResolveY(e->y, h, 0, layer->anchorY);
    layers::PlaceLayer(layer, nullptr, x, y, 1, 0, nullptr);
    const MoveArea after = BoundsArea(L, layer);
    if (!useHidden || e->extra == 0)
        layer->hidden = 0;
    else if (e->extra == 1)
        layer->hidden = 1;
    if (!layer->hidden && TouchesPicture(after, bg))
        e->area = layers::UnionArea(before, after);
    else if (TouchesPicture(before, bg))
        e->area = before;
    e->handled = true;
}

// Anim layers step their frames through the layer style engine (frame 0:
// the next one, -1 the last, else 1-based; x and y of 100000 keep the
// position).
ErrorCode StepAnimLayer(vm::ScriptState* L, tbLayer* layer, int32_t x, int32_t y, int32_t frame, int32_t noRefresh) {
    if (layer->type != layers::LAYER_ANIM) return ERR_NOANMLAYER;
    return layers::SetLayerPositionAndFrame(layer, x, y, frame, noRefresh != 0);
}

// An anim layer of a queue entry goes to the entry's frame, then to its
// position. The style engine may replace the layer record, so it is found
// again by its index.
ErrorCode StepEntryLayer(vm::ScriptState* L, image::BGPicNode* bg, tbLayer* layer, MoveEntry* e) {
    const int32_t index = layers::GetLayerIndex(layer);
    if (ErrorCode err = StepAnimLayer(L, layer, layers::kKeepPosition, layers::kKeepPosition, e->extra, 1))
        return err;
    layer = layers::GetLayerByIndex(bg, index);
    if (!layer) return ERR_LAYERRANGE;
    MoveEntryLayer(L, layer, e, false);
    return ERR_NONE;
}

bool SameOrigin(const tbLayer* layer, const ObjectID& id) {
    return layer->origin.id == id.id && layer->origin.handle == id.handle;
}

ErrorCode CheckDoMoveOutput(const display::DisplayRecord* d) {
    if (!d->layersOn) return ERR_NOLAYERS;
    const image::BGPicNode* sel = d->selectionBGPic;
    switch (d->outputType) {
        case display::kOutputBrush:
            return sel && sel->selectionType == kernel::OBJ_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
        case display::kOutputMask: return ERR_SELECTMASK;
        case display::kOutputAlpha: return ERR_SELECTALPHACHANNEL;
        default: return ERR_NONE;
    }
}

ErrorCode FirstPass(vm::ScriptState* L, image::BGPicNode* bg, MoveEntry* e) {
    auto layerAt = [&](tbLayer** out) -> ErrorCode {
        *out = layers::GetLayerByIndex(bg, e->target.id);
        return *out ? ERR_NONE : ERR_LAYERRANGE;
    };
    tbLayer* layer = nullptr;
    switch (e->type) {
        case MQ_UNDO: {
            int32_t x = 0, y = 0, w = 0, h = 0;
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
            layers::RemoveLayerNode(layer, 1, &x, &y, &w, &h, nullptr, 1);
            const MoveArea a = RectArea(x, y, w, h);
            if (TouchesPicture(a, bg)) e->area = a;
            e->handled = true;
            return ERR_NONE;
        }
        case MQ_LAYER:
            if (ErrorCode err = layerAt(&layer)) return err;
            MoveEntryLayer(L, layer, e, true);
            return ERR_NONE;
        case MQ_INSERTBRUSH:
            if (ErrorCode err = anim::InsertObjectLayer({.position = e->extra, .type = kernel::OBJ_BRUSH,
                                                         .id = e->target, .x = e->x, .y = e->y, .noRefresh = true},
                                                        &layer))
                return err;
            StoreBounds(L, layer, e);
            return ERR_NONE;
        case MQ_HIDELAYER:
            if (ErrorCode err = layerAt(&layer)) return err;
            StoreBounds(L, layer, e);
            layer->hidden = 1;
            return ERR_NONE;
        case MQ_NEXTFRAME2:
            if (ErrorCode err = layerAt(&layer)) return err;
            if (layer->type != layers::LAYER_ANIM) return ERR_WRONGUSAGE;
            return StepEntryLayer(L, bg, layer, e);
        default: return ERR_NONE;  // matched against the layers next
    }
}

void SecondPass(vm::ScriptState* L, image::BGPicNode* bg, MoveQueue* q, ErrorCode* error) {
    for (tbLayer* layer = layers::FirstLayer(bg); layer; layer = layers::NextLayer(layer)) {
        for (MoveEntry& e : q->entries) {
            if (e.handled || !SameOrigin(layer, e.target)) continue;
            if ((e.type == MQ_BRUSH && layer->type == layers::LAYER_BRUSH) ||
                (e.type == MQ_TEXTOBJECT && layer->type == layers::LAYER_TEXTOBJECT)) {
                MoveEntryLayer(L, layer, &e, false);
            } else if (e.type == MQ_HIDEBRUSH && layer->type == layers::LAYER_BRUSH) {
                StoreBounds(L, layer, &e);
                layer->hidden = 1;
            } else if (e.type == MQ_NEXTFRAME && layer->type == layers::LAYER_ANIM) {
                const int32_t index = layers::GetLayerIndex(layer);
                if ((*error = StepEntryLayer(L, bg, layer, &e))) return;
                layer = layers::GetLayerByIndex(bg, index);
                if (!layer) return;
            }
        }
    }
}

// Entries that found no layer add one on top.
ErrorCode ThirdPass(vm::ScriptState* L, image::BGPicNode* bg, MoveEntry* e) {
    if (e->handled) return ERR_NONE;
    switch (e->type) {
        case MQ_BRUSH: {
            image::BrushNode* brush = nullptr;
            if (ErrorCode err = image::FindBrush(&e->target, &brush, 0)) return err;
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
            auto planes = layers::GetLayerServices().textObjectPlanes;
            gfx::BitmapHandle *bm = nullptr, *mask = nullptr, *alpha = nullptr;
            int32_t w = 0, h = 0;
            if (!planes) {
                SetErrorNumArg(e->target.id);
                return e->target.handle ? ERR_FINDARRAY : ERR_FINDTEXTOBJECT;
            }
            if (const ErrorCode err = planes(&e->target, &bm, &mask, &alpha, &w, &h)) return err;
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
        default: return ERR_WRONGUSAGE;
    }
    tbLayer* top = layers::GetLayerByIndex(bg, layers::CountLayers(bg));
    if (top) StoreBounds(L, top, e);
    e->handled = true;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdAddMove(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 6, 0, 0);
    const int queueType = vm::GetValueType(L, 1);
    ObjectID queueId;
    if (queueType != vm::TYPE_NIL) kernel::GetObjectIDArg(&queueId, L, 1);
    MoveEntry e;
    e.type = vm::CheckInteger(L, 2);
    image::BGPicNode* bg = layers::CurrentBGPic();
    if (e.type == MQ_UNDO) {
        e.x = IntArg(L, 3);
        kernel::GetObjectIDArg(&e.target, L, 4);
        e.y = OptIntArg(L, 5, 0);
    } else {
        if (AddressesLayer(e.type))
            e.target = ObjectID{CheckLayerArg(L, 3, bg), nullptr};
        else
            kernel::GetObjectIDArg(&e.target, L, 3);
        e.x = OptIntArg(L, 4, 0);
        e.y = OptIntArg(L, 5, 0);
        e.extra = e.type == MQ_INSERTBRUSH ? CheckLayerArg(L, 6, bg) : OptIntArg(L, 6, 0);
    }

    MoveQueue* q = nullptr;
    bool created = false;
    if (queueType == vm::TYPE_NIL) {
        queueId = ObjectID{};
        if (ErrorCode err = layers::AddMoveQueue(&queueId, &q)) return err;
        created = true;
    } else if (ErrorCode err = layers::FindMoveQueue(&queueId, &q)) {
        // Only a number names a new queue; a handle must be one we gave out.
        if (queueId.handle || err != ERR_FINDMOVE) return err;
        if (ErrorCode err2 = layers::AddMoveQueue(&queueId, &q)) return err2;
    }
    if (ErrorCode err = layers::AddMoveEntry(q, e)) {
        if (created) layers::FreeMoveQueue(q);
        return err;
    }
    if (!created) return 0;
    vm::PushPointer(L, queueId.handle);
    return 1;
}

uint32_t CmdClearMove(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    MoveQueue* q = nullptr;
    if (ErrorCode err = layers::FindMoveQueue(&id, &q)) return err;
    layers::FreeMoveQueue(q);
    return 0;
}

uint32_t CmdDoMove(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_NOLAYERS;
    if (ErrorCode err = CheckDoMoveOutput(d)) return err;
    MoveQueue* q = nullptr;
    if (ErrorCode err = layers::FindMoveQueue(&id, &q)) return err;
    image::BGPicNode* bg = layers::CurrentBGPic();
    if (!bg) return ERR_NOLAYERS;
    bg->layersChanged = 1;
    // Every run starts afresh, so that running a queue again moves again.
    layers::ResetMoveQueueRun(q);
    for (MoveEntry& e : q->entries)
        if (ErrorCode err = FirstPass(L, bg, &e)) return err;
    ErrorCode err = ERR_NONE;
    SecondPass(L, bg, q, &err);
    if (err) return err;
    for (MoveEntry& e : q->entries)
        if (ErrorCode err3 = ThirdPass(L, bg, &e)) return err3;
    layers::MergeMoveAreas(q);
    for (const MoveEntry& e : q->entries)
        if (e.area.set)
            layers::MarkDirtyRect(e.area.x1, e.area.y1,
                                  int32_t(std::min<int64_t>(int64_t{e.area.x2} - e.area.x1 + 1, INT32_MAX)),
                                  int32_t(std::min<int64_t>(int64_t{e.area.y2} - e.area.y1 + 1, INT32_MAX)));
    return 0;
}

uint32_t CmdNextFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    const int32_t index = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t x = OptIntArg(L, 2, layers::kKeepPosition);
    const int32_t y = OptIntArg(L, 3, layers::kKeepPosition);
    const int32_t frame = OptIntArg(L, 4, 0);
    if (ErrorCode err = layers::CheckLayerPosition(index)) return err;
    return StepAnimLayer(L, layers::GetLayerByIndex(layers::CurrentBGPic(), index), x, y, frame, 0);
}

}  // namespace tb::libs
