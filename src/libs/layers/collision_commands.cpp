// Collision: two brushes, boxes, layers or on-screen sprites, or one of
// them and a box.
#include "scene/records/display.h"
#include "scene/layers/shown_objects.h"
#include "scene/pictures/brush.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "scene/layers/collision.h"
#include "scene/compose/layer_collision.h"
#include "libs/support/layer_args.h"
#include "libs/layers/layers_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using layers::CollisionShape;

enum CollisionMode : int32_t {
    COLLIDE_BRUSH = 3,
    COLLIDE_BOX = 14,
    COLLIDE_LAYER = 22,
    COLLIDE_SPRITE = 32,
    COLLIDE_BRUSH_VS_BOX = 46,
    COLLIDE_LAYER_VS_BOX = 47,
    COLLIDE_SPRITE_VS_BOX = 48,
};


CollisionShape BoxArgs(vm::ScriptState* L, int32_t first) {
    CollisionShape s;
    s.x = IntArg(L, first);
    s.y = IntArg(L, first + 1);
    s.width = IntArg(L, first + 2);
    s.height = IntArg(L, first + 3);
    return s;
}

// Brush id at arg, position at arg + 1, arg + 2.
ErrorCode BrushShape(vm::ScriptState* L, int32_t arg, CollisionShape* out) {
    kernel::ObjectID id{};
    kernel::GetObjectIDArg(&id, L, arg);
    image::BrushNode* brush = nullptr;
    if (ErrorCode err = image::FindBrush(&id, &brush, 16)) return err;
    out->x = IntArg(L, arg + 1);
    out->y = IntArg(L, arg + 2);
    out->width = brush->width;
    out->height = brush->height;
    out->mask = brush->mask;
    out->alpha = brush->alpha;
    return ERR_NONE;
}

ErrorCode LayerShape(vm::ScriptState* L, int32_t arg, CollisionShape* out) {
    image::BGPicNode* bg = layers::CurrentBGPic();
    const int32_t position = CheckLayerArg(L, arg, bg);
    layers::tbLayer* layer = layers::GetLayerByIndex(bg, position);
    if (!layer) return ERR_LAYERRANGE;
    return layers::GetLayerCollisionShape(layer, out);
}

ErrorCode SpriteShape(vm::ScriptState* L, int32_t arg, CollisionShape* out) {
    kernel::ObjectID id{};
    kernel::GetObjectIDArg(&id, L, arg);
    return layers::GetSpriteCollisionShape(layers::CurrentBGPic(), &id, out);
}

bool LayersOn() {
    const display::DisplayRecord* d = display::CurrentDisplay();
    return d && d->output.layersOn;
}

}  // namespace

uint32_t CmdCollision(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, -1, 0, 0);
    const int32_t mode = IntArg(L, 1);
    CollisionShape a, b;
    switch (mode) {
        case COLLIDE_BRUSH:
            if (ErrorCode err = BrushShape(L, 2, &a)) return err;
            if (ErrorCode err = BrushShape(L, 5, &b)) return err;
            break;
        case COLLIDE_BRUSH_VS_BOX:
            if (ErrorCode err = BrushShape(L, 2, &a)) return err;
            b = BoxArgs(L, 5);
            break;
        case COLLIDE_BOX:
            a = BoxArgs(L, 2);
            b = BoxArgs(L, 6);
            break;
        case COLLIDE_LAYER:
        case COLLIDE_LAYER_VS_BOX: {
            if (!LayersOn()) return ERR_NOLAYERS;
            if (ErrorCode err = LayerShape(L, 2, &a)) return err;
            if (mode == COLLIDE_LAYER) {
                if (ErrorCode err = LayerShape(L, 3, &b)) return err;
                break;
            }
            // The box is in picture coordinates; layers are tested in the
            // display's (scaled) coordinates.
            b = BoxArgs(L, 3);
            const display::DisplayRecord* d = display::CurrentDisplay();
            b.x = kernel::TruncateToInt32(b.x * d->scale.scaleFactorX);
            b.width = kernel::TruncateToInt32(b.width * d->scale.scaleFactorX);
            b.y = kernel::TruncateToInt32(b.y * d->scale.scaleFactorY);
            b.height = kernel::TruncateToInt32(b.height * d->scale.scaleFactorY);
            break;
        }
        case COLLIDE_SPRITE:
            if (ErrorCode err = SpriteShape(L, 2, &a)) return err;
            if (ErrorCode err = SpriteShape(L, 3, &b)) return err;
            break;
        case COLLIDE_SPRITE_VS_BOX:
            if (ErrorCode err = SpriteShape(L, 2, &a)) return err;
            b = BoxArgs(L, 3);
            break;
        default: return ERR_WRONGUSAGE;
    }
    vm::PushNumber(L, layers::TestPixelCollision(a, b));
    return 1;
}

}  // namespace tb::libs
