// Command hooks: plug-ins that take over script commands. The machine offers
// every native call to CallCommandHook once a hook exists; this is the one
// place where the host looks behind a script handle for them.

#include <algorithm>
#include <new>
#include <vector>

#include "plugin/host_api.h"
#include "vm/call.h"
#include "vm/state.h"

struct tbCommandHook {
    tbCommandHook* next = nullptr;
    tbCommandHookFunc function = nullptr;
    tbCommandHookErrorFunc errorFunction = nullptr;
    std::vector<tbCommandFunc> commands;
    uint32_t disabled = 0;
    void* userData = nullptr;
};

namespace tb::plugin {

namespace {

struct HookRun {
    tbCommandHook* hook;
    tbCommandFunc command;
    uint32_t result;
    // The error function said no to the error now unwinding: it goes on to
    // the script without being offered again.
    bool declined;
};

// The command hooks plug-ins added, the one running and the run it belongs to.
struct CommandHooks {
    tbCommandHook* list = nullptr;
    tbCommandHook* running = nullptr;
    HookRun* run = nullptr;
};
// One per process: plug-ins hook commands of the one script state the player runs.
CommandHooks gCommandHooks;

tbCommandHook* FindHookFor(tbCommandFunc command) {
    for (tbCommandHook* h = gCommandHooks.list; h; h = h->next)
        if (!h->disabled && std::find(h->commands.begin(), h->commands.end(), command) != h->commands.end())
            return h;
    return nullptr;
}



bool HookLive(const tbCommandHook* hook) {
    for (tbCommandHook* h = gCommandHooks.list; h; h = h->next)
        if (h == hook) return true;
    return false;
}

void RunHookBody(vm::ScriptState* L, void* data) {
    auto* run = static_cast<HookRun*>(data);
    run->result =
        run->hook->function(run->hook, reinterpret_cast<tbScriptState*>(L), run->command, run->hook->userData);
}

// Offered every native call: true with *result when a hook took the call.
bool CallCommandHook(vm::ScriptState* L, uint32_t (*command)(vm::ScriptState*), uint32_t* result) {
    if (!gCommandHooks.list) return false;
    tbCommandHook* hook = FindHookFor(reinterpret_cast<tbCommandFunc>(command));
    if (!hook) return false;
    HookRun run{hook, reinterpret_cast<tbCommandFunc>(command), 0, false};
    tbCommandHook* outer = gCommandHooks.running;
    HookRun* outerRun = gCommandHooks.run;
    gCommandHooks.running = hook;
    gCommandHooks.run = &run;
    // The hook runs in a protected run. An error raised by a host call it
    // makes is offered to its error function where it is raised (the call
    // returns to the hook when it is taken); one that still unwinds ends up
    // here, never back in the middle of the plug-in.
    const ptrdiff_t top = vm::SaveStack(L, L->top);
    const uint32_t code = vm::RunProtected(L, &RunHookBody, &run, top, 0);
    gCommandHooks.running = outer;
    gCommandHooks.run = outerRun;
    if (code) {
        // The hook may have been removed meanwhile.
        if (run.declined || !HookLive(hook) || !hook->errorFunction ||
            !hook->errorFunction(hook, reinterpret_cast<tbScriptState*>(L), code, hook->userData))
            vm::ThrowError(L, code);
        *result = 0;
        return true;
    }
    *result = run.result;
    return true;
}

}  // namespace

tbCommandHook* AddCommandHook(ScriptHandle* script, void*, tbCommandHookFunc function,
                              tbCommandHookErrorFunc errorFunction, void* userData) {
    if (!function) return nullptr;
    auto* hook = new (std::nothrow) tbCommandHook;
    if (!hook) return nullptr;
    hook->function = function;
    hook->errorFunction = errorFunction;
    hook->userData = userData;
    tbCommandHook** tail = &gCommandHooks.list;
    while (*tail) tail = &(*tail)->next;
    *tail = hook;
    if (auto* L = reinterpret_cast<vm::ScriptState*>(script); L && L->global)
        L->global->host.commandHook = &CallCommandHook;
    return hook;
}

void RemoveCommandHook(tbCommandHook* hook) {
    for (tbCommandHook** p = &gCommandHooks.list; *p; p = &(*p)->next) {
        if (*p == hook) {
            *p = hook->next;
            if (gCommandHooks.running == hook) gCommandHooks.running = nullptr;
            delete hook;
            return;
        }
    }
}

int32_t AddHookedCommand(tbCommandHook* hook, tbCommandFunc command) {
    if (!hook || !command) return 0;
    if (std::find(hook->commands.begin(), hook->commands.end(), command) != hook->commands.end()) return 1;
    try {
        hook->commands.push_back(command);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

void SetCommandHookErrorFunction(tbCommandHook* hook, tbCommandHookErrorFunc function) {
    if (hook) hook->errorFunction = function;
}

tbCommandHookErrorFunc GetCommandHookErrorFunction(tbCommandHook* hook) {
    return hook ? hook->errorFunction : nullptr;
}

void SetCommandHookDisabled(tbCommandHook* hook, uint32_t disabled) {
    if (hook) hook->disabled = disabled;
}

bool CommandHookRunning() { return gCommandHooks.running != nullptr && gCommandHooks.run != nullptr; }

bool OfferErrorToCommandHook(ScriptHandle* script, uint32_t code) {
    if (!CommandHookRunning() || gCommandHooks.run->declined) return false;
    tbCommandHook* h = gCommandHooks.running;
    if (!h->errorFunction) return false;
    if (h->errorFunction(h, reinterpret_cast<tbScriptState*>(script), code, h->userData)) return true;
    gCommandHooks.run->declined = true;
    return false;
}

void CommandHookCallCompleted() {
    if (gCommandHooks.run) gCommandHooks.run->declined = false;
}

void FreeCommandHooks() {
    while (gCommandHooks.list) {
        tbCommandHook* next = gCommandHooks.list->next;
        delete gCommandHooks.list;
        gCommandHooks.list = next;
    }
    gCommandHooks.running = nullptr;
}

}  // namespace tb::plugin
