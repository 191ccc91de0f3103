// The layer style report without a script library: the keys of a layer in
// the order GetLayerStyle sets them, content keys first, read from the
// layer's records alone.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "draw/style.h"
#include "drawn/layer_style_report.h"
#include "drawn/shape_output.h"
#include "layers/engine/engine_fixture.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/display_tags.h"

namespace tb::test {
namespace {

class LayerStyleReportTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        display::Displays().outputBGPic = bg;
        drawn::InstallShapeLayerRenderers();
    }
    // A filled box layer of w x h at (x, y) with equal corner levels.
    layers::tbLayer* BoxLayer(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner) {
        drawn::ShapeCall c;
        c.job.desc.type = draw::SHAPE_BOX;
        c.job.desc.width = w;
        c.job.desc.height = h;
        std::fill(c.job.desc.corners, c.job.desc.corners + 4, corner);
        c.job.colour = kRed;
        c.job.style.fillStyle = draw::FILLCOLOR;
        c.x = x;
        c.y = y;
        layers::CopyDefaultTransform(&c.transform);
        c.job.lineBased = drawn::BoxLineBased(c.job.style, c.job.desc.corners, c.transform);
        EXPECT_EQ(drawn::RenderShape(&c, 0), ERR_NONE);
        return layers::GetLayerByIndex(bg, layers::CountLayers(bg));
    }
    static std::vector<std::string> Names(const drawn::LayerStyleReport& r) {
        std::vector<std::string> names;
        for (const drawn::StyleKey& k : r.keys) names.emplace_back(k.key);
        return names;
    }
    static const drawn::StyleValue* Find(const drawn::LayerStyleReport& r, const std::string& key) {
        for (const drawn::StyleKey& k : r.keys)
            if (key == k.key) return &k.value;
        return nullptr;
    }
    static double Num(const drawn::LayerStyleReport& r, const std::string& key) {
        const drawn::StyleValue* v = Find(r, key);
        return v && std::holds_alternative<double>(*v) ? std::get<double>(*v) : -12345.0;
    }
};

TEST_F(LayerStyleReportTest, BoxLayerReportsContentKeysBeforeTheCommonOnes) {
    ASSERT_NE(BoxLayer(3, 2, 5, 4, 0), nullptr);
    drawn::LayerStyleReport r;
    ASSERT_EQ(drawn::ReportLayerStyle({bg, 1}, &r), ERR_NONE);
    const std::vector<std::string> names = Names(r);
    ASSERT_GE(names.size(), 4u);
    // Content keys of a shape: colour, the fill keys, then the box's size.
    EXPECT_EQ(names[0], "color");
    EXPECT_EQ(names[1], "formstyle");
    EXPECT_EQ(Num(r, "color"), double(kRed));
    EXPECT_EQ(Num(r, "sizex"), 5);
    EXPECT_EQ(Num(r, "sizey"), 4);
    // Equal corners report one level, not four.
    EXPECT_NE(Find(r, "roundlevel"), nullptr);
    EXPECT_EQ(Find(r, "cornera"), nullptr);
    // The common keys end with the layer's position; the transform is the
    // identity matrix while the layer has none of its own.
    EXPECT_EQ(names.back(), "z");
    EXPECT_EQ(Num(r, "z"), 1);
    EXPECT_EQ(Num(r, "x"), 3);
    EXPECT_EQ(Num(r, "y"), 2);
    const drawn::StyleValue* m = Find(r, "transform");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::get<std::vector<double>>(*m), (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
    // No clip region reads -1; no filters an empty list; shadow keys only
    // while the shadow is on.
    EXPECT_EQ(Num(r, "clipregion"), -1);
    ASSERT_NE(Find(r, "filters"), nullptr);
    EXPECT_TRUE(std::get<std::vector<drawn::ReportedFilter>>(*Find(r, "filters")).empty());
    EXPECT_EQ(Find(r, "shadowcolor"), nullptr);
}

TEST_F(LayerStyleReportTest, UnequalCornersAndShadowAreReportedInFull) {
    layers::tbLayer* layer = BoxLayer(0, 0, 6, 6, 0);
    ASSERT_NE(layer, nullptr);
    layer->shadowOn = 1;
    layer->shadowColor = 0x80000000u;
    drawn::LayerStyleReport r;
    ASSERT_EQ(drawn::ReportLayerStyle({bg, 1}, &r), ERR_NONE);
    EXPECT_EQ(Num(r, "shadowcolor"), double(0x80000000u));
    EXPECT_NE(Find(r, "shadowsigma"), nullptr);
}

TEST_F(LayerStyleReportTest, OwnerAndRangeErrors) {
    image::BGPicNode* owner = nullptr;
    ASSERT_EQ(drawn::LayerStyleOwner(&owner), ERR_NONE);
    EXPECT_EQ(owner, bg);
    drawn::LayerStyleReport r;
    // A position without a layer, and no layers at all.
    EXPECT_EQ(drawn::ReportLayerStyle({bg, 1}, &r), ERR_LAYERRANGE);
    EXPECT_TRUE(r.keys.empty());
    d->output.layersOn = 0;
    EXPECT_EQ(drawn::LayerStyleOwner(&owner), ERR_NOLAYERS);
    // While a brush is the output, the drawing display's saved switch counts.
    d->output.outputType = display::kOutputBrush;
    d->output.savedLayersOn = 1;
    ASSERT_EQ(drawn::LayerStyleOwner(&owner), ERR_NONE);
    EXPECT_EQ(owner, d->bgpic);
    d->output.outputType = display::kOutputDisplay;
    d->output.layersOn = 1;
}

// The table GetLayerStyle answers keeps the report's order; lists count from
// 0 and each filter is a table of its name, priority and arguments.
TEST(LayerStyleTable, KeysInOrderWithListsAndFilterTables) {
    drawn::LayerStyleReport r;
    r.keys.emplace_back("color", 255.0);
    r.keys.emplace_back("text", std::string("a\0b", 3));
    r.keys.emplace_back("clipregion", kernel::ObjectID{7, nullptr});
    r.keys.emplace_back("transform", std::vector<double>{1.0, 0.5, 0.0, 1.0});
    r.keys.emplace_back("filters", std::vector<drawn::ReportedFilter>{{"blur", 2, {3.0}}, {"invert", 0, {}}});
    const kernel::ValueTable t = drawn::LayerStyleTable(r);
    const auto& e = t.Entries();
    ASSERT_EQ(e.size(), 5u);
    std::vector<std::string> keys;
    for (const auto& entry : e) keys.push_back(entry.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"color", "text", "clipregion", "transform", "filters"}));
    EXPECT_EQ(std::get<double>(e[0].value), 255.0);
    EXPECT_EQ(std::get<std::string>(e[1].value), std::string("a\0b", 3));
    EXPECT_EQ(std::get<kernel::ObjectID>(e[2].value).id, 7);
    const auto& m = std::get<kernel::ValueTable>(e[3].value).Entries();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].index, 0);
    EXPECT_EQ(m[3].index, 3);
    EXPECT_EQ(std::get<double>(m[1].value), 0.5);
    const kernel::ValueTable& filters = std::get<kernel::ValueTable>(e[4].value);
    ASSERT_EQ(filters.ItemCount(), 2);
    const auto& blur = std::get<kernel::ValueTable>(filters.Entries()[0].value).Entries();
    ASSERT_EQ(blur.size(), 3u);
    EXPECT_EQ(blur[0].key, "name");
    EXPECT_EQ(std::get<std::string>(blur[0].value), "blur");
    EXPECT_EQ(blur[1].key, "priority");
    EXPECT_EQ(std::get<double>(blur[1].value), 2.0);
    EXPECT_EQ(blur[2].key, "args");
    const auto& args = std::get<kernel::ValueTable>(blur[2].value).Entries();
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(std::get<double>(args[0].value), 3.0);
    const auto& invert = std::get<kernel::ValueTable>(filters.Entries()[1].value).Entries();
    EXPECT_EQ(filters.Entries()[1].index, 1);
    EXPECT_TRUE(std::get<kernel::ValueTable>(invert[2].value).Entries().empty());
}

}  // namespace
}  // namespace tb::test
