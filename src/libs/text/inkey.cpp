// InKeyStr: a line typed on the keyboard, echoed at the text cursor.
#include <mutex>
#include <string>
#include <vector>

#include "drawn/typed_echo.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "events/event_queue.h"
#include "kernel/runtime_state.h"
#include "libs/support/event_loop.h"
#include "libs/support/text_constants.h"
#include "libs/text/text_bindings.h"
#include "scene/records/display.h"
#include "scene/compose/output_target.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using display::DisplayRecord;

constexpr size_t kMaxTyped = 1024;
constexpr uint32_t kKeyEvent = 3;
constexpr uint32_t kBackspace = 271, kTab = 272, kEnter = 273, kReturn = 274, kSpace = 276;

enum InputType : int32_t { ALL = 0, ALPHANUMERICAL = 1, ALPHABETICAL = 2, NUMERICAL = 3, HEXNUMERICAL = 4 };

bool IsLatin1Letter(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

bool Accepts(int32_t type, uint32_t c) {
    switch (type) {
    case ALL: return (c >= 0x20 && c < 0x7F) || c >= 0xA0;
    case ALPHANUMERICAL: return c == ' ' || IsLatin1Letter(c) || IsDigit(c);
    case ALPHABETICAL: return c == ' ' || IsLatin1Letter(c);
    case NUMERICAL: return IsDigit(c);
    case HEXNUMERICAL: return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return false;
    }
}

}  // namespace

uint32_t CmdInKeyStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const int32_t type = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    int32_t maxLength = 0, password = 0;
    if (vm::GetValueType(L, 2) != vm::TYPE_NONE) maxLength = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    if (vm::GetValueType(L, 3) != vm::TYPE_NONE) password = vm::GetBooleanAt(L, 3);
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (d->output.outputType == display::kOutputBGPic) return ERR_SELECTBG;
    if (const ErrorCode err = display::CheckOutputNotRedirected()) return err;
    if (d->output.refreshHold) return ERR_BEGINREFRESH;

    std::string typed;
    typed.reserve(kMaxTyped);
    drawn::TypedLineEcho echo(d, ScriptConstants(L));

    bool done = false;
    ErrorCode result = ERR_NONE;
    while (!done && !result) {
        ErrorCode err = ERR_NONE;
        if (CheckEvents(L, 2, &err)) {
            if (err) return err;
            done = true;  // a stop request ends the line like RETURN
            break;
        }
        std::vector<uint32_t> keys;
        {
            std::lock_guard<std::recursive_mutex> lock(display::GlobalEventQueue().Mutex());
            display::EventOut e;
            for (uint32_t i = 0; display::PeekEvent(i, &e, 0); ++i)
                if (e.type == kKeyEvent && e.words[0] && (!e.display || e.display == d)) keys.push_back(e.words[2]);
            display::FlushEvents(display::kFlushAll, 0);
        }
        for (uint32_t code : keys) {
            if (done || result) break;
            if (code == kBackspace) {
                if (typed.empty()) continue;
                result = echo.TakeBack();
                typed.pop_back();
                continue;
            }
            if (code == kEnter || code == kReturn) {
                done = true;
                break;
            }
            if (code == kSpace || code == kTab) code = ' ';
            if (code > 255) continue;
            if (!Accepts(type, code)) continue;
            if (maxLength > 0 && int32_t(typed.size()) >= maxLength) continue;
            if (typed.size() >= kMaxTyped) {
                done = true;
                break;
            }
            typed += char(code);
            result = echo.Echo(password ? '*' : char(code));
        }
        // Waiting reports no error of its own.
        if (!done && !result) (void)WaitForEvents(L, 1, 0, nullptr);
    }
    if (result) return result;

    // Every echo goes; the whole line is printed once from where it started.
    if (const ErrorCode err = echo.Finish()) return err;
    vm::PushBytes(L, typed.data(), typed.size());
    return 1;
}

}  // namespace tb::libs
