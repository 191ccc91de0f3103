#include "platform/timers.h"

#include <sys/select.h>

#include <cerrno>
#include <ctime>
#include <new>
#include <vector>

#include "common/error_codes.h"
#include "kernel/flat_table.h"
#include "platform/memory.h"

namespace tb::platform {

namespace {

// The first and last listed timer of each kind and id (the others of that
// key are chained through samePrev/sameNext in list order): adding, finding
// and removing one never walks the list, however many there are, and
// allocates nothing but the timer.
struct SameKey {
    PlatformTimer* first = nullptr;
    PlatformTimer* last = nullptr;
};

// The queued timers by due time: a binary min-heap of (due, timer) in a
// flat array, so that ordering it reads no timer; each timer knows its slot
// (queueSlot). A removed timer leaves its entry as a tombstone (timer null,
// due kept, so the order holds) instead of sifting the heap: removal
// touches one entry. Tombstones leave from the top as the queue runs, and
// all at once when they outnumber the timers.
struct DueEntry {
    int64_t due;
    PlatformTimer* timer;  // null: a removed timer's place
};
// Armed-for times of the shared timer: disarmed, and after an expiry.
constexpr int64_t kNever = INT64_MAX;
constexpr int64_t kUnknown = INT64_MIN;
// After an expiry the shared timer repeats at this pace until the expiry is
// handled: a wake message lost to a full pipe only delays the timers.
constexpr int64_t kRepeatNs = 10'000'000;

uint64_t KeyOf(uint32_t kind, const uint32_t id[2]) {
    // Kinds are 0 and 1; the id pair takes the other 63 bits after a mix.
    const uint64_t pair = uint64_t(id[0]) << 32 | id[1];
    return (pair * 2) ^ (pair >> 63) ^ uint64_t(kind & 1);
}

// The platform's timers: the list in the order they were added, the same-key
// chains, the queue by due time with the one POSIX timer armed for its head,
// and the thread that reads the wake pipe for a display adapter.
struct TimerQueue {
    Mutex* listMutex = nullptr;
    PlatformTimer* listHead = nullptr;
    PlatformTimer* listTail = nullptr;
    kernel::FlatTable<uint64_t, SameKey> byKey;
    std::vector<DueEntry> due;
    size_t dead = 0;  // tombstones in due
    // One POSIX timer, made on first use, is armed for the head of the queue;
    // its signal carries the address of sharedTag.
    bool sharedMade = false;
    timer_t shared{};
    char sharedTag;
    // The due time the shared timer is armed for; kNever while disarmed,
    // kUnknown after an expiry (it then repeats until armed anew).
    int64_t armedFor = kNever;
    ThreadHandle readerThread{};
    bool readerRunning = false;
};
// One per process: POSIX timers and the signal they raise belong to the process.
TimerQueue gTimers;

class ListLock {
public:
    ListLock() { LockMutex(gTimers.listMutex); }
    ~ListLock() { UnlockMutex(gTimers.listMutex); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
};

int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// --- the due queue

void Place(const DueEntry& e, size_t slot) {
    gTimers.due[slot] = e;
    if (e.timer) e.timer->queueSlot = slot;
}

void SiftUp(size_t slot) {
    const DueEntry e = gTimers.due[slot];
    while (slot > 0) {
        const size_t parent = (slot - 1) / 2;
        if (!(e.due < gTimers.due[parent].due)) break;
        Place(gTimers.due[parent], slot);
        slot = parent;
    }
    Place(e, slot);
}

void SiftDown(size_t slot) {
    const DueEntry e = gTimers.due[slot];
    const size_t n = gTimers.due.size();
    for (;;) {
        size_t child = 2 * slot + 1;
        if (child >= n) break;
        if (child + 1 < n && gTimers.due[child + 1].due < gTimers.due[child].due) ++child;
        if (!(gTimers.due[child].due < e.due)) break;
        Place(gTimers.due[child], slot);
        slot = child;
    }
    Place(e, slot);
}

// May throw std::bad_alloc (nothing queued then).
void Enqueue(PlatformTimer* t) {
    gTimers.due.push_back({t->due, t});
    t->queueSlot = gTimers.due.size() - 1;
    SiftUp(t->queueSlot);
}

void PopTop() {
    const DueEntry last = gTimers.due.back();
    gTimers.due.pop_back();
    if (gTimers.due.empty()) return;
    Place(last, 0);
    SiftDown(0);
}

// Drops the tombstones and orders the rest anew: linear in the queue, and
// due only once the tombstones outnumber the timers.
void Compact() {
    size_t kept = 0;
    for (const DueEntry& e : gTimers.due)
        if (e.timer) gTimers.due[kept++] = e;
    gTimers.due.resize(kept);
    gTimers.dead = 0;
    for (size_t slot = 0; slot < kept; ++slot) gTimers.due[slot].timer->queueSlot = slot;
    for (size_t slot = kept / 2; slot-- > 0;) SiftDown(slot);
}

void Dequeue(PlatformTimer* t) {
    const size_t slot = t->queueSlot;
    if (slot == kNotQueued || slot >= gTimers.due.size() || gTimers.due[slot].timer != t) return;
    t->queueSlot = kNotQueued;
    gTimers.due[slot].timer = nullptr;
    ++gTimers.dead;
    while (!gTimers.due.empty() && !gTimers.due.back().timer) {
        gTimers.due.pop_back();
        --gTimers.dead;
    }
    if (gTimers.dead > 64 && gTimers.dead * 2 > gTimers.due.size()) Compact();
}

// The earliest live entry is the head: tombstones on top leave first.
void DropDeadHead() {
    while (!gTimers.due.empty() && !gTimers.due.front().timer) {
        PopTop();
        --gTimers.dead;
    }
}

// A timer whose due time changed keeps its place in the heap order.
void Requeue(PlatformTimer* t) {
    if (t->queueSlot >= gTimers.due.size() || gTimers.due[t->queueSlot].timer != t) return;
    gTimers.due[t->queueSlot].due = t->due;
    SiftUp(t->queueSlot);
    SiftDown(t->queueSlot);
}

// --- the shared POSIX timer

timespec NsToTimespec(int64_t ns) {
    timespec ts;
    ts.tv_sec = time_t(ns / 1'000'000'000);
    ts.tv_nsec = long(ns % 1'000'000'000);
    return ts;
}

bool MakeShared() {
    if (gTimers.sharedMade) return true;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGRTMIN;
    event.sigev_value.sival_ptr = &gTimers.sharedTag;
    if (timer_create(CLOCK_MONOTONIC, &event, &gTimers.shared) != 0) return false;
    gTimers.sharedMade = true;
    gTimers.armedFor = kNever;
    return true;
}

// Arms the shared timer for the head of the queue (disarms it when the
// queue is empty). exact: also when the head is due later than the time it
// is armed for (else an early expiry is left to find nothing due).
bool ArmShared(bool exact) {
    DropDeadHead();
    if (!gTimers.sharedMade) return gTimers.due.empty();
    const int64_t head = gTimers.due.empty() ? kNever : gTimers.due.front().due;
    if (head == gTimers.armedFor || (!exact && gTimers.armedFor != kUnknown && head > gTimers.armedFor)) return true;
    itimerspec spec{};
    if (head != kNever) {
        // An absolute time of 0 would disarm the timer.
        spec.it_value = NsToTimespec(head > 0 ? head : 1);
        spec.it_interval = NsToTimespec(kRepeatNs);
    }
    if (timer_settime(gTimers.shared, TIMER_ABSTIME, &spec, nullptr) != 0) return false;
    gTimers.armedFor = head;
    return true;
}

// Marks every timer that is due by now: an interval moves on to its next
// period after now, a one-shot leaves the queue. Then arms for the next.
void ExpireDueTimers() {
    const int64_t now = NowNs();
    for (DropDeadHead(); !gTimers.due.empty() && gTimers.due.front().due <= now; DropDeadHead()) {
        PlatformTimer* t = gTimers.due.front().timer;
        t->fired = 1;
        if (t->kind == kTimerOneShot) {
            Dequeue(t);
            continue;
        }
        // Periods missed while nobody looked collapse into this one, as
        // the fired flag does.
        const int64_t missed = (now - t->due) / t->period + 1;
        t->due = missed > (kNever - t->due) / t->period ? kNever - 1 : t->due + missed * t->period;
        Requeue(t);
    }
    // It expired: arm it anew, which also stops its repeats. Arming our own
    // timer does not fail; if it did, the repeats would bring us back.
    gTimers.armedFor = kUnknown;
    (void)ArmShared(true);
}

bool SameId(const PlatformTimer* t, const uint32_t id[2]) { return t->id[0] == id[0] && t->id[1] == id[1]; }

// The first timer of kind and id.
PlatformTimer* Find(uint32_t kind, const uint32_t id[2]) {
    const SameKey* same = gTimers.byKey.Find(KeyOf(kind, id));
    if (!same) return nullptr;
    for (PlatformTimer* t = same->first; t; t = t->sameNext)
        if (t->kind == kind && SameId(t, id)) return t;
    return nullptr;
}

// Links at the tail (a timer of ControlTimer also under its kind and id);
// false (nothing linked) when the index cannot grow.
bool Link(PlatformTimer* timer) {
    if (!timer->placed) {
        SameKey* same = nullptr;
        try {
            same = &gTimers.byKey.Insert(KeyOf(timer->kind, timer->id));
        } catch (const std::bad_alloc&) {
            return false;
        }
        timer->sameNext = nullptr;
        timer->samePrev = same->last;
        if (same->last) same->last->sameNext = timer;
        else same->first = timer;
        same->last = timer;
    }
    timer->next = nullptr;
    timer->prev = gTimers.listTail;
    if (gTimers.listTail) gTimers.listTail->next = timer;
    else gTimers.listHead = timer;
    gTimers.listTail = timer;
    timer->listed = 1;
    return true;
}

void Unlink(PlatformTimer* timer) {
    Dequeue(timer);
    if (!timer->listed) return;
    timer->listed = 0;
    if (timer->prev) timer->prev->next = timer->next;
    else gTimers.listHead = timer->next;
    if (timer->next) timer->next->prev = timer->prev;
    else gTimers.listTail = timer->prev;
    timer->next = timer->prev = nullptr;
    if (timer->placed) return;
    const uint64_t key = KeyOf(timer->kind, timer->id);
    SameKey* same = gTimers.byKey.Find(key);
    if (!same) return;
    if (timer->samePrev) timer->samePrev->sameNext = timer->sameNext;
    else same->first = timer->sameNext;
    if (timer->sameNext) timer->sameNext->samePrev = timer->samePrev;
    else same->last = timer->samePrev;
    timer->samePrev = timer->sameNext = nullptr;
    if (!same->first) gTimers.byKey.Erase(key);
}

// Queues and links a timer whose fields are set; ERR_MEM or ERR_TIMER with
// nothing left queued or linked.
ErrorCode Start(PlatformTimer* timer) {
    try {
        Enqueue(timer);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    if (!Link(timer)) {
        Dequeue(timer);
        return ERR_MEM;
    }
    if (!ArmShared(false)) {
        Unlink(timer);
        return ERR_TIMER;
    }
    return ERR_NONE;
}

int64_t PeriodNs(int32_t ms) {
    // At least 1 ms, as a POSIX timer of its own would have it.
    return int64_t(ms < 1 ? 1 : ms) * 1'000'000;
}

void DeleteTimer(PlatformTimer* timer) { OSFree(timer); }

timespec MillisToTimespec(int32_t ms) {
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return ts;
}

// Sleeps the full interval even when signals interrupt it.
void SleepFully(timespec interval) {
    while (nanosleep(&interval, &interval) != 0 && errno == EINTR) {
    }
}

void* WakePipeReader(void*) {
    int readEnd = -1;
    if (!CreateWakePipe(&readEnd, nullptr)) return nullptr;
    bool quit = false;
    while (!quit) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(readEnd, &readable);
        if (select(readEnd + 1, &readable, nullptr, nullptr, nullptr) <= 0) continue;
        WakeMessage msg;
        bool wake = false;
        while (ReadWakeMessage(readEnd, msg)) {
            switch (msg.code) {
                case kWakeTimerFired:
                    MarkTimerFiredMsg(msg);
                    wake = true;
                    break;
                case kWakeOnly:
                    wake = true;
                    break;
                case kWakeReaderQuit:
                    quit = true;
                    break;
                default:
                    break;
            }
        }
        // Only the adapter is asked here: posting {kWakeOnly} as WakeEventLoop
        // does would land in this very pipe and spin the thread.
        if (wake) AskAdapterEventLoop();
    }
    return nullptr;
}

}  // namespace

ErrorCode InitTimerSignals() {
    struct sigaction action{};
    action.sa_sigaction = &TimerSignalHandler;
    // SA_RESTART keeps ordinary blocking calls of other threads from failing
    // with EINTR whenever a timer fires.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGRTMIN, &action, nullptr) != 0) return ERR_SIGNAL;
    if (!gTimers.listMutex) {
        gTimers.listMutex = CreateMutex();
        if (!gTimers.listMutex) return ERR_SEMAPHORE;
    }
    return ERR_NONE;
}

uint32_t ArmPosixTimer(uint32_t periodic, int32_t ms, void* value, timer_t* out) {
    // An it_value of zero would disarm the timer and it would never fire.
    if (ms < 1) ms = 1;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGRTMIN;
    event.sigev_value.sival_ptr = value;
    timer_t timer;
    if (timer_create(CLOCK_REALTIME, &event, &timer) != 0) return 0;
    itimerspec spec{};
    spec.it_value = MillisToTimespec(ms);
    if (periodic) spec.it_interval = spec.it_value;
    if (timer_settime(timer, 0, &spec, nullptr) != 0) {
        timer_delete(timer);
        return 0;
    }
    *out = timer;
    return 1;
}

ErrorCode ControlTimer(uint32_t op, const uint32_t id[2], int32_t ms) {
    if (op > kTimerChangeInterval) return ERR_NONE;
    if (!gTimers.listMutex) return ERR_TIMER;
    ListLock lock;
    const int64_t periodNs = PeriodNs(ms);
    switch (op) {
        case kTimerAddInterval:
        case kTimerAddOneShot: {
            if (!MakeShared()) return ERR_TIMER;
            void* block = OSAlloc(sizeof(PlatformTimer), 0);
            if (!block) return ERR_MEM;
            auto* timer = new (block) PlatformTimer;
            timer->kind = op;
            timer->id[0] = id[0];
            timer->id[1] = id[1];
            timer->period = periodNs;
            timer->due = NowNs() + periodNs;
            if (const ErrorCode err = Start(timer)) {
                DeleteTimer(timer);
                return err;
            }
            return ERR_NONE;
        }
        case kTimerRemoveInterval:
        case kTimerRemoveOneShot: {
            PlatformTimer* timer = Find(op == kTimerRemoveInterval ? kTimerInterval : kTimerOneShot, id);
            if (!timer) return ERR_NONE;
            // The shared timer stays armed: if the timer was the next due,
            // the expiry finds nothing and arms for the next.
            Unlink(timer);
            DeleteTimer(timer);
            return ERR_NONE;
        }
        case kTimerChangeInterval: {
            PlatformTimer* timer = Find(kTimerInterval, id);
            if (!timer) return ERR_NONE;
            // The new period counts from now; the fired flag stays.
            timer->period = periodNs;
            timer->due = NowNs() + periodNs;
            Requeue(timer);
            return ArmShared(true) ? ERR_NONE : ERR_TIMER;
        }
    }
    return ERR_NONE;
}

ErrorCode StartPlacedTimer(const PlacedTimerRequest& request) {
    PlatformTimer* timer = request.storage;
    if (!timer || timer->listed || request.kind > kTimerOneShot) return ERR_TIMER;
    if (!gTimers.listMutex) return ERR_TIMER;
    ListLock lock;
    if (!MakeShared()) return ERR_TIMER;
    *timer = PlatformTimer{};
    timer->kind = request.kind;
    timer->id[0] = request.id[0];
    timer->id[1] = request.id[1];
    timer->owner = request.owner;
    timer->placed = 1;
    timer->period = PeriodNs(request.ms);
    timer->due = NowNs() + timer->period;
    return Start(timer);
}

void StopPlacedTimer(PlatformTimer* timer) {
    if (!timer || !gTimers.listMutex) return;
    ListLock lock;
    // As for ControlTimer's removal, the shared timer stays armed.
    if (timer->placed && timer->listed) Unlink(timer);
}

ErrorCode ChangePlacedTimer(PlatformTimer* timer, int32_t ms) {
    if (!timer || !gTimers.listMutex) return ERR_NONE;
    ListLock lock;
    if (!timer->placed || !timer->listed || timer->kind != kTimerInterval) return ERR_NONE;
    timer->period = PeriodNs(ms);
    timer->due = NowNs() + timer->period;
    Requeue(timer);
    return ArmShared(true) ? ERR_NONE : ERR_TIMER;
}

PlatformTimer* NextListedTimer(PlatformTimer* timer) {
    if (!timer || !gTimers.listMutex) return nullptr;
    ListLock lock;
    return timer->listed ? timer->next : nullptr;
}

PlatformTimer* TakeFiredTimer(PlatformTimer* timer, uint32_t* kind, uint32_t id[2], void** owner) {
    *kind = kTimerNothing;
    if (owner) *owner = nullptr;
    if (!gTimers.listMutex) return nullptr;
    ListLock lock;
    if (!timer) timer = gTimers.listHead;
    if (!timer) return nullptr;
    PlatformTimer* successor = timer->next;
    if (timer->fired) {
        id[0] = timer->id[0];
        id[1] = timer->id[1];
        if (owner) *owner = timer->owner;
        if (timer->kind == kTimerOneShot) {
            Unlink(timer);
            *kind = kTimerOneShot;
            if (!timer->placed) DeleteTimer(timer);
        } else {
            *kind = kTimerInterval;
            timer->fired = 0;
        }
    }
    return successor;
}

PlatformTimer* FindPlatformTimer(uint32_t kind, const uint32_t id[2], PlatformTimer** successor) {
    if (!gTimers.listMutex) return nullptr;
    ListLock lock;
    PlatformTimer* timer = Find(kind, id);
    if (timer && successor) *successor = timer->next;
    return timer;
}

void MarkTimerFiredMsg(const WakeMessage& msg) {
    // Only the shared timer's messages count: no address from the pipe is
    // ever followed.
    if (msg.argument != reinterpret_cast<uintptr_t>(&gTimers.sharedTag) || !gTimers.listMutex) return;
    ListLock lock;
    ExpireDueTimers();
}

void FreeAllTimers() {
    if (!gTimers.listMutex) return;
    ListLock lock;
    while (PlatformTimer* timer = gTimers.listHead) {
        gTimers.listHead = timer->next;
        if (timer->placed) {
            // The caller's storage: forgotten, so that stopping it later
            // touches nothing.
            timer->next = timer->prev = nullptr;
            timer->listed = 0;
            timer->queueSlot = kNotQueued;
        } else {
            DeleteTimer(timer);
        }
    }
    gTimers.listTail = nullptr;
    gTimers.byKey.Clear();
    gTimers.due.clear();
    gTimers.dead = 0;
    (void)ArmShared(true);  // disarmed: nothing is queued
}

void ShutdownTimers() {
    FreeAllTimers();
    if (gTimers.sharedMade) {
        timer_delete(gTimers.shared);
        gTimers.sharedMade = false;
        gTimers.armedFor = kNever;
    }
    if (gTimers.listMutex) {
        FreeMutex(gTimers.listMutex);
        gTimers.listMutex = nullptr;
    }
}

void TimerSignalHandler(int, siginfo_t* info, void*) {
    // PostWakeMessage keeps errno; nothing else happens in signal context.
    void* value = info ? info->si_value.sival_ptr : nullptr;
    if (!value)
        PostWakeMessage(kWakeOnly, 0);
    else
        PostWakeMessage(kWakeTimerFired, reinterpret_cast<uintptr_t>(value));
}

ErrorCode StartWakePipeReader() {
    if (!DisplayAdapterLoaded() || gTimers.readerRunning) return ERR_NONE;
    // The pipe exists before the thread runs, so that a quit posted at once
    // is not lost.
    if (!CreateWakePipe(nullptr, nullptr)) return ERR_PIPE;
    gTimers.readerThread = StartThread(&WakePipeReader, nullptr, 100);
    if (!gTimers.readerThread) return ERR_THREAD;
    gTimers.readerRunning = true;
    return ERR_NONE;
}

void StopWakePipeReader() {
    if (!gTimers.readerRunning) return;
    PostWakeMessage(kWakeReaderQuit, 0);
    pthread_join(gTimers.readerThread, nullptr);
    gTimers.readerRunning = false;
}

void DelayMS(int32_t ms) {
    if (ms <= 0) return;
    SleepFully(MillisToTimespec(ms));
}

}  // namespace tb::platform
