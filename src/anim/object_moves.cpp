/*
 * Moves an object between two points by stepping a MoveRecord whose target knows how to show the
 * object. MoveObject looks the object up, turns both points into pixel positions and picks the
 * target: a sprite, a layer (added on top if the object has none yet), or a drawing over a
 * snapshot when layers are off. The record owns the target, so a sprite's or anim's lock ends once
 * the record is gone. A synchronous move runs in a loop here; an asynchronous one hands the record
 * to a drawing object, which drives it through the Async callbacks.
 */
#include "anim/object_moves.h"
#include "scene/layers/shown_objects.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>

#include "scene/layers/shown_anims.h"
#include "common/error_arg.h"
#include "scene/steps/sprite_display.h"
#include "scene/records/display.h"
#include "gfx/coords.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "common/error_codes.h"
#include "scene/present/screen.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/layer_order.h"
#include "scene/layering/layer_style_changes.h"
#include "anim/object_layers.h"
#include "scene/layers/layer.h"
#include "scene/layering/layer_moves.h"
#include "scene/moves/move.h"
#include "scene/sprites/sprite.h"
#include "scene/drawing/async_draw.h"
#include "scene/put/graphics_state.h"
#include "scene/layers/text_objects.h"

namespace tb::anim {

namespace {

using kernel::ObjectID;
using layers::MoveRecord;


// Shows a sprite at each step; holds the sprite (and a link's members)
// locked for the move.
class SpriteTarget : public layers::MoveTarget {
public:
    // Counts are raised here and lowered in the destructor by walking the member list again, so
    // the list has to stay the same while the target lives or the counts no longer match.
    explicit SpriteTarget(layers::SpriteNode* node) : node_(node) {
        ++node_->useCount;
        for (layers::SpriteNode* m : node_->members) ++m->useCount;
    }
    ~SpriteTarget() override {
        --node_->useCount;
        for (layers::SpriteNode* m : node_->members) --m->useCount;
    }
    // With layers switched on the step is skipped but still reported as done, so the move itself
    // carries on.
    ErrorCode Show(int32_t x, int32_t y, int32_t frame) override {
        // Another display may have become current meanwhile.
        if (layers::CheckSpriteLayersOff()) return ERR_NONE;
        // Moves count frames from 0 and the sprite display from 1, so frame 0 is shown as 1;
        // MoveObject makes the opposite step when it reads the sprite's current frame.
        return layers::ShowSpriteOnDisplay(node_, x, y, frame + 1, false);
    }

private:
    layers::SpriteNode* node_;
};

// Keeps an anim locked for a move and hands out the planes of its frames:
// a memory anim lends its own, a disk-based one decodes the frame, which is
// kept until the next frame is asked for.
class AnimFrameSource {
public:
    explicit AnimFrameSource(anim::AnimObject* a) : anim_(a) { ++anim_->lockCount; }
    // The kept planes are freed while the anim is still locked, and the count is not taken below
    // zero.
    ~AnimFrameSource() {
        anim::FreeFramePlanes(&planes_);
        if (anim_->lockCount) --anim_->lockCount;
    }
    // A copy would free the same planes and drop the lock a second time, so the source is shared
    // by pointer instead.
    AnimFrameSource(const AnimFrameSource&) = delete;
    AnimFrameSource& operator=(const AnimFrameSource&) = delete;
    // The returned handles stay owned by this object and hold until a different frame is asked
    // for, so a caller must not keep or free them.
    layers::SnapshotMoveTarget::Planes Planes(int32_t frame) {
        if (frame != frame_) {
            anim::FreeFramePlanes(&planes_);
            // Marking the cache empty before fetching means a frame that fails is fetched again on
            // the next call rather than taken as present.
            frame_ = -1;
            if (anim::GetAnimFrameBitmaps(anim_, frame, false, false, &planes_) == 0) frame_ = frame;
        }
        return {planes_.bitmap, planes_.mask, planes_.alpha};
    }
    anim::AnimObject* Anim() const { return anim_; }

private:
    anim::AnimObject* anim_;
    anim::FramePlanes planes_;
    int32_t frame_ = -1;
};

// Moves an anim layer and shows the move's frame in it.
class AnimLayerTarget : public layers::MoveTarget {
public:
    AnimLayerTarget(layers::tbLayer* layer, std::shared_ptr<AnimFrameSource> source)
        : layer_(layer), source_(std::move(source)) {}
    // Places the layer only, without touching its picture, while the frame stays the same or when
    // the layer is no longer an anim; otherwise position and frame change in one call. A layer
    // that has been removed leaves nothing to do and is no error.
    ErrorCode Show(int32_t x, int32_t y, int32_t frame) override {
        if (!layer_) return ERR_NONE;
        if (frame == shown_ || layer_->type != layers::LAYER_ANIM) {
            layers::PlaceLayer(layer_, nullptr, x, y, 0, 0, nullptr);
            return ERR_NONE;
        }
        // The style engine may replace the record: find it again.
        image::BGPicNode* bg = layers::CurrentBGPic();
        // The index has to be read before the change, because afterwards the old pointer may no
        // longer name a layer; the index still leads to the record in that place.
        const int32_t index = layers::GetLayerIndex(layer_);
        const ErrorCode err = layers::SetLayerPositionAndFrame(layer_, x, y, frame + 1, false);
        layer_ = layers::GetLayerByIndex(bg, index);
        // The frame is noted only on success, so after an error the next step tries to set it
        // again.
        if (!err) shown_ = frame;
        return err;
    }
    void* Layer() override { return layer_; }
    // A null newLayer means the layer is gone, which turns the following Show calls into no-ops.
    void LayerReplaced(void* oldLayer, void* newLayer) override {
        if (oldLayer == layer_) layer_ = static_cast<layers::tbLayer*>(newLayer);
    }

private:
    layers::tbLayer* layer_;
    // Held for its lock on the anim; Show sets frames through the layer and asks for no planes.
    std::shared_ptr<AnimFrameSource> source_;
    // Starts at -1, which matches no frame, so the first Show on an anim layer sets its frame even
    // when that is frame 0.
    int32_t shown_ = -1;
};

ErrorCode AsyncStep(void* user, int32_t* done) { return layers::MoveStep(static_cast<MoveRecord*>(user), done); }

// Jumps straight to the end of the path, so a move finished early still leaves the object at its
// destination, with the frame it had reached.
void AsyncFinish(void* user, int32_t, int32_t) {
    auto* r = static_cast<MoveRecord*>(user);
    r->path.x = r->path.endX;
    r->path.y = r->path.endY;
    // A finish has no caller to report to: a target that cannot be shown
    // any more just stays where it was last shown.
    (void)r->target->Show(r->path.x, r->path.y, r->frame);
}

// Deleting the record deletes its target too, which is what gives up a sprite's or anim's lock.
void AsyncFree(void* user, int32_t) { delete static_cast<MoveRecord*>(user); }

// The meaning of data depends on the event: for a replaced or removed layer it is the layer
// itself, for ADQ_GETLAYER the address that receives the target's layer pointer.
intptr_t AsyncQuery(int32_t event, uintptr_t data, void* user) {
    auto* r = static_cast<MoveRecord*>(user);
    auto* layer = reinterpret_cast<layers::tbLayer*>(data);
    switch (event) {
        case display::ADQ_LAYERREPLACED: {
            if (!layer || layer != r->target->Layer()) return 0;
            // The replacement stands just below the old record.
            layers::tbLayer* replacement = nullptr;
            // The old record must still be in the list at this point, as the replacement is
            // recognised by having it as its next layer. If nothing stands below it, the target
            // gets null and stops moving anything.
            for (layers::tbLayer* l = layers::FirstLayer(layers::CurrentBGPic()); l; l = layers::NextLayer(l))
                if (layers::NextLayer(l) == layer) replacement = l;
            r->target->LayerReplaced(layer, replacement);
            return 0;
        }
        case display::ADQ_LAYERREMOVED:
            // A removed layer is no longer moved.
            if (layer && layer == r->target->Layer()) r->target->LayerReplaced(layer, nullptr);
            return 0;
        case display::ADQ_GETLAYER:
            if (data) *reinterpret_cast<void**>(data) = r->target->Layer();
            return 0;
        default: return 0;
    }
}

// The first layer of the current picture made from the object.
layers::tbLayer* FindObjectLayer(uint32_t type, const ObjectID& id) {
    for (layers::tbLayer* l = layers::FirstLayer(layers::CurrentBGPic()); l; l = layers::NextLayer(l))
        if (l->type == type && l->origin.id == id.id && l->origin.handle == id.handle) return l;
    return nullptr;
}

}  // namespace

// The order is checks, object lookup, resolving the points, choosing the target, then starting.
// The record sits in a unique_ptr until an asynchronous drawing takes it, so each earlier return
// frees it along with any target it already has.
ErrorCode MoveObject(const ObjectMoveRequest& a, void** handle) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (ErrorCode err = layers::CheckDisplayOutput(true)) return err;
    if (a.type == kernel::OBJ_SPRITE)
        if (ErrorCode err = layers::CheckSpriteLayersOff()) return err;
    if (a.type == kernel::OBJ_LAYER && !d->output.layersOn) return ERR_NOLAYERS;
    int32_t speed = 0;
    if (ErrorCode err = layers::ResolveMoveSpeed(a.speed, &speed)) return err;
    const int32_t animDelay = layers::ResolveAnimSpeed(a.animSpeed);

    auto record = std::unique_ptr<MoveRecord>(new (std::nothrow) MoveRecord);
    if (!record) return ERR_MEM;
    int32_t width = 0, height = 0;
    double anchorX = 0.0, anchorY = 0.0;
    int32_t x1 = a.x1, y1 = a.y1, x2 = a.x2, y2 = a.y2;
    image::BGPicNode* bg = d->bgpic;

    // The object, its size and what shows it.
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t* lock = nullptr;
    int32_t offsetX = 0, offsetY = 0;
    layers::tbLayer* layer = nullptr;
    std::shared_ptr<AnimFrameSource> animSource;
    switch (a.type) {
        case kernel::OBJ_SPRITE: {
            layers::SpriteNode* node = nullptr;
            if (ErrorCode err = layers::FindSprite(&a.id, &node, 0)) return err;
            width = node->width;
            height = node->height;
            record->frameCount = node->frameCount;
            // A negative delay stands for no fixed one, and sprites then use 60 ms: -1 gives 60,
            // while 0 or 40 are kept. Anims keep the negative value and supply per-frame delays
            // through frameDelay.
            record->frameDelayMs = animDelay < 0 ? 60 : animDelay;
            record->showAtStart = true;
            // The frame the sprite shows now, when it is on screen.
            if (image::OnScreenSprite* e = layers::FindOnScreenEntry(bg, node)) record->frame = e->frame - 1;
            record->target = std::make_unique<SpriteTarget>(node);
            break;
        }
        case kernel::OBJ_LAYER: {
            layer = layers::GetLayerByIndex(bg, a.layerIndex);
            if (!layer || !layer->original) return ERR_LAYERRANGE;
            width = layer->original->srcWidth;
            height = layer->original->srcHeight;
            anchorX = layer->anchorX;
            anchorY = layer->anchorY;
            // A kept axis starts from where the layer is shown now, or from its original frame if
            // it has no shown one. Keeping x at both ends gives the same x twice, so the layer
            // moves vertically only.
            const layers::LayerFrame* f = layer->shown ? layer->shown : layer->original;
            if (x1 == layers::kKeepPosition) x1 = f->x;
            if (y1 == layers::kKeepPosition) y1 = f->y;
            if (x2 == layers::kKeepPosition) x2 = f->x;
            if (y2 == layers::kKeepPosition) y2 = f->y;
            break;
        }
        case kernel::OBJ_BRUSH: {
            image::BrushNode* brush = nullptr;
            if (ErrorCode err = image::FindBrush(&a.id, &brush, 0)) return err;
            bitmap = brush->bitmap;
            mask = brush->mask;
            alpha = brush->alpha;
            width = brush->width;
            height = brush->height;
            // Only the address is noted; the brush is not locked yet, so the returns before a
            // target is chosen have no count to undo. Text objects do the same.
            lock = &brush->locked;
            break;
        }
        case kernel::OBJ_TEXTOBJECT: {
            text::TextObject* o = nullptr;
            if (ErrorCode err = text::FindTextObjectRecord(a.id, 0, &o)) return err;
            bitmap = o->bitmap;
            mask = o->mask;
            alpha = o->alpha;
            width = o->width;
            height = o->height;
            offsetX = o->xOffset;
            offsetY = o->yOffset;
            lock = &o->locked;
            break;
        }
        case kernel::OBJ_ANIM: {
            anim::AnimObject* an = nullptr;
            if (ErrorCode err = anim::FindAnim(&a.id, &an, 0)) return err;
            if (an->frameCount < 1) return ERR_ANIMFRAME;
            width = an->width;
            height = an->height;
            record->frameCount = an->frameCount;
            record->frameDelayMs = animDelay;
            // The callback holds a bare pointer to the anim, which is why the source made next
            // keeps the anim locked. Negative delays are raised to 0.
            record->frameDelay = [an](int32_t f) { return std::max(anim::GetAnimFrameDelay(an, f), 0); };
            animSource = std::make_shared<AnimFrameSource>(an);
            break;
        }
        default: return ERR_WRONGUSAGE;
    }

    // The object is drawn at its drawing offsets from the positions given.
    x1 = gfx::ResolveX(x1, width, 0, anchorX) + offsetX;
    y1 = gfx::ResolveY(y1, height, 0, anchorY) + offsetY;
    x2 = gfx::ResolveX(x2, width, 0, anchorX) + offsetX;
    y2 = gfx::ResolveY(y2, height, 0, anchorY) + offsetY;
    // Compared after resolving, so two different tags that come out at the same place also count
    // as nowhere to go.
    if (x1 == x2 && y1 == y2) return ERR_NONE;  // the sprite target unlocks as the record goes
    layers::InitMovePath(&record->path, x1, y1, x2, y2, speed, a.fx, width, height, bg ? bg->shownHeight : 0);

    if (a.type == kernel::OBJ_LAYER) {
        // A layer is moved for its own sake, so there is no object lock to pass on.
        record->target = std::make_unique<layers::LayerMoveTarget>(layer, nullptr);
    } else if (a.type != kernel::OBJ_SPRITE && d->output.layersOn) {
        const uint32_t layerType = a.type == kernel::OBJ_ANIM ? uint32_t(layers::LAYER_ANIM) : a.type;
        // A layer already made from the object is moved as it stands; a new one is added only when
        // none is found.
        layers::tbLayer* moved = FindObjectLayer(layerType, a.id);
        if (!moved && a.type == kernel::OBJ_ANIM) {
            display::DisplayImageArgs args;
            args.type = layers::LAYER_ANIM;
            args.id = a.id;
            args.x = x1;
            args.y = y1;
            args.flags = display::DIO_NODRAWAFTERLAYER;
            args.outLayer = &moved;
            if (ErrorCode err = display::DisplayImageObject(args)) return err;
            // If the display call gave no layer back, the topmost one is taken: with 5 layers,
            // index 5.
            if (!moved) moved = layers::GetLayerByIndex(bg, layers::CountLayers(bg));
        } else if (!moved && a.type == kernel::OBJ_BRUSH) {
            if (ErrorCode err = InsertObjectLayer({.type = a.type, .id = a.id, .x = x1, .y = y1}, &moved)) return err;
        } else if (!moved) {
            // InsertObjectLayer is not used for text objects because it adds the drawing offsets
            // itself, and x1 and y1 already contain them: an x of 13 with an offset of 3 would
            // land at 16.
            if (ErrorCode err = display::InsertImageLayer({.type = layers::LAYER_TEXTOBJECT, .id = &a.id, .x = x1,
                                                           .y = y1, .width = width, .height = height,
                                                           .flags = layers::ADDLAYER_DISPLAYFRAME},
                                                          &moved))
                return err;
        }
        if (animSource)
            record->target = std::make_unique<AnimLayerTarget>(moved, animSource);
        else
            record->target = std::make_unique<layers::LayerMoveTarget>(moved, lock);
    } else if (a.type != kernel::OBJ_SPRITE) {
        if (!bg) return ERR_WRONGUSAGE;
        std::function<layers::SnapshotMoveTarget::Planes(int32_t)> planes;
        // An anim supplies different planes for each frame, while a brush or text object lends the
        // same three whatever frame is asked for.
        if (animSource)
            planes = [animSource](int32_t frame) { return animSource->Planes(frame); };
        else
            planes = [bitmap, mask, alpha](int32_t) {
                return layers::SnapshotMoveTarget::Planes{bitmap, mask, alpha};
            };
        // Raised before the target exists, to pair with the decrement in the release callback.
        if (lock) ++*lock;
        // The lambda is mutable because it resets its own copy of the shared source; the anim is
        // unlocked once the last copy, including the one in the planes callback, is gone.
        auto release = [lock, animSource]() mutable {
            if (lock) --*lock;
            animSource.reset();
        };
        layers::SnapshotMoveTarget::Setup setup = layers::DisplaySnapshotSetup(d, 0);
        setup.width = width;
        setup.height = height;
        setup.startX = x1;
        setup.startY = y1;
        setup.planes = std::move(planes);
        setup.release = std::move(release);
        auto target = std::make_unique<layers::SnapshotMoveTarget>(std::move(setup));
        if (ErrorCode err = target->Begin()) return err;
        record->target = std::move(target);
    }

    if (ErrorCode err = layers::StartMove(record.get(), x1, y1)) return err;
    if (a.async) {
        if (const ErrorCode err = display::AddAsyncDraw(display::ADF_MOVEOBJECT, AsyncStep, AsyncFinish, AsyncFree,
                                                        AsyncQuery, record.get(), handle))
            return err;
        // Ownership passes only after the drawing object was added, and AsyncFree deletes the
        // record from then on. Releasing it earlier would leak it on the error return above.
        record.release();
        return ERR_NONE;
    }
    layers::MoveLoopHost host;
    host.pump = a.pump ? a.pump : [](ErrorCode*) { return false; };
    host.waitFrame = []() { output::WaitVBlank(0); };
    return layers::RunMoveLoop(record.get(), host);
}

}  // namespace tb::anim
