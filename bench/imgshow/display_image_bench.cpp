// DisplayBrush with layers off: a 256 x 256 brush drawn into a 1280 x 720
// display (as is, through its mask, scaled by two, half transparent),
// against the plain bitmap copy of the same rectangle (the floor: the
// untransformed path must not copy the brush first).
#include <benchmark/benchmark.h>

#include "scene/records/display.h"
#include "scene/records/display_index.h"
#include "scene/present/display_library.h"
#include "gfx/blit.h"
#include "scene/layers/display_tags.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "vm/state.h"
#include "support/must.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/window_ops.h"

namespace {

using namespace tb;

// Measures drawing one brush to a display with layers off, in several variants, next to a direct
// blit. Scene builds a runtime with one display, its background picture and one brush, and each
// benchmark makes its own outside the timed loop. The blit benchmark uses the scene's bitmaps
// directly, while the others go through Scene::Draw. They differ in the mask on the brush and in
// the transform and style passed, where null stands for none.
constexpr int32_t kW = 1280, kH = 720, kBrush = 256;

struct Scene {
    vm::ScriptState* L = nullptr;
    display::DisplayRecord* d = nullptr;
    image::BrushNode* brush = nullptr;

    Scene() {
        (void)kernel::InitRuntimeState();  // cannot fail
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        layers::ResetDisplayTagTemplates();
        kernel::ObjectID id{1, nullptr};
        tb::bench::Must(display::AddDisplayRecord(&id, &d), "AddDisplayRecord");
        // The picture is created under an identifier that carries a pointer instead of a number,
        // and the lookup below must use the same one, with hidden entries included, to get its
        // node.
        kernel::ObjectID pic{0, reinterpret_cast<void*>(1)};
        (void)image::CreateBlankBGPic(&pic, kW, kH, 0x336699);
        image::BGPicNode* bg = nullptr;
        (void)image::FindBGPic(&pic, &bg, kernel::LOOKUP_HIDDEN);
        display::SetDisplayPicture(d, bg);
        d->ownsBGPic = 1;
        (void)display::SelectDisplayCore(d, 1);  // nothing is selected yet: cannot fail
        // The output picture is set by hand to the one attached to the display, and the destructor
        // clears it again.
        display::Displays().outputBGPic = bg;
        d->screenBitmap = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
        kernel::ObjectID b{7, nullptr};
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(kBrush, kBrush, 0, nullptr);
        gfx::FillBitmapRect(bm, 0, 0, kBrush, kBrush, 0xFF8000);
        tb::bench::Must(image::AddBrush(&b, {.width = kBrush, .height = kBrush, .rowLength = kBrush, .bitmap = bm}, &brush), "AddBrush");
    }
    // The global pointers to the display and its picture are cleared before the libraries that
    // hold them are closed, so they do not dangle. The script state and the kernel state go last,
    // in reverse order of their creation.
    ~Scene() {
        display::Displays().currentDisplay = nullptr;
        display::Displays().outputBGPic = nullptr;
        display::CloseDisplayLibrary();
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
    void Draw(const layers::TransformRecord* t, layers::LayerStyle* s) {
        display::DisplayImageArgs args;
        args.type = layers::LAYER_BRUSH;
        // Must match the id under which the constructor added the brush.
        args.id = kernel::ObjectID{7, nullptr};
        // At (100, 100) the 256-pixel brush ends at 356, and at double size it ends at 612. Both
        // fit within 1280 x 720, so clipping does not reduce the work.
        args.x = 100;
        args.y = 100;
        args.transform = t;
        args.style = s;
        (void)display::DisplayImageObject(args);  // the scene is built so that it draws
    }
};

void SetPixels(benchmark::State& state) {
    // Counts source pixels for each variant. The scaled one covers 512 x 512 screen pixels but
    // still counts 65,536 per draw, so its rate is per brush pixel.
    state.SetItemsProcessed(int64_t(state.iterations()) * kBrush * kBrush);
}

void BM_PlainBitmapCopy(benchmark::State& state) {
    Scene s;
    for (auto _ : state) gfx::BlitBitmap(s.brush->bitmap, 0, 0, s.d->screenBitmap, 100, 100, kBrush, kBrush);
    SetPixels(state);
}
BENCHMARK(BM_PlainBitmapCopy);

void BM_DisplayBrush(benchmark::State& state) {
    Scene s;
    for (auto _ : state) s.Draw(nullptr, nullptr);
    SetPixels(state);
}
BENCHMARK(BM_DisplayBrush);

void BM_DisplayBrushMasked(benchmark::State& state) {
    Scene s;
    s.brush->mask = gfx::AllocMask(s.brush->bitmap, kBrush, kBrush, true, nullptr, 0);
    // Clears the left 128 columns and leaves the rest as allocated, so each row holds a stretch of
    // either kind.
    gfx::FillMaskRect(s.brush->mask, 0, 0, kBrush / 2, kBrush, 0);
    for (auto _ : state) s.Draw(nullptr, nullptr);
    SetPixels(state);
}
BENCHMARK(BM_DisplayBrushMasked);

void BM_DisplayBrushScaled(benchmark::State& state) {
    Scene s;
    layers::TransformRecord t;
    layers::CopyDefaultTransform(&t);
    // Only the diagonal is changed; the other fields keep the defaults just copied, so the copy
    // has to come first.
    t.m11 = t.m22 = 2.0;
    for (auto _ : state) s.Draw(&t, nullptr);
    SetPixels(state);
}
BENCHMARK(BM_DisplayBrushScaled);

void BM_DisplayBrushTransparent(benchmark::State& state) {
    Scene s;
    layers::TransformRecord t;
    layers::CopyDefaultTransform(&t);
    layers::LayerStyle style;
    layers::CopyDefaultLayerStyle(&style);
    // 128 lies in the middle of the range, so source and destination both contribute to each
    // pixel.
    style.transparency = 128;
    for (auto _ : state) s.Draw(&t, &style);
    SetPixels(state);
}
BENCHMARK(BM_DisplayBrushTransparent);

}  // namespace
