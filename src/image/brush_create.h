// The commands that make brushes: from scratch, from ARGB tables and back,
// by copying, from other objects, as a border or drop shadow of a brush, as a
// tiled texture or a gradient, from image files and from the desktop; and the
// two global brush settings (mask mode and alpha intensity).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "kernel/object_registry.h"

namespace tb::vm {
struct ScriptState;
}
namespace tb::display {
struct DisplayRecord;
}

namespace tb::image {

using kernel::ObjectID;

// The brush a creating command makes: nil asks for an automatic handle
// (returned as the command's one result), a number names the brush, and a
// brush already holding that number is freed first.
struct NewBrushTarget {
    ObjectID id;
    bool automatic = false;
};
void ReadBrushTarget(vm::ScriptState* L, int index, NewBrushTarget* target);
// Frees a brush holding the target number; ERR_LOCKEDOBJ for a locked one.
uint32_t ReplaceBrushTarget(vm::ScriptState* L, const NewBrushTarget& target);
// After the brush was added: pushes the handle when it is automatic; the
// command's result count.
uint32_t FinishBrushTarget(vm::ScriptState* L, const NewBrushTarget& target);

// The core of CreateBrush and RGBArrayToBrush: a width x height brush filled
// with the colour (unless noFill), with a mask (all visible, or all invisible
// when clear) or an alpha channel (255, or 0 when clear) when asked. A
// hardware request makes a video bitmap of the display adapter when it
// offers them. Nothing is left behind on error.
uint32_t MakeBrush(ObjectID* id, int32_t width, int32_t height, uint32_t colour, int32_t mask, int32_t alpha,
                   int32_t clear, int32_t noFill, int32_t hardware, display::DisplayRecord* display);

// The planes of objects that other subsystems own, for ConvertToBrush and
// GetBrushLink. An unset entry means no such object can exist, so every
// lookup fails as "not found". `fresh` set: the caller frees the planes.
struct BrushSourcePlanes {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t width = 0, height = 0;
    uint32_t transparentColor = 0xFFFFFFFFu;
    int32_t fresh = 0;
};
struct BrushSourceServices {
    // Frame 1 .. frame count, else ERR_ANIMFRAME.
    uint32_t (*animFrame)(vm::ScriptState* L, const ObjectID* id, int32_t frame, BrushSourcePlanes* out) = nullptr;
    uint32_t (*textObject)(vm::ScriptState* L, const ObjectID* id, BrushSourcePlanes* out) = nullptr;
    // Frame 1 .. frame count, else ERR_ANIMFRAME.
    uint32_t (*spriteFrame)(vm::ScriptState* L, const ObjectID* id, int32_t frame, BrushSourcePlanes* out) = nullptr;
};
BrushSourceServices& GetBrushSourceServices();

uint32_t CmdCreateBrush(vm::ScriptState* L);
uint32_t CmdRGBArrayToBrush(vm::ScriptState* L);
uint32_t CmdBrushToRGBArray(vm::ScriptState* L);
uint32_t CmdCopyBrush(vm::ScriptState* L);
uint32_t CmdConvertToBrush(vm::ScriptState* L);
uint32_t CmdGetBrushLink(vm::ScriptState* L);
uint32_t CmdCreateBorderBrush(vm::ScriptState* L);
uint32_t CmdCreateShadowBrush(vm::ScriptState* L);
uint32_t CmdCreateTexturedBrush(vm::ScriptState* L);
uint32_t CmdCreateGradientBrush(vm::ScriptState* L);
uint32_t CmdSetAlphaIntensity(vm::ScriptState* L);
uint32_t CmdSetMaskMode(vm::ScriptState* L);

}  // namespace tb::image
