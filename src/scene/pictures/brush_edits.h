// Changes to a brush in place: its planes replaced by new ones (scaled,
// cropped, trimmed, distorted), colours replaced, flood fills, key colours,
// masks and alpha channels made, inverted, reduced or deleted, and single
// pixels read and written.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/error_codes.h"
#include "gfx/raster/effects.h"
#include "scene/pictures/brush.h"

namespace tb::image {

// Lookups of a brush about to change: pixel effects want a raster brush,
// geometry takes a hardware one too.
inline constexpr uint32_t kBrushEffectLookup = kernel::LOOKUP_MODIFY | BRUSH_RASTERONLY;
inline constexpr uint32_t kBrushGeometryLookup = kernel::LOOKUP_MODIFY | BRUSH_HARDWAREOK;

// Frees the brush's planes and stores new ones of width x height.
void ReplaceBrushPlanes(BrushNode* node, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
                        gfx::BitmapHandle* alpha, int32_t width, int32_t height);

// ScaleBrush: the size as the script gave it, its aspect-ratio forms taken
// against the brush's size (gfx::ApplyAspectRatio's errors); a vector brush
// is drawn again at the size, a raster one scaled.
[[nodiscard]] ErrorCode ScaleBrushPlanes(BrushNode* node, int32_t width, int32_t height, int32_t smooth);
// CropBrush: x and y take the special positions; the rectangle is cut to
// the brush. ERR_BADDIMENSIONS, ERR_NEGCOORDS, ERR_COORDSRANGE.
[[nodiscard]] ErrorCode CropBrushPlanes(BrushNode* node, int32_t x, int32_t y, int32_t width, int32_t height);
// TrimBrush: cut to the visible pixels of the mask or alpha channel; *x, *y
// the offset of what is left. ERR_TRANSBRUSH for a brush with nothing
// visible, ERR_LOCKBMAP.
[[nodiscard]] ErrorCode TrimBrushPlanes(BrushNode* node, int32_t* x, int32_t* y);
// The distortion methods of gfx/distort.h with count coefficients (the
// perspective takes the 8 coordinates of the new corners).
[[nodiscard]] ErrorCode DistortBrushPlanes(BrushNode* node, int32_t method, const double* numbers, int32_t count,
                                           int32_t smooth);

// ReplaceColors' colour table as the script wrote it (its entries up to the
// first nil: a number, or empty for another value) into pairs of an old and
// a new colour, up to an old colour of -1. ERR_NUMTABLEARG (error argument
// "colortable") for an entry that is no number and for a table without the
// -1 at the end; ERR_WRONGUSAGE for an old colour without its new one.
[[nodiscard]] ErrorCode ColourPairsFromList(const std::vector<std::optional<double>>& list,
                                            std::vector<gfx::ColourPair>* pairs);
// ReplaceColors: the pairs are 0xRRGGBB colours. ERR_LOCKBMAP, ERR_PIXELFORMAT.
[[nodiscard]] ErrorCode ReplaceBrushColours(BrushNode* node, std::vector<gfx::ColourPair> pairs);
// FloodFill from (x, y) (special positions taken) up to the border colour.
[[nodiscard]] ErrorCode FloodFillBrush(BrushNode* node, int32_t x, int32_t y, uint32_t border, uint32_t fill);

// The mask kinds of ChangeBrushTransparency; -1 takes both away.
inline constexpr int32_t kBrushMaskKind = 28;   // MASK
inline constexpr int32_t kBrushAlphaKind = 30;  // ALPHACHANNEL
// SetBrushTransparency: a mask of the key colour (kNoKeyColor: none)
// instead of the mask and alpha channel. ERR_MEM.
[[nodiscard]] ErrorCode SetBrushKeyColour(BrushNode* node, uint32_t key);
void DeleteBrushMask(BrushNode* node);
void DeleteBrushAlpha(BrushNode* node);
// ERR_WRONGUSAGE when the brush has no such plane, ERR_LOCKBMAP.
[[nodiscard]] ErrorCode InvertBrushPlane(BrushNode* node, bool mask);
// A mask from the alpha channel or an alpha channel from the mask (kind as
// above). ERR_WRONGUSAGE, ERR_ALLOCMASK, ERR_ALLOCALPHA.
[[nodiscard]] ErrorCode ChangeBrushTransparency(BrushNode* node, int32_t kind);
// Multiplies the alpha channel by level / 255. ERR_WRONGUSAGE without an
// alpha channel or for a level outside 0..255.
[[nodiscard]] ErrorCode ReduceBrushAlpha(BrushNode* node, double level);

// RGBArrayToBrush: width x height 0xAARRGGBB values (row by row) into the
// brush's colours and, by the alpha byte (inverted with invert), its mask
// (set where not 0) or alpha channel. ERR_LOCKBMAP, ERR_WRONGUSAGE for a
// count that does not match the brush.
[[nodiscard]] ErrorCode WriteBrushARGB(BrushNode* node, const std::vector<uint32_t>& argb, bool invert);
// BrushToRGBArray: the brush's pixels as 0xAARRGGBB values row by row, the
// alpha from the mask (0 or 255) or the alpha channel, else 255; inverted
// with invert. ERR_LOCKBMAP, ERR_MEM.
[[nodiscard]] ErrorCode ReadBrushARGB(BrushNode* node, bool invert, std::vector<uint32_t>* out);

// ReadBrushPixel at (x, y) (special positions taken): the 0xRRGGBB colour
// and the mask bit (0/1) or alpha byte, -1 where there is none; both -1
// outside the brush. ERR_LOCKBMAP.
[[nodiscard]] ErrorCode ReadBrushPixel(BrushNode* node, int32_t x, int32_t y, double* colour, double* second);
// WritePixel: the colour and, unless alpha is -1, the mask bit or alpha
// byte; a point outside the brush is no error. ERR_LOCKBMAP.
[[nodiscard]] ErrorCode WriteBrushPixel(BrushNode* node, int32_t x, int32_t y, uint32_t colour, int32_t alpha);

}  // namespace tb::image
