// Every transition effect at 1920 x 1080, drawing straight into a target
// bitmap (nothing presented): the mean time of one step over whole runs,
// against a memcpy of one frame timed between the effects of the same
// round. Rounds go over all effects in turn (interleaved), and the table
// gives per effect the min and median over the rounds of its mean step, its
// slowest single step (and its number), the min and median of its first
// step and of its set-up (phase 0; the two together delay the first frame),
// and the median in frame copies; then the ten slowest effects and how many
// cost more than one and two frame copies.
//
//   bench_fx_table [--rounds N] [--only E,E,...] [--max-steps N] [--canvas] [--cpu] [--hash]
//
// TB_FX_TRACE=1 in the environment prints every step's time to stderr.
// --max-steps stops each run after N steps (quick looks at slow effects);
// --canvas draws into a layer canvas instead of a target bitmap; --cpu
// times with the thread's processor clock instead of the wall clock (on a
// busy shared machine the wall clock also counts the time others run).
// --hash times nothing: it prints per effect one hash of every frame drawn
// (pixels, and in layer mode the canvas coverage), so that two builds can be
// compared at full size (the unit tests pin small pictures).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/pixel_format.h"
#include "support/must.h"

namespace {

using namespace tb;
constexpr int32_t kW = 1920, kH = 1080;

bool gCpuClock = false;

// Now in milliseconds, on the chosen clock.
double NowMs() {
    if (gCpuClock) {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Two pictures with detail everywhere (a plain colour would let some
// kernels off lightly).
gfx::BitmapHandle* Picture(uint32_t seed) {
    std::vector<uint32_t> px(size_t(kW) * kH);
    for (int32_t y = 0; y < kH; y++)
        for (int32_t x = 0; x < kW; x++) {
            uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ seed;
            v ^= v >> 13;
            px[size_t(y) * kW + x] = (v & 0x3F3F3F) + (uint32_t(x * 255 / kW) << 16) + (uint32_t(y * 255 / kH) << 8);
        }
    gfx::BitmapHandle* b = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
    if (!b) tb::bench::Must(ERR_BITMAP, "AllocColorBitmap");
    gfx::WriteARGBToBitmap(px.data(), 0, 0, uint32_t(kW) * 4, b, 0, 0, kW, kH);
    return b;
}

double MemcpyFrame(std::vector<uint32_t>& a, std::vector<uint32_t>& b) {
    double best = 1e30;
    for (int i = 0; i < 3; i++) {
        const double t0 = NowMs();
        std::memcpy(b.data(), a.data(), a.size() * 4);
        const double t1 = NowMs();
        volatile uint32_t sink = b[size_t(i) * 997];
        (void)sink;
        best = std::min(best, t1 - t0);
    }
    return best;
}

// Folds the rows of a locked bitmap or plane into h, eight bytes at a time.
uint64_t HashLocked(uint64_t h, const gfx::LockInfo& li) {
    const size_t rowBytes = li.raw ? size_t(li.modulo) : size_t(li.modulo) * li.bytesPerPixel;
    const size_t used = li.raw ? rowBytes : size_t(li.width) * li.bytesPerPixel;
    for (int32_t y = 0; y < li.height; y++) {
        const uint8_t* row = li.pixels + size_t(y) * rowBytes;
        size_t i = 0;
        for (; i + 8 <= used; i += 8) {
            uint64_t v;
            std::memcpy(&v, row + i, 8);
            h = (h ^ v) * 0x100000001b3ull;
        }
        for (; i < used; i++) h = (h ^ row[i]) * 0x100000001b3ull;
    }
    return h;
}

uint64_t HashBitmap(uint64_t h, gfx::BitmapHandle* b) {
    if (!b) return h;
    gfx::BitmapLock lock(b, gfx::kLockRead);
    if (!lock.ok() || !lock.pixels()) return h ^ 1;
    return HashLocked(h, lock.info());
}

struct RunTimes {
    double meanStep = 0;  // ms
    double worstStep = 0;
    double firstStep = 0;
    double setup = 0;  // phase 0: the effect's own set-up before its first step
    int32_t worstAt = 0;  // the slowest step's number, from 1
    int32_t steps = 0;
    uint64_t hash = 0xcbf29ce484222325ull;
};

RunTimes RunOnce(int32_t effect, gfx::BitmapHandle* newImage, gfx::BitmapHandle* oldImage, gfx::BitmapHandle* target,
                 bool canvas, int32_t maxSteps, bool hash) {
    fx::FXContext ctx;
    ctx.effect = effect;
    ctx.parameter = 8;
    ctx.width = ctx.outWidth = kW;
    ctx.height = ctx.outHeight = kH;
    ctx.newImage = newImage;
    ctx.oldImage = oldImage;
    ctx.kind = fx::FXK_BGPIC;
    const fx::FXEffectEntry e = fx::LookupFXEffect(effect);
    ctx.stepFn = e.step;
    ctx.cleanupFn = e.cleanup;
    if (canvas) {
        ctx.layerMode = true;
        tb::bench::Must(fx::PrepareLayerFX(&ctx), "PrepareLayerFX");
    } else {
        gfx::BlitBitmap(oldImage, 0, 0, target, 0, 0, kW, kH);
        ctx.target = target;
    }
    ctx.speed = fx::kNormalSpeed;
    ctx.phase = 0;
    RunTimes t;
    const double s0 = NowMs();
    tb::bench::Must(ctx.stepFn(&ctx, nullptr), "phase 0");
    t.setup = NowMs() - s0;
    ctx.phase = 1;
    double sum = 0;
    int32_t done = 0;
    while (!done && t.steps < maxSteps) {
        const double t0 = NowMs();
        tb::bench::Must(ctx.stepFn(&ctx, &done), "step");
        const double ms = NowMs() - t0;
        sum += ms;
        if (ms > t.worstStep) {
            t.worstStep = ms;
            t.worstAt = t.steps + 1;
        }
        if (t.steps == 0) t.firstStep = ms;
        if (std::getenv("TB_FX_TRACE")) std::fprintf(stderr, "%d step %d %.3f\n", effect, t.steps + 1, ms);
        t.steps++;
        if (hash) {
            t.hash = HashBitmap(t.hash, canvas ? ctx.canvasBitmap : target);
            if (canvas) t.hash = HashBitmap(HashBitmap(t.hash, ctx.canvasAlpha), ctx.canvasMask);
        }
    }
    t.meanStep = t.steps ? sum / t.steps : 0;
    fx::FreeFXPriv(&ctx, 1);
    fx::RestoreFXLayer(&ctx);
    return t;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
    int32_t effect;
    std::vector<double> means;
    std::vector<double> firsts;
    std::vector<double> setups;
    double worst = 0;
    int32_t worstAt = 0;
    int32_t steps = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int32_t maxSteps = 1 << 30;
    bool canvas = false, hash = false;
    std::set<int32_t> only;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--max-steps" && i + 1 < argc) maxSteps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--canvas") canvas = true;
        else if (a == "--cpu") gCpuClock = true;
        else if (a == "--hash") hash = true;
        else if (a == "--only" && i + 1 < argc) {
            const std::string list = argv[++i];
            size_t p = 0;
            while (p < list.size()) {
                only.insert(std::atoi(list.c_str() + p));
                const size_t c = list.find(',', p);
                if (c == std::string::npos) break;
                p = c + 1;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--only E,E,...] [--max-steps N] [--canvas] [--cpu] [--hash]\n",
                         argv[0]);
            return 2;
        }
    }
    gfx::SetDefaultPixelFormat(gfx::ARGB32);
    gfx::BitmapHandle* newImage = Picture(0x1234567u);
    gfx::BitmapHandle* oldImage = Picture(0x89ABCDEu);
    gfx::BitmapHandle* target = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
    if (!target) tb::bench::Must(ERR_BITMAP, "AllocColorBitmap");
    std::vector<uint32_t> a(size_t(kW) * kH, 0x123456), b(size_t(kW) * kH, 1);

    if (hash) {
        std::srand(5);
        for (int32_t e = 0; e < fx::kFXCount; e++) {
            if (!fx::IsBuiltFXEffect(e) || (!only.empty() && !only.count(e))) continue;
            const RunTimes t = RunOnce(e, newImage, oldImage, target, canvas, maxSteps, true);
            std::printf("%3d %5d %016llx\n", e, t.steps, static_cast<unsigned long long>(t.hash));
        }
        gfx::FreeColorBitmap(newImage);
        gfx::FreeColorBitmap(oldImage);
        gfx::FreeColorBitmap(target);
        return 0;
    }
    std::vector<Row> rows;
    for (int32_t e = 0; e < fx::kFXCount; e++)
        if (fx::IsBuiltFXEffect(e) && (only.empty() || only.count(e))) rows.push_back(Row{e, {}, {}, {}, 0, 0, 0});
    std::vector<double> copies;
    for (int r = 0; r < rounds; r++) {
        for (Row& row : rows) {
            copies.push_back(MemcpyFrame(a, b));
            const RunTimes t = RunOnce(row.effect, newImage, oldImage, target, canvas, maxSteps, false);
            row.means.push_back(t.meanStep);
            row.firsts.push_back(t.firstStep);
            row.setups.push_back(t.setup);
            if (t.worstStep > row.worst) {
                row.worst = t.worstStep;
                row.worstAt = t.worstAt;
            }
            row.steps = t.steps;
        }
        std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
    }
    const double copy = Median(copies);
    const double copyMin = *std::min_element(copies.begin(), copies.end());
    std::printf("1920x1080 %s, %d rounds, %s clock; memcpy of one frame: min %.3f ms, median %.3f ms\n",
                canvas ? "layer canvas" : "direct", rounds, gCpuClock ? "thread cpu" : "wall", copyMin, copy);
    std::printf("%6s %6s %10s %10s %10s %7s %10s %10s %10s %10s %8s\n", "effect", "steps", "min ms", "median ms",
                "worst ms", "at", "first min", "first med", "setup min", "setup med", "copies");
    int over1 = 0, over2 = 0, over60 = 0, firstOver60 = 0;
    for (const Row& row : rows) {
        const double med = Median(row.means);
        const double mn = *std::min_element(row.means.begin(), row.means.end());
        const double firstMed = Median(row.firsts);
        const double firstMin = *std::min_element(row.firsts.begin(), row.firsts.end());
        std::printf("%6d %6d %10.3f %10.3f %10.3f %7d %10.3f %10.3f %10.3f %10.3f %8.2f\n", row.effect, row.steps, mn,
                    med, row.worst, row.worstAt, firstMin, firstMed, *std::min_element(row.setups.begin(), row.setups.end()),
                    Median(row.setups), med / copy);
        over1 += med > copy;
        over2 += med > 2 * copy;
        over60 += row.worst > 1000.0 / 60.0;
        firstOver60 += firstMed > 1000.0 / 60.0;
    }
    std::vector<const Row*> order;
    for (const Row& row : rows) order.push_back(&row);
    std::sort(order.begin(), order.end(), [](const Row* x, const Row* y) { return Median(x->means) > Median(y->means); });
    std::printf("\nslowest ten (median step, frame copies):\n");
    for (size_t i = 0; i < order.size() && i < 10; i++)
        std::printf("  %3d  %8.3f ms  %6.2f\n", order[i]->effect, Median(order[i]->means), Median(order[i]->means) / copy);
    std::printf("\n%zu effects; %d cost more than one frame copy, %d more than two; %d have a step over 16.7 ms, "
                "%d a median first step over 16.7 ms\n",
                rows.size(), over1, over2, over60, firstOver60);
    gfx::FreeColorBitmap(newImage);
    gfx::FreeColorBitmap(oldImage);
    gfx::FreeColorBitmap(target);
    return 0;
}
