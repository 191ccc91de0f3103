// The video engine's answers to the displays: the overlay mask of the
// videos drawn straight onto a display and the point test, for videos that
// play, are paused or ended there (not layers, not other displays, not
// stopped ones).
#include <gtest/gtest.h>

#include <mutex>

#include "scene/records/display.h"
#include "gfx/bitmap.h"
#include "gfx/pixel.h"
#include "kernel/object_registry.h"
#include "anim/video/video_objects.h"

namespace tb::test::anim {
namespace {

namespace vl = tb::anim::videos;

struct Placed {
    display::DisplayRecord* display;
    int32_t state, asLayer, x, y, w, h;
};

class VideoLibraryTest : public ::testing::Test {
protected:
    void Add(const Placed& p) {
        auto v = std::make_unique<vl::VideoObject>();
        v->display = p.display;
        v->state = p.state;
        v->asLayer = p.asLayer;
        v->placedX = p.x;
        v->placedY = p.y;
        v->placedWidth = p.w;
        v->placedHeight = p.h;
        std::lock_guard<std::mutex> lock(vl::Videos().listMutex);
        kernel::LinkObject(&vl::Videos().videos, v.get());
        videos_.push_back(std::move(v));
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(vl::Videos().listMutex);
        for (auto& v : videos_) kernel::UnlinkObject(&vl::Videos().videos, v.get());
    }
    std::vector<std::unique_ptr<vl::VideoObject>> videos_;
};

TEST_F(VideoLibraryTest, OverlayMaskAndPointCoverTheDirectVideos) {
    display::DisplayRecord d, other;
    d.width = 40;
    d.height = 20;
    other.width = 40;
    other.height = 20;
    EXPECT_EQ(vl::GetVideoOverlayMask(nullptr, &d), nullptr);
    EXPECT_FALSE(vl::IsVideoAtPoint(&d, 5, 5));

    Add({&d, vl::kPlaying, 0, 2, 3, 10, 4});     // inside
    Add({&d, vl::kPaused, 0, -5, -5, 8, 8});     // clipped at the top left
    Add({&d, vl::kEnded, 0, 35, 18, 10, 10});    // clipped at the bottom right
    Add({&d, vl::kStopped, 0, 20, 0, 5, 5});     // stopped: not on show
    Add({&d, vl::kPlaying, 1, 20, 10, 5, 5});    // a layer: drawn with the layers
    Add({&other, vl::kPlaying, 0, 0, 0, 40, 20}); // another display
    auto covered = [](int32_t x, int32_t y) {
        auto in = [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
            return x >= rx && y >= ry && x < rx + rw && y < ry + rh;
        };
        return in(2, 3, 10, 4) || in(-5, -5, 8, 8) || in(35, 18, 10, 10);
    };
    gfx::BitmapHandle* mask = vl::GetVideoOverlayMask(nullptr, &d);
    ASSERT_NE(mask, nullptr);
    gfx::LockInfo li;
    ASSERT_TRUE(gfx::LockBitmapPixels(mask, gfx::kLockRead, &li));
    for (int32_t y = 0; y < 20; y++)
        for (int32_t x = 0; x < 40; x++) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(gfx::MaskBit(li.pixels + size_t(y) * li.modulo, uint32_t(x)), covered(x, y));
            EXPECT_EQ(vl::IsVideoAtPoint(&d, x, y), covered(x, y));
        }
    gfx::UnlockBitmapPixels(&li);
    gfx::FreeMask(mask);
    EXPECT_TRUE(vl::IsVideoAtPoint(&d, -1, -1));  // the paused one reaches there
    EXPECT_FALSE(vl::IsVideoAtPoint(&d, 22, 12));
}

}  // namespace
}  // namespace tb::test::anim
