// SaveSnapshot without a window system: the display's picture is rendered
// and saved; the window and bad modes are refused.
#include "libs/graphics/graphics_bindings.h"
#include "scene/present/screen.h"
#include "scene/target/work_bitmaps.h"
#include "scene/put/graphics_state.h"
#include "scene/codecs/image_loaders.h"
#include "image/record_fixture.h"
#include "support/test_support.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
using namespace tb::libs;
namespace {

using tb::test::RecordTest;

// Calls CmdSaveSnapshot through the fixture's Call and checks the returned error codes, then loads
// the written file to check its size and one pixel. The steps depend on their order: the first
// save needs that no display exists yet, and the later ones use the display made after it.
class SnapshotTest : public RecordTest {
protected:
    uint32_t Save(const std::string& file, int32_t mode, int32_t format) {
        return Call(CmdSaveSnapshot, [&] {
            vm::PushString(L, file.c_str());
            vm::PushNumber(L, mode);
            vm::PushNumber(L, format);
        });
    }
    tb::test::TempDir dir;
};

TEST_F(SnapshotTest, DisplayPictureOfAClosedDisplayAndRefusals) {
    EXPECT_EQ(Save(dir.file("none.png"), SNAPDISPLAY, 1), ERR_CLOSEDDISPLAY);
    display::DisplayRecord* d = MakeDisplay(Num(1), true);
    ASSERT_EQ(layers::SetupDisplayWorkBitmaps(d, d->bgpic), 0u);
    ASSERT_EQ(Save(dir.file("picture.png"), SNAPDISPLAY, 1), 0u);
    image::InbuiltImage* image = nullptr;
    int32_t w = 0, h = 0, alpha = 0;
    ASSERT_EQ(image::LoadImageInbuilt({.fileName = dir.file("picture.png").c_str(), .out = &image, .width = &w,
            .height = &h, .hasAlpha = &alpha}),
              0u);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 12);
    // Index 5 lies in the first row of 16. The mask drops the top byte, so the alpha the loader
    // returns does not matter.
    EXPECT_EQ(image::GetInbuiltImagePixels(image)[5] & 0xFFFFFF, 0x00FF00u);
    image::FreeInbuiltImage(image);

    EXPECT_EQ(Save(dir.file("window.png"), SNAPWINDOW, 1), ERR_CLOSEDDISPLAY);
    EXPECT_EQ(Save(dir.file("bad.png"), 3, 1), ERR_WRONGUSAGE);
    // Mode and format are those that succeeded above, so this flag alone causes the refusal.
    d->output.hwDoubleBuffer = 1;
    EXPECT_EQ(Save(dir.file("bad.png"), SNAPDISPLAY, 1), ERR_WRONGUSAGE);
    d->output.hwDoubleBuffer = 0;
    // Both refused saves named bad.png, so empty content shows that neither wrote to it.
    EXPECT_FALSE(tb::test::ReadFile(dir.file("bad.png")).size());
}

}  // namespace
}  // namespace tb::output::test
