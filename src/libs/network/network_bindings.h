// The network library: TCP connections, servers, UDP objects, lookups
// and the HTTP and FTP transfers. The commands read
// and check their arguments and call the engine in src/net/.
#pragma once

#include <cstdint>

#include "net/connections.h"
#include "vm/auxlib.h"

namespace tb::libs {

[[nodiscard]] ErrorCode OpenNetworkLibrary(vm::ScriptState* L);
void CloseNetworkLibrary(vm::ScriptState* L);

extern const vm::CommandEntry kNetworkCommands[];
extern const vm::ConstantEntry kNetworkConstants[];

// The waiting loops' view of the program: the event pump and the quit flag.
net::LoopEnv NetworkLoopEnv(vm::ScriptState* L);

uint32_t CmdOpenConnection(vm::ScriptState* L);
uint32_t CmdCloseConnection(vm::ScriptState* L);
uint32_t CmdCreateServer(vm::ScriptState* L);
uint32_t CmdCloseServer(vm::ScriptState* L);
uint32_t CmdSendData(vm::ScriptState* L);
uint32_t CmdReceiveData(vm::ScriptState* L);
uint32_t CmdGetConnectionIP(vm::ScriptState* L);
uint32_t CmdGetConnectionPort(vm::ScriptState* L);
uint32_t CmdGetLocalIP(vm::ScriptState* L);
uint32_t CmdGetLocalPort(vm::ScriptState* L);
uint32_t CmdGetHostName(vm::ScriptState* L);
uint32_t CmdToIP(vm::ScriptState* L);
uint32_t CmdToHostName(vm::ScriptState* L);
uint32_t CmdSetNetworkTimeout(vm::ScriptState* L);
uint32_t CmdCreateUDPObject(vm::ScriptState* L);
uint32_t CmdCloseUDPObject(vm::ScriptState* L);
uint32_t CmdSendUDPData(vm::ScriptState* L);
uint32_t CmdReceiveUDPData(vm::ScriptState* L);
uint32_t CmdIsOnline(vm::ScriptState* L);
uint32_t CmdDownloadFile(vm::ScriptState* L);
uint32_t CmdUploadFile(vm::ScriptState* L);

}  // namespace tb::libs
