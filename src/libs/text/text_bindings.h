// The text library: its command table, constants, opener and closer, and
// the commands that print and measure text, keep the text cursor, margins
// and tab stops, set the text style, read a line from the keyboard and
// manage text objects, and the font and font-list commands.
#pragma once

#include <cstdint>

#include "text/text_layout.h"
#include "vm/auxlib.h"

namespace tb::vm {
struct ScriptState;
struct CommandEntry;
}

namespace tb::libs {

// The constants the opener registers (null-terminated).
extern const vm::ConstantEntry kTextConstants[];

[[nodiscard]] ErrorCode OpenTextLibrary(vm::ScriptState* L);
void CloseTextLibrary(vm::ScriptState* L);

// The one command table of the library (null-terminated).
extern const vm::CommandEntry kTextCommands[];

// Installs the text layers' drawing routines and the text-object services
// of the layer code (the opener calls it).
void InstallTextLayers();

uint32_t CmdSetFontColor(vm::ScriptState* L);
uint32_t CmdTextHeight(vm::ScriptState* L);
uint32_t CmdTextWidth(vm::ScriptState* L);
uint32_t CmdResetTabs(vm::ScriptState* L);
uint32_t CmdAddTab(vm::ScriptState* L);
uint32_t CmdLocate(vm::ScriptState* L);
uint32_t CmdSetMargins(vm::ScriptState* L);
uint32_t CmdSetFontStyle(vm::ScriptState* L);
uint32_t CmdPrint(vm::ScriptState* L);
uint32_t CmdNPrint(vm::ScriptState* L);
uint32_t CmdTextOut(vm::ScriptState* L);
uint32_t CmdCreateTextObject(vm::ScriptState* L);
uint32_t CmdDisplayTextObject(vm::ScriptState* L);
uint32_t CmdFreeTextObject(vm::ScriptState* L);
uint32_t CmdInKeyStr(vm::ScriptState* L);
uint32_t CmdTextExtent(vm::ScriptState* L);
uint32_t CmdScaleTextObject(vm::ScriptState* L);
uint32_t CmdCopyTextObject(vm::ScriptState* L);
uint32_t CmdRotateTextObject(vm::ScriptState* L);
uint32_t CmdSetDefaultEncoding(vm::ScriptState* L);
uint32_t CmdGetKerningPair(vm::ScriptState* L);

// font_commands.cpp
uint32_t CmdOpenFont(vm::ScriptState* L);
uint32_t CmdCloseFont(vm::ScriptState* L);
uint32_t CmdSetFont(vm::ScriptState* L);
uint32_t CmdUseFont(vm::ScriptState* L);
uint32_t CmdFreeGlyphCache(vm::ScriptState* L);
uint32_t CmdGetAvailableFonts(vm::ScriptState* L);
uint32_t CmdAddFontPath(vm::ScriptState* L);

}  // namespace tb::libs
