// The video engine: plays one video source. A decoder thread demultiplexes
// the source into an audio and a video packet queue, a video thread decodes
// frames into a ring of two and times them, and a refresh thread hands due
// frames to the output. Sound is pulled by the audio output through
// FillAudio, which also keeps the audio clock that the video follows.
//
// The engine never calls the script machine: frames and the end of the
// stream go to a VideoSink that the caller provides (a display, a layer or a
// test). The script thread only opens, plays, pauses, resumes, seeks, stops,
// resizes and grabs.
#pragma once

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "anim/video/video_source.h"
#include "common/error_codes.h"
#include "platform/files/replace_file.h"

namespace tb::anim {

// Where the refresh thread delivers its work. Both calls come from the
// refresh thread; they must not call back into the engine's control
// functions (Play, Stop, ...).
class VideoSink {
public:
    virtual ~VideoSink() = default;
    // A frame of A, R, G, B bytes per pixel, due now.
    virtual void PresentFrame(const uint8_t* argb, size_t bytesPerRow, int32_t width, int32_t height,
                              double pts) = 0;
    // The stream has ended and its last frame was shown (once per play).
    virtual void VideoEnded(int32_t endPositionMs) = 0;
    // A little after the end, once the sound handed over has been heard:
    // the audio output may be released.
    virtual void AudioFinished() {}
};

// FillAudio's result once the stream has ended and all its sound was
// handed over: the output stops pulling.
constexpr int64_t kVideoAudioEnded = -2;

// Engine states as the video objects see them.
enum class VideoPlayState : int32_t { kStopped = 0, kPlaying = 1, kPaused = 2, kEnded = 4 };

// Estimated byte position of t milliseconds: t / duration x size when both
// are known, else from the current position at the given byte rate; -1 when
// neither can be told. Negative results become 0.
int64_t VideoBytePosition(int64_t ms, int32_t durationMs, int64_t streamSize, int64_t currentBytes,
                          int64_t currentMs, double bytesPerSecond);

// Copies (scaling by nearest neighbour when the sizes differ) A, R, G, B
// pixels.
void ScaleVideoPixels(const uint8_t* src, size_t srcStride, int32_t srcW, int32_t srcH, uint8_t* dst,
                      size_t dstStride, int32_t dstW, int32_t dstH);

// A 16-bit PCM WAVE file written as the samples arrive; Finish pads the
// data to a multiple of 4 bytes and writes the sizes (the RIFF size counts
// the padding, the data size does not) and puts the file in the target's
// place; a dump that is not finished leaves the target as it was.
class WaveDumpWriter {
public:
    WaveDumpWriter() = default;
    ~WaveDumpWriter() = default;
    WaveDumpWriter(const WaveDumpWriter&) = delete;
    WaveDumpWriter& operator=(const WaveDumpWriter&) = delete;
    // ERR_WRITEFILE (the name as error argument).
    [[nodiscard]] ErrorCode Open(const char* path, int32_t channels, int32_t rate);
    [[nodiscard]] ErrorCode Write(const int16_t* pcm, size_t samples);
    [[nodiscard]] ErrorCode Finish();

private:
    platform::FileReplacement out_;
    std::FILE* file_ = nullptr;  // out_'s stream while open
    uint64_t dataBytes_ = 0;
};

class VideoEngine {
public:
    // Opens path with the sources the loader string selects ("inbuilt",
    // "native", "plugin", combined with '|'; empty: all). 0, or
    // ERR_LOADVIDEO when no source accepts the file.
    [[nodiscard]] static ErrorCode Open(const char* path, const char* loaders, const char* adapters,
                                       std::unique_ptr<VideoEngine>* out);
    // A given source (a plug-in's), for callers that open their own.
    explicit VideoEngine(std::unique_ptr<VideoSource> source, const VideoInfo& info);
    ~VideoEngine();
    VideoEngine(const VideoEngine&) = delete;
    VideoEngine& operator=(const VideoEngine&) = delete;

    const VideoInfo& info() const { return info_; }
    bool hasAudio() const { return info_.audioChannels == 1 || info_.audioChannels == 2; }
    int64_t FrameCount() const;
    const char* FormatName() const;
    // The loader that opened the stream: a video plug-in's name or "inbuilt".
    const char* LoaderName() const { return loaderName_.c_str(); }

    // Starts playback to sink at width x height (0: the native size). With
    // withAudio the caller's audio output pulls FillAudio and the video
    // follows the audio clock. ERR_SEEKRANGE when a pending seek fails,
    // ERR_THREAD, ERR_MEM, ERR_VIDPLAYING when already started.
    [[nodiscard]] ErrorCode Play(VideoSink* sink, int32_t width, int32_t height, bool withAudio);
    // Ends the threads; the next Play starts from 0 unless a seek is pending.
    void Stop();
    // ERR_VIDNOTPLAYING / ERR_VIDNOTPAUSED.
    [[nodiscard]] ErrorCode Pause();
    [[nodiscard]] ErrorCode Resume();
    // ERR_SEEKFORMAT when the source cannot seek, ERR_SEEKRANGE beyond the
    // end. Stopped: taken at the next Play. Paused: the frame at the new
    // position goes to the sink at once (on the calling thread) and the
    // video stays paused there.
    [[nodiscard]] ErrorCode Seek(int64_t ms);
    // Changes the output size; frames decoded from now on have it.
    [[nodiscard]] ErrorCode SetOutputSize(int32_t width, int32_t height);
    VideoPlayState state() const;
    // Milliseconds.
    int32_t PlayPosition() const;

    // Decodes one frame while stopped. mode 0: frame number (from 0);
    // mode 1: milliseconds, then `skip` more frames (1 at position 0).
    // Pixels are 0xAARRGGBB. ERR_VIDPLAYING, ERR_SEEKRANGE, ERR_VIDEOFRAME,
    // ERR_WRONGUSAGE for another mode.
    [[nodiscard]] ErrorCode Grab(int64_t position, int32_t mode, int32_t skip, bool keep,
                                std::vector<uint32_t>* pixels);

    // Reads the whole video without threads while stopped: before every
    // decoded frame the pump is asked (true stops the dump with *error,
    // ERR_NONE for a quit, and sets *stopped), then the frame (A, R, G, B
    // bytes) goes to onFrame; every decoded stretch of PCM goes to onAudio.
    // An error of a callback ends the dump and is returned. ERR_VIDPLAYING
    // while playing. Unset hooks are skipped.
    struct DumpHooks {
        std::function<bool(ErrorCode* error)> pump;
        std::function<ErrorCode(const uint8_t* argb, size_t bytesPerRow)> onFrame;
        std::function<ErrorCode(const int16_t* pcm, size_t samples)> onAudio;
    };
    [[nodiscard]] ErrorCode Dump(const DumpHooks& hooks, bool* stopped = nullptr);

    // The audio output asks for bytes of 16-bit PCM (the source's channel
    // count and rate). Silence while paused, ended or starved; -1 once
    // stopped, kVideoAudioEnded once the stream ended and every byte of
    // its sound was handed over. outputDelay: seconds of sound the output holds that were not
    // heard yet (negative: unknown); with it the audio clock follows what
    // is heard rather than what was handed over. Any thread.
    int64_t FillAudio(uint8_t* dst, size_t bytes, double outputDelay = -1.0);

    // Counters for tests and benchmarks.
    int64_t framesPresented() const { return presented_.load(); }
    int64_t framesDropped() const { return dropped_.load(); }

private:
    struct QueueNode {
        bool flush = false;
        VideoPacket packet;
    };
    class PacketQueue {
    public:
        void Put(QueueNode node);
        // Blocks until a node arrives, the queue ends or stop is set.
        bool Take(QueueNode* out, const std::atomic<bool>& stop);
        bool TryTake(QueueNode* out);
        void Clear();
        void SetEnd(bool end);
        bool Empty() const;
        size_t Bytes() const;
        void Wake();

    private:
        mutable std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<QueueNode> nodes_;
        size_t bytes_ = 0;
        bool end_ = false;
    };
    struct RingEntry {
        std::vector<uint8_t> argb;
        int32_t width = 0, height = 0;
        double pts = 0.0;
        double displayTime = 0.0;
    };

    void DecoderThread();
    void VideoThread();
    void RefreshThread();
    void ResetClocks(double now);
    double MasterClock(double now) const;  // under ringMutex_
    // The audio clock at now; false while it is not known. Under audioMutex_.
    bool AudioClockAt(double now, double* clock) const;
    bool RewindSource();
    // Play, paused at pausedAtMs when that is not negative.
    [[nodiscard]] ErrorCode Start(VideoSink* sink, int32_t width, int32_t height, bool withAudio, int64_t pausedAtMs);
    [[nodiscard]] ErrorCode SeekWhilePaused(int64_t ms);
    // Whether every byte of sound taken from the queue was handed over.
    bool AudioDrained() const;

    std::unique_ptr<VideoSource> source_;
    std::string loaderName_ = "inbuilt";
    VideoInfo info_;
    mutable std::mutex sourceMutex_;  // every call into source_

    // Control, set by the script thread.
    std::atomic<bool> started_{false};
    bool withAudio_ = false;
    VideoSink* sink_ = nullptr;
    int64_t pendingSeek_ = -1;
    bool rewindBeforePlay_ = false;
    int32_t storedPosition_ = 0;
    int64_t lastGrabbed_ = -1;
    std::thread decoder_, video_, refresh_;
    std::atomic<bool> stop_{false};

    PacketQueue audioQueue_, videoQueue_;
    std::mutex seekMutex_;
    int64_t seekRequest_ = -1;  // under seekMutex_
    std::atomic<bool> endOfStream_{false};

    // Ring, clocks and state: under ringMutex_.
    mutable std::mutex ringMutex_;
    std::condition_variable ringCv_;     // an entry became free, or stop
    std::condition_variable refreshCv_;  // an entry arrived, or stop / flush
    RingEntry ring_[2];
    int32_t ringCount_ = 0, ringRead_ = 0, ringWrite_ = 0;
    int32_t outWidth_ = 0, outHeight_ = 0;
    bool paused_ = false, ended_ = false;
    bool presenting_ = false;   // the refresh thread shows ring_[ringRead_] unlocked
    bool videoDrained_ = false; // the video queue ended and is empty
    uint32_t flushGeneration_ = 0;
    int32_t endPosition_ = 0;
    double endTime_ = 0.0;
    bool audioFinished_ = false;  // the sink was told AudioFinished
    double pauseStart_ = 0.0;
    double frameTimer_ = 0.0, lastPts_ = -10000.0, lastDelay_ = 0.0, predictedPts_ = 0.0;
    double videoClockPts_ = 0.0, videoClockOffset_ = 0.0;
    double lastShown_ = 0.0;
    float dropFactor_ = 1.0f, dropAccumulator_ = 0.0f;

    // Audio: under audioMutex_.
    mutable std::mutex audioMutex_;
    std::vector<int16_t> audioBuffer_;
    size_t audioRead_ = 0;
    double audioClock_ = 0.0;
    bool audioClockValid_ = false;
    // What was heard at the last pull that told the output's delay.
    bool audioHeardValid_ = false;
    double audioHeardPts_ = 0.0, audioHeardTime_ = 0.0;
    double pausedClock_ = 0.0;  // under ringMutex_

    std::atomic<int64_t> presented_{0}, dropped_{0};
};

}  // namespace tb::anim
