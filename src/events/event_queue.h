// The event queue: the event engine's structure shared between threads.
// Other threads (pointer-poll threads, adapter plug-ins) post events, and so
// does the main thread for what the window back-end's pump delivered; only
// the main thread peeks, flushes, expires and detaches them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tb::display {

struct DisplayRecord;

// Built-in event types are below 28; plug-ins register higher ones. Type 0 is
// a cancelled event that the dispatcher skips.
inline constexpr uint32_t kEventCancelled = 0;
// Type 5 is coalesced: at most one live type-5 event is queued at a time.
inline constexpr uint32_t kEventCoalesced = 5;
inline constexpr uint32_t kDefaultEventTimeoutMs = 60000;
inline constexpr uint32_t kFlushAll = 0xFFFFFFFFu;

struct EventTime {
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
};

struct QueuedEvent {
    uint32_t type = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    EventTime stamp;  // monotonic clock, taken when posted
    DisplayRecord* display = nullptr;
    void* payload = nullptr;  // owned by the event
};

// What PeekEvent hands out. The argument words are copied as the event type
// defines them: a, b and c for types 1, 2, 3 and 16; a and b for 14 and 22;
// c for 26 (into words[2]); none for the others (left 0).
struct EventOut {
    DisplayRecord* display = nullptr;
    uint32_t type = 0;
    void* payload = nullptr;
    uint32_t words[3] = {0, 0, 0};
};

// Releases a payload by event type (installed by the event library; the
// default is std::free, the standard release of built-in payloads).
using EventPayloadFreer = void (*)(uint32_t type, void* payload);

class EventQueue {
public:
    enum OpenTag { kOpen };
    EventQueue() = default;
    explicit EventQueue(OpenTag) : open_(true) {}
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    void Open();
    // Releases every queued event and refuses later posts.
    void Close();
    bool IsOpen() const;

    // 1 when queued, 0 when refused or the queue is closed, -1 when memory
    // ran out (the payload then stays with the caller). Any thread.
    int32_t Post(DisplayRecord* display, uint32_t type, uint32_t a, uint32_t b, uint32_t c,
                 void* payload);
    // Copies the event at 0-based position index; with takePayload the
    // caller takes over the payload. false when there is no such event.
    bool Peek(uint32_t index, EventOut* out, bool takePayload);
    void DetachDisplay(const DisplayRecord* display);
    // Removes the first count + 1 events (all with kFlushAll).
    void Flush(uint32_t count, bool lock);
    // Removes the leading run of events older than the timeout.
    void Expire();
    size_t Size();

    void SetTimeoutMs(uint32_t ms);
    uint32_t TimeoutMs() const;

    // The queue mutex is recursive: a caller that holds it may call any of
    // the operations above.
    std::recursive_mutex& Mutex() { return mutex_; }

    // Test hook: the time source used to stamp and expire events.
    using Clock = EventTime (*)();
    void SetClock(Clock clock);

private:
    void PopFront();
    void FlushLocked(uint32_t count);
    int32_t PostCoalesced(const QueuedEvent& event);
    // Moves the posted events into events_. Caller holds mutex_.
    void Drain();

    // Posting threads append to incoming_ under their own short lock; the
    // main thread moves the batch over when it needs events beyond those it
    // holds. Everything in incoming_ is newer than everything in events_, so
    // the order is that of the posts. Type-5 events take the main lock and go
    // straight into events_, where the live one they supersede is.
    // The posting side and the taking side live on separate cache lines.
    alignas(64) mutable std::mutex incomingMutex_;
    std::vector<QueuedEvent> incoming_;
    std::atomic<size_t> incomingCount_{0};
    bool open_ = false;  // guarded by incomingMutex_

    alignas(64) mutable std::recursive_mutex mutex_;
    std::vector<QueuedEvent> spare_;  // keeps its capacity between drains
    std::deque<QueuedEvent> events_;
    // Sequence number of events_.front(): the live type-5 event is found
    // without a walk.
    uint64_t headSeq_ = 0;
    uint64_t live5Seq_ = UINT64_MAX;
    uint32_t timeoutMs_ = kDefaultEventTimeoutMs;
    std::atomic<Clock> clock_{nullptr};
};

void SetEventPayloadFreer(EventPayloadFreer freer);

// The player's one queue. It is open from the start; the player closes it
// when its run ends (CloseEventQueue releases every queued event and refuses
// later posts) and opens it for the next run. While it exists it lets go of
// every display record the display records free (DetachDisplay).
EventQueue& GlobalEventQueue();
void OpenEventQueue();
void CloseEventQueue();

// The operations on the global queue.
int32_t PostEvent(DisplayRecord* display, uint32_t type, uint32_t a, uint32_t b, uint32_t c,
                  void* payload);
// Posts the events the window back-end read and handed up
// (platform::DeliverWindowEvent), in their order. The pump calls it after
// each call into the back-end and PeekEvent before it looks, so whatever
// read them (a requester's wait, a clipboard wait, a sleep) they reach the
// queue before anything newer is taken. Main thread.
void PostWindowEvents();
// Returns out, or nullptr when there is no event at that position.
EventOut* PeekEvent(uint32_t index, EventOut* out, uint32_t takePayload);
void DetachDisplayEvents(const DisplayRecord* display);
void FlushEvents(uint32_t count, uint32_t lock);
void ExpireEvents();
EventTime MonotonicEventTime();

}  // namespace tb::display
