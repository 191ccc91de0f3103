// The date and time commands of the system library.
#include <cstring>
#include <string>

#include "kernel/args.h"
#include "libs/system/system_bindings.h"
#include "platform/time_locale.h"
#include "stdlib/system/dates.h"
#include "vm/api.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {


}  // namespace

uint32_t CmdGetDate(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    // A nonzero argument selects the library's own date format. Without the argument, or with 0,
    // the platform's text is used.
    if (OptIntArg(L, 1, 0)) {
        vm::PushString(L, stdlib::FormatCurrentDate().c_str());
        return 1;
    }
    // The buffer starts zeroed, so it holds a valid empty string even before the platform writes
    // to it.
    char text[platform::kDateTextSize] = {};
    platform::FormatDateTime(0, text, nullptr);
    vm::PushString(L, text);
    return 1;
}

uint32_t CmdGetTime(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    const int32_t withSeconds = OptIntArg(L, 1, 0);
    char text[platform::kDateTextSize] = {};
    platform::FormatDateTime(2, text, nullptr);
    size_t n = std::strlen(text);
    // Cuts the last three characters, the seconds with their colon: "12:34:56" has 8 characters
    // and keeps 5, "12:34". A text of three characters or fewer becomes empty, since n is unsigned
    // and the subtraction would otherwise wrap.
    if (!withSeconds) n = n > 3 ? n - 3 : 0;
    vm::PushBytes(L, text, n);
    return 1;
}

uint32_t CmdGetWeekday(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    char text[platform::kDateTextSize] = {};
    platform::FormatDateTime(3, text, nullptr);
    vm::PushString(L, text);
    return 1;
}

uint32_t CmdGetDateNum(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t kind = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    // The date fields are read anew on each call, and kind goes to DateNumber without a range
    // check here.
    vm::PushNumber(L, stdlib::DateNumber(stdlib::CurrentDateFields(), kind));
    return 1;
}

// Both dates are passed with their lengths, so the comparison sees the whole script strings. A
// nonzero third argument sets dateOnly; it is 0 when left out.
uint32_t CmdCompareDates(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    size_t n1 = 0, n2 = 0;
    const char* d1 = vm::CheckString(L, 1, &n1);
    const char* d2 = vm::CheckString(L, 2, &n2);
    const bool dateOnly = OptIntArg(L, 3, 0) != 0;
    int32_t result = 0;
    // The result is pushed only after the comparison succeeds; a date it refuses ends the command
    // with the error code instead of a number.
    if (ErrorCode err = stdlib::CompareFixedDates({d1, n1}, {d2, n2}, dateOnly, &result)) return err;
    vm::PushNumber(L, result);
    return 1;
}

}  // namespace tb::libs
