/*
 * Keeps events in posting order across two containers: a post appends to incoming_ under a short
 * lock, and the taking side moves the batch into events_ with Drain when it needs more. Coalesced
 * events bypass incoming_ and enter events_ directly. Where both locks are needed, mutex_ is taken
 * before incomingMutex_, and that order must be kept to avoid a deadlock. A payload belongs to its
 * queued event until Peek takes it over or the event is popped, which releases it. The free
 * functions at the end apply all this to one global queue and first feed it what the window
 * back-end has read.
 */
#include "events/event_queue.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>

#include "events/events.h"
#include "platform/display_link.h"
#include "scene/records/display.h"

namespace tb::display {

namespace {

// One per process: the library that posts payloads installs their freer once; atomic for posting threads.
std::atomic<EventPayloadFreer> gPayloadFreer{nullptr};

void FreePayload(uint32_t type, void* payload) {
    if (!payload) return;
    // The acquire load pairs with the release store in SetEventPayloadFreer, so a thread that sees
    // the freer also sees what was written before it was installed.
    if (EventPayloadFreer freer = gPayloadFreer.load(std::memory_order_acquire))
        freer(type, payload);
    else
        std::free(payload);
}

// Milliseconds from `then` to `now`; 0 when the clock reads earlier.
uint64_t AgeMs(EventTime now, EventTime then) {
    // Signed arithmetic lets the microsecond part go negative: from 4 s 999900 us to 5 s 200 us is
    // 1000000 - 999700 = 300 us, which gives 0 ms.
    const int64_t us = (int64_t(now.seconds) - int64_t(then.seconds)) * 1000000 +
                       (int64_t(now.microseconds) - int64_t(then.microseconds));
    return us > 0 ? uint64_t(us) / 1000 : 0;
}

}  // namespace

// Expiry measures ages, so the stamps come from a clock that wall-clock
// changes cannot move.
EventTime MonotonicEventTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return EventTime{uint32_t(ts.tv_sec), uint32_t(ts.tv_nsec / 1000)};
}

void SetEventPayloadFreer(EventPayloadFreer freer) {
    gPayloadFreer.store(freer, std::memory_order_release);
}

void EventQueue::Open() {
    std::lock_guard lock(incomingMutex_);
    open_ = true;
}

void EventQueue::Close() {
    std::lock_guard lock(mutex_);
    {
        // open_ is cleared before the drain, so no later post can slip in behind it. The inner
        // scope ends first because Drain locks incomingMutex_ itself, and that mutex is not
        // recursive.
        std::lock_guard in(incomingMutex_);
        open_ = false;
    }
    Drain();
    FlushLocked(kFlushAll);
}

bool EventQueue::IsOpen() const {
    std::lock_guard lock(incomingMutex_);
    return open_;
}

void EventQueue::SetClock(Clock clock) {
    clock_.store(clock, std::memory_order_release);
}

void EventQueue::SetTimeoutMs(uint32_t ms) {
    std::lock_guard lock(mutex_);
    timeoutMs_ = ms;
}

uint32_t EventQueue::TimeoutMs() const {
    std::lock_guard lock(mutex_);
    return timeoutMs_;
}

size_t EventQueue::Size() {
    std::lock_guard lock(mutex_);
    // Counts posted events that were not yet moved, and also cancelled ones still in their places.
    Drain();
    return events_.size();
}

int32_t EventQueue::Post(DisplayRecord* display, uint32_t type, uint32_t a, uint32_t b,
                         uint32_t c, void* payload) {
    // A display whose automatic or layer scaling engine is on sizes its
    // picture itself: its size events are not queued.
    if (type == kEventCoalesced && display && (display->scale.autoScale || display->scale.layerScale)) return 0;
    const Clock clock = clock_.load(std::memory_order_acquire);
    // Stamped before the lock is taken, so events from two threads may be queued in a slightly
    // different order than their stamps.
    const EventTime stamp = clock ? clock() : MonotonicEventTime();
    const QueuedEvent event{type, a, b, c, stamp, display, payload};
    if (type == kEventCoalesced) return PostCoalesced(event);
    std::lock_guard lock(incomingMutex_);
    if (!open_) return 0;
    try {
        incoming_.push_back(event);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Published under the lock, so that Drain can see an empty batch without locking.
    incomingCount_.store(incoming_.size(), std::memory_order_release);
    return 1;
}

// Type-5 events go straight into the main queue, behind everything posted
// before them, cancelling the one still live.
int32_t EventQueue::PostCoalesced(const QueuedEvent& event) {
    std::lock_guard lock(mutex_);
    {
        std::lock_guard in(incomingMutex_);
        if (!open_) return 0;
    }
    // Brings earlier posts into events_ first, so the new event lands behind them.
    Drain();
    try {
        // Appended before the old one is cancelled: when memory runs out, the earlier event stays
        // live.
        events_.push_back(event);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (live5Seq_ != UINT64_MAX && live5Seq_ >= headSeq_) {
        // Sequence number minus headSeq_ gives the index: with headSeq_ 10 and live5Seq_ 12 the
        // old event is events_[2]. A number below headSeq_ means it has already left the queue.
        QueuedEvent& old = events_[live5Seq_ - headSeq_];
        // Relabelled and not erased, so the positions and sequence numbers of the others hold. Its
        // payload stays with it until it is taken or popped.
        if (old.type == kEventCoalesced) old.type = kEventCancelled;
    }
    live5Seq_ = headSeq_ + events_.size() - 1;
    return 1;
}

void EventQueue::Drain() {
    if (incomingCount_.load(std::memory_order_acquire) == 0) return;
    {
        std::lock_guard lock(incomingMutex_);
        // spare_ is empty here, so the swap hands posting threads an empty vector and keeps their
        // lock short; the copying happens after it is released.
        spare_.swap(incoming_);
        incomingCount_.store(0, std::memory_order_relaxed);
    }
    events_.insert(events_.end(), spare_.begin(), spare_.end());
    spare_.clear();
}

bool EventQueue::Peek(uint32_t index, EventOut* out, bool takePayload) {
    std::lock_guard lock(mutex_);
    // Events still in incoming_ are newer than every event in events_.
    if (index >= events_.size()) Drain();
    if (index >= events_.size()) return false;
    QueuedEvent& e = events_[index];
    *out = EventOut{};
    out->display = e.display;
    out->type = e.type;
    out->payload = e.payload;
    switch (e.type) {
    case 1: case 2: case 3: case 16:
        out->words[0] = e.a;
        out->words[1] = e.b;
        out->words[2] = e.c;
        break;
    case 14: case 22:
        out->words[0] = e.a;
        out->words[1] = e.b;
        break;
    case 26:
        out->words[2] = e.c;
        break;
    default:
        break;
    }
    // The event itself stays queued without its payload, so a later flush has nothing to release.
    if (takePayload) e.payload = nullptr;
    return true;
}

void EventQueue::DetachDisplay(const DisplayRecord* display) {
    std::lock_guard lock(mutex_);
    // Events still in incoming_ may name the display too, so they are moved over before the walk.
    Drain();
    for (QueuedEvent& e : events_)
        if (e.display == display) e.display = nullptr;
}

void EventQueue::PopFront() {
    QueuedEvent e = events_.front();
    events_.pop_front();
    // Keeps the rule that events_[i] has sequence number headSeq_ + i. The caller holds mutex_ and
    // has checked that the queue is not empty.
    ++headSeq_;
    FreePayload(e.type, e.payload);
}

void EventQueue::FlushLocked(uint32_t count) {
    // Widening to size_t before adding 1 avoids a 32-bit wrap. Count 0 means one event, so the
    // posted batch is fetched only when events_ is empty.
    if (count == kFlushAll || size_t(count) + 1 > events_.size()) Drain();
    const size_t n = count == kFlushAll ? events_.size() : size_t(count) + 1;
    for (size_t i = 0; i < n && !events_.empty(); ++i) PopFront();
}

void EventQueue::Flush(uint32_t count, bool lock) {
    // Without lock the caller must already hold mutex_.
    if (!lock) {
        FlushLocked(count);
        return;
    }
    std::lock_guard guard(mutex_);
    FlushLocked(count);
}

void EventQueue::Expire() {
    std::lock_guard lock(mutex_);
    Drain();
    const Clock clock = clock_.load(std::memory_order_acquire);
    // Read once for the whole run, which ends at the first event young enough. An age equal to the
    // timeout is kept.
    const EventTime now = clock ? clock() : MonotonicEventTime();
    while (!events_.empty() && AgeMs(now, events_.front().stamp) > timeoutMs_) PopFront();
}

namespace {

// Lets the queue drop its pointers to a display record before the records
// free it.
class QueueHolder final : public DisplayRecordHolder {
public:
    explicit QueueHolder(EventQueue& queue) : queue_(queue) {}
    void LetGo(const DisplayRecord* display) override { queue_.DetachDisplay(display); }

private:
    EventQueue& queue_;
};

}  // namespace

EventQueue& GlobalEventQueue() {
    static EventQueue queue(EventQueue::kOpen);
    // Built after the queue and so destroyed before it; registration happens once, at the first
    // use of the queue.
    static QueueHolder holder(queue);
    static const bool registered = (SetDisplayRecordHolder(&holder), true);
    (void)registered;
    return queue;
}

void OpenEventQueue() { GlobalEventQueue().Open(); }

void CloseEventQueue() { GlobalEventQueue().Close(); }

int32_t PostEvent(DisplayRecord* display, uint32_t type, uint32_t a, uint32_t b, uint32_t c,
                  void* payload) {
    // On the event thread, what the back-end read before this post is older.
    if (OnEventThread()) PostWindowEvents();
    return GlobalEventQueue().Post(display, type, a, b, c, payload);
}

// Posts straight to the queue and not through PostEvent, which would call back into this function
// on the event thread.
void PostWindowEvents() {
    if (!platform::WindowEventsWaiting()) return;
    std::vector<platform::WindowEvent> taken;
    platform::TakeWindowEvents(taken);
    for (const platform::WindowEvent& e : taken) {
        auto* display = e.display ? static_cast<DisplayRecord*>(e.display->record) : nullptr;
        // A refused event leaves its payload with the caller.
        if (GlobalEventQueue().Post(display, e.type, uint32_t(e.a), uint32_t(e.b), uint32_t(e.c), e.payload) != 1)
            FreePayload(e.type, e.payload);
    }
}

EventOut* PeekEvent(uint32_t index, EventOut* out, uint32_t takePayload) {
    PostWindowEvents();
    return GlobalEventQueue().Peek(index, out, takePayload != 0) ? out : nullptr;
}

void DetachDisplayEvents(const DisplayRecord* display) {
    GlobalEventQueue().DetachDisplay(display);
}

void FlushEvents(uint32_t count, uint32_t lock) {
    GlobalEventQueue().Flush(count, lock != 0);
}

void ExpireEvents() {
    GlobalEventQueue().Expire();
}

}  // namespace tb::display
