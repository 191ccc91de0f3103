// The Protracker module player: 31-sample "M.K." modules rendered as 16-bit
// signed stereo (left first) with 2x oversampling. A player is made from the
// whole module file and keeps its own copy of the sample data, since the
// invert-loop effect changes sample bytes while it plays.
//
// Every value taken from the file is checked before it indexes anything:
// sample numbers above 31 are ignored, the song length is clamped to 1..128,
// jump targets beyond the song wrap to position 0, loops are clipped to the
// sample and sample offsets past the end stop the note.
//
// One thread renders; RequestJump and the position getters may be called
// from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/error_codes.h"

namespace tb::sound {

inline constexpr uint32_t kModuleRate = 48000;
inline constexpr size_t kModuleHeaderBytes = 1084;
inline constexpr size_t kModulePatternBytes = 1024;
// The largest file a module can use: header, 128 patterns, 31 samples of
// 65,535 words each. Bytes beyond it are never read.
inline constexpr size_t kModuleMaxBytes = kModuleHeaderBytes + 128 * kModulePatternBytes + 31 * 131070;

struct ModuleCell {
    uint16_t period = 0;
    uint8_t sample = 0;  // 0 = none; 1..31
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct ModuleSample {
    uint32_t offset = 0;    // into the player's sample data
    int64_t length = 0;     // bytes << 14
    int64_t repeatStart = 0;
    int64_t repeatLength = 0;
    int64_t loopEnd = 0;
    uint8_t finetune = 0;   // 0..15
    uint8_t volume = 0;     // 0..64 as in the file, capped when used
    bool looped = false;    // repeat length above 2 bytes
};

struct ModuleChannel {
    int32_t sample = 0, pending = 0, lastSample = 0;
    int64_t position = -1;  // bytes << 14; -1 = silent
    int32_t period = 0;     // the channel's period (pitch effects start from it)
    int64_t step = 0;
    uint32_t offsetMemory = 0;
    int32_t portaStep = 0;
    int32_t volume = 0, outputVolume = 0;
    int32_t volumeSlide = 0;
    int32_t pan = 0;
    int32_t finetune = 0;
    uint32_t flags = 0;     // bit 0 skip the pitch effects of the first tick; bit 1 tone portamento
    int32_t tonePortaSpeed = 0, tonePortaTarget = 0;
    int32_t retriggerInterval = 0, cutCount = 0, delayCount = 0;
    int32_t delayedPeriod = 0;
    int32_t arpeggio = 0;
    int32_t noteIndex = 0;
    int32_t vibratoSpeed = 0, vibratoDepth = 0, vibratoPos = 0, vibratoWave = 0;
    bool vibrato = false;
    int32_t tremoloSpeed = 0, tremoloDepth = 0, tremoloPos = 0, tremoloWave = 0;
    bool tremolo = false;
    int32_t glissando = 0;  // low nibble glissando, high nibble invert-loop speed
    int32_t invertCounter = 0, invertPos = 0;
    int32_t loopRow = 0, loopCount = 0;
};

// The copyable state of a player.
struct ModuleState {
    char name_[21] = {};
    ModuleSample samples_[32];
    int32_t songLength_ = 1;
    uint8_t order_[128] = {};
    int32_t patternCount_ = 0;
    std::vector<ModuleCell> patterns_;   // patterns x 64 rows x 4 channels
    std::vector<int8_t> original_;       // sample data as in the file
    std::vector<int8_t> data_;           // sample data played (inverted by EFx)
    ModuleChannel ch_[4];
    uint32_t rate_ = kModuleRate;
    uint32_t valuesPerSecond_ = 2 * kModuleRate;
    int32_t masterVolume_ = 256;
    int32_t songPos_ = 0, row_ = 0;
    int32_t speed_ = 6, tempo_ = 125;
    uint32_t valuesPerTick_ = 1920;
    uint32_t tickClock_ = 0;
    int32_t tickCount_ = 0;
    int32_t patternDelay_ = 0;
    int32_t breakRow_ = 0;
    bool breakFlag_ = false;
    int32_t jumpTo_ = -1;       // Bxx of the row being read
    int32_t loopJumpRow_ = -1;  // E6x of the row being read
    bool filterOn_ = false;
    float filterA_ = 0, filterB_ = 0;
    float filterState_[8] = {};
    int32_t previous_[2] = {};
};

class ModulePlayer : private ModuleState {
public:
    // Bytes a module needs: 1,084 + 1,024 x patterns (patterns = the
    // highest order entry + 1), or 0 when the header is incomplete.
    static size_t RequiredBytes(const uint8_t* song, size_t size);
    // The state a player of this module takes in its packed form: 2,916 +
    // 3,072 x patterns bytes (0 when the song is too short).
    static size_t PlayerSize(const uint8_t* song, size_t size);

    // Reads the song (copied) and prepares playback at rate. ERR_OPENSOUND2
    // for a file shorter than its patterns need, ERR_MEM.
    static ErrorCode Create(const uint8_t* song, size_t size, uint32_t rate,
                                         std::unique_ptr<ModulePlayer>* out);
    // A private copy that continues from this player's state.
    [[nodiscard]] std::unique_ptr<ModulePlayer> Clone() const;

    // Back to the start with pristine sample data.
    void Restart();
    // Renders frames frames into buffer (interleaved stereo), or only
    // advances the song when buffer is null. A pending jump is applied first.
    void Render(int16_t* buffer, uint32_t frames);
    // Asks for a jump to song position pos (row 0) at the next render;
    // positions beyond the song go to 0.
    void RequestJump(int32_t pos, int32_t row = 0);

    int32_t SongPosition() const { return songPosPublic_.load(std::memory_order_relaxed); }
    int32_t PatternRow() const { return rowPublic_.load(std::memory_order_relaxed); }
    int32_t SongLength() const { return songLength_; }
    int32_t PatternCount() const { return patternCount_; }
    const char* Name() const { return name_; }
    bool FilterOn() const { return filterOn_; }
    int32_t Speed() const { return speed_; }
    int32_t Tempo() const { return tempo_; }
    const ModuleChannel& Channel(int i) const { return ch_[i]; }
    const ModuleSample& Sample(int i) const { return samples_[i]; }  // 1..31
    const std::vector<int8_t>& SampleData() const { return data_; }

    ModulePlayer(const ModulePlayer& other);
    ModulePlayer& operator=(const ModulePlayer&) = delete;
    ~ModulePlayer() = default;

    // The step of a period at this player's rate (0 for period 0).
    int64_t StepOf(int32_t period) const;

private:
    ModulePlayer() = default;
    void Init();
    void Tick();
    void ReadRow();
    void ProcessCell(int c, const ModuleCell& cell);
    void PitchEffects(ModuleChannel& ch);
    void VolumeEffects(ModuleChannel& ch, bool firstTick);
    void InvertLoop(ModuleChannel& ch);
    void StartNote(ModuleChannel& ch, int32_t period);
    void SetStep(ModuleChannel& ch, int32_t period);
    void Publish();
    template <bool kOutput>
    void RenderValues(int16_t* buffer, uint32_t frames);
    // Mixes n values of one channel into left and right (or only advances
    // it); nothing in the song changes within them.
    template <bool kOutput>
    void MixChannel(ModuleChannel& ch, int32_t* left, int32_t* right, uint32_t n);
    // Turns n mixed values (the first is value number first of the render)
    // into output frames; returns where the next frame goes.
    int16_t* OutputValues(int32_t* left, int32_t* right, uint32_t n, uint64_t first, int16_t* out);

    std::atomic<uint64_t> jump_{0};  // bit 63 pending, pos << 8 | row
    std::atomic<int32_t> songPosPublic_{0}, rowPublic_{0};
};

using ModulePlayerPtr = std::unique_ptr<ModulePlayer>;

// The Protracker tables: 16 finetune rows of 36 periods, the vibrato sine
// and the invert-loop speeds.
extern const uint16_t kModulePeriods[16][36];
extern const uint8_t kModuleSine[32];
extern const uint8_t kModuleInvertSpeeds[16];

}  // namespace tb::sound
