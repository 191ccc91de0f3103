/*
 * Keeps plug-in hooks as a singly linked list in the runtime state, plus one service callback for
 * the process. New hooks go to the end, a run walks the list for one kind, and disabling or
 * removing finds the entry by its address. The pointer AddHook returns is therefore the handle its
 * caller must keep.
 */
#include "kernel/script_hooks.h"

#include <new>

#include "common/error_codes.h"
#include "kernel/runtime_state.h"

namespace tb::kernel {

namespace {

// One per process: the event engine installs the one service hook.
ScriptServiceHook gServiceHook = nullptr;

}  // namespace

HookEntry* AddHook(uint32_t kind, uint32_t foreign, void* userData, void (*callback0)(void*, int32_t),
                   uint32_t (*callback1)(vm::ScriptState*, void*, vm::ScriptState*)) {
    HookEntry* h = new (std::nothrow) HookEntry;
    if (!h) return nullptr;
    h->kind = kind;
    h->foreign = foreign;
    h->userData = userData;
    h->callback0 = callback0;
    h->callback1 = callback1;
    // tail points at the link to fill rather than at an entry, so an empty list takes the same
    // path.
    HookEntry** tail = &Runtime().hooks;
    while (*tail) tail = &(*tail)->next;
    *tail = h;
    return h;
}

ErrorCode RunHooks(vm::ScriptState* L, uint32_t kind) {
    for (HookEntry* h = Runtime().hooks; h; h = h->next) {
        if (h->kind != kind || h->disabled || h->foreign) continue;
        if (kind == 1 && h->callback1) {
            // A non-zero result ends the walk, so hooks later in the list are skipped for this
            // pass.
            if (const ErrorCode err = ErrorFromWord(h->callback1(L, h->userData, L))) return err;
        } else if (kind == 0 && h->callback0) {
            h->callback0(h->userData, 1);
        }
    }
    return ERR_NONE;
}

void SetHookDisabled(HookEntry* hook, uint32_t disabled) {
    for (HookEntry* h = Runtime().hooks; h; h = h->next)
        if (h == hook) {
            h->disabled = disabled;
            return;
        }
}

void RemoveHook(HookEntry* hook) {
    // Walking the links lets the head be unlinked like any other entry; a pointer that is not in
    // the list changes nothing.
    for (HookEntry** link = &Runtime().hooks; *link; link = &(*link)->next)
        if (*link == hook) {
            *link = hook->next;
            delete hook;
            return;
        }
}

void SetScriptServiceHook(ScriptServiceHook hook) { gServiceHook = hook; }

ScriptServiceHook InstalledScriptServiceHook() { return gServiceHook; }

}  // namespace tb::kernel
