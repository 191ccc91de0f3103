// The sample and music objects: their records, the two object lists, the
// current and paused music, and what finding, adding, stopping and freeing
// them takes. Scripts reach them through the sound library's commands; the
// video engine opens the output through EnsureAudioDevice.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "sound/audio_engine.h"
#include "sound/module_player.h"
#include "sound/sample_buffer.h"
#include "sound/sound_stream.h"

namespace tb::sound {

struct SampleRecord : kernel::ObjectHeader {
    SampleBufferPtr pcm;
    int32_t volume = 64;
    int32_t pitch = 0;
    int32_t formatCode = 0;
    int32_t size = 0;
    int32_t panning = 128;
    uintptr_t loader = 0;
};

enum MusicState : int32_t { kStopped = 0, kPlaying = 1, kPaused = 2 };
enum MusicKind : int32_t { kMusicStream = 1, kMusicModule = 2 };

struct MusicRecord : kernel::ObjectHeader {
    std::string fileName;
    SoundStreamPtr source;    // kind 1
    ModulePlayerPtr module;   // kind 2
    int32_t kind = 1;
    int32_t state = kStopped;
    int32_t volume = 64;
    int32_t times = 1;
    int32_t loop = 1;
    int32_t pausedFrame = 0;
    uint32_t scriptFed = 0;
    uint32_t seekable = 1;
    uint32_t subsongs = 1;
    uint32_t subsong = 1;
    uintptr_t loader = 0;
    std::string loaderName;
    std::string adapter;
};

struct SoundObjects {
    kernel::ObjectHeader* samples = nullptr;
    kernel::ObjectHeader* musics = nullptr;
    uint32_t noSound = 0;
    MusicRecord* currentMusic = nullptr;
    MusicRecord* pausedMusic = nullptr;
    int32_t heartbeatHolders = 0;
    // The id handed to event callbacks (the message points at it).
    kernel::ObjectID eventId;
};

SoundObjects& Sounds();

// Empties the state and registers both lists with the object index.
[[nodiscard]] ErrorCode OpenSoundObjects();

// Opens the output when needed; false (and no sound from then on) when it
// cannot be opened or sound is off.
bool EnsureAudioDevice(const EngineSettings& settings);

[[nodiscard]] ErrorCode FindSample(const kernel::ObjectID& id, SampleRecord** out);
[[nodiscard]] ErrorCode FindMusic(const kernel::ObjectID& id, MusicRecord** out);

// A new sample record around pcm with the defaults of a new sample, linked
// into the list: id 0 gets an automatic handle.
[[nodiscard]] ErrorCode AddSample(int32_t id, SampleBufferPtr pcm, uintptr_t loader, SampleRecord** out);
// A copy of a sample (its PCM and settings) linked under id (0: automatic
// handle), with the object-data items given (owned by the copy once made;
// the caller frees them on an error). ERR_MEM and the PCM copy's errors.
[[nodiscard]] ErrorCode CopySampleRecord(const SampleRecord& source, int32_t id, kernel::ObjectDataItem* items,
                                         SampleRecord** out);
// Stops its channels and frees a record already unlinked.
void FreeSampleRecord(SampleRecord* s);
// Unlinks, stops and frees; ERR_FINDSAMPLE / ERR_FINDARRAY when unknown.
[[nodiscard]] ErrorCode FreeSampleById(const kernel::ObjectID& id);
// Stops and frees a music record already unlinked.
void FreeMusicRecord(MusicRecord* m);

// Stops (or pauses) a playing music.
[[nodiscard]] ErrorCode StopMusicRecord(MusicRecord* m, bool pause);
// The music channel of m ended by itself.
void MusicEnded(MusicRecord* m);
// The heartbeat is held while a script-fed music plays.
void UpdateSoundHeartbeat();

// Samples lent to plug-ins: the sample's PCM, format code, size in bytes
// and pitch. 0 (nothing filled) when the sample does not exist or is
// playing (a playing sample is not lent). Outputs may be null.
int GetSampleInfo(const kernel::ObjectID& id, int32_t* formatCode, const uint8_t** pcm, int32_t* size,
                  int32_t* pitch);
// Puts the copy a plug-in made back into the sample: data in the sample's
// own format, whole frames. ERR_FINDSAMPLE, ERR_MODIFYPSMP while it plays,
// ERR_WRONGUSAGE for data that is not whole frames.
[[nodiscard]] ErrorCode ReplaceLentSample(const kernel::ObjectID& id, std::vector<uint8_t> data);

// Stops every playing music and sample.
void StopAllSounds();
// Frees every sample and music record.
void FreeAllSoundObjects();
// The sound library's shutdown: every record freed with its object data,
// the sound events removed, the output closed and the engine's queues and
// channels freed.
void CloseSoundEngine();

}  // namespace tb::sound
