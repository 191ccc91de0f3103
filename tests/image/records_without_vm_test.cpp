// Brush and background picture records need no script machine: the values
// scripts keep with them are freed and copied through the object-data
// services, and a copy-on-write for a layer that shows a picture goes
// through a plain clone callback.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/bitmap.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "scene/layers/shown_objects.h"
#include "kernel/files/lists.h"
#include "kernel/runtime_state.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_index.h"
#include "kernel/script_data.h"

namespace tb::test {
namespace {

using kernel::ObjectDataItem;
using kernel::ObjectID;

// Stand-ins for data lists: the engine only hands them on.
ObjectDataItem* Token(int& slot) { return reinterpret_cast<ObjectDataItem*>(&slot); }

// Replaces the script side with two recording callbacks, so a test can check which data lists the
// image code passed on, and in what order, without a script state.
class RecordsWithoutVMTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Closing first drops whatever state an earlier test in this process left open, so the
        // init below starts anew.
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        // Both lists are registered by hand, since the fixture opens no script library.
        ASSERT_EQ(image::RegisterBrushList(), ERR_NONE);
        ASSERT_EQ(image::RegisterBGPicList(), ERR_NONE);
        // The callbacks capture this fixture, so TearDown has to replace them before the fixture
        // is destroyed.
        kernel::SetScriptDataRelease({
            .freeObjectData = [this](ObjectDataItem* head) { freed.push_back(head); },
            .dupObjectData =
                [this](const ObjectDataItem* source, ObjectDataItem** out) {
                    // Recorded before the failure check, so a refused copy is still listed.
                    copied.push_back(source);
                    if (failCopies) return ERR_MEM;
                    *out = Token(copyToken);
                    return ERR_NONE;
                },
            .releaseRef = nullptr,
        });
    }
    // The libraries close while the callbacks are still set, because closing them hands the data
    // of the remaining records to freeObjectData.
    void TearDown() override {
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        kernel::SetScriptDataRelease({});
        kernel::CloseRuntimeState();
    }
    image::BrushNode* MakeBrush(ObjectID id) {
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(4, 3, 0, nullptr);
        EXPECT_NE(bm, nullptr);
        image::BrushNode* node = nullptr;
        // The bitmap goes to the new record, and the test does not free it. If adding fails the
        // test still runs on, and the caller gets null.
        EXPECT_EQ(image::AddBrush(&id, {.width = 4, .height = 3, .rowLength = 4, .bitmap = bm}, &node), ERR_NONE);
        return node;
    }
    static int CountBrushes() {
        int n = 0;
        for (image::BrushNode* b = image::FirstBrush(); b; b = b->Next()) ++n;
        return n;
    }

    // Just the addresses of these two count: Token turns them into list pointers that are compared
    // but not followed.
    int dataToken = 0, copyToken = 0;
    bool failCopies = false;
    // Heads in the order they were freed, so a comparison with a whole vector checks order and
    // number as well.
    std::vector<ObjectDataItem*> freed;
    std::vector<const ObjectDataItem*> copied;
};

TEST_F(RecordsWithoutVMTest, CopyingAndFreeingABrushHandOnItsData) {
    image::BrushNode* source = MakeBrush(ObjectID{1, nullptr});
    source->header.data = Token(dataToken);
    ObjectID copyId{2, nullptr};
    ASSERT_EQ(image::CopyBrushNode(source, &copyId, 0, nullptr), ERR_NONE);
    EXPECT_EQ(copied, (std::vector<const ObjectDataItem*>{Token(dataToken)}));
    image::BrushNode* copy = nullptr;
    ASSERT_EQ(image::FindBrush(&copyId, &copy, 0), ERR_NONE);
    // The copy must hold what the callback wrote to its out parameter, not the pointer of its
    // source.
    EXPECT_EQ(copy->header.data, Token(copyToken));

    EXPECT_EQ(image::FreeBrushObject(&copyId, 1), ERR_NONE);
    EXPECT_EQ(freed, (std::vector<ObjectDataItem*>{Token(copyToken)}));
    // Brush 1 is still listed, so closing the library frees its data after that of the copy.
    image::CloseBrushLibrary();
    EXPECT_EQ(freed, (std::vector<ObjectDataItem*>{Token(copyToken), Token(dataToken)}));
}

TEST_F(RecordsWithoutVMTest, AFailedDataCopyLeavesNoBrushBehind) {
    image::BrushNode* source = MakeBrush(ObjectID{1, nullptr});
    source->header.data = Token(dataToken);
    failCopies = true;
    ObjectID copyId{2, nullptr};
    EXPECT_EQ(image::CopyBrushNode(source, &copyId, 0, nullptr), ERR_MEM);
    // The count stays at the source alone: a copy whose data could not be duplicated must not stay
    // linked.
    EXPECT_EQ(CountBrushes(), 1);

    // Without the script side a record with data cannot be copied.
    kernel::SetScriptDataRelease({.freeObjectData = [this](ObjectDataItem* head) { freed.push_back(head); }, .dupObjectData = nullptr, .releaseRef = nullptr});
    // A missing callback gives ERR_INTERNAL, which tells it apart from a callback that ran and
    // reported ERR_MEM.
    EXPECT_EQ(image::CopyBrushNode(source, &copyId, 0, nullptr), ERR_INTERNAL);
    EXPECT_EQ(CountBrushes(), 1);
    // A record without data copies all the same.
    source->header.data = nullptr;
    // Id 2 is still free at this third attempt because the two failed ones left no record under
    // it.
    EXPECT_EQ(image::CopyBrushNode(source, &copyId, 0, nullptr), ERR_NONE);
    EXPECT_EQ(CountBrushes(), 2);
}

TEST_F(RecordsWithoutVMTest, ModifyingAShownPictureGivesTheLayerAHiddenCopy) {
    ObjectID shownId{5, nullptr}, ownerId{6, nullptr};
    ASSERT_EQ(image::CreateBlankBGPic(&shownId, 8, 8, 0x112233), ERR_NONE);
    ASSERT_EQ(image::CreateBlankBGPic(&ownerId, 8, 8, 0), ERR_NONE);
    image::BGPicNode *shown = nullptr, *owner = nullptr;
    ASSERT_EQ(image::LookupBGPic(&shownId, &shown, 0), ERR_NONE);
    ASSERT_EQ(image::LookupBGPic(&ownerId, &owner, 0), ERR_NONE);
    shown->header.data = Token(dataToken);
    // The layer names its picture by id 5 for now; the modifying lookup below has to change that.
    layers::tbLayer* layer = layers::NewLayer(layers::LAYER_BGPICPART, shownId);
    ASSERT_NE(layer, nullptr);
    // One frame serves as all three states of the layer.
    layer->original = layer->current = layer->shown = layers::NewLayerFrame();
    kernel::ListAddTail(&owner->layers, &layer->node);
    layers::NoteLayerLinked(owner, layer, true);  // as the layer engine reports its links

    image::BGPicNode* found = nullptr;
    // LOOKUP_MODIFY announces a change to picture 5, so the layer showing it must first get a copy
    // with the old contents.
    ASSERT_EQ(image::FindBGPic(&shownId, &found, kernel::LOOKUP_MODIFY), ERR_NONE);
    EXPECT_EQ(found, shown) << "the script keeps its own picture";
    EXPECT_EQ(copied, (std::vector<const ObjectDataItem*>{Token(dataToken)}));
    // An id of 0 means the layer now refers to its source by handle, so it no longer follows
    // picture 5.
    ASSERT_EQ(layer->source.id, 0);
    auto* copy = static_cast<image::BGPicNode*>(layer->source.handle);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, shown);
    EXPECT_EQ(copy->hidden, 1);
    EXPECT_EQ(copy->header.data, Token(copyToken));

    // The layer has to go first, since the purge takes hidden pictures that no layer shows.
    // Pictures 5 and 6 stay until TearDown, which is why dataToken is not in the list yet.
    kernel::ListRemove(&layer->node);
    layers::DestroyLayer(layer);
    image::PurgeHiddenBGPics();
    EXPECT_EQ(freed, (std::vector<ObjectDataItem*>{Token(copyToken)})) << "the unshown copy is purged";
}

}  // namespace
}  // namespace tb::test
