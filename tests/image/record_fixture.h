// A script machine with the kernel, and helpers that make displays, brushes,
// background pictures and layers for the record tests. Every list is
// emptied after each test, so LeakSanitizer sees every record freed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scene/records/display.h"
#include "scene/records/display_index.h"
#include "scene/present/display_library.h"
#include "scene/present/window_ops.h"
#include "gfx/blit.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "scene/layers/shown_objects.h"
#include "kernel/errors.h"
#include "kernel/object_data_script.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_index.h"
#include "scene/layers/video_hooks.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"
#include "kernel/script_data.h"

namespace tb::test {

using kernel::ObjectID;

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opening a first display makes the runtime quiet: the next test
        // gets back what this one found.
        quietBefore_ = kernel::Runtime().quiet;
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        kernel::InstallKernelHooks(L);
        layers::GetVideoHooks() = layers::VideoHooks{};
        // What every library fills when it opens.
        kernel::SetScriptDataRelease({
            .freeObjectData = [this](kernel::ObjectDataItem* head) { kernel::FreeObjectDataList(L, head); },
            .dupObjectData = [this](const kernel::ObjectDataItem* source,
                                    kernel::ObjectDataItem** out) { return kernel::DupObjectDataList(L, source, out); },
            .releaseRef = [this](int32_t ref) { vm::Unref(L, vm::REGISTRY_INDEX, ref); },
        });
        image::GetImageHandleOps() = image::ImageHandleOps{};
    }
    void TearDown() override {
        display::Displays().currentDisplay = nullptr;
        display::Displays().outputBGPic = nullptr;
        display::RegisterDispatcherCursors(nullptr, nullptr);
        display::CloseDisplayLibrary();
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        kernel::SetScriptDataRelease({});
        image::GetImageHandleOps() = image::ImageHandleOps{};
        layers::GetVideoHooks() = layers::VideoHooks{};
        vm::CloseState(L);
        kernel::CloseRuntimeState();
        kernel::Runtime().quiet = quietBefore_;
    }
    uint32_t quietBefore_ = 0;

    // Runs a command on a fresh frame holding the pushed arguments: its
    // result (a count or an error code) or the code it raised.
    uint32_t Call(uint32_t (*cmd)(vm::ScriptState*), const std::function<void()>& push) {
        struct Ctx {
            uint32_t (*cmd)(vm::ScriptState*);
            const std::function<void()>* push;
            uint32_t result;
        } ctx{cmd, &push, 0};
        auto body = [](vm::ScriptState* L, void* data) {
            auto* c = static_cast<Ctx*>(data);
            vm::SetStackTop(L, 0);
            (*c->push)();
            c->result = c->cmd(L);
        };
        uint32_t raised = vm::RunProtected(L, body, &ctx, vm::SaveStack(L, L->top), 0);
        return raised ? raised : ctx.result;
    }
    // Runs code inside a protected frame (for helpers that may raise).
    uint32_t Protected(const std::function<void()>& code) {
        auto body = [](vm::ScriptState*, void* data) { (*static_cast<const std::function<void()>*>(data))(); };
        return vm::RunProtected(L, body, const_cast<std::function<void()>*>(&code), vm::SaveStack(L, L->top), 0);
    }

    static ObjectID Num(int32_t id) { return ObjectID{id, nullptr}; }
    static ObjectID Auto() { return ObjectID{0, reinterpret_cast<void*>(1)}; }

    // A w x h brush filled with one colour; returns its id (the handle for Auto()).
    ObjectID MakeBrush(ObjectID id, uint32_t colour = 0xFF0000, int32_t w = 8, int32_t h = 6,
                       image::BrushNode** out = nullptr) {
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, 0, nullptr);
        EXPECT_NE(bm, nullptr);
        gfx::FillBitmapRect(bm, 0, 0, w, h, colour);
        EXPECT_EQ(image::AddBrush(&id, {.width = w, .height = h, .rowLength = w, .bitmap = bm}, out),
                  0u);
        return id;
    }
    ObjectID MakeBGPic(ObjectID id, uint32_t colour = 0x00FF00, int32_t w = 16, int32_t h = 12) {
        EXPECT_EQ(image::CreateBlankBGPic(&id, w, h, colour), 0u);
        return id;
    }
    image::BGPicNode* BGPic(ObjectID id, uint32_t flags = kernel::LOOKUP_HIDDEN) {
        image::BGPicNode* node = nullptr;
        (void)image::FindBGPic(&id, &node, flags);  // null when not found
        return node;
    }
    image::BrushNode* Brush(ObjectID id, uint32_t flags = kernel::LOOKUP_HIDDEN | image::BRUSH_HARDWAREOK) {
        image::BrushNode* node = nullptr;
        (void)image::FindBrush(&id, &node, flags);  // null when not found
        return node;
    }
    // Appends a layer of that type showing `source` to a picture.
    layers::tbLayer* AddLayer(image::BGPicNode* bgpic, uint32_t type, ObjectID source, const char* name = nullptr,
                              const char* group = nullptr) {
        layers::tbLayer* layer = layers::NewLayer(type, source);
        layer->original = layer->current = layer->shown = layers::NewLayerFrame();
        if (name) layer->name = strdup(name);
        if (group) std::strncpy(layer->group, group, sizeof layer->group - 1);
        kernel::ListAddTail(&bgpic->layers, &layer->node);
        layers::NoteLayerLinked(bgpic, layer, true);  // as the layer engine reports its links
        return layer;
    }
    void RemoveLayer(layers::tbLayer* layer) {
        kernel::ListRemove(&layer->node);
        layers::DestroyLayer(layer);
    }
    // A closed display with its own blank BGPic, made current when asked.
    display::DisplayRecord* MakeDisplay(ObjectID id, bool current = false) {
        display::DisplayRecord* d = nullptr;
        EXPECT_EQ(display::AddDisplayRecord(&id, &d), 0u);
        ObjectID pic = MakeBGPic(Auto());
        display::SetDisplayPicture(d, BGPic(pic));
        EXPECT_NE(d->bgpic, nullptr);
        d->ownsBGPic = 1;
        if (current) {
            EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
        }
        return d;
    }
    static int CountBrushes() {
        int n = 0;
        for (image::BrushNode* b = image::FirstBrush(); b; b = b->Next()) ++n;
        return n;
    }
    static int CountBGPics() {
        int n = 0;
        for (image::BGPicNode* b = image::FirstBGPic(); b; b = b->Next()) ++n;
        return n;
    }
    static uint32_t Pixel(gfx::BitmapHandle* bm, int32_t x = 0, int32_t y = 0) {
        return gfx::ReadBitmapPixel(bm, x, y, false) & 0xFFFFFF;
    }

    vm::ScriptState* L = nullptr;
};

}  // namespace tb::test
