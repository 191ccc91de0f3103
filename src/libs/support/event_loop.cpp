// The event loop for a script state: the script side of the pump rounds, of
// the loop's passes and of the timed waits, and the line hook.
#include "libs/support/event_loop.h"

#include "events/timed_wait.h"
#include "kernel/args.h"
#include "kernel/player_state.h"
#include "kernel/runtime_state.h"
#include "kernel/script_hooks.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::libs {

namespace {

// One per process: the script state plug-ins run the event loop with.
vm::ScriptState* gPublished = nullptr;

}  // namespace

vm::ScriptState* ScriptWindowEvents::State() const { return L_ ? L_ : gPublished; }

display::ScriptHandle* ScriptWindowEvents::Script() const {
    return reinterpret_cast<display::ScriptHandle*>(State());
}

ErrorCode ScriptWindowEvents::RunLineHooks() { return kernel::RunHooks(L_, 1); }

void ScriptWindowEvents::DropPassResults(const display::EventMessage& m) { vm::SetStackTop(State(), m.savedTop); }

bool CheckEvents(vm::ScriptState* L, uint32_t flags, ErrorCode* error) {
    ScriptWindowEvents events(L);
    return display::PumpEvents(events, flags, error);
}

ErrorCode WaitForEvents(vm::ScriptState* L, uint32_t mode, uint32_t passThrough, uint32_t* result) {
    ScriptWindowEvents events(L);
    return display::AwaitEvents(events, mode, passThrough, result);
}

ErrorCode WaitWithEvents(vm::ScriptState* L, int32_t ms) {
    ScriptWindowEvents events(L);
    return display::WaitWithEvents(events, ms);
}

// Runs while script code computes: one clock read, and the pump when the
// interval has passed. DisableLineHook turns it off.
void EventServiceHook(vm::ScriptState* L, int32_t* error) {
    if (!display::LineHookDue()) return;
    ErrorCode err = ERR_NONE;
    (void)CheckEvents(L, 1, &err);
    *error = int32_t(err);
}

ErrorCode RunEventLoopStep(vm::ScriptState* L, const display::LoopStepRequest& request, EventLoopStep* step) {
    *step = EventLoopStep{};
    ScriptWindowEvents events(L);
    display::LoopStep done;
    const ErrorCode err = display::RunLoopStep(events, request, &done);
    const display::EventMessage& m = done.pass.message;
    const bool ran = done.ran;
    step->idle = !ran;
    step->labelJump = !err && done.pass.labelJump;
    if (err || !done.wantsTable) return err;
    int32_t n = 0;
    if (ran) {
        // The handler's copy of its table sits just above the saved top, its
        // results above that: they go into the table's "results".
        const int base = m.savedTop + 1;
        n = vm::GetStackTop(L) - base;
        if (n > 0) {
            vm::PushString(L, "results");
            vm::NewTable(L);
            for (int32_t i = 0; i < n; ++i) {
                vm::PushCopy(L, base + 1 + i);
                vm::RawSetIndex(L, -2, i);
            }
            vm::SetTable(L, base);
            vm::SetStackTop(L, base);
        }
    } else {
        vm::NewTable(L);
    }
    kernel::SetFieldStr(L, "action", ran ? m.action : "");
    const kernel::ObjectID id = m.idSet ? m.id : kernel::ObjectID{};
    kernel::SetFieldID(L, "id", &id);
    kernel::SetFieldInt(L, "nresults", n > 0 ? n : 0);
    kernel::SetFieldInt(L, "triggered", ran ? 1 : 0);
    step->pushed = 1;
    return ERR_NONE;
}

void InstallEventLoop(vm::ScriptState*) { kernel::SetScriptServiceHook(EventServiceHook); }

void RemoveEventLoop() { kernel::SetScriptServiceHook(nullptr); }

void PublishScriptState(vm::ScriptState* L) {
    // The requesters' wait pumps into this sink while the main chunk runs.
    static ScriptWindowEvents publishedStateEvents(nullptr);
    gPublished = L;
    display::PublishMainChunkSink(L ? &publishedStateEvents : nullptr);
}

vm::ScriptState* PublishedScriptState() { return gPublished; }

}  // namespace tb::libs
