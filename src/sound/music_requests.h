// What the music commands ask of the sound engine, one typed request each:
// opening, playing, stopping, pausing, resuming, seeking and closing music,
// its volume, module subsongs and positions, script-fed music and the blocks
// a script feeds it. The requests hold what the script wrote, already read.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "sound/audio_engine.h"
#include "sound/music_objects.h"
#include "sound/sample_requests.h"
#include "sound/script_stream.h"

namespace tb::sound {

// A music named by an optional id: absent means the current (or paused) one.
struct MusicRef {
    bool given = false;
    kernel::ObjectID id;
};

struct OpenMusicCommand {
    NewSampleId id;
    std::string file;
    std::string loader, adapter;  // empty: any
    EngineSettings settings;
};
// Closes the music the number names, opens the output and the music; *out
// is null (no error) when the output cannot be opened. Sound must be on.
[[nodiscard]] ErrorCode OpenMusic(const OpenMusicCommand& request, MusicRecord** out);

struct PlayMusicCommand {
    kernel::ObjectID id;
    int32_t times = 1;
    int32_t volume = -1;  // -1: the music's own
};
[[nodiscard]] ErrorCode PlayMusicById(const PlayMusicCommand& request);

struct StopMusicCommand {
    MusicRef music;     // absent: the current music
    bool pause = false;
    bool refillActive = false;  // a fill-music-buffer callback runs
};
// ERR_WRONGUSAGE without a current music, ERR_MUSNOTPLYNG(2) when it does
// not play, ERR_NOCALLBACK while a refill runs.
[[nodiscard]] ErrorCode StopMusic(const StopMusicCommand& request);
// Absent: the paused music. ERR_MUSNOTPAUSED.
[[nodiscard]] ErrorCode ResumeMusic(const MusicRef& music);

struct SeekMusicCommand {
    kernel::ObjectID id;
    double ms = 0;
};
// ERR_SEEKFORMAT for modules, script-fed and unseekable music,
// ERR_SEEKRANGE beyond its end; a playing music plays on from there.
[[nodiscard]] ErrorCode SeekMusic(const SeekMusicCommand& request);

struct MusicVolumeCommand {
    kernel::ObjectID id;
    double volume = 0;  // clamped to 0..64
};
[[nodiscard]] ErrorCode SetMusicVolume(const MusicVolumeCommand& request);

[[nodiscard]] ErrorCode IsMusicPlaying(const kernel::ObjectID& id, bool* playing);

struct PlaySubsongCommand {
    int32_t subsong = 0;
    MusicRef music;  // absent: the current music
    int32_t times = 1;
    int32_t volume = -1;
};
// Reads the music first (the lookup errors, ERR_WRONGUSAGE without one).
[[nodiscard]] ErrorCode FindSubsongMusic(const MusicRef& music, MusicRecord** out);
// A module jumps to that song position (and plays when it does not); other
// music stops and plays that subsong, reopening its file for another one.
// ERR_WRONGUSAGE for a subsong or position it does not have.
[[nodiscard]] ErrorCode PlaySubsong(const PlaySubsongCommand& request, MusicRecord* music);

// The song position (op 2) or pattern position (op 1) of the current music
// when it is a module; else -1.
int32_t CurrentModulePosition(int32_t op);
// Whether a wait for a module position goes on: there is a current music
// and it is not yet at target.
bool ModuleBeforePosition(int32_t op, int32_t target);

struct CreateMusicCommand {
    NewSampleId id;
    int32_t rate = 0;
    int32_t format = 0;
    bool refillActive = false;
    bool hasFillHandler = false;  // the script set a fill-music-buffer handler
    EngineSettings settings;
};
// ERR_NOCALLBACK, ERR_NOFMBHANDLER, ERR_WRONGUSAGE, ERR_LOWFREQ in that
// order; *out null (no error) with sound off or no output.
[[nodiscard]] ErrorCode CreateMusic(const CreateMusicCommand& request, MusicRecord** out);

enum class FeedKind { kEnd, kPcm, kMute, kSample, kUnknown };
// The kind a FillMusicBuffer type names ("end", "pcm", "mute", "sample", in
// any letter case); kUnknown for any other.
FeedKind FeedKindOf(const char* type);

struct FillMusicCommand {
    kernel::ObjectID id;
    FeedKind kind = FeedKind::kUnknown;
    int64_t frames = 0;
    bool refillActive = false;
    bool hasTable = false;
    RangeOptions options;
    // pcm: whether the table's data field is a table, and its numbers
    // (truncated) up to the first value that is not one.
    bool dataIsTable = false;
    std::vector<int32_t> values;
    // sample: the sample, and whether it is freed once copied.
    bool hasSample = false;
    kernel::ObjectID sample;
    bool freeSample = false;
};
// The most values a fill of frames frames reads.
uint64_t FeedValueLimit(int64_t frames);
// Queues a block (or the end) for a script-fed music from within its
// refill callback. ERR_NOMUSICCB outside one, ERR_WRONGUSAGE, ERR_MEM.
[[nodiscard]] ErrorCode FillMusicBuffer(const FillMusicCommand& request);

// Stops a script-fed music and plays it again from the start.
[[nodiscard]] ErrorCode FlushMusicBuffer(const kernel::ObjectID& id);

}  // namespace tb::sound
