// The interval and timeout commands of the `event` library.
#include "common/error_codes.h"
#include "events/intervals.h"
#include "kernel/args.h"
#include "kernel/object_registry.h"
#include "libs/event/event_bindings.h"
#include "libs/support/attribute_answer.h"
#include "libs/support/attribute_table.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// Reads the id (nil: automatic) and the time of SetInterval and SetTimeout
// and starts the timer; *results: the count of values pushed (the handle of
// an automatic id).
ErrorCode SetTimerCommand(vm::ScriptState* L, uint32_t type, uint32_t* results) {
    *results = 0;
    kernel::CheckArgs(L, 3, 4, 0, 0);
    kernel::OptionalID id;
    kernel::GetOptionalIDArg(&id, L, 1);
    const int32_t ms = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    if (ms < 1) return ERR_WRONGUSAGE;
    vm::CheckFunction(L, 2);
    if (!id.wasNil) display::DropNumberedTimer(type, id.id);
    // The function is argument 2 and the user data argument 4 (when given).
    // The references are taken before anything is allocated: taking them
    // may raise.
    vm::PushCopy(L, 2);
    const int32_t functionRef = vm::Ref(L, vm::REGISTRY_INDEX);
    int32_t userDataRef = -1;
    if (vm::GetStackTop(L) >= 4) {
        vm::PushCopy(L, 4);
        userDataRef = vm::Ref(L, vm::REGISTRY_INDEX);
    }
    display::EventTimer* t = nullptr;
    if (ErrorCode err = display::StartTimer(type, id.id, id.wasNil != 0, ms, functionRef, userDataRef, &t))
        return err;
    if (!id.wasNil) return ERR_NONE;
    vm::PushPointer(L, t->header.handle);
    *results = 1;
    return ERR_NONE;
}

ErrorCode ClearTimerCommand(vm::ScriptState* L, uint32_t type) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    return display::DeleteTimerById(type, oid);
}

}  // namespace

uint32_t CmdSetInterval(vm::ScriptState* L) {
    uint32_t results = 0;
    if (ErrorCode err = SetTimerCommand(L, kernel::OBJ_INTERVAL, &results)) return err;
    return results;
}

uint32_t CmdSetTimeout(vm::ScriptState* L) {
    uint32_t results = 0;
    if (ErrorCode err = SetTimerCommand(L, kernel::OBJ_TIMEOUT, &results)) return err;
    return results;
}

uint32_t CmdClearInterval(vm::ScriptState* L) { return ClearTimerCommand(L, kernel::OBJ_INTERVAL); }
uint32_t CmdClearTimeout(vm::ScriptState* L) { return ClearTimerCommand(L, kernel::OBJ_TIMEOUT); }

uint32_t CmdChangeInterval(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const int32_t ms = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    display::EventTimer* t = nullptr;
    if (ErrorCode err = display::FindInterval(&oid, &t)) return err;
    return display::ChangeIntervalPeriod(t, ms);
}

namespace {

// GetAttribute of an interval or a timeout.
ErrorCode TimerAttributeRow(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    display::AttributeAnswer answer;
    return PushAttributeAnswer(L, display::TimerAttribute({q.type, q.id, q.attribute}, &answer), answer, results);
}

}  // namespace

void RegisterTimerAttributeRows() {
    RegisterAttributeHandler(kernel::OBJ_INTERVAL, TimerAttributeRow, 0);
    RegisterAttributeHandler(kernel::OBJ_TIMEOUT, TimerAttributeRow, 0);
}

}  // namespace tb::libs
