// The wake pipe: how signal handlers and other threads wake the main thread.
//
// One POSIX pipe, both ends non-blocking, created once and never closed.
// Writers post fixed-size WakeMessages with one write(); a message that does
// not fit into a full pipe is dropped, writers never block or retry. Every
// message is far below PIPE_BUF, so messages of different threads never
// interleave and the reader always sees whole messages.
//
// Who drains the read end: the main thread's X11 wait (platform/x11), or the
// WakePipeReader thread of timers.h while a display adapter plug-in owns the
// event loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::platform {

// Message codes.
enum WakeCode : uint32_t {
    kWakeOnly = 0,           // argument 0; posted by WakeEventLoop
    kWakeTimerFired = 1,     // argument: the shared script timer's tag or a PlatformTimer* (timers.h)
    kWakePointerMoved = 2,   // argument: the DisplayConnection* (platform/x11)
    kWakeReaderQuit = 3,     // argument 0; ends the WakePipeReader thread
};

// The argument is pointer-sized: it carries a PlatformTimer* or a
// DisplayConnection* on a 64-bit machine.
struct WakeMessage {
    uint32_t code = 0;
    uint32_t reserved = 0;   // always 0; keeps the layout free of padding
    uintptr_t argument = 0;
};
static_assert(sizeof(WakeMessage) == 16);

// Creates the pipe on the first call (both ends O_NONBLOCK); later calls hand
// out the same two descriptors, so a signal handler never writes to a pipe
// that was swapped under it. Either pointer may be NULL. Returns 1, or 0 when
// pipe() fails.
int CreateWakePipe(int* readEnd, int* writeEnd);

// The two ends, -1 before CreateWakePipe succeeded.
int WakePipeReadEnd();
int WakePipeWriteEnd();

// One write of the message to the write end; the result is not checked.
// Async-signal-safe (saves and restores errno) and callable from any thread.
// Does nothing before the pipe exists.
void PostWakeMessage(uint32_t code, uintptr_t argument);

// Reads one whole message from fd (non-blocking). Returns true when a whole
// message was read, false when none is pending (or the descriptor failed).
bool ReadWakeMessage(int fd, WakeMessage& msg);

// The display adapter's "run one more event-loop iteration" entry. Its one
// filler is the plug-in host (plugin/display_adapter.cpp): it installs the
// entry when a display adapter plug-in is installed and removes it
// (nullptr) when the adapter goes; while it is set, DisplayAdapterLoaded()
// is true. The wake-pipe reader thread calls it.
using ForceAdapterEventLoopFn = uint32_t (*)();
void SetDisplayAdapterEventLoop(ForceAdapterEventLoopFn force);
bool DisplayAdapterLoaded();
// The adapter's answer, 0 when there is no adapter. Posts nothing.
uint32_t AskAdapterEventLoop();

// Makes the main loop's wait return: with a display adapter, its answer when
// non-zero; otherwise (also when the adapter answers 0) posts {kWakeOnly, 0}
// and returns 0.
uint32_t WakeEventLoop();

}  // namespace tb::platform
