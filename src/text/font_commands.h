// The font commands of the text library and the font-list commands. Each
// reads and checks its arguments, calls the font engines and pushes results.
#pragma once

#include <cstdint>

#include "text/fonts.h"

#include "vm/auxlib.h"

namespace tb::text {

// Name, size and an optional options table {engine, cache} from the stack,
// starting at `first`; prints "Opening font <name>..." unless quiet.
ErrorCode OpenFontFromArgs(vm::ScriptState* L, int first, PlatformFont** out);
// CloseFont's work: the node and its object data.
ErrorCode CloseFontNode(vm::ScriptState* L, const kernel::ObjectID& oid);
// Frees every font object with its object data, then the rest of the font
// state (CloseTextLibrary without a script machine).
void CloseTextLibrary(vm::ScriptState* L);

uint32_t CmdOpenFont(vm::ScriptState* L);
uint32_t CmdCloseFont(vm::ScriptState* L);
uint32_t CmdSetFont(vm::ScriptState* L);
uint32_t CmdUseFont(vm::ScriptState* L);
uint32_t CmdFreeGlyphCache(vm::ScriptState* L);
uint32_t CmdGetAvailableFonts(vm::ScriptState* L);
uint32_t CmdAddFontPath(vm::ScriptState* L);

}  // namespace tb::text
