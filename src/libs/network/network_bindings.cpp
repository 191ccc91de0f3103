#include "libs/network/network_bindings.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "events/events.h"
#include "kernel/error_codes.h"
#include "kernel/object_range.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "libs/support/event_loop.h"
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

const vm::ConstantEntry kNetworkConstants[] = {
    {"RECEIVEALL", nullptr, 0},
    {"RECEIVEBYTES", nullptr, 1},
    {"RECEIVELINE", nullptr, 2},
    {"FTPASCII", nullptr, 97},
    {"FTPBINARY", nullptr, 105},
    {"DOWNLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_RESPONSE", nullptr, 1},
    {"NETWORKCONNECTION", nullptr, 99},
    {"NETWORKSERVER", nullptr, 115},
    {"NETWORKUDP", nullptr, 117},
    {"RECEIVEDATA_PACKET", nullptr, 0},
    {nullptr, nullptr, 0},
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

namespace {

void MoveCursor(void** cursor, kernel::ObjectHeader* node) {
    if (*cursor == node) *cursor = node->next;
}

}  // namespace

void CloseConnectionObject(vm::ScriptState* L, net::ConnectionNode* node) {
    if (display::DispatcherState* s = display::Dispatcher()) MoveCursor(&s->connectionCursor, &node->header);
    kernel::FreeObjectDataList(L, node->header.data);
    node->header.data = nullptr;
    net::FreeConnectionNode(node);
}

void CloseServerObject(vm::ScriptState* L, net::ServerNode* node) {
    if (display::DispatcherState* s = display::Dispatcher()) MoveCursor(&s->serverCursor, &node->header);
    kernel::FreeObjectDataList(L, node->header.data);
    node->header.data = nullptr;
    net::FreeServerNode(node);
}

void CloseUDPObjectNode(vm::ScriptState* L, net::UDPNode* node) {
    if (display::DispatcherState* s = display::Dispatcher()) MoveCursor(&s->udpCursor, &node->header);
    kernel::FreeObjectDataList(L, node->header.data);
    node->header.data = nullptr;
    net::FreeUDPNode(node);
}

// ------------------------------------------------------------ events

namespace {

const net::Timeout kNoWait{0, 0, 0};

kernel::ObjectID IdOf(const kernel::ObjectHeader& h) { return kernel::ObjectID{h.id, h.handle}; }

}  // namespace

bool PollUDPData(net::UDPNode* node) {
    if (node->dataPending) return false;
    // An empty datagram is a datagram too: it is reported like any other.
    if (net::PeekSocket(node->socket->fd, kNoWait, true) != 0) return false;
    node->dataPending = 1;
    return true;
}

bool AcceptPendingClient(net::ServerNode* server, kernel::ObjectID* client) {
    server->socket->timeout.start = net::NowSeconds();
    int fd = -1;
    if (net::AcceptSocket(server->socket->fd, &fd, nullptr, server->socket->timeout) != 0) return false;
    std::unique_ptr<net::SocketObject> s;
    if (net::WrapSocket(fd, &s) != 0) {
        close(fd);
        return false;
    }
    kernel::ObjectID id{0, nullptr};
    if (net::AddConnectionNode(&id, std::move(s), nullptr) != 0) return false;
    *client = id;
    return true;
}

bool PollConnectionData(net::ConnectionNode* node) {
    if (node->dataPending || node->closed) return false;
    if (node->socket->Buffered() == 0) {
        node->socket->timeout.start = net::NowSeconds();
        if (net::PeekSocket(node->socket->fd, kNoWait, false) != 0) return false;
    }
    node->dataPending = 1;
    return true;
}

bool PollConnectionClosed(net::ConnectionNode* node) {
    if (node->closed) return false;
    const int r = net::PeekSocket(node->socket->fd, kNoWait, false);
    // A reset connection has ended as well as a closed one.
    if (r != net::kClosed && r <= 0) return false;
    node->closed = 1;
    return true;
}

ErrorCode DeliverNetworkEvent(display::DispatcherState* s, display::EventMessage* m) {
    using display::GlobalHandlers;
    struct Kind {
        uint32_t resume;
        int slot;
        void* display::DispatcherState::*cursor;
    };
    static const Kind kKinds[] = {
        {display::RS_UDP, display::G_ONRECEIVEUDPDATA, &display::DispatcherState::udpCursor},
        {display::RS_CONNECT, display::G_ONCONNECT, &display::DispatcherState::serverCursor},
        {display::RS_RECEIVE, display::G_ONRECEIVEDATA, &display::DispatcherState::connectionCursor},
        {display::RS_DISCONNECT, display::G_ONDISCONNECT, &display::DispatcherState::connectionCursor},
    };
    int start = 0;
    bool resuming = false;
    for (int k = 0; k < 4; ++k)
        if (s->resume == kKinds[k].resume) {
            start = k;
            resuming = true;
        }
    net::NetworkState& n = net::Network();
    for (int k = start; k < 4; ++k) {
        const Kind& kind = kKinds[k];
        void*& cursor = s->*kind.cursor;
        const display::HandlerSlot& slot = GlobalHandlers()[kind.slot];
        kernel::ObjectHeader* head = k == 0 ? n.udpObjects : k == 1 ? n.servers : n.connections;
        kernel::ObjectHeader* h = resuming && k == start ? static_cast<kernel::ObjectHeader*>(cursor) : head;
        cursor = nullptr;
        if (slot.functionRef == -1) continue;
        for (; h; h = h->next) {
            m->kind = display::MSG_NONE;
            switch (k) {
            case 0:
                if (!PollUDPData(kernel::ObjectRecord<net::UDPNode>(h))) continue;
                m->kind = display::MSG_RECEIVEUDP;
                m->udp = IdOf(*h);
                display::SetMessageAction(m, "OnReceiveUDPData");
                break;
            case 1: {
                kernel::ObjectID client;
                if (!AcceptPendingClient(kernel::ObjectRecord<net::ServerNode>(h), &client)) continue;
                m->kind = display::MSG_CONNECT;
                m->server = IdOf(*h);
                m->connection = client;
                display::SetMessageAction(m, "OnConnect");
                break;
            }
            case 2:
                if (!PollConnectionData(kernel::ObjectRecord<net::ConnectionNode>(h))) continue;
                m->kind = display::MSG_RECEIVEDATA;
                m->connection = IdOf(*h);
                display::SetMessageAction(m, "OnReceiveData");
                break;
            default:
                if (!PollConnectionClosed(kernel::ObjectRecord<net::ConnectionNode>(h))) continue;
                m->kind = display::MSG_DISCONNECT;
                m->connection = IdOf(*h);
                display::SetMessageAction(m, "OnDisconnect");
                break;
            }
            cursor = h->next;
            s->resume = kind.resume;
            m->functionRef = slot.functionRef;
            m->userDataRef = slot.userDataRef;
            return display::RunEventCallback(m, 0);
        }
    }
    return ERR_NONE;
}

// ------------------------------------------------------------ opener and closer

ErrorCode OpenNetworkLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kNetworkCommands, 0);
    vm::SetStackTop(L, -2);
    vm::RegisterConstants(L, kNetworkConstants, 0);
    if (const ErrorCode err = kernel::RegisterLibraryName(kNetworkCommands, "network")) return err;
    net::NetworkState& n = net::Network();
    if (const ErrorCode err = kernel::RegisterObjectList(&n.servers)) return err;
    if (const ErrorCode err = kernel::RegisterObjectList(&n.connections)) return err;
    if (const ErrorCode err = kernel::RegisterObjectList(&n.udpObjects)) return err;
    display::EventSources sources = display::Sources();
    sources.network = DeliverNetworkEvent;
    display::SetEventSources(sources);
    return ERR_NONE;
}

void CloseNetworkLibrary(vm::ScriptState* L) {
    net::NetworkState& n = net::Network();
    for (kernel::ObjectHeader** head : {&n.connections, &n.servers, &n.udpObjects})
        for (kernel::ObjectHeader* h : kernel::Objects<kernel::ObjectHeader>(*head)) {
            kernel::FreeObjectDataList(L, h->data);
            h->data = nullptr;
        }
    net::FreeAllNetworkObjects();
    if (display::DispatcherState* s = display::Dispatcher())
        s->serverCursor = s->connectionCursor = s->udpCursor = nullptr;
    display::EventSources sources = display::Sources();
    sources.network = nullptr;
    display::SetEventSources(sources);
}

}  // namespace tb::libs
