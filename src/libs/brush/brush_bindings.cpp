/*
 * Makes the brush commands and constants available to a script state and sets up the brush list
 * behind them. The opener installs the services that the library relies on, fills the globals
 * table from the command table, and then registers the library name, the constants and the list,
 * in that order. The closer installs the script-data release again and leaves the teardown of the
 * brushes to the image layer.
 */
#include "libs/brush/brush_bindings.h"

#include "scene/pictures/brush.h"
#include "scene/pictures/image_handle_services.h"
#include "libs/support/object_data.h"
#include "kernel/object_registry.h"
#include "vm/api.h"

namespace tb::libs {

// Each row pairs the name a script calls with the function that runs. The table is handed on
// without a count, so the null row marks its end and new commands must go above it.
const vm::CommandEntry kBrushCommands[] = {
    {"CreateBrush", CmdCreateBrush},
    {"DisplayBrush", CmdDisplayBrush},
    {"DisplayBrushPart", CmdDisplayBrushPart},
    {"ScaleBrush", CmdScaleBrush},
    {"FreeBrush", CmdFreeBrush},
    {"TintBrush", CmdTintBrush},
    {"ReplaceColors", CmdReplaceColors},
    {"InvertBrush", CmdInvertBrush},
    {"FlipBrush", CmdFlipBrush},
    {"MixBrush", CmdMixBrush},
    {"BrushToGray", CmdBrushToGray},
    {"RotateBrush", CmdRotateBrush},
    {"GetBrushLink", CmdGetBrushLink},
    {"SelectBrush", CmdSelectBrush},
    {"CopyBrush", CmdCopyBrush},
    {"SetBrushTransparency", CmdSetBrushTransparency},
    {"LoadBrush", CmdLoadBrush},
    {"SelectMask", CmdSelectMask},
    {"SetMaskMode", CmdSetMaskMode},
    {"SaveBrush", CmdSaveBrush},
    {"SelectAlphaChannel", CmdSelectAlphaChannel},
    {"SetAlphaIntensity", CmdSetAlphaIntensity},
    {"DeleteAlphaChannel", CmdDeleteAlphaChannel},
    {"CropBrush", CmdCropBrush},
    {"InvertMask", CmdInvertMask},
    {"InvertAlphaChannel", CmdInvertAlphaChannel},
    {"FloodFill", CmdFloodFill},
    {"DeleteMask", CmdDeleteMask},
    {"BeginDoubleBuffer", CmdBeginDoubleBuffer},
    {"EndDoubleBuffer", CmdEndDoubleBuffer},
    {"Flip", CmdFlip},
    {"ConvertToBrush", CmdConvertToBrush},
    {"GrabDesktop", CmdGrabDesktop},
    {"TransformBrush", CmdTransformBrush},
    {"TrimBrush", CmdTrimBrush},
    {"RasterizeBrush", CmdRasterizeBrush},
    {"BlurBrush", CmdBlurBrush},
    {"EmbossBrush", CmdEmbossBrush},
    {"EdgeBrush", CmdEdgeBrush},
    {"SharpenBrush", CmdSharpenBrush},
    {"SolarizeBrush", CmdSolarizeBrush},
    {"GammaBrush", CmdGammaBrush},
    {"ContrastBrush", CmdContrastBrush},
    {"ModulateBrush", CmdModulateBrush},
    {"SepiaToneBrush", CmdSepiaToneBrush},
    {"CharcoalBrush", CmdCharcoalBrush},
    {"SwirlBrush", CmdSwirlBrush},
    {"PixelateBrush", CmdPixelateBrush},
    {"BrushToMonochrome", CmdBrushToMonochrome},
    {"ChangeBrushTransparency", CmdChangeBrushTransparency},
    {"CreateShadowBrush", CmdCreateShadowBrush},
    {"CreateBorderBrush", CmdCreateBorderBrush},
    {"WaterRippleBrush", CmdWaterRippleBrush},
    {"OilPaintBrush", CmdOilPaintBrush},
    {"BrushToRGBArray", CmdBrushToRGBArray},
    {"RGBArrayToBrush", CmdRGBArrayToBrush},
    {"PerspectiveDistortBrush", CmdPerspectiveDistortBrush},
    {"ArcDistortBrush", CmdArcDistortBrush},
    {"PolarDistortBrush", CmdPolarDistortBrush},
    {"BarrelDistortBrush", CmdBarrelDistortBrush},
    {"CreateGradientBrush", CmdCreateGradientBrush},
    {"CreateTexturedBrush", CmdCreateTexturedBrush},
    {"ReadBrushPixel", CmdReadBrushPixel},
    {"WriteBrushPixel", CmdWriteBrushPixel},
    {"QuantizeBrush", CmdQuantizeBrush},
    {"ReduceAlphaChannel", CmdReduceAlphaChannel},
    {nullptr, nullptr},
};
// 66 commands and the closing null row make 67. Adding or removing a command breaks the build
// until both numbers are changed.
static_assert(sizeof kBrushCommands / sizeof kBrushCommands[0] == 67, "66 brush commands");

ErrorCode OpenBrushLibrary(vm::ScriptState* L) {
    // Loading brushes (and the vector images of layers) reads images through
    // the image handle services.
    image::InstallImageHandleServices();
    InstallScriptDataRelease(L);
    // RegisterCommands is given no library name, so it fills the table on top of the stack. The
    // globals table is therefore pushed first, and dropped again once the commands are in it.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kBrushCommands, 0);
    vm::SetStackTop(L, -2);
    // An error here ends the opener early: the commands are already global, but the constants and
    // the brush list are not registered.
    if (const ErrorCode err = kernel::RegisterLibraryName(kBrushCommands, "brush")) return err;
    vm::RegisterConstants(L, kBrushConstants, 0);
    // The list comes last, so its error code is the opener's own result.
    return image::RegisterBrushList();
}

// Every opener and closer installs the same script-data release, so the
// order of the closers does not matter.
void CloseBrushLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    image::CloseBrushLibrary();
}

}  // namespace tb::libs
