// State of the `sound` library shared by its command files.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include <string>

#include "kernel/object_registry.h"
#include "sound/module_player.h"
#include "sound/sample_buffer.h"
#include "sound/sound_stream.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs::sound_lib {

struct SampleRecord : kernel::ObjectHeader {
    tb::sound::SampleBufferPtr pcm;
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
    tb::sound::SoundStreamPtr source;    // kind 1
    tb::sound::ModulePlayerPtr module;   // kind 2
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

struct SoundLibrary {
    kernel::ObjectHeader* samples = nullptr;
    kernel::ObjectHeader* musics = nullptr;
    uint32_t noSound = 0;
    MusicRecord* currentMusic = nullptr;
    MusicRecord* pausedMusic = nullptr;
    int32_t heartbeatHolders = 0;
    // The id handed to event callbacks (the message points at it).
    kernel::ObjectID eventId;
};

SoundLibrary& Lib();

// Opens the engine when needed; false (and no sound from then on) when it
// cannot be opened or NOSOUND is set.
bool EnsureDevice(vm::ScriptState* L);

[[nodiscard]] ErrorCode FindSample(const kernel::ObjectID& id, SampleRecord** out);
ErrorCode FindMusic(const kernel::ObjectID& id, MusicRecord** out);
void AppendObject(kernel::ObjectHeader** list, kernel::ObjectHeader* object);
// Unlinks, stops and frees; ERR_FINDSAMPLE / ERR_FINDARRAY when unknown.
ErrorCode FreeSampleById(vm::ScriptState* L, const kernel::ObjectID& id);
void FreeSampleRecord(vm::ScriptState* L, SampleRecord* s);
ErrorCode CloseMusicById(vm::ScriptState* L, const kernel::ObjectID& id);
void FreeMusicRecord(vm::ScriptState* L, MusicRecord* m);

// The "loader" and "adapter" strings of an options table at index (absent
// table: both empty).
void ReadLoaderOptions(vm::ScriptState* L, int32_t index, std::string* loader, std::string* adapter);
// Panning: CENTER -100000 -> 128, LEFT -90000 -> 0, RIGHT -80000 -> 255,
// else clamped to 0..255.
int32_t MapPanning(double value);
// The result of a command that made an object: the handle when automatic.
uint32_t PushNewObject(vm::ScriptState* L, const kernel::ObjectHeader* object);

// Music play and stop as the commands share them.
ErrorCode PlayMusicRecord(vm::ScriptState* L, MusicRecord* m, int32_t times, int32_t volume, bool fromStart);
ErrorCode StopMusicRecord(vm::ScriptState* L, MusicRecord* m, bool pause);
// The heartbeat is held while a script-fed music plays.
void UpdateHeartbeat(vm::ScriptState* L);
// The music channel of m ended by itself (called from the engine's
// music-ended handler on the main thread).
void MusicEnded(MusicRecord* m);

}  // namespace tb::libs::sound_lib
