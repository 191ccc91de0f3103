// Data items scripts attach to output objects go back to the script side
// through the release the graphics library installs, once per object, when
// the object really goes.
#include "kernel/object_data_script.h"
#include "kernel/script_data.h"
#include "scene/put/pointer_image.h"
#include "output_fixture.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
namespace {

class ObjectDataReleaseTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        // Counts what is handed over and frees it as the library would.
        kernel::SetScriptDataRelease({.freeObjectData = [this](kernel::ObjectDataItem* head) {
            released.push_back(head);
            kernel::FreeObjectDataList(L, head);
        }, .dupObjectData = nullptr, .releaseRef = nullptr});
    }
    void TearDown() override {
        OutputTest::TearDown();
        kernel::SetScriptDataRelease({});
    }
    // Attaches one data item to an object; the list head it got.
    kernel::ObjectDataItem* Attach(kernel::ObjectHeader* header) {
        vm::PushString(L, "value");
        EXPECT_EQ(kernel::SetObjectDataItem(L, "key", -1, &header->data), 0u);
        vm::SetStackTop(L, -2);
        return header->data;
    }
    ClipRegion* Region(int32_t id) {
        EXPECT_EQ(Call(CmdCreateClipRegion, [&] { Num(id); Num(kClipBox); Num(0); Num(0); Num(10); Num(10); }), 0u);
        const kernel::ObjectID oid{id, nullptr};
        ClipRegion* r = nullptr;
        EXPECT_EQ(FindClipRegion(&oid, &r, 0), ERR_NONE);
        return r;
    }
    std::vector<kernel::ObjectDataItem*> released;
};

TEST_F(ObjectDataReleaseTest, FreedClipRegionsHandTheirDataOverOnce) {
    ClipRegion* plain = Region(1);
    ASSERT_NE(plain, nullptr);
    kernel::ObjectDataItem* plainData = Attach(&plain->header);
    ASSERT_EQ(Call(CmdFreeClipRegion, [&] { Num(1); }), 0u);
    EXPECT_EQ(released, std::vector<kernel::ObjectDataItem*>{plainData});

    // A region a layer still uses is only orphaned: its data stays until
    // the region itself goes.
    released.clear();
    ClipRegion* used = Region(2);
    ASSERT_NE(used, nullptr);
    kernel::ObjectDataItem* usedData = Attach(&used->header);
    layers::tbLayer* layer = AddLayer(display->bgpic, kernel::OBJ_BRUSH, MakeBrush(RecordTest::Num(8)));
    layer->original->clipRegion = used;
    ASSERT_EQ(Call(CmdFreeClipRegion, [&] { Num(2); }), 0u);
    EXPECT_TRUE(released.empty());
    FreeOrphanedClipRegions();
    EXPECT_TRUE(released.empty());
    layer->original->clipRegion = nullptr;
    RemoveLayer(layer);
    FreeOrphanedClipRegions();
    EXPECT_EQ(released, std::vector<kernel::ObjectDataItem*>{usedData});

    // The library's close frees what is left, data included.
    released.clear();
    ClipRegion* kept = Region(3);
    ASSERT_NE(kept, nullptr);
    kernel::ObjectDataItem* keptData = Attach(&kept->header);
    FreeAllClipRegions();
    EXPECT_EQ(released, std::vector<kernel::ObjectDataItem*>{keptData});
}

TEST_F(ObjectDataReleaseTest, PointerImagesAndAsyncDrawsHandTheirDataOver) {
    PointerImage* pointer = nullptr;
    const kernel::ObjectID pointerId{4, nullptr};
    ASSERT_EQ(CreatePointerObject(&pointerId, PointerImageSource{.kind = STDPTR_BUSY}, &pointer), ERR_NONE);
    kernel::ObjectDataItem* pointerData = Attach(&pointer->header);
    ASSERT_EQ(FreePointerObject(&pointerId, 1), ERR_NONE);
    EXPECT_EQ(released, std::vector<kernel::ObjectDataItem*>{pointerData});

    released.clear();
    const auto noStep = [](void*, int32_t* done) -> ErrorCode {
        *done = 1;
        return ERR_NONE;
    };
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(AddAsyncDraw(ADF_FX, noStep, nullptr, nullptr, nullptr, nullptr, &first), ERR_NONE);
    ASSERT_EQ(AddAsyncDraw(ADF_FX, noStep, nullptr, nullptr, nullptr, nullptr, &second), ERR_NONE);
    AsyncDraw* a = nullptr;
    AsyncDraw* b = nullptr;
    const kernel::ObjectID firstId{0, first}, secondId{0, second};
    ASSERT_EQ(FindAsyncDraw(&firstId, &a), ERR_NONE);
    ASSERT_EQ(FindAsyncDraw(&secondId, &b), ERR_NONE);
    kernel::ObjectDataItem* aData = Attach(&a->header);
    kernel::ObjectDataItem* bData = Attach(&b->header);
    // Stepping past the last frame ends the object.
    ASSERT_EQ(StepAsyncDraw(a, 1), ERR_NONE);
    EXPECT_EQ(released, std::vector<kernel::ObjectDataItem*>{aData});
    FreeAsyncDraws();
    EXPECT_EQ(released, (std::vector<kernel::ObjectDataItem*>{aData, bData}));
}

TEST_F(ObjectDataReleaseTest, NothingIsHandedOverWithoutData) {
    ASSERT_NE(Region(5), nullptr);
    ASSERT_EQ(Call(CmdFreeClipRegion, [&] { Num(5); }), 0u);
    kernel::ReleaseObjectData(nullptr);
    EXPECT_TRUE(released.empty());
}

}  // namespace
}  // namespace tb::output::test
