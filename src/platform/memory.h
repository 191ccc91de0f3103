// The allocator, recursive mutexes, threads and thread events.
//
// OSAlloc blocks carry no header: OSFree is free(), so any code may release
// them with free() and OSFree accepts NULL. Every mutex of the player is
// recursive.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tb::platform {

// size 0 gives NULL without allocating; clear non-zero gives a zero-filled
// block; NULL when the heap is exhausted (the caller reports ERR_MEM).
void* OSAlloc(size_t size, uint32_t clear);
void OSFree(void* block);

using Mutex = pthread_mutex_t;

// Initialises caller-provided storage as a recursive mutex.
void InitRecursiveMutex(Mutex* storage);
// A heap mutex, NULL when it cannot be allocated (callers report ERR_SEMAPHORE).
Mutex* CreateMutex();
void FreeMutex(Mutex* mutex);
int LockMutex(Mutex* mutex);          // the POSIX result
uint32_t TryLockMutex(Mutex* mutex);  // 1 taken, 0 busy or failed; never blocks
int UnlockMutex(Mutex* mutex);        // the POSIX result

using ThreadBody = void* (*)(void*);
using ThreadHandle = pthread_t;

// The only place that creates threads. Priority 0: default attributes;
// otherwise SCHED_RR with that priority is asked for, but the attribute
// results are not checked and the scheduler is still inherited, so a priority
// that is not permitted never prevents the start. Returns 0 on failure
// (callers report ERR_THREAD). Threads are never detached: join them.
ThreadHandle StartThread(ThreadBody body, void* argument, uint32_t priority);

// The control block of a named thread; its address is the body's argument.
struct ThreadControl {
    pthread_t thread{};
    pthread_cond_t startCondition;
    Mutex startMutex;
    void* userData = nullptr;
    int32_t result = 0;                 // non-zero: start-up failed
    uint32_t started = 0;               // written under startMutex only
    std::atomic<uint32_t> stopRequest{0};
    std::atomic<uint32_t> quit{0};
};

// Starts body with a ThreadControl and waits until the body has called
// SignalThreadStarted (returns the control block) or SetThreadResult with a
// non-zero code (joins the thread and returns NULL). NULL also when the
// block or the thread cannot be made. name, reserved and stackHint are
// accepted and not used.
ThreadControl* StartNamedThread(const char* name, ThreadBody body, void* userData, uint32_t reserved,
                                uint32_t stackHint, uint32_t priority);
// Sets the quit flag, joins the thread and frees the block.
void StopNamedThread(ThreadControl* control);

ThreadControl* GetThreadControl(void* threadArgument);
void* GetThreadUserData(ThreadControl* control);
void SignalThreadStarted(ThreadControl* control);
// A non-zero code also wakes the starter, which then sees the failure.
void SetThreadResult(ThreadControl* control, int32_t code);
void RequestThreadStop(ThreadControl* control);
uint32_t ThreadStopRequested(ThreadControl* control);
// Returns when StopNamedThread has set the quit flag (polls every 1 ms).
void WaitThreadQuit(ThreadControl* control);
// Called first by the audio-adapter and video-audio thread bodies; nothing
// to do on this platform.
void ThreadInitHook();

// A wake-up signal for a thread, used under a mutex the caller owns. One
// signal releases one wait; a signal given while nobody waits is kept.
struct ThreadEvent {
    uint32_t flag = 0;
    pthread_cond_t condition;
};

ThreadEvent* CreateThreadEvent();   // NULL when it cannot be allocated
void FreeThreadEvent(ThreadEvent* event);
// The caller holds the mutex that the waiter passes to WaitThreadEvent.
void SignalThreadEvent(ThreadEvent* event);
// With mutex held: waits until the flag is set, then clears it. Returns 0.
int WaitThreadEvent(ThreadEvent* event, Mutex* mutex, ThreadControl* control);

// Stands in for every entry point of a plug-in of interface kind 2, which
// this platform cannot call: takes any arguments and returns 0.
uintptr_t ForeignPluginCall(...);

}  // namespace tb::platform
