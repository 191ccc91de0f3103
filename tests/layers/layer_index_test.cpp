// The index of a picture's layer list: names and positions stay right while
// layers are linked, moved, renamed and unlinked, and also when a layer
// reaches the list without a report.
#include "image/record_fixture.h"

#include <string>

#include "scene/layers/layer_index.h"

namespace tb::test {
namespace {

using layers::tbLayer;

class LayerIndexTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        display = MakeDisplay(Num(1), true);
        display->output.layersOn = 1;
        bgpic = display->bgpic;
    }
    // Linked on top the way the layer engine links, with its name assigned first.
    tbLayer* Link(const char* name) {
        tbLayer* layer = layers::NewLayer(layers::LAYER_BOX, ObjectID{});
        layer->original = layer->current = layer->shown = layers::NewLayerFrame();
        EXPECT_EQ(layers::AssignLayerName(layer, name), 0u) << name;
        kernel::ListAddTail(&bgpic->layers, &layer->node);
        layers::NoteLayerLinked(bgpic, layer, true);
        return layer;
    }
    void Unlink(tbLayer* layer) {
        layers::NoteLayerUnlinked(layer);
        kernel::ListRemove(&layer->node);
        layers::DestroyLayer(layer);
    }
    int32_t At(const char* name) { return layers::FindLayerByName(bgpic, name); }
    display::DisplayRecord* display = nullptr;
    image::BGPicNode* bgpic = nullptr;
};

TEST_F(LayerIndexTest, NamesAndPositionsFollowTheList) {
    tbLayer* a = Link("Ann");
    tbLayer* b = Link("Bob");
    tbLayer* c = Link("Cid");
    EXPECT_EQ(At("ann") * 100 + At("BOB") * 10 + At("cid"), 123);
    EXPECT_EQ(layers::CountLayers(bgpic), 3);
    EXPECT_EQ(layers::GetLayerByIndex(bgpic, 2), b);
    tbLayer* loose = layers::NewLayer(layers::LAYER_BOX, ObjectID{});
    EXPECT_EQ(layers::AssignLayerName(loose, "bob"), ERR_NAMEUSED);

    // Moved to the bottom: every position above shifts.
    EXPECT_EQ(layers::MoveLayerInList(c, 1), 1);
    EXPECT_EQ(At("cid") * 100 + At("ann") * 10 + At("bob"), 123);
    EXPECT_EQ(layers::GetLayerIndex(b), 3);

    // Renamed as the rename command does: the old name is gone, the new found.
    char* old = b->name;
    b->name = nullptr;
    ASSERT_EQ(layers::AssignLayerName(b, "Ben"), 0u);
    std::free(old);
    EXPECT_EQ(At("bob"), 0);
    EXPECT_EQ(At("ben"), 3);
    EXPECT_EQ(layers::AssignLayerName(loose, "bob"), 0u);
    layers::DestroyLayer(loose);

    // A layer taken from the middle.
    Unlink(a);
    EXPECT_EQ(At("ann"), 0);
    EXPECT_EQ(At("cid") * 10 + At("ben"), 12);
    EXPECT_EQ(layers::CountLayers(bgpic), 2);

    // One linked without a report is found all the same.
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "Dot");
    EXPECT_EQ(At("dot"), 3);
    EXPECT_EQ(layers::CountLayers(bgpic), 3);
    tbLayer* e = Link("Eve");
    EXPECT_EQ(At("eve"), 4);
    Unlink(e);  // the top one
    EXPECT_EQ(At("eve"), 0);
    EXPECT_EQ(At("dot"), 3);

    layers::DestroyLayerList(bgpic);
    EXPECT_EQ(At("cid"), 0);
    EXPECT_EQ(layers::CountLayers(bgpic), 0);
    EXPECT_EQ(layers::GetLayerByIndex(bgpic, 1), nullptr);
}

TEST_F(LayerIndexTest, ManyNamedLayers) {
    const int n = 3000;
    for (int i = 0; i < n; ++i) Link(("L" + std::to_string(i)).c_str());
    for (int i = 0; i < n; i += 97) EXPECT_EQ(At(("l" + std::to_string(i)).c_str()), i + 1);
    tbLayer* loose = layers::NewLayer(layers::LAYER_BOX, ObjectID{});
    EXPECT_EQ(layers::AssignLayerName(loose, "L2999"), ERR_NAMEUSED);
    layers::DestroyLayer(loose);
    EXPECT_EQ(layers::CountLayers(bgpic), n);
}

}  // namespace
}  // namespace tb::test
