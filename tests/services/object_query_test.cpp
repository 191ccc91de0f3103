// The object queries of the system services without a script: live and
// hidden objects, lookups by id and by handle, and the object-data list a
// command works on.
#include <gtest/gtest.h>

#include <vector>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "scene/pictures/brush.h"
#include "scene/records/display.h"
#include "services/object_query.h"

namespace tb::services {
namespace {

using kernel::ObjectID;

class ObjectQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(image::RegisterBrushList(), ERR_NONE);
        display::Displays().currentDisplay = nullptr;
    }
    void TearDown() override {
        image::CloseBrushLibrary();
        kernel::CloseRuntimeState();
    }
    image::BrushNode* MakeBrush(ObjectID id) {
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(2, 2, 0, nullptr);
        EXPECT_NE(bm, nullptr);
        image::BrushNode* node = nullptr;
        EXPECT_EQ(image::AddBrush(&id, {.width = 2, .height = 2, .rowLength = 2, .bitmap = bm}, &node), ERR_NONE);
        return node;
    }
};

TEST_F(ObjectQueryTest, HiddenObjectsAreGoneForTheScript) {
    image::BrushNode* one = MakeBrush({1, nullptr});
    image::BrushNode* two = MakeBrush({2, nullptr});
    ObjectID automaticId{0, &automaticId};
    image::BrushNode* automatic = MakeBrush(automaticId);
    ASSERT_TRUE(one && two && automatic);
    EXPECT_EQ(LiveObjects(kernel::OBJ_BRUSH),
              (std::vector<kernel::ObjectHeader*>{&one->header, &two->header, &automatic->header}));
    EXPECT_TRUE(LiveObjects(kernel::OBJ_BGPIC).empty());
    EXPECT_EQ(FindLiveObject(kernel::OBJ_BRUSH, {2, nullptr}), &two->header);
    EXPECT_EQ(FindLiveObject(kernel::OBJ_BGPIC, {2, nullptr}), nullptr);
    EXPECT_EQ(LiveObjectType(automatic->header.handle), int32_t(kernel::OBJ_BRUSH));
    EXPECT_EQ(LiveObjectType(nullptr), -1);

    // A brush the script freed while a layer shows it stays in the list.
    two->hidden = 1;
    automatic->hidden = 1;
    EXPECT_EQ(LiveObjects(kernel::OBJ_BRUSH), (std::vector<kernel::ObjectHeader*>{&one->header}));
    EXPECT_EQ(FindLiveObject(kernel::OBJ_BRUSH, {2, nullptr}), nullptr);
    EXPECT_EQ(LiveObjectType(automatic->header.handle), -1);
    two->hidden = 0;
    automatic->hidden = 0;
}

TEST_F(ObjectQueryTest, DataListsOfObjectsAndLayers) {
    image::BrushNode* brush = MakeBrush({7, nullptr});
    kernel::ObjectDataItem** list = nullptr;
    ObjectDataTarget target;
    target.type = kernel::OBJ_BRUSH;
    target.id = {7, nullptr};
    ASSERT_EQ(FindObjectDataList(target, &list), ERR_NONE);
    EXPECT_EQ(list, &brush->header.data);
    target.id = {8, nullptr};
    EXPECT_EQ(FindObjectDataList(target, &list), ERR_FINDARRAY);

    // Layers need a display with layers on: that is checked before the
    // layer argument's kind.
    ObjectDataTarget layer;
    layer.type = kernel::OBJ_LAYER;
    layer.argIndex = 2;
    EXPECT_EQ(FindObjectDataList(layer, &list), ERR_NOLAYERS);
    layer.layerKind = LayerRefKind::kName;
    layer.layerName = "x";
    EXPECT_EQ(FindObjectDataList(layer, &list), ERR_NOLAYERS);
}

}  // namespace
}  // namespace tb::services
