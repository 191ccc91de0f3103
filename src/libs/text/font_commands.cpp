// The font commands of the text library and the font-list commands. Each
// reads and checks its arguments, calls the font engines and pushes results.
#include "libs/text/text_bindings.h"

#include <string>

#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/messages.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "text/font_list.h"
#include "text/font_selection.h"
#include "text/fonts.h"
#include "libs/support/arg_readers.h"
#include "libs/support/value_table.h"

namespace tb::libs {

using namespace text;

namespace {

// Name, size and an optional options table {engine, cache} from the stack,
// starting at `first`; prints "Opening font <name>..." unless quiet.
ErrorCode OpenFontFromArgs(vm::ScriptState* L, int first, PlatformFont** out) {
    // A font linked into the applet comes back as a ":::chunk" name over its
    // data, which starts with the linked-font header.
    uint32_t linked = 0;
    std::string name = kernel::GetFileNameArg(L, first, 1, &linked);
    int32_t size = kernel::TruncateToInt32(vm::CheckNumber(L, first + 1));
    int32_t engine = FONTENGINE_NATIVE, cache = 1;
    if (vm::GetValueType(L, first + 2) == vm::TYPE_TABLE) {
        kernel::GetFieldNum(L, first + 2, "engine", &engine, nullptr);
        kernel::GetFieldNum(L, first + 2, "cache", &cache, nullptr);
    } else if (vm::GetValueType(L, first + 2) != vm::TYPE_NONE) {
        vm::RaiseError(L, ERR_TABEXPECTED);
    }
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_OPENINGFONT), name.c_str(), 1);
    return LoadFontByName(name, size, engine, cache, linked != 0, out);
}

}  // namespace

uint32_t CmdOpenFont(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    // Reusing an id replaces its font; an id with no font yet is not an error.
    if (!oid.wasNil) (void)CloseFontNode(kernel::ObjectID{oid.id, nullptr});
    PlatformFont* font = nullptr;
    if (ErrorCode err = OpenFontFromArgs(L, 2, &font)) return err;
    FontNode* node = nullptr;
    if (ErrorCode err = AddFontNode(oid.wasNil ? 0 : oid.id, font, &node)) return err;
    kernel::PrintStatusDone();
    if (!oid.wasNil) return 0;
    vm::PushPointer(L, node->header.handle);
    return 1;
}

uint32_t CmdCloseFont(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    return CloseFontNode(oid);
}

uint32_t CmdSetFont(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    PlatformFont* font = nullptr;
    if (ErrorCode err = OpenFontFromArgs(L, 1, &font)) return err;
    SelectFont(font);
    return 0;
}

uint32_t CmdUseFont(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    return UseFontObject(oid);
}

uint32_t CmdFreeGlyphCache(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    if (kernel::TruncateToInt32(vm::CheckNumber(L, 1)) == 0) {
        FlushCachedGlyphs(nullptr);
        return 0;
    }
    kernel::ObjectID oid = IdArg(L, 2);
    return FlushFontObjectGlyphs(oid);
}

uint32_t CmdGetAvailableFonts(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    PushValueTable(L, AvailableFontsTable());
    return 1;
}

uint32_t CmdAddFontPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return AddFontPath(StringArg(L, 1), nullptr);
}

}  // namespace tb::libs
