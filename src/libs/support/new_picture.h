// The gradient and texture cores that the bgpic library's
// CreateGradientBGPic and CreateTexturedBGPic and the brush library's
// CreateGradientBrush and CreateTexturedBrush share: they read the
// command's arguments at the positions given.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// Argument positions of a gradient-creating command; `gradient` is the
// position of the angle, the option table follows it.
struct GradientArgIndices {
    int32_t type, startColour, endColour, width, height, gradient;
};
// The core of CreateGradientBGPic and CreateRainbowBGPic (brush 0, indices
// {2, 3, 4, 5, 6, 7}) and of CreateGradientBrush (brush 1). The new id is
// argument 1 (nil: automatic, its handle pushed). *results: the count of
// values pushed for the command.
ErrorCode CreateGradientImage(vm::ScriptState* L, int32_t brush, const GradientArgIndices& indices,
                              uint32_t* results);
// The core of CreateTexturedBGPic (brush 0) and CreateTexturedBrush (brush
// 1): id, texture brush, width, height, x offset, y offset. *results as above.
ErrorCode CreateTexturedImage(vm::ScriptState* L, int32_t brush, uint32_t* results);

}  // namespace tb::libs
