/*
 * Converts between numbers, text and pointer values for scripts. A command checks its argument
 * count, reads the stack, lets the engine or the script machine convert, and pushes what comes
 * back. The returned word is the number of pushed results or, where an engine can fail, its error
 * code.
 */
#include "libs/string/string_bindings.h"

#include <string>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "stdlib/string/number_text.h"
#include "vm/api.h"
#include "vm/value_text.h"

namespace tb::libs {

namespace {

void PushText(vm::ScriptState* L, const std::string& s) { vm::PushBytes(L, s.data(), s.size()); }

}  // namespace

// Gives two results, the number and how much of the text was consumed. No length is requested, so
// the text ends at its first zero byte.
uint32_t CmdVal(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* text = vm::CheckString(L, 1, nullptr);
    double value = 0;
    uint32_t consumed = 0;
    stdlib::ReadNumberText(text, &value, &consumed);
    vm::PushNumber(L, value);
    vm::PushNumber(L, consumed);
    return 2;
}

// Takes one of three ways. A light pointer gives its address as a number, whatever the base. Base
// 10 never fails on the value: "abc" is a string but not numeric, so the result is 0. Other bases
// need a text and can return an error.
uint32_t CmdToNumber(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    int32_t base = kernel::TruncateToInt32(vm::OptNumber(L, 2, 10));
    int type = vm::GetValueType(L, 1);
    if (type == vm::TYPE_LIGHTUSERDATA) {
        vm::PushNumber(L, double(reinterpret_cast<uintptr_t>(vm::GetUserdataAt(L, 1))));
        return 1;
    }
    if (base == 10) {
        bool convertible = (type == vm::TYPE_NUMBER || type == vm::TYPE_STRING) && vm::IsNumber(L, 1);
        vm::PushNumber(L, convertible ? vm::GetNumberAt(L, 1) : 0);
        return 1;
    }
    size_t length = 0;
    const char* text = vm::CheckString(L, 1, &length);
    double value = 0;
    if (ErrorCode err = stdlib::NumberInBase({text, length}, base, &value)) return err;
    vm::PushNumber(L, value);
    return 1;
}

uint32_t CmdToString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::PushValueText(L, 1);
    return 1;
}

uint32_t CmdStrStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    double number = vm::CheckNumber(L, 1);
    // Two decimals unless the script asks for another count.
    int32_t decimals = vm::OptInteger(L, 2, 2);
    PushText(L, stdlib::CutDecimals(number, decimals));
    return 1;
}

uint32_t CmdHexStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    PushText(L, stdlib::HexText(vm::CheckNumber(L, 1)));
    return 1;
}

uint32_t CmdBinStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    double number = vm::CheckNumber(L, 1);
    int32_t type = vm::OptInteger(L, 2, 1);
    PushText(L, stdlib::BinaryText(number, type));
    return 1;
}

uint32_t CmdPadNum(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // The number loses its fraction and becomes 32 bits wide (12.9 gives 12), while the width
    // stays 64 bits so that PaddedNumberText sees it uncut and can refuse it.
    const int32_t number = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    const int64_t width = vm::CheckInteger(L, 2);
    std::string text;
    if (ErrorCode err = stdlib::PaddedNumberText(number, width, &text)) return err;
    PushText(L, text);
    return 1;
}

// The counterpart of CmdToNumber's pointer branch: a number becomes an address and then a pointer
// value.
uint32_t CmdToUserData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // Script-made addresses are only compared as handles, never followed,
    // except by the raw-memory commands that take them on purpose.
    vm::PushPointer(L, reinterpret_cast<void*>(stdlib::NumberToAddress(vm::CheckNumber(L, 1))));
    return 1;
}

}  // namespace tb::libs
