// InKeyStr: a line typed on the keyboard, echoed at the text cursor.
#include <string>

#include "common/error_codes.h"
#include "drawn/typed_line.h"
#include "events/typed_keys.h"
#include "kernel/args.h"
#include "libs/support/event_loop.h"
#include "libs/support/text_constants.h"
#include "libs/text/text_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Only adapts the script side: it fills a request from the arguments and a host with three
// callbacks for pumping events, taking keys and waiting. ReadTypedLine does the reading through
// them.
uint32_t CmdInKeyStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    drawn::TypedLineRequest r;
    r.kind = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    // An absent argument keeps the request's default, but an explicit Nil is not absent and goes
    // through CheckNumber.
    if (vm::GetValueType(L, 2) != vm::TYPE_NONE) r.maxLength = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    if (vm::GetValueType(L, 3) != vm::TYPE_NONE) r.password = vm::GetBooleanAt(L, 3) != 0;
    r.constants = ScriptConstants(L);
    drawn::TypedLineHost host;
    host.pump = [L](ErrorCode* error) { return CheckEvents(L, 2, error); };
    host.takeKeys = events::TakeTypedKeys;
    // Waiting reports no error of its own.
    host.wait = [L] { (void)WaitForEvents(L, 1, 0, nullptr); };
    std::string typed;
    if (const ErrorCode err = drawn::ReadTypedLine(host, r, &typed)) return err;
    // The length is passed along, so the text does not depend on a terminating zero.
    vm::PushBytes(L, typed.data(), typed.size());
    return 1;
}

}  // namespace tb::libs
