// Checksums of what the module player renders from generated modules that
// use every effect, looped and one-shot samples, samples switched at the
// loop wrap, the filter, tempo changes and a rate so low that steps exceed
// loops. Any change to a single output sample (or to the song position the
// script reads while it plays) changes a checksum.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sound/mod_writer.h"
#include "sound/module_player.h"

namespace {

using tb::sound::kModulePeriods;
using tb::sound::ModulePlayer;
using tb::sound::ModulePlayerPtr;
using tb::test::ModWriter;
using tb::test::SquareSample;

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    void Add(int32_t v) { Add(&v, sizeof v); }
};

// Every effect and parameter group on all channels, three samples (one
// one-shot, one with a loop in the middle, one finetuned).
std::string EffectsModule(int variant) {
    ModWriter w;
    w.songLength = 4;
    w.order[1] = 1;
    w.order[2] = uint8_t(variant % 2);
    w.order[3] = 2;
    w.samples[0] = SquareSample(90, 32, 64);
    w.samples[1] = SquareSample(40, 64, 30);
    w.samples[1].finetune = uint8_t(variant * 5);
    w.samples[2].data.resize(300);
    for (size_t i = 0; i < 300; ++i) w.samples[2].data[i] = int8_t(int(i * 37 % 255) - 127);
    w.samples[2].repeatStart = 100;
    w.samples[2].repeatLength = 100;
    w.samples[3].data.assign(1500, int8_t(-70 + variant * 30));  // one-shot
    w.samples[3].repeatLength = 2;
    int row = 0;
    for (int e = 0; e < 16; ++e) {
        for (int x = 0; x < 16; x += (e == 0xE ? 1 : 5)) {
            const uint8_t param = uint8_t(e == 0xE ? (x << 4 | (variant + 1)) : (x << 4 | (x ^ 3)));
            const int pattern = row / 64 % 2;
            w.Put(pattern, row % 64, row % 4, uint16_t(kModulePeriods[0][(row * 7) % 36]), uint8_t(row % 4 + 1),
                  uint8_t(e), param);
            ++row;
        }
    }
    // Pattern 2: samples switched without a period (taken at the loop
    // wrap), a filter switched on, tempo and speed changes.
    w.Put(2, 0, 0, 428, 1, 0xE, 0x00);
    w.Put(2, 2, 0, 0, 2, 0, 0);
    w.Put(2, 4, 1, 214, 3, 0xF, 0x40);
    w.Put(2, 6, 1, 0, 4, 0, 0);
    w.Put(2, 8, 2, 856, 4, 0xF, 0x03);
    w.Put(2, 10, 3, 113, 2, 0x9, 0x01);
    w.Put(2, 12, 0, 0, 0, 0xE, 0x01);
    w.Put(2, 14, 2, 320, 3, 0xF, 0xC8);
    return w.Bytes();
}

// Notes on every channel of every row, with arpeggio, vibrato, portamento,
// tremolo and volume slides among them.
std::string DenseModule() {
    ModWriter w;
    for (int s = 0; s < 4; ++s) {
        w.samples[s].data.resize(size_t(2000 + 700 * s));
        uint32_t x = uint32_t(s + 1);
        for (size_t i = 0; i < w.samples[s].data.size(); ++i) {
            x = x * 1103515245 + 12345;
            w.samples[s].data[i] = int8_t(int((i * (s + 3)) % 64) * 3 - 96 + int((x >> 28) & 7));
        }
        w.samples[s].volume = uint8_t(40 + 8 * s);
        w.samples[s].repeatStart = 400;
        w.samples[s].repeatLength = uint32_t(w.samples[s].data.size() - 400);
    }
    const uint8_t effects[8][2] = {{0x0, 0x37}, {0x4, 0x46}, {0xA, 0x02}, {0x1, 0x03},
                                   {0x7, 0x35}, {0x6, 0x01}, {0x2, 0x02}, {0x3, 0x08}};
    for (int p = 0; p < 8; ++p)
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 4; ++c) {
                const auto& e = effects[(p + r + c) % 8];
                w.Put(p, r, c, kModulePeriods[0][(p * 5 + r * 3 + c * 7) % 36], uint8_t(c + 1), e[0], e[1]);
            }
    w.songLength = 10;
    for (int i = 0; i < 10; ++i) w.order[size_t(i)] = uint8_t(i % 8);
    return w.Bytes();
}

// Renders frames frames in pieces of the given sizes (cycled), every third
// piece only advanced, and checksums the output and the positions.
uint64_t RenderChecksum(const std::string& song, uint32_t rate, uint32_t frames, std::vector<uint32_t> pieces) {
    ModulePlayerPtr p;
    EXPECT_EQ(ModulePlayer::Create(reinterpret_cast<const uint8_t*>(song.data()), song.size(), rate, &p), 0u);
    if (!p) return 0;
    Fnv f;
    std::vector<int16_t> pcm;
    uint32_t done = 0;
    for (size_t i = 0; done < frames; ++i) {
        const uint32_t n = std::min(pieces[i % pieces.size()], frames - done);
        if (i % 3 == 2) {
            p->Render(nullptr, n);
        } else {
            pcm.assign(size_t(n) * 2, 0);
            p->Render(pcm.data(), n);
            f.Add(pcm.data(), pcm.size() * 2);
        }
        f.Add(p->SongPosition());
        f.Add(p->PatternRow());
        done += n;
    }
    return f.h;
}

TEST(ModuleRenderGolden, ChecksumsOfRenderedModules) {
    struct Case {
        const char* name;
        std::string song;
        uint32_t rate, frames;
        std::vector<uint32_t> pieces;
        uint64_t expected;
    } cases[] = {
        {"effects 0", EffectsModule(0), 48000, 48000 * 40, {4800, 1, 777, 2048}, 0xda5bfb6abf4d8003ull},
        {"effects 1", EffectsModule(1), 48000, 48000 * 40, {2048}, 0xc17f0ac609f1ec3cull},
        {"effects 2 at 4 kHz", EffectsModule(2), 4000, 4000 * 40, {1000, 3}, 0xb2bad48dab03af59ull},
        {"effects 1 at 44.1 kHz", EffectsModule(1), 44100, 44100 * 20, {4410}, 0x6d886f979225ff02ull},
        {"dense", DenseModule(), 48000, 48000 * 60, {4800}, 0x9c65496e9546d659ull},
        {"dense at 8 kHz", DenseModule(), 8000, 8000 * 60, {555}, 0xbca5d00a0b9c5a5bull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t got = RenderChecksum(c.song, c.rate, c.frames, c.pieces);
        EXPECT_EQ(got, c.expected) << std::hex << "0x" << got;
    }
}

}  // namespace
