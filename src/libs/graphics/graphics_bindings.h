// The `graphics` command library: colours, the frame-rate limit, clip
// regions, pointer images, asynchronous drawing objects, the generic
// attribute query and the default display tags; its opener, constants and
// close. The output state behind it is output/graphics_state.h. The
// commands are listed by the file that holds them.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"
#include "vm/auxlib.h"

namespace tb::libs {

inline constexpr int kGraphicsConstantCount = 177;
inline constexpr int kGraphicsCommandCount = 31;

extern const vm::ConstantEntry kGraphicsConstants[kGraphicsConstantCount + 1];
// The command table in its documented order.
extern const vm::CommandEntry kGraphicsCommands[kGraphicsCommandCount + 1];

// Installs the mask-mode and alpha-intensity attribute handlers, sets up the
// output objects, registers the commands, the library name and the
// constants. 0 or ERR_MEM.
[[nodiscard]] ErrorCode OpenGraphicsLibrary(vm::ScriptState* L);
void CloseGraphicsLibrary(vm::ScriptState* L);

// The GetAttribute rows of the library's own kinds and of the count-only
// types (attribute_rows.cpp); with them the rows of displays, pictures,
// brushes, layers and event handlers (record_attributes.cpp). The opener
// installs them; later libraries replace the rows of their kinds.
void RegisterGraphicsAttributeRows();
void RegisterRecordAttributeRows();
// The six font attributes of a font record (ascender, descender, name,
// size, scalable, anti-aliased) as one value, *results = 1; ERR_UNKNOWNATTR
// for any other attribute.

// Colours, the frame rate, pens and refresh holds (graphics_bindings.cpp).
uint32_t CmdRed(vm::ScriptState* L);
uint32_t CmdGreen(vm::ScriptState* L);
uint32_t CmdBlue(vm::ScriptState* L);
uint32_t CmdRGB(vm::ScriptState* L);
uint32_t CmdARGB(vm::ScriptState* L);
uint32_t CmdSetFPSLimit(vm::ScriptState* L);
uint32_t CmdGetFPSLimit(vm::ScriptState* L);
uint32_t CmdGetRealColor(vm::ScriptState* L);
uint32_t CmdMixRGB(vm::ScriptState* L);
uint32_t CmdDumpVideoTime(vm::ScriptState* L);
uint32_t CmdGetRandomColor(vm::ScriptState* L);
uint32_t CmdGetPen(vm::ScriptState* L);
uint32_t CmdVWait(vm::ScriptState* L);
uint32_t CmdBeginRefresh(vm::ScriptState* L);
uint32_t CmdEndRefresh(vm::ScriptState* L);
// Pointer images (pointer_commands.cpp).
uint32_t CmdMovePointer(vm::ScriptState* L);
uint32_t CmdHidePointer(vm::ScriptState* L);
uint32_t CmdSetPointer(vm::ScriptState* L);
uint32_t CmdShowPointer(vm::ScriptState* L);
uint32_t CmdCreatePointer(vm::ScriptState* L);
uint32_t CmdFreePointer(vm::ScriptState* L);
// The generic attribute query (get_attribute_command.cpp).
uint32_t CmdGetAttribute(vm::ScriptState* L);
// Asking the image loaders about a file, and saving the window, the
// display's picture or its monitor (snapshot_commands.cpp). IsPicture has two
// results: 1 or 0, and {"width", "height", "alpha", "vector", "transparency"}
// of the file.
uint32_t CmdIsPicture(vm::ScriptState* L);
uint32_t CmdSaveSnapshot(vm::ScriptState* L);
// Clip regions (clip_region_commands.cpp).
uint32_t CmdCreateClipRegion(vm::ScriptState* L);
uint32_t CmdSetClipRegion(vm::ScriptState* L);
uint32_t CmdFreeClipRegion(vm::ScriptState* L);
// Asynchronous drawing objects (async_draw_commands.cpp).
uint32_t CmdAsyncDrawFrame(vm::ScriptState* L);
uint32_t CmdCancelAsyncDraw(vm::ScriptState* L);
uint32_t CmdFinishAsyncDraw(vm::ScriptState* L);
// The default display tags (display_tags.cpp).
uint32_t CmdSetDrawTagsDefault(vm::ScriptState* L);

}  // namespace tb::libs
