/*
 * Wraps the C heap and pthreads for the rest of the program. A named thread starts with a
 * handshake: StartNamedThread blocks on a condition in the shared ThreadControl until the body
 * reports success or failure, and the control block is destroyed after the thread has been joined,
 * or at once if no thread was made. Stopping goes through atomic flags that the body must look at
 * itself. Thread events are a flag plus a condition, guarded by a mutex that the caller supplies.
 */
#include "platform/memory.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace tb::platform {

void* OSAlloc(size_t size, uint32_t clear) {
    if (size == 0) return nullptr;
    return clear ? std::calloc(1, size) : std::malloc(size);
}

void OSFree(void* block) { std::free(block); }

// The owning thread may lock again without blocking, but each lock needs its own unlock before
// another thread can get in.
void InitRecursiveMutex(Mutex* storage) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(storage, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex* CreateMutex() {
    auto* mutex = static_cast<Mutex*>(OSAlloc(sizeof(Mutex), 1));
    if (mutex) InitRecursiveMutex(mutex);
    return mutex;
}

// The mutex must be unlocked and no longer used by any thread, since its storage goes away here.
void FreeMutex(Mutex* mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(mutex);
    OSFree(mutex);
}

int LockMutex(Mutex* mutex) { return pthread_mutex_lock(mutex); }

// A thread that already owns the mutex also gets 1, and owes one more unlock for it.
uint32_t TryLockMutex(Mutex* mutex) { return pthread_mutex_trylock(mutex) == 0 ? 1 : 0; }

int UnlockMutex(Mutex* mutex) { return pthread_mutex_unlock(mutex); }

ThreadHandle StartThread(ThreadBody body, void* argument, uint32_t priority) {
    pthread_t thread{};
    int rc;
    if (priority == 0) {
        rc = pthread_create(&thread, nullptr, body, argument);
    } else {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        sched_param param{};
        pthread_attr_getschedparam(&attr, &param);
        param.sched_priority = static_cast<int>(priority);
        pthread_attr_setschedparam(&attr, &param);
        rc = pthread_create(&thread, &attr, body, argument);
        pthread_attr_destroy(&attr);
    }
    // After a failed pthread_create the content of thread is undefined, so a zero handle is
    // returned instead.
    return rc == 0 ? thread : ThreadHandle{};
}

namespace {

// Call this once the thread has been joined or was never created, because the body uses the same
// block. The object was built by placement new, so its destructor is run by hand before the memory
// is freed.
void DestroyControl(ThreadControl* control) {
    pthread_mutex_destroy(&control->startMutex);
    pthread_cond_destroy(&control->startCondition);
    control->~ThreadControl();
    OSFree(control);
}

}  // namespace

ThreadControl* StartNamedThread(const char* /*name*/, ThreadBody body, void* userData,
                                uint32_t /*reserved*/, uint32_t /*stackHint*/, uint32_t priority) {
    void* block = OSAlloc(sizeof(ThreadControl), 1);
    if (!block) return nullptr;
    auto* control = new (block) ThreadControl;
    control->userData = userData;
    InitRecursiveMutex(&control->startMutex);
    pthread_cond_init(&control->startCondition, nullptr);

    const ThreadHandle thread = StartThread(body, control, priority);
    if (!thread) {
        DestroyControl(control);
        return nullptr;
    }
    // The body may already be running before this store, so it must not rely on control->thread.
    control->thread = thread;

    // The started flag keeps a signal that came before the wait, and the loop absorbs spurious
    // wake-ups. A body that returns without reporting either way leaves the starter waiting here
    // forever.
    pthread_mutex_lock(&control->startMutex);
    while (control->started == 0) pthread_cond_wait(&control->startCondition, &control->startMutex);
    const int32_t result = control->result;
    pthread_mutex_unlock(&control->startMutex);

    // The quit flag is not set on this path, so a body that reports failure must return by itself;
    // calling WaitThreadQuit would block the join.
    if (result != 0) {
        pthread_join(thread, nullptr);
        DestroyControl(control);
        return nullptr;
    }
    return control;
}

// Sets quit but not stopRequest, so a body that watches ThreadStopRequested needs
// RequestThreadStop first. The thread must not call this on itself, and the pointer is dead
// afterwards.
void StopNamedThread(ThreadControl* control) {
    if (!control) return;
    control->quit.store(1);
    pthread_join(control->thread, nullptr);
    DestroyControl(control);
}

ThreadControl* GetThreadControl(void* threadArgument) { return static_cast<ThreadControl*>(threadArgument); }

void* GetThreadUserData(ThreadControl* control) { return control->userData; }

void SignalThreadStarted(ThreadControl* control) {
    pthread_mutex_lock(&control->startMutex);
    control->started = 1;
    pthread_cond_signal(&control->startCondition);
    pthread_mutex_unlock(&control->startMutex);
}

void SetThreadResult(ThreadControl* control, int32_t code) {
    pthread_mutex_lock(&control->startMutex);
    control->result = code;
    pthread_mutex_unlock(&control->startMutex);
    // The code is stored before started is set, so the woken starter sees it. A zero code wakes
    // nobody; the body must still call SignalThreadStarted.
    if (code != 0) SignalThreadStarted(control);
}

void RequestThreadStop(ThreadControl* control) { control->stopRequest.store(1); }

uint32_t ThreadStopRequested(ThreadControl* control) { return control->stopRequest.load(); }

void WaitThreadQuit(ThreadControl* control) {
    while (control->quit.load() == 0) usleep(1000);
}

void ThreadInitHook() {}

ThreadEvent* CreateThreadEvent() {
    void* block = OSAlloc(sizeof(ThreadEvent), 1);
    if (!block) return nullptr;
    auto* event = new (block) ThreadEvent;
    pthread_cond_init(&event->condition, nullptr);
    return event;
}

void FreeThreadEvent(ThreadEvent* event) {
    if (!event) return;
    pthread_cond_destroy(&event->condition);
    OSFree(event);
}

void SignalThreadEvent(ThreadEvent* event) {
    // The flag is not a counter: three signals before a wait release just one wait.
    event->flag = 1;
    pthread_cond_signal(&event->condition);
}

// The mutex is released while sleeping and held again on return. Hold it exactly once, since a
// recursive mutex locked twice may stay locked during the wait and keep the signaller out.
int WaitThreadEvent(ThreadEvent* event, Mutex* mutex, ThreadControl* /*control*/) {
    while (event->flag == 0) pthread_cond_wait(&event->condition, mutex);
    event->flag = 0;
    return 0;
}

uintptr_t ForeignPluginCall(...) { return 0; }

}  // namespace tb::platform
