#include "libs/network/network_bindings.h"

#include <memory>

#include "kernel/error_codes.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "libs/support/event_loop.h"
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

net::LoopEnv NetworkLoopEnv(vm::ScriptState* L) {
    net::LoopEnv env;
    env.timeoutMs = net::Network().timeoutMs;
    env.deadline = net::CallDeadline(env.timeoutMs);
    // The pump runs at most once a millisecond: a loop that moves data in
    // 8 KiB pieces would otherwise spend its time looking for input events.
    auto lastPump = std::make_shared<double>(-1.0);
    env.pump = [L, lastPump](ErrorCode* error) -> bool {
        const double now = net::NowSeconds();
        if (*lastPump >= 0 && now - *lastPump < 0.001) {
            *error = ERR_NONE;
            return kernel::Runtime().quitRequest.load() != 0;
        }
        *lastPump = now;
        return CheckEvents(L, 2, error);
    };
    env.quit = [] { return kernel::Runtime().quitRequest.load() != 0; };
    return env;
}

// ------------------------------------------------------------ opener and closer

ErrorCode OpenNetworkLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kNetworkCommands, 0);
    vm::SetStackTop(L, -2);
    vm::RegisterConstants(L, kNetworkConstants, 0);
    if (const ErrorCode err = kernel::RegisterLibraryName(kNetworkCommands, "network")) return err;
    net::SetNetworkObjectDataFree([L](kernel::ObjectDataItem* head) { kernel::FreeObjectDataList(L, head); });
    return net::OpenNetworkObjects();
}

void CloseNetworkLibrary(vm::ScriptState*) {
    net::CloseNetworkObjects();
    net::SetNetworkObjectDataFree(nullptr);
}

}  // namespace tb::libs
