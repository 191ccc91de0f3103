// The `bgpic` command library: its opener, its closer, its one command
// table and every command it lists, by the file that holds them.
#pragma once

#include <cstdint>

#include "scene/redirect/redirect.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Showing BGPics (display_bgpic_commands.cpp).
uint32_t CmdDisplayBGPic(vm::ScriptState* L);
uint32_t CmdDisplayBGPicPart(vm::ScriptState* L);
// Making, freeing, copying, converting and scaling BGPics (bgpic_commands.cpp).
uint32_t CmdScaleBGPic(vm::ScriptState* L);
uint32_t CmdCreateGradientBGPic(vm::ScriptState* L);
uint32_t CmdCreateTexturedBGPic(vm::ScriptState* L);
uint32_t CmdBrushToBGPic(vm::ScriptState* L);
uint32_t CmdBGPicToBrush(vm::ScriptState* L);
uint32_t CmdCreateBGPic(vm::ScriptState* L);
uint32_t CmdFreeBGPic(vm::ScriptState* L);
uint32_t CmdCopyBGPic(vm::ScriptState* L);
// Loading BGPics (load_bgpic_command.cpp).
uint32_t CmdLoadBGPic(vm::ScriptState* L);
// Drawing into a BGPic and back to the display (select_commands.cpp).
uint32_t CmdEndSelect(vm::ScriptState* L);
uint32_t CmdSelectBGPic(vm::ScriptState* L);

// The command table, 14 rows in the library's documented order
// (CreateRainbowBGPic runs CreateGradientBGPic).
extern const vm::CommandEntry kBGPicCommands[];

// Registers the commands as global functions, the library name "bgpic" and
// the BGPic list. 0 or ERR_MEM.
[[nodiscard]] ErrorCode OpenBGPicLibrary(vm::ScriptState* L);
// Frees every BGPic.
void CloseBGPicLibrary(vm::ScriptState* L);

}  // namespace tb::libs
