// Creating, finding and freeing many numbered brushes and background
// pictures: the time per object must stay flat as the count grows (each
// create first looks for an object of the same number, each free unlinks).
// Each kind is measured in interleaved rounds (rounds.h): compare
// ns_per_object_min and ns_per_object_median across the counts.
#include <benchmark/benchmark.h>

#include "gfx/bitmap.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/moves/move_queue.h"
#include "scene/sprites/sprite.h"
#include "stdlib/system/timers.h"
#include "text/fonts.h"
#include "scene/layers/text_objects.h"
#include "vm/state.h"
#include "rounds.h"
#include "scene/layers/shown_objects.h"

namespace {

using namespace tb;

// Each round function makes a Runtime, runs its creates, finds and frees inside bench::TimeWork
// and returns the seconds; OBJECT_ROWS hands that function to bench::ReportRow, which calls it for
// the sizes and rounds it needs. The Runtime is set up before the clock starts and torn down after
// the seconds are taken, so neither counts, and no round inherits the objects of the one before.
// Brushes and background pictures spell out their loops, with a lookup ahead of each create; the
// other kinds give three lambdas to CreateFindFree.
struct Runtime {
    vm::ScriptState* L = nullptr;
    Runtime() {
        (void)kernel::InitRuntimeState();  // cannot fail
        // The hooks go onto this state, so it must be open before InstallKernelHooks.
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
    }
    // Reverse of the set-up: the picture libraries close while the script state and the kernel
    // state still exist, and the kernel state goes last.
    ~Runtime() {
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
};

// Must list the same sizes as the Arg calls in OBJECT_ROWS: ReportRow measures these and then
// looks up the row's own Arg among them, so an Arg that is not here ends as an error row.
const std::vector<int32_t> kSizes = {1000, 100000, 1000000};

// A row per size of a kind, measured by Measure (seconds of one timed round).
#define OBJECT_ROWS(Kind, Measure)                                                          \
    void Kind(benchmark::State& state) { bench::ReportRow(state, #Kind, kSizes, Measure); } \
    BENCHMARK(Kind)->Arg(1000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)

double BrushesRound(int32_t n) {
    Runtime rt;
    return bench::TimeWork([&] {
        // Each number comes up once per round, so the lookup ahead of a create is a miss. That is
        // the case that would grow with n if it walked a list.
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            image::BrushNode* found = nullptr;
            // As CreateBrush does: an existing brush of that number goes first.
            if (image::FindBrush(&id, &found, image::BRUSH_HARDWAREOK) == 0)
                (void)image::RemoveBrushNode(&id);
            (void)image::AddBrush(&id, {.width = 1, .height = 1, .rowLength = 1,
                    .bitmap = gfx::AllocColorBitmap(1, 1, 0, nullptr)}, nullptr);
        }
        // Every number is live here, so these lookups are hits, in order of creation.
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            image::BrushNode* found = nullptr;
            benchmark::DoNotOptimize(image::FindBrush(&id, &found, 0));
        }
        // For n = 1000 this frees 1000, 998, down to 2, and leaves the odd numbers.
        for (int32_t i = n; i >= 1; i -= 2) {  // every other one, from the end: unlinks mid-list
            kernel::ObjectID id{i, nullptr};
            (void)image::RemoveBrushNode(&id);
        }
        // The numbers the first pass skipped, 999 down to 1 for n = 1000. The two passes together
        // free each number once, for odd n as well.
        for (int32_t i = n - 1; i >= 1; i -= 2) {
            kernel::ObjectID id{i, nullptr};
            (void)image::RemoveBrushNode(&id);
        }
    });
}
OBJECT_ROWS(Brushes, BrushesRound);

// Same create and find steps as for brushes, but the frees run straight down from n to 1, so each
// one takes the newest picture still live.
double BackgroundPicturesRound(int32_t n) {
    Runtime rt;
    return bench::TimeWork([&] {
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            image::BGPicNode* found = nullptr;
            if (image::FindBGPic(&id, &found, 0) == 0) (void)image::RemoveBGPicNode(&id);
            (void)image::AddBGPic(&id, {.width = 1, .height = 1, .rowLength = 1,
                                        .bitmap = gfx::AllocColorBitmap(1, 1, 0, nullptr)});
        }
        for (int32_t i = 1; i <= n; ++i) {
            kernel::ObjectID id{i, nullptr};
            image::BGPicNode* found = nullptr;
            benchmark::DoNotOptimize(image::FindBGPic(&id, &found, 0));
        }
        for (int32_t i = n; i >= 1; --i) {
            kernel::ObjectID id{i, nullptr};
            (void)image::RemoveBGPicNode(&id);
        }
    });
}
OBJECT_ROWS(BackgroundPictures, BackgroundPicturesRound);

// The other kinds through their engines' own create, find and free: numbers
// 1..n created in order, each looked up, then freed every other one from the
// end (unlinking from the middle of the list).
template <class Create, class Find, class Free>
double CreateFindFree(int32_t n, Create create, Find find, Free free) {
    // The caller's Runtime must be alive during this call. The lambdas come in as template types,
    // so the compiler can inline them and the loops add little to the cost of the engine. What
    // find returns goes to DoNotOptimize, which keeps the lookup from being dropped.
    return bench::TimeWork([&] {
        for (int32_t i = 1; i <= n; ++i) create(i);
        for (int32_t i = 1; i <= n; ++i) benchmark::DoNotOptimize(find(i));
        for (int32_t i = n; i >= 1; i -= 2) free(i);
        for (int32_t i = n - 1; i >= 1; i -= 2) free(i);
    });
}

double TimersRound(int32_t n) {
    Runtime rt;
    return CreateFindFree(
        n, [](int32_t i) { stdlib::TimerObject* t = nullptr; (void)stdlib::CreateTimer(i, &t); },
        [](int32_t i) {
            kernel::ObjectID id{i, nullptr};
            stdlib::TimerObject* t = nullptr;
            return stdlib::FindTimer(&id, &t);
        },
        [](int32_t i) {
            kernel::ObjectID id{i, nullptr};
            stdlib::TimerObject* t = nullptr;
            // DestroyTimer takes the record and not the number, so each free is timed with a
            // lookup of its own; move queues, sprites and text objects are freed the same way.
            if (stdlib::FindTimer(&id, &t) == 0) stdlib::DestroyTimer(t);
        });
}
OBJECT_ROWS(Timers, TimersRound);

double MoveQueuesRound(int32_t n) {
    Runtime rt;
    return CreateFindFree(
        n,
        [](int32_t i) {
            kernel::ObjectID id{i, nullptr};
            layers::MoveQueue* q = nullptr;
            (void)layers::AddMoveQueue(&id, &q);
        },
        [](int32_t i) {
            kernel::ObjectID id{i, nullptr};
            layers::MoveQueue* q = nullptr;
            return layers::FindMoveQueue(&id, &q);
        },
        [](int32_t i) {
            kernel::ObjectID id{i, nullptr};
            layers::MoveQueue* q = nullptr;
            if (layers::FindMoveQueue(&id, &q) == 0) layers::FreeMoveQueue(q);
        });
}
OBJECT_ROWS(MoveQueues, MoveQueuesRound);

double SpritesRound(int32_t n) {
    Runtime rt;
    // FreeSprite asks for a redraw callback. The sprites of this round are never shown, so an
    // empty one serves.
    const layers::SpriteRedraw redraw = [](image::BGPicNode*, int32_t, int32_t, int32_t, int32_t) {};
    return CreateFindFree(
        n,
        [](int32_t i) {
            kernel::ObjectID id{i, nullptr};
            std::vector<layers::SpriteFrame> frames(1);
            frames[0].bitmap = gfx::AllocColorBitmap(1, 1, 0, nullptr);
            layers::SpriteNode* node = nullptr;
            // A nonzero answer means that no sprite was made and the frames are still the
            // caller's, so their bitmaps are freed here; after a success they must not be.
            if (layers::AddSprite(&id, 1, 1, &frames, {}, image::kNoKeyColor, &node)) layers::FreeSpriteFrames(&frames);
        },
        [](int32_t i) {
            kernel::ObjectID id{i, nullptr};
            layers::SpriteNode* node = nullptr;
            return layers::FindSprite(&id, &node, 0);
        },
        [&](int32_t i) {
            kernel::ObjectID id{i, nullptr};
            layers::SpriteNode* node = nullptr;
            if (layers::FindSprite(&id, &node, 0) == 0) (void)layers::FreeSprite(node, redraw);
        });
}
OBJECT_ROWS(Sprites, SpritesRound);

double FontObjectsRound(int32_t n) {
    Runtime rt;
    return CreateFindFree(
        n, [](int32_t i) { (void)text::AddFontNode(i, nullptr, nullptr); },
        [](int32_t i) {
            text::FontNode* node = nullptr;
            return text::FindFont(kernel::ObjectID{i, nullptr}, &node);
        },
        [](int32_t i) { (void)text::CloseFontNode(kernel::ObjectID{i, nullptr}); });
}
OBJECT_ROWS(FontObjects, FontObjectsRound);

// The blank record is made once, outside the timed work, and serves as the pattern for every
// clone.
double TextObjectsRound(int32_t n) {
    Runtime rt;
    const text::TextObject blank;
    return CreateFindFree(
        n,
        [&](int32_t i) {
            text::TextObject* o = nullptr;
            // Cloning only makes the record; it is appended in a second step, and only if the
            // clone succeeded, as o is not set to a record otherwise.
            if (text::CloneTextObjectRecord(blank, i, &o) == 0) text::AppendTextObject(o);
        },
        [](int32_t i) {
            text::TextObject* o = nullptr;
            return text::FindTextObjectRecord(kernel::ObjectID{i, nullptr}, 0, &o);
        },
        [](int32_t i) {
            text::TextObject* o = nullptr;
            if (text::FindTextObjectRecord(kernel::ObjectID{i, nullptr}, 0, &o) == 0) text::DestroyTextObject(o);
        });
}
OBJECT_ROWS(TextObjects, TextObjectsRound);

}  // namespace
