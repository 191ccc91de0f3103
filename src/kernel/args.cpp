/*
 * Reads the arguments of script commands from the VM stack and moves values between C++ variables
 * and script tables. A command first has its argument count checked, then fetches positional
 * arguments, or fields of an option table through getters that share one pattern: push the field,
 * convert it, pop it, raise the found flag. The setters work the other way round and expect the
 * target table on the stack top. Conversion failures raise a script error, so the code that pops
 * the value and marks it found runs only after a good conversion.
 */
#include "kernel/args.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "common/latin1.h"

namespace tb::kernel {

namespace {

// The index must be stored before the raise, because control does not come back from RaiseError.
[[noreturn]] void RaiseWithIndex(vm::ScriptState* L, uint32_t code, int32_t index) {
    SetErrorNumArg(index);
    vm::RaiseError(L, code);
}

// Pushes t[key] (with __index) for the table at the absolute tableIndex.
// Returns false, with nothing left pushed, when the value is nil.
bool PushField(vm::ScriptState* L, int32_t tableIndex, const char* key) {
    // Pushing the key moves the stack top, so a relative tableIndex would now name another slot.
    // GetTable then puts the value where the key was, which leaves one value for the caller to
    // pop.
    vm::PushString(L, key);
    vm::GetTable(L, tableIndex);
    if (vm::GetValueType(L, -1) == vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return false;
    }
    return true;
}

void Pop(vm::ScriptState* L) {
    vm::SetStackTop(L, -2);
}

// The flag is raised here and never cleared by the getters, so a caller must zero it first. One
// flag can then serve several fields and tell whether at least one of them was present.
void MarkFound(int32_t* found) {
    if (found) *found = 1;
}

// The leading number of a percentage text. False when there is none;
// non-finite values (inf, nan) count as none, since callers size things
// with the result.
bool LeadingNumber(const char* text, double* value, const char** end) {
    // strtod skips leading blanks and stops at the first character it cannot use: " 50%" gives 50
    // with end at the percent sign, while "50 %" leaves end at the blank and so reads as a plain
    // number.
    char* stop = nullptr;
    const double d = std::strtod(text, &stop);
    if (stop == text || !std::isfinite(d)) return false;
    *value = d;
    *end = stop;
    return true;
}

// Takes an unsigned char because Latin-1 letters above 127 would be negative in a signed char.
// Digits, '$' and '!' are accepted here but not as the first character, which ParseConstantRef
// tests separately.
bool IsConstantNameChar(unsigned char c) {
    return tb::IsLatin1Alpha(c) || c == '_' || c == '$' || c == '!' || (c >= '0' && c <= '9');
}

}  // namespace

vm::ScriptState* CheckArgs(vm::ScriptState* L, int32_t min, int32_t max, int32_t needMajor,
                           int32_t needMinor) {
    const int32_t n = vm::GetStackTop(L);
    // Needs its own test because the upper limit below is skipped when max is 0. Without it a
    // command declared with no arguments would accept any number of them.
    if (min == 0 && max == 0 && n > 0) vm::RaiseError(L, ERR_TOOMANYARGS);
    if (n < min) vm::RaiseError(L, ERR_MISSINGPARAMTR);
    if (max > 0 && n > max) vm::RaiseError(L, ERR_TOOMANYARGS);
    // Comes after the count checks, so a wrong argument count is reported before an old applet.
    // RequireAppletVersion has already stored the needed version as the error argument when it
    // fails.
    if (needMajor != 0 && !RequireAppletVersion(needMajor, needMinor)) vm::RaiseError(L, ERR_OLDAPPLET);
    return L;
}

ObjectID* GetObjectIDArg(ObjectID* out, vm::ScriptState* L, int32_t index) {
    // Handles are tested first because CheckNumber would refuse light userdata. Exactly one half
    // of the ObjectID is filled: number 0 with a handle, or a number with a null handle.
    if (vm::GetValueType(L, index) == vm::TYPE_LIGHTUSERDATA) {
        *out = ObjectID{0, vm::GetUserdataAt(L, index)};
        return out;
    }
    *out = ObjectID{TruncateToInt32(vm::CheckNumber(L, index)), nullptr};
    return out;
}

OptionalID* GetOptionalIDArg(OptionalID* out, vm::ScriptState* L, int32_t index) {
    // The type has to be noted separately, since nil and an explicit 0 both end up as id 0.
    const bool wasNil = vm::GetValueType(L, index) == vm::TYPE_NIL;
    out->id = TruncateToInt32(vm::CheckNumber(L, index));
    out->wasNil = wasNil ? 1 : 0;
    return out;
}

double GetNumOrPercentArg(vm::ScriptState* L, int32_t index, int32_t total, int32_t allowOver100,
                          int32_t* wasPercent) {
    // Cleared up front so that each path except a percentage with total 0 reports a plain value.
    if (wasPercent) *wasPercent = 0;
    switch (vm::GetValueType(L, index)) {
    case vm::TYPE_NUMBER:
        return vm::GetNumberAt(L, index);
    case vm::TYPE_NIL:
        return 0;
    case vm::TYPE_STRING: {
        // Set before parsing because both format errors below need the argument index in their
        // message.
        SetErrorNumArg(index);
        double value = 0;
        const char* end = nullptr;
        if (!LeadingNumber(vm::GetStringAt(L, index), &value, &end)) vm::RaiseError(L, ERR_PERCENTFORMAT);
        // A string without a percent sign is taken as a plain number, so "50" gives 50 whatever
        // total is.
        if (*end != '%') return value;
        if (value < 0 || (value > 100 && !allowOver100)) vm::RaiseError(L, ERR_PERCENTFORMAT);
        // With total 640, "25%" gives 640 * 25 / 100 = 160. With total 0 there is nothing to
        // scale, so the same text gives 0.25 and sets wasPercent.
        if (total != 0) return double(total) * value / 100;
        if (wasPercent) *wasPercent = 1;
        return value / 100;
    }
    default:
        RaiseWithIndex(L, ERR_STRORNUM, index);
    }
}

ErrorCode ParseConstantRef(vm::ScriptState* L, const char* text, uint32_t* consumed,
                           const char** stringOut, double* numberOut) {
    // Finding '#' first also guarantees that text[1] can be read, if only as the terminator.
    if (!text || text[0] != '#') return ERR_WRONGUSAGE;
    const unsigned char first = static_cast<unsigned char>(text[1]);
    if (!tb::IsLatin1Alpha(first) && first != '_') return ERR_SYNTAXERROR;
    char name[65];
    size_t length = 0;
    // Stops at 64 characters, which leaves the last byte of name for the terminator. For "#RED,"
    // the loop stops at the comma with length 3, and consumed becomes 4 because it includes the
    // '#'.
    while (length < 64 && text[1 + length] != '\0' &&
           IsConstantNameChar(static_cast<unsigned char>(text[1 + length]))) {
        name[length] = text[1 + length];
        ++length;
    }
    name[length] = '\0';
    const char* string = nullptr;
    double number = 0;
    if (!vm::FindConstant(L, name, &string, &number)) return ERR_FINDCST;
    // A non-null string is what marks a string constant. Only the matching output is written, so
    // callers should preset both to tell which kind they got; a string constant does not fall
    // through to numberOut even when stringOut is null.
    if (string) {
        if (stringOut) *stringOut = string;
    } else if (numberOut) {
        *numberOut = number;
    }
    if (consumed) *consumed = uint32_t(1 + length);
    return ERR_NONE;
}

namespace {

// Pushes key and value and stores them into the table just below them.
template <typename PushValue>
void SetField(vm::ScriptState* L, const char* key, PushValue pushValue) {
    // pushValue must push exactly one value: with key and value on top, the table that was at -1
    // is found at -3. SetTable takes both off again, so calls can follow one another.
    vm::PushString(L, key);
    pushValue();
    vm::SetTable(L, -3);
}

}  // namespace

void SetFieldInt(vm::ScriptState* L, const char* key, int32_t value) {
    SetField(L, key, [&] { vm::PushNumber(L, value); });
}

void SetFieldUInt(vm::ScriptState* L, const char* key, uint32_t value) {
    SetField(L, key, [&] { vm::PushNumber(L, value); });
}

void SetFieldDouble(vm::ScriptState* L, const char* key, double value) {
    SetField(L, key, [&] { vm::PushNumber(L, value); });
}

void SetFieldStr(vm::ScriptState* L, const char* key, const char* value) {
    SetField(L, key, [&] { vm::PushString(L, value); });
}

// The handle wins over the number, matching GetFieldID, which reads light userdata back as a
// handle.
void SetFieldID(vm::ScriptState* L, const char* key, const ObjectID* id) {
    SetField(L, key, [&] {
        if (id->handle)
            vm::PushPointer(L, id->handle);
        else
            vm::PushNumber(L, id->id);
    });
}

int32_t GetFieldNum(vm::ScriptState* L, int32_t tableIndex, const char* key, int32_t* out,
                    int32_t* found) {
    if (!PushField(L, tableIndex, key)) return 0;
    *out = TruncateToInt32(vm::CheckTableNumber(L, -1, key));
    Pop(L);
    MarkFound(found);
    return 1;
}

int32_t GetFieldInteger(vm::ScriptState* L, int32_t tableIndex, const char* key, uint32_t* out,
                        int32_t* found) {
    if (!PushField(L, tableIndex, key)) return 0;
    *out = vm::CheckTableInteger(L, -1, key);
    Pop(L);
    MarkFound(found);
    return 1;
}

int32_t GetFieldDouble(vm::ScriptState* L, int32_t tableIndex, const char* key, double* out,
                       int32_t* found) {
    if (!PushField(L, tableIndex, key)) return 0;
    *out = vm::CheckTableNumber(L, -1, key);
    Pop(L);
    MarkFound(found);
    return 1;
}

int32_t GetFieldStr(vm::ScriptState* L, int32_t tableIndex, const char* key, char* out,
                    size_t outSize, int32_t* found) {
    if (!PushField(L, tableIndex, key)) return 0;
    const char* text = vm::CheckTableString(L, -1, nullptr, key);
    // A zero outSize would make outSize - 1 wrap round, so nothing is written then, though the
    // field is still type-checked and reported as found. With outSize 4, "abcdef" becomes "abc".
    if (outSize > 0) {
        const size_t n = std::min(std::strlen(text), outSize - 1);
        std::memcpy(out, text, n);
        out[n] = '\0';
    }
    // Popped only after the copy, because text belongs to the VM value on the stack.
    Pop(L);
    MarkFound(found);
    return 1;
}

int32_t GetFieldID(vm::ScriptState* L, int32_t tableIndex, const char* key, ObjectID* out,
                   int32_t* found) {
    if (!PushField(L, tableIndex, key)) return 0;
    if (vm::GetValueType(L, -1) == vm::TYPE_LIGHTUSERDATA)
        *out = ObjectID{0, vm::GetUserdataAt(L, -1)};
    else
        *out = ObjectID{TruncateToInt32(vm::CheckTableNumber(L, -1, key)), nullptr};
    Pop(L);
    MarkFound(found);
    return 1;
}

int32_t GetFieldNumOrPercent(vm::ScriptState* L, int32_t tableIndex, const char* key, int32_t* out,
                             int32_t allowOver100, int32_t* found) {
    if (!PushField(L, tableIndex, key)) return 0;
    // Strings take their own path so that "50%" can give -50 while "50" gives 50. Other types go
    // to CheckTableNumber, which raises with the key.
    if (vm::GetValueType(L, -1) == vm::TYPE_STRING) {
        SetErrorArg(key);
        double value = 0;
        const char* end = nullptr;
        if (!LeadingNumber(vm::GetStringAt(L, -1), &value, &end)) vm::RaiseError(L, ERR_PERCENTFORMATSTR);
        if (*end == '%') {
            const int32_t percent = TruncateToInt32(value);
            // The upper limit is tested on the truncated number, so "100.9%" passes as 100 here,
            // while GetNumOrPercentArg compares the full value and refuses it.
            if (value < 0 || (percent >= 101 && !allowOver100)) vm::RaiseError(L, ERR_PERCENTFORMATSTR);
            // Percentages come back negated so callers tell them by the sign.
            *out = percent == INT32_MIN ? INT32_MAX : -percent;
        } else {
            *out = TruncateToInt32(value);
        }
    } else {
        *out = TruncateToInt32(vm::CheckTableNumber(L, -1, key));
    }
    Pop(L);
    MarkFound(found);
    return 1;
}

int32_t GetFieldPercent(vm::ScriptState* L, int32_t tableIndex, const char* key, int32_t total,
                        int32_t allowOver100, double* out, int32_t* wasPercent, int32_t* found) {
    // A nil field ends here, so the branch of GetNumOrPercentArg that turns nil into 0 is not
    // reached from this getter.
    if (!PushField(L, tableIndex, key)) return 0;
    *out = GetNumOrPercentArg(L, vm::GetStackTop(L), total, allowOver100, wasPercent);
    Pop(L);
    MarkFound(found);
    return 1;
}

int32_t GetFieldRect(vm::ScriptState* L, int32_t tableIndex, const char* key, double out[4],
                     int32_t* found) {
    if (!PushField(L, tableIndex, key)) return 0;
    // Kept as an absolute index because each element pushed in the loop changes what -1 refers to.
    const int32_t rect = vm::GetStackTop(L);
    SetErrorArg(key);
    if (vm::GetValueType(L, rect) != vm::TYPE_TABLE) RaiseWithIndex(L, ERR_TABEXPECTED, rect);
    // Collected locally first so that a bad third element does not leave out half overwritten.
    double values[4];
    for (int i = 0; i < 4; ++i) {
        // Raw access reads the elements without __index, unlike the named field itself, which
        // PushField fetches with it.
        vm::RawGetIndex(L, rect, i);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_NIL) vm::RaiseError(L, ERR_MISSINGPARAMTR);
        if (!vm::IsNumber(L, -1)) vm::RaiseError(L, ERR_NUMTABLEARG);
        values[i] = vm::GetNumberAt(L, -1);
        Pop(L);
    }
    std::memcpy(out, values, sizeof values);
    Pop(L);
    MarkFound(found);
    return 1;
}

std::string ArgumentsAsText(vm::ScriptState* L) {
    // Taken before anything is pushed, so the loop bound and the reset at the end of each pass
    // refer to the real arguments.
    const int n = vm::GetStackTop(L);
    std::string line;
    for (int i = 1; i <= n; ++i) {
        // Looked up in the globals for each argument, so a tostring the script has replaced is the
        // one used. With the standard one, the arguments "a", nil and 5 give "a nil 5".
        vm::PushString(L, "tostring");
        vm::GetTable(L, vm::GLOBALS_INDEX);
        vm::PushCopy(L, i);
        vm::Call(L, 1, 1);
        if (i > 1) line += ' ';
        // The text is appended by length, not up to a terminator, so zero bytes inside a string
        // are kept.
        if (vm::GetValueType(L, -1) == vm::TYPE_STRING || vm::GetValueType(L, -1) == vm::TYPE_NUMBER)
            line.append(vm::GetStringAt(L, -1), vm::StringLength(L, -1));
        vm::SetStackTop(L, n);
    }
    return line;
}

}  // namespace tb::kernel
