// The event loop as scripts run it: the entries the event commands and every
// library that waits call with their script state (one round of the pump,
// waiting, one pass of the loop with its result table, the line hook), and
// the sink that carries out a round's work for that state. The engine of the
// loop (display/events) sees the script only through the sink and through
// display::EventScripts.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "events/events.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// A round's sink for the script state L: besides what the display records
// take, the line hooks run for L and display adapters are handed L. L null:
// the published state (the main chunk's).
class ScriptWindowEvents final : public display::DisplayWindowEvents {
public:
    explicit ScriptWindowEvents(vm::ScriptState* L) : L_(L) {}
    [[nodiscard]] ErrorCode RunLineHooks() override;
    void DropPassResults(const display::EventMessage& m) override;
    display::ScriptHandle* Script() const override;
    // The script state the round runs for.
    vm::ScriptState* State() const;

private:
    vm::ScriptState* L_;
};

// One round of the pump for L. Flags bit 1: the line hook's round (its hooks
// run). true = stop (*error holds the code, ERR_NONE for a user quit),
// false = go on.
bool CheckEvents(vm::ScriptState* L, uint32_t flags, ErrorCode* error);
// Blocks until there may be something to pump; *result (may be null) as
// display::AwaitEvents.
ErrorCode WaitForEvents(vm::ScriptState* L, uint32_t mode, uint32_t passThrough, uint32_t* result);
// Waits ms milliseconds while the pump runs (display::WaitWithEvents).
ErrorCode WaitWithEvents(vm::ScriptState* L, int32_t ms);
// The service hook the interpreter runs while script code computes: pumps at
// most once per line-hook interval, and not while the line hook is off.
void EventServiceHook(vm::ScriptState* L, int32_t* error);

// How one pass of the event loop ended when it ended without an error.
struct EventLoopStep {
    uint32_t pushed = 0;     // 1 with the result table pushed, else 0
    bool labelJump = false;  // a handler asked for a label jump
    bool idle = false;       // no callback ran
};

// One step of the event loop (display::RunLoopStep). Unless the request
// wants no results, the result table is pushed
// ("action", "id", "nresults", "triggered", and "results" when the handler
// left values), unless the pump asked to stop or a label jump ends the pass.
// *step is filled on every way out, the error ones too.
ErrorCode RunEventLoopStep(vm::ScriptState* L, const display::LoopStepRequest& request, EventLoopStep* step);

// Once the event library is open in L: the interpreter's service hook is
// the line hook (kernel::SetScriptServiceHook, whose one filler this is);
// RemoveEventLoop takes it away when the library closes.
void InstallEventLoop(vm::ScriptState* L);
void RemoveEventLoop();

// The main chunk's state while it runs (null otherwise): the player
// publishes it around the run, and a requester's wait pumps the display
// events for it.
void PublishScriptState(vm::ScriptState* L);
vm::ScriptState* PublishedScriptState();

}  // namespace tb::libs
