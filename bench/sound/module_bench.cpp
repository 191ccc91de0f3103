// The module player rendering ten minutes of a dense four-channel module at
// 48 kHz into memory, against libopenmpt rendering the same file into memory
// in the same process: once at the same work (nearest-sample interpolation,
// no volume ramping, the Amiga resampler off) and once with the library's
// defaults (8-tap windowed sinc). The sides run interleaved, round after
// round; the table gives each side's multiple of real time (best and median
// over the rounds) and the ratio of the peer's time to ours within each
// round (above 1: ours faster), min and median.
//
//   bench_module [rounds]   (default 7)
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sound/mod_writer.h"
#include "sound/module_player.h"

#if TB_BENCH_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace {

using namespace tb::sound;

constexpr double kSeconds = 600;
constexpr uint32_t kBlockFrames = 4800;

// 79 positions of 64 rows at speed 6 (7.68 s each: a little over ten
// minutes), eight patterns with a note on every channel of every row and
// arpeggio, vibrato, portamento, tremolo and volume slides among them.
std::string DenseModule() {
    tb::test::ModWriter w;
    w.name = "dense";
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
    w.songLength = 79;
    for (int i = 0; i < 79; ++i) w.order[size_t(i)] = uint8_t(i % 8);
    return w.Bytes();
}

using Clock = std::chrono::steady_clock;

volatile int64_t gSink = 0;

// Seconds to render the ten minutes; negative when the side cannot run.
double RenderOurs(const std::string& song) {
    std::vector<int16_t> block(2 * kBlockFrames);
    const auto t0 = Clock::now();
    ModulePlayerPtr p;
    if (ModulePlayer::Create(reinterpret_cast<const uint8_t*>(song.data()), song.size(), kModuleRate, &p)) return -1;
    const uint64_t total = uint64_t(kSeconds * kModuleRate);
    for (uint64_t done = 0; done < total; done += kBlockFrames) {
        p->Render(block.data(), kBlockFrames);
        gSink = gSink + block[done % block.size()];
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

#if TB_BENCH_HAVE_OPENMPT
double RenderOpenmpt(const std::string& song, bool sameWork) {
    std::vector<int16_t> block(2 * kBlockFrames);
    const auto t0 = Clock::now();
    int error = 0;
    openmpt_module* mod = openmpt_module_create_from_memory2(song.data(), song.size(), nullptr, nullptr, nullptr,
                                                             nullptr, &error, nullptr, nullptr);
    if (!mod) return -1;
    if (sameWork) {
        openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
        openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
        openmpt_module_ctl_set_boolean(mod, "render.resampler.emulate_amiga", 0);
    }
    const uint64_t total = uint64_t(kSeconds * kModuleRate);
    uint64_t done = 0;
    while (done < total) {
        const size_t got = openmpt_module_read_interleaved_stereo(mod, int32_t(kModuleRate), kBlockFrames, block.data());
        if (got == 0) break;
        gSink = gSink + block[done % block.size()];
        done += got;
    }
    openmpt_module_destroy(mod);
    if (done < total) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}
#endif

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Side {
    const char* name;
    std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const std::string song = DenseModule();
    Side ours{"module player", {}};
#if TB_BENCH_HAVE_OPENMPT
    Side same{"libopenmpt, 1 tap, no ramping", {}};
    Side defaults{"libopenmpt, defaults (8 taps)", {}};
#endif
    for (int r = 0; r < rounds; ++r) {
        const double a = RenderOurs(song);
        if (a < 0) {
            fprintf(stderr, "the module player refused the module\n");
            return 1;
        }
        ours.seconds.push_back(a);
#if TB_BENCH_HAVE_OPENMPT
        const double b = RenderOpenmpt(song, true);
        const double c = RenderOpenmpt(song, false);
        if (b < 0 || c < 0) {
            fprintf(stderr, "libopenmpt could not render the module\n");
            return 1;
        }
        same.seconds.push_back(b);
        defaults.seconds.push_back(c);
#endif
    }
    printf("Ten minutes of a dense 4-channel module at 48 kHz, %d interleaved rounds\n", rounds);
    printf("%-32s %12s %12s\n", "", "x real time", "");
    printf("%-32s %12s %12s\n", "side", "best", "median");
    auto row = [](const Side& s) {
        const double best = *std::min_element(s.seconds.begin(), s.seconds.end());
        printf("%-32s %12.0f %12.0f\n", s.name, kSeconds / best, kSeconds / Median(s.seconds));
    };
    row(ours);
#if TB_BENCH_HAVE_OPENMPT
    row(same);
    row(defaults);
    auto ratio = [&](const Side& peer) {
        std::vector<double> perRound;
        for (size_t i = 0; i < ours.seconds.size(); ++i) perRound.push_back(peer.seconds[i] / ours.seconds[i]);
        printf("ratio against %-30s min %.2fx  median %.2fx\n", peer.name,
               *std::min_element(perRound.begin(), perRound.end()), Median(perRound));
    };
    ratio(same);
    ratio(defaults);
#else
    printf("(libopenmpt's headers were not found at build time: no peer)\n");
#endif
    return 0;
}
