// Intervals and timeouts: the records, their delivery
// through the dispatcher and the timer-adapter seam.
#include "display/events/intervals.h"

#include <new>
#include <unordered_map>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "platform/timers.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::display {

namespace {

// Heads of the two object lists. A record is both in its list and in the key map of its type, and
// Unlink takes it out of both.
kernel::ObjectHeader* gIntervals = nullptr;
kernel::ObjectHeader* gTimeouts = nullptr;
// The records of each list by their platform timer key.
std::unordered_map<uint64_t, kernel::ObjectHeader*> gIntervalKeys, gTimeoutKeys;
// Last serial handed to an automatic id, shared by intervals and timeouts.
uint32_t gNextSerial = 0;
// While this is set, timers are started and stopped through the plug-in; while it is null, through
// the platform's timer list.
TimerAdapterPlugin* gAdapter = nullptr;
// Read only when an adapter is being installed; turning it off leaves an installed one in place.
bool gAdaptersAllowed = true;
// Stored as the dispatcher's timer cursor when the walk reached the end of
// the platform list (a null cursor means "start at the head").
char gWalkEnd;

// Works because the header sits at the start of the record, so both have the same address.
EventTimer* AsTimer(kernel::ObjectHeader* h) { return static_cast<EventTimer*>(static_cast<void*>(h)); }
// Any type other than OBJ_INTERVAL is taken as a timeout, here and in KeysOf.
kernel::ObjectHeader** ListOf(uint32_t type) { return type == kernel::OBJ_INTERVAL ? &gIntervals : &gTimeouts; }

std::unordered_map<uint64_t, kernel::ObjectHeader*>& KeysOf(uint32_t type) {
    return type == kernel::OBJ_INTERVAL ? gIntervalKeys : gTimeoutKeys;
}
// Number 5 has the key {5, 0} and gives 0x500000000, while automatic serial 7 has {0, 7} and gives
// 7. Serials are never 0, so the two sorts of id cannot meet, not even for number 0.
uint64_t KeyOf(const uint32_t key[2]) { return uint64_t(key[0]) << 32 | key[1]; }

// Searches by script id and sets *out to null on failure; the error tells whether an interval or a
// timeout was wanted.
ErrorCode FindIn(uint32_t type, const kernel::ObjectID* id, EventTimer** out) {
    kernel::ObjectHeader* h = nullptr;
    const ErrorCode err = kernel::FindObjectInList(
        ListOf(type), type, id, 0, type == kernel::OBJ_INTERVAL ? ERR_FINDINTERVAL : ERR_FINDTIMEOUT, nullptr, &h);
    *out = err ? nullptr : AsTimer(h);
    return err;
}

EventTimer* FindByKey(uint32_t type, const uint32_t key[2]) {
    const auto& keys = KeysOf(type);
    auto it = keys.find(KeyOf(key));
    return it == keys.end() ? nullptr : AsTimer(it->second);
}

// Walks the list, as adapter handles are not in the key maps. The handle must not be 0, the value
// held by records without an adapter timer.
EventTimer* FindByAdapterHandle(uint32_t type, uint32_t handle) {
    for (kernel::ObjectHeader* h = *ListOf(type); h; h = h->next) {
        EventTimer* t = AsTimer(h);
        if (t->adapterTimer == handle) return t;
    }
    return nullptr;
}

// Needs the type and key from the record, so it has to come before the record is deleted.
void Unlink(EventTimer* t) {
    kernel::UnlinkObject(ListOf(t->header.type), &t->header);
    KeysOf(t->header.type).erase(KeyOf(t->key));
}

// -1 marks a reference that was never taken.
void ReleaseRefs(vm::ScriptState* L, int32_t functionRef, int32_t userDataRef) {
    if (functionRef != -1) vm::Unref(L, vm::REGISTRY_INDEX, functionRef);
    if (userDataRef != -1) vm::Unref(L, vm::REGISTRY_INDEX, userDataRef);
}

// Keeps the dispatcher's walk valid when the platform timer it would visit
// next goes away.
void MoveCursorPast(uint32_t kind, const uint32_t key[2]) {
    DispatcherState* s = Dispatcher();
    // A null cursor starts at the head anyway and the end mark points at no timer, so neither
    // needs moving.
    if (!s || !s->timerCursor || s->timerCursor == &gWalkEnd) return;
    platform::PlatformTimer* successor = nullptr;
    platform::PlatformTimer* timer = platform::FindPlatformTimer(kind, key, &successor);
    // If the cursor is on the timer going away, it moves to the next one, or to the end mark when
    // there is none. A null there would restart the walk at the head.
    if (timer && s->timerCursor == timer) s->timerCursor = successor ? static_cast<void*>(successor) : &gWalkEnd;
}

// Stops the timer but leaves the record, its list and its key map alone. With an adapter installed
// the platform timers are not touched.
void StopTimer(EventTimer* t) {
    if (gAdapter) {
        if (t->adapterTimer && gAdapter->FreeTimer) gAdapter->FreeTimer(t->adapterTimer);
        t->adapterTimer = 0;
        return;
    }
    const bool interval = t->header.type == kernel::OBJ_INTERVAL;
    // Must precede the removal, because the successor can only be found while the timer is still
    // in the platform list.
    MoveCursorPast(interval ? platform::kTimerInterval : platform::kTimerOneShot, t->key);
    platform::ControlTimer(interval ? platform::kTimerRemoveInterval : platform::kTimerRemoveOneShot, t->key, 0);
}

// Last step of a record's life: it neither unlinks nor stops anything, so callers do that first
// where it applies.
void FreeRecord(vm::ScriptState* L, EventTimer* t) {
    ReleaseRefs(L, t->functionRef, t->userDataRef);
    kernel::FreeObjectDataList(L, t->header.data);
    delete t;
}

// Creates and starts a record. For a script timer the function is argument
// 2 and the user data argument 4 (when given). The references are taken
// before anything is allocated: taking them may raise.
ErrorCode CreateTimer(vm::ScriptState* L, uint32_t type, int32_t number, bool automatic, int32_t ms,
                      bool internal, EventTimer** out) {
    int32_t functionRef = -1, userDataRef = -1;
    if (!internal) {
        vm::PushCopy(L, 2);
        functionRef = vm::Ref(L, vm::REGISTRY_INDEX);
        // With fewer than four arguments userDataRef stays -1 and the callback gets no user data
        // reference.
        if (vm::GetStackTop(L) >= 4) {
            vm::PushCopy(L, 4);
            userDataRef = vm::Ref(L, vm::REGISTRY_INDEX);
        }
    }
    EventTimer* t = new (std::nothrow) EventTimer;
    if (!t) {
        ReleaseRefs(L, functionRef, userDataRef);
        return ERR_MEM;
    }
    kernel::SetObjectIdentity(&t->header, type, automatic ? 0 : number);
    t->functionRef = functionRef;
    t->userDataRef = userDataRef;
    t->milliseconds = ms;
    if (automatic) {
        // The serial skips 0 when it wraps: after 0xFFFFFFFF comes 1. AddInterval takes a zero
        // second word as the sign of a numeric id.
        if (++gNextSerial == 0) ++gNextSerial;
        t->key[0] = 0;
        t->key[1] = gNextSerial;
    } else {
        t->key[0] = uint32_t(number);
        t->key[1] = 0;
    }
    try {
        // The map entry comes before the list link because it can throw. At that point nothing
        // else refers to the record, so freeing it is enough.
        KeysOf(type)[KeyOf(t->key)] = &t->header;
    } catch (const std::bad_alloc&) {
        FreeRecord(L, t);
        return ERR_MEM;
    }
    kernel::LinkObject(ListOf(type), &t->header);

    const uint32_t oneShot = type == kernel::OBJ_TIMEOUT ? 1 : 0;
    ErrorCode err = ERR_NONE;
    if (gAdapter) {
        // A handle of 0 means the adapter started no timer, whether it refused or has no
        // RegisterTimer.
        t->adapterTimer = gAdapter->RegisterTimer ? gAdapter->RegisterTimer(L, uint32_t(ms), oneShot) : 0;
        if (!t->adapterTimer) err = ERR_TIMER;
    } else {
        err = static_cast<ErrorCode>(
            platform::ControlTimer(oneShot ? platform::kTimerAddOneShot : platform::kTimerAddInterval, t->key, ms));
    }
    // No timer is running, so the record is only taken out of list and map and freed; StopTimer is
    // not needed.
    if (err) {
        Unlink(t);
        FreeRecord(L, t);
        return err;
    }
    *out = t;
    return ERR_NONE;
}

// Runs an interval's function (kind 6, "Interval"); without one nothing runs.
ErrorCode RunInterval(vm::ScriptState* L, EventMessage* m, EventTimer* t, int keep) {
    if (t->functionRef == -1) return ERR_NONE;
    m->kind = MSG_INTERVAL;
    SetMessageAction(m, "Interval");
    m->functionRef = t->functionRef;
    m->userDataRef = t->userDataRef;
    // The id is copied into the message, and m->object points at that copy, so it remains valid if
    // the function removes its own interval. For the same reason t is not touched after the call.
    m->id = kernel::ObjectID{t->header.id, t->header.handle};
    m->object = &m->id;
    return RunEventCallback(L, m, keep);
}

// The dispatcher's timer source: collects fired platform timers from the
// cursor on and starts at most one callback.
uint32_t DeliverFiredTimers(vm::ScriptState* L, void** cursor, EventMessage* m) {
    // The end mark means this walk is finished; the dispatcher has to reset the cursor before
    // timers are looked at again.
    if (*cursor == &gWalkEnd) return 0;
    auto* timer = static_cast<platform::PlatformTimer*>(*cursor);
    for (;;) {
        uint32_t kind = platform::kTimerNothing;
        uint32_t key[2] = {0, 0};
        // The cursor is moved on before any callback starts. If the callback removes the timer the
        // cursor now points at, MoveCursorPast can correct it.
        platform::PlatformTimer* successor = platform::TakeFiredTimer(timer, &kind, key);
        *cursor = successor ? static_cast<void*>(successor) : &gWalkEnd;
        if (kind == platform::kTimerInterval) {
            // An interval without a function does not end the walk, so a later fired timer still
            // gets its turn.
            if (EventTimer* t = FindByKey(kernel::OBJ_INTERVAL, key); t && t->functionRef != -1)
                return RunInterval(L, m, t, 0);
        } else if (kind == platform::kTimerOneShot) {
            if (EventTimer* t = FindByKey(kernel::OBJ_TIMEOUT, key)) return RunTimeout(L, m, t, 0);
        }
        // Reached when nothing was run: nothing had fired, or the key has no matching record.
        if (!successor) return 0;
        timer = successor;
    }
}

// Installed by OpenIntervals so that the platform's event layer can add intervals without
// depending on this module.
uint32_t AddIntervalHook(vm::ScriptState* L, uint32_t id[2], uint32_t ms, uint32_t internal) {
    return AddInterval(L, id, ms, internal);
}
uint32_t RemoveIntervalHook(vm::ScriptState* L, uint32_t id[2]) { return RemoveInterval(L, id); }

}  // namespace

ErrorCode FindTimer(uint32_t type, const kernel::ObjectID* id, EventTimer** out) { return FindIn(type, id, out); }

// Passes false for internal, so the function is taken from argument 2 of the running script call.
ErrorCode StartTimer(vm::ScriptState* L, uint32_t type, int32_t number, bool automatic, int32_t ms, EventTimer** out) {
    return CreateTimer(L, type, number, automatic, ms, false, out);
}

// The record is freed last because unlinking and stopping both read its type and key.
void DeleteTimer(vm::ScriptState* L, EventTimer* t) {
    Unlink(t);
    StopTimer(t);
    FreeRecord(L, t);
}

ErrorCode ChangeIntervalPeriod(vm::ScriptState* L, EventTimer* t, int32_t ms) {
    if (gAdapter) {
        // The new adapter timer is registered before the old one is freed, so a failure leaves the
        // interval running as before.
        const uint32_t handle = gAdapter->RegisterTimer ? gAdapter->RegisterTimer(L, uint32_t(ms), 0) : 0;
        if (!handle) return ERR_TIMER;
        if (t->adapterTimer && gAdapter->FreeTimer) gAdapter->FreeTimer(t->adapterTimer);
        t->adapterTimer = handle;
        return ERR_NONE;
    }
    if (const ErrorCode err = static_cast<ErrorCode>(platform::ControlTimer(platform::kTimerChangeInterval, t->key, ms)))
        return err;
    // Queries report the period in force.
    t->milliseconds = ms;
    return ERR_NONE;
}

// id is read and written: a non-zero id[1] asks for an automatic id, and the key assigned is
// returned in both words. If the last serial was 6, {0, 1} comes back as {0, 7}.
ErrorCode AddInterval(vm::ScriptState* L, uint32_t id[2], uint32_t ms, uint32_t internal) {
    const bool automatic = id[1] != 0;
    if (!automatic) {
        // A numeric id that is taken would leave two records under one key.
        if (FindByKey(kernel::OBJ_INTERVAL, id)) return ERR_TIMER;
    }
    EventTimer* t = nullptr;
    // Periods are kept signed, so larger ones are capped: 3000000000 becomes 2147483647.
    const int32_t period = ms > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(ms);
    if (const ErrorCode err = CreateTimer(L, kernel::OBJ_INTERVAL, int32_t(id[0]), automatic, period, internal != 0, &t))
        return err;
    id[0] = t->key[0];
    id[1] = t->key[1];
    return ERR_NONE;
}

// Looks the record up by the two-word key that AddInterval returned, not by a script id.
ErrorCode RemoveInterval(vm::ScriptState* L, uint32_t id[2]) {
    EventTimer* t = FindByKey(kernel::OBJ_INTERVAL, id);
    if (!t) {
        kernel::SetErrorNumArg(int32_t(id[0]));
        return ERR_FINDINTERVAL;
    }
    Unlink(t);
    StopTimer(t);
    FreeRecord(L, t);
    return ERR_NONE;
}

ErrorCode FindInterval(const kernel::ObjectID* id, EventTimer** out) {
    return FindIn(kernel::OBJ_INTERVAL, id, out);
}

ErrorCode FindTimeout(const kernel::ObjectID* id, EventTimer** out) {
    return FindIn(kernel::OBJ_TIMEOUT, id, out);
}

// Consumes the record: it is deleted before the function runs, so the caller must not use it
// afterwards. The function can therefore start a new timeout under the same number.
ErrorCode RunTimeout(vm::ScriptState* L, EventMessage* m, EventTimer* record, int keep) {
    m->kind = MSG_TIMEOUT;
    SetMessageAction(m, "Timeout");
    m->id = kernel::ObjectID{record->header.id, record->header.handle};
    m->object = &m->id;
    // Local copies, since both references are needed after the record is gone.
    const int32_t functionRef = record->functionRef;
    const int32_t userDataRef = record->userDataRef;
    m->functionRef = functionRef;
    m->userDataRef = userDataRef;
    // The timeout no longer exists while its function runs.
    Unlink(record);
    kernel::FreeObjectDataList(L, record->header.data);
    if (gAdapter && record->adapterTimer && gAdapter->FreeTimer) gAdapter->FreeTimer(record->adapterTimer);
    delete record;
    const ErrorCode status = RunEventCallback(L, m, keep);
    // Released only after the call, because the registry references keep the function and its user
    // data alive while it runs.
    ReleaseRefs(L, functionRef, userDataRef);
    return status;
}

void AllowTimerAdapter(bool allowed) { gAdaptersAllowed = allowed; }

// Nothing is changed until every check has passed, and the order of the checks decides which error
// is reported.
ErrorCode SetTimerAdapter(TimerAdapterPlugin* plugin, uint32_t adapterFlags) {
    if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
    if (!plugin || !(plugin->capabilities & kCapTimerAdapter)) return ERR_WRONGUSAGE;
    // Refused when adapters are switched off or when the installed one was set with the flag that
    // forbids replacing it.
    if (!gAdaptersAllowed || (gAdapter && (gAdapter->adapterFlags & kAdapterNotReplaceable))) return ERR_SETADAPTER;
    gAdapter = plugin;
    plugin->adapterFlags = adapterFlags;
    return ERR_NONE;
}

TimerAdapterPlugin* InstalledTimerAdapter() { return gAdapter; }

// Handle 0 is ignored, since it would match records that have no adapter timer. An unknown handle
// is no error either: its timer may already have been removed.
ErrorCode AdapterTimerFired(vm::ScriptState* L, uint32_t handle) {
    if (!handle) return ERR_NONE;
    EventMessage m;
    if (EventTimer* t = FindByAdapterHandle(kernel::OBJ_INTERVAL, handle)) return RunInterval(L, &m, t, 1);
    if (EventTimer* t = FindByAdapterHandle(kernel::OBJ_TIMEOUT, handle)) return RunTimeout(L, &m, t, 1);
    return ERR_NONE;
}

ErrorCode OpenIntervals() {
    // The current set is read, one entry changed and the set stored back, which keeps the sources
    // other modules installed. The hooks below are handled the same way.
    EventSources sources = Sources();
    sources.timers = DeliverFiredTimers;
    SetEventSources(sources);
    platform::EventLayerHooks hooks = platform::CurrentEventLayerHooks();
    hooks.addInterval = AddIntervalHook;
    hooks.removeInterval = RemoveIntervalHook;
    platform::SetEventLayerHooks(hooks);
    gIntervalKeys.clear();
    gTimeoutKeys.clear();
    if (const ErrorCode err = kernel::RegisterObjectList(&gIntervals)) return err;
    return kernel::RegisterObjectList(&gTimeouts);
}

// Takes records straight off the list head without Unlink, because both key maps are cleared as a
// whole afterwards.
void CloseIntervals(vm::ScriptState* L) {
    for (kernel::ObjectHeader** head : {&gIntervals, &gTimeouts}) {
        while (kernel::ObjectHeader* h = *head) {
            EventTimer* t = AsTimer(h);
            *head = h->next;
            // Still needs the adapter to free its timers, which is why gAdapter is cleared only at
            // the end.
            StopTimer(t);
            FreeRecord(L, t);
        }
        kernel::ForgetObjectList(head);
    }
    gIntervalKeys.clear();
    gTimeoutKeys.clear();
    // The adapter's plug-in closes with the player.
    gAdapter = nullptr;
}

}  // namespace tb::display
