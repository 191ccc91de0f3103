// The network objects as the event loop sees them: their start-up (object
// lists and the event source), closing one with its object data, and the
// polls that turn waiting datagrams, clients, data and closed connections
// into OnReceiveUDPData, OnConnect, OnReceiveData and OnDisconnect.
//
// Main thread only.
#pragma once


#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "net/connections.h"

namespace tb::display {
struct DispatcherState;
struct EventMessage;
}  // namespace tb::display

namespace tb::net {

// Registers the three lists with the object index and hands the event
// loop the network's event source.
[[nodiscard]] ErrorCode OpenNetworkObjects();
// Frees every object (its object data first, through the kernel's
// script-data table) and removes the event source.
void CloseNetworkObjects();

// Frees a node of one of the lists: its object data, then the node; the
// dispatcher's cursor moves on first when it designates the node.
void CloseConnectionObject(ConnectionNode* node);
void CloseServerObject(ServerNode* node);
void CloseUDPObject(UDPNode* node);

// Event polls (each condition is reported once).
bool PollUDPData(UDPNode* node);
bool AcceptPendingClient(ServerNode* server, kernel::ObjectID* client);
bool PollConnectionData(ConnectionNode* node);
bool PollConnectionClosed(ConnectionNode* node);

// The event loop's network step: the next pending event of an object whose
// handler is installed, delivered; it goes on from where it stopped.
[[nodiscard]] ErrorCode DeliverNetworkEvent(display::DispatcherState* s, display::EventMessage* m);

}  // namespace tb::net
