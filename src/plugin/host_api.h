// The host function table handed to every plug-in at initialisation, and the
// command hooks through which a plug-in takes over script commands.
//
// Main thread only, except the runtime-library and mutex slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/script_handle.h"
#include "tamberlyn/plugin.h"


namespace tb::plugin {

// The one table, constant for the life of the process.
const tbPluginAPI* HostAPI();

// ---------------------------------------------------------------- command hooks
struct CommandHookEntry;

// Appends a hook (null when memory runs out) and has the script machine
// behind script offer every native call to the hooks from then on. Each call
// is offered to the enabled hooks that hold its command; the hook's function
// runs in a protected run. An error raised by a host call the hook makes is
// offered to the hook's error function: a non-zero answer makes that call
// return to the hook, which carries on; zero, or no error function, lets the
// error unwind to the script. An error that ends the hook's run from a place
// that cannot return (a command function the hook calls directly) goes to
// the error function too, and when it is taken the command has no results.
tbCommandHook* AddCommandHook(ScriptHandle* script, void* reserved, tbCommandHookFunc function,
                              tbCommandHookErrorFunc errorFunction, void* userData);
void RemoveCommandHook(tbCommandHook* hook);
int32_t AddHookedCommand(tbCommandHook* hook, tbCommandFunc command);
void SetCommandHookErrorFunction(tbCommandHook* hook, tbCommandHookErrorFunc function);
tbCommandHookErrorFunc GetCommandHookErrorFunction(tbCommandHook* hook);
void SetCommandHookDisabled(tbCommandHook* hook, uint32_t disabled);
// Frees every hook (shutdown and tests).
void FreeCommandHooks();
// Whether a hook's function is running now.
bool CommandHookRunning();
// Offers an error raised by a host call of the running hook to its error
// function: true when it took the error, and the call is to return to the
// hook instead of unwinding.
bool OfferErrorToCommandHook(ScriptHandle* script, uint32_t code);
// A host call of the running hook completed: an error the hook declined
// earlier has been dealt with elsewhere.
void CommandHookCallCompleted();

// ---------------------------------------------------------------- small host functions
// Exposed for tests; they are also reachable through the table.
uint32_t Crc32ForPlugin(const void* data, int32_t length);
void Md5HexForPlugin(const void* data, uint32_t length, char* out33);
void Base64EncodeForPlugin(const void* data, uint32_t length, char* out, uint32_t* count);
int32_t Base64DecodeForPlugin(const char* text, uint32_t length, void* out, uint32_t* count);

// Whether adapters may be installed now (the require step of start-up).
void SetAdapterInstallAllowed(bool allowed);
bool AdapterInstallAllowed();

}  // namespace tb::plugin
