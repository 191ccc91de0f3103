// Intervals and timeouts: script objects (INTERVAL 41, TIMEOUT 42) that
// call a function periodically or once. The platform's POSIX timers time
// them, or a plug-in that installed itself as timer adapter. Expiry is only
// recorded; the callback runs when the dispatcher next runs.
//
// Records are created, found and freed on the main thread only.
#pragma once

#include <cstdint>

#include "events/events.h"
#include "kernel/object_registry.h"
#include "scene/records/attribute_answer.h"
#include "platform/timers.h"

namespace tb::display {

struct EventTimer {
    kernel::ObjectHeader header;  // type 41 or 42; handle = the record for an automatic id
    int32_t functionRef = -1;     // -1 for internal intervals
    int32_t milliseconds = 0;     // the period or delay given at creation
    int32_t userDataRef = -1;     // -1 = none
    uint32_t adapterTimer = 0;    // 0 while the platform times the record
    // The pair the platform timer carries: {id, 0} for a numeric id, {0,
    // serial} for an automatic one (a 64-bit handle does not fit the
    // platform's two words). Internal intervals are found by it.
    uint32_t key[2] = {0, 0};
    bool internal = false;  // made by AddInterval, found by key
    // The platform's timer of the record, in the record itself: starting,
    // stopping and collecting it look nothing up.
    platform::PlatformTimer timer;

    EventTimer* Next() const { return static_cast<EventTimer*>(static_cast<void*>(header.next)); }
};

// An internal interval, without function or user data (the heartbeat). The id pair is {number, 0}, or {anything, non-zero} for a new
// automatic id, which comes back as the pair RemoveInterval takes. 0,
// ERR_MEM or ERR_TIMER.
ErrorCode AddInterval(uint32_t id[2], uint32_t ms);
// 0, or the lookup error of an unknown pair.
ErrorCode RemoveInterval(uint32_t id[2]);

// The 20 ms heartbeat: one internal interval shared by two users, which
// keeps a waiting script waking up while they need it. The sound engine
// holds it while script-fed music plays (sound/sound_objects.cpp), the
// event engine while network handlers are installed (handler_install.cpp).
// Acquiring starts it when no user held it (its error leaves the user
// clear); releasing the last user stops it.
enum HeartbeatUser : uint32_t { kHeartbeatSound = 0, kHeartbeatEvents = 1 };
[[nodiscard]] ErrorCode AcquireHeartbeat(HeartbeatUser user);
void ReleaseHeartbeat(HeartbeatUser user);

// 0 and the record, ERR_FINDARRAY for an unknown automatic handle, else
// ERR_FINDINTERVAL / ERR_FINDTIMEOUT with the number as error argument.
ErrorCode FindInterval(const kernel::ObjectID* id, EventTimer** out);
ErrorCode FindTimeout(const kernel::ObjectID* id, EventTimer** out);

// FindInterval or FindTimeout by object type.
ErrorCode FindTimer(uint32_t type, const kernel::ObjectID* id, EventTimer** out);
// Creates and starts a script timer of that type (number, or an automatic
// id) that calls functionRef with userDataRef (-1: none). The record takes
// over both references; they are released when it cannot be made. 0,
// ERR_MEM or ERR_TIMER.
ErrorCode StartTimer(uint32_t type, int32_t number, bool automatic, int32_t ms, int32_t functionRef,
                     int32_t userDataRef, EventTimer** out);
// Unlinks the record, stops its timer and frees it with its references.
void DeleteTimer(EventTimer* t);
// A new timer of a number replaces the one of that number: this deletes
// it when there is one (the lookup's error argument is left as it set it).
void DropNumberedTimer(uint32_t type, int32_t number);
// FindTimer, then DeleteTimer: 0 or the lookup error.
[[nodiscard]] ErrorCode DeleteTimerById(uint32_t type, const kernel::ObjectID& id);
// A new period for an interval's timer; the record keeps the period it was
// created with (queries report that). 0, ERR_WRONGUSAGE for a period below
// 1 ms, or the timer's error.
ErrorCode ChangeIntervalPeriod(EventTimer* t, int32_t ms);

// GetAttribute of an interval or a timeout: the lookup error, then
// ERR_UNKNOWNATTR for an attribute timers do not answer. ATTRFUNCTION is
// answered as the script value of the function's reference, whatever it
// is; ATTRUSERDATA as that of the user data, 0 when the timer has none;
// ATTRDURATION as the number.
struct TimerAttributeRequest {
    uint32_t type = 0;
    kernel::ObjectID id;
    int32_t attribute = 0;
};
[[nodiscard]] ErrorCode TimerAttribute(const TimerAttributeRequest& request, AttributeAnswer* answer);

// Unlinks and frees a fired timeout, then runs its function (kind 7,
// "Timeout").
ErrorCode RunTimeout(EventMessage* m, EventTimer* record, int keep);

// ------------------------------------------------------------ timer adapter

// What the plug-in host knows of a plug-in that offers timers.
inline constexpr uint32_t kCapTimerAdapter = 0x1000;
inline constexpr uint32_t kAdapterNotReplaceable = 1 << 1;

struct TimerAdapterPlugin {
    uint32_t capabilities = 0;  // capability bits of the plug-in record
    uint32_t adapterFlags = 0;  // stored by SetTimerAdapter
    // A non-zero handle, 0 on failure.
    uint32_t (*RegisterTimer)(ScriptHandle* script, uint32_t ms, uint32_t oneShot) = nullptr;
    void (*FreeTimer)(uint32_t handle) = nullptr;
};

// Whether plug-ins may install adapters at all (the kernel's permission).
void AllowTimerAdapter(bool allowed);
// 0, ERR_OLDAPPLET, ERR_WRONGUSAGE (no timer capability) or ERR_SETADAPTER.
ErrorCode SetTimerAdapter(TimerAdapterPlugin* plugin, uint32_t adapterFlags);
TimerAdapterPlugin* InstalledTimerAdapter();
// Called by the adapter, on the main thread, when one of its timers expires:
// runs the interval's or timeout's function at once; unknown handles give 0.
ErrorCode AdapterTimerFired(uint32_t handle);

// ------------------------------------------------------------ library

// Registers the interval and timeout lists.
ErrorCode OpenIntervals();
// Releases every record and its timer (the heartbeat's too, whose users are
// forgotten) and forgets the timer adapter.
void CloseIntervals();

}  // namespace tb::display
