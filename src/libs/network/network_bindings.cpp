/*
 * Makes the network commands and constants known to scripts and brings the network objects up and
 * down with the library. It also builds the loop environment that commands such as SendData and
 * ReceiveData pass to the network code, through which script events are checked while a command
 * runs.
 */
#include "libs/network/network_bindings.h"

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "libs/support/event_loop.h"
#include "libs/support/object_data.h"
#include "net/command_loop.h"
#include "net/network_events.h"
#include "vm/api.h"

namespace tb::libs {

const vm::CommandEntry kNetworkCommands[] = {
    {"OpenConnection", CmdOpenConnection},
    {"CloseConnection", CmdCloseConnection},
    {"CreateServer", CmdCreateServer},
    {"CloseServer", CmdCloseServer},
    {"SendData", CmdSendData},
    {"ReceiveData", CmdReceiveData},
    {"GetConnectionIP", CmdGetConnectionIP},
    {"GetConnectionPort", CmdGetConnectionPort},
    {"GetLocalIP", CmdGetLocalIP},
    {"GetLocalPort", CmdGetLocalPort},
    {"GetHostName", CmdGetHostName},
    {"ToIP", CmdToIP},
    {"ToHostName", CmdToHostName},
    {"SetNetworkTimeout", CmdSetNetworkTimeout},
    {"CreateUDPObject", CmdCreateUDPObject},
    {"CloseUDPObject", CmdCloseUDPObject},
    {"SendUDPData", CmdSendUDPData},
    {"ReceiveUDPData", CmdReceiveUDPData},
    {"IsOnline", CmdIsOnline},
    {"DownloadFile", CmdDownloadFile},
    {"UploadFile", CmdUploadFile},
    {nullptr, nullptr},
};

// The callback holds L by value, so the environment must not outlive the script state.
net::LoopEnv NetworkLoopEnv(vm::ScriptState* L) {
    return net::CommandLoopEnv([L](ErrorCode* error) { return CheckEvents(L, 2, error); });
}

// ------------------------------------------------------------ opener and closer

ErrorCode OpenNetworkLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kNetworkCommands, 0);
    // Drops the globals table again, so the opener leaves the stack as it found it.
    vm::SetStackTop(L, -2);
    vm::RegisterConstants(L, kNetworkConstants, 0);
    if (const ErrorCode err = kernel::RegisterLibraryName(kNetworkCommands, "network")) return err;
    // Comes last, so a failed name registration returns before the network objects are opened.
    return net::OpenNetworkObjects();
}

void CloseNetworkLibrary(vm::ScriptState* L) {
    // Done again with the state being closed, and before the objects go, since their script data
    // is released along with them.
    InstallScriptDataRelease(L);
    net::CloseNetworkObjects();
}

}  // namespace tb::libs
