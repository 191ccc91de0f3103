// State shared by the audio engine and its ALSA output. Not for other users.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/object_registry.h"
#include "sound/alsa_output.h"
#include "sound/audio_engine.h"

namespace tb::sound::detail {

struct LoopNotice {
    int64_t dueNs = 0;
    int32_t loop = 0;
};

// Feeder state of a music channel; allocated per play so that its mutex and
// condition are fresh every time.
struct Feeder {
    std::thread thread;
    std::mutex lock;
    std::condition_variable cond;
    bool work = false;
    bool stop = false;
    bool filled = false;   // the half last asked for is ready
    uint32_t half = 0;     // 0: fills the second half next; 1: the first
};

struct AudioChannel {
    std::atomic<int32_t> kind{kChannelFree};
    SampleBuffer* sample = nullptr;
    SoundStream* stream = nullptr;
    kernel::ObjectID id;
    int32_t loops = 0;
    int32_t loop = 0;
    int32_t extraMs = 0;
    int32_t loopMs = 0;
    uint32_t framePos = 0;
    std::atomic<int32_t> volume{64};
    bool startPending = false;
    int64_t playStartNs = 0;
    bool finished = false;
    bool ended = false;  // music drained: the main thread tears it down
    void* music = nullptr;
    snd_pcm_t* pcm = nullptr;
    uint32_t deviceFrames = 0;
    uint32_t bufferUs = 0;  // the device buffer in microseconds
    int64_t writeEndNs = 0;
    int64_t triggerBaseNs = 0;  // monotonic time the first loop was heard
    // What is written: the sample's or stream's format.
    int32_t formatCode = 0;
    uint32_t flags = 0;
    uint32_t bytesPerFrame = 0;
    // Loop notices due (the sample thread posts them when they are heard).
    LoopNotice notices[8];
    int32_t noticeCount = 0;
    // Music streams.
    std::vector<uint8_t> doubleBuffer;
    uint8_t* playBuffer = nullptr;
    uint32_t playFrames = 0;
    uint32_t halfFrames = 0;
    bool singleBuffer = false;
    uint32_t nextFrames = 0;
    uint32_t nextBytes = 0;
    std::atomic<int32_t> endState{0};
    std::unique_ptr<Feeder> feeder;

    void Clear();
};

struct EngineState {
    std::recursive_mutex eventLock;
    std::deque<AudioEvent> events;
    std::atomic<uint32_t> handlerFlags[4] = {};
    bool deviceOpen = false;
    int32_t channelCount = 8;
    std::unique_ptr<AudioChannel[]> channels;
    std::function<void(void*)> musicEnded;
    // Set by the sample thread when a music channel ended, so that the
    // pump's ServiceAudioChannels looks at the table only then.
    std::atomic<bool> channelEnded{false};
    // ALSA.
    std::recursive_mutex tableLock;
    std::mutex rewindLock;
    std::atomic<bool> threadStop{false};
    std::atomic<bool> threadStarted{false};
    std::thread thread;
    char deviceName[256] = "default";
};

EngineState& Engine();

// ALSA side (alsa_output.cpp).
uint32_t StartSampleThread();
void StopSampleThread();
uint32_t OpenSampleAlsa(AudioChannel& ch, uint32_t pitch);
uint32_t StartMusicAlsa(AudioChannel& ch);
// Stops a music channel (table lock held by the caller).
void StopMusicAlsa(AudioChannel& ch, bool pause, int32_t* loop, int32_t* frame);
void CloseAlsaChannel(AudioChannel& ch);

}  // namespace tb::sound::detail
