/*
 * Builds two collision shapes from arguments that were read beforehand and tests them against each
 * other. The mode decides which kinds of shape are built and which argument numbers each takes;
 * the first shape is finished before the second is begun. A stored read error surfaces only when
 * its argument is asked for, so an argument the mode does not use can hold an error without any
 * effect. The sequence of reads and lookups therefore fixes which error the caller sees, and
 * reordering them changes it.
 */
#include "scene/steps/collision_request.h"

#include "common/error_arg.h"
#include "kernel/numbers.h"
#include "scene/steps/layer_collision.h"
#include "scene/layers/collision.h"
#include "scene/layers/layer.h"
#include "scene/pictures/brush.h"
#include "scene/records/display.h"
#include "scene/layers/shown_objects.h"

namespace tb::layers {

// A named namespace around the file-local names keeps them apart from
// those of other files compiled in the same unity batch.
namespace collision_request {
namespace {

// Gives access to the request by the command's own argument numbers and sends each failure through
// the same replay. It keeps a reference to the request and the caller's error pointer, so both
// must outlive it.
class Args {
public:
    Args(const CollisionRequest& r, TagReadError* readError) : r_(r), readError_(readError) {}
    [[nodiscard]] ErrorCode Fail(const TagReadError& e) const { return ReplayReadError(e, readError_); }
    [[nodiscard]] ErrorCode Id(int index, kernel::ObjectID* out) const { return Take(At(index).id, out); }
    [[nodiscard]] ErrorCode Int(int index, int32_t* out) const { return Take(At(index).number, out); }
    // A layer position, or a layer name looked up in the current picture.
    [[nodiscard]] ErrorCode Layer(int index, int32_t* position) const {
        const CollisionArg& a = At(index);
        if (a.isNumber) return Int(index, position);
        // Neither a number nor a name: the error is built here, since no reading of the argument
        // recorded one for this case.
        if (!a.isName) return Fail({.code = ERR_STRORNUM, .arg = GetErrorArg(), .numArg = index, .raised = true});
        *position = FindLayerByName(CurrentBGPic(), a.name.c_str());
        // 0 stands for no such name, as layer positions count from 1.
        if (*position) return ERR_NONE;
        return Fail({.code = ERR_FINDLAYER, .arg = a.name, .numArg = GetErrorNumArg(), .raised = true});
    }

private:
    // The first stored argument is number 2: index 2 gives args[0] and index 9 gives args[7].
    // There is no range check, so the list must reach the highest number the mode uses, which is 9
    // for two boxes.
    const CollisionArg& At(int index) const { return r_.args[size_t(index - 2)]; }
    template <class T>
    ErrorCode Take(const TagField<T>& f, T* out) const {
        // On an error *out keeps its former value.
        if (f.error.code) return Fail(f.error);
        *out = f.value;
        return ERR_NONE;
    }
    const CollisionRequest& r_;
    TagReadError* readError_;
};

// Takes four arguments in a row, first to first + 3, and stops at the first that could not be
// read; the fields before it are already set then.
ErrorCode Box(const Args& a, int first, CollisionShape* s) {
    if (ErrorCode err = a.Int(first, &s->x)) return err;
    if (ErrorCode err = a.Int(first + 1, &s->y)) return err;
    if (ErrorCode err = a.Int(first + 2, &s->width)) return err;
    return a.Int(first + 3, &s->height);
}

// Brush id at arg, position at arg + 1, arg + 2.
ErrorCode BrushShape(const Args& a, int arg, CollisionShape* out) {
    kernel::ObjectID id{};
    if (ErrorCode err = a.Id(arg, &id)) return err;
    image::BrushNode* brush = nullptr;
    // The lookup sits between the id and the position: an unknown brush is reported before an
    // unreadable x or y.
    if (ErrorCode err = image::FindBrush(&id, &brush, 16)) return err;
    if (ErrorCode err = a.Int(arg + 1, &out->x)) return err;
    if (ErrorCode err = a.Int(arg + 2, &out->y)) return err;
    out->width = brush->width;
    out->height = brush->height;
    out->mask = brush->mask;
    out->alpha = brush->alpha;
    return ERR_NONE;
}

ErrorCode LayerShape(const Args& a, int arg, CollisionShape* out) {
    int32_t position = 0;
    if (ErrorCode err = a.Layer(arg, &position)) return err;
    // The number may come straight from the script, so a position without a layer is possible
    // here.
    tbLayer* layer = GetLayerByIndex(CurrentBGPic(), position);
    if (!layer) return ERR_LAYERRANGE;
    return GetLayerCollisionShape(layer, out);
}

ErrorCode SpriteShape(const Args& a, int arg, CollisionShape* out) {
    kernel::ObjectID id{};
    if (ErrorCode err = a.Id(arg, &id)) return err;
    return GetSpriteCollisionShape(CurrentBGPic(), &id, out);
}

// Having no current display counts as layers off. The layer cases in Shapes rely on this when they
// use the current display without testing it again.
bool LayersOn() {
    const display::DisplayRecord* d = display::CurrentDisplay();
    return d && d->output.layersOn;
}

// Argument numbers follow from what each shape takes: a brush three, a box four, a layer or sprite
// one. Two brushes thus use 2 to 4 and 5 to 7, a brush and a box 2 to 4 and 5 to 8, and a layer
// and a box 2 and 3 to 6.
ErrorCode Shapes(const Args& args, int32_t mode, CollisionShape* a, CollisionShape* b) {
    switch (mode) {
        case COLLIDE_BRUSH:
            if (ErrorCode err = BrushShape(args, 2, a)) return err;
            return BrushShape(args, 5, b);
        case COLLIDE_BRUSH_VS_BOX:
            if (ErrorCode err = BrushShape(args, 2, a)) return err;
            return Box(args, 5, b);
        case COLLIDE_BOX:
            if (ErrorCode err = Box(args, 2, a)) return err;
            return Box(args, 6, b);
        case COLLIDE_LAYER:
        case COLLIDE_LAYER_VS_BOX: {
            if (!LayersOn()) return ERR_NOLAYERS;
            if (ErrorCode err = LayerShape(args, 2, a)) return err;
            if (mode == COLLIDE_LAYER) return LayerShape(args, 3, b);
            // The box is in picture coordinates; layers are tested in the
            // display's (scaled) coordinates.
            if (ErrorCode err = Box(args, 3, b)) return err;
            const display::DisplayRecord* d = display::CurrentDisplay();
            // Position and size are both scaled, each by its axis: at a horizontal factor of 1.5,
            // a box at x 100 with width 30 becomes x 150 with width 45.
            b->x = kernel::TruncateToInt32(b->x * d->scale.scaleFactorX);
            b->width = kernel::TruncateToInt32(b->width * d->scale.scaleFactorX);
            b->y = kernel::TruncateToInt32(b->y * d->scale.scaleFactorY);
            b->height = kernel::TruncateToInt32(b->height * d->scale.scaleFactorY);
            return ERR_NONE;
        }
        case COLLIDE_SPRITE:
            if (ErrorCode err = SpriteShape(args, 2, a)) return err;
            return SpriteShape(args, 3, b);
        case COLLIDE_SPRITE_VS_BOX:
            if (ErrorCode err = SpriteShape(args, 2, a)) return err;
            return Box(args, 3, b);
        // An unknown mode is refused before any argument is looked at.
        default: return ERR_WRONGUSAGE;
    }
}

}  // namespace
}  // namespace collision_request

// *result is written only when both shapes could be built; on an error it keeps its former value.
ErrorCode TestCollision(const CollisionRequest& request, int32_t* result, TagReadError* readError) {
    const collision_request::Args args(request, readError);
    CollisionShape a, b;
    if (ErrorCode err = collision_request::Shapes(args, request.mode, &a, &b)) return err;
    *result = TestPixelCollision(a, b);
    return ERR_NONE;
}

}  // namespace tb::layers
