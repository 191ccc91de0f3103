// Intervals and timeouts: the records, their delivery
// through the dispatcher and the timer-adapter seam.
#include "events/intervals.h"

#include <new>

#include "kernel/applet_version.h"
#include "kernel/flat_table.h"
#include "kernel/object_registry.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/timers.h"
#include "scene/records/attribute_numbers.h"

namespace tb::display {

namespace {

// The event engine's timers: the script's interval and timeout objects, the
// engine's own intervals and the interval adapter a plug-in installs.
struct IntervalState {
    kernel::ObjectHeader* intervals = nullptr;
    kernel::ObjectHeader* timeouts = nullptr;
    // The internal intervals (AddInterval) by their key; script timers are
    // found through the object lists.
    kernel::FlatTable<uint64_t, EventTimer*> internalKeys;
    uint32_t nextSerial = 0;
    TimerAdapterPlugin* adapter = nullptr;
    bool adaptersAllowed = true;
    // Stored as the dispatcher's timer cursor when the walk reached the end of
    // the platform list (a null cursor means "start at the head").
    char walkEnd;
    // Which users hold the heartbeat, and the id pair of its interval.
    bool heartbeatUsers[2] = {false, false};
    uint32_t heartbeatId[2] = {0, 1};
};
// One per process: the script's intervals and timeouts live as long as its state.
IntervalState gTimers;

EventTimer* AsTimer(kernel::ObjectHeader* h) { return static_cast<EventTimer*>(static_cast<void*>(h)); }
kernel::ObjectHeader** ListOf(uint32_t type) {
    return type == kernel::OBJ_INTERVAL ? &gTimers.intervals : &gTimers.timeouts;
}

uint64_t KeyOf(const uint32_t key[2]) { return uint64_t(key[0]) << 32 | key[1]; }

ErrorCode FindIn(uint32_t type, const kernel::ObjectID* id, EventTimer** out) {
    kernel::ObjectHeader* h = nullptr;
    const ErrorCode err = kernel::FindObjectInList(
        ListOf(type), type, id, 0, type == kernel::OBJ_INTERVAL ? ERR_FINDINTERVAL : ERR_FINDTIMEOUT, nullptr, &h);
    *out = err ? nullptr : AsTimer(h);
    return err;
}

EventTimer* FindInternal(const uint32_t key[2]) {
    EventTimer* const* found = gTimers.internalKeys.Find(KeyOf(key));
    return found ? *found : nullptr;
}

EventTimer* FindByAdapterHandle(uint32_t type, uint32_t handle) {
    for (kernel::ObjectHeader* h = *ListOf(type); h; h = h->next) {
        EventTimer* t = AsTimer(h);
        if (t->adapterTimer == handle) return t;
    }
    return nullptr;
}

void Unlink(EventTimer* t) {
    kernel::UnlinkObject(ListOf(t->header.type), &t->header);
    // Only the record filed under the key takes the key out.
    if (!t->internal) return;
    if (EventTimer* const* filed = gTimers.internalKeys.Find(KeyOf(t->key)); filed && *filed == t)
        gTimers.internalKeys.Erase(KeyOf(t->key));
}

void ReleaseRefs(int32_t functionRef, int32_t userDataRef) {
    ReleaseScriptRef(functionRef);
    ReleaseScriptRef(userDataRef);
}

ScriptHandle* PluginHandle() { return Scripts() ? Scripts()->PluginHandle() : nullptr; }

void FreeObjectData(kernel::ObjectHeader* h) {
    if (EventScripts* scripts = Scripts()) scripts->FreeObjectData(h->data);
}

// Keeps the dispatcher's walk valid when the platform timer it would visit
// next goes away.
void MoveCursorPast(platform::PlatformTimer* timer) {
    DispatcherState* s = Dispatcher();
    if (!s || s->timerCursor != timer) return;
    platform::PlatformTimer* successor = platform::NextListedTimer(timer);
    s->timerCursor = successor ? static_cast<void*>(successor) : &gTimers.walkEnd;
}

// Stops whatever times the record: the adapter's timer, and the platform's
// (which may still run when the adapter came after the record).
void StopTimer(EventTimer* t) {
    if (gTimers.adapter && t->adapterTimer && gTimers.adapter->FreeTimer) gTimers.adapter->FreeTimer(t->adapterTimer);
    t->adapterTimer = 0;
    MoveCursorPast(&t->timer);
    platform::StopPlacedTimer(&t->timer);
}

void FreeRecord(EventTimer* t) {
    ReleaseRefs(t->functionRef, t->userDataRef);
    FreeObjectData(&t->header);
    delete t;
}

struct TimerRecordRequest {
    uint32_t type = kernel::OBJ_INTERVAL;
    int32_t number = 0;
    bool automatic = false;
    int32_t ms = 0;
    int32_t functionRef = -1;
    int32_t userDataRef = -1;
    bool internal = false;  // an AddInterval record, filed by key
};

// Creates and starts a record; it takes over the references (-1 for none),
// which are released when it fails.
ErrorCode CreateTimer(const TimerRecordRequest& request, EventTimer** out) {
    const auto [type, number, automatic, ms, functionRef, userDataRef, internal] = request;
    EventTimer* t = new (std::nothrow) EventTimer;
    if (!t) {
        ReleaseRefs(functionRef, userDataRef);
        return ERR_MEM;
    }
    kernel::SetObjectIdentity(&t->header, type, automatic ? 0 : number);
    t->functionRef = functionRef;
    t->userDataRef = userDataRef;
    t->milliseconds = ms;
    t->internal = internal;
    if (automatic) {
        if (++gTimers.nextSerial == 0) ++gTimers.nextSerial;
        t->key[0] = 0;
        t->key[1] = gTimers.nextSerial;
    } else {
        t->key[0] = uint32_t(number);
        t->key[1] = 0;
    }
    if (internal) {
        try {
            gTimers.internalKeys.Insert(KeyOf(t->key)) = t;
        } catch (const std::bad_alloc&) {
            FreeRecord(t);
            return ERR_MEM;
        }
    }
    kernel::LinkObject(ListOf(type), &t->header);

    const uint32_t oneShot = type == kernel::OBJ_TIMEOUT ? 1 : 0;
    ErrorCode err = ERR_NONE;
    if (gTimers.adapter) {
        t->adapterTimer =
            gTimers.adapter->RegisterTimer ? gTimers.adapter->RegisterTimer(PluginHandle(), uint32_t(ms), oneShot) : 0;
        if (!t->adapterTimer) err = ERR_TIMER;
    } else {
        platform::PlacedTimerRequest request{.storage = &t->timer,
                                            .kind = oneShot ? platform::kTimerOneShot : platform::kTimerInterval,
                                            .ms = ms,
                                            .owner = t};
        request.id[0] = t->key[0];
        request.id[1] = t->key[1];
        err = platform::StartPlacedTimer(request);
    }
    if (err) {
        Unlink(t);
        FreeRecord(t);
        return err;
    }
    *out = t;
    return ERR_NONE;
}

// Runs an interval's function (kind 6, "Interval"); without one nothing runs.
ErrorCode RunInterval(EventMessage* m, EventTimer* t, int keep) {
    if (t->functionRef == -1) return ERR_NONE;
    m->kind = MSG_INTERVAL;
    SetMessageAction(m, "Interval");
    m->functionRef = t->functionRef;
    m->userDataRef = t->userDataRef;
    m->id = kernel::ObjectID{t->header.id, t->header.handle};
    m->object = &m->id;
    return RunEventCallback(m, keep);
}

}  // namespace

// The dispatcher's timer source: collects fired platform timers from the
// cursor on and starts at most one callback.
ErrorCode DeliverFiredTimers(void** cursor, EventMessage* m) {
    if (*cursor == &gTimers.walkEnd) return ERR_NONE;
    auto* timer = static_cast<platform::PlatformTimer*>(*cursor);
    for (;;) {
        uint32_t kind = platform::kTimerNothing;
        uint32_t key[2] = {0, 0};
        void* owner = nullptr;
        platform::PlatformTimer* successor = platform::TakeFiredTimer(timer, &kind, key, &owner);
        *cursor = successor ? static_cast<void*>(successor) : &gTimers.walkEnd;
        // Every listed timer of ours is a record's own: its owner is alive.
        auto* t = static_cast<EventTimer*>(owner);
        if (kind == platform::kTimerInterval) {
            if (t && t->functionRef != -1) return RunInterval(m, t, 0);
        } else if (kind == platform::kTimerOneShot) {
            if (t) return RunTimeout(m, t, 0);
        }
        if (!successor) return ERR_NONE;
        timer = successor;
    }
}

ErrorCode FindTimer(uint32_t type, const kernel::ObjectID* id, EventTimer** out) { return FindIn(type, id, out); }

ErrorCode StartTimer(uint32_t type, int32_t number, bool automatic, int32_t ms, int32_t functionRef,
                     int32_t userDataRef, EventTimer** out) {
    return CreateTimer({.type = type,
                        .number = number,
                        .automatic = automatic,
                        .ms = ms,
                        .functionRef = functionRef,
                        .userDataRef = userDataRef},
                       out);
}

void DeleteTimer(EventTimer* t) {
    Unlink(t);
    StopTimer(t);
    FreeRecord(t);
}

void DropNumberedTimer(uint32_t type, int32_t number) {
    const kernel::ObjectID id{number, nullptr};
    EventTimer* old = nullptr;
    if (FindTimer(type, &id, &old) == ERR_NONE) DeleteTimer(old);
}

ErrorCode DeleteTimerById(uint32_t type, const kernel::ObjectID& id) {
    EventTimer* t = nullptr;
    if (ErrorCode err = FindTimer(type, &id, &t)) return err;
    DeleteTimer(t);
    return ERR_NONE;
}

ErrorCode TimerAttribute(const TimerAttributeRequest& request, AttributeAnswer* answer) {
    EventTimer* t = nullptr;
    if (ErrorCode err = FindTimer(request.type, &request.id, &t)) return err;
    switch (request.attribute) {
    case ATTRFUNCTION: answer->values = {ScriptReference{t->functionRef}}; return ERR_NONE;
    case ATTRUSERDATA:
        // No user data answers 0.
        if (t->userDataRef == -1) answer->values = {0.0};
        else answer->values = {ScriptReference{t->userDataRef}};
        return ERR_NONE;
    case ATTRDURATION: answer->values = {double(t->milliseconds)}; return ERR_NONE;
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode ChangeIntervalPeriod(EventTimer* t, int32_t ms) {
    // A period below 1 ms would disarm the timer (or ask an adapter for a
    // zero period) while the interval stays listed: refused like a new one.
    if (ms < 1) return ERR_WRONGUSAGE;
    if (gTimers.adapter) {
        const uint32_t handle =
            gTimers.adapter->RegisterTimer ? gTimers.adapter->RegisterTimer(PluginHandle(), uint32_t(ms), 0) : 0;
        if (!handle) return ERR_TIMER;
        if (t->adapterTimer && gTimers.adapter->FreeTimer) gTimers.adapter->FreeTimer(t->adapterTimer);
        t->adapterTimer = handle;
        return ERR_NONE;
    }
    // Only the timer takes the new period: the record keeps the one it was
    // created with, which is what ATTRDURATION reports.
    return platform::ChangePlacedTimer(&t->timer, ms);
}

ErrorCode AddInterval(uint32_t id[2], uint32_t ms) {
    const bool automatic = id[1] != 0;
    if (!automatic) {
        // A numeric id that is taken would leave two records under one key.
        if (FindInternal(id)) return ERR_TIMER;
    }
    EventTimer* t = nullptr;
    const int32_t period = ms > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(ms);
    const TimerRecordRequest request{
        .type = kernel::OBJ_INTERVAL, .number = int32_t(id[0]), .automatic = automatic, .ms = period, .internal = true};
    if (const ErrorCode err = CreateTimer(request, &t)) return err;
    id[0] = t->key[0];
    id[1] = t->key[1];
    return ERR_NONE;
}

ErrorCode RemoveInterval(uint32_t id[2]) {
    EventTimer* t = FindInternal(id);
    if (!t) {
        kernel::SetErrorNumArg(int32_t(id[0]));
        return ERR_FINDINTERVAL;
    }
    Unlink(t);
    StopTimer(t);
    FreeRecord(t);
    return ERR_NONE;
}

ErrorCode AcquireHeartbeat(HeartbeatUser user) {
    if (gTimers.heartbeatUsers[0] || gTimers.heartbeatUsers[1]) {
        gTimers.heartbeatUsers[user & 1] = true;
        return ERR_NONE;
    }
    // A new automatic id: the pair comes back filled.
    gTimers.heartbeatId[0] = 0;
    gTimers.heartbeatId[1] = 1;
    if (const ErrorCode err = AddInterval(gTimers.heartbeatId, 20)) return err;
    gTimers.heartbeatUsers[user & 1] = true;
    return ERR_NONE;
}

void ReleaseHeartbeat(HeartbeatUser user) {
    if (!gTimers.heartbeatUsers[user & 1]) return;
    gTimers.heartbeatUsers[user & 1] = false;
    // Removal fails only for an unknown id, and then no timer is left to stop.
    if (!gTimers.heartbeatUsers[0] && !gTimers.heartbeatUsers[1]) (void)RemoveInterval(gTimers.heartbeatId);
}

ErrorCode FindInterval(const kernel::ObjectID* id, EventTimer** out) {
    return FindIn(kernel::OBJ_INTERVAL, id, out);
}

ErrorCode FindTimeout(const kernel::ObjectID* id, EventTimer** out) {
    return FindIn(kernel::OBJ_TIMEOUT, id, out);
}

ErrorCode RunTimeout(EventMessage* m, EventTimer* record, int keep) {
    m->kind = MSG_TIMEOUT;
    SetMessageAction(m, "Timeout");
    m->id = kernel::ObjectID{record->header.id, record->header.handle};
    m->object = &m->id;
    const int32_t functionRef = record->functionRef;
    const int32_t userDataRef = record->userDataRef;
    m->functionRef = functionRef;
    m->userDataRef = userDataRef;
    // The timeout no longer exists while its function runs.
    Unlink(record);
    FreeObjectData(&record->header);
    StopTimer(record);
    delete record;
    const ErrorCode status = RunEventCallback(m, keep);
    ReleaseRefs(functionRef, userDataRef);
    return status;
}

void AllowTimerAdapter(bool allowed) { gTimers.adaptersAllowed = allowed; }

ErrorCode SetTimerAdapter(TimerAdapterPlugin* plugin, uint32_t adapterFlags) {
    if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
    if (!plugin || !(plugin->capabilities & kCapTimerAdapter)) return ERR_WRONGUSAGE;
    if (!gTimers.adaptersAllowed || (gTimers.adapter && (gTimers.adapter->adapterFlags & kAdapterNotReplaceable)))
        return ERR_SETADAPTER;
    gTimers.adapter = plugin;
    plugin->adapterFlags = adapterFlags;
    return ERR_NONE;
}

TimerAdapterPlugin* InstalledTimerAdapter() { return gTimers.adapter; }

ErrorCode AdapterTimerFired(uint32_t handle) {
    if (!handle) return ERR_NONE;
    EventMessage m;
    if (EventTimer* t = FindByAdapterHandle(kernel::OBJ_INTERVAL, handle)) return RunInterval(&m, t, 1);
    if (EventTimer* t = FindByAdapterHandle(kernel::OBJ_TIMEOUT, handle)) return RunTimeout(&m, t, 1);
    return ERR_NONE;
}

ErrorCode OpenIntervals() {
    gTimers.internalKeys.Clear();
    if (const ErrorCode err = kernel::RegisterObjectList(&gTimers.intervals)) return err;
    return kernel::RegisterObjectList(&gTimers.timeouts);
}

void CloseIntervals() {
    for (kernel::ObjectHeader** head : {&gTimers.intervals, &gTimers.timeouts}) {
        while (kernel::ObjectHeader* h = *head) {
            EventTimer* t = AsTimer(h);
            *head = h->next;
            StopTimer(t);
            FreeRecord(t);
        }
        kernel::ForgetObjectList(head);
    }
    gTimers.internalKeys.Clear();
    gTimers.heartbeatUsers[0] = gTimers.heartbeatUsers[1] = false;
    // The adapter's plug-in closes with the player.
    gTimers.adapter = nullptr;
}

}  // namespace tb::display
