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

// The text library's rows of these commands and the font constants
// (FONTENGINE_* and the default-font names); each table ends with a null row.
extern const vm::CommandEntry kFontCommands[8];
extern const vm::ConstantEntry kFontConstants[8];

// The library opener's font part: resets the text style, registers the font
// object list, the commands (as globals) and the constants.
ErrorCode OpenFontCommands(vm::ScriptState* L);

}  // namespace tb::text
