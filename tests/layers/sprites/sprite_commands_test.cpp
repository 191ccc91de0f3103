// The sprite commands over the engine: what a new sprite replaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gfx/bitmap.h"
#include "common/error_codes.h"
#include "layers/engine/engine_fixture.h"
#include "scene/sprites/sprite.h"
#include "libs/sprite/sprite_bindings.h"
#include "vm/api.h"

namespace tb::test {
namespace {

class SpriteCommandsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        format_ = gfx::GetDefaultPixelFormat();
    }
    void TearDown() override {
        layers::FreeAllSprites();
        gfx::SetDefaultPixelFormat(format_);
        EngineTest::TearDown();
    }
    // CreateSprite(id, BRUSH, brush).
    uint32_t CreateFromBrush(int32_t id, int32_t brush) {
        return Call(libs::CmdCreateSprite, [&] {
            vm::PushNumber(L, id);
            vm::PushNumber(L, kernel::OBJ_BRUSH);
            vm::PushNumber(L, brush);
        });
    }
    int32_t CountSprites(int32_t id) {
        int32_t n = 0;
        for (layers::SpriteNode* s = layers::FirstSprite(); s; s = s->Next())
            if (s->header.id == id) ++n;
        return n;
    }
    uint32_t format_ = 0;
};

// A sprite loaded before any display keeps its pixels until one exists; one
// too wide for a bitmap then fails to become bitmaps. Making a sprite of the
// same number reports that failure instead of adding a second sprite 5.
TEST_F(SpriteCommandsTest, ASpriteWhoseFramesCannotBecomeBitmapsIsNotShadowedByANewOne) {
    MakeBrush(Num(1), kRed, 4, 4);
    gfx::SetDefaultPixelFormat(gfx::kPixelFormatUnset);
    constexpr int32_t kWide = gfx::kMaxBitmapSide + 1;
    std::vector<uint32_t*> pixels{static_cast<uint32_t*>(std::calloc(kWide, sizeof(uint32_t)))};
    ObjectID pending = Num(5);
    ASSERT_EQ(layers::AddPendingSprite(&pending, kWide, 1, &pixels, {0}, 0xFFFFFFFFu, nullptr), ERR_NONE);
    gfx::SetDefaultPixelFormat(gfx::ARGB32);

    EXPECT_EQ(CreateFromBrush(5, 1), uint32_t(ERR_BITMAP));
    EXPECT_EQ(CountSprites(5), 1);
    // A number no sprite holds is still free to take.
    EXPECT_EQ(CreateFromBrush(6, 1), 0u);
    EXPECT_EQ(CountSprites(6), 1);
}

}  // namespace
}  // namespace tb::test
