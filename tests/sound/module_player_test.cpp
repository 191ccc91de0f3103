// The module player on modules written by the test's own writer: row and
// song timing, pitch, the effect groups, and malformed headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/error_codes.h"
#include "sound/module_player.h"
#include "sound/mod_writer.h"

namespace {

using tb::sound::ModulePlayer;
using tb::sound::ModulePlayerPtr;
using tb::test::ModWriter;
using tb::test::SquareSample;

ModulePlayerPtr Load(const ModWriter& w) {
    const std::string bytes = w.Bytes();
    ModulePlayerPtr p;
    EXPECT_EQ(ModulePlayer::Create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 48000, &p), 0u);
    return p;
}

struct Step {
    int64_t frames;  // frames rendered when the position changed
    int32_t pos, row;
};

// Renders frame by frame (advancing only) and records every change of the
// position the script can read.
std::vector<Step> Timeline(ModulePlayer& p, int64_t frames, size_t maxSteps = 100000) {
    std::vector<Step> out;
    int32_t pos = p.SongPosition(), row = p.PatternRow();
    for (int64_t f = 1; f <= frames && out.size() < maxSteps; ++f) {
        p.Render(nullptr, 1);
        if (p.SongPosition() != pos || p.PatternRow() != row) {
            pos = p.SongPosition();
            row = p.PatternRow();
            out.push_back({f, pos, row});
        }
    }
    return out;
}

// One tick at 48 kHz in frames for a tempo.
double TickFrames(int tempo) { return 2.5 / tempo * 48000; }

TEST(ModulePlayer, RowsFollowSpeedAndTempo) {
    struct Case {
        std::vector<uint8_t> fx;  // F parameters on row 0, channels 0..3
        int speed, tempo;
    } cases[] = {
        {{}, 6, 125},          // defaults: 64 rows in 7.68 s
        {{0x03}, 3, 125},
        {{0x06, 0x96}, 6, 150},
        {{0x02, 0xFF}, 2, 255},
        {{0x06, 0x20}, 6, 32},
        {{0x06, 0x7D, 0x00}, 6, 125},  // F00 changes nothing and does not stop
        {{0x01}, 1, 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " tempo " << c.tempo);
        ModWriter w;
        for (size_t i = 0; i < c.fx.size(); ++i) w.Put(0, 0, int(i), 0, 0, 0xF, c.fx[i]);
        ModulePlayerPtr p = Load(w);
        ASSERT_TRUE(p);
        const double rowFrames = c.speed * TickFrames(c.tempo);
        std::vector<Step> t = Timeline(*p, int64_t(960 + rowFrames * 70));
        ASSERT_GE(t.size(), 66u);
        // The first row is read after one tick of the start tempo.
        EXPECT_EQ(t[0].frames, 961);
        EXPECT_EQ(t[0].row, 1);
        for (size_t k = 1; k < 66; ++k) {
            const double expected = 960 + rowFrames * double(k);
            EXPECT_NEAR(double(t[k].frames), expected, TickFrames(c.tempo)) << "row " << k;
        }
        // After 64 rows the single-position song starts again.
        EXPECT_EQ(t[63].pos, 0);
        EXPECT_EQ(t[63].row, 0);
    }
    // 64 rows at the defaults take 368,640 frames.
    ModWriter w;
    ModulePlayerPtr p = Load(w);
    std::vector<Step> t = Timeline(*p, 400000);
    EXPECT_EQ(t[64].frames - t[0].frames, 368640);
}

// The sequence of rows read, as (position, row) pairs, for the first n rows.
std::vector<std::pair<int, int>> RowsRead(ModWriter& w, size_t n) {
    ModulePlayerPtr p = Load(w);
    std::vector<std::pair<int, int>> rows = {{0, 0}};
    std::vector<Step> t = Timeline(*p, int64_t(960 + 5760 * (n + 20)), n);
    for (size_t i = 0; i + 1 < t.size() && rows.size() < n; ++i) rows.push_back({t[i].pos, t[i].row});
    return rows;
}

TEST(ModulePlayer, BreaksJumpsLoopsAndDelays) {
    using Rows = std::vector<std::pair<int, int>>;
    {  // D32 breaks to row 32 of the next position, D70 to row 0, D00 too.
        ModWriter w;
        w.songLength = 3;
        w.order[1] = 1;
        w.order[2] = 1;
        w.Put(0, 1, 0, 0, 0, 0xD, 0x32);
        w.Put(1, 33, 2, 0, 0, 0xD, 0x70);
        w.Put(1, 2, 3, 0, 0, 0xD, 0x00);
        EXPECT_EQ(RowsRead(w, 6), (Rows{{0, 0}, {0, 1}, {1, 32}, {1, 33}, {2, 0}, {2, 1}}));
        EXPECT_EQ(RowsRead(w, 9)[7], std::make_pair(0, 0));  // D00 on position 2
    }
    {  // B02 jumps to position 2, a target beyond the song to 0; with D it
       // picks the row.
        ModWriter w;
        w.songLength = 3;
        w.Put(0, 1, 0, 0, 0, 0xB, 0x02);
        w.order[2] = 1;
        w.Put(1, 0, 1, 0, 0, 0xB, 0x7F);
        EXPECT_EQ(RowsRead(w, 5), (Rows{{0, 0}, {0, 1}, {2, 0}, {0, 0}, {0, 1}}));
        ModWriter w2;
        w2.songLength = 2;
        w2.order[1] = 1;
        w2.Put(0, 0, 0, 0, 0, 0xB, 0x01);
        w2.Put(0, 0, 1, 0, 0, 0xD, 0x10);
        EXPECT_EQ(RowsRead(w2, 3), (Rows{{0, 0}, {1, 10}, {1, 11}}));
    }
    {  // E60 marks row 1, E62 on row 3 repeats rows 1-3 twice more.
        ModWriter w;
        w.Put(0, 1, 0, 0, 0, 0xE, 0x60);
        w.Put(0, 3, 0, 0, 0, 0xE, 0x62);
        EXPECT_EQ(RowsRead(w, 11), (Rows{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 1}, {0, 2}, {0, 3}, {0, 1}, {0, 2},
                                         {0, 3}, {0, 4}}));
    }
    {  // EE2 makes row 0 last three rows; the song length wraps.
        ModWriter w;
        w.Put(0, 0, 0, 0, 0, 0xE, 0xE2);
        ModulePlayerPtr p = Load(w);
        std::vector<Step> t = Timeline(*p, 960 + 5760 * 4);
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[1].frames, 961 + 3 * 5760);
    }
}

TEST(ModulePlayer, JumpRequestsAndTheSongLengthAreChecked) {
    ModWriter w;
    w.songLength = 0;  // at least one position
    ModulePlayerPtr p = Load(w);
    EXPECT_EQ(p->SongLength(), 1);
    w.songLength = 200;  // at most 128
    p = Load(w);
    EXPECT_EQ(p->SongLength(), 128);
    w.songLength = 4;
    p = Load(w);
    p->RequestJump(3);
    p->Render(nullptr, 1);
    EXPECT_EQ(p->SongPosition(), 3);
    EXPECT_EQ(p->PatternRow(), 0);
    p->RequestJump(4);
    p->Render(nullptr, 1);
    EXPECT_EQ(p->SongPosition(), 0);
    p->RequestJump(-5);
    p->Render(nullptr, 1);
    EXPECT_EQ(p->SongPosition(), 0);
}

// Zero crossings of one side over the rendered frames, as a frequency.
double Frequency(const std::vector<int16_t>& pcm, int side) {
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 2 + side; i < pcm.size(); i += 2) {
        if ((pcm[i - 2] < 0) != (pcm[i] < 0)) {
            if (!crossings) first = i / 2;
            last = i / 2;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) / 2.0 / (double(last - first) / 48000.0) : 0;
}

TEST(ModulePlayer, SquareWavePitchAndLevel) {
    ModWriter w;
    w.samples[0] = SquareSample(100);
    w.Put(0, 0, 1, 428, 1, 0, 0);  // channel 2: pan 255, all right
    w.Put(0, 0, 0, 214, 1, 0, 0);  // channel 1: pan 0, all left, an octave up
    ModulePlayerPtr p = Load(w);
    std::vector<int16_t> pcm(48000 * 2);
    p->Render(pcm.data(), 48000);
    const double want = 3579328.0 / 428 / 32;
    EXPECT_NEAR(Frequency(pcm, 0), 2 * want, 2 * want * 0.005);
    EXPECT_NEAR(Frequency(pcm, 1), want, want * 0.005);
    // A sample of volume 64 plays at 63: 100 x 63 x 255 >> 7 on the full side.
    EXPECT_EQ(p->Channel(1).volume, 63);
    int16_t top = 0;
    for (size_t i = 0; i < pcm.size(); i += 2) top = std::max(top, pcm[i]);
    EXPECT_EQ(top, (100 * 63 * 255) >> 7);
}

// The four channels sit left, right, right, left (pans 0, 255, 255, 0):
// a note on one channel alone sounds on its side only.
TEST(ModulePlayer, ChannelsOneAndFourPlayLeft) {
    const bool leftSide[4] = {true, false, false, true};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(testing::Message() << "channel " << c + 1);
        ModWriter w;
        w.samples[0] = SquareSample(100);
        w.Put(0, 0, c, 428, 1, 0, 0);
        ModulePlayerPtr p = Load(w);
        std::vector<int16_t> pcm(4800 * 2);
        p->Render(pcm.data(), 4800);
        int64_t level[2] = {0, 0};
        for (size_t i = 0; i < pcm.size(); ++i) level[i & 1] += std::abs(int32_t(pcm[i]));
        EXPECT_GT(level[leftSide[c] ? 0 : 1], 0);
        EXPECT_EQ(level[leftSide[c] ? 1 : 0], 0);
    }
}

// Renders up to a tick of the first row: ticks counted from the row read.
void RenderTicks(ModulePlayer& p, int ticks) { p.Render(nullptr, 960 + 960 * uint32_t(ticks) + 1); }

TEST(ModulePlayer, VolumeEffects) {
    struct Case {
        uint8_t effect, param;
        int ticks;
        int volume;
    } cases[] = {
        {0xC, 0x40, 0, 63}, {0xC, 0x20, 0, 32}, {0xA, 0x01, 5, 57},  // A: every tick incl. the first
        {0xA, 0x10, 5, 63}, {0xE, 0xB5, 0, 58}, {0xE, 0xA5, 0, 63},
        {0xE, 0xC2, 1, 63}, {0xE, 0xC2, 2, 0},  {0x5, 0x02, 5, 51},
        {0x6, 0x20, 3, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.effect) << " " << int(c.param) << " tick " << c.ticks);
        ModWriter w;
        w.samples[0] = SquareSample(100);
        w.Put(0, 0, 0, 428, 1, c.effect, c.param);
        ModulePlayerPtr p = Load(w);
        RenderTicks(*p, c.ticks);
        EXPECT_EQ(p->Channel(0).volume, c.volume);
    }
    // Tremolo moves the output volume around the volume.
    ModWriter w;
    w.samples[0] = SquareSample(100, 32, 32);
    w.Put(0, 0, 0, 428, 1, 0x7, 0x88);
    ModulePlayerPtr p = Load(w);
    RenderTicks(*p, 2);
    EXPECT_EQ(p->Channel(0).volume, 32);
    EXPECT_GT(p->Channel(0).outputVolume, 32);
}

TEST(ModulePlayer, PitchEffects) {
    struct Case {
        uint16_t period;
        uint8_t effect, param;
        int ticks;
        int32_t period2;  // the channel's period then
    } cases[] = {
        {428, 0x1, 0x02, 5, 418}, {428, 0x2, 0x02, 5, 438}, {428, 0x1, 0xFF, 5, 113},
        {428, 0x2, 0xFF, 5, 856}, {428, 0xE, 0x13, 0, 425}, {428, 0xE, 0x23, 3, 431},
        {428, 0x0, 0x47, 3, 428},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.effect) << " " << int(c.param));
        ModWriter w;
        w.samples[0] = SquareSample(100);
        w.Put(0, 0, 0, c.period, 1, c.effect, c.param);
        ModulePlayerPtr p = Load(w);
        RenderTicks(*p, c.ticks);
        EXPECT_EQ(p->Channel(0).period, c.period2);
    }
    // Arpeggio 047 on C-2 (428): the row's ticks give +7, +4, base, +7 ...
    {
        ModWriter w;
        w.samples[0] = SquareSample(100);
        w.Put(0, 0, 0, 428, 1, 0x0, 0x47);
        const int32_t expected[6] = {285, 339, 428, 285, 339, 428};
        for (int t = 0; t < 6; ++t) {
            ModulePlayerPtr r = Load(w);
            RenderTicks(*r, t);
            EXPECT_EQ(r->Channel(0).step, r->StepOf(expected[t])) << "tick " << t;
        }
    }
    // Tone portamento slides to the note of its cell by the speed per tick
    // after the first, and stops there.
    {
        ModWriter w;
        w.samples[0] = SquareSample(100);
        w.Put(0, 0, 0, 428, 1, 0, 0);
        w.Put(0, 1, 0, 404, 0, 0x3, 0x05);
        w.Put(0, 2, 0, 0, 0, 0x3, 0x00);
        ModulePlayerPtr p = Load(w);
        p->Render(nullptr, 960 + 5760 + 960 * 2 + 1);  // row 1, tick 2
        EXPECT_EQ(p->Channel(0).period, 418);
        p->Render(nullptr, 960 * 4 + 5760);  // row 2: the remembered speed
        EXPECT_EQ(p->Channel(0).period, 404);
        EXPECT_GE(p->Channel(0).position, 0);
    }
    // Vibrato changes the step, not the period.
    {
        ModWriter w;
        w.samples[0] = SquareSample(100);
        w.Put(0, 0, 0, 428, 1, 0x4, 0x8F);
        ModulePlayerPtr p = Load(w);
        RenderTicks(*p, 1);
        EXPECT_EQ(p->Channel(0).period, 428);
        EXPECT_LT(p->Channel(0).step, p->StepOf(428));  // sine at 8: +97 x 15 >> 7 periods
        EXPECT_EQ(p->Channel(0).step, p->StepOf(428 + ((15 * 180) >> 7)));
    }
    // E5x sets the finetune the note is taken from.
    {
        ModWriter w;
        w.samples[0] = SquareSample(100);
        w.Put(0, 0, 0, 428, 1, 0xE, 0x57);
        ModulePlayerPtr p = Load(w);
        RenderTicks(*p, 0);
        EXPECT_EQ(p->Channel(0).period, 407);
        EXPECT_EQ(p->Channel(0).finetune, 7);
    }
}

TEST(ModulePlayer, SampleOffsetsRetriggerDelayAndCut) {
    ModWriter w;
    tb::test::ModSampleDef s;
    s.data.assign(1024, 50);
    s.repeatLength = 2;  // no loop
    w.samples[0] = s;
    w.Put(0, 0, 0, 428, 1, 0x9, 0x02);  // offset 512
    w.Put(0, 1, 0, 428, 1, 0x9, 0x00);  // the same offset again
    w.Put(0, 2, 0, 428, 1, 0x9, 0x08);  // past the end: silent
    w.Put(0, 3, 1, 428, 1, 0xE, 0x93);  // retrigger every 3 ticks
    w.Put(0, 4, 2, 428, 1, 0xE, 0xD2);  // start after 2 ticks
    ModulePlayerPtr p = Load(w);
    // Every check comes two values (one frame) after the tick it looks at.
    RenderTicks(*p, 0);
    const int64_t step = p->StepOf(428);
    EXPECT_EQ(p->Channel(0).position, (512ll << 14) + step * 2);
    p->Render(nullptr, 5760);
    EXPECT_EQ(p->Channel(0).position, (512ll << 14) + step * 2);
    p->Render(nullptr, 5760);
    EXPECT_EQ(p->Channel(0).position, -1);
    // Retrigger: restarted at ticks 0 and 3.
    p->Render(nullptr, 5760 + 960 * 3);
    EXPECT_EQ(p->Channel(1).position, step * 2);
    p->Render(nullptr, 960 * 2);
    EXPECT_EQ(p->Channel(1).position, step * (2 + 3840));
    // Delay: nothing until tick 2.
    p->Render(nullptr, 960 * 1);
    EXPECT_EQ(p->Channel(2).position, -1);
    p->Render(nullptr, 960 * 2);
    EXPECT_EQ(p->Channel(2).position, step * 2);
}

TEST(ModulePlayer, PendingSampleStartsAtTheLoopWrap) {
    ModWriter w;
    w.samples[0] = SquareSample(100, 64);
    w.samples[1] = SquareSample(20, 64);
    w.Put(0, 0, 0, 428, 1, 0, 0);
    w.Put(0, 1, 0, 0, 2, 0, 0);  // no period: pending
    ModulePlayerPtr p = Load(w);
    p->Render(nullptr, 960 + 5760 + 1);
    EXPECT_EQ(p->Channel(0).sample, 1);
    EXPECT_EQ(p->Channel(0).pending, 2);
    p->Render(nullptr, 48000);
    EXPECT_EQ(p->Channel(0).sample, 2);
    EXPECT_EQ(p->Channel(0).pending, 0);
}

TEST(ModulePlayer, FilterSwitchesAndSmooths) {
    std::vector<int8_t> noise(2048);
    uint32_t seed = 1;
    for (auto& b : noise) {
        seed = seed * 1103515245 + 12345;
        b = int8_t(seed >> 24);
    }
    auto energy = [&](uint8_t e0) {
        ModWriter w;
        w.samples[0].data = noise;
        w.samples[0].repeatStart = 0;
        w.samples[0].repeatLength = 2048;
        w.Put(0, 0, 0, 113, 1, e0 ? 0xE : 0, e0 == 2 ? 0x00 : e0 == 1 ? 0x01 : 0);  // channel 1: left
        ModulePlayerPtr p = Load(w);
        std::vector<int16_t> pcm(2 * 9600);
        p->Render(pcm.data(), 9600);
        double sum = 0;
        for (size_t i = 2 * 1000; i + 2 < pcm.size(); i += 2) sum += std::pow(double(pcm[i + 2] - pcm[i]), 2);
        return std::make_pair(sum, p->FilterOn());
    };
    const auto off = energy(0), e01 = energy(1), e00 = energy(2);
    EXPECT_FALSE(off.second);
    EXPECT_FALSE(e01.second);
    EXPECT_TRUE(e00.second);
    EXPECT_DOUBLE_EQ(off.first, e01.first);
    EXPECT_LT(e00.first, off.first * 0.7);
}

TEST(ModulePlayer, InvertLoopChangesOnlyThePlayersOwnCopy) {
    ModWriter w;
    w.samples[0] = SquareSample(100, 64);
    w.samples[0].data.resize(128, 7);
    w.samples[0].repeatStart = 64;
    w.samples[0].repeatLength = 64;
    w.Put(0, 0, 0, 428, 1, 0xE, 0xFF);
    ModulePlayerPtr p = Load(w);
    ModulePlayerPtr twin = p->Clone();
    p->Render(nullptr, 960 + 5760 * 10);
    const std::vector<int8_t>& d = p->SampleData();
    int changed = 0;
    for (size_t i = 64; i < 128; ++i) changed += d[i] != 7;
    EXPECT_GT(changed, 0);
    for (size_t i = 64; i < 128; ++i) EXPECT_EQ(twin->SampleData()[i], 7);
    p->Restart();
    for (size_t i = 64; i < 128; ++i) EXPECT_EQ(p->SampleData()[i], 7);
}

TEST(ModulePlayer, MalformedModules) {
    // An order entry of 10 needs 11 patterns.
    ModWriter w;
    w.order[5] = 10;
    std::string bytes = w.Bytes();
    ASSERT_EQ(bytes.size(), 1084u + 11 * 1024);
    EXPECT_EQ(ModulePlayer::PlayerSize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              2916u + 3072 * 11);
    ModulePlayerPtr p;
    EXPECT_EQ(ModulePlayer::Create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 48000, &p), 0u);
    EXPECT_EQ(p->PatternCount(), 11);
    bytes.resize(bytes.size() - 1);
    EXPECT_EQ(ModulePlayer::Create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 48000, &p),
              uint32_t(tb::ERR_OPENSOUND2));
    EXPECT_EQ(ModulePlayer::Create(reinterpret_cast<const uint8_t*>(bytes.data()), 1000, 48000, &p),
              uint32_t(tb::ERR_OPENSOUND2));

    // Sample data past the end of the file, loops past the sample, sample
    // numbers above 31: played without reading outside anything.
    ModWriter b;
    b.samples[0].data.assign(100, 30);
    b.samples[0].declaredWords = 4000;
    b.samples[0].repeatStart = 60;
    b.samples[0].repeatLength = 4000;
    b.samples[1].data.assign(10, 30);
    b.samples[1].repeatStart = 50000;
    b.samples[1].repeatLength = 400;
    b.Put(0, 0, 0, 113, 1, 0, 0);
    b.Put(0, 0, 1, 113, 2, 0, 0);
    b.Put(0, 0, 2, 113, 0xF3, 0, 0);
    b.Put(0, 0, 3, 999, 1, 0x9, 0xFF);
    b.Put(0, 1, 0, 113, 1, 0xE, 0xFF);
    p = Load(b);
    ASSERT_TRUE(p);
    // The file holds sample 1's 100 bytes and sample 2's 10 after them.
    EXPECT_EQ(p->Sample(1).length, 110ll << 14);
    EXPECT_EQ(p->Sample(1).loopEnd, 110ll << 14);
    EXPECT_EQ(p->Sample(2).length, 0);
    EXPECT_FALSE(p->Sample(2).looped);
    std::vector<int16_t> pcm(2 * 48000);
    p->Render(pcm.data(), 48000);
    EXPECT_EQ(p->Channel(2).sample, 0);
    EXPECT_GE(p->Channel(0).position, 0);  // still looping
}

// Modules that touch every effect, as seeds for the module player's fuzz
// target (written when TB_MOD_SEED_DIR names a folder); each must load and
// play here first.
TEST(ModulePlayer, SeedModules) {
    std::vector<std::string> seeds;
    for (int variant = 0; variant < 3; ++variant) {
        ModWriter w;
        w.songLength = 3;
        w.order[1] = 1;
        w.order[2] = uint8_t(variant);
        w.samples[0] = SquareSample(90, 32, 64);
        w.samples[1] = SquareSample(40, 64, 30);
        w.samples[1].finetune = uint8_t(variant * 5);
        w.samples[2].data.assign(300, int8_t(variant * 20));
        w.samples[2].repeatStart = 100;
        w.samples[2].repeatLength = 100;
        int row = 0;
        for (int e = 0; e < 16; ++e) {
            for (int x = 0; x < 16; x += (e == 0xE ? 1 : 5)) {
                const uint8_t param = uint8_t(e == 0xE ? (x << 4 | (variant + 1)) : (x << 4 | (x ^ 3)));
                const int pattern = row / 64 % 2;
                w.Put(pattern, row % 64, row % 4, uint16_t(tb::sound::kModulePeriods[0][(row * 7) % 36]),
                      uint8_t(row % 3 + 1), uint8_t(e), param);
                ++row;
            }
        }
        seeds.push_back(w.Bytes());
    }
    const char* dir = std::getenv("TB_MOD_SEED_DIR");
    for (size_t i = 0; i < seeds.size(); ++i) {
        ModulePlayerPtr p;
        ASSERT_EQ(ModulePlayer::Create(reinterpret_cast<const uint8_t*>(seeds[i].data()), seeds[i].size(), 4000, &p),
                  0u);
        std::vector<int16_t> pcm(2 * 4000);
        p->Render(pcm.data(), 4000);
        if (dir) {
            const std::string path = std::string(dir) + "/seed" + std::to_string(i) + ".mod";
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f) << path;
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
            std::fclose(f);
        }
    }
}

}  // namespace
