// A script machine with the graphics library open, and a fake current
// display behind the output link that the tests steer field by field.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scene/compose/async_draw.h"
#include "scene/compose/clip_region.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/put/graphics_state.h"
#include "scene/compose/output_target.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;

// The graphics library's opener and commands.
using namespace tb::libs;

struct FakeDisplay {
    uint32_t outputType = kOutDisplay;
    bool doubleBuffered = false;
    bool animSelected = false;
    bool layersOn = false;
    int32_t pictureWidth = 640, pictureHeight = 480;
    ClipRegion* active = nullptr;
    ClipRegion* ownActive = nullptr;
    int32_t cursorX = -1, cursorY = -1, marginLeft = -1, marginRight = -1;
    std::vector<void*> dirtyLayers;
};

inline FakeDisplay* g_fake = nullptr;

inline void InstallFakeDisplayLink() {
    OutputDisplayLink& link = GetOutputDisplayLink();
    link = OutputDisplayLink{};
    link.currentDisplay = []() -> void* { return g_fake; };
    link.outputType = [](void* d) { return static_cast<FakeDisplay*>(d)->outputType; };
    link.doubleBuffered = [](void* d) { return static_cast<FakeDisplay*>(d)->doubleBuffered; };
    link.animSelected = [](void* d) { return static_cast<FakeDisplay*>(d)->animSelected; };
    link.layersOn = [](void* d) { return static_cast<FakeDisplay*>(d)->layersOn; };
    link.addLayerDirtyRect = [](void* d, void* layer) { static_cast<FakeDisplay*>(d)->dirtyLayers.push_back(layer); };
    link.pictureSize = [](void* d, int32_t* w, int32_t* h) {
        *w = static_cast<FakeDisplay*>(d)->pictureWidth;
        *h = static_cast<FakeDisplay*>(d)->pictureHeight;
        return true;
    };
    link.activeClipRegion = [](void* d, bool own) {
        auto* f = static_cast<FakeDisplay*>(d);
        return own ? f->ownActive : f->active;
    };
    link.setActiveClipRegion = [](void* d, bool own, ClipRegion* r) {
        auto* f = static_cast<FakeDisplay*>(d);
        (own ? f->ownActive : f->active) = r;
    };
    link.setTextArea = [](void* d, int32_t cx, int32_t cy, int32_t left, int32_t right) {
        auto* f = static_cast<FakeDisplay*>(d);
        f->cursorX = cx;
        f->cursorY = cy;
        f->marginLeft = left;
        f->marginRight = right;
    };
}

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        kernel::InstallKernelHooks(L);
        g_fake = &display;
        InstallFakeDisplayLink();
        ASSERT_EQ(OpenGraphicsLibrary(L), 0u);
    }
    void TearDown() override {
        FreeAsyncDraws();
        CloseGraphicsLibrary(L);
        vm::CloseState(L);
        GetOutputDisplayLink() = OutputDisplayLink{};
        g_fake = nullptr;
        kernel::CloseRuntimeState();
    }

    // Runs a command on a frame holding the pushed arguments: its result (a
    // count or an error code) or the raised code; `results` gets the pushed
    // results as text ("nil", numbers, "ptr", "table", strings).
    uint32_t Call(vm::NativeFunction cmd, const std::function<void()>& push,
                  std::vector<std::string>* results = nullptr) {
        struct Ctx {
            vm::NativeFunction cmd;
            const std::function<void()>* push;
            uint32_t result;
        } ctx{cmd, &push, 0};
        auto body = [](vm::ScriptState* L, void* data) {
            auto* c = static_cast<Ctx*>(data);
            vm::SetStackTop(L, 0);
            (*c->push)();
            c->result = c->cmd(L);
        };
        lastResults.clear();
        lastPointer = nullptr;
        uint32_t raised = vm::RunProtected(L, body, &ctx, vm::SaveStack(L, L->top), 0);
        if (raised) return raised;
        if (ctx.result < 1000) {
            for (int i = vm::GetStackTop(L) - int(ctx.result) + 1; i <= vm::GetStackTop(L); ++i) {
                int t = vm::GetValueType(L, i);
                if (t == vm::TYPE_LIGHTUSERDATA) lastPointer = const_cast<void*>(vm::GetPointerAt(L, i));
                lastResults.push_back(t == vm::TYPE_LIGHTUSERDATA ? "ptr"
                                      : t == vm::TYPE_TABLE       ? "table"
                                      : t == vm::TYPE_NIL         ? "nil"
                                                                  : vm::GetStringAt(L, i));
            }
            if (results) *results = lastResults;
        }
        return ctx.result;
    }
    // The single numeric result of the last call.
    double Result() const { return lastResults.empty() ? -9999 : std::stod(lastResults[0]); }

    void Num(double n) { vm::PushNumber(L, n); }
    void Str(const char* s) { vm::PushString(L, s); }
    void Nil() { vm::PushNil(L); }
    void Ptr(void* p) { vm::PushPointer(L, p); }

    vm::ScriptState* L = nullptr;
    FakeDisplay display;
    std::vector<std::string> lastResults;
    void* lastPointer = nullptr;
};

}  // namespace tb::output::test
