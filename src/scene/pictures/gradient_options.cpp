/*
 * Overwrites the type too, so callers set their own type after this call.
 */
#include "scene/pictures/gradient_options.h"

namespace tb::image {

void InitFillSpec(gfx::GradientSpec* g) {
    g->type = gfx::GradientSpec::LINEAR;
    g->centreX = 0.5;
    g->centreY = 0.5;
    g->balance = 0.5;
    g->border = 0.0;
}

}  // namespace tb::image
