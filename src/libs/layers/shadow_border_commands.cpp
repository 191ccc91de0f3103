// SetLayerShadow and SetLayerBorder: a layer's shadow or border switched and
// set directly, with the area it covered and covers refreshed at once.
#include "scene/pictures/bgpic.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "scene/steps/layer_effect_ops.h"
#include "scene/layers/layer.h"
#include "libs/support/layer_args.h"
#include "libs/layers/layers_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

// Only the layer and the switch are required. Each later argument has its own default, so one can
// be skipped while a later one is given.
uint32_t CmdSetLayerShadow(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 7, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t on = IntArg(L, 2);
    const uint32_t colour = Present(L, 3) ? ColourArg(L, 3) : 0x80000000u;
    const double radius = Present(L, 4) ? vm::CheckNumber(L, 4) : 5.0;
    const int32_t size = Present(L, 5) ? IntArg(L, 5) : 4;
    const int32_t direction = Present(L, 6) ? IntArg(L, 6) : 3;
    // Must follow the reading of the radius, from which the default is derived: a radius of 9
    // gives a sigma of 3, and the default radius of 5 gives about 1.67. A given sigma is passed on
    // as it is.
    const double sigma = Present(L, 7) ? vm::CheckNumber(L, 7) : radius / 3.0;
    return layers::SetLayerShadowAt(position, {on, colour, size, direction, radius, sigma});
}

// Works like CmdSetLayerShadow with fewer settings. Colour and size are filled in and passed on
// even when the switch is 0.
uint32_t CmdSetLayerBorder(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t on = IntArg(L, 2);
    const uint32_t colour = Present(L, 3) ? ColourArg(L, 3) : 0;
    const int32_t size = Present(L, 4) ? IntArg(L, 4) : 2;
    return layers::SetLayerBorderAt(position, {on, colour, size});
}

}  // namespace tb::libs
