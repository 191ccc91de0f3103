// Audio back-ends: what the audio engine asks of whatever plays its
// channels, as one table per back-end. `alsa` gives every channel a PCM of
// its own that the sample thread writes; `file` does the same with PCMs
// that keep time by the clock and write what would be played to files (one
// pcmN.raw per PCM, with a pcmN.log of what was done to it, in the folder
// TB_AUDIO_FILE_DIR names; nothing is written without it); `adapter` hands
// every channel to the installed audio adapter, which pulls it.
//
// The engine picks the adapter back-end when an adapter is installed as the
// device opens, else the system back-end: `alsa`, or the one the
// environment variable TB_AUDIO_BACKEND names (`file` for tests). Unset
// entries do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"

namespace tb::sound {

struct EngineSettings;

namespace detail {
struct AudioChannel;
}

struct AudioBackend {
    const char* name = "";
    // The channel count of a device opened with these settings.
    int32_t (*Channels)(const EngineSettings& settings) = nullptr;
    // Opening and closing the device (the channel table exists already and
    // outlives it).
    ErrorCode (*Open)() = nullptr;
    void (*Close)() = nullptr;
    // Starting a channel that the engine filled in: a sample at pitch (it
    // stays reserved until StartReservedChannels), a music stream, a module
    // or video sound, at volume 0..64. A failed start leaves the channel
    // free or for the caller to clear.
    ErrorCode (*StartSample)(detail::AudioChannel& ch, uint32_t pitch, int32_t volume) = nullptr;
    ErrorCode (*StartMusic)(detail::AudioChannel& ch, int32_t volume) = nullptr;
    ErrorCode (*StartModule)(detail::AudioChannel& ch, int32_t volume) = nullptr;
    ErrorCode (*StartVideo)(detail::AudioChannel& ch, int32_t volume) = nullptr;
    // Ends a channel's output (kind 0; the caller clears the rest).
    void (*CloseChannel)(detail::AudioChannel& ch) = nullptr;
    // Volume, panning and pitch (-1 = unchanged) of a playing channel.
    void (*SetAttributes)(detail::AudioChannel& ch, int32_t pitch, int32_t volume, int32_t panning) = nullptr;
    // Main thread: tears down the channels whose sound ended and adds the
    // music records of the music channels among them to ended.
    void (*Service)(std::vector<void*>* endedMusic) = nullptr;
};

// The entries.
const AudioBackend& AlsaAudioBackend();
const AudioBackend& FileAudioBackend();
const AudioBackend& AdapterAudioBackend();

// The back-end the engine uses without an adapter.
const AudioBackend& SystemAudioBackend();
// Chooses the system back-end by name (`alsa` or `file`); false (and no
// change) for a name that is none. Takes effect at the next opening.
bool SelectAudioBackend(const char* name);
// The folder the file back-end writes into (empty: none); initially
// TB_AUDIO_FILE_DIR.
void SetAudioFileDirectory(const char* path);

// Faults the file back-end's PCMs play, so that the output's recovery can
// be seen: opening refused, configuration stage failStage (1 to 8) refused,
// and the writeNumber-th write of every PCM answered with writeError (-32
// leaves the PCM in underrun until prepared, -86 suspended until resumed,
// which answers -11 resumeAgain times first).
struct AudioFileFaults {
    bool refuseOpen = false;
    int32_t failStage = 0;
    int32_t writeNumber = 0;
    int32_t writeError = 0;
    int32_t resumeAgain = 0;
};
void SetAudioFileFaults(const AudioFileFaults& faults);

}  // namespace tb::sound
