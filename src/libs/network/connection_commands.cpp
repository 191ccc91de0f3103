// The commands for connections, servers, UDP objects, lookups and the
// network time-out.
#include <string>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/script_callback.h"
#include "kernel/table_fields.h"
#include "libs/network/network_bindings.h"
#include "libs/support/arg_readers.h"
#include "net/connection_requests.h"
#include "vm/api.h"
#include "vm/table_lists.h"

namespace tb::libs {

namespace {

// A whole number argument in [low, high], else ERR_WRONGUSAGE.
ErrorCode RangeArg(vm::ScriptState* L, int index, double fallback, double low, double high, int32_t* out) {
    // Types up to TYPE_NIL cover both a missing argument and an explicit nil. The fallback goes
    // through the same range check as a given value.
    const double v = vm::GetValueType(L, index) <= vm::TYPE_NIL ? fallback : vm::CheckNumber(L, index);
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // refused too. The check comes before the cast: with limits 1 and 65535, 80.9 becomes 80 but
    // 65535.5 is an error.
    if (!(v >= low && v <= high)) return ERR_WRONGUSAGE;
    *out = int32_t(v);
    return ERR_NONE;
}

// A nil id asks for an automatic one. The number is then set to 0, and PushNewObject later looks
// at the automatic flag alone.
net::NewObjectId NewIdArg(vm::ScriptState* L, int index) {
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, index);
    return {opt.wasNil != 0, opt.wasNil ? 0 : opt.id};
}

// The result of a command that made an object: the handle when automatic.
uint32_t PushNewObject(vm::ScriptState* L, const net::NewObjectId& id, const kernel::ObjectID& made) {
    // A script that chose its own id already knows it, so only automatic objects return a handle.
    if (!id.automatic) return 0;
    vm::PushPointer(L, made.handle);
    return 1;
}

// Leaves one new table on top of the stack, which the calling command returns as its second
// result.
void PushHostTable(vm::ScriptState* L, const net::HostEntry& e) {
    vm::NewTable(L);
    kernel::SetFieldStr(L, "name", e.name.c_str());
    vm::PushString(L, "alias");
    vm::PushStringList(L, e.aliases, 1);
    // Key and value lie above the table at this point, which puts it at -3. SetTable takes both
    // off again, so the next pair finds the table in the same place.
    vm::SetTable(L, -3);
    vm::PushString(L, "ip");
    vm::PushStringList(L, e.addresses, 1);
    vm::SetTable(L, -3);
}

// The address of GetLocalIP and GetLocalPort: the kind picks the list.
ErrorCode LocalAddressOf(vm::ScriptState* L, net::AddressInfo* out) {
    const kernel::ObjectID id = IdArg(L, 1);
    const int32_t kind =
        vm::GetValueType(L, 2) <= vm::TYPE_NIL ? net::kLocalOfConnection : int32_t(vm::CheckNumber(L, 2));
    return net::LocalAddress(id, kind, out);
}

}  // namespace

uint32_t CmdOpenConnection(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    net::OpenConnectionRequest r;
    r.id = NewIdArg(L, 1);
    r.host = vm::CheckString(L, 2, nullptr);
    // The fallback 0 lies below the lower limit, so a nil port ends in ERR_WRONGUSAGE and never
    // reaches OpenConnection.
    if (ErrorCode err = RangeArg(L, 3, 0, 1, 65535, &r.port)) return err;
    kernel::ObjectID made;
    if (ErrorCode err = net::OpenConnection(r, NetworkLoopEnv(L), &made)) return err;
    return PushNewObject(L, r.id, made);
}

uint32_t CmdCloseConnection(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return net::CloseConnectionById(IdArg(L, 1));
}

uint32_t CmdCreateServer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    net::CreateServerRequest r;
    r.id = NewIdArg(L, 1);
    // Unlike in CmdOpenConnection, 0 is within the limits here, so the port may be left out.
    if (ErrorCode err = RangeArg(L, 2, 0, 0, 65535, &r.port)) return err;
    r.host = vm::OptString(L, 3, "*", nullptr);
    // The request keeps its own default backlog unless a value is given.
    if (vm::GetValueType(L, 4) > vm::TYPE_NIL) r.backlog = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
    kernel::ObjectID made;
    if (ErrorCode err = net::CreateServer(r, &made)) return err;
    return PushNewObject(L, r.id, made);
}

uint32_t CmdCloseServer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return net::CloseServerById(IdArg(L, 1));
}

uint32_t CmdSendData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const kernel::ObjectID id = IdArg(L, 1);
    size_t length = 0;
    const char* data = vm::CheckString(L, 2, &length);
    uint64_t sent = 0;
    // The text travels with its length, so zero bytes within it are sent as data. The view points
    // at the script's string, which stays on the stack during the call.
    if (ErrorCode err = net::SendData(id, std::string_view(data, length), NetworkLoopEnv(L), &sent)) return err;
    vm::PushNumber(L, double(sent));
    return 1;
}

uint32_t CmdReceiveData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 5, 0, 0);
    net::ReceiveDataRequest r;
    r.id = IdArg(L, 1);
    const double modeValue = vm::CheckNumber(L, 2);
    net::ReceiveRequest& req = r.receive;
    // The mode is settled first because it decides what argument 3 means: a byte count, the
    // waiting switch or already the callback.
    if (!net::ReceiveModeOf(modeValue, &req.mode)) return ERR_WRONGUSAGE;
    // The callback follows the count (bytes) or the waiting switch (all).
    const int next = req.mode == net::RECEIVE_LINE ? 3 : 4;
    if (req.mode == net::RECEIVE_BYTES) {
        // The count has no default in this mode; leaving it out fails the number check.
        if (ErrorCode err = net::ReceiveCountOf(vm::CheckNumber(L, 3), &req.count)) return err;
    } else if (req.mode == net::RECEIVE_ALL) {
        req.keepWaiting = kernel::GetFlagArg(L, 3, true);
    }
    kernel::ScriptCallback callback;
    // The callback stores stack positions, not values, so these arguments must stay in place until
    // ReceiveData returns. In line mode the function is argument 3 and its user data 4; in the
    // other modes they are 4 and 5.
    if (vm::GetValueType(L, next) == vm::TYPE_FUNCTION) {
        callback.function = next;
        // An explicit nil still counts as user data; only a missing argument does not.
        if (vm::GetValueType(L, next + 1) != vm::TYPE_NONE) callback.userData = next + 1;
    }
    r.callback = kernel::ScriptCallbackRunner(L, callback);
    net::ReceivedData got;
    if (ErrorCode err = net::ReceiveData(r, NetworkLoopEnv(L), &got)) return err;
    // Three results in fixed order: the text, the count, and 1 or 0 for whether receiving is done.
    vm::PushBytes(L, got.text.data(), got.text.size());
    vm::PushNumber(L, double(got.count));
    vm::PushNumber(L, got.done ? 1 : 0);
    return 3;
}

uint32_t CmdGetConnectionIP(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    net::AddressInfo a;
    if (ErrorCode err = net::ConnectionPeer(IdArg(L, 1), &a)) return err;
    vm::PushString(L, a.ip.c_str());
    return 1;
}

uint32_t CmdGetConnectionPort(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    net::AddressInfo a;
    if (ErrorCode err = net::ConnectionPeer(IdArg(L, 1), &a)) return err;
    vm::PushNumber(L, a.port);
    return 1;
}

uint32_t CmdGetLocalIP(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    net::AddressInfo a;
    // The optional second argument selects which local address is meant; CmdGetLocalPort goes
    // through the same helper, so both commands read it alike.
    if (ErrorCode err = LocalAddressOf(L, &a)) return err;
    vm::PushString(L, a.ip.c_str());
    return 1;
}

uint32_t CmdGetLocalPort(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    net::AddressInfo a;
    if (ErrorCode err = LocalAddressOf(L, &a)) return err;
    vm::PushNumber(L, a.port);
    return 1;
}

uint32_t CmdGetHostName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    std::string name;
    if (ErrorCode err = net::LocalHostName(&name)) return err;
    vm::PushString(L, name.c_str());
    return 1;
}

uint32_t CmdToIP(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    net::HostEntry e;
    if (ErrorCode err = net::LookUpHost(vm::CheckString(L, 1, nullptr), &e)) return err;
    // A lookup can succeed without yielding an address, so the list is tested before its first
    // element is used. The complete list follows in the host table.
    vm::PushString(L, e.addresses.empty() ? "" : e.addresses[0].c_str());
    PushHostTable(L, e);
    return 2;
}

uint32_t CmdToHostName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    net::HostEntry e;
    if (ErrorCode err = net::LookUpHost(vm::CheckString(L, 1, nullptr), &e)) return err;
    // Same lookup and table as in CmdToIP, with the host's name as the first result instead of an
    // address.
    vm::PushString(L, e.name.c_str());
    PushHostTable(L, e);
    return 2;
}

uint32_t CmdSetNetworkTimeout(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // The number is handed over unconverted, and the result of SetNetworkTimeout becomes the
    // command's own.
    return net::SetNetworkTimeout(vm::CheckNumber(L, 1));
}

uint32_t CmdCreateUDPObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    net::CreateUDPRequest r;
    r.id = NewIdArg(L, 1);
    // The port is optional, as in CmdCreateServer: nil and 0 both give 0.
    if (ErrorCode err = RangeArg(L, 2, 0, 0, 65535, &r.port)) return err;
    r.host = vm::OptString(L, 3, "*", nullptr);
    kernel::ObjectID made;
    if (ErrorCode err = net::CreateUDPObject(r, &made)) return err;
    return PushNewObject(L, r.id, made);
}

uint32_t CmdCloseUDPObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return net::CloseUDPById(IdArg(L, 1));
}

uint32_t CmdSendUDPData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 4, 0, 0);
    net::SendUDPRequest r;
    r.id = IdArg(L, 1);
    size_t length = 0;
    const char* data = vm::CheckString(L, 2, &length);
    r.data = std::string_view(data, length);
    r.address = vm::CheckString(L, 3, nullptr);
    // A destination port is required. The fallback 0 is outside 1 to 65535, so nil is refused
    // before anything is sent.
    if (ErrorCode err = RangeArg(L, 4, 0, 1, 65535, &r.port)) return err;
    size_t sent = 0;
    if (ErrorCode err = net::SendUDPData(r, &sent)) return err;
    vm::PushNumber(L, double(sent));
    return 1;
}

uint32_t CmdReceiveUDPData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const kernel::ObjectID id = IdArg(L, 1);
    // The limit stays a double here, and ReceiveUDPData gets it without a range check at this
    // point.
    const double maxLength =
        vm::GetValueType(L, 2) <= vm::TYPE_NIL ? double(net::kMaxDatagram) : vm::CheckNumber(L, 2);
    net::UDPDatagram d;
    if (ErrorCode err = net::ReceiveUDPData(id, maxLength, &d)) return err;
    vm::PushBytes(L, d.data.data(), d.data.size());
    // When no datagram was there the call still succeeds. The sender fields are then not read, and
    // the script gets an empty address and port 0, so it can count on three results either way.
    vm::PushString(L, d.none ? "" : d.from.ip.c_str());
    vm::PushNumber(L, d.none ? 0 : d.from.port);
    return 3;
}

uint32_t CmdIsOnline(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // The check gets the same loop environment as the connection commands, built from this
    // script's state.
    vm::PushNumber(L, net::IsOnline(NetworkLoopEnv(L)) ? 1 : 0);
    return 1;
}

}  // namespace tb::libs
