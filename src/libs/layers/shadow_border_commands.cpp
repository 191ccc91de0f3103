// SetLayerShadow and SetLayerBorder: a layer's shadow or border switched and
// set directly, with the area it covered and covers refreshed at once.
#include "scene/pictures/bgpic.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "scene/compose/compositor.h"
#include "scene/compose/layer_image.h"
#include "scene/layers/layer.h"
#include "libs/support/layer_args.h"
#include "libs/layers/layers_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using layers::tbLayer;


// A 32-bit colour argument: negative numbers as signed, others as unsigned.

struct EffectChange {
    bool shadow = false;  // else the border
    int32_t on = 0;
};

// Steps 2 to 6 of both commands; apply sets the fields.
template <typename Apply>
ErrorCode ChangeLayerEffect(vm::ScriptState*, int32_t position, const EffectChange& change, Apply apply) {
    if (ErrorCode err = layers::CheckLayerPosition(position)) return err;
    image::BGPicNode* bg = layers::CurrentBGPic();
    tbLayer* layer = layers::GetLayerByIndex(bg, position);
    if (!layer) return ERR_LAYERRANGE;
    const int32_t wasOn = change.shadow ? layer->shadowOn : layer->borderOn;
    if (!change.on && !wasOn) return ERR_NONE;
    bg->layersChanged = 1;
    int32_t x = 0, y = 0, w = 0, h = 0;
    layers::GetLayerBounds(layer, layer->shown, &x, &y, &w, &h);
    // The shadow is cast by the bordered image, so a border change drops it too.
    if (!change.shadow) layers::FreeLayerBorderCache(layer);
    layers::FreeLayerShadowCache(layer);
    apply(layer);
    if (change.on) {
        int32_t nx = 0, ny = 0, nw = 0, nh = 0;
        layers::GetLayerBounds(layer, layer->shown, &nx, &ny, &nw, &nh);
        layers::UnionRect(&x, &y, &w, &h, nx, ny, nw, nh);
    }
    layers::MarkDirtyRect(x, y, w, h);
    return ERR_NONE;
}

}  // namespace

uint32_t CmdSetLayerShadow(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 7, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t on = IntArg(L, 2);
    const uint32_t colour = Present(L, 3) ? ColourArg(L, 3) : 0x80000000u;
    const double radius = Present(L, 4) ? vm::CheckNumber(L, 4) : 5.0;
    const int32_t size = Present(L, 5) ? IntArg(L, 5) : 4;
    const int32_t direction = Present(L, 6) ? IntArg(L, 6) : 3;
    const double sigma = Present(L, 7) ? vm::CheckNumber(L, 7) : radius / 3.0;
    // NaN is refused with the other bad values.
    if (size < 0 || !(radius >= 1.0) || !(sigma > 0.0)) return ERR_WRONGUSAGE;
    return ChangeLayerEffect(L, position, {true, on}, [&](tbLayer* layer) {
        if (!on) {
            layer->shadowOn = 0;
            return;
        }
        layer->shadowOn = 1;
        layer->shadowColor = colour;
        layer->shadowSize = size;
        layer->shadowDir = direction;
        layer->shadowRadius = radius;
        layer->shadowSigma = sigma;
    });
}

uint32_t CmdSetLayerBorder(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t on = IntArg(L, 2);
    const uint32_t colour = Present(L, 3) ? ColourArg(L, 3) : 0;
    const int32_t size = Present(L, 4) ? IntArg(L, 4) : 2;
    if (size < 1) return ERR_WRONGUSAGE;
    return ChangeLayerEffect(L, position, {false, on}, [&](tbLayer* layer) {
        if (!on) {
            layer->borderOn = 0;
            return;
        }
        layer->borderOn = 1;
        layer->borderColor = colour;
        layer->borderSize = size;
    });
}

}  // namespace tb::libs
