// The audio engine: the fixed array of audio channels through which every
// sample and music stream plays, and the queue of audio events (sample
// loop 6, sample end 5, music end 7, video end 8) that the event dispatcher
// hands to the script's handlers.
//
// The output is one of the audio back-ends (audio_backend.h): ALSA
// (alsa_output.h) or the file back-end, where every channel gets its own PCM
// and one sample thread writes all of them; or, when an audio adapter is
// installed before the device opens (audio_adapter.h), the adapter, which
// pulls every channel's PCM through the mixer callback. Every function here runs on the main
// thread unless it says otherwise; the channel table is shared with the
// sample thread under the table lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "sound/module_player.h"
#include "sound/sample_buffer.h"
#include "sound/sound_stream.h"

namespace tb::sound {

enum AudioEventCode : uint32_t {
    kEventSampleEnd = 5,
    kEventSampleLoop = 6,
    kEventMusicEnd = 7,
    kEventVideoEnd = 8,
};

enum ChannelKind : int32_t {
    kChannelFree = 0,
    kChannelReserved = 1,
    kChannelSample = 2,
    kChannelModule = 3,
    kChannelMusic = 4,
    kChannelVideo = 5,
};

struct AudioEvent {
    uint32_t code = 0;
    kernel::ObjectID id;
    int32_t position = 0;  // ms
    int32_t count = 0;
};

struct EngineSettings {
    int32_t numChannels = 0;          // 0: the default of 8
    std::string deviceName = "default";  // PCM of the sample channels
};

// Creates the locks; 0 or ERR_SEMAPHORE. Called by the library opener.
ErrorCode InitAudioEngine();
// Opens the output once: 0, ERR_OPENAUDIO (no ALSA, bad channel count),
// ERR_MEM or ERR_THREAD.
ErrorCode OpenAudioDevice(const EngineSettings& settings);
bool AudioDeviceOpen();
int32_t AudioChannelCount();
// Stops every channel and the sample thread.
void CloseAudioDevice();
// Frees the queued events and the channel array (after CloseAudioDevice).
void FreeAudioEngine();

// Any thread. Appends one event when its handler flag is set (position =
// loopMs * (count - 1), plus extraMs for code 5); with wake, wakes the main
// loop's wait.
void PostAudioEvent(uint32_t code, const kernel::ObjectID& id, int32_t loopMs, int32_t count,
                    int32_t extraMs, bool wake);
// Takes the oldest event; false (out untouched) when there is none.
bool TakeAudioEvent(AudioEvent* out);
// "onsampleloop", "onsampleend", "onmusicend", "onvideoend"; others ignored.
void SetAudioEventHandler(const char* name, uint32_t value);
uint32_t AudioEventHandlerSet(uint32_t code);

// Reclaims channels whose output has ended: music that drained is torn
// down here (with the music-ended handler called first). The event pump
// calls it on every pass.
void ServiceAudioChannels();
// Called on the main thread for every music that ended by itself, before
// its channel is freed, with the pointer given to PlayMusicChannel.
void SetMusicEndedHandler(std::function<void(void* music)> handler);

// Reserves and prepares a channel for a sample (kind 1). timeMs -1 plays
// times loops (0 = until stopped); else whole loops covering timeMs.
// ERR_NOCHANNEL, ERR_OPENAUDIO, ERR_ALSAPCM.
ErrorCode PlaySampleChannel(SampleBuffer* sample, const kernel::ObjectID& id, uint32_t pitch,
                                         int32_t volume, int32_t panning, int32_t timeMs, int32_t times);
// The loop arithmetic of PlaySampleChannel, for tests: loopMs of the sample
// and the loops and extra milliseconds of a play.
void SampleLoopPlan(uint32_t frames, uint32_t pitch, int32_t timeMs, int32_t times, int32_t* loopMs,
                    int32_t* loops, int32_t* extraMs);
// Every reserved channel starts (all in the same pass of the sample thread).
void StartReservedChannels();
// Every reserved channel is closed and freed (a failed PlaySample).
void ReleaseReservedChannels();
// nullptr: every sample channel.
void StopSampleChannels(const SampleBuffer* sample);
bool SampleHasChannel(const SampleBuffer* sample);
// ms since the first frame was handed over, completed loops; false when no
// channel plays it.
bool GetSamplePlayPosition(const SampleBuffer* sample, int32_t* ms, int32_t* completedLoops);
// -1 = unchanged. With ALSA only the volume is applied.
void SetSampleChannelAttrs(const SampleBuffer* sample, int32_t pitch, int32_t volume, int32_t panning);
void SetMusicChannelVolume(const SoundStream* stream, int32_t volume);

// Starts a music stream on a free channel. music is handed back to the
// music-ended handler. ERR_NOCHANNEL, ERR_OPENAUDIO, ERR_ALSAPCM, ERR_MEM,
// ERR_THREAD.
ErrorCode PlayMusicChannel(SoundStream* stream, const kernel::ObjectID& id, int32_t times,
                                        int32_t loop, int32_t volume, void* music);
// Stops the channel of a stream (none: 0). With pause the position is kept
// (frame and loop returned), else it goes back to 0.
ErrorCode StopMusicOutput(SoundStream* stream, bool pause, int32_t* loop, int32_t* frame);
bool StreamHasChannel(const SoundStream* stream);

// Modules (the script-visible player; it stays the caller's). ERR_NOCHANNEL,
// ERR_OPENAUDIO, ERR_ALSAPCM, ERR_MEM, ERR_ALLOCCHANNEL.
ErrorCode PlayModuleChannel(ModulePlayer* module, const kernel::ObjectID& id, int32_t volume,
                                         void* music);
// Stops the module's channel (none: 0); without pause the module starts
// again from position 0 next time.
ErrorCode StopModuleOutput(ModulePlayer* module, bool pause);
// op 2: song position, op 1: pattern row (-1 when no channel plays the
// module); op 0: jump to song position value, row 0 (beyond the song: 0).
int32_t ModuleControl(ModulePlayer* module, int32_t op, int32_t value);
void SetModuleChannelVolume(const ModulePlayer* module, int32_t volume);
bool ModuleHasChannel(const ModulePlayer* module);
// Whether the open device is an audio adapter.
bool AudioAdapterOutput();

// Video sound (channel kind 5): 16-bit native-order PCM of channels (1 or
// 2) at rate, pulled through fill on the output's thread. fill gets the
// bytes wanted and the seconds of sound the output already holds that were
// not heard yet (-1 when that cannot be told); it returns the bytes it
// delivered (silence included), or -1 once the video stopped. Only a few
// tens of milliseconds are pulled ahead of what is heard, so that the
// video's audio clock stays close to the sound. ERR_NOCHANNEL,
// ERR_OPENAUDIO, ERR_ALSAPCM, ERR_ALLOCCHANNEL, ERR_MEM, ERR_WRONGUSAGE.
using VideoAudioFill = std::function<int64_t(uint8_t* dst, size_t bytes, double outputDelay)>;
ErrorCode OpenVideoAudioChannel(const kernel::ObjectID& id, int32_t rate, int32_t channels,
                                             int32_t volume, VideoAudioFill fill, int32_t* slot);
// Stops and frees the channel; fill is not called once this returns.
void CloseVideoAudioChannel(int32_t slot);
void SetVideoAudioVolume(int32_t slot, int32_t volume);

}  // namespace tb::sound
