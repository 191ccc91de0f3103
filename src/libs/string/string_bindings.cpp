/*
 * Ties the script names of the string commands to the functions that carry them out. The opener
 * hands the same table to two places: the script machine, which makes the commands callable, and
 * the library registry, which files them under "string".
 */
#include "libs/string/string_bindings.h"

#include "kernel/object_registry.h"

namespace tb::libs {

// The table is passed on without a count, so the null pair has to stay last. A command declared in
// the header but left out here can't be called by its name.
const vm::CommandEntry kStringCommands[] = {
    {"LeftStr", CmdLeftStr},
    {"RightStr", CmdRightStr},
    {"MidStr", CmdMidStr},
    {"UnleftStr", CmdUnleftStr},
    {"UnrightStr", CmdUnrightStr},
    {"UnmidStr", CmdUnmidStr},
    {"InsertStr", CmdInsertStr},
    {"AddStr", CmdAddStr},
    {"RepeatStr", CmdRepeatStr},
    {"TrimStr", CmdTrimStr},
    {"UpperStr", CmdUpperStr},
    {"LowerStr", CmdLowerStr},
    {"StrLen", CmdStrLen},
    {"Asc", CmdAsc},
    {"Chr", CmdChr},
    {"SplitStr", CmdSplitStr},
    {"StrToArray", CmdStrToArray},
    {"ArrayToStr", CmdArrayToStr},
    {"FindStr", CmdFindStr},
    {"CountStr", CmdCountStr},
    {"ReplaceStr", CmdReplaceStr},
    {"Val", CmdVal},
    {"ToNumber", CmdToNumber},
    {"ToString", CmdToString},
    {"StrStr", CmdStrStr},
    {"HexStr", CmdHexStr},
    {"BinStr", CmdBinStr},
    {"PadNum", CmdPadNum},
    {"ToUserData", CmdToUserData},
    {"PatternFindStrShort", CmdPatternFindStrShort},
    {"PatternFindStrDirect", CmdPatternFindStrDirect},
    {"PatternFindStr", CmdPatternFindStr},
    {"PatternReplaceStr", CmdPatternReplaceStr},
    {"FormatStr", CmdFormatStr},
    {"Eval", CmdEval},
    {"MD5Str", CmdMD5Str},
    {"CRC32Str", CmdCRC32Str},
    {"Base64Str", CmdBase64Str},
    {nullptr, nullptr},
};

ErrorCode OpenStringLibrary(vm::ScriptState* L) {
    // Pushes no table of its own, unlike OpenSpriteLibrary. If the registry step then fails, the
    // commands are registered already.
    vm::RegisterCommands(L, nullptr, kStringCommands, 0);
    return kernel::RegisterLibraryName(kStringCommands, "string");
}

}  // namespace tb::libs
