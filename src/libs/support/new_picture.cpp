/*
 * Reads the arguments of the gradient and texture commands, has the engine create the picture or
 * brush, and lets FinishBrushTarget deliver the result. *results stays 0 until creation has
 * succeeded, so every error return reports no pushed values.
 */
#include "libs/support/new_picture.h"

#include "common/error_codes.h"
#include "gfx/raster/gradient.h"
#include "kernel/args.h"
#include "libs/support/arg_readers.h"
#include "libs/support/brush_target.h"
#include "libs/support/gradient_options.h"
#include "scene/steps/brush_making_ops.h"
#include "scene/steps/picture_copies.h"
#include "vm/api.h"

namespace tb::libs {

ErrorCode CreateGradientImage(vm::ScriptState* L, int32_t brush, const GradientArgIndices& ix, uint32_t* results) {
    *results = 0;
    NewBrushTarget n = ReadNewId(L, 1);
    gfx::GradientSpec g{};
    g.type = uint32_t(IntArg(L, ix.type));
    g.startColour = uint32_t(IntArg(L, ix.startColour));
    g.endColour = uint32_t(IntArg(L, ix.endColour));
    image::FilledTarget r{PictureTarget(&n), brush != 0, 0, 0};
    image::DefaultPictureSize(&r.width, &r.height);
    // The default size holds only for arguments beyond the end of the list; a nil in this place
    // still goes through IntArg.
    if (vm::GetStackTop(L) >= ix.width) r.width = IntArg(L, ix.width);
    if (vm::GetStackTop(L) >= ix.height) r.height = IntArg(L, ix.height);
    if (r.width <= 0 || r.height <= 0) return ERR_BADDIMENSIONS;
    // g.type must be set by now, since ParseGradient branches on it. With indices {2, 3, 4, 5, 6,
    // 7} the angle is argument 7 and the option table argument 8.
    if (ErrorCode err = libs::ParseGradient(L, ix.gradient, &g)) return err;
    if (ErrorCode err = image::CreateGradientObject(r, g)) return err;
    *results = FinishBrushTarget(L, n);
    return ERR_NONE;
}

ErrorCode CreateTexturedImage(vm::ScriptState* L, int32_t brush, uint32_t* results) {
    *results = 0;
    NewBrushTarget n = ReadNewId(L, 1);
    kernel::ObjectID texture;
    kernel::GetObjectIDArg(&texture, L, 2);
    image::FilledTarget r{PictureTarget(&n), brush != 0, 0, 0};
    image::DefaultPictureSize(&r.width, &r.height);
    if (vm::GetStackTop(L) >= 3) r.width = IntArg(L, 3);
    if (vm::GetStackTop(L) >= 4) r.height = IntArg(L, 4);
    // The offsets are read before the size is judged, so IntArg sees them even when the size is
    // then refused.
    const int32_t offsetX = vm::GetStackTop(L) >= 5 ? IntArg(L, 5) : 0;
    const int32_t offsetY = vm::GetStackTop(L) >= 6 ? IntArg(L, 6) : 0;
    if (r.width <= 0 || r.height <= 0) return ERR_BADDIMENSIONS;
    if (ErrorCode err = image::CreateTexturedObject(r, texture, offsetX, offsetY)) return err;
    *results = FinishBrushTarget(L, n);
    return ERR_NONE;
}

}  // namespace tb::libs
