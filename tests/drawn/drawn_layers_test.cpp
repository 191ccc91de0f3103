// Drawn layers without a script library: shape, path and text layers made
// by the drawn engine and drawn again by the layer engine from their
// records alone (no script state exists here), and the display tags as a
// value, resolved in the order the tags are checked.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "draw/style.h"
#include "drawn/path_output.h"
#include "drawn/shape_output.h"
#include "drawn/text_output.h"
#include "scene/layers/display_tags.h"
#include "layers/engine/engine_fixture.h"
#include "scene/layering/layer_engine.h"
#include "text/fonts.h"

namespace tb::test {
namespace {

class DrawnLayersTest : public EngineTest {
protected:
    // The base fixture comes first because it provides bg. Resetting the templates keeps display
    // defaults set by another test out of these layers, and the renderers must be installed before
    // a layer of their kind can be rebuilt.
    void SetUp() override {
        EngineTest::SetUp();
        display::Displays().outputBGPic = bg;
        ASSERT_EQ(text::InitTextLibrary(), ERR_NONE);
        layers::ResetDisplayTagTemplates();
        drawn::InstallShapeLayerRenderers();
        drawn::InstallPathLayerRenderer();
        drawn::InstallTextLayerRenderers();
    }
    // The text library closes only after the base fixture has been torn down, the reverse of the
    // setup.
    void TearDown() override {
        EngineTest::TearDown();
        text::CloseTextLibrary();
    }
    // Layer indexes start at 1, so the count is also the index of the topmost layer. Callers check
    // for null before using the result.
    layers::tbLayer* Top() { return layers::GetLayerByIndex(bg, layers::CountLayers(bg)); }
    // The layer's transform scaled by 2, and its current frame drawn again.
    void RedrawAtTwice(layers::tbLayer* layer) {
        layers::TransformRecord& t = layer->transform;
        // The matrix is built from the original frame's source size, not from the current frame,
        // so an earlier transform does not add to the new one.
        layers::BuildTransformMatrix(&t, 0, 0, layer->original->srcWidth, layer->original->srcHeight, 2.0, 2.0,
                                     0.0);
        // The record holds the scale factors beside the matrix; both are set so that they agree
        // when the frame is rebuilt.
        t.scaleX = t.scaleY = 2.0;
        ASSERT_EQ(layers::RebuildLayerFrame(layer, 0), ERR_NONE);
    }
    // Pixels of the current frame in colour (inside its own rectangle).
    int CountInFrame(const layers::tbLayer* layer, uint32_t colour) {
        // Coordinates count from the frame's own corner, not from the display, so a layer's
        // position has no effect on the result.
        const layers::LayerFrame* f = layer->current;
        int n = 0;
        for (int32_t y = 0; y < f->height; ++y)
            for (int32_t x = 0; x < f->width; ++x) n += Pixel(f->bitmap, x, y) == colour;
        return n;
    }
};

TEST_F(DrawnLayersTest, ShapeLayerDrawsAgainFromItsRecord) {
    drawn::ShapeCall c;
    c.job.desc.type = draw::SHAPE_BOX;
    c.job.desc.width = 4;
    c.job.desc.height = 3;
    c.job.colour = kRed;
    c.job.style.fillStyle = draw::FILLCOLOR;
    c.x = 2;
    c.y = 2;
    layers::CopyDefaultTransform(&c.transform);
    // Worked out last, because it depends on the style, the corners and the transform filled in
    // above.
    c.job.lineBased = drawn::BoxLineBased(c.job.style, c.job.desc.corners, c.transform);
    ASSERT_EQ(drawn::RenderShape(&c, 0), ERR_NONE);
    layers::tbLayer* layer = Top();
    ASSERT_NE(layer, nullptr);
    // A shape layer carries the shape's own type as its layer type, unlike path and text layers,
    // which have types of their own.
    EXPECT_EQ(layer->type, uint32_t(draw::SHAPE_BOX));

    ASSERT_EQ(layer->current->width, 4);
    ASSERT_EQ(layer->current->height, 3);
    // Stretching the finished 4 by 3 bitmap would give 8 by 6. Scaling the corners and counting
    // both end pixels gives 7 by 5, so the size tells a true redraw from a stretched image.
    RedrawAtTwice(layer);
    // The box's corners scale: (0, 0)-(3, 2) becomes (0, 0)-(6, 4).
    EXPECT_EQ(layer->current->width, 7);
    EXPECT_EQ(layer->current->height, 5);
    EXPECT_EQ(CountInFrame(layer, kRed), 7 * 5);
}

TEST_F(DrawnLayersTest, PathLayerDrawsAgainFromItsOwnStream) {
    draw::DrawStyle* style = draw::GetDrawStyle();
    // The draw style is shared by the whole program, so it is saved here. It is put back before
    // the error is asserted, since a failing ASSERT leaves the test at once and the fill style
    // would stay set for later tests.
    const draw::DrawStyle saved = *style;
    style->fillStyle = draw::FILLCOLOR;
    drawn::ShapeAsPath box;
    box.type = draw::SHAPE_BOX;
    box.x = 1;
    box.y = 1;
    box.colour = kBlue;
    box.size1 = 4;
    box.size2 = 3;
    const ErrorCode drawnErr = drawn::DrawShapeAsPath(box);
    *style = saved;
    ASSERT_EQ(drawnErr, ERR_NONE);
    layers::tbLayer* layer = Top();
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->type, uint32_t(layers::LAYER_VECTORPATH));
    const int before = CountInFrame(layer, kBlue);
    EXPECT_GT(before, 0);

    // The stream the layer keeps is its own: the renderer needs nothing else.
    RedrawAtTwice(layer);
    EXPECT_GE(layer->current->width, 8);
    EXPECT_GE(layer->current->height, 6);
    // Doubling both axes gives about four times the pixels. Asking for more than three times
    // leaves room for differences at the edges: 12 pixels would have to become more than 36.
    EXPECT_GT(CountInFrame(layer, kBlue), 3 * before);
}

TEST_F(DrawnLayersTest, TextLayerKeepsTheConstantsItsTagsUsed) {
    text::TextFrame f;
    f.style = *text::GetTextStyle();
    f.style.colour = kWhite;
    // The tag stands before the first glyph, so no text should appear in the style's white; any
    // white pixel means the tag was not applied.
    f.text = "[color=#RED]HH";
    int asked = 0;
    // Receives the constant's name without the "#" and counts each request. The counter is
    // captured by reference, so the test can see later whether a redraw asked again.
    const text::ConstantLookup lookup = [&asked](const std::string& name, uint32_t* value) {
        ++asked;
        if (name != "RED") return ERR_FINDCST;
        *value = kRed;
        return ERR_NONE;
    };
    layers::TransformRecord t;
    layers::LayerStyle s;
    layers::CopyDefaultTransform(&t);
    layers::CopyDefaultLayerStyle(&s);
    // The lookup is handed over for this call only; RedrawAtTwice below passes none.
    ASSERT_EQ(drawn::OutputText(lookup, &f, text::LAYOUT_TEXTOUT, false, &t, &s), ERR_NONE);
    layers::tbLayer* layer = Top();
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->type, uint32_t(layers::LAYER_TEXTOUT));
    ASSERT_GT(asked, 0);
    const int before = CountInFrame(layer, kRed);
    EXPECT_GT(before, 0);
    EXPECT_EQ(CountInFrame(layer, kWhite), 0);

    // Laid out again at twice the size with no lookup at hand: the glyphs
    // keep the colour the constant gave.
    const int askedBefore = asked;
    RedrawAtTwice(layer);
    EXPECT_EQ(asked, askedBefore);
    EXPECT_GT(layer->current->width, 0);
    // Glyphs do not grow exactly fourfold with the size, so the bound is a loose one: more than
    // twice the earlier red pixels.
    EXPECT_GT(CountInFrame(layer, kRed), 2 * before);
    EXPECT_EQ(CountInFrame(layer, kWhite), 0);
}

// ------------------------------------------------------------ display tags

layers::TagReadError ReadError(ErrorCode code, const char* arg, bool raised = true) {
    layers::TagReadError e;
    e.code = code;
    e.arg = arg;
    // True suits the field errors below; the filter cases pass false.
    e.raised = raised;
    return e;
}

// A field the script gave.
template <class T>
layers::TagField<T> Given(T value) {
    // Sets both the presence mark and the value. Cases that need a failed read fill the field's
    // error instead and leave the presence mark alone.
    layers::TagField<T> f;
    f.present = true;
    f.value = std::move(value);
    return f;
}

// Most cases plant a problem and state which error, if any, must come out. Where two problems are
// planted, the expected code shows which check runs first, so moving a check inside
// ResolveDisplayTags shows up here.
TEST(DisplayTagsValue, ResolvesInTheOrderTheTagsAreChecked) {
    layers::ResetDisplayTagTemplates();
    struct Case {
        const char* name;
        void (*fill)(layers::DisplayTags*);
        uint32_t flags;
        ErrorCode expected;
        const char* errorArg;  // null: not checked
    };
    const Case cases[] = {
        {"no table: nothing to check", [](layers::DisplayTags*) {}, layers::TAGS_INIT | layers::TAGS_TABLEONLY,
         ERR_NONE, nullptr},
        {"an argument that is no table, where only a table goes",
         [](layers::DisplayTags* g) {
             // The argument position is expected back through GetErrorNumArg, which the loop
             // checks for the one case that ends in ERR_TABEXPECTED.
             g->argIndex = 4;
             g->notTable = true;
         },
         layers::TAGS_INIT | layers::TAGS_TABLEONLY, ERR_TABEXPECTED, nullptr},
        {"a custom matrix leaves the scale factors unread",
         [](layers::DisplayTags* g) {
             // The matrix is usable, its determinant being 2 * 2 - 0 * 0 = 4, so the planted
             // scalex error must never surface.
             g->transform = Given(std::array<double, 4>{2, 0, 0, 2});
             g->scaleX.error = ReadError(ERR_NUMTABLEARG, "scalex");
         },
         layers::TAGS_INIT, ERR_NONE, nullptr},
        {"a singular matrix comes before a later field's read error",
         [](layers::DisplayTags* g) {
             g->transform = Given(std::array<double, 4>{0, 1, -1, 0});
             g->name.error = ReadError(ERR_STRTABLEARG, "name");
         },
         layers::TAGS_INIT, ERR_WRONGUSAGE, nullptr},
        {"a size is not read where sizes do not count",
         [](layers::DisplayTags* g) { g->width.error = ReadError(ERR_NUMTABLEARG, "width"); },
         layers::TAGS_INIT | layers::TAGS_NOSIZE, ERR_NONE, nullptr},
        {"the read error of a size that counts, with its argument",
         [](layers::DisplayTags* g) { g->width.error = ReadError(ERR_NUMTABLEARG, "width"); }, layers::TAGS_INIT,
         ERR_NUMTABLEARG, "width"},
        {"shadow values are read only with the shadow on",
         [](layers::DisplayTags* g) { g->shadowColor.error = ReadError(ERR_NUMTABLEARG, "shadowcolor"); },
         layers::TAGS_INIT, ERR_NONE, nullptr},
        {"an anchor out of range before the insert position",
         [](layers::DisplayTags* g) {
             // Both values are bad. ERR_WRONGUSAGE rather than ERR_INVINSERT shows that the anchor
             // is checked first.
             g->anchorX = Given(2.0);
             g->insertPosition = Given(-1);
         },
         layers::TAGS_INIT, ERR_WRONGUSAGE, nullptr},
        {"a negative insert position before the filters",
         [](layers::DisplayTags* g) {
             g->insertPosition = Given(-1);
             g->filtersPresent = true;
             g->filtersError = ReadError(ERR_UNKNOWNFILTER, "nosuch", false);
         },
         layers::TAGS_INIT, ERR_INVINSERT, nullptr},
        {"the filters' error before the name's",
         [](layers::DisplayTags* g) {
             // With both errors planted, the code and the argument "nosuch" must come from the
             // filters; "name" would mean the order had changed.
             g->filtersPresent = true;
             g->filtersError = ReadError(ERR_UNKNOWNFILTER, "nosuch", false);
             g->name.error = ReadError(ERR_STRTABLEARG, "name");
         },
         layers::TAGS_INIT, ERR_UNKNOWNFILTER, "nosuch"},
        {"a name one byte too long",
         [](layers::DisplayTags* g) {
             // A name of exactly kLayerStyleNameSize bytes is already refused, as the stored name
             // is a C string and needs room for its terminator.
             g->name = Given(std::string(layers::kLayerStyleNameSize, 'n'));
         },
         layers::TAGS_INIT, ERR_NAMETOOLONG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layers::DisplayTags tags;
        tags.isTable = true;
        c.fill(&tags);
        // Every case starts out as a table; a fill function only marks notTable, and the two flags
        // are brought into line here, after it has run.
        if (tags.notTable) tags.isTable = false;
        layers::TransformRecord t;
        layers::LayerStyle s;
        // The error argument outlives a call, so it is cleared to keep an earlier case's text from
        // satisfying the check below.
        tb::SetErrorArg("");
        EXPECT_EQ(layers::ResolveDisplayTags(tags, {10, 10, 10, 10, 0, c.flags}, &t, &s), c.expected);
        if (c.errorArg) {
            EXPECT_STREQ(tb::GetErrorArg(), c.errorArg);
        }
        if (c.expected == ERR_TABEXPECTED) {
            EXPECT_EQ(tb::GetErrorNumArg(), 4);
        }
    }
}

TEST(DisplayTagsValue, ResolvesAgainstTheImageSizeAndReportsRaisedErrors) {
    layers::ResetDisplayTagTemplates();
    layers::DisplayTags tags;
    tags.isTable = true;
    tags.width = Given(40);
    // Above the range on purpose: 300 is expected to end up as 255.
    tags.transparency = Given(300.0);
    tags.name = Given(std::string("boxes"));
    layers::TransformRecord t;
    layers::LayerStyle s;
    // The same value resolves against two image sizes.
    ASSERT_EQ(layers::ResolveDisplayTags(tags, {20, 10, 20, 10, 0, layers::TAGS_INIT}, &t, &s), ERR_NONE);
    // The width of 40 over an image 20 wide gives 2.0. No height was given, so the vertical factor
    // stays 1.0. Against the image 10 wide below, the same tags give 40 / 10 = 4.0, which shows
    // that resolving does not alter the requested width.
    EXPECT_DOUBLE_EQ(t.m11, 2.0);
    EXPECT_DOUBLE_EQ(t.m22, 1.0);
    EXPECT_EQ(s.transparency, 255);
    EXPECT_STREQ(s.name, "boxes");
    EXPECT_EQ(tags.reported.code, ERR_NONE);
    ASSERT_EQ(layers::ResolveDisplayTags(tags, {10, 10, 10, 10, 0, layers::TAGS_INIT}, &t, &s), ERR_NONE);
    EXPECT_DOUBLE_EQ(t.m11, 4.0);

    // A read error the engine reaches is reported with its arguments, and
    // marked raised for the bindings; the next resolution clears the mark.
    tags.rotate.error = ReadError(ERR_NUMTABLEARG, "rotate");
    EXPECT_EQ(layers::ResolveDisplayTags(tags, {10, 10, 10, 10, 0, layers::TAGS_INIT}, &t, &s), ERR_NUMTABLEARG);
    EXPECT_EQ(tags.reported.code, ERR_NUMTABLEARG);
    EXPECT_TRUE(tags.reported.raised);
    EXPECT_STREQ(tb::GetErrorArg(), "rotate");
    // The rotate error is still in the tags, but TAGS_NOROTATE keeps that field from being read,
    // so the call succeeds and the report from the previous call is cleared.
    EXPECT_EQ(layers::ResolveDisplayTags(tags, {10, 10, 10, 10, 0, layers::TAGS_INIT | layers::TAGS_NOROTATE},
                                         &t, &s),
              ERR_NONE);
    EXPECT_EQ(tags.reported.code, ERR_NONE);
}

}  // namespace
}  // namespace tb::test
