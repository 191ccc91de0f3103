// The string library's text functions.
#include <string>
#include <string_view>
#include <vector>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/string/string_bindings.h"
#include "libs/support/arg_readers.h"
#include "stdlib/string/text_functions.h"
#include "vm/api.h"
#include "vm/table_lists.h"

namespace tb::libs {

namespace {

// The case argument: 0 selects case-insensitive comparison.
bool ExactCaseArg(vm::ScriptState* L, int idx) { return OptIntArg(L, idx, 1) != 0; }

// The shared ending of the text commands: one text pushed, one result. Taking a view lets it
// accept slices of an argument as well as temporary strings, which live until the calling
// expression ends.
uint32_t Push(vm::ScriptState* L, std::string_view s) {
    vm::PushBytes(L, s.empty() ? "" : s.data(), s.size());  // an empty view may have no data
    return 1;
}

}  // namespace

// LeftText has no error result, so its text goes straight to Push; the count is passed on as the
// script gave it.
uint32_t CmdLeftStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    return Push(L, stdlib::LeftText(TextArg(L, 1), IntArg(L, 2)));
}

uint32_t CmdRightStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    return Push(L, stdlib::RightText(TextArg(L, 1), IntArg(L, 2)));
}

uint32_t CmdMidStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    return Push(L, stdlib::MidText(TextArg(L, 1), IntArg(L, 2), IntArg(L, 3)));
}

// Unlike LeftText, UnleftText can refuse its arguments, so the text comes back through out and is
// pushed only on success. As a view it needs no copy of the argument's bytes.
uint32_t CmdUnleftStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    std::string_view out;
    if (ErrorCode err = stdlib::UnleftText(TextArg(L, 1), IntArg(L, 2), &out)) return err;
    return Push(L, out);
}

uint32_t CmdUnrightStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    std::string_view out;
    if (ErrorCode err = stdlib::UnrightText(TextArg(L, 1), IntArg(L, 2), &out)) return err;
    return Push(L, out);
}

// Taking out the middle can leave a part on each side, which one view can't cover, so the result
// is built in a string of its own.
uint32_t CmdUnmidStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    std::string out;
    if (ErrorCode err = stdlib::UnmidText(TextArg(L, 1), IntArg(L, 2), IntArg(L, 3), &out)) return err;
    return Push(L, out);
}

// The fourth argument is a flag: absent or 0 is false, any other number true.
uint32_t CmdInsertStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    std::string out;
    const std::string_view s = TextArg(L, 1), insert = TextArg(L, 2);
    if (ErrorCode err = stdlib::InsertText(s, insert, IntArg(L, 3), OptIntArg(L, 4, 0) != 0, &out)) return err;
    return Push(L, out);
}

uint32_t CmdAddStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // Read in separate declarators, so the first text is always checked before the second.
    const std::string_view a = TextArg(L, 1), b = TextArg(L, 2);
    std::string out;
    if (ErrorCode err = stdlib::JoinText(a, b, &out)) return err;
    return Push(L, out);
}

// The count isn't tested here; RepeatText judges it and reports an error before anything is
// pushed.
uint32_t CmdRepeatStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    std::string out;
    if (ErrorCode err = stdlib::RepeatText(TextArg(L, 1), IntArg(L, 2), &out)) return err;
    return Push(L, out);
}

// All three arguments are required. The result is a view, so nothing is copied before the push.
uint32_t CmdTrimStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const std::string_view s = TextArg(L, 1), c = TextArg(L, 2);
    std::string_view out;
    if (ErrorCode err = stdlib::TrimTextOf(s, c, IntArg(L, 3), &out)) return err;
    return Push(L, out);
}

uint32_t CmdUpperStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Push(L, stdlib::UpperText(TextArg(L, 1)));
}

uint32_t CmdLowerStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Push(L, stdlib::LowerText(TextArg(L, 1)));
}

// Counts bytes, not characters: an "é" stored as UTF-8 gives 2.
uint32_t CmdStrLen(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::PushNumber(L, double(TextArg(L, 1).size()));
    return 1;
}

// Looks at the first byte only. The unsigned cast keeps bytes above 127 positive, so 0xE9 gives
// 233 and not -23. An empty text gives 0, the same as a text that starts with a zero byte.
uint32_t CmdAsc(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const std::string_view s = TextArg(L, 1);
    vm::PushNumber(L, s.empty() ? 0 : static_cast<unsigned char>(s[0]));
    return 1;
}

uint32_t CmdChr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string out;
    if (ErrorCode err = stdlib::CharText(IntArg(L, 1), &out)) return err;
    return Push(L, out);
}

// The pieces are views into the subject, so it must stay on the stack until the list is pushed.
// The second result is the number of pieces.
uint32_t CmdSplitStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const std::string_view s = TextArg(L, 1), separator = TextArg(L, 2);
    std::vector<std::string_view> pieces;
    if (ErrorCode err = stdlib::SplitTextAt(s, separator, &pieces)) return err;
    vm::PushStringList(L, pieces, 0);
    vm::PushNumber(L, double(pieces.size()));
    return 2;
}

// "AB" becomes 65, 66, 0 at indexes 0 to 2. The limit is tested with >= because the closing 0
// needs an entry of its own, and before the table is made, so an oversized text costs nothing.
uint32_t CmdStrToArray(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const std::string_view s = TextArg(L, 1);
    // One entry per byte and the closing 0.
    if (s.size() >= stdlib::kMaxTableResult) return ERR_MEM;
    vm::NewTable(L);
    for (size_t i = 0; i < s.size(); ++i) {
        vm::PushNumber(L, static_cast<unsigned char>(s[i]));
        // The value on top is used up by the call, which leaves the table on top again for the
        // next byte.
        vm::RawSetIndex(L, -2, int(i));
    }
    vm::PushNumber(L, 0);
    vm::RawSetIndex(L, -2, int(s.size()));
    return 1;
}

// Undoes CmdStrToArray: reads from index 0 and stops at the first 0, gap or value that isn't a
// number. The values 65, 66, 0, 67 give "AB", so a text with a zero byte inside doesn't survive
// the way there and back.
uint32_t CmdArrayToStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::CheckTable(L, 1);
    std::string out;
    for (int i = 0; i < INT32_MAX; ++i) {
        vm::RawGetIndex(L, 1, i);
        const bool isNumber = vm::GetValueType(L, -1) == vm::TYPE_NUMBER;
        const double v = isNumber ? vm::GetNumberAt(L, -1) : 0;
        // Popped before the test, so leaving the loop leaves no value behind.
        vm::SetStackTop(L, -2);
        if (!isNumber || v == 0) break;
        // Keeps the low eight bits of the truncated number: 321 gives 65 and -1 gives 255. The end
        // test above sees the untruncated value, so 0.5 doesn't stop the loop but adds a zero
        // byte.
        out.push_back(char(uint8_t(uint32_t(kernel::TruncateToInt32(v)))));
    }
    return Push(L, out);
}

// Without the optional arguments the search respects case and starts at 0.
uint32_t CmdFindStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    int64_t position = -1;
    const std::string_view s = TextArg(L, 1), sub = TextArg(L, 2);
    if (ErrorCode err = stdlib::FindText(s, sub, ExactCaseArg(L, 3), OptIntArg(L, 4, 0), &position)) return err;
    vm::PushNumber(L, double(position));
    return 1;
}

// Takes the same arguments as CmdFindStr, with the same defaults, but gives a count.
uint32_t CmdCountStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    int64_t count = 0;
    const std::string_view s = TextArg(L, 1), sub = TextArg(L, 2);
    if (ErrorCode err = stdlib::CountText(s, sub, ExactCaseArg(L, 3), OptIntArg(L, 4, 0), &count)) return err;
    vm::PushNumber(L, double(count));
    return 1;
}

// The replacement text takes slot 3, so the case flag and the last number sit one slot later than
// in CmdFindStr, at 4 and 5.
uint32_t CmdReplaceStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    std::string out;
    const std::string_view s = TextArg(L, 1), search = TextArg(L, 2), replacement = TextArg(L, 3);
    if (ErrorCode err = stdlib::ReplaceText(s, search, replacement, ExactCaseArg(L, 4), OptIntArg(L, 5, 0), &out))
        return err;
    return Push(L, out);
}

}  // namespace tb::libs
