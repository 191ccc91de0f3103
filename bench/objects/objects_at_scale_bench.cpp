// Four kinds of object at 10^3, 10^4 and 10^5 live objects, through the
// paths the script commands take with the player's services installed:
//   BGPicsFreed      FreeBGPic of every picture (layer engine and hidden-object
//                    purge installed, as in the player);
//   DisplaysFreed    FreeDisplay of displays that own a picture each;
//   SpritesOnScreen  sprites shown on one picture, looked up, then freed;
//   Intervals        SetInterval and ClearInterval with the platform's timers.
// ns_per_object must stay flat as the count grows (no walk of every object
// per create, lookup or free). Each kind is measured in interleaved rounds
// (rounds.h): compare ns_per_object_min and ns_per_object_median across
// the counts. Displays and sprites run a round untimed before each timed
// one, so that page faults of fresh heap memory (very slow on virtual
// machines) do not stand for the cost of the records; so do intervals.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "scene/records/display.h"
#include "scene/records/display_index.h"
#include "gfx/bitmap.h"
#include "gfx/pixel_format.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/shown_by_layers.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/layer.h"
#include "scene/layers/shown_objects.h"
#include "scene/sprites/sprite.h"
#include "platform/memory.h"
#include "platform/timers.h"
#include "scene/present/display_library.h"
#include "events/intervals.h"
#include "vm/state.h"
#include "rounds.h"

namespace {

using namespace tb;

struct Runtime {
    vm::ScriptState* L = nullptr;
    Runtime() {
        (void)kernel::InitRuntimeState();  // cannot fail
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        if (!display::Displays().displayListMutex) display::Displays().displayListMutex = platform::CreateMutex();
    }
    ~Runtime() {
        display::CloseDisplayLibrary();
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
};

const std::vector<int32_t> kSizes = {1000, 10000, 100000};

// A row per size of a kind, measured by Measure (seconds of one timed round).
#define OBJECT_ROWS(Kind, Measure)                                                          \
    void Kind(benchmark::State& state) { bench::ReportRow(state, #Kind, kSizes, Measure); } \
    BENCHMARK(Kind)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)

image::BGPicNode* NewPicture(kernel::ObjectID* id) {
    image::BGPicNode* node = nullptr;
    (void)image::AddBGPic(id, {.width = 1, .height = 1, .rowLength = 1,
                               .bitmap = gfx::AllocColorBitmap(1, 1, 0, nullptr)}, &node);
    return node;
}

double BGPicsFreedRound(int32_t n) {
    Runtime rt;
    return bench::TimeWork([&] {
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            NewPicture(&id);
        }
        for (int32_t i = n; i >= 1; --i) {
            kernel::ObjectID id{i, nullptr};
            (void)image::FreeBGPicObject(&id, 1);
        }
    });
}
OBJECT_ROWS(BGPicsFreed, BGPicsFreedRound);

double DisplaysFreedRound(int32_t n) {
    Runtime rt;
    auto round = [&] {
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            display::DisplayRecord* d = nullptr;
            if (display::AddDisplayRecord(&id, &d)) continue;
            kernel::ObjectID picture{0, reinterpret_cast<void*>(1)};
            display::SetDisplayPicture(d, NewPicture(&picture));
            d->ownsBGPic = 1;
        }
        for (int32_t i = n; i >= 1; --i) {
            kernel::ObjectID id{i, nullptr};
            (void)display::RemoveDisplay(&id, 1);
        }
    };
    round();  // untimed: the heap then has its pages
    return bench::TimeWork(round);
}
OBJECT_ROWS(DisplaysFreed, DisplaysFreedRound);

double SpritesOnScreenRound(int32_t n) {
    Runtime rt;
    gfx::SetDefaultPixelFormat(gfx::ARGB32);
    kernel::ObjectID pictureId{0, reinterpret_cast<void*>(1)};
    image::BGPicNode* picture = NewPicture(&pictureId);
    const layers::SpriteRedraw redraw = [](image::BGPicNode*, int32_t, int32_t, int32_t, int32_t) {};
    auto round = [&] {
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            std::vector<layers::SpriteFrame> frames(1);
            frames[0].bitmap = gfx::AllocColorBitmap(1, 1, 0, nullptr);
            layers::SpriteNode* node = nullptr;
            if (layers::AddSprite(&id, 1, 1, &frames, {}, image::kNoKeyColor, &node)) {
                layers::FreeSpriteFrames(&frames);
                continue;
            }
            (void)layers::ShowSprite(picture, node, i % 640, i % 480, 1, nullptr, redraw);
        }
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            layers::SpriteNode* node = nullptr;
            if (layers::FindSprite(&id, &node, 0) == 0) {
                benchmark::DoNotOptimize(layers::FindOnScreenEntry(picture, node));
                (void)layers::ShowSprite(picture, node, 1, 1, 0, nullptr, redraw);  // moved: its next frame
            }
        }
        for (int32_t i = n; i >= 1; i -= 2) {  // every other one from the end: entries leave mid-list
            kernel::ObjectID id{i, nullptr};
            layers::SpriteNode* node = nullptr;
            if (layers::FindSprite(&id, &node, 0) == 0) (void)layers::FreeSprite(node, redraw);
        }
        for (int32_t i = n - 1; i >= 1; i -= 2) {
            kernel::ObjectID id{i, nullptr};
            layers::SpriteNode* node = nullptr;
            if (layers::FindSprite(&id, &node, 0) == 0) (void)layers::FreeSprite(node, redraw);
        }
    };
    round();  // untimed, as for displays
    const double seconds = bench::TimeWork(round);
    layers::FreeAllSprites();
    gfx::SetDefaultPixelFormat(gfx::kPixelFormatUnset);
    return seconds;
}
OBJECT_ROWS(SpritesOnScreen, SpritesOnScreenRound);

// The peer of SpritesOnScreen: the same memory per sprite (a node of the
// sprite's size, its frame vector and 1 x 1 bitmap) made and freed in the
// same order by a plain loop, without list, index or screen entries. What
// SpritesOnScreen costs above it is the engine's own.
double SpriteMemoryRound(int32_t n) {
    gfx::SetDefaultPixelFormat(gfx::ARGB32);
    struct Made {
        layers::SpriteNode* node = nullptr;
        std::vector<layers::SpriteFrame> frames;
    };
    std::vector<Made> made(size_t(n) + 1);
    auto round = [&] {
        for (int32_t i = 1; i <= n; ++i) {
            Made& m = made[size_t(i)];
            m.frames.resize(1);
            m.frames[0].bitmap = gfx::AllocColorBitmap(1, 1, 0, nullptr);
            m.node = new layers::SpriteNode;
            m.node->frames = std::move(m.frames);
            benchmark::DoNotOptimize(m.node);
        }
        auto release = [&](int32_t i) {
            Made& m = made[size_t(i)];
            layers::FreeSpriteFrames(&m.node->frames);
            delete m.node;
            m.node = nullptr;
        };
        for (int32_t i = n; i >= 1; i -= 2) release(i);
        for (int32_t i = n - 1; i >= 1; i -= 2) release(i);
    };
    round();  // untimed, as for the engine
    const double seconds = bench::TimeWork(round);
    gfx::SetDefaultPixelFormat(gfx::kPixelFormatUnset);
    return seconds;
}
OBJECT_ROWS(SpriteMemoryPeer, SpriteMemoryRound);

double IntervalsRound(int32_t n) {
    Runtime rt;
    // Every interval holds a POSIX timer, and each timer a queued signal.
    rlimit limit{};
    if (getrlimit(RLIMIT_SIGPENDING, &limit) == 0 && limit.rlim_cur < rlim_t(n) + 1024) {
        limit.rlim_cur = rlim_t(n) + 1024;
        if (limit.rlim_max < limit.rlim_cur) limit.rlim_max = limit.rlim_cur;
        (void)setrlimit(RLIMIT_SIGPENDING, &limit);
    }
    if (platform::InitTimerSignals() || display::OpenIntervals()) {
        std::fprintf(stderr, "Intervals: no timers\n");
        return -1;
    }
    int32_t refused = 0;
    const auto round = [&] {
        for (int32_t i = 1; i <= n; ++i) {
            display::EventTimer* t = nullptr;
            // An hour: none fires while the benchmark runs.
            if (display::StartTimer(kernel::OBJ_INTERVAL, i, false, 3600000, -1, -1, &t)) ++refused;
        }
        for (int32_t i = n; i >= 1; i -= 2) {
            kernel::ObjectID id{i, nullptr};
            display::EventTimer* t = nullptr;
            if (display::FindTimer(kernel::OBJ_INTERVAL, &id, &t) == 0) display::DeleteTimer(t);
        }
        for (int32_t i = n - 1; i >= 1; i -= 2) {
            kernel::ObjectID id{i, nullptr};
            display::EventTimer* t = nullptr;
            if (display::FindTimer(kernel::OBJ_INTERVAL, &id, &t) == 0) display::DeleteTimer(t);
        }
    };
    round();  // untimed, as for displays and sprites
    const double seconds = bench::TimeWork(round);
    display::CloseIntervals();
    if (refused) {
        // A refused timer would make the round cheaper than it is.
        std::fprintf(stderr, "Intervals: %d of %d timers refused (RLIMIT_SIGPENDING?)\n", refused, n);
        return -1;
    }
    return seconds;
}
OBJECT_ROWS(Intervals, IntervalsRound);

// The peer of Intervals: the same pattern with a bare POSIX timer per
// object (timer_create, timer_settime, timer_delete), as a program that
// gives each of its timers a kernel timer of its own would do it.
double PosixTimersRound(int32_t n) {
    rlimit limit{};
    if (getrlimit(RLIMIT_SIGPENDING, &limit) == 0 && limit.rlim_cur < rlim_t(n) + 1024) {
        limit.rlim_cur = rlim_t(n) + 1024;
        if (limit.rlim_max < limit.rlim_cur) limit.rlim_max = limit.rlim_cur;
        (void)setrlimit(RLIMIT_SIGPENDING, &limit);
    }
    std::vector<timer_t> timers(size_t(n) + 1);
    int32_t refused = 0;
    const double seconds = bench::TimeWork([&] {
        for (int32_t i = 1; i <= n; ++i) {
            sigevent event{};
            event.sigev_notify = SIGEV_SIGNAL;
            event.sigev_signo = SIGRTMIN;
            event.sigev_value.sival_int = i;
            itimerspec spec{};
            spec.it_value.tv_sec = spec.it_interval.tv_sec = 3600;
            if (timer_create(CLOCK_REALTIME, &event, &timers[size_t(i)]) != 0) {
                ++refused;
                continue;
            }
            if (timer_settime(timers[size_t(i)], 0, &spec, nullptr) != 0) ++refused;
        }
        for (int32_t i = n; i >= 1; i -= 2) (void)timer_delete(timers[size_t(i)]);
        for (int32_t i = n - 1; i >= 1; i -= 2) (void)timer_delete(timers[size_t(i)]);
    });
    if (refused) {
        // Each POSIX timer holds a queued signal: the limit bounds their number.
        getrlimit(RLIMIT_SIGPENDING, &limit);
        std::fprintf(stderr, "PosixTimersPeer: %d of %d timers refused (RLIMIT_SIGPENDING %llu)\n", refused, n,
                     static_cast<unsigned long long>(limit.rlim_cur));
        return -1;
    }
    return seconds;
}
OBJECT_ROWS(PosixTimersPeer, PosixTimersRound);

}  // namespace
