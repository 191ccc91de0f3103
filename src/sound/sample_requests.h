// What the sample commands ask of the sound engine, one typed request each:
// loading, building (from values, from an open file or a memory block),
// copying, inserting, mixing, saving and playing samples, and changing the
// volume, pitch or panning of one. The requests hold what the script wrote,
// already read; the functions check it against the objects and carry it out.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "sound/audio_engine.h"
#include "sound/script_stream.h"
#include "sound/sound_objects.h"

namespace tb::sound {

// The largest sample the commands build, in bytes.
inline constexpr uint64_t kMaxSampleBytes = 1ull << 30;

// Panning: CENTER -100000 -> 128, LEFT -90000 -> 0, RIGHT -80000 -> 255,
// else clamped to 0..255.
int32_t MapPanning(double value);
// Volume clamped to 0..64.
uint32_t ClampVolume(double value);

// The id a new sample takes: automatic (a handle) or a number, which frees
// the sample of that number first.
struct NewSampleId {
    bool automatic = true;
    int32_t id = 0;
};

// Before a new sample is made: false (no sample is made, no error) while
// sound is off or the output cannot be opened; frees the sample the id
// names when sound is on.
bool PrepareNewSample(const NewSampleId& id, const EngineSettings& settings);

struct LoadSampleRequest {
    NewSampleId id;
    std::string file;
    std::string loader;   // empty: any
    std::string adapter;  // empty: none
    EngineSettings settings;
};
// *out is null (and no error) while sound is off or there is no output.
[[nodiscard]] ErrorCode LoadSample(const LoadSampleRequest& request, SampleRecord** out);

// Where CreateSample takes its PCM from.
enum class SampleSource { kValues, kFile, kMemory };
// The source a CreateSample table names ("pcm", "file", "memory", in any
// letter case); false for any other.
bool SampleSourceOf(const char* name, SampleSource* out);

struct CreateSampleRequest {
    NewSampleId id;
    int32_t rate = 0;
    int32_t format = 0;   // MONO8 0, MONO16 1, STEREO8 2, STEREO16 3
    int64_t frames = 0;   // 0: as many as the values give (values) / wrong (file, memory)
    SampleSource source = SampleSource::kValues;
    // Values (ReadSampleValues fills them): how many the script gave (up to
    // the first nil when frames is 0), and the numbers truncated toward
    // zero while they are in the format's range (SampleValueLimits). One
    // out of range, or NaN, sets valuesOutOfRange: ERR_SMPRANGE, reported
    // after the count is checked.
    int64_t valueCount = 0;
    std::vector<int16_t> values;
    bool valuesOutOfRange = false;
    // File and memory: the object, where to start in a block, and whether
    // 16-bit values swap their bytes.
    bool hasObject = false;
    kernel::ObjectID object;
    double offset = 0;
    bool swap = false;
};
// The first checks of CreateSample and MixSample, before their tables are
// read: ERR_WRONGUSAGE for a format outside 0..3 or frames that do not fit
// the command, then ERR_LOWFREQ for a rate below 256.
[[nodiscard]] ErrorCode CheckNewSampleShape(int32_t format, bool framesFit, int32_t rate);
// The values a CreateSample of frames frames (> 0) in format reads; 0 when
// it reads none (too large to build).
uint64_t CreateSampleValueCount(int32_t format, int64_t frames);
// The range of the values of a format: -128..127, or -32768..32767.
void SampleValueLimits(int32_t format, double* low, double* high);
// Reads the values of a CreateSample table into the request through at(i)
// (0-based; nullopt for nil, anything that is no number as 0): up to the
// first nil when frames is 0, else the CreateSampleValueCount values, nil
// as 0. No value is kept after the first one out of range; with frames 0
// the count still runs to the first nil.
void ReadSampleValues(CreateSampleRequest* r, const std::function<std::optional<double>(int64_t i)>& at);
// Sound must be on and the id prepared (PrepareNewSample). ERR_WRONGUSAGE,
// ERR_MEM, ERR_SMPRANGE, ERR_WRITEONLY, ERR_READ, ERR_MEMRANGE and the
// lookup errors of files and memory blocks.
[[nodiscard]] ErrorCode CreateSample(const CreateSampleRequest& request, SampleRecord** out);

struct CopySampleRequest {
    kernel::ObjectID source;
    NewSampleId target;
};
// Finds the source (ERR_WRONGUSAGE first when the copy would replace its own
// source) and frees the sample the target id names.
[[nodiscard]] ErrorCode PrepareSampleCopy(const CopySampleRequest& request, SampleRecord** source);
// Copies source under the target id; items go with the copy (the caller
// frees them on an error).
[[nodiscard]] ErrorCode CopySample(const CopySampleRequest& request, const SampleRecord& source,
                                   kernel::ObjectDataItem* items, SampleRecord** out);
// CopySample whole: PrepareSampleCopy, the source's object data copied, then
// the copy made (the copied data freed again when that fails).
[[nodiscard]] ErrorCode CopySampleWithData(const CopySampleRequest& request, SampleRecord** out);

struct InsertSampleRequest {
    kernel::ObjectID source;
    kernel::ObjectID dest;
    int64_t position = 0;
    int64_t frames = 0;  // <= 0 or beyond the source: all of it
    RangeOptions options;
};
[[nodiscard]] ErrorCode InsertSample(const InsertSampleRequest& request);

// One source of MixSample as the script gave it.
struct MixSourceRequest {
    kernel::ObjectID id;
    bool hasPitch = false;
    double pitch = 0;
    double offset = 0;
    double threshold = 0;
    double length = -1;
    bool loop = true;
    double scale = 1.0;
};
struct MixSampleRequest {
    NewSampleId id;
    int64_t frames = 0;
    int32_t rate = 0;
    int32_t format = 0;  // as CreateSample's
    std::vector<MixSourceRequest> sources;
};
// Checks the size first (ERR_MEM), then each source in turn (ERR_FINDSAMPLE,
// ERR_WRONGUSAGE for a pitch below 1, ERR_SMPRANGE for a negative offset),
// mixes, and only then frees the sample of the id.
[[nodiscard]] ErrorCode MixSample(const MixSampleRequest& request, SampleRecord** out);

struct SaveSampleRequest {
    kernel::ObjectID id;
    std::string file;
    int32_t format = 0;  // 0: RIFF WAVE; others from saver plug-ins
};
[[nodiscard]] ErrorCode SaveSample(const SaveSampleRequest& request);

struct SampleData {
    std::vector<int32_t> values;
    uint32_t frames = 0;
};
[[nodiscard]] ErrorCode GetSampleData(const kernel::ObjectID& id, SampleData* out);

// One sample of a PlaySample call: what the script gave; the sample's own
// setting where it gave none (a pitch of -1 is none).
struct PlaySampleRequest {
    kernel::ObjectID id;
    int32_t times = 1;
    int32_t time = -1;  // ms, -1: none
    bool hasVolume = false;
    double volume = 0;
    bool hasPanning = false;
    double panning = 0;
    double pitch = -1;
};
// Reserves a channel for the sample; the reserved channels start together
// with StartReservedChannels. ERR_FINDSAMPLE, ERR_LOWFREQ.
[[nodiscard]] ErrorCode PlaySample(const PlaySampleRequest& request);

// Nothing without an output; else stops the sample's channels.
[[nodiscard]] ErrorCode StopSample(const kernel::ObjectID& id);
// 0 without an output.
[[nodiscard]] ErrorCode IsSamplePlaying(const kernel::ObjectID& id, bool* playing);

// The PCM a wait for the end of a sample follows: null (no error) without
// an output.
[[nodiscard]] ErrorCode WatchSample(const kernel::ObjectID& id, const SampleBuffer** pcm);
// Whether the sample id still holds pcm (an event handler may have freed or
// replaced it).
bool SampleHolds(const kernel::ObjectID& id, const SampleBuffer* pcm);

enum class SampleSetting { kVolume, kPitch, kPanning };
struct SampleSettingRequest {
    kernel::ObjectID id;
    SampleSetting what = SampleSetting::kVolume;
    double value = 0;
};
// Nothing without an output. ERR_LOWFREQ for a pitch below 256. Playing
// channels of the sample follow.
[[nodiscard]] ErrorCode ChangeSampleSetting(const SampleSettingRequest& request);

// Whether sound can be played: opens the output when it is closed, without
// remembering a failed attempt.
bool CanPlaySound(const EngineSettings& settings);

}  // namespace tb::sound
