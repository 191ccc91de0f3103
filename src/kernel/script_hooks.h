// Hooks that run work on the script's side: the hooks plug-ins register,
// which the event pump runs with the running VM, and the service hook the
// VM calls periodically while script code computes.
//
// A script-facing header: the kernel, the bindings, the player and the
// plug-in host table include it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// A hook registered by a plug-in. The event pump runs the enabled hooks of
// kind 1; a foreign hook (second binary interface) is never called.
struct HookEntry {
    HookEntry* next = nullptr;
    uint32_t kind = 0;
    uint32_t foreign = 0;
    void* userData = nullptr;
    uint32_t disabled = 0;
    void (*callback0)(void* userData, int32_t arg) = nullptr;
    uint32_t (*callback1)(vm::ScriptState* L, void* userData, vm::ScriptState* L2) = nullptr;
};

// Appends an enabled hook (the plug-in host table creates hooks this way).
// The list lives in the runtime state; CloseRuntimeState frees it.
HookEntry* AddHook(uint32_t kind, uint32_t foreign, void* userData,
                   void (*callback0)(void*, int32_t),
                   uint32_t (*callback1)(vm::ScriptState*, void*, vm::ScriptState*));
// Kind 1: calls every enabled kind-1 hook in list order and returns the
// first non-zero result; foreign hooks count as returning 0.
ErrorCode RunHooks(vm::ScriptState* L, uint32_t kind);
void SetHookDisabled(HookEntry* hook, uint32_t disabled);
void RemoveHook(HookEntry* hook);

// The host's periodic work while script code computes: the event pump's
// line hook. Its one filler is the event library (libs/support/event_loop.cpp),
// which sets it when it opens and clears it when it closes; the player hands
// it to the VM (null: none). Error reports take the current line from the
// machine when they are made.
using ScriptServiceHook = void (*)(vm::ScriptState*, int32_t* error);
void SetScriptServiceHook(ScriptServiceHook hook);
// The hook set last, null for none.
ScriptServiceHook InstalledScriptServiceHook();

}  // namespace tb::kernel
