// The brush commands that change a brush's planes in place, as one engine
// step each: the brush is looked up for modification (ERR_MODIFYABR for the
// output target, the lookup errors) and the edit is applied.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "gfx/raster/effects.h"
#include "kernel/object_registry.h"

namespace tb::image {

enum class BrushEdit {
    kFlip,             // whole: direction
    kCrop,             // x, y, width, height (ERR_BADDIMENSIONS below 1 first)
    kTrim,             // result: the offset of the part kept
    kRasterize,        // ERR_WRONGUSAGE for a brush that is not a vector brush
    kReplaceColours,   // pairs; none: nothing, not even the lookup
    kFloodFill,        // x, y, colour (border), second (fill)
    kKeyColour,        // colour
    kDeleteMask,
    kDeleteAlpha,
    kInvertMask,
    kInvertAlpha,
    kTransparency,     // whole: MASK, ALPHACHANNEL or -1 (else ERR_WRONGUSAGE first)
    kReduceAlpha,      // level
    kWritePixel,       // x, y, colour, whole: alpha
    kDistort,          // whole: method, numbers/count, smooth
    kTransform,        // matrix, smooth (a 0 on the diagonal: ERR_WRONGUSAGE first)
    kRotate,           // level: angle, scaleX/scaleY, smooth (a 0 scale: ERR_WRONGUSAGE first)
};

struct BrushEditRequest {
    kernel::ObjectID id;
    BrushEdit edit = BrushEdit::kFlip;
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t colour = 0, second = 0;
    int32_t whole = 0;
    int32_t smooth = 0;
    double level = 0.0;
    double scaleX = 1.0, scaleY = 1.0;
    double matrix[4] = {1.0, 0.0, 0.0, 1.0};
    double numbers[16] = {};
    int32_t count = 0;
    std::vector<gfx::ColourPair> pairs;
};

struct BrushEditResult {
    int32_t x = 0, y = 0;  // kTrim
};

[[nodiscard]] ErrorCode EditBrush(BrushEditRequest request, BrushEditResult* result = nullptr);

}  // namespace tb::image
