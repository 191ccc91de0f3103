/*
 * Parses four-channel, 31-sample tracker modules and renders them as 16-bit stereo. Create decodes
 * the song into cells, sample records and an untouched copy of the sample data; Init then sets the
 * playing state and makes the working copy that effects may alter. Render takes over a requested
 * jump and alternates ticks with mixing: a tick reads a row when one is due and updates the
 * channels' steps and volumes, MixChannel adds the channels into blocks, and OutputValues turns
 * them into frames. Mixing runs at twice the output rate, so a frame is the mean of two values.
 * The playing state has no lock; jump requests and the published position pass through atomics.
 */
#include "sound/module_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/error_codes.h"

namespace tb::sound {

// Finetune rows 0..7, then -8..-1.
const uint16_t kModulePeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// Holds the positive half wave; WaveValue negates it for positions 32 to 63.
const uint8_t kModuleSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                 224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

const uint8_t kModuleInvertSpeeds[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

namespace {

// The two ends of finetune row 0, which bound the sliding effects. Notes started by StartNote are
// not clamped and may lie outside, such as 907 in the row of finetune -8.
constexpr int32_t kMinPeriod = 113, kMaxPeriod = 856;
// Sample positions and steps are fixed-point numbers with 14 fractional bits: 24576 is byte 1.5,
// and a position shifted right by 14 is the byte index.
constexpr int kFrac = 14;
// The top bit tells a request for position 0, row 0 from no request at all, which is 0.
constexpr uint64_t kJumpPending = 1ull << 63;

uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

int32_t ClampPeriod(int32_t p) { return std::clamp(p, kMinPeriod, kMaxPeriod); }

// Index of a period in finetune row 0; 35 when it is not there.
int32_t NoteIndex(int32_t period) {
    for (int32_t i = 0; i < 36; ++i)
        if (kModulePeriods[0][i] == period) return i;
    return 35;
}

// The wave value of a vibrato or tremolo at pos (0..63).
int32_t WaveValue(int32_t wave, int32_t pos) {
    // The sign changes at position 32 in every wave. Waves 1 and 3 share the ramp, which runs from
    // 0 at position 0 to 248 at 31, drops to -256 at 32 and climbs to -8 at 63.
    const bool second = pos >= 32;
    switch (wave & 3) {
    case 0: {
        const int32_t v = kModuleSine[pos & 31];
        return second ? -v : v;
    }
    case 2: return second ? -255 : 255;
    default: return second ? pos * 8 - 512 : pos * 8;
    }
}

// Looks at all 128 order entries, also those past the song length, because the sample data start
// after the highest pattern named there. It also makes every order entry a valid index into
// patterns_. The caller must have checked that the header is complete.
int32_t PatternCountOf(const uint8_t* song) {
    int32_t highest = 0;
    for (int i = 0; i < 128; ++i) highest = std::max<int32_t>(highest, song[952 + i]);
    return highest + 1;
}

}  // namespace

size_t ModulePlayer::RequiredBytes(const uint8_t* song, size_t size) {
    if (!song || size < kModuleHeaderBytes) return 0;
    return kModuleHeaderBytes + size_t(PatternCountOf(song)) * kModulePatternBytes;
}

// Returns 0 when the header or the patterns are cut short; missing sample data do not matter here.
size_t ModulePlayer::PlayerSize(const uint8_t* song, size_t size) {
    const size_t need = RequiredBytes(song, size);
    if (need == 0 || size < need) return 0;
    return 2916 + 3072 * size_t(PatternCountOf(song));
}

// The atomics cannot be copied with the base and are carried over one by one. A jump still pending
// is copied too, so both players will perform it.
ModulePlayer::ModulePlayer(const ModulePlayer& other) : ModuleState(other) {
    jump_.store(other.jump_.load());
    songPosPublic_.store(other.songPosPublic_.load());
    rowPublic_.store(other.rowPublic_.load());
}

std::unique_ptr<ModulePlayer> ModulePlayer::Clone() const {
    try {
        return std::unique_ptr<ModulePlayer>(new ModulePlayer(*this));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A song cut within its patterns is refused, while one cut within its samples is accepted with
// shorter samples. out is written on success alone.
ErrorCode ModulePlayer::Create(const uint8_t* song, size_t size, uint32_t rate, std::unique_ptr<ModulePlayer>* out) {
    const size_t need = RequiredBytes(song, size);
    if (need == 0 || size < need || rate == 0) return ERR_OPENSOUND2;
    // The limit is applied after the check above, so it shortens samples instead of refusing the
    // song.
    size = std::min(size, kModuleMaxBytes);
    std::unique_ptr<ModulePlayer> p(new (std::nothrow) ModulePlayer);
    if (!p) return ERR_MEM;
    p->rate_ = rate;
    std::memcpy(p->name_, song, 20);
    // The 20 name bytes need not contain a terminator.
    p->name_[20] = 0;
    // The song length byte may be anything: at least one position, at most
    // the 128 of the order table.
    p->songLength_ = std::clamp<int32_t>(song[950], 1, 128);
    std::memcpy(p->order_, song + 952, 128);
    p->patternCount_ = PatternCountOf(song);
    try {
        p->patterns_.resize(size_t(p->patternCount_) * 64 * 4);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    for (size_t i = 0; i < p->patterns_.size(); ++i) {
        // Four bytes make a cell, with the sample number split over two of them. 11 AC 2C 20 (hex)
        // gives period 1 * 256 + 172 = 428, sample 16 + 2 = 18, effect 12 and parameter 32.
        const uint8_t* b = song + kModuleHeaderBytes + i * 4;
        ModuleCell& c = p->patterns_[i];
        c.period = uint16_t((b[0] & 15) * 256 + b[1]);
        const int32_t sample = (b[0] & 0xF0) + (b[2] >> 4);
        c.sample = uint8_t(sample <= 31 ? sample : 0);  // numbers above 31 name no sample
        c.effect = uint8_t(b[2] & 15);
        c.param = b[3];
    }
    // Sample data follow the patterns; each sample is cut to what the file
    // holds, and its loop to the sample.
    size_t offset = need;
    size_t total = 0;
    uint32_t lengths[32] = {};
    for (int s = 1; s <= 31; ++s) {
        const uint8_t* h = song + 20 + (s - 1) * 30;
        const size_t declared = size_t(BE16(h + 22)) * 2;
        const size_t avail = size > offset ? size - offset : 0;
        lengths[s] = uint32_t(std::min(declared, avail));
        // Moves on by the declared length even when the sample was cut, so that each sample is
        // looked for where the file's own lengths put it.
        offset += declared;
        total += lengths[s];
    }
    try {
        p->original_.resize(total);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // Second pass: offset follows the declared lengths in the file, at the packed position in
    // original_.
    offset = need;
    size_t at = 0;
    for (int s = 1; s <= 31; ++s) {
        const uint8_t* h = song + 20 + (s - 1) * 30;
        ModuleSample& m = p->samples_[s];
        const size_t declared = size_t(BE16(h + 22)) * 2;
        // The test matters because offset may lie beyond the end of the song when nothing is left
        // to copy.
        if (lengths[s]) std::memcpy(p->original_.data() + at, song + offset, lengths[s]);
        m.offset = uint32_t(at);
        const int64_t len = lengths[s];
        int64_t repStart = int64_t(BE16(h + 26)) * 2;
        int64_t repLen = int64_t(BE16(h + 28)) * 2;
        // A loop starting at or past the end is dropped, otherwise it is shortened to fit. Length
        // 1000 with start 600 and repeat 800 leaves a repeat of 400.
        if (repStart >= len) {
            repStart = 0;
            repLen = 0;
        } else if (repStart + repLen > len) {
            repLen = len - repStart;
        }
        m.length = len << kFrac;
        m.repeatStart = repStart << kFrac;
        m.repeatLength = repLen << kFrac;
        m.loopEnd = (repStart + repLen) << kFrac;
        // 0x8000 is two bytes in this format, so a repeat of one 16-bit word or less means no
        // loop. It also guarantees that MixChannel does not divide by a zero repeat length.
        m.looped = m.repeatLength > 0x8000;
        // The four bits index kModulePeriods directly, where 8 to 15 are the rows of finetunes -8
        // to -1.
        m.finetune = uint8_t(h[24] & 15);
        m.volume = h[25];
        at += lengths[s];
        offset += declared;
    }
    p->Init();
    *out = std::move(p);
    return ERR_NONE;
}

// Used for the first start and for restarts. Copying original_ again undoes the bytes InvertLoop
// has flipped in data_.
void ModulePlayer::Init() {
    try {
        data_ = original_;
    } catch (const std::bad_alloc&) {
        data_.clear();  // the capacity is kept on a restart, so this cannot happen then
    }
    for (auto& c : ch_) c = ModuleChannel{};
    static const int32_t kPans[4] = {0, 255, 255, 0};
    for (int i = 0; i < 4; ++i) ch_[i].pan = kPans[i];
    valuesPerSecond_ = 2 * rate_;
    masterVolume_ = 256;
    const double x = 4000.0 * M_PI / double(rate_);
    const double at = std::atan(x);
    filterA_ = float(-(at - 1.0) / (at + 1.0));
    // With this factor a constant input passes unchanged, since 2 * filterB_ + filterA_ is 1.
    filterB_ = (1.0f - filterA_) / 2.0f;
    std::fill(std::begin(filterState_), std::end(filterState_), 0.0f);
    filterOn_ = false;
    previous_[0] = previous_[1] = 0;
    speed_ = 6;
    tempo_ = 125;
    // The tempo formula of effect F for tempo 125: at 44100 there are 88200 values per second and
    // 1764 per tick.
    valuesPerTick_ = valuesPerSecond_ / 50;
    songPos_ = row_ = 0;
    tickCount_ = patternDelay_ = 0;
    // Starting from 0, a full tick length is rendered before the first Tick reads row 0, which is
    // 882 frames at 44100.
    tickClock_ = 0;
    breakRow_ = 0;
    breakFlag_ = false;
    jumpTo_ = loopJumpRow_ = -1;
    // A restart also drops a jump that was requested but not yet taken by Render.
    jump_.store(0);
    Publish();
}

void ModulePlayer::Restart() { Init(); }

// The two stores are separate, so a reader on another thread may briefly see a new position with
// the old row.
void ModulePlayer::Publish() {
    songPosPublic_.store(songPos_, std::memory_order_relaxed);
    rowPublic_.store(row_, std::memory_order_relaxed);
}

// Position and row travel in one word so that Render cannot see half a request; position 5, row 16
// is 0x510 plus the pending bit. A second request before the next Render replaces the first.
// Values out of range become 0.
void ModulePlayer::RequestJump(int32_t pos, int32_t row) {
    if (pos < 0 || pos >= songLength_) pos = 0;
    if (row < 0 || row > 63) row = 0;
    jump_.store(kJumpPending | uint64_t(pos) << 8 | uint64_t(row));
}

// Gives the advance per mixed value. At rate 44100, period 428 gives a divisor of 88200 * 428 / 50
// = 754992 and a step of 1553, about 0.095 bytes per value. Step 0 holds the position still.
int64_t ModulePlayer::StepOf(int32_t period) const {
    if (period <= 0) return 0;
    const uint64_t div = (uint64_t(valuesPerSecond_) * uint64_t(period)) / 50;
    return div ? int64_t(1172874197ull / div) : 0;
}

void ModulePlayer::SetStep(ModuleChannel& ch, int32_t period) { ch.step = StepOf(period); }

// Finds the note in finetune row 0 and takes the same column of the channel's own row: 428 is
// column 12, which is 425 at finetune 1. ch.sample and ch.finetune must be set before the call.
// Position -1 marks a silent channel.
void ModulePlayer::StartNote(ModuleChannel& ch, int32_t cellPeriod) {
    ch.noteIndex = NoteIndex(cellPeriod);
    ch.period = kModulePeriods[ch.finetune & 15][ch.noteIndex];
    const ModuleSample& s = samples_[ch.sample];
    ch.position = ch.sample > 0 && s.length > 0 ? 0 : -1;
    ch.vibratoPos = 0;
    ch.tremoloPos = 0;
    SetStep(ch, ch.period);
}

// Applies one cell in three stages: clear what lasts a single row, take over sample and note, then
// decode the effect. Speeds, depths and the sample offset live on in the channel, so a zero
// parameter reuses the earlier value.
void ModulePlayer::ProcessCell(int c, const ModuleCell& cell) {
    ModuleChannel& ch = ch_[c];
    // Row start: the effects of the previous row end (a pending cut stays).
    ch.portaStep = 0;
    ch.flags = 0;
    ch.vibrato = ch.tremolo = false;
    ch.volumeSlide = 0;
    ch.arpeggio = 0;
    ch.retriggerInterval = 0;
    ch.delayCount = 0;
    ch.delayedPeriod = 0;
    // Arpeggio, vibrato and glissando alter the step but not the period, so setting it again ends
    // them. The volume below is restored from tremolo in the same way.
    if (ch.period) SetStep(ch, ch.period);
    ch.outputVolume = ch.volume;

    const int32_t e = cell.effect, x = cell.param >> 4, y = cell.param & 15;
    const bool hasPeriod = cell.period != 0;
    if (cell.sample) {
        ch.lastSample = cell.sample;
        ch.volume = ch.outputVolume = std::min<int32_t>(samples_[cell.sample].volume, 63);
        if (hasPeriod) {
            ch.sample = cell.sample;
            ch.pending = 0;
        } else {
            // A sample number without a note changes the volume at once, but the sample itself is
            // swapped by MixChannel when the current loop wraps.
            ch.pending = cell.sample;
        }
    } else if (hasPeriod && (e == 0 || e == 0xC || e == 0xF)) {
        ch.sample = ch.lastSample;
        ch.pending = 0;
    }
    if (hasPeriod) {
        if (e == 3 || e == 5) {
            // The note becomes the target of the slide; the sample goes on playing from where it
            // is.
            ch.tonePortaTarget = kModulePeriods[ch.finetune & 15][NoteIndex(cell.period)];
        } else if (e == 0xE && x == 0xD && y > 0) {
            ch.delayedPeriod = cell.period;  // started by the countdown
            // One is added because VolumeEffects already counts down on the tick that reads this
            // row. With y = 3 the count goes 4, 3, 2, 1, 0 and the note starts three ticks after
            // the row began.
            ch.delayCount = y + 1;
        } else {
            // The sample's finetune is reloaded for each started note, and E5 overrides it. Both
            // must precede StartNote, which picks the period row by it.
            ch.finetune = samples_[ch.sample].finetune;
            if (e == 0xE && x == 5) ch.finetune = y;
            StartNote(ch, cell.period);
            if (e == 9) {
                // The offset counts in units of 256 bytes, so parameter 16 starts at byte 4096;
                // parameter 0 repeats the last offset.
                const uint32_t off = cell.param ? uint32_t(cell.param) * 256 : ch.offsetMemory;
                ch.offsetMemory = off;
                const ModuleSample& s = samples_[ch.sample];
                const int64_t pos = int64_t(off) << kFrac;
                // An offset past the sample starts a looped sample at its loop
                // and silences any other.
                if (ch.position >= 0) ch.position = pos < s.length ? pos : (s.looped ? s.repeatStart : -1);
            }
        }
    }
    switch (e) {
    case 0x0:
        if (cell.param) ch.arpeggio = cell.param;
        break;
    case 0x1:
        ch.portaStep = -int32_t(cell.param);
        // Flag 1 makes PitchEffects skip the first tick of the row, and flag 2 enables the slide
        // towards tonePortaTarget.
        ch.flags |= 1;
        break;
    case 0x2:
        ch.portaStep = cell.param;
        ch.flags |= 1;
        break;
    case 0x3:
        if (cell.param) ch.tonePortaSpeed = cell.param;
        ch.flags |= 3;
        break;
    case 0x4:
        if (x) ch.vibratoSpeed = x;
        if (y) ch.vibratoDepth = y;
        ch.vibrato = true;
        ch.flags |= 1;
        break;
    case 0x5:
        ch.flags |= 3;
        // The upper digit wins when both are set: 0x52 slides up by 5, 0x02 down by 2.
        ch.volumeSlide = x ? x : -y;
        break;
    case 0x6:
        ch.vibrato = true;
        ch.flags |= 1;
        ch.volumeSlide = x ? x : -y;
        break;
    case 0x7:
        if (x) ch.tremoloSpeed = x;
        if (y) ch.tremoloDepth = y * 2;
        ch.tremolo = true;
        break;
    case 0xA: ch.volumeSlide = x ? x : -y; break;
    // Only noted here; ReadRow acts on it after all four cells, so the last channel with a jump
    // decides.
    case 0xB: jumpTo_ = cell.param < songLength_ ? cell.param : 0; break;
    case 0xC: ch.volume = ch.outputVolume = std::min<int32_t>(cell.param, 63); break;
    case 0xD: {
        breakFlag_ = true;
        // The parameter is read as two decimal digits, so 0x32 means row 32. Rows beyond 63 become
        // 0.
        const int32_t r = x * 10 + y;
        breakRow_ = r < 64 ? r : 0;
        break;
    }
    case 0xE:
        switch (x) {
        case 0x0: filterOn_ = (y & 1) == 0; break;
        case 0x1:
            ch.period = ClampPeriod(ch.period - y);
            SetStep(ch, ch.period);
            break;
        case 0x2:
            ch.period = ClampPeriod(ch.period + y);
            SetStep(ch, ch.period);
            break;
        // glissando holds two settings: the low four bits are the glissando switch, the high four
        // the speed used by InvertLoop.
        case 0x3: ch.glissando = (ch.glissando & 0xF0) | y; break;
        case 0x4: ch.vibratoWave = y & 3; break;
        case 0x6:
            // Parameter 0 marks the start row and any other value repeats from there, counted per
            // channel. With y = 2 the count goes 2, 1, 0 and jumps on the first two, so the
            // section is heard three times.
            if (y == 0) {
                ch.loopRow = row_;
            } else if (ch.loopCount == 0) {
                ch.loopCount = y;
                loopJumpRow_ = ch.loopRow;
            } else if (--ch.loopCount > 0) {
                loopJumpRow_ = ch.loopRow;
            }
            break;
        case 0x7: ch.tremoloWave = y & 3; break;
        case 0x9:
            if (y) {
                ch.retriggerInterval = y;
                // The first restart comes y ticks after the row began, and VolumeEffects then
                // reloads the count with y for the following ones.
                ch.delayCount = y + 1;
                if (ch.sample && samples_[ch.sample].length > 0) ch.position = 0;
            }
            break;
        case 0xA:
            ch.volume = ch.outputVolume = std::min(ch.volume + y, 63);
            break;
        case 0xB:
            ch.volume = ch.outputVolume = std::max(ch.volume - y, 0);
            break;
        case 0xC: ch.cutCount = y + 1; break;
        case 0xE:
            // The first channel that asks sets the delay, and later ones in the row cannot change
            // it. At speed 6 a delay of 2 makes the row last 18 ticks.
            if (patternDelay_ == 0) patternDelay_ = y;
            break;
        case 0xF: ch.glissando = (ch.glissando & 0x0F) | (y << 4); break;
        default: break;
        }
        break;
    case 0xF:
        // Speed 0 must be ignored: Tick would set its counter to -1 and count away from 0, so no
        // further row would be read.
        if (cell.param == 0) break;
        if (cell.param < 32) {
            speed_ = cell.param;
        } else {
            tempo_ = cell.param;
            // A beat has 24 ticks. At 88200 values per second, tempo 150 gives 5292000 / 3600 =
            // 1470 values per tick.
            valuesPerTick_ = uint32_t((uint64_t(valuesPerSecond_) * 60) / (uint64_t(tempo_) * 24));
            if (valuesPerTick_ == 0) valuesPerTick_ = 1;
        }
        break;
    default: break;
    }
}

void ModulePlayer::InvertLoop(ModuleChannel& ch) {
    const int32_t speed = ch.glissando >> 4;
    if (!speed || !ch.sample) return;
    ch.invertCounter += kModuleInvertSpeeds[speed];
    if (ch.invertCounter % 8 != 0) return;
    ch.invertCounter = 0;
    const ModuleSample& s = samples_[ch.sample];
    const int64_t repLen = s.repeatLength >> kFrac;
    if (++ch.invertPos >= repLen) ch.invertPos = 0;
    const int64_t start = s.repeatStart >> kFrac;
    if (start == 0) return;
    const int64_t at = start + ch.invertPos;
    if (at < (s.length >> kFrac)) {
        // The flip is made in the working copy, so it lasts through later notes until Init copies
        // the original data again.
        int8_t& b = data_[size_t(s.offset) + size_t(at)];
        b = int8_t(~b);
    }
}

// Runs the four cells and then moves songPos_ and row_ on, so that from here they name the row to
// be read next. The requests of the previous row are cleared first, because the cells set them
// anew.
void ModulePlayer::ReadRow() {
    const int32_t pattern = order_[songPos_];
    const ModuleCell* cells = &patterns_[(size_t(pattern) * 64 + size_t(row_)) * 4];
    breakRow_ = 0;
    breakFlag_ = false;
    jumpTo_ = -1;
    loopJumpRow_ = -1;
    for (int c = 0; c < 4; ++c) ProcessCell(c, cells[c]);
    for (int c = 0; c < 4; ++c) InvertLoop(ch_[c]);
    // A pattern loop takes precedence over a jump or break. Jump and break combine: the first
    // gives the position, the second the row; a break alone goes to the next position and a jump
    // alone to row 0.
    if (loopJumpRow_ >= 0) {
        row_ = loopJumpRow_;
    } else if (jumpTo_ >= 0 || breakFlag_) {
        songPos_ = jumpTo_ >= 0 ? jumpTo_ : songPos_ + 1;
        if (songPos_ >= songLength_) songPos_ = 0;
        row_ = breakRow_;
    } else if ((row_ + 1) % 64 == 0) {
        if (++songPos_ >= songLength_) songPos_ = 0;
        row_ = 0;
    } else {
        ++row_;
    }
}

// Slides change ch.period and last, while arpeggio and vibrato set just the step. They run in this
// order, so when several are active the later one has the final say on the step.
void ModulePlayer::PitchEffects(ModuleChannel& ch) {
    if (ch.flags & 1) {
        // The flag is used up on the first tick of the row, and the effects run from the second
        // tick on.
        ch.flags &= ~1u;
        return;
    }
    if (ch.portaStep) {
        ch.period = ClampPeriod(ch.period + ch.portaStep);
        SetStep(ch, ch.period);
    }
    if ((ch.flags & 2) && ch.tonePortaTarget) {
        if (ch.period < ch.tonePortaTarget)
            ch.period = std::min(ch.period + ch.tonePortaSpeed, ch.tonePortaTarget);
        else
            ch.period = std::max(ch.period - ch.tonePortaSpeed, ch.tonePortaTarget);
        ch.period = ClampPeriod(ch.period);
        int32_t p = ch.period;
        if (ch.glissando & 15) {
            // Glissando rounds the heard pitch to the first table period not above the current
            // one: 440 in finetune row 0 sounds as 428. ch.period keeps the exact value so that
            // the slide goes on evenly.
            const uint16_t* row = kModulePeriods[ch.finetune & 15];
            p = row[35];
            for (int i = 0; i < 36; ++i) {
                if (row[i] <= ch.period) {
                    p = row[i];
                    break;
                }
            }
        }
        SetStep(ch, p);
    }
    if (ch.arpeggio) {
        // Shift 0 picks the lower digit, 4 the upper and 8 the plain note. With parameter 0x47 at
        // speed 6, the counter values 5, 4, 3 add 7, 4 and 0 notes.
        const int32_t shift = (2 - tickCount_ % 3) * 4;
        const int32_t idx = std::min(ch.noteIndex + ((ch.arpeggio >> shift) & 15), 35);
        SetStep(ch, kModulePeriods[ch.finetune & 15][idx]);
    }
    if (ch.vibrato) {
        // The wave moves the step around ch.period and leaves the period itself alone. Depth 4 at
        // the peak of 255 adds 1020 >> 7 = 7.
        ch.vibratoPos = (ch.vibratoPos + ch.vibratoSpeed) & 63;
        const int32_t w = WaveValue(ch.vibratoWave, ch.vibratoPos);
        SetStep(ch, ClampPeriod(ch.period + ((ch.vibratoDepth * w) >> 7)));
    }
}

// Slides change the stored volume, and tremolo only outputVolume. The cut and delay counts come
// last, so a cut due on this tick overrides both.
void ModulePlayer::VolumeEffects(ModuleChannel& ch, bool firstTick) {
    if (ch.volumeSlide) ch.volume = std::clamp(ch.volume + ch.volumeSlide, 0, 63);
    if (ch.tremolo) {
        if (!firstTick) ch.tremoloPos = (ch.tremoloPos + ch.tremoloSpeed) & 63;
        const int32_t w = WaveValue(ch.tremoloWave, ch.tremoloPos);
        ch.outputVolume = std::clamp(ch.volume + ((2 * ch.tremoloDepth * w) >> 8), 0, 63);
    } else {
        ch.outputVolume = ch.volume;
    }
    if (ch.cutCount > 0 && --ch.cutCount == 0) ch.volume = ch.outputVolume = 0;
    if (ch.delayCount > 0 && --ch.delayCount == 0) {
        // A stored period means a delayed note and none means a retrigger. Reloading with
        // retriggerInterval below ends the countdown for a delayed note, whose interval is 0.
        if (ch.delayedPeriod) {
            ch.finetune = samples_[ch.sample].finetune;
            StartNote(ch, ch.delayedPeriod);
            ch.delayedPeriod = 0;
        } else if (ch.sample && samples_[ch.sample].length > 0) {
            ch.position = 0;
        }
        ch.delayCount = ch.retriggerInterval;
    }
}

// tickCount_ counts down to the next row: at speed 6 it is set to 5 when a row is read, and the
// row lasts six ticks. During a pattern delay the row's effects go on without reading its cells
// again.
void ModulePlayer::Tick() {
    bool firstTick = false;
    if (tickCount_ == 0) {
        if (patternDelay_ > 0) {
            --patternDelay_;
        } else {
            ReadRow();
            firstTick = true;
        }
        tickCount_ = speed_ - 1;
    } else {
        --tickCount_;
    }
    for (auto& ch : ch_) {
        PitchEffects(ch);
        VolumeEffects(ch, firstTick);
    }
    Publish();
}

// The values between two ticks are mixed a block at a time, channel by
// channel: steps, volumes, panning and the filter only change at ticks, and
// within a block a channel's position is checked against its loop end or
// sample end only where it reaches it.
template <bool kOutput>
void ModulePlayer::MixChannel(ModuleChannel& ch, int32_t* left, int32_t* right, uint32_t n) {
    int64_t pos = ch.position;
    if (pos < 0) return;
    const int8_t* data = data_.data();
    const ModuleSample* s = &samples_[ch.sample];
    const int64_t step = ch.step;
    // Pan 0 is left, 255 right.
    const int32_t leftWeight = (255 - ch.pan) * ch.outputVolume, rightWeight = ch.pan * ch.outputVolume;
    uint32_t i = 0;
    while (i < n) {
        if (s->looped) {
            if (pos >= s->loopEnd) {
                // Subtracting the repeat length instead of going to the loop start keeps the
                // fraction, and with it the pitch.
                pos -= s->repeatLength;
                // A step longer than the loop (low rates) stays inside it.
                if (pos >= s->loopEnd) pos = s->repeatStart + (pos - s->repeatStart) % s->repeatLength;
                // A waiting sample takes over here, at the loop wrap, and keeps the position if
                // that lies within it.
                if (ch.pending) {
                    ch.sample = ch.pending;
                    ch.pending = 0;
                    s = &samples_[ch.sample];
                    if (pos >= s->length) pos = s->looped ? s->repeatStart : -1;
                }
            }
        } else if (pos >= s->length) {
            pos = -1;
        }
        if (pos < 0) {
            ch.position = -1;
            return;
        }
        // This value plays; so do the following ones that stay before the
        // end the next check looks at.
        const int64_t end = s->looped ? s->loopEnd : s->length;
        // After a change of sample the position may lie between the loop end and the sample end.
        // One value is then played, and the next pass wraps it.
        uint32_t m = 1;
        if (pos < end) {
            // Rounds up to the number of values starting before the end: 10000 left at step 1553
            // gives 7, the last one at 9318.
            const int64_t reach = step > 0 ? (end - pos + step - 1) / step : int64_t(n - i);
            m = uint32_t(std::min<int64_t>(reach, int64_t(n - i)));
        }
        if constexpr (kOutput) {
            const int8_t* base = data + s->offset;
            int32_t* l = left + i;
            int32_t* r = right + i;
            int64_t p = pos;
            // A hard-panned channel skips the side it does not sound on. At volume 63 its weight
            // is 255 * 63 = 16065, so the sums stay far within 32 bits.
            if (rightWeight == 0) {
                for (uint32_t k = 0; k < m; ++k, p += step) l[k] += base[p >> kFrac] * leftWeight;
            } else if (leftWeight == 0) {
                for (uint32_t k = 0; k < m; ++k, p += step) r[k] += base[p >> kFrac] * rightWeight;
            } else {
                for (uint32_t k = 0; k < m; ++k, p += step) {
                    const int32_t b = base[p >> kFrac];
                    l[k] += b * leftWeight;
                    r[k] += b * rightWeight;
                }
            }
        }
        // Done without output as well, so a silent render leaves the channel exactly where an
        // audible one would.
        pos += int64_t(m) * step;
        i += m;
    }
    ch.position = pos;
}

// Joins values into frames and returns the place behind the last one written. first is the index
// of the block's first value in this Render call; when a block ends between the two values of a
// frame, previous_ keeps the first half for the next block.
int16_t* ModulePlayer::OutputValues(int32_t* left, int32_t* right, uint32_t n, uint64_t first, int16_t* out) {
    const int32_t master = masterVolume_;
    uint32_t k = 0;
    if (!filterOn_ && master == 256 && !(first & 1)) {
        // The common case in one pass: (256 * sum) >> 9 is sum >> 1.
        const uint32_t pairs = n / 2;
        for (uint32_t j = 0; j < pairs; ++j) {
            const int32_t l0 = std::clamp(left[2 * j] >> 7, -32768, 32767);
            const int32_t l1 = std::clamp(left[2 * j + 1] >> 7, -32768, 32767);
            const int32_t r0 = std::clamp(right[2 * j] >> 7, -32768, 32767);
            const int32_t r1 = std::clamp(right[2 * j + 1] >> 7, -32768, 32767);
            out[2 * j] = int16_t((l0 + l1) >> 1);
            out[2 * j + 1] = int16_t((r0 + r1) >> 1);
        }
        if (n & 1) {
            previous_[0] = std::clamp(left[n - 1] >> 7, -32768, 32767);
            previous_[1] = std::clamp(right[n - 1] >> 7, -32768, 32767);
        }
        return out + 2 * size_t(pairs);
    }
    for (uint32_t i = 0; i < n; ++i) {
        left[i] >>= 7;
        right[i] >>= 7;
    }
    if (filterOn_) {
        for (uint32_t i = 0; i < n; ++i) {
            float in[2] = {float(left[i]), float(right[i])};
            for (int side = 0; side < 2; ++side) {
                float x = in[side];
                for (int stage = 0; stage < 2; ++stage) {
                    // Each side has two filter stages in a row, and each stage keeps its last
                    // input and last output: side 1, stage 0 uses entries 4 and 5.
                    float* st = &filterState_[side * 4 + stage * 2];
                    const float y = filterB_ * (x + st[0]) + filterA_ * st[1];
                    st[0] = x;
                    st[1] = y;
                    x = y;
                }
                in[side] = x;
            }
            left[i] = int32_t(in[0]);
            right[i] = int32_t(in[1]);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        left[i] = std::clamp(left[i], -32768, 32767);
        right[i] = std::clamp(right[i], -32768, 32767);
    }
    // Each frame is the mean of an even value and the odd one after it,
    // scaled by the master volume.
    if (first & 1) {
        *out++ = int16_t((master * (previous_[0] + left[0])) >> 9);
        *out++ = int16_t((master * (previous_[1] + right[0])) >> 9);
        // The first value went into the frame completed above, so pairing goes on from the second.
        k = 1;
    }
    const uint32_t pairs = (n - k) / 2;
    for (uint32_t j = 0; j < pairs; ++j, k += 2) {
        out[2 * j] = int16_t((master * (left[k] + left[k + 1])) >> 9);
        out[2 * j + 1] = int16_t((master * (right[k] + right[k + 1])) >> 9);
    }
    out += 2 * size_t(pairs);
    if (k < n) {
        previous_[0] = left[k];
        previous_[1] = right[k];
    }
    return out;
}

template <bool kOutput>
void ModulePlayer::RenderValues(int16_t* buffer, uint32_t frames) {
    constexpr uint32_t kBlock = 1024;
    alignas(64) int32_t left[kOutput ? kBlock : 1];
    alignas(64) int32_t right[kOutput ? kBlock : 1];
    // An even number of values per call means that no half frame is left over between two calls.
    const uint64_t values = uint64_t(frames) * 2;
    for (uint64_t v = 0; v < values;) {
        if (tickClock_ >= valuesPerTick_) {
            // The clock keeps running across calls, so a tick falls on the same value however the
            // caller divides its requests.
            tickClock_ -= valuesPerTick_;
            Tick();
        }
        // The values before the next tick.
        const uint64_t untilTick = tickClock_ < valuesPerTick_ ? valuesPerTick_ - tickClock_ : 1;
        // Blocks end at a tick, at the end of the request or at the array size. With 1764 values
        // per tick they are 1024 and 740 long.
        const uint32_t n = uint32_t(std::min<uint64_t>({untilTick, values - v, kBlock}));
        tickClock_ += n;
        if constexpr (kOutput) {
            std::fill_n(left, n, 0);
            std::fill_n(right, n, 0);
        }
        for (auto& ch : ch_) MixChannel<kOutput>(ch, left, right, n);
        if constexpr (kOutput) buffer = OutputValues(left, right, n, v, buffer);
        v += n;
    }
}

// A null buffer advances the song without producing sound, with the same ticks and positions as an
// audible render.
void ModulePlayer::Render(int16_t* buffer, uint32_t frames) {
    // The exchange takes each request once. Just the next row to read is changed: the ticks left
    // of the current row, and any pattern delay, still run first.
    const uint64_t j = jump_.exchange(0);
    if (j & kJumpPending) {
        songPos_ = int32_t((j >> 8) & 0xFF);
        row_ = int32_t(j & 0xFF);
        if (songPos_ >= songLength_) songPos_ = 0;
        Publish();
    }
    if (buffer)
        RenderValues<true>(buffer, frames);
    else
        RenderValues<false>(nullptr, frames);
}

}  // namespace tb::sound
