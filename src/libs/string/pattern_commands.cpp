// The pattern commands of the string library.
#include <string>
#include <string_view>
#include <vector>

#include "kernel/args.h"
#include "common/error_codes.h"
#include "libs/string/string_bindings.h"
#include "stdlib/string/pattern.h"
#include "stdlib/string/pattern_steps.h"
#include "vm/api.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

// Pushes the values of a match (PatternValues); the count pushed, or an
// error with nothing pushed.
ErrorCode PushMatchValues(vm::ScriptState* L, const stdlib::PatternMatch& m, bool withBounds, int* pushed) {
    // Making room and collecting the values are the steps that can fail, and both come before the
    // first push. A new step that can fail belongs above the loop too, or callers would find stray
    // values on the stack.
    if (!vm::EnsureStackRoom(L, stdlib::PatternResultCount(m) + (withBounds ? 4 : 2))) return ERR_STACK;
    std::vector<stdlib::PatternValue> values;
    if (ErrorCode err = stdlib::PatternValues(m, withBounds, &values)) return err;
    for (const stdlib::PatternValue& v : values) {
        // A position goes out as a number, the rest as bytes. An empty view may have a null data
        // pointer, so "" stands in for it.
        if (v.isPosition) vm::PushNumber(L, v.position);
        else vm::PushBytes(L, v.text.empty() ? "" : v.text.data(), v.text.size());
    }
    *pushed = int(values.size());
    return ERR_NONE;
}

// PatternFindStrShort and PatternFindStrDirect: the first match from the
// start (-1 for none) with its values.
uint32_t FindFirstMatch(vm::ScriptState* L, bool withBounds) {
    // The optional third argument is the start, 0 by default. Without a match the one result is
    // -1; with one, the number of results follows from the match and withBounds.
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const std::string_view subject = TextArg(L, 1), pattern = TextArg(L, 2);
    stdlib::PatternMatch m;
    bool found = false;
    if (ErrorCode err = stdlib::PatternFindFrom(subject, pattern, OptIntArg(L, 3, 0), &m, &found)) return err;
    if (!found) {
        vm::PushNumber(L, -1);
        return 1;
    }
    int pushed = 0;
    if (ErrorCode err = PushMatchValues(L, m, withBounds, &pushed)) return err;
    return uint32_t(pushed);
}

// The iterator PatternFindStr returns; upvalues: subject, pattern, position.
uint32_t PatternIterator(vm::ScriptState* L) {
    // The strings are read without checks because CmdPatternFindStr has tested them. As upvalues
    // they also stay alive between calls.
    const int subjectIdx = vm::UpvalueIndex(1), patternIdx = vm::UpvalueIndex(2), positionIdx = vm::UpvalueIndex(3);
    const std::string_view subject(vm::GetStringAt(L, subjectIdx), vm::StringLength(L, subjectIdx));
    const std::string_view pattern(vm::GetStringAt(L, patternIdx), vm::StringLength(L, patternIdx));
    double position = vm::GetNumberAt(L, positionIdx);
    stdlib::PatternMatch m;
    bool found = false;
    if (ErrorCode err = stdlib::PatternIterate(subject, pattern, &position, &m, &found)) return err;
    // The new position is stored before found is tested, so the next call goes on from where this
    // one ended, match or not. After an error the old position stays.
    vm::PushNumber(L, position);
    vm::ReplaceSlot(L, positionIdx);
    if (!found) return 0;
    int pushed = 0;
    if (ErrorCode err = PushMatchValues(L, m, false, &pushed)) return err;
    return uint32_t(pushed);
}

}  // namespace

uint32_t CmdPatternFindStrShort(vm::ScriptState* L) { return FindFirstMatch(L, false); }
uint32_t CmdPatternFindStrDirect(vm::ScriptState* L) { return FindFirstMatch(L, true); }

uint32_t CmdPatternFindStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // Called just for the check, with the text thrown away: a bad argument then fails here and not
    // later inside the iterator.
    TextArg(L, 1);
    TextArg(L, 2);
    // The push order sets the upvalue numbers PatternIterator relies on: subject 1, pattern 2,
    // position 3. The position starts at 0, and each iterator has its own.
    vm::PushCopy(L, 1);
    vm::PushCopy(L, 2);
    vm::PushNumber(L, 0);
    vm::PushCClosure(L, PatternIterator, 3);
    return 1;
}

uint32_t CmdPatternReplaceStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const std::string_view subject = TextArg(L, 1), pattern = TextArg(L, 2);
    const int type = vm::GetValueType(L, 3);
    if (type != vm::TYPE_STRING && type != vm::TYPE_NUMBER && type != vm::TYPE_FUNCTION) return ERR_WRONGUSAGE;
    // The default is the most matches a subject can have: an empty pattern fits before each byte
    // and at the end, so "abc" allows 4. Only an absent argument gets it; an explicit nil goes to
    // CheckNumber.
    const int64_t maximum = vm::GetValueType(L, 4) == vm::TYPE_NONE
                                ? int64_t(subject.size()) + 1
                                : int64_t(kernel::TruncateToInt32(vm::CheckNumber(L, 4)));
    std::string out;
    int64_t count = 0;
    if (type == vm::TYPE_FUNCTION) {
        // Worked out once from the subject; each piece a script function returns is appended
        // against this limit.
        const size_t limit = stdlib::PatternReplaceLimit(subject);
        auto callFunction = [L, limit](const stdlib::PatternMatch& m, std::string* result) -> ErrorCode {
            // Remembers the stack height so that whatever happens after the pushes, the stack is
            // back at this height before the next match.
            const int top = vm::GetStackTop(L);
            if (!vm::EnsureStackRoom(L, stdlib::kMaxPatternCaptures + 4)) return ERR_STACK;
            // The call uses up the function value, so each match needs a fresh copy of slot 3.
            vm::PushCopy(L, 3);
            int pushed = 0;
            if (ErrorCode err = PushMatchValues(L, m, false, &pushed)) {
                vm::SetStackTop(L, top);
                return err;
            }
            // A failing function ends the whole replacement, and its error becomes the command's
            // result.
            if (const uint32_t status = vm::Call(L, pushed, 1)) {
                vm::SetStackTop(L, top);
                return ErrorFromWord(status);  // the error raised in the function
            }
            const int rtype = vm::GetValueType(L, -1);
            // A string or number replaces the match; anything else removes it.
            ErrorCode err = ERR_NONE;
            if (rtype == vm::TYPE_STRING || rtype == vm::TYPE_NUMBER)
                err = stdlib::AppendReplacementPiece(TextArg(L, -1), limit, result);
            // The stack may shrink only now: the replacement text is a view of the function's
            // result, which has to stay on the stack until it is appended.
            vm::SetStackTop(L, top);
            return err;
        };
        if (ErrorCode err = stdlib::PatternReplace(subject, pattern, maximum, callFunction, &out, &count)) return err;
    } else if (ErrorCode err = stdlib::PatternReplaceText(subject, pattern, TextArg(L, 3), maximum, &out, &count)) {
        return err;
    }
    // The new text comes first, then the number of replacements.
    vm::PushBytes(L, out.data(), out.size());
    vm::PushNumber(L, double(count));
    return 2;
}

}  // namespace tb::libs
