// The engine tests' 16 x 12 display with layers, ready for transitions: the
// list of asynchronous drawing objects is open, special positions resolve
// against the display's picture, and a run on layer 1 can be started
// asynchronously and finished as the script commands do.
#pragma once

#include <gtest/gtest.h>

#include "fx/fx_context.h"
#include "fx/fx_driver.h"
#include "layers/engine/engine_fixture.h"
#include "scene/drawing/async_draw.h"
#include "scene/target/output_target.h"

namespace tb::test {

class FXEngineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(display::RegisterAsyncDrawList(), 0u);
        display::InstallOutputReference();
    }
    void TearDown() override {
        gfx::SetOutputReferenceProvider(nullptr);
        display::FreeAsyncDraws();
        EngineTest::TearDown();
    }
    // Starts `ctx` as an asynchronous run of object 1 (layer 1 for the layer
    // kinds, hiding it for HIDELAYER and REMOVELAYER); *run is the run's own
    // record, null when none started.
    ErrorCode StartAsync(fx::FXContext ctx, fx::FXContext** run) {
        ctx.id = {1, nullptr};
        ctx.async = true;
        ctx.hide = ctx.kind == fx::FXK_HIDELAYER || ctx.kind == fx::FXK_REMOVELAYER;
        void* handle = nullptr;
        const ErrorCode err = fx::RunTransitionFX(&ctx, &handle);
        EXPECT_EQ(handle != nullptr, err == ERR_NONE);
        display::AsyncDraw* node = display::FirstAsyncDraw();
        *run = node ? static_cast<fx::FXContext*>(node->userData) : nullptr;
        return err;
    }
    // Finishes the only asynchronous run as FinishAsyncDraw does.
    void Finish(int32_t done) {
        display::AsyncDraw* node = display::FirstAsyncDraw();
        ASSERT_NE(node, nullptr);
        fx::FinishFX(node->userData, done, done);
        const kernel::ObjectID id{0, node->header.handle};
        ASSERT_EQ(display::RemoveAsyncDraw(&id, done), 0u);
    }
};

}  // namespace tb::test
