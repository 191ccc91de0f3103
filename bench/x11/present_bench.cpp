// Presenting a 1920x1080 frame buffer on a window of a private Xvfb, against
// a plain XShmPutImage loop over the same pixels (the practical limit: the
// server copies straight out of shared memory). Every loop ends each frame
// with a round trip, so a frame counts only once the server has drawn it.
//
// BM_PresentDisplayFrame is the path displays use: a bitmap allocated the way
// a display's work and double buffers are (kAllocPresentable, after the
// platform's start-up set the memory hooks), presented with PresentBitmap.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "support/described_display.h"
#include "support/xvfb_server.h"
#include "gfx/bitmap.h"
#include "platform/optional_libs.h"
#include "platform/x11/connection.h"
#include "platform/startup.h"
#include "platform/x11/present.h"
#include "platform/x11/window.h"
#include "platform/x11/x11_ext.h"

namespace {

using namespace tb::platform;

constexpr int kW = 1920, kH = 1080;

using Server = tb::bench::XvfbServer;

struct Setup {
    Server server;
    PlatformDisplay display;
    uint8_t* shared = nullptr;     // AllocPresentablePixels
    std::vector<uint8_t> heap;     // ordinary memory
    tb::gfx::BitmapHandle* frame = nullptr;  // as a display allocates it
    bool ok = false;

    Setup() {
        if (server.name.empty()) return;
        if (InitPlatform() != 0) return;
        SetNoPointerThread(true);
        tb::bench::DescribeOneDisplay(&display, kW, kH, kDisplayBorderless, server.name);
        if (AllocX11WindowRecord(&display) || OpenX11Window(&display, true, nullptr, nullptr) ||
            OSAttachDisplayConnection(&display))
            return;
        const size_t bytes = size_t{kW} * kH * 4;
        shared = static_cast<uint8_t*>(AllocPresentablePixels(bytes));
        heap.resize(bytes);
        std::mt19937 rng(7);
        for (size_t i = 0; i < bytes; ++i) heap[i] = static_cast<uint8_t>(rng());
        std::memcpy(shared, heap.data(), bytes);
        frame = tb::gfx::AllocColorBitmap(kW, kH, tb::gfx::kAllocPresentable, nullptr);
        if (!frame) return;
        tb::gfx::LockInfo li;
        if (!tb::gfx::LockBitmapPixels(frame, 0, &li)) return;
        for (int y = 0; y < kH; ++y)
            std::memcpy(li.pixels + size_t(y) * li.modulo * 4, heap.data() + size_t(y) * kW * 4, size_t(kW) * 4);
        tb::gfx::UnlockBitmapPixels(&li);
        ok = true;
    }
    PixelView View(uint8_t* p) { return PixelView{p, 4, kW, kW, kH, 10}; }
};

Setup& S() {
    static Setup s;
    return s;
}

void Report(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

// The limit: XShmPutImage of an image that already lives in shared memory.
void BM_XShmPutImageLoop(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) return state.SkipWithError("no Xvfb");
    X11WindowRecord* rec = s.display.window;
    Display* dpy = rec->display;
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(dpy, rec->visual, 24, ZPixmap, nullptr, &info, kW, kH);
    info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * kH, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = True;
    XShmAttach(dpy, &info);
    XSync(dpy, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    std::memcpy(image->data, s.heap.data(), s.heap.size());
    for (auto _ : state) {
        XShmPutImage(dpy, rec->window, rec->gc, image, 0, 0, 0, 0, kW, kH, False);
        XSync(dpy, False);
    }
    XShmDetach(dpy, &info);
    XSync(dpy, False);
    shmdt(info.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    Report(state);
}

// A frame buffer whose memory came from AllocPresentablePixels: no copy.
void BM_PresentSharedFrameBuffer(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) return state.SkipWithError("no Xvfb");
    PixelView v = s.View(s.shared);
    for (auto _ : state) PresentPixels(v, 0, 0, &s.display, 0, 0, kW, kH, 0);
    Report(state);
}

// A display's frame buffer, presented the way displays present it.
void BM_PresentDisplayFrame(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) return state.SkipWithError("no Xvfb");
    const PresentCounts before = GetPresentCounts();
    for (auto _ : state) PresentBitmap(&s.display, {.source = s.frame, .width = kW, .height = kH});
    if (GetPresentCounts().shared == before.shared) state.SkipWithError("not presented from shared memory");
    Report(state);
}

// A frame buffer in ordinary memory: copied through the shared bounce buffer.
void BM_PresentHeapFrameBuffer(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) return state.SkipWithError("no Xvfb");
    PixelView v = s.View(s.heap.data());
    for (auto _ : state) PresentPixels(v, 0, 0, &s.display, 0, 0, kW, kH, 0);
    Report(state);
}

// The same without MIT-SHM: XPutImage through the socket.
void BM_PresentWithoutShm(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) return state.SkipWithError("no Xvfb");
    X11Ext noShm = X11Extensions();
    noShm.shm = {};
    SetX11ExtensionsForTest(&noShm);
    PixelView v = s.View(s.heap.data());
    Display* dpy = s.display.window->display;
    for (auto _ : state) {
        PresentPixels(v, 0, 0, &s.display, 0, 0, kW, kH, 0);
        XSync(dpy, False);
    }
    SetX11ExtensionsForTest(nullptr);
    Report(state);
}

BENCHMARK(BM_XShmPutImageLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PresentDisplayFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PresentSharedFrameBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PresentHeapFrameBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PresentWithoutShm)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
