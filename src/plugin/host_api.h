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
// runs in a protected run, and an error raised inside it ends the run there
// and goes to the hook's error function (the command then has no results),
// or, without one, unwinds on as usual.
tbCommandHook* AddCommandHook(ScriptHandle* script, void* reserved, tbCommandHookFunc function,
                              tbCommandHookErrorFunc errorFunction, void* userData);
void RemoveCommandHook(tbCommandHook* hook);
int32_t AddHookedCommand(tbCommandHook* hook, tbCommandFunc command);
void SetCommandHookErrorFunction(tbCommandHook* hook, tbCommandHookErrorFunc function);
tbCommandHookErrorFunc GetCommandHookErrorFunction(tbCommandHook* hook);
void SetCommandHookDisabled(tbCommandHook* hook, uint32_t disabled);
// Frees every hook (shutdown and tests).
void FreeCommandHooks();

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
