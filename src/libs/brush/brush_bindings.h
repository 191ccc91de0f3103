// The `brush` command library: its opener, its closer, its constants and
// its one command table. The commands are listed here by the file that
// holds them.
#pragma once

#include <cstdint>

#include "scene/redirect/redirect.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Creating, converting and freeing brushes, mask mode and alpha intensity
// (brush_create_commands.cpp).
uint32_t CmdBrushToRGBArray(vm::ScriptState* L);
uint32_t CmdConvertToBrush(vm::ScriptState* L);
uint32_t CmdCopyBrush(vm::ScriptState* L);
uint32_t CmdCreateBorderBrush(vm::ScriptState* L);
uint32_t CmdCreateBrush(vm::ScriptState* L);
uint32_t CmdCreateGradientBrush(vm::ScriptState* L);
uint32_t CmdCreateShadowBrush(vm::ScriptState* L);
uint32_t CmdCreateTexturedBrush(vm::ScriptState* L);
uint32_t CmdFreeBrush(vm::ScriptState* L);
uint32_t CmdGetBrushLink(vm::ScriptState* L);
uint32_t CmdRGBArrayToBrush(vm::ScriptState* L);
uint32_t CmdSetAlphaIntensity(vm::ScriptState* L);
uint32_t CmdSetMaskMode(vm::ScriptState* L);
// Showing brushes (display_brush_commands.cpp).
uint32_t CmdDisplayBrush(vm::ScriptState* L);
uint32_t CmdDisplayBrushPart(vm::ScriptState* L);
// Geometry, effects, colours, masks, pixels and saving (brush_effect_commands.cpp).
uint32_t CmdArcDistortBrush(vm::ScriptState* L);
uint32_t CmdBarrelDistortBrush(vm::ScriptState* L);
uint32_t CmdBlurBrush(vm::ScriptState* L);
uint32_t CmdBrushToGray(vm::ScriptState* L);
uint32_t CmdBrushToMonochrome(vm::ScriptState* L);
uint32_t CmdChangeBrushTransparency(vm::ScriptState* L);
uint32_t CmdCharcoalBrush(vm::ScriptState* L);
uint32_t CmdContrastBrush(vm::ScriptState* L);
uint32_t CmdCropBrush(vm::ScriptState* L);
uint32_t CmdDeleteAlphaChannel(vm::ScriptState* L);
uint32_t CmdDeleteMask(vm::ScriptState* L);
uint32_t CmdEdgeBrush(vm::ScriptState* L);
uint32_t CmdEmbossBrush(vm::ScriptState* L);
uint32_t CmdFlipBrush(vm::ScriptState* L);
uint32_t CmdFloodFill(vm::ScriptState* L);
uint32_t CmdGammaBrush(vm::ScriptState* L);
uint32_t CmdInvertAlphaChannel(vm::ScriptState* L);
uint32_t CmdInvertBrush(vm::ScriptState* L);
uint32_t CmdInvertMask(vm::ScriptState* L);
uint32_t CmdMixBrush(vm::ScriptState* L);
uint32_t CmdModulateBrush(vm::ScriptState* L);
uint32_t CmdOilPaintBrush(vm::ScriptState* L);
uint32_t CmdPerspectiveDistortBrush(vm::ScriptState* L);
uint32_t CmdPixelateBrush(vm::ScriptState* L);
uint32_t CmdPolarDistortBrush(vm::ScriptState* L);
uint32_t CmdQuantizeBrush(vm::ScriptState* L);
uint32_t CmdRasterizeBrush(vm::ScriptState* L);
uint32_t CmdReadBrushPixel(vm::ScriptState* L);
uint32_t CmdReduceAlphaChannel(vm::ScriptState* L);
uint32_t CmdReplaceColors(vm::ScriptState* L);
uint32_t CmdRotateBrush(vm::ScriptState* L);
uint32_t CmdSaveBrush(vm::ScriptState* L);
uint32_t CmdScaleBrush(vm::ScriptState* L);
uint32_t CmdSepiaToneBrush(vm::ScriptState* L);
uint32_t CmdSetBrushTransparency(vm::ScriptState* L);
uint32_t CmdSharpenBrush(vm::ScriptState* L);
uint32_t CmdSolarizeBrush(vm::ScriptState* L);
uint32_t CmdSwirlBrush(vm::ScriptState* L);
uint32_t CmdTintBrush(vm::ScriptState* L);
uint32_t CmdTransformBrush(vm::ScriptState* L);
uint32_t CmdTrimBrush(vm::ScriptState* L);
uint32_t CmdWaterRippleBrush(vm::ScriptState* L);
uint32_t CmdWriteBrushPixel(vm::ScriptState* L);
// Drawing into a brush, its mask or its alpha channel (select_commands.cpp).
uint32_t CmdSelectAlphaChannel(vm::ScriptState* L);
uint32_t CmdSelectBrush(vm::ScriptState* L);
uint32_t CmdSelectMask(vm::ScriptState* L);
// Loading brushes and grabbing the desktop (brush_load_commands.cpp).
uint32_t CmdGrabDesktop(vm::ScriptState* L);
uint32_t CmdLoadBrush(vm::ScriptState* L);
// Double buffering of the current display (double_buffer_commands.cpp).
uint32_t CmdBeginDoubleBuffer(vm::ScriptState* L);
uint32_t CmdEndDoubleBuffer(vm::ScriptState* L);
uint32_t CmdFlip(vm::ScriptState* L);

// The command table, 66 rows in the library's documented order.
extern const vm::CommandEntry kBrushCommands[];
extern const vm::ConstantEntry kBrushConstants[];

// Registers the commands as global functions, the library name "brush", the
// constants and the brush list. 0 or ERR_MEM.
[[nodiscard]] ErrorCode OpenBrushLibrary(vm::ScriptState* L);
// Frees every brush.
void CloseBrushLibrary(vm::ScriptState* L);

}  // namespace tb::libs
