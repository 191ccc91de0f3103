// The picture engine's command steps without a script library: the typed
// GetAttribute answers of displays, pictures, brushes and layers, and the
// making, copying and converting of background pictures, each checked for
// what it refuses before anything changes.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "image/record_fixture.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/put/record_attributes.h"
#include "scene/records/attribute_numbers.h"
#include "scene/steps/picture_copies.h"
#include "scene/target/output_target.h"

namespace tb::test {
namespace {

using display::AttributeAnswer;

// Every test starts with display 1 in place, and d gives direct access to its record so that a
// test can change the state an answer is drawn from.
class PictureEngineOpsTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        d = MakeDisplay(Num(1), true);
    }
    // A missing value or one of another type gives -12345, which no test here expects. A wrong
    // answer then fails the comparison instead of throwing from std::get.
    static double Number(const AttributeAnswer& a, size_t i = 0) {
        return i < a.values.size() && std::holds_alternative<double>(a.values[i]) ? std::get<double>(a.values[i])
                                                                                  : -12345.0;
    }
    display::DisplayRecord* d = nullptr;
};

TEST_F(PictureEngineOpsTest, DisplayAnswersNumbersTextsAndThreeValuedOutput) {
    AttributeAnswer a;
    // The id 0 names the current display.
    ASSERT_EQ(display::DisplayAttribute({ObjectID{}, display::ATTRWIDTH}, &a), ERR_NONE);
    EXPECT_EQ(Number(a), 16);
    ASSERT_EQ(display::DisplayAttribute({Num(1), display::ATTRTITLE}, &a), ERR_NONE);
    ASSERT_EQ(a.values.size(), 1u);
    EXPECT_EQ(std::get<std::string>(a.values[0]), "Tamberlyn");
    // Drawing to the display itself: its type, its id, kind 0.
    d->output.outputType = display::kOutDisplay;
    // This attribute answers with three values at once, so the count is asserted before the values
    // are taken out by index.
    ASSERT_EQ(display::DisplayAttribute({Num(1), display::ATTROUTPUTDEVICE}, &a), ERR_NONE);
    ASSERT_EQ(a.values.size(), 3u);
    EXPECT_EQ(Number(a, 0), kernel::OBJ_DISPLAY);
    EXPECT_EQ(std::get<kernel::ObjectID>(a.values[1]).id, 1);
    EXPECT_EQ(Number(a, 2), 0);
    // Font attributes are the current font's, answered by the text side.
    ASSERT_EQ(display::DisplayAttribute({Num(1), display::ATTRFONTSIZE}, &a), ERR_NONE);
    // The engine does not look the font up itself. It answers with a marker type that tells the
    // caller where to get the value.
    EXPECT_TRUE(std::holds_alternative<display::CurrentFontAttribute>(a.values[0]));
    // No menu: the id of nothing.
    ASSERT_EQ(display::DisplayAttribute({Num(1), display::ATTRMENU}, &a), ERR_NONE);
    EXPECT_TRUE(std::holds_alternative<display::NoObject>(a.values[0]));
    // Attribute numbers are shared by all kinds of object: the frame delay is refused here but
    // answered for an anim layer further down. An id without a display fails with a different
    // code.
    EXPECT_EQ(display::DisplayAttribute({Num(1), display::ATTRFRAMEDELAY}, &a), ERR_UNKNOWNATTR);
    EXPECT_EQ(display::DisplayAttribute({Num(9), display::ATTRWIDTH}, &a), ERR_FINDDISPLAY);
}

TEST_F(PictureEngineOpsTest, BrushAndPictureAnswers) {
    image::BrushNode* brush = nullptr;
    MakeBrush(Num(7), 0x112233, 20, 10, &brush);
    AttributeAnswer a;
    ASSERT_EQ(display::BrushAttribute({Num(7), display::ATTRWIDTH}, &a), ERR_NONE);
    EXPECT_EQ(Number(a), 20);
    // A memory brush names no display.
    ASSERT_EQ(display::BrushAttribute({Num(7), display::ATTRDISPLAY}, &a), ERR_NONE);
    EXPECT_EQ(Number(a), -1);
    EXPECT_EQ(display::BrushAttribute({Num(8), display::ATTRWIDTH}, &a), ERR_FINDBRUSH);
    const ObjectID pic = MakeBGPic(Num(3), 0x00FF00, 5, 4);
    ASSERT_EQ(display::BGPicAttribute({pic, display::ATTRHEIGHT}, &a), ERR_NONE);
    EXPECT_EQ(Number(a), 4);
    // The height was answered for the same picture, so this refusal is about the attribute and not
    // about the id.
    EXPECT_EQ(display::BGPicAttribute({pic, display::ATTRHARDWARE}, &a), ERR_UNKNOWNATTR);
}

// Two steps are needed for a layer: LayerAttributeOwner finds the picture that holds the layers,
// then LayerAttribute takes that owner together with the layer's position and the attribute.
TEST_F(PictureEngineOpsTest, LayerAnswersByTypeAndRefusesOtherTypes) {
    image::BGPicNode* owner = nullptr;
    d->output.layersOn = 0;
    // With layers switched off the lookup fails before any owner is handed out.
    EXPECT_EQ(display::LayerAttributeOwner(&owner), ERR_NOLAYERS);
    d->output.layersOn = 1;
    // This pointer is state shared by all displays; it is put back to null at the end of the test.
    display::Displays().outputBGPic = d->bgpic;
    ASSERT_EQ(display::LayerAttributeOwner(&owner), ERR_NONE);
    ASSERT_EQ(owner, d->bgpic);
    MakeBrush(Num(7));
    layers::tbLayer* layer = AddLayer(owner, layers::LAYER_BRUSH, Num(7), "one");
    // The width answer below is this 8, read from the layer's own values.
    layer->original->width = 8;
    AttributeAnswer a;
    ASSERT_EQ(display::LayerAttribute({owner, 1, display::ATTRWIDTH}, &a), ERR_NONE);
    EXPECT_EQ(Number(a), 8);
    ASSERT_EQ(display::LayerAttribute({owner, 1, display::ATTRID}, &a), ERR_NONE);
    // The id is that of the brush the layer shows, 7, and not the layer's position, 1.
    EXPECT_EQ(std::get<kernel::ObjectID>(a.values[0]).id, 7);
    // An attribute that belongs to another layer type is refused with a code for the type it
    // needs: text, anim, or the general ERR_BADLAYERTYPE.
    EXPECT_EQ(display::LayerAttribute({owner, 1, display::ATTRTEXT}, &a), ERR_NOTXTLAYER);
    EXPECT_EQ(display::LayerAttribute({owner, 1, display::ATTRCURFRAME}, &a), ERR_NOANMLAYER);
    EXPECT_EQ(display::LayerAttribute({owner, 1, display::ATTRDURATION}, &a), ERR_BADLAYERTYPE);
    // Positions count from 1 and only one layer exists yet, so 2 is out of range. Once the anim
    // layer is added, the same position is valid.
    EXPECT_EQ(display::LayerAttribute({owner, 2, display::ATTRWIDTH}, &a), ERR_LAYERRANGE);
    // An anim layer asks its anim for the delay of the frame it shows.
    layers::tbLayer* anim = AddLayer(owner, layers::LAYER_ANIM, Num(4));
    // The layer counts frames from 0 but the request counts from 1, so the 2 stored here has to
    // come out as 3 below.
    anim->current->animFrame = 2;
    ASSERT_EQ(display::LayerAttribute({owner, 2, display::ATTRFRAMEDELAY}, &a), ERR_NONE);
    // The answer is a request and not a delay: it names the object's type, its id and the frame,
    // and the caller has to put the question to that anim.
    const auto& ask = std::get<display::ShownObjectAttribute>(a.values[0]);
    EXPECT_EQ(ask.type, uint32_t(kernel::OBJ_ANIM));
    EXPECT_EQ(ask.id.id, 4);
    EXPECT_TRUE(ask.withFrame);
    EXPECT_EQ(ask.frame, 3);
    // Cleared so that a later test does not find a picture belonging to this one.
    display::Displays().outputBGPic = nullptr;
}

TEST_F(PictureEngineOpsTest, NewPicturesCheckTheirSizeBeforeTheNumberIsFreed) {
    MakeBGPic(Num(5), 0x0000FF, 3, 3);
    ObjectID id = Num(5);
    // A width of 0 is refused while number 5 is still in use. Freeing the number first would lose
    // the old picture to a call that fails.
    EXPECT_EQ(image::CreateBlankPicture({&id, false}, 0, 4, 0), ERR_WRONGUSAGE);
    ASSERT_NE(BGPic(Num(5)), nullptr);  // the old picture is still there
    // With a valid size the same number is reused, and the new picture takes the place of the old
    // one.
    ASSERT_EQ(image::CreateBlankPicture({&id, false}, 6, 4, 0xFF112233u), ERR_NONE);
    image::BGPicNode* made = BGPic(Num(5));
    ASSERT_NE(made, nullptr);
    // The old picture was 3 wide, so 6 shows that the record really was replaced.
    EXPECT_EQ(made->ownWidth, 6);
    // The colour's alpha byte is dropped.
    EXPECT_EQ(Pixel(made->own.bitmap, 1, 1) & 0xFFFFFF, 0x112233u);
}

TEST_F(PictureEngineOpsTest, CopiesRefuseTheirSourceNumberAndConvertPixels) {
    MakeBGPic(Num(5), 0x0000FF, 3, 2);
    ObjectID same = Num(5);
    // Source and target are the same number here. The copy has to be refused with the source left
    // alive, since making a picture on a used number replaces what is there.
    EXPECT_EQ(image::CopyBGPicObject(Num(5), {&same, false}), ERR_WRONGUSAGE);
    ASSERT_NE(BGPic(Num(5)), nullptr);
    ObjectID copy = Num(6);
    ASSERT_EQ(image::CopyBGPicObject(Num(5), {&copy, false}), ERR_NONE);
    ASSERT_NE(BGPic(Num(6)), nullptr);
    ObjectID brush = Num(9);
    // The conversions form a chain: picture 5 to picture 6, to brush 9, to picture 11. A size or
    // colour lost in one step shows up in the checks after it.
    ASSERT_EQ(image::BGPicToBrushObject(Num(6), {&brush, false}), ERR_NONE);
    image::BrushNode* b = Brush(Num(9));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 3);
    // In a 3 x 2 image (2, 1) is the last pixel, so both the row length and the number of rows
    // have to be right.
    EXPECT_EQ(Pixel(b->bitmap, 2, 1) & 0xFFFFFF, 0x0000FFu);
    ObjectID back = Num(11);
    ASSERT_EQ(image::BrushToBGPicObject(Num(9), {&back, false}), ERR_NONE);
    EXPECT_EQ(BGPic(Num(11))->ownHeight, 2);
    // Brush 10 was not made, so the source lookup fails.
    EXPECT_EQ(image::BrushToBGPicObject(Num(10), {&back, false}), ERR_FINDBRUSH);
}

TEST_F(PictureEngineOpsTest, APictureADisplayShowsCannotBeScaled) {
    image::BGPicNode* node = nullptr;
    // The id is built from the record's own header, because the display's picture was not given a
    // number by this test.
    const ObjectID shown{d->bgpic->header.id, d->bgpic->header.handle};
    EXPECT_EQ(image::FindScalableBGPic(shown, &node), ERR_SCALEBGPIC);
    // A refusal must leave the output pointer null, so the caller has no node to scale by mistake.
    EXPECT_EQ(node, nullptr);
    MakeBGPic(Num(5), 0x0000FF, 3, 2);
    ASSERT_EQ(image::FindScalableBGPic(Num(5), &node), ERR_NONE);
    // ScaleBGPicTo checks the size itself; FindScalableBGPic only decides whether the picture may
    // be scaled. The failed call leaves the node usable for the next one.
    EXPECT_EQ(image::ScaleBGPicTo(node, 0, 2, 0), ERR_BADDIMENSIONS);
    ASSERT_EQ(image::ScaleBGPicTo(node, 6, 4, 0), ERR_NONE);
    EXPECT_EQ(BGPic(Num(5))->ownWidth, 6);
}

}  // namespace
}  // namespace tb::test
