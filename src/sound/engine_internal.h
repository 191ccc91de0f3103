// State shared by the audio engine and its back-ends. Not for other users.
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

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "sound/alsa_output.h"
#include "sound/audio_adapter.h"
#include "sound/audio_backend.h"
#include "sound/audio_engine.h"
#include "sound/module_player.h"

namespace tb::sound::detail {

struct PcmDevice;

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
    void* pcm = nullptr;  // the PCM of the sample thread's back-ends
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
    // Modules: the script-visible player, and with ALSA a private copy that
    // renders ahead into ring while the visible one is advanced by the time
    // heard.
    ModulePlayer* module = nullptr;
    ModulePlayerPtr renderModule;
    std::vector<int16_t> ring;
    uint32_t ringFill = 0;
    int64_t syncedFrames = 0;
    int64_t renderedFrames = 0;
    // Video sound: the engine's pull, a block of pulled PCM (framePos is
    // the frames of it written), the frames handed to the device since the
    // start (triggerBaseNs: the first write) and the rate.
    VideoAudioFill videoPull;
    std::vector<uint8_t> videoBlock;
    uint32_t videoBlockFrames = 0;
    int64_t videoWritten = 0;
    uint32_t videoRate = 0;
    // Adapter output: the adapter's channel handle, and when a finished
    // sound is reclaimed (one second after its last frame was handed over).
    uintptr_t adapterChannel = 0;
    int64_t endNs = 0;
    // Held by the mixer callback while it works on the channel; never held
    // while the adapter is called.
    std::mutex mixLock;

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
    // The back-end the device was opened with (null while closed), the
    // device of its PCMs (the sample thread's back-ends), and the adapter
    // with its device (the adapter back-end).
    const AudioBackend* backend = nullptr;
    const PcmDevice* device = nullptr;
    AudioAdapter* adapter = nullptr;
    uintptr_t adapterDevice = 0;
};

EngineState& Engine();

// The sample thread's back-ends, ALSA and files (alsa_output.cpp).
ErrorCode StartSampleThread();
void StopSampleThread();
ErrorCode OpenSampleAlsa(AudioChannel& ch, uint32_t pitch);
ErrorCode StartMusicAlsa(AudioChannel& ch);
ErrorCode StartModuleAlsa(AudioChannel& ch);
ErrorCode StartVideoAlsa(AudioChannel& ch);
// Stops a music channel on either output (table lock held by the caller).
void StopMusicAlsa(AudioChannel& ch, bool pause, int32_t* loop, int32_t* frame);
void CloseAlsaChannel(AudioChannel& ch);
// Closes the channel's PCM or frees its adapter channel; kind 0.
void CloseChannelOutput(AudioChannel& ch);

// Music streams on either output: the double buffer with its first half
// read and, unless the stream ends within it, the feeder thread.
ErrorCode PrepareMusicFeed(AudioChannel& ch);
// Copies up to frames frames of the music into out, switching halves when
// the feeder has the next one ready; returns the frames copied (fewer at the
// end, or when the next half is not ready yet). Sets finished at the end.
uint32_t TakeMusicFrames(AudioChannel& ch, uint8_t* out, uint32_t frames);

// Adapter side (adapter_output.cpp).
ErrorCode OpenAdapterDevice(EngineState& e);
void CloseAdapterDevice(EngineState& e);
ErrorCode StartSampleAdapter(AudioChannel& ch, uint32_t pitch, int32_t volume);
ErrorCode StartModuleAdapter(AudioChannel& ch, int32_t volume);
ErrorCode StartMusicAdapter(AudioChannel& ch, int32_t volume);
ErrorCode StartVideoAdapter(AudioChannel& ch, int32_t volume);
// Sends volume, panning and pitch (-1 = not sent) as channel tags.
void SendAdapterAttributes(AudioChannel& ch, int32_t pitch, int32_t volume, int32_t panning);
// Frees adapter channels whose sound ended more than a second ago; returns
// the music records of the music channels among them.
void ServiceAdapterChannels(std::vector<void*>* endedMusic);

}  // namespace tb::sound::detail
