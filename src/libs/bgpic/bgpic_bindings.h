// The `bgpic` command library: its opener, its closer and its one command
// table. The commands are listed here by the file that holds them.
#pragma once

#include <cstdint>

#include "display/screen/screen.h"
#include "image/bgpic.h"
#include "image/bgpic_commands.h"
#include "output/redirect.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Showing a BGPic on the current display (display/screen/show_bgpic.cpp).
using display::CmdDisplayBGPic;
using display::CmdDisplayBGPicPart;
// Creating, converting, scaling and loading BGPics (image/bgpic_commands.cpp).
using image::CmdBGPicToBrush;
using image::CmdBrushToBGPic;
using image::CmdCopyBGPic;
using image::CmdCreateBGPic;
using image::CmdCreateGradientBGPic;
using image::CmdCreateTexturedBGPic;
using image::CmdLoadBGPic;
using image::CmdScaleBGPic;
// Freeing BGPics (image/bgpic.cpp).
using image::CmdFreeBGPic;
// Drawing into a BGPic and back to the display (select_commands.cpp).
uint32_t CmdEndSelect(vm::ScriptState* L);
uint32_t CmdSelectBGPic(vm::ScriptState* L);

// The command table, 14 rows in the library's documented order
// (CreateRainbowBGPic runs CreateGradientBGPic).
extern const vm::CommandEntry kBGPicCommands[];

// Registers the commands as global functions, the library name "bgpic" and
// the BGPic list. 0 or ERR_MEM.
uint32_t OpenBGPicLibrary(vm::ScriptState* L);
// Frees every BGPic.
void CloseBGPicLibrary(vm::ScriptState* L);

}  // namespace tb::libs
