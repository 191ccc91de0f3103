/*
 * Plays a packet source in time and also reads single frames or a whole file from it. While
 * playing, the decoder thread fills two packet queues, the video thread turns video packets into
 * timed entries of a two-slot ring, the refresh thread hands these to the sink, and the sound
 * output pulls samples through FillAudio. A seek travels down the same queues as a flush marker.
 * Grab and Dump use the source directly and therefore need playback stopped. Where locks nest,
 * ringMutex_ comes before audioMutex_ and audioMutex_ before sourceMutex_; keep that order to
 * avoid deadlock.
 */
#include "anim/video/video_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "anim/video/cdxl_reader.h"
#include "common/error_arg.h"
#include "common/error_codes.h"
#include "platform/files/adapters.h"
#include "scene/codecs/decode_limits.h"

namespace tb::anim {

namespace {

// Queue caps: enough for a few seconds, bounded memory.
constexpr size_t kAudioQueueCap = 81920;
// The caps are tested before a packet is read, so a queue may exceed its cap by the packet that
// crosses it.
constexpr size_t kVideoQueueCap = 1310720;
// A frame later than this is not shown when it is the only one left.
constexpr double kMaxLateness = 0.5;
// At least one frame per second is shown, however late.
constexpr double kShowAtLeastEvery = 1.0;
// The sound output is released this long after the end: it holds at most
// a few tens of milliseconds that were not heard yet.
constexpr double kAudioTailSeconds = 0.1;

// Seconds on the steady clock, which changes to the system time do not move. The values are good
// for differences, not as dates.
double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// True when the loader string names `what`, or is empty (every loader).
bool LoaderSelected(const char* loaders, const char* what) {
    // Names are separated by '|' and compared whole and by case: "inbuilt|plugin" selects
    // "inbuilt" but not "in".
    if (!loaders || !*loaders) return true;
    const std::string s(loaders), w(what);
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('|', start);
        if (end == std::string::npos) end = s.size();
        if (s.compare(start, end - start, w) == 0) return true;
        start = end + 1;
    }
    return false;
}

// One per process: the plug-in host installs the chooser of video loaders once.
SelectVideoLoadersFunction gSelectVideoLoaders = nullptr;

}  // namespace

std::vector<VideoSourcePlugin*>& VideoSourcePlugins() {
    static std::vector<VideoSourcePlugin*> list;
    return list;
}

void SetSelectVideoLoaders(SelectVideoLoadersFunction function) { gSelectVideoLoaders = function; }

// Estimates a byte offset for sources that seek by bytes. With a known duration and size it is a
// plain proportion: 5000 ms of 20000 ms in 8000000 bytes gives 2000000. Otherwise it steps from
// the current place by the byte rate; callers that pass a rate of 0 get -1 there.
int64_t VideoBytePosition(int64_t ms, int32_t durationMs, int64_t streamSize, int64_t currentBytes,
                          int64_t currentMs, double bytesPerSecond) {
    double pos;
    if (durationMs > 0 && streamSize > 0) {
        pos = double(ms) / double(durationMs) * double(streamSize);
    } else if (bytesPerSecond > 0.0 && currentBytes >= 0) {
        pos = double(currentBytes) + double(ms - currentMs) / 1000.0 * bytesPerSecond;
    } else {
        return -1;  // neither the duration nor a byte rate: no estimate (never divides by 0)
    }
    // Written as a negated test so that NaN ends up at 0 together with negative values.
    if (!(pos > 0.0)) return 0;
    // Kept below the largest int64_t, because casting a larger double is undefined.
    if (pos >= 9.0e18) return int64_t(9.0e18);
    return int64_t(pos);
}

// Copies 4-byte pixels by nearest neighbour, without blending. Sizes of 0 or less write nothing;
// equal sizes take a row copy that honours both strides.
void ScaleVideoPixels(const uint8_t* src, size_t srcStride, int32_t srcW, int32_t srcH, uint8_t* dst,
                      size_t dstStride, int32_t dstW, int32_t dstH) {
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
    if (srcW == dstW && srcH == dstH) {
        for (int32_t y = 0; y < srcH; y++)
            std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, size_t(srcW) * 4);
        return;
    }
    for (int32_t y = 0; y < dstH; y++) {
        // The product is formed in 64 bits so that large sizes cannot overflow. Going from 2 to 4
        // rows, y = 0, 1, 2, 3 reads source rows 0, 0, 1, 1.
        const uint8_t* row = src + size_t(int64_t(y) * srcH / dstH) * srcStride;
        uint32_t* out = reinterpret_cast<uint32_t*>(dst + size_t(y) * dstStride);
        for (int32_t x = 0; x < dstW; x++) {
            uint32_t px;
            // memcpy is used because the source row need not be aligned for 32-bit access.
            std::memcpy(&px, row + size_t(int64_t(x) * srcW / dstW) * 4, 4);
            std::memcpy(out + x, &px, 4);
        }
    }
}

// ---------------------------------------------------------------- queues

void VideoEngine::PacketQueue::Put(QueueNode node) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_ += node.packet.data.size();
        nodes_.push_back(std::move(node));
    }
    cv_.notify_all();
}

// Blocks until there is a node, the end was set or stop was raised. Nodes still queued at the end
// are handed out first; a stop wins over them. False therefore means stopped, or ended and empty,
// and the caller must look at stop to tell which.
bool VideoEngine::PacketQueue::Take(QueueNode* out, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return stop.load() || !nodes_.empty() || end_; });
    if (stop.load() || nodes_.empty()) return false;
    *out = std::move(nodes_.front());
    nodes_.pop_front();
    // Subtracts the size from the moved node, which holds the data now. Flush markers have no data
    // and count as 0 bytes.
    bytes_ -= out->packet.data.size();
    return true;
}

bool VideoEngine::PacketQueue::TryTake(QueueNode* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nodes_.empty()) return false;
    *out = std::move(nodes_.front());
    nodes_.pop_front();
    bytes_ -= out->packet.data.size();
    return true;
}

// Also takes back the end mark, since packets read after a seek follow.
void VideoEngine::PacketQueue::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.clear();
    bytes_ = 0;
    end_ = false;
}

void VideoEngine::PacketQueue::SetEnd(bool end) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        end_ = end;
    }
    cv_.notify_all();
}

bool VideoEngine::PacketQueue::Empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_.empty();
}

size_t VideoEngine::PacketQueue::Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

// The stop flag is set without this mutex. Taking it once makes sure that a thread which has just
// found the flag clear is already waiting when the notification comes; otherwise it could sleep
// through it.
void VideoEngine::PacketQueue::Wake() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
}

// ---------------------------------------------------------------- engine

ErrorCode VideoEngine::Open(const char* path, const char* loaders, const char* adapters,
                           std::unique_ptr<VideoEngine>* out) {
    // Video plug-ins first, then the built-in source; the native player of
    // this platform plays nothing.
    if (gSelectVideoLoaders) gSelectVideoLoaders(loaders);
    // A copy taken after the chooser has run, so the loop keeps valid iterators even if opening a
    // plug-in changes the list.
    const std::vector<VideoSourcePlugin*> plugins = VideoSourcePlugins();
    for (VideoSourcePlugin* p : plugins) {
        if (p->disabled || p->interfaceKind == 2 || !p->Open || !p->moduleName ||
            !platform::LoaderNameMatches(loaders, p->moduleName, 1))
            continue;
        // Such a plug-in is passed over unless the loader string names it outright; a general
        // match is not enough.
        if (p->explicitlyRequested && !platform::LoaderExplicitlyNamed(loaders, p->moduleName)) continue;
        VideoInfo info;
        if (auto src = p->Open(p, path, adapters, &info)) {
            auto engine = std::unique_ptr<VideoEngine>(new (std::nothrow) VideoEngine(std::move(src), info));
            if (!engine) return ERR_MEM;
            engine->loaderName_ = p->moduleName;
            *out = std::move(engine);
            return ERR_NONE;
        }
    }
    if (LoaderSelected(loaders, "inbuilt")) {
        VideoInfo info;
        if (auto src = OpenCDXL(path, adapters, &info)) {
            auto engine = std::unique_ptr<VideoEngine>(new (std::nothrow) VideoEngine(std::move(src), info));
            if (!engine) return ERR_MEM;
            *out = std::move(engine);
            return ERR_NONE;
        }
    }
    return ERR_LOADVIDEO;
}

VideoEngine::VideoEngine(std::unique_ptr<VideoSource> source, const VideoInfo& info)
    : source_(std::move(source)), info_(info) {
    outWidth_ = info_.width;
    outHeight_ = info_.height;
}

// The threads run on this object's members, so they must be joined before those are destroyed.
VideoEngine::~VideoEngine() { Stop(); }

int64_t VideoEngine::FrameCount() const {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    return source_->FrameCount();
}

const char* VideoEngine::FormatName() const {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    return source_->FormatName();
}

// The decoders are flushed before the seek, so nothing kept from the old place mixes with the
// pictures from the start.
bool VideoEngine::RewindSource() {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    source_->FlushAudio();
    source_->FlushVideo();
    return source_->Seek(0, info_.seekByBytes != 0);
}

// Call with ringMutex_ held. The pts of -10000 marks that no frame has been timed yet; VideoThread
// tests for this value. With a drop factor of 1 and an empty accumulator, the first frame brings
// the sum to 1 and is kept.
void VideoEngine::ResetClocks(double now) {
    lastPts_ = -10000.0;
    lastDelay_ = 0.0;
    predictedPts_ = 0.0;
    frameTimer_ = now;
    dropFactor_ = 1.0f;
    dropAccumulator_ = 0.0f;
    // Nothing shown yet since the start or the seek: its first frame is
    // shown however late it comes, so a run never opens past its place.
    lastShown_ = now - kShowAtLeastEvery;
}

ErrorCode VideoEngine::Play(VideoSink* sink, int32_t width, int32_t height, bool withAudio) {
    return Start(sink, width, height, withAudio, -1);
}

// Starts the three threads; a pausedAtMs of 0 or more starts them paused at that place. The shared
// state is reset while no thread runs, so the order matters: source position first, then queues,
// clocks and ring buffers, and the threads last. A width or height of 0 or less takes the video's
// own.
ErrorCode VideoEngine::Start(VideoSink* sink, int32_t width, int32_t height, bool withAudio, int64_t pausedAtMs) {
    if (started_) return ERR_VIDPLAYING;
    if (width <= 0) width = info_.width;
    if (height <= 0) height = info_.height;
    if (image::DecodablePixels(width, height) == 0) return ERR_BADDIMENSIONS;
    if (rewindBeforePlay_ || pendingSeek_ >= 0) {
        if (!RewindSource()) return ERR_SEEKRANGE;
        rewindBeforePlay_ = false;
    }
    if (pendingSeek_ >= 0) {
        const int64_t ms = pendingSeek_;
        // Taken before the seek is tried, so a place that cannot be reached does not fail the next
        // start as well.
        pendingSeek_ = -1;
        int64_t pos = ms;
        if (info_.seekByBytes) pos = VideoBytePosition(ms, info_.duration, info_.streamSize, 0, 0, 0.0);
        std::lock_guard<std::mutex> lock(sourceMutex_);
        if (pos < 0 || !source_->Seek(pos, info_.seekByBytes != 0)) return ERR_SEEKRANGE;
    }
    sink_ = sink;
    withAudio_ = withAudio && hasAudio();
    audioQueue_.Clear();
    videoQueue_.Clear();
    endOfStream_ = false;
    {
        std::lock_guard<std::mutex> lock(seekMutex_);
        seekRequest_ = -1;
    }
    {
        std::lock_guard<std::mutex> lock(audioMutex_);
        audioBuffer_.clear();
        audioRead_ = 0;
        audioClockValid_ = false;
        audioHeardValid_ = false;
        audioClock_ = 0.0;
    }
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        outWidth_ = width;
        outHeight_ = height;
        ringCount_ = ringRead_ = ringWrite_ = 0;
        paused_ = false;
        ended_ = false;
        audioFinished_ = false;
        presenting_ = false;
        videoDrained_ = false;
        videoClockPts_ = 0.0;
        // Makes the clock read 0 now; it is set again when the first frame is due.
        videoClockOffset_ = -Now();
        ResetClocks(Now());
        if (pausedAtMs >= 0) {
            // Paused from the start at the given place: the clock stands
            // there until the video is resumed.
            paused_ = true;
            pauseStart_ = Now();
            // With 12000 ms at time 500 the offset becomes 12 - 500 = -488. Resumed 10 seconds
            // later, it moves to -498, and the clock still reads 12 at time 510.
            pausedClock_ = double(pausedAtMs) / 1000.0;
            videoClockPts_ = pausedClock_;
            videoClockOffset_ = pausedClock_ - pauseStart_;
        }
        try {
            for (RingEntry& e : ring_) e.argb.assign(size_t(width) * size_t(height) * 4, 0);
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
    }
    // Both flags must be set before the threads exist: their loops leave when stop_ is true, and
    // Stop does nothing while started_ is false.
    stop_ = false;
    started_ = true;
    try {
        decoder_ = std::thread(&VideoEngine::DecoderThread, this);
        video_ = std::thread(&VideoEngine::VideoThread, this);
        refresh_ = std::thread(&VideoEngine::RefreshThread, this);
    } catch (const std::system_error&) {
        // Joins the threads that did start; those that did not are not joinable and are passed
        // over.
        Stop();
        return ERR_THREAD;
    }
    return ERR_NONE;
}

// Ends playback and waits for the threads, so it must not run on one of them, for example from a
// sink callback, nor with a mutex held that they need. Calling it while stopped does nothing.
void VideoEngine::Stop() {
    if (!started_) return;
    // Read first: once started_ is false, PlayPosition answers from this stored value instead of
    // the clock.
    storedPosition_ = PlayPosition();
    stop_ = true;
    // Every wait a thread may be in is woken; then each is joined.
    {
        // An empty lock for the same reason as in PacketQueue::Wake: a thread between its test and
        // its wait must not miss the notification.
        std::lock_guard<std::mutex> lock(ringMutex_);
    }
    refreshCv_.notify_all();
    ringCv_.notify_all();
    if (refresh_.joinable()) refresh_.join();
    videoQueue_.Wake();
    ringCv_.notify_all();
    if (video_.joinable()) video_.join();
    audioQueue_.Wake();
    if (decoder_.joinable()) decoder_.join();
    audioQueue_.Clear();
    videoQueue_.Clear();
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        ringCount_ = ringRead_ = ringWrite_ = 0;
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        for (RingEntry& e : ring_) std::vector<uint8_t>().swap(e.argb);
        paused_ = false;
        ended_ = false;
    }
    started_ = false;
    sink_ = nullptr;
    // The next play starts from the beginning unless a seek is pending.
    rewindBeforePlay_ = true;
    lastGrabbed_ = -1;
}

ErrorCode VideoEngine::Pause() {
    std::lock_guard<std::mutex> lock(ringMutex_);
    if (!started_ || paused_ || ended_) return ERR_VIDNOTPLAYING;
    pauseStart_ = Now();
    // The clock is read before paused_ is set, because a paused MasterClock returns pausedClock_
    // itself.
    pausedClock_ = MasterClock(pauseStart_);
    paused_ = true;
    return ERR_NONE;
}

ErrorCode VideoEngine::Resume() {
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        if (!started_ || !paused_) return ERR_VIDNOTPAUSED;
        // Everything that was timed before the pause moves by its length.
        const double shift = Now() - pauseStart_;
        // frameTimer_, lastShown_ and the waiting entries hold points in time. Without the shift
        // the frames in the ring would count as late by the whole pause and might be dropped.
        frameTimer_ += shift;
        // The video clock stood still meanwhile.
        videoClockOffset_ -= shift;
        lastShown_ += shift;
        for (int32_t i = 0, k = ringRead_; i < ringCount_; i++, k ^= 1) ring_[k].displayTime += shift;
        paused_ = false;
    }
    {
        // The sound goes on from where it stopped: told again by the next pull.
        std::lock_guard<std::mutex> lock(audioMutex_);
        // The stored heard time lies before the pause; counting on from it would add the pause to
        // the sound clock.
        audioHeardValid_ = false;
    }
    refreshCv_.notify_all();
    return ERR_NONE;
}

// The last valid place is the duration minus 1 ms. While stopped the place is only noted, for
// Start to use and PlayPosition to report. While playing it is left in seekRequest_ for the
// decoder thread; there is one slot, so a newer seek replaces one not yet taken.
ErrorCode VideoEngine::Seek(int64_t ms) {
    if (!(info_.flags & kVideoSeekable)) return ERR_SEEKFORMAT;
    if (ms < 0 || ms > int64_t(info_.duration) - 1) return ERR_SEEKRANGE;
    if (!started_) {
        pendingSeek_ = ms;
        return ERR_NONE;
    }
    bool paused;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        paused = paused_ && !ended_;
    }
    if (paused) return SeekWhilePaused(ms);
    int64_t pos = ms;
    if (info_.seekByBytes) {
        // The current offset of -1 rules out the estimate by byte rate, so a source without a
        // known duration or size gives ERR_SEEKRANGE.
        pos = VideoBytePosition(ms, info_.duration, info_.streamSize, -1, 0, 0.0);
        if (pos < 0) return ERR_SEEKRANGE;
    }
    {
        std::lock_guard<std::mutex> lock(seekMutex_);
        seekRequest_ = pos;
    }
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        ended_ = false;
        audioFinished_ = false;
    }
    return ERR_NONE;
}

ErrorCode VideoEngine::SeekWhilePaused(int64_t ms) {
    // The threads are stopped, the frame at the new place is decoded here
    // and shown, and playback starts again, paused at that place.
    VideoSink* sink = sink_;
    // The sink, sound choice and size are saved before Stop, which clears the sink, and are given
    // back to Start.
    const bool audio = withAudio_;
    int32_t width, height;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        width = outWidth_;
        height = outHeight_;
    }
    Stop();
    std::vector<uint32_t> px;
    // Position 0 is the first frame; elsewhere the first frame from there.
    const bool have = (ms == 0 ? Grab(0, 0, 0, true, &px) : Grab(ms, 1, 0, true, &px)) == ERR_NONE;
    // Set after Stop and Grab, so that Start rewinds the source and seeks to the place again; the
    // grab has moved it past the frame.
    pendingSeek_ = ms;
    if (ErrorCode err = Start(sink, width, height, audio, ms)) return err;
    if (!have || !sink) return ERR_NONE;
    std::vector<uint8_t> argb, scaled;
    try {
        argb.resize(px.size() * 4);
        scaled.resize(size_t(width) * size_t(height) * 4);
    } catch (const std::bad_alloc&) {
        return ERR_NONE;  // the frame is not shown; the position holds
    }
    for (size_t i = 0; i < px.size(); i++) {
        argb[4 * i] = uint8_t(px[i] >> 24);
        argb[4 * i + 1] = uint8_t(px[i] >> 16);
        argb[4 * i + 2] = uint8_t(px[i] >> 8);
        argb[4 * i + 3] = uint8_t(px[i]);
    }
    ScaleVideoPixels(argb.data(), size_t(info_.width) * 4, info_.width, info_.height, scaled.data(),
                     size_t(width) * 4, width, height);
    // Shown from the calling thread, since the refresh thread presents nothing while paused.
    sink->PresentFrame(scaled.data(), size_t(width) * 4, width, height, double(ms) / 1000.0);
    return ERR_NONE;
}

// Applies to frames scaled from now on. Entries already in the ring carry their own width and
// height and are shown at the old size.
ErrorCode VideoEngine::SetOutputSize(int32_t width, int32_t height) {
    if (image::DecodablePixels(width, height) == 0) return ERR_BADDIMENSIONS;
    std::lock_guard<std::mutex> lock(ringMutex_);
    outWidth_ = width;
    outHeight_ = height;
    return ERR_NONE;
}

// The end is tested before the pause, so a video that has ended is not reported as paused.
VideoPlayState VideoEngine::state() const {
    std::lock_guard<std::mutex> lock(ringMutex_);
    if (!started_) return VideoPlayState::kStopped;
    if (ended_) return VideoPlayState::kEnded;
    return paused_ ? VideoPlayState::kPaused : VideoPlayState::kPlaying;
}

// Call with audioMutex_ held. audioClock_ is the time at the end of the decoded samples, so what
// still waits is taken off: 4410 mono samples at 22050 Hz are 0.2 s, and 5.0 becomes 4.8. Once the
// output has told its delay, the clock runs on from the heard place but stops at what was handed
// over.
bool VideoEngine::AudioClockAt(double now, double* clock) const {
    if (!audioClockValid_) return false;
    const double buffered = double(audioBuffer_.size() - audioRead_) /
                            (double(std::max(info_.audioChannels, 1)) * double(std::max(info_.audioRate, 1)));
    const double handedOver = audioClock_ - buffered;
    *clock = audioHeardValid_ ? std::min(audioHeardPts_ + (now - audioHeardTime_), handedOver) : handedOver;
    return true;
}

// Call with ringMutex_ held. The sound leads when it has a valid clock; without sound, or before
// its first timed packet, the time follows the last frame due for display.
double VideoEngine::MasterClock(double now) const {
    if (paused_) return pausedClock_;
    if (withAudio_) {
        std::lock_guard<std::mutex> lock(audioMutex_);
        double clock;
        if (AudioClockAt(now, &clock)) return clock;
    }
    return videoClockOffset_ + now;
}

int32_t VideoEngine::PlayPosition() const {
    std::lock_guard<std::mutex> lock(ringMutex_);
    // While stopped, a noted seek wins over the place where the last run stopped.
    if (!started_) return pendingSeek_ >= 0 ? int32_t(pendingSeek_) : storedPosition_;
    if (ended_) return endPosition_;
    const double ms = MasterClock(Now()) * 1000.0;
    return ms <= 0.0 ? 0 : ms >= double(INT32_MAX) ? INT32_MAX : int32_t(ms);
}

// ---------------------------------------------------------------- threads

void VideoEngine::DecoderThread() {
    while (!stop_) {
        int64_t seek = -1;
        {
            std::lock_guard<std::mutex> lock(seekMutex_);
            seek = seekRequest_;
            // Taken and cleared under one lock, so a request is carried out once and one posted
            // meanwhile is left for the next round.
            seekRequest_ = -1;
        }
        if (seek >= 0) {
            bool ok;
            {
                std::lock_guard<std::mutex> lock(sourceMutex_);
                ok = source_->Seek(seek, info_.seekByBytes != 0);
            }
            (void)ok;  // a failed seek leaves the stream where it was
            // The old packets go first and the marker follows, so what a consumer takes after the
            // marker comes from the new place.
            audioQueue_.Clear();
            videoQueue_.Clear();
            QueueNode marker;
            marker.flush = true;
            if (withAudio_) audioQueue_.Put(marker);
            videoQueue_.Put(marker);
            endOfStream_ = false;
        }
        // Reading pauses while either queue is above its cap. This bounds the memory when the
        // consumers are slower than the file.
        if (!endOfStream_ && audioQueue_.Bytes() <= kAudioQueueCap && videoQueue_.Bytes() <= kVideoQueueCap) {
            QueueNode node;
            int32_t r;
            {
                std::lock_guard<std::mutex> lock(sourceMutex_);
                r = source_->NextPacket(&node.packet);
            }
            if (r == kPacketEnd) {
                endOfStream_ = true;
            } else if (r == kPacketOk) {
                // Without sound the audio packets are dropped: nobody would take them, and a full
                // audio queue would stop the video as well.
                if (node.packet.kind == PacketKind::kVideo)
                    videoQueue_.Put(std::move(node));
                else if (withAudio_)
                    audioQueue_.Put(std::move(node));
            }
            continue;
        }
        if (endOfStream_) {
            // Set again in each idle round; it lets a waiting Take return false once its queue is
            // empty. The thread itself stays, because a seek may still come.
            audioQueue_.SetEnd(true);
            videoQueue_.SetEnd(true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void VideoEngine::VideoThread() {
    std::vector<uint8_t> local;
    while (!stop_) {
        {
            std::unique_lock<std::mutex> lock(ringMutex_);
            if (paused_) {
                ringCv_.wait_for(lock, std::chrono::milliseconds(10));
                continue;
            }
        }
        QueueNode node;
        if (!videoQueue_.Take(&node, stop_)) {
            if (stop_) break;
            {
                std::lock_guard<std::mutex> lock(ringMutex_);
                // Take gave nothing without a stop, so the stream has ended and its packets are
                // used up. RefreshThread needs this flag to declare the end; the sleep keeps the
                // loop from spinning, as Take no longer blocks.
                videoDrained_ = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(ringMutex_);
            videoDrained_ = false;
        }
        if (node.flush) {
            {
                std::lock_guard<std::mutex> lock(sourceMutex_);
                source_->FlushVideo();
            }
            std::unique_lock<std::mutex> lock(ringMutex_);
            // The frame being shown is left alone until it is done.
            ringCv_.wait(lock, [&] { return stop_.load() || !presenting_; });
            // A stop ends the wait above even while a frame is being shown. The new generation
            // then tells RefreshThread that the ring was emptied, so it does not count down an
            // entry that is gone.
            flushGeneration_++;
            ringCount_ = 0;
            ringRead_ = ringWrite_ = 0;
            ResetClocks(Now());
            ringCv_.notify_all();
            refreshCv_.notify_all();
            continue;
        }
        VideoFrame frame;
        bool ok;
        int32_t srcW = info_.width, srcH = info_.height;
        {
            std::lock_guard<std::mutex> lock(sourceMutex_);
            ok = source_->DecodeVideoFrame(node.packet, &frame);
            if (ok) {
                // The frame's pixels belong to the source: copy them out
                // while it is still ours.
                try {
                    local.resize(size_t(srcW) * size_t(srcH) * 4);
                } catch (const std::bad_alloc&) {
                    return;
                }
                ScaleVideoPixels(frame.pixels, frame.bytesPerRow, srcW, srcH, local.data(), size_t(srcW) * 4, srcW,
                                 srcH);
            }
        }
        if (!ok) continue;

        std::unique_lock<std::mutex> lock(ringMutex_);
        double pts = frame.pts >= 0.0 ? frame.pts : predictedPts_;
        const double frameDuration = info_.frameDuration > 0.0 ? info_.frameDuration : 0.04;
        // The expected pts of the next frame, used when that one has none; each repeat adds half a
        // frame. At 25 frames per second, pts 2.00 with repeat 1 gives 2.00 + 0.04 + 0.02 = 2.06.
        predictedPts_ = pts + frameDuration + frame.repeat * frameDuration * 0.5;

        // Thins the frames evenly before they are scaled. At a factor of 1.05 a kept frame costs
        // 0.05 more than it brings in, so about one frame in 21 is dropped; at 1 or below none
        // are.
        dropAccumulator_ += 1.0f;
        if (dropAccumulator_ < dropFactor_) {
            dropped_++;
            continue;
        }
        // At least 1 is taken off, so a factor below 1 does not save up credit that would delay
        // later dropping.
        dropAccumulator_ -= std::max(dropFactor_, 1.0f);

        // A full ring means decoding is ahead of the display, so the factor falls again, down to
        // 0.95.
        if (ringCount_ == 2) dropFactor_ = std::max(dropFactor_ * 0.95f, 0.95f);
        // Waits for a free slot that is not being shown: the refresh thread reads that slot's
        // pixels without the lock.
        ringCv_.wait(lock, [&] { return stop_.load() || (ringCount_ < 2 && !(presenting_ && ringWrite_ == ringRead_)); });
        if (stop_) break;
        RingEntry& e = ring_[ringWrite_];
        // The output size may have changed during the wait, so the buffer is fitted here, under
        // the same lock that SetOutputSize takes.
        const size_t need = size_t(outWidth_) * size_t(outHeight_) * 4;
        if (e.argb.size() != need) {
            try {
                e.argb.assign(need, 0);
            } catch (const std::bad_alloc&) {
                return;
            }
        }
        ScaleVideoPixels(local.data(), size_t(srcW) * 4, srcW, srcH, e.argb.data(), size_t(outWidth_) * 4,
                         outWidth_, outHeight_);
        e.width = outWidth_;
        e.height = outHeight_;
        e.pts = pts;

        // The first frame after a start or a flush is timed from now, not
        // from when the threads started.
        if (lastPts_ == -10000.0) frameTimer_ = Now();
        // For the first frame this is pts + 10000, which is out of range and falls back to
        // lastDelay_ = 0, so it is due at once. Steps backwards or of 10 seconds and more reuse
        // the last normal delay.
        double delay = pts - lastPts_;
        if (delay <= 0.0 || delay >= 10.0)
            delay = lastDelay_;
        else
            lastDelay_ = delay;
        lastPts_ = pts;
        if (withAudio_) {
            double audio = 0.0;
            bool valid;
            const double now = Now();
            {
                std::lock_guard<std::mutex> alock(audioMutex_);
                valid = AudioClockAt(now, &audio);
            }
            if (valid) {
                // When the frame's sound is heard, against when the frame
                // would be shown: further apart than 30 ms (less for short
                // frames), the wait is set so that they meet. Dropping the
                // wait or doubling it would leave slow videos up to a whole
                // frame away from their sound.
                const double off = (frameTimer_ + delay) - (now + (pts - audio));
                const double threshold = std::clamp(delay, 0.01, 0.03);
                if (std::fabs(off) < 10.0 && std::fabs(off) >= threshold) delay = std::max(0.0, delay - off);
            }
        }
        frameTimer_ += delay;
        e.displayTime = frameTimer_;
        // The ring has two slots, so flipping the lowest bit moves to the other one.
        ringWrite_ ^= 1;
        ringCount_++;
        refreshCv_.notify_all();
    }
}

// Holds ringMutex_ except while waiting or calling the sink. It must be released for those calls:
// a sink that asks for state() or PlayPosition() would otherwise deadlock on it.
void VideoEngine::RefreshThread() {
    std::unique_lock<std::mutex> lock(ringMutex_);
    while (!stop_) {
        if (paused_) {
            refreshCv_.wait_for(lock, std::chrono::milliseconds(10));
            continue;
        }
        if (ringCount_ == 0) {
            if (ended_ && !audioFinished_ && Now() - endTime_ >= kAudioTailSeconds) {
                // What the output held at the end has been heard by now.
                audioFinished_ = true;
                VideoSink* sink = sink_;
                lock.unlock();
                if (sink) sink->AudioFinished();
                lock.lock();
                continue;
            }
            // The end needs the video packets used up, the ring empty, and the sound both out of
            // its queue and handed over. ended_ is set before the sink is told, so one end is
            // reported once.
            if (videoDrained_ && audioQueue_.Empty() && !ended_ && AudioDrained()) {
                ended_ = true;
                endTime_ = Now();
                const double ms = MasterClock(Now()) * 1000.0;
                endPosition_ = ms <= 0.0 ? 0 : ms >= double(INT32_MAX) ? INT32_MAX : int32_t(ms);
                VideoSink* sink = sink_;
                const int32_t end = endPosition_;
                lock.unlock();
                if (sink) sink->VideoEnded(end);
                lock.lock();
                continue;
            }
            refreshCv_.wait_for(lock, std::chrono::milliseconds(1));
            continue;
        }
        RingEntry& e = ring_[ringRead_];
        double now = Now();
        // The wait may be cut short by a new frame, a flush, a resume or a stop, so the loop
        // starts over instead of going on with this entry.
        if (e.displayTime > now) {
            refreshCv_.wait_for(lock, std::chrono::duration<double>(e.displayTime - now));
            continue;
        }
        videoClockPts_ = e.pts;
        // Sets the video clock to this frame's pts at this moment, even if the frame is then
        // skipped.
        videoClockOffset_ = e.pts - now;
        // When the following frame is due: the other slot's time, or one predicted frame length
        // after this one if nothing else is ready.
        const double next =
            ringCount_ > 1 ? ring_[ringRead_ ^ 1].displayTime : e.displayTime + predictedPts_ - e.pts;
        bool show = true;
        // The next frame is already due, so this one is late. The drop factor rises by 5 percent,
        // which makes VideoThread drop more. With a successor waiting, the late frame is skipped
        // unless nothing was shown for a second; a lone frame is still shown up to half a second
        // late.
        if (now > next) {
            dropFactor_ *= 1.05f;
            if (ringCount_ == 1)
                show = now - e.displayTime <= kMaxLateness || now - lastShown_ >= kShowAtLeastEvery;
            else
                show = now - lastShown_ >= kShowAtLeastEvery;
        }
        if (show) {
            // The entry stays counted while it is shown, so the video thread
            // leaves it alone.
            VideoSink* sink = sink_;
            const uint32_t generation = flushGeneration_;
            presenting_ = true;
            lock.unlock();
            if (sink) sink->PresentFrame(e.argb.data(), size_t(e.width) * 4, e.width, e.height, e.pts);
            lock.lock();
            presenting_ = false;
            ringCv_.notify_all();
            presented_++;
            lastShown_ = Now();
            // The flush has already reset the read slot and the count; changing them again would
            // make the count negative.
            if (generation != flushGeneration_) continue;  // the ring was emptied meanwhile
        } else {
            dropped_++;
        }
        ringRead_ ^= 1;
        ringCount_--;
        ringCv_.notify_all();
    }
}

bool VideoEngine::AudioDrained() const {
    // Without sound there is nothing to wait for, so the video alone decides the end.
    if (!withAudio_) return true;
    std::lock_guard<std::mutex> lock(audioMutex_);
    return audioRead_ == audioBuffer_.size();
}

// Called by the sound output for more samples. It returns -1 while not playing, kVideoAudioEnded
// after the end, and otherwise the full byte count: what cannot be supplied, because of a pause or
// an empty queue, is filled with silence.
int64_t VideoEngine::FillAudio(uint8_t* dst, size_t bytes, double outputDelay) {
    if (stop_ || !started_) return -1;
    bool paused, ended;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        paused = paused_;
        ended = ended_;
    }
    std::lock_guard<std::mutex> lock(audioMutex_);
    // The end was posted only once every byte had been handed over.
    if (ended && audioRead_ == audioBuffer_.size() && audioQueue_.Empty()) return kVideoAudioEnded;
    size_t done = 0;
    const size_t frameBytes = size_t(std::max(info_.audioChannels, 1)) * 2;
    const double rate = double(std::max(info_.audioRate, 1));
    while (!paused && done < bytes) {
        if (audioRead_ == audioBuffer_.size()) {
            audioBuffer_.clear();
            audioRead_ = 0;
            QueueNode node;
            // Must not block, as the sound output is waiting; a missing packet ends the loop and
            // leaves silence.
            if (!audioQueue_.TryTake(&node)) break;
            std::lock_guard<std::mutex> slock(sourceMutex_);
            if (node.flush) {
                source_->FlushAudio();
                // Sound from the new place has another time, so both clocks are invalid until a
                // packet with a pts arrives. Until then MasterClock uses the video clock.
                audioClockValid_ = false;
                audioHeardValid_ = false;
                continue;
            }
            if (!source_->DecodeAudioFrame(node.packet, &audioBuffer_)) continue;
            if (node.packet.pts >= 0.0) {
                audioClock_ = node.packet.pts;
                audioClockValid_ = true;
            }
            // The buffer was emptied above, so its size is this packet's: 2205 mono samples at
            // 22050 Hz move the clock 0.1 s on, to the end of the packet.
            audioClock_ += double(audioBuffer_.size()) * 2.0 / (double(frameBytes) * rate);
            continue;
        }
        // Rounded down to whole 16-bit samples. For a request of 7 bytes, 6 are copied, the next
        // round gets n = 0 and stops, and the last byte becomes 0.
        const size_t n = std::min((audioBuffer_.size() - audioRead_) * 2, bytes - done) & ~size_t(1);
        if (n == 0) break;
        std::memcpy(dst + done, audioBuffer_.data() + audioRead_, n);
        audioRead_ += n / 2;
        done += n;
    }
    std::memset(dst + done, 0, bytes - done);
    if (!paused && audioClockValid_ && outputDelay >= 0.0) {
        // The end of what was handed over is heard after the output's delay
        // and the bytes handed over now.
        const double buffered = double(audioBuffer_.size() - audioRead_) / (double(frameBytes / 2) * rate);
        // The place heard right now: with the clock at 5.0, 0.2 s still buffered, a delay of 0.05
        // s and 0.1 s handed over now, it is 4.65. AudioClockAt counts on from here. A negative
        // delay leaves the old values in place.
        audioHeardPts_ = audioClock_ - buffered - outputDelay - double(done) / (double(frameBytes) * rate);
        audioHeardTime_ = Now();
        audioHeardValid_ = true;
    }
    return int64_t(bytes);
}

// ---------------------------------------------------------------- grabbing

ErrorCode VideoEngine::Grab(int64_t position, int32_t mode, int32_t skip, bool keep, std::vector<uint32_t>* pixels) {
    if (started_) return ERR_VIDPLAYING;
    if (mode != 0 && mode != 1) return ERR_WRONGUSAGE;
    std::lock_guard<std::mutex> lock(sourceMutex_);
    int64_t want;
    if (mode == 0) {
        if (position < 0) return ERR_VIDEOFRAME;
        // The source is read forwards only, so a frame at or before the last one grabbed needs a
        // rewind.
        if (rewindBeforePlay_ || lastGrabbed_ < 0 || position <= lastGrabbed_) {
            source_->FlushAudio();
            source_->FlushVideo();
            if (!source_->Seek(0, info_.seekByBytes != 0)) return ERR_VIDEOFRAME;
            lastGrabbed_ = -1;
        }
        // After frame 2, asking for frame 5 gives 5 - 3 = 2: frames 3 and 4 are passed and frame 5
        // is kept. After a rewind lastGrabbed_ is -1 and want equals the position.
        want = position - (lastGrabbed_ + 1);  // frames still to pass
    } else {
        if (!(info_.flags & kVideoSeekable)) return ERR_SEEKFORMAT;
        if (position < 0 || position > int64_t(info_.duration) - 1) return ERR_SEEKRANGE;
        source_->FlushAudio();
        source_->FlushVideo();
        int64_t pos = position;
        if (info_.seekByBytes) pos = VideoBytePosition(position, info_.duration, info_.streamSize, -1, 0, 0.0);
        if (pos < 0 || !source_->Seek(pos, info_.seekByBytes != 0)) return ERR_SEEKRANGE;
        want = position == 0 ? 1 : std::max<int64_t>(skip, 0);
        // A seek by time does not tell the frame number, so the next numbered grab has to count
        // from the start.
        lastGrabbed_ = -1;
    }
    const size_t n = size_t(info_.width) * size_t(info_.height);
    int64_t count = 0;
    bool have = false;
    VideoPacket packet;
    for (;;) {
        const int32_t r = source_->NextPacket(&packet);
        if (r != kPacketOk) {
            // Mode 1 near the end keeps the last frame it could decode.
            if (mode == 1 && have) break;
            return ERR_VIDEOFRAME;
        }
        if (packet.kind != PacketKind::kVideo) continue;
        VideoFrame f;
        if (!source_->DecodeVideoFrame(packet, &f)) return ERR_VIDEOFRAME;
        try {
            pixels->resize(n);
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        for (int32_t y = 0; y < info_.height; y++) {
            const uint8_t* row = f.pixels + size_t(y) * f.bytesPerRow;
            for (int32_t x = 0; x < info_.width; x++) {
                const uint8_t* p = row + size_t(x) * 4;
                (*pixels)[size_t(y) * size_t(info_.width) + size_t(x)] =
                    uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            }
        }
        have = true;
        if (count == want) break;
        count++;
    }
    if (mode == 0) lastGrabbed_ = position;
    rewindBeforePlay_ = !keep;
    return ERR_NONE;
}

// Runs through the whole source and passes pictures and sound to the hooks in file order. The
// hooks run with sourceMutex_ held, so they must not ask this engine for FrameCount or FormatName.
// Pictures that cannot be decoded are left out; an error from a hook ends the dump.
ErrorCode VideoEngine::Dump(const DumpHooks& hooks, bool* stopped) {
    if (stopped) *stopped = false;
    if (started_) return ERR_VIDPLAYING;
    std::lock_guard<std::mutex> lock(sourceMutex_);
    source_->FlushAudio();
    source_->FlushVideo();
    if (!source_->Seek(0, info_.seekByBytes != 0)) return ERR_VIDEOFRAME;
    // Set before the loop, so the next play rewinds however the dump ends.
    rewindBeforePlay_ = true;
    lastGrabbed_ = -1;
    VideoPacket packet;
    std::vector<int16_t> pcm;
    while (source_->NextPacket(&packet) == kPacketOk) {
        ErrorCode err = ERR_NONE;
        if (packet.kind == PacketKind::kVideo) {
            VideoFrame f;
            if (source_->DecodeVideoFrame(packet, &f)) {
                // The pump runs before a picture is handed on. If it asks to stop, that picture is
                // not delivered, and the pump's own error, possibly none, is returned.
                if (hooks.pump && hooks.pump(&err)) {
                    if (stopped) *stopped = true;
                    return err;
                }
                if (hooks.onFrame) err = hooks.onFrame(f.pixels, f.bytesPerRow);
            }
        } else {
            pcm.clear();
            if (source_->DecodeAudioFrame(packet, &pcm) && !pcm.empty() && hooks.onAudio)
                err = hooks.onAudio(pcm.data(), pcm.size());
        }
        if (err) return err;
    }
    return ERR_NONE;
}

// ---------------------------------------------------------------- WAVE dump

namespace {

// Writes the lowest n bytes, lowest first, on every host: 44100 in 2 bytes is 44 AC.
void PutLE(uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Writes a 44-byte PCM header whose two size fields, at offsets 4 and 40, stay 0 until Finish
// knows the length. Samples are 16 bits wide, so mono at 22050 Hz has 2 bytes per frame and 44100
// per second.
ErrorCode WaveDumpWriter::Open(const char* path, int32_t channels, int32_t rate) {
    file_ = out_.Begin(path) ? out_.stream() : nullptr;
    if (!file_) {
        SetErrorArg(path);
        return ERR_WRITEFILE;
    }
    const uint32_t align = channels == 2 ? 4 : 2;
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    PutLE(h + 16, 16, 4);
    PutLE(h + 20, 1, 2);
    PutLE(h + 22, uint32_t(channels), 2);
    PutLE(h + 24, uint32_t(rate), 4);
    PutLE(h + 28, uint32_t(rate) * align, 4);
    PutLE(h + 32, align, 2);
    PutLE(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) return ERR_WRITE;
    return ERR_NONE;
}

// Converts up to 2048 samples at a time through a small buffer, so the file is little-endian on
// every host. dataBytes_ grows after a block is fully written, and Finish takes both sizes from
// it.
ErrorCode WaveDumpWriter::Write(const int16_t* pcm, size_t samples) {
    if (!file_) return ERR_WRITE;
    uint8_t buf[4096];
    while (samples) {
        const size_t n = std::min(samples, sizeof buf / 2);
        for (size_t i = 0; i < n; i++) PutLE(buf + 2 * i, uint16_t(pcm[i]), 2);
        if (std::fwrite(buf, 1, n * 2, file_) != n * 2) return ERR_WRITE;
        dataBytes_ += n * 2;
        pcm += n;
        samples -= n;
    }
    return ERR_NONE;
}

// Pads the data to a multiple of 4, fills in the sizes and then commits the file, or discards it
// on an error. For 10 data bytes 2 zeros are added: offset 4 gets 12 + 36 = 48, the file length
// less 8, and offset 40 gets the unpadded 10.
ErrorCode WaveDumpWriter::Finish() {
    if (!file_) return ERR_WRITE;
    const uint64_t padded = (dataBytes_ + 3) & ~uint64_t(3);
    const uint8_t zeros[4] = {};
    ErrorCode err = ERR_NONE;
    if (padded != dataBytes_ && std::fwrite(zeros, 1, size_t(padded - dataBytes_), file_) != padded - dataBytes_)
        err = ERR_WRITE;
    // The sizes are 32-bit fields: a longer dump keeps the largest value.
    uint8_t v[4];
    PutLE(v, uint32_t(std::min<uint64_t>(padded + 36, UINT32_MAX)), 4);
    if (!err && (std::fseek(file_, 4, SEEK_SET) != 0 || std::fwrite(v, 1, 4, file_) != 4)) err = ERR_WRITE;
    PutLE(v, uint32_t(std::min<uint64_t>(dataBytes_, UINT32_MAX)), 4);
    if (!err && (std::fseek(file_, 40, SEEK_SET) != 0 || std::fwrite(v, 1, 4, file_) != 4)) err = ERR_WRITE;
    // Cleared on both paths, so a later Write or Finish returns ERR_WRITE.
    file_ = nullptr;
    if (err) out_.Discard();
    else if (!out_.Commit()) err = ERR_CLOSEFILE;
    return err;
}

}  // namespace tb::anim
