// The `brush` command library: its opener, its closer, its constants and
// its one command table. The commands are listed here by the file that
// holds them.
#pragma once

#include <cstdint>

#include "display/screen/double_buffer.h"
#include "image/brush.h"
#include "image/brush_create.h"
#include "image/brush_load.h"
#include "image/display_image.h"
#include "output/redirect.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Creating and converting brushes, mask mode and alpha intensity (image/brush_create.cpp).
using image::CmdBrushToRGBArray;
using image::CmdConvertToBrush;
using image::CmdCopyBrush;
using image::CmdCreateBorderBrush;
using image::CmdCreateBrush;
using image::CmdCreateGradientBrush;
using image::CmdCreateShadowBrush;
using image::CmdCreateTexturedBrush;
using image::CmdGetBrushLink;
using image::CmdRGBArrayToBrush;
using image::CmdSetAlphaIntensity;
using image::CmdSetMaskMode;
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
// Freeing brushes (image/brush.cpp).
using image::CmdFreeBrush;
// Drawing into a brush, its mask or its alpha channel (select_commands.cpp).
uint32_t CmdSelectAlphaChannel(vm::ScriptState* L);
uint32_t CmdSelectBrush(vm::ScriptState* L);
uint32_t CmdSelectMask(vm::ScriptState* L);
// Loading brushes and grabbing the desktop (image/brush_load.cpp).
using image::CmdGrabDesktop;
using image::CmdLoadBrush;
// Double buffering of the current display (display/screen/double_buffer.cpp).
using display::CmdBeginDoubleBuffer;
using display::CmdEndDoubleBuffer;
using display::CmdFlip;

// The command table, 66 rows in the library's documented order.
extern const vm::CommandEntry kBrushCommands[];
extern const vm::ConstantEntry kBrushConstants[];

// Registers the commands as global functions, the library name "brush", the
// constants and the brush list. 0 or ERR_MEM.
uint32_t OpenBrushLibrary(vm::ScriptState* L);
// Frees every brush.
void CloseBrushLibrary(vm::ScriptState* L);

}  // namespace tb::libs
