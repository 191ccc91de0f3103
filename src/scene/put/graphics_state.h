// The graphics output state shared by the drawing commands (the state itself,
// which the blit reads, is display/output_state.h), colour helpers, the
// runtime attributes of the mask mode and alpha intensity, and the set-up
// and release of the output objects that the `graphics` library opens and
// closes (libs/graphics/graphics_bindings.h).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/records/output_state.h"
#include "gfx/pixel.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"

namespace tb::output {

inline constexpr int kRandomColorCount = 246;
extern const uint16_t kRandomColors[kRandomColorCount];  // 0xRGB

enum SnapshotMode : int32_t {
    SNAPWINDOW = 0,
    SNAPDISPLAY = 1,
    SNAPDESKTOP = 2,
};

// The output objects the graphics library sets up when it opens: the
// runtime attribute handlers below, the placeholder display, the display tag
// templates, the output reference (InitGraphicsOutput, before the commands
// are registered), then the object lists and the default display blit
// (InitGraphicsObjectLists). 0, ERR_MEM or the error adding a handler.
ErrorCode InitGraphicsOutput();
ErrorCode InitGraphicsObjectLists();
// Frees every output object the two above set up.
void FreeGraphicsOutput();

// Waits for the next frame of the current display (nothing before the first
// display exists); `flag` is handed to the display adapter's VWait.
void WaitVBlank(int32_t flag);

// Each low byte becomes a + ((ratio * (b - a)) >> 8); the top byte is 0.
uint32_t MixColors(uint32_t a, uint32_t b, int32_t ratio);
// The colour as a screen of that depth shows it.
uint32_t RealColorForDepth(uint32_t colour, uint32_t depth);
// A colour of the random-colour table for u in [0, 1).
uint32_t RandomColorAt(double u);
void SetIdentityMatrix(double m[4]);

// Runtime attribute handlers for tags 4 (mask mode) and 6 (alpha intensity).
int GraphicsAttrGetter(void* context, uint32_t tag, kernel::AttrValue* value);
int GraphicsAttrSetter(void* context, uint32_t tag, kernel::AttrValue value);

}  // namespace tb::output
