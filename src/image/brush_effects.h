// The brush commands that change a brush in place: pixel effects, colour
// changes, mask and alpha-channel edits, geometry (scale, rotate, transform,
// crop, trim, flip, distort), single pixels, flood fill and saving.
//
// Each reads its arguments, refuses the brush that is the current output
// target (ERR_MODIFYABR), looks the brush up for modification (layers that
// show it keep a hidden copy of the old pixels) and calls one graphics-core
// operation. Commands that make new planes replace the old ones only on
// success.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::image {

// Replaces a brush's planes by the 2x2 matrix (m00, m01, m10, m11): a vector
// brush is rendered again by its loader and marked transformed, a raster
// brush is resampled. The brush is unchanged on error.
uint32_t TransformBrushPlanes(vm::ScriptState* L, const kernel::ObjectID* id, const double matrix[4],
                              int32_t smooth);

// The brush distortion commands: the coefficients follow the brush id (at
// most maxNumbers of them), the smoothing option is the argument after the
// last possible coefficient.
uint32_t DistortBrush(vm::ScriptState* L, int32_t method, int32_t maxNumbers);

uint32_t CmdScaleBrush(vm::ScriptState* L);
uint32_t CmdTransformBrush(vm::ScriptState* L);
uint32_t CmdRotateBrush(vm::ScriptState* L);
uint32_t CmdFlipBrush(vm::ScriptState* L);
uint32_t CmdCropBrush(vm::ScriptState* L);
uint32_t CmdTrimBrush(vm::ScriptState* L);
uint32_t CmdRasterizeBrush(vm::ScriptState* L);
uint32_t CmdBarrelDistortBrush(vm::ScriptState* L);
uint32_t CmdPolarDistortBrush(vm::ScriptState* L);
uint32_t CmdArcDistortBrush(vm::ScriptState* L);
uint32_t CmdPerspectiveDistortBrush(vm::ScriptState* L);
uint32_t CmdBlurBrush(vm::ScriptState* L);
uint32_t CmdEmbossBrush(vm::ScriptState* L);
uint32_t CmdEdgeBrush(vm::ScriptState* L);
uint32_t CmdSharpenBrush(vm::ScriptState* L);
uint32_t CmdSolarizeBrush(vm::ScriptState* L);
uint32_t CmdGammaBrush(vm::ScriptState* L);
uint32_t CmdContrastBrush(vm::ScriptState* L);
uint32_t CmdModulateBrush(vm::ScriptState* L);
uint32_t CmdSepiaToneBrush(vm::ScriptState* L);
uint32_t CmdCharcoalBrush(vm::ScriptState* L);
uint32_t CmdOilPaintBrush(vm::ScriptState* L);
uint32_t CmdSwirlBrush(vm::ScriptState* L);
uint32_t CmdPixelateBrush(vm::ScriptState* L);
uint32_t CmdWaterRippleBrush(vm::ScriptState* L);
uint32_t CmdBrushToMonochrome(vm::ScriptState* L);
uint32_t CmdQuantizeBrush(vm::ScriptState* L);
uint32_t CmdBrushToGray(vm::ScriptState* L);
uint32_t CmdInvertBrush(vm::ScriptState* L);
uint32_t CmdTintBrush(vm::ScriptState* L);
uint32_t CmdMixBrush(vm::ScriptState* L);
uint32_t CmdReplaceColors(vm::ScriptState* L);
uint32_t CmdFloodFill(vm::ScriptState* L);
uint32_t CmdSetBrushTransparency(vm::ScriptState* L);
uint32_t CmdDeleteMask(vm::ScriptState* L);
uint32_t CmdDeleteAlphaChannel(vm::ScriptState* L);
uint32_t CmdInvertMask(vm::ScriptState* L);
uint32_t CmdInvertAlphaChannel(vm::ScriptState* L);
uint32_t CmdChangeBrushTransparency(vm::ScriptState* L);
uint32_t CmdReduceAlphaChannel(vm::ScriptState* L);
uint32_t CmdReadBrushPixel(vm::ScriptState* L);
uint32_t CmdWriteBrushPixel(vm::ScriptState* L);
uint32_t CmdSaveBrush(vm::ScriptState* L);

}  // namespace tb::image
