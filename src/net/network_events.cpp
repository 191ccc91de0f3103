/*
 * Finds out what has happened on the network objects and turns it into script events, at most one
 * per call. OpenNetworkObjects hands DeliverNetworkEvent to the dispatcher; it walks the lists
 * with the polling functions and leaves a cursor at the node after the one it reported, so that a
 * later call can go on from there. The Close functions keep those cursors valid when a node is
 * freed, even from inside a handler. The flags dataPending and closed in the nodes stop the same
 * condition from being reported again and again.
 */
#include "net/network_events.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "common/error_codes.h"
#include "kernel/object_range.h"
#include "kernel/script_data.h"
#include "events/events.h"

namespace tb::net {

namespace {

// In a list A, B, C an event on A leaves the cursor at B. If the handler then closes B, the cursor
// moves to C instead of pointing at freed memory. This must run before unlinking, while next still
// leads on.
void MoveCursor(void** cursor, kernel::ObjectHeader* node) {
    if (*cursor == node) *cursor = node->next;
}

void FreeData(kernel::ObjectHeader* h) {
    kernel::ReleaseObjectData(h->data);
}

}  // namespace

// The cursor is moved and the data released while the node still exists; node is invalid after the
// call. Receive and disconnect events share connectionCursor, so one move covers both.
void CloseConnectionObject(ConnectionNode* node) {
    if (display::DispatcherState* s = display::Dispatcher()) MoveCursor(&s->connectionCursor, &node->header);
    FreeData(&node->header);
    node->header.data = nullptr;
    FreeConnectionNode(node);
}

// Connections accepted through this server are nodes of their own list and stay open.
void CloseServerObject(ServerNode* node) {
    if (display::DispatcherState* s = display::Dispatcher()) MoveCursor(&s->serverCursor, &node->header);
    FreeData(&node->header);
    node->header.data = nullptr;
    FreeServerNode(node);
}

void CloseUDPObject(UDPNode* node) {
    if (display::DispatcherState* s = display::Dispatcher()) MoveCursor(&s->udpCursor, &node->header);
    FreeData(&node->header);
    node->header.data = nullptr;
    FreeUDPNode(node);
}

// ------------------------------------------------------------ events

namespace {

const Timeout kNoWait{0, 0, 0};

kernel::ObjectID IdOf(const kernel::ObjectHeader& h) { return kernel::ObjectID{h.id, h.handle}; }

}  // namespace

// While dataPending is set the socket is not even looked at, so waiting data raises one event and
// not one per pass. Nothing in this function clears the flag.
bool PollUDPData(UDPNode* node) {
    if (node->dataPending) return false;
    // An empty datagram is a datagram too: it is reported like any other.
    if (PeekSocket(node->socket->fd, kNoWait, true) != 0) return false;
    node->dataPending = 1;
    return true;
}

bool AcceptPendingClient(ServerNode* server, kernel::ObjectID* client) {
    server->socket->timeout.start = NowSeconds();
    int fd = -1;
    if (AcceptSocket(server->socket->fd, &fd, nullptr, server->socket->timeout) != 0) return false;
    std::unique_ptr<SocketObject> s;
    // WrapSocket did not take the descriptor over, so it has to be closed here. Once wrapped, it
    // is closed by its owner, also when AddConnectionNode fails.
    if (WrapSocket(fd, &s) != 0) {
        close(fd);
        return false;
    }
    // Number 0 without a handle asks for an automatic id; AddConnectionNode fills in the handle
    // that the event then carries.
    kernel::ObjectID id{0, nullptr};
    if (AddConnectionNode(&id, std::move(s), nullptr) != 0) return false;
    *client = id;
    return true;
}

bool PollConnectionData(ConnectionNode* node) {
    if (node->dataPending || node->closed) return false;
    // Bytes read ahead no longer show on the socket. If the peer sent "a\nb\n" and one line was
    // read, "b\n" may sit in the buffer, and without this test it would go unreported until more
    // arrived.
    if (node->socket->Buffered() == 0) {
        node->socket->timeout.start = NowSeconds();
        if (PeekSocket(node->socket->fd, kNoWait, false) != 0) return false;
    }
    node->dataPending = 1;
    return true;
}

// Setting closed also ends data events for the node, since PollConnectionData tests it. The node
// itself stays in the list until it is closed explicitly.
bool PollConnectionClosed(ConnectionNode* node) {
    if (node->closed) return false;
    const int r = PeekSocket(node->socket->fd, kNoWait, false);
    // A reset connection has ended as well as a closed one.
    if (r != kClosed && r <= 0) return false;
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
    // If resume matches none of the four kinds, the walk is a fresh one from the first kind and
    // the list heads.
    for (int k = 0; k < 4; ++k)
        if (s->resume == kKinds[k].resume) {
            start = k;
            resuming = true;
        }
    NetworkState& n = Network();
    for (int k = start; k < 4; ++k) {
        const Kind& kind = kKinds[k];
        void*& cursor = s->*kind.cursor;
        const display::HandlerSlot& slot = GlobalHandlers()[kind.slot];
        kernel::ObjectHeader* head = k == 0 ? n.udpObjects : k == 1 ? n.servers : n.connections;
        // Only the resumed kind starts at its cursor. Resuming RS_RECEIVE at node C polls C and
        // its successors for data, then every connection for a disconnect; UDP objects and servers
        // are passed over this time. A null cursor means the last node was served, so the walk
        // moves to the next kind.
        kernel::ObjectHeader* h = resuming && k == start ? static_cast<kernel::ObjectHeader*>(cursor) : head;
        cursor = nullptr;
        // Without a handler the list is not polled: no client is accepted and no flag is set.
        if (slot.functionRef == -1) continue;
        for (; h; h = h->next) {
            m->kind = display::MSG_NONE;
            switch (k) {
            case 0:
                if (!PollUDPData(kernel::ObjectRecord<UDPNode>(h))) continue;
                m->kind = display::MSG_RECEIVEUDP;
                m->udp = IdOf(*h);
                display::SetMessageAction(m, "OnReceiveUDPData");
                break;
            case 1: {
                kernel::ObjectID client;
                // Takes one client per visit; the cursor then moves to the next server, and
                // further clients wait for a later walk.
                if (!AcceptPendingClient(kernel::ObjectRecord<ServerNode>(h), &client)) continue;
                m->kind = display::MSG_CONNECT;
                m->server = IdOf(*h);
                m->connection = client;
                display::SetMessageAction(m, "OnConnect");
                break;
            }
            case 2:
                if (!PollConnectionData(kernel::ObjectRecord<ConnectionNode>(h))) continue;
                m->kind = display::MSG_RECEIVEDATA;
                m->connection = IdOf(*h);
                display::SetMessageAction(m, "OnReceiveData");
                break;
            default:
                if (!PollConnectionClosed(kernel::ObjectRecord<ConnectionNode>(h))) continue;
                m->kind = display::MSG_DISCONNECT;
                m->connection = IdOf(*h);
                display::SetMessageAction(m, "OnDisconnect");
                break;
            }
            // Saved before the callback because the handler may close this very node. After the
            // callback h must not be used.
            cursor = h->next;
            s->resume = kind.resume;
            m->functionRef = slot.functionRef;
            m->userDataRef = slot.userDataRef;
            return display::RunEventCallback(m, 0);
        }
    }
    return ERR_NONE;
}

// ------------------------------------------------------------ start-up

ErrorCode OpenNetworkObjects() {
    NetworkState& n = Network();
    // The lists are registered by the address of their heads. The event source comes last, so a
    // failed registration returns without installing it.
    if (const ErrorCode err = kernel::RegisterObjectList(&n.servers)) return err;
    if (const ErrorCode err = kernel::RegisterObjectList(&n.connections)) return err;
    if (const ErrorCode err = kernel::RegisterObjectList(&n.udpObjects)) return err;
    display::RegisterNetworkEventSource(DeliverNetworkEvent);
    return ERR_NONE;
}

void CloseNetworkObjects() {
    NetworkState& n = Network();
    // Data is released first because FreeAllNetworkObjects deletes the nodes without it. The
    // cursors are cleared afterwards, as no node is left for them to point to.
    for (kernel::ObjectHeader** head : {&n.connections, &n.servers, &n.udpObjects})
        for (kernel::ObjectHeader* h : kernel::Objects<kernel::ObjectHeader>(*head)) {
            FreeData(h);
            h->data = nullptr;
        }
    FreeAllNetworkObjects();
    if (display::DispatcherState* s = display::Dispatcher())
        s->serverCursor = s->connectionCursor = s->udpCursor = nullptr;
    display::RegisterNetworkEventSource(nullptr);
}

}  // namespace tb::net
