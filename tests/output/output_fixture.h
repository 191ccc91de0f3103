// A script machine with the graphics library open and a real current display
// (a closed, window-less record on a 640 x 480 background picture of its
// own) whose output fields the tests set as the commands would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/record_fixture.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/drawing/async_draw.h"
#include "scene/drawing/clip_region.h"
#include "scene/put/graphics_state.h"
#include "scene/target/output_target.h"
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

class OutputTest : public tb::test::RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        ASSERT_EQ(OpenGraphicsLibrary(L), 0u);
        display = MakeOutputDisplay(1);
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(SelectDisplayCore(display, 1), ERR_NONE);
    }
    void TearDown() override {
        FreeAsyncDraws();
        CloseGraphicsLibrary(L);
        RecordTest::TearDown();
    }

    // A closed display with its own blank 640 x 480 picture.
    DisplayRecord* MakeOutputDisplay(int32_t id) {
        kernel::ObjectID oid{id, nullptr};
        DisplayRecord* d = nullptr;
        if (AddDisplayRecord(&oid, &d) != ERR_NONE) return nullptr;
        const kernel::ObjectID pic = MakeBGPic(Auto(), 0, 640, 480);
        SetDisplayPicture(d, BGPic(pic));
        d->ownsBGPic = 1;
        return d;
    }
    // The text cursor and margins the clip region set.
    intptr_t TextWord(int word) const { return intptr_t(display->clipState[word]); }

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

    DisplayRecord* display = nullptr;
    std::vector<std::string> lastResults;
    void* lastPointer = nullptr;
};

}  // namespace tb::output::test
