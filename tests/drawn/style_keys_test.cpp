// SetLayerStyle's engine without a script library: style tables given as
// values, with the errors their reading gave kept in the keys. A table fails
// at the first key the walk reaches that fails, whether its reading or its
// check failed; what earlier pairs changed stays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "draw/style.h"
#include "drawn/layer_style_report.h"
#include "drawn/shape_output.h"
#include "drawn/style_keys.h"
#include "layers/engine/engine_fixture.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/display_tags.h"

namespace tb::test {
namespace {

using drawn::LayerStylePair;
using layers::TagReadError;

class StyleKeysTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        display::Displays().outputBGPic = bg;
        drawn::InstallShapeLayerRenderers();
    }
    // A filled w x h box layer at (x, y), named.
    void BoxLayer(int32_t x, int32_t y, int32_t w, int32_t h, const char* name) {
        drawn::ShapeCall c;
        c.job.desc.type = draw::SHAPE_BOX;
        c.job.desc.width = w;
        c.job.desc.height = h;
        c.job.colour = kRed;
        c.job.style.fillStyle = draw::FILLCOLOR;
        c.x = x;
        c.y = y;
        layers::CopyDefaultTransform(&c.transform);
        c.job.lineBased = drawn::BoxLineBased(c.job.style, c.job.desc.corners, c.transform);
        ASSERT_EQ(drawn::RenderShape(&c, 0), ERR_NONE);
        layers::tbLayer* layer = layers::GetLayerByIndex(bg, layers::CountLayers(bg));
        ASSERT_EQ(layers::AssignLayerName(layer, name), ERR_NONE);
    }
    static LayerStylePair Pair(const char* layer) {
        LayerStylePair p;
        p.layer.present = true;
        p.layer.value = {.byName = true, .name = layer};
        p.keys.isTable = true;
        p.keys.argIndex = 2;
        return p;
    }
    template <class T>
    static void Give(drawn::KeyValue<T>* key, T value) {
        key->present = true;
        key->value = value;
    }
    static void Broken(drawn::KeyValue<int32_t>* key, const char* name) {
        key->error = {.code = ERR_NUMTABLEARG, .arg = name, .raised = true};
    }
    ErrorCode Run(std::vector<LayerStylePair> pairs, drawn::SetLayerStyleResult* result) {
        return drawn::SetLayerStyles({&pairs, true, {}}, result);
    }
    double Reported(const char* layer, const std::string& key) {
        drawn::LayerStyleReport r;
        EXPECT_EQ(drawn::ReportLayerStyle({bg, layers::FindLayerByName(bg, layer)}, &r), ERR_NONE);
        for (const drawn::StyleKey& k : r.keys)
            if (key == k.key && std::holds_alternative<double>(k.value)) return std::get<double>(k.value);
        return -12345.0;
    }
};

TEST_F(StyleKeysTest, TheFirstKeyReachedThatFailsEndsTheTable) {
    BoxLayer(3, 2, 5, 4, "a");
    // The check of the box's size comes before the broken "hidden" key.
    LayerStylePair p = Pair("a");
    Give(&p.keys.sizeX, 0);
    Broken(&p.keys.hidden, "hidden");
    drawn::SetLayerStyleResult result;
    EXPECT_EQ(Run({p}, &result), ERR_WRONGUSAGE);
    EXPECT_EQ(result.readError.code, ERR_NONE);
    // A broken key before a failing check: its reading error comes, raised,
    // with its own error argument; the layer keeps its size.
    p = Pair("a");
    Broken(&p.keys.sizeX, "sizex");
    Give(&p.keys.sizeY, 0);
    EXPECT_EQ(Run({p}, &result), ERR_NUMTABLEARG);
    EXPECT_TRUE(result.readError.raised);
    EXPECT_STREQ(GetErrorArg(), "sizex");
    EXPECT_EQ(Reported("a", "sizex"), 5);
    // Keys of other layer types are never reached.
    p = Pair("a");
    Broken(&p.keys.partX, "partx");
    Give(&p.keys.sizeX, 9);
    EXPECT_EQ(Run({p}, &result), ERR_NONE);
    EXPECT_EQ(Reported("a", "sizex"), 9);
}

TEST_F(StyleKeysTest, EarlierPairsStayChangedAndNamesAreLookedUpInTurn) {
    BoxLayer(3, 2, 5, 4, "a");
    BoxLayer(3, 20, 5, 4, "b");
    LayerStylePair first = Pair("a"), second = Pair("b");
    Give(&first.keys.x, 40);
    second.keys.isTable = false;
    second.keys.argIndex = 4;
    drawn::SetLayerStyleResult result;
    EXPECT_EQ(Run({first, second}, &result), ERR_TABEXPECTED);
    EXPECT_EQ(GetErrorNumArg(), 4);
    EXPECT_EQ(Reported("a", "x"), 40);
    // "a" moves up first; "b" then goes where "a" is now.
    first = Pair("a");
    second = Pair("b");
    Give(&first.keys.z, {.byName = false, .position = 2, .name = ""});
    Give(&second.keys.z, {.byName = true, .name = "a"});
    EXPECT_EQ(Run({first, second}, &result), ERR_NONE);
    EXPECT_EQ(layers::FindLayerByName(bg, "a"), 1);
    EXPECT_EQ(layers::FindLayerByName(bg, "b"), 2);
    // A layer argument that is neither a number nor a name.
    first = Pair("a");
    first.layer.present = false;
    first.keys.argIndex = 2;
    EXPECT_EQ(Run({first}, &result), ERR_STRORNUM);
    EXPECT_EQ(GetErrorNumArg(), 1);
}

TEST_F(StyleKeysTest, GradientKeysCountAsTheGradientTypeReads) {
    drawn::LayerStyleKeys k;
    Give(&k.fillStyle, uint32_t(layers::FILLGRADIENT));
    // Read as a centred gradient: a centre and two stops; as another: the
    // stops alone.
    k.gradientCentred.spec.centreX = 0.25;
    k.gradientCentred.spec.centreY = k.gradientCentred.spec.balance = k.gradientCentred.spec.border = NAN;
    k.gradientCentred.spec.stopCount = 2;
    k.gradientCentred.spec.stops[1].colour = 0x00FF00;
    k.gradientCentred.hasStops = 1;
    k.gradientPlain.spec.stopCount = drawn::GradientKeysRead::kNoStops;
    layers::tbLayer style;
    layers::FillRecord fill;
    fill.gradient.type = gfx::GradientSpec::LINEAR;
    bool found = false, changed = false;
    TagReadError readError;
    ASSERT_EQ(drawn::ApplyFillKeys(k, &style, &fill, &found, &changed, &readError), ERR_NONE);
    EXPECT_EQ(fill.gradient.centreX, 0.5);
    EXPECT_EQ(fill.gradient.stopCount, 0u);
    Give(&k.gradientStyle, uint32_t(gfx::GradientSpec::RADIAL));
    ASSERT_EQ(drawn::ApplyFillKeys(k, &style, &fill, &found, &changed, &readError), ERR_NONE);
    EXPECT_EQ(fill.gradient.centreX, 0.25);
    EXPECT_EQ(fill.gradient.centreY, 0.5);
    EXPECT_EQ(fill.gradient.stopCount, 2u);
    EXPECT_EQ(fill.gradient.stops[1].colour, 0x00FF00u);
    EXPECT_TRUE(found);
    // The reading's error counts only for the kind of gradient the fill has.
    k.gradientCentred.error.code = ERR_WRONGUSAGE;
    EXPECT_EQ(drawn::ApplyFillKeys(k, &style, &fill, &found, &changed, &readError), ERR_WRONGUSAGE);
    EXPECT_EQ(readError.code, ERR_WRONGUSAGE);
    Give(&k.gradientStyle, uint32_t(gfx::GradientSpec::LINEAR));
    readError = {};
    EXPECT_EQ(drawn::ApplyFillKeys(k, &style, &fill, &found, &changed, &readError), ERR_NONE);
}

}  // namespace
}  // namespace tb::test
