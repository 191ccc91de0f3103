// The font commands of the text library and the font-list commands. Each
// reads and checks its arguments, calls the font engines and pushes results.
#pragma once

#include <cstdint>

#include "text/fonts.h"

namespace tb::vm {
struct ScriptState;
}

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

struct FontCommand {
    const char* name;
    uint32_t (*function)(vm::ScriptState*);
};
// The rows these commands add to the text library's command table.
extern const FontCommand kFontCommands[7];

struct FontStringConstant {
    const char* name;
    const char* value;
};
struct FontNumberConstant {
    const char* name;
    int32_t value;
};
// FONTENGINE_* and the default-font names.
extern const FontNumberConstant kFontNumberConstants[2];
extern const FontStringConstant kFontStringConstants[5];

}  // namespace tb::text
