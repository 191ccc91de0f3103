/*
 * Connects the draw commands to the script engine and to the one shared draw style. Opening resets
 * that style, registers the commands as globals, then adds the constants and the shape layer
 * renderers; closing resets the style again. The style commands change the shared style. The two
 * tag helpers turn a shape command's trailing arguments into a transform and a layer style, from
 * either a table of tags or an older bare rotation number.
 */
#include "libs/draw/draw_bindings.h"

#include "draw/style.h"
#include "drawn/form_style.h"
#include "drawn/shape_draw.h"
#include "libs/support/gradient_options.h"
#include "libs/support/display_tags.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/compositor/layer_image.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

const vm::CommandEntry kDrawCommands[] = {
    {"Box", CmdBox},
    {"Plot", CmdPlot},
    {"Ellipse", CmdEllipse},
    {"Line", CmdLine},
    {"Circle", CmdCircle},
    {"Polygon", CmdPolygon},
    {"SetFillStyle", CmdSetFillStyle},
    {"ReadPixel", CmdReadPixel},
    {"Cls", CmdCls},
    {"Arc", CmdArc},
    {"SetFormStyle", CmdSetFormStyle},
    {"SetLineWidth", CmdSetLineWidth},
    {nullptr, nullptr},
};

ErrorCode OpenDrawLibrary(vm::ScriptState* L) {
    draw::ResetDrawStyle();
    // The angle tables are made once here.
    (void)draw::CosTable();
    (void)draw::NegSinTable();
    // With no library name given, the commands go into the table on top of the stack, so the
    // globals table is pushed first. The SetStackTop to -2 afterwards pops that one copy again.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kDrawCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kDrawCommands, "draw")) return err;
    vm::RegisterConstants(L, kDrawConstants, 0);
    drawn::InstallShapeLayerRenderers();
    return ERR_NONE;
}

void CloseDrawLibrary(vm::ScriptState*) { draw::ResetDrawStyle(); }

// ------------------------------------------------------------ draw tags

ErrorCode ParseDrawTags(vm::ScriptState* L, int32_t argIndex, int32_t width, int32_t height,
                        layers::TransformRecord* t, layers::LayerStyle* s, int32_t noLegacy, uint32_t parseFlags) {
    // TAGS_INIT is added whatever the caller passes, because the shape commands hand in a
    // transform and a style they have not set up themselves.
    if (const ErrorCode err =
            libs::ParseDisplayTags(L, argIndex, width, height, width, height, 0, t, s, parseFlags | layers::TAGS_INIT))
        return err;
    // A non-zero noLegacy is for commands where a number at argIndex has another meaning: corner
    // radius in Box, direction in Arc, thickness in Line. Those call ApplyLegacyRotation
    // themselves, one argument further on.
    if (!noLegacy) ApplyLegacyRotation(L, argIndex, width, height, t);
    return ERR_NONE;
}

void ApplyLegacyRotation(vm::ScriptState* L, int32_t argIndex, int32_t width, int32_t height,
                         layers::TransformRecord* t) {
    // The number counts as a rotation only as the very last argument. In Circle(x, y, r, colour,
    // 45) argument 5 is the top of the stack, so 45 is applied; a table there leaves the transform
    // as the tag parser set it.
    if (vm::GetStackTop(L) != argIndex || vm::GetValueType(L, argIndex) != vm::TYPE_NUMBER) return;
    drawn::RotateShapeTransform(vm::GetNumberAt(L, argIndex), width, height, t);
}

// ------------------------------------------------------------ style commands

uint32_t CmdSetFormStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    drawn::FormStyleRequest r;
    r.style = IntArg(L, 1);
    r.given = vm::GetStackTop(L) - 1;
    // How many settings are read depends on the style and on how many arguments follow it. The
    // tests below build on each other: a count of 1 reads the colour alone, 3 reads colour, size
    // and direction.
    const int32_t settings = drawn::FormStyleSettingCount(r.style, r.given);
    if (settings >= 1) r.colour = vm::CheckInteger(L, 2);
    if (settings >= 2) r.size = IntArg(L, 3);
    if (settings >= 3) r.direction = IntArg(L, 4);
    return drawn::ApplyFormStyle(r);
}

uint32_t CmdSetFillStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 6, 0, 0);
    draw::DrawStyle* s = draw::GetDrawStyle();
    const uint32_t style = uint32_t(IntArg(L, 1));
    s->fillStyle = style;
    if (style > 3) return ERR_WRONGUSAGE;
    switch (style) {
    case draw::FILLNONE: s->lineWidth = kernel::TruncateToInt32(vm::OptNumber(L, 2, 1.0)); break;
    case draw::FILLGRADIENT: {
        // The gradient is built in a copy and stored after ParseGradient succeeds, so a bad
        // argument leaves the previous gradient in force. The stop count is cleared first so that
        // stops from the earlier gradient do not carry over.
        gfx::GradientSpec g = s->gradient;
        image::InitFillSpec(&g);
        g.stopCount = 0;
        g.type = uint32_t(IntArg(L, 2));
        g.startColour = vm::CheckInteger(L, 3);
        g.endColour = vm::CheckInteger(L, 4);
        if (const ErrorCode err = libs::ParseGradient(L, 5, &g)) return err;
        s->gradient = g;
        break;
    }
    case draw::FILLTEXTURE:
        kernel::GetObjectIDArg(&s->textureBrush, L, 2);
        s->textureX = kernel::TruncateToInt32(vm::OptNumber(L, 3, 0));
        s->textureY = kernel::TruncateToInt32(vm::OptNumber(L, 4, 0));
        break;
    // Styles above 3 were turned away before the switch, so what arrives here is the plain colour
    // fill, which takes no further settings.
    default: break;
    }
    // Runs after every accepted style, as the values above come straight from the script and are
    // stored without a range check.
    draw::ClampDrawStyle(s);
    return 0;
}

uint32_t CmdSetLineWidth(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t w = IntArg(L, 1);
    if (w < 1) return ERR_WRONGUSAGE;
    draw::GetDrawStyle()->lineWidth = w;
    return 0;
}

}  // namespace tb::libs
