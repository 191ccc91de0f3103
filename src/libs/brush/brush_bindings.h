// The `brush` command library: its opener, its closer, its constants and
// its one command table. The commands are listed here by the file that
// holds them.
#pragma once

#include <cstdint>

#include "display/screen/double_buffer.h"
#include "image/brush.h"
#include "image/brush_create.h"
#include "image/brush_effects.h"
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
// Showing brushes (image/display_image.cpp).
using image::CmdDisplayBrush;
using image::CmdDisplayBrushPart;
// Geometry, effects, colours, masks, pixels and saving (image/brush_effects.cpp).
using image::CmdArcDistortBrush;
using image::CmdBarrelDistortBrush;
using image::CmdBlurBrush;
using image::CmdBrushToGray;
using image::CmdBrushToMonochrome;
using image::CmdChangeBrushTransparency;
using image::CmdCharcoalBrush;
using image::CmdContrastBrush;
using image::CmdCropBrush;
using image::CmdDeleteAlphaChannel;
using image::CmdDeleteMask;
using image::CmdEdgeBrush;
using image::CmdEmbossBrush;
using image::CmdFlipBrush;
using image::CmdFloodFill;
using image::CmdGammaBrush;
using image::CmdInvertAlphaChannel;
using image::CmdInvertBrush;
using image::CmdInvertMask;
using image::CmdMixBrush;
using image::CmdModulateBrush;
using image::CmdOilPaintBrush;
using image::CmdPerspectiveDistortBrush;
using image::CmdPixelateBrush;
using image::CmdPolarDistortBrush;
using image::CmdQuantizeBrush;
using image::CmdRasterizeBrush;
using image::CmdReadBrushPixel;
using image::CmdReduceAlphaChannel;
using image::CmdReplaceColors;
using image::CmdRotateBrush;
using image::CmdSaveBrush;
using image::CmdScaleBrush;
using image::CmdSepiaToneBrush;
using image::CmdSetBrushTransparency;
using image::CmdSharpenBrush;
using image::CmdSolarizeBrush;
using image::CmdSwirlBrush;
using image::CmdTintBrush;
using image::CmdTransformBrush;
using image::CmdTrimBrush;
using image::CmdWaterRippleBrush;
using image::CmdWriteBrushPixel;
// Freeing brushes (image/brush.cpp).
using image::CmdFreeBrush;
// Drawing into a brush, its mask or its alpha channel (output/redirect.cpp).
using gfx::CmdSelectAlphaChannel;
using gfx::CmdSelectBrush;
using gfx::CmdSelectMask;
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
