// Presentation jitter of a 1920x1080 video at 25 frames per second on a
// window of a private Xvfb: the video engine's threads time the frames and
// the refresh thread hands each one over as the display hand-off does
// (converted into a presentable bitmap and put on the window), against a
// plain loop that sleeps until each frame's time and presents the same
// frames the same way (what the platform allows at best).
//
// The source is a stand-in for a video plug-in: packed pixels, 25 frames
// per second, decoding only picks one of a few prepared frames, so that the
// timing and the presentation are what is measured.
//
// Counters: jitter_ms is the standard deviation of the present times from
// their schedule (frame time stamps after the first present), interval_sd_ms
// the standard deviation of the time between presents, shown the number of
// frames presented out of kFrames.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/described_display.h"
#include "support/xvfb_server.h"
#include "anim/video/video_engine.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "platform/x11/connection.h"
#include "platform/x11/present.h"
#include "platform/startup.h"
#include "platform/x11/window.h"

namespace {

using namespace tb;
using Clock = std::chrono::steady_clock;

constexpr int32_t kW = 1920, kH = 1080;
constexpr int kFrames = 125;  // five seconds
constexpr double kFrameTime = 0.04;
constexpr int kDistinct = 4;

using Server = tb::bench::XvfbServer;

// The prepared frames, A, R, G, B bytes.
const std::vector<std::vector<uint8_t>>& Frames() {
    static std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> f(kDistinct);
        for (int n = 0; n < kDistinct; n++) {
            f[n].resize(size_t(kW) * kH * 4);
            for (size_t i = 0; i < f[n].size(); i++) f[n][i] = uint8_t(i * 7 + size_t(n) * 61);
        }
        return f;
    }();
    return frames;
}

class SyntheticSource final : public anim::VideoSource {
public:
    int32_t NextPacket(anim::VideoPacket* out) override {
        if (next_ >= kFrames) return anim::kPacketEnd;
        out->kind = anim::PacketKind::kVideo;
        out->pts = double(next_) * kFrameTime;
        out->data.assign(1, uint8_t(next_ % kDistinct));
        next_++;
        return anim::kPacketOk;
    }
    bool DecodeVideoFrame(const anim::VideoPacket& packet, anim::VideoFrame* out) override {
        if (packet.data.empty()) return false;
        out->pixels = Frames()[packet.data[0]].data();
        out->bytesPerRow = size_t(kW) * 4;
        out->pts = packet.pts;
        return true;
    }
    bool DecodeAudioFrame(const anim::VideoPacket&, std::vector<int16_t>*) override { return false; }
    bool Seek(int64_t position, bool) override {
        next_ = int(position / 40);
        return position >= 0;
    }
    int64_t FrameCount() const override { return kFrames; }
    const char* FormatName() const override { return "synthetic"; }

private:
    int next_ = 0;
};

anim::VideoInfo SyntheticInfo() {
    anim::VideoInfo info;
    info.width = kW;
    info.height = kH;
    info.duration = int32_t(kFrames * 40);
    info.packedPixels = 1;
    info.flags = anim::kVideoSeekable;
    info.frameDuration = kFrameTime;
    info.streamSize = -1;
    return info;
}

struct Window {
    Server server;
    platform::PlatformDisplay display;
    gfx::BitmapHandle* bitmap = nullptr;  // as a display's frames are allocated
    std::vector<uint32_t> px;
    bool ok = false;
    Window() {
        if (server.name.empty() || platform::InitPlatform() != 0) return;
        platform::SetNoPointerThread(true);
        tb::bench::DescribeOneDisplay(&display, kW, kH, platform::kDisplayBorderless, server.name);
        if (platform::AllocX11WindowRecord(&display) || platform::OpenX11Window(&display, true, nullptr, nullptr) ||
            platform::OSAttachDisplayConnection(&display))
            return;
        bitmap = gfx::AllocColorBitmap(kW, kH, gfx::kAllocPresentable, nullptr);
        px.resize(size_t(kW) * kH);
        ok = bitmap != nullptr;
        // The first presentation attaches the shared memory: not timed.
        if (ok) Present(Frames()[0].data(), size_t(kW) * 4);
    }
    // What the display hand-off does with a frame, then the window.
    void Present(const uint8_t* argb, size_t stride) {
        for (int32_t r = 0; r < kH; r++) {
            const uint8_t* s = argb + size_t(r) * stride;
            uint32_t* d = px.data() + size_t(r) * kW;
            for (int32_t c = 0; c < kW; c++, s += 4)
                d[c] = 0xFF000000u | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
        }
        gfx::WriteARGBToBitmap(px.data(), 0, 0, uint32_t(kW) * 4, bitmap, 0, 0, kW, kH);
        platform::PresentBitmap(&display, {.source = bitmap, .width = kW, .height = kH});
    }
};

Window& W() {
    static Window w;
    return w;
}

struct Presented {
    double pts;
    Clock::time_point when;
};

void ReportJitter(benchmark::State& state, const std::vector<Presented>& shown) {
    state.counters["shown"] = double(shown.size());
    if (shown.size() < 3) return;
    std::vector<double> offset, interval;
    const Clock::time_point t0 = shown[0].when;
    for (size_t i = 0; i < shown.size(); i++) {
        offset.push_back(std::chrono::duration<double>(shown[i].when - t0).count() - (shown[i].pts - shown[0].pts));
        if (i) interval.push_back(std::chrono::duration<double>(shown[i].when - shown[i - 1].when).count());
    }
    auto sd = [](const std::vector<double>& v) {
        double mean = 0;
        for (double x : v) mean += x;
        mean /= double(v.size());
        double sq = 0;
        for (double x : v) sq += (x - mean) * (x - mean);
        return std::sqrt(sq / double(v.size()));
    };
    state.counters["jitter_ms"] = sd(offset) * 1000.0;
    state.counters["interval_sd_ms"] = sd(interval) * 1000.0;
}

class PresentingSink final : public anim::VideoSink {
public:
    void PresentFrame(const uint8_t* argb, size_t stride, int32_t, int32_t, double pts) override {
        W().Present(argb, stride);
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back({pts, Clock::now()});
    }
    void VideoEnded(int32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }
    std::mutex mutex;
    std::vector<Presented> shown;
    bool ended = false;
};

// The engine's threads time and present the frames.
void BM_VideoEngineJitter1920x1080At25(benchmark::State& state) {
    if (!W().ok) return state.SkipWithError("no Xvfb");
    Frames();
    std::vector<Presented> shown;
    for (auto _ : state) {
        anim::VideoEngine engine(std::make_unique<SyntheticSource>(), SyntheticInfo());
        PresentingSink sink;
        if (engine.Play(&sink, 0, 0, false) != 0) return state.SkipWithError("play failed");
        const auto until = Clock::now() + std::chrono::seconds(kFrames / 25 + 5);
        while (!sink.Ended() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        engine.Stop();
        std::lock_guard<std::mutex> lock(sink.mutex);
        shown = sink.shown;
    }
    ReportJitter(state, shown);
}

// The same frames presented by a loop that sleeps until each one is due.
void BM_SleepLoopJitter1920x1080At25(benchmark::State& state) {
    if (!W().ok) return state.SkipWithError("no Xvfb");
    Frames();
    std::vector<Presented> shown;
    for (auto _ : state) {
        shown.clear();
        const Clock::time_point start = Clock::now();
        for (int n = 0; n < kFrames; n++) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(n * kFrameTime)));
            W().Present(Frames()[n % kDistinct].data(), size_t(kW) * 4);
            shown.push_back({n * kFrameTime, Clock::now()});
        }
    }
    ReportJitter(state, shown);
}

BENCHMARK(BM_VideoEngineJitter1920x1080At25)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SleepLoopJitter1920x1080At25)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
