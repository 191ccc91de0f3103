// Collision's pixel test in its worst case (two overlapping 1024 x 1024
// masks with no common opaque pixel, so the whole overlap is scanned)
// against memcpy of the same bytes; and SetLayerStyle on a group of 100 and
// of 1000 layers, whose time per member must stay flat.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "scene/records/display.h"
#include "scene/records/display_index.h"
#include "gfx/blit.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "kernel/args.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/layers/collision.h"
#include "scene/compositor/dirty_rects.h"
#include "scene/layers/layer.h"
#include "libs/layers/layers_bindings.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"
#include "support/must.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/window_ops.h"

namespace {

using namespace tb;

// Measures two layer operations: the pixel collision test on a pair of masks, and a style change
// applied to a whole group of layers. The collision benchmark and its memcpy baseline handle the
// same number of bytes and report bytes per second, so their rates compare directly. For the style
// change, GroupScene builds a display whose background picture holds the requested number of
// layers in one group, and the benchmark calls the binding's core through the script stack.
constexpr int32_t kSide = 1024;

// Alternating columns: object 1 opaque on even pixels, object 2 on odd ones.
gfx::BitmapHandle* StripedMask(uint8_t pattern) {
    gfx::BitmapHandle* mask = gfx::AllocMask(nullptr, kSide, kSide, true, nullptr, 0);
    gfx::LockInfo li;
    gfx::LockBitmapPixels(mask, 0, &li);
    // One bit per pixel makes a row 1024 / 8 = 128 bytes. The rows are filled one at a time
    // because the distance between them is the bitmap's modulo, which may be larger than 128.
    for (int32_t y = 0; y < kSide; ++y) std::memset(li.pixels + size_t(y) * li.modulo, pattern, kSide / 8);
    gfx::UnlockBitmapPixels(&li);
    return mask;
}

void BM_PixelCollisionWorstCase(benchmark::State& state) {
    gfx::BitmapHandle* a = StripedMask(0xAA);
    // 0xAA is 10101010 and 0x55 is 01010101, so the two have no set bit in common in any byte and
    // the test cannot stop early at a hit.
    gfx::BitmapHandle* b = StripedMask(0x55);
    // Both shapes have the same origin and size, so the overlap is the full 1024 x 1024 area and
    // needs no bit shifting between the masks.
    const layers::CollisionShape sa{0, 0, kSide, kSide, a, nullptr}, sb{0, 0, kSide, kSide, b, nullptr};
    for (auto _ : state) benchmark::DoNotOptimize(layers::TestPixelCollision(sa, sb));
    // Both masks are read whole.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSide * kSide / 8);
    gfx::FreeMask(a);
    gfx::FreeMask(b);
}
BENCHMARK(BM_PixelCollisionWorstCase);

void BM_MemcpySameBytes(benchmark::State& state) {
    // 2 * 1024 * 1024 / 8 = 262,144 bytes, the size of both masks together.
    const size_t bytes = size_t(2) * kSide * kSide / 8;
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler assume that the destination is read, so the copy cannot be dropped as
        // a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpySameBytes);

struct GroupScene {
    vm::ScriptState* L = nullptr;
    display::DisplayRecord* d = nullptr;

    explicit GroupScene(int32_t members) {
        (void)kernel::InitRuntimeState();  // cannot fail
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        kernel::ObjectID id{1, nullptr};
        tb::bench::Must(display::AddDisplayRecord(&id, &d), "AddDisplayRecord");
        kernel::ObjectID pic{0, reinterpret_cast<void*>(1)};
        (void)image::CreateBlankBGPic(&pic, 640, 480, 0x336699);
        image::BGPicNode* bg = nullptr;
        (void)image::FindBGPic(&pic, &bg, kernel::LOOKUP_HIDDEN);
        display::SetDisplayPicture(d, bg);
        d->ownsBGPic = 1;
        (void)display::SelectDisplayCore(d, 1);  // nothing is selected yet: cannot fail
        // Layers are switched on for this display, and it gets a compose bitmap of the same size
        // beside the screen bitmap.
        d->output.layersOn = 1;
        d->screenBitmap = gfx::AllocColorBitmap(640, 480, 0, nullptr);
        d->composeBitmap = gfx::AllocColorBitmap(640, 480, 0, nullptr);
        kernel::ObjectID brush{1, nullptr};
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(8, 8, 0, nullptr);
        tb::bench::Must(image::AddBrush(&brush, {.width = 8, .height = 8, .rowLength = 8, .bitmap = bm}, nullptr), "AddBrush");
        for (int32_t i = 0; i < members; ++i) {
            layers::tbLayer* layer = layers::NewLayer(layers::LAYER_BRUSH, brush);
            layers::LayerFrame* f = layers::NewLayerFrame();
            // The two steps spread the 8 x 8 layers over the picture: layer 50 lands at x = 650 %
            // 600 = 50 and y = 350. The largest possible position is (599, 439), so each layer
            // lies fully inside 640 x 480.
            f->x = f->left = f->anchorLeft = (i * 13) % 600;
            f->y = f->top = f->anchorTop = (i * 7) % 440;
            f->width = f->srcWidth = 8;
            f->height = f->srcHeight = 8;
            // All three roles share one frame, so the layer starts with nothing pending between
            // its original, current and shown state.
            layer->original = layer->current = layer->shown = f;
            // Must equal the group name that the benchmark pushes, or the call would not address
            // these layers.
            std::strcpy(layer->group, "g");
            kernel::ListAddTail(&bg->layers, &layer->node);
        }
    }
    ~GroupScene() {
        display::Displays().currentDisplay = nullptr;
        display::Displays().outputBGPic = nullptr;
        layers::DestroyLayerList(d->bgpic);
        layers::FreeSharedRefreshList();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
};

void BM_SetLayerStyleOnGroup(benchmark::State& state) {
    const int32_t members = int32_t(state.range(0));
    GroupScene scene(members);
    vm::ScriptState* L = scene.L;
    int32_t step = 0;
    for (auto _ : state) {
        // Drops whatever the previous call left, so the group name is always at index 1 and the
        // table at index 2.
        vm::SetStackTop(L, 0);
        vm::PushString(L, "g");
        vm::NewTable(L);
        // The offset alternates between -1 and 1, and the transparency below, read after the
        // increment, cycles through 0 to 63. Two successive calls therefore never carry the same
        // values, and each one has a real change to apply.
        kernel::SetFieldInt(L, "translatex", (step++ & 1) ? 1 : -1);
        kernel::SetFieldInt(L, "transparency", step & 63);
        benchmark::DoNotOptimize(libs::SetLayerStyleCore(L, 2, 0));
    }
    // An inverted rate is time divided by count. With 1000 layers and 100 calls in 0.01 s, that is
    // 0.01 / 100,000 s, or 100 ns per layer. Building the argument table is included, and it
    // weighs more in the smaller group.
    state.counters["per_layer_ns"] = benchmark::Counter(double(members) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SetLayerStyleOnGroup)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
