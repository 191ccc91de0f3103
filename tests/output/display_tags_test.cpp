// The standard display tags read from script tables into the transform
// record and the layer style.
#include <cmath>
#include <string>

#include "gfx/blit.h"
#include "libs/support/display_tags.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/layers/display_tags.h"
#include "scene/pictures/bgpic.h"
#include "scene/codecs/image_loaders.h"
#include "output_fixture.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
namespace {

using libs::CmdSetDrawTagsDefault;
using libs::ParseDisplayTags;

// Turns display tags from script tables into transform records and layer styles, then renders an
// image again under such a matrix. Parse builds a table inside a command call, lets the test fill
// it, and passes the sizes, flags and style choice held in ParseArgs to ParseDisplayTags, which
// writes the fixture's t and s for the test to compare. The defaults sit in templates that outlast
// a single call, so a test that changes them resets them. The loader hook used by the last test is
// global too and is taken out again at its end.
struct ParseArgs {
    int32_t srcW = 100, srcH = 50, reqW = 0, reqH = 0, smoothDefault = 0;
    uint32_t flags = TAGS_INIT;
    bool style = true;
};

class DisplayTagsTest : public OutputTest {
public:
    // Parses a table filled by `fill` (the table is on the stack top while it
    // runs) at argument 1.
    uint32_t Parse(const std::function<void()>& fill, ParseArgs a = {}) {
        // The command lambda below captures nothing, so it can pass as a plain function; it
        // reaches the fixture and its arguments through this static pointer, which has to be set
        // before the call.
        current = this;
        args = a;
        return Call(
            [](vm::ScriptState* L) -> uint32_t {
                DisplayTagsTest* f = current;
                const ParseArgs& a = f->args;
                return ParseDisplayTags(L, 1, a.srcW, a.srcH, a.reqW, a.reqH, a.smoothDefault, &f->t,
                                        a.style ? &f->s : nullptr, a.flags);
            },
            [&] {
                vm::NewTable(L);
                fill();
            });
    }
    // Expects the table on top of the stack. Key and value are pushed above it, which puts the
    // table at -3, and setting the entry pops both again.
    void Set(const char* key, double v) {
        vm::PushString(L, key);
        vm::PushNumber(L, v);
        vm::SetTable(L, -3);
    }
    void SetS(const char* key, const std::string& v) {
        vm::PushString(L, key);
        vm::PushString(L, v.c_str());
        vm::SetTable(L, -3);
    }
    void SetTable(const char* key, std::initializer_list<double> values) {
        vm::PushString(L, key);
        vm::NewTable(L);
        int i = 0;
        for (double v : values) {
            vm::PushNumber(L, v);
            // The elements are numbered from 0, so four values fill 0 to 3. The value is on top
            // here and the inner table right under it, at -2.
            vm::RawSetIndex(L, -2, i++);
        }
        vm::SetTable(L, -3);
    }
    static inline DisplayTagsTest* current = nullptr;
    ParseArgs args;
    TransformRecord t;
    LayerStyle s;
};

TEST_F(DisplayTagsTest, TemplatesHoldTheirDefaults) {
    InitDisplayTags(&t, &s, 0, 0, 1, 0);
    EXPECT_EQ(t.m11, 1.0);
    EXPECT_EQ(t.m22, 1.0);
    EXPECT_EQ(t.m12, 0.0);
    EXPECT_EQ(t.smooth, 1);
    EXPECT_EQ(s.shadow.color, 0x80000000u);
    EXPECT_EQ(s.shadow.size, 4);
    EXPECT_EQ(s.shadow.direction, SHDWSOUTHEAST);
    EXPECT_EQ(s.shadow.radius, 5.0);
    EXPECT_DOUBLE_EQ(s.shadow.sigma, 1.6666666666666667);
    EXPECT_EQ(s.border.size, 2);
    EXPECT_EQ(s.needsStyle, 0);
    // Without TAGS_SMOOTHROTATE the smoothing default of 1 is taken as it is; with it, the record
    // starts at 0 because nothing is rotated yet.
    InitDisplayTags(&t, nullptr, 0, 0, 1, TAGS_SMOOTHROTATE);
    EXPECT_EQ(t.smooth, 0);
}

TEST_F(DisplayTagsTest, TransformTags) {
    struct Case {
        const char* what;
        std::function<void(DisplayTagsTest*)> fill;
        // Non-finite values and matrices with a zero determinant are refused: {2, 4, 1, 2} gives 2
        // * 2 - 4 * 1 = 0. The quarter turn {0, 1, -1, 0} is refused as a transform table too,
        // though its determinant is 1 and the rotate tag may produce a matrix with a zero
        // diagonal.
        uint32_t error;
        // Expected matrix for a 100 x 50 source: width 200 gives 200 / 100 = 2, width 50 with
        // height 100 gives 0.5 and 2. A scale factor overrides a width, and a transform table
        // overrides a rotation. Refused rows do not use these values.
        double m11, m12, m21, m22;
    } cases[] = {
        {"scalex", [](DisplayTagsTest* f) { f->Set("scalex", 2); }, 0, 2, 0, 0, 1},
        {"scalex ignores width", [](DisplayTagsTest* f) { f->Set("scalex", 2); f->Set("width", 400); }, 0, 2, 0, 0, 1},
        {"width alone", [](DisplayTagsTest* f) { f->Set("width", 200); }, 0, 2, 0, 0, 1},
        {"both sizes", [](DisplayTagsTest* f) { f->Set("width", 50); f->Set("height", 100); }, 0, 0.5, 0, 0, 2},
        {"rotate 90", [](DisplayTagsTest* f) { f->Set("rotate", 90); }, 0, 0, -1, 1, 0},
        {"shear", [](DisplayTagsTest* f) { f->SetTable("transform", {1, 0.5, 0, 1}); f->Set("rotate", 45); }, 0, 1, 0.5, 0, 1},
        {"scalex 0", [](DisplayTagsTest* f) { f->Set("scalex", 0); }, ERR_WRONGUSAGE, 1, 0, 0, 1},
        {"90 degree transform", [](DisplayTagsTest* f) { f->SetTable("transform", {0, 1, -1, 0}); }, ERR_WRONGUSAGE, 1, 0, 0, 1},
        {"singular transform", [](DisplayTagsTest* f) { f->SetTable("transform", {1, 1, 1, 1}); }, ERR_WRONGUSAGE, 1, 0, 0, 1},
        {"singular transform 2", [](DisplayTagsTest* f) { f->SetTable("transform", {2, 4, 1, 2}); }, ERR_WRONGUSAGE, 1, 0, 0, 1},
        {"infinite scale", [](DisplayTagsTest* f) { f->Set("scaley", HUGE_VAL); }, ERR_WRONGUSAGE, 1, 0, 0, 1},
        {"no number scale", [](DisplayTagsTest* f) { f->Set("scalex", std::nan("")); }, ERR_WRONGUSAGE, 1, 0, 0, 1},
        {"infinite rotation", [](DisplayTagsTest* f) { f->Set("rotate", -HUGE_VAL); }, ERR_WRONGUSAGE, 1, 0, 0, 1},
        {"infinite transform", [](DisplayTagsTest* f) { f->SetTable("transform", {HUGE_VAL, 0, 0, 1}); }, ERR_WRONGUSAGE, 1, 0, 0, 1},
        {"short transform", [](DisplayTagsTest* f) { f->SetTable("transform", {1, 0, 0}); }, ERR_MISSINGPARAMTR, 1, 0, 0, 1},
        {"transform not a table", [](DisplayTagsTest* f) { f->Set("transform", 1); }, ERR_TABEXPECTED, 1, 0, 0, 1},
        {"scalex a string", [](DisplayTagsTest* f) { f->SetS("scalex", "big"); }, ERR_NUMTABLEARG, 1, 0, 0, 1},
        {"smoothscale only", [](DisplayTagsTest* f) { f->Set("smoothscale", 1); }, 0, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        t = TransformRecord{};
        EXPECT_EQ(Parse([&] { c.fill(this); }), c.error) << c.what;
        if (c.error) continue;
        // A tolerance, because the sine and cosine of a quarter turn are not exact in floating
        // point.
        EXPECT_NEAR(t.m11, c.m11, 1e-12) << c.what;
        EXPECT_NEAR(t.m12, c.m12, 1e-12) << c.what;
        EXPECT_NEAR(t.m21, c.m21, 1e-12) << c.what;
        EXPECT_NEAR(t.m22, c.m22, 1e-12) << c.what;
    }
}

TEST_F(DisplayTagsTest, RotationAnchorAndSmoothing) {
    ASSERT_EQ(Parse([&] { Set("rotate", 370); }), 0u);
    // Whole turns are removed and the sign is kept: 370 becomes 10, -30 stays -30.
    EXPECT_DOUBLE_EQ(t.rotation, 10);
    ASSERT_EQ(Parse([&] { Set("rotate", -30); }), 0u);
    EXPECT_DOUBLE_EQ(t.rotation, -30);
    ASSERT_EQ(Parse([&] { Set("anchorx", 1); Set("anchory", 0.5); }), 0u);
    EXPECT_EQ(t.anchorX, 1.0);
    EXPECT_EQ(t.anchorY, 0.5);
    EXPECT_EQ(Parse([&] { Set("anchorx", 1.0001); }), ERR_WRONGUSAGE);
    EXPECT_EQ(Parse([&] { Set("anchory", -0.1); }), ERR_WRONGUSAGE);

    ParseArgs text;
    // The last term is multiplied by zero and adds nothing. TAGS_SMOOTHROTATE applies the
    // smoothing default only to a rotated image: rotate 45 gives 1, a plain scale 0, and an
    // explicit smoothscale of 0 wins over the default.
    text.flags = TAGS_INIT | TAGS_SMOOTHROTATE | TAGS_NOROTATE * 0;
    text.smoothDefault = 1;
    ASSERT_EQ(Parse([&] { Set("rotate", 45); }, text), 0u);
    EXPECT_EQ(t.smooth, 1);
    ASSERT_EQ(Parse([&] { Set("scalex", 2); }, text), 0u);
    EXPECT_EQ(t.smooth, 0);
    ASSERT_EQ(Parse([&] { Set("rotate", 45); Set("smoothscale", 0); }, text), 0u);
    EXPECT_EQ(t.smooth, 0);

    ParseArgs noRotate;
    noRotate.flags = TAGS_INIT | TAGS_NOROTATE;
    // The rotation is dropped without an error, so the parse succeeds and the matrix keeps no
    // trace of it.
    ASSERT_EQ(Parse([&] { Set("rotate", 45); }, noRotate), 0u);
    EXPECT_EQ(t.rotation, 0.0);
    EXPECT_EQ(t.m12, 0.0);
}

TEST_F(DisplayTagsTest, StyleTags) {
    ASSERT_EQ(Parse([&] { SetS("transparency", "50%"); }), 0u);
    // Percentages are taken of 255 and cut to whole numbers: 50% is 127.5, stored as 127, and 25%
    // for the tint below is 63.75, stored as 63. A plain number above 255 is clamped, not refused.
    EXPECT_EQ(s.transparency, 127);
    EXPECT_EQ(s.needsStyle, 1);
    ASSERT_EQ(Parse([&] { Set("transparency", 300); }), 0u);
    EXPECT_EQ(s.transparency, 255);
    ASSERT_EQ(Parse([&] { Set("tint", 0); Set("tintcolor", 0xFF0000); }), 0u);
    EXPECT_EQ(s.filters[kTintSlot].active, 0);
    EXPECT_EQ(s.filters[kTintSlot].intArgs[0], 0xFF0000);
    // The colour is stored although the tint is off, but a stored colour alone does not call for a
    // style.
    EXPECT_EQ(s.needsStyle, 0);
    ASSERT_EQ(Parse([&] { SetS("tint", "25%"); }), 0u);
    EXPECT_EQ(s.filters[kTintSlot].active, 1);
    EXPECT_EQ(s.filters[kTintSlot].intArgs[1], 63);
    EXPECT_EQ(s.needsStyle, 1);
    EXPECT_EQ(Parse([&] { SetS("transparency", "lots"); }), ERR_PERCENTFORMAT);
    EXPECT_EQ(Parse([&] { SetTable("tint", {1}); }), ERR_STRORNUM);

    ASSERT_EQ(Parse([&] { Set("hidden", 1); }), 0u);
    EXPECT_EQ(s.hidden, 1);
    EXPECT_EQ(s.needsStyle, 1);

    // The shadow group is read only when the shadow is on.
    ASSERT_EQ(Parse([&] { Set("shadowradius", 0); }), 0u);
    EXPECT_EQ(Parse([&] { Set("shadow", 1); Set("shadowradius", 0); }), ERR_WRONGUSAGE);
    EXPECT_EQ(Parse([&] { Set("shadow", 1); Set("shadowsize", -1); }), ERR_WRONGUSAGE);
    EXPECT_EQ(Parse([&] { Set("shadow", 1); Set("shadowsigma", 0); }), ERR_WRONGUSAGE);
    ASSERT_EQ(Parse([&] { Set("shadow", 1); Set("shadowcolor", -1); Set("shadowdir", 12); }), 0u);
    EXPECT_EQ(s.shadow.color, 0xFFFFFFFFu);
    EXPECT_EQ(s.shadow.direction, 12);
    EXPECT_EQ(s.needsStyle, 1);
    EXPECT_EQ(Parse([&] { Set("shadow", 1); SetS("shadowsize", "x"); }), ERR_NUMTABLEARG);

    EXPECT_EQ(Parse([&] { Set("border", 1); Set("bordersize", 0); }), ERR_WRONGUSAGE);
    ASSERT_EQ(Parse([&] { Set("border", 1); Set("bordercolor", 0xFF00FF00u); }), 0u);
    // The size was not given, so the default of 2 from the template stands.
    EXPECT_EQ(s.border.size, 2);
    EXPECT_EQ(s.border.color, 0xFF00FF00u);

    // Builds a list whose element 0 is a table with the name "invert" and stores it under the key
    // filters. The key goes on first, then the list, then the entry; the entry is filled while on
    // top and then stored in the list beneath it.
    ASSERT_EQ(Parse([&] {
                  vm::PushString(L, "filters");
                  vm::NewTable(L);
                  vm::NewTable(L);
                  vm::PushString(L, "name");
                  vm::PushString(L, "invert");
                  vm::SetTable(L, -3);
                  vm::RawSetIndex(L, -2, 0);
                  vm::SetTable(L, -3);
              }),
              0u);
    EXPECT_EQ(s.filters[7].active, 1);  // "invert" is filter 7
    EXPECT_EQ(s.needsStyle, 1);
    EXPECT_NE(Parse([&] { Set("filters", 3); }), 0u);

    // Without a style record the style tags are not read.
    ParseArgs noStyle;
    noStyle.style = false;
    s = LayerStyle{};
    // The same text failed with ERR_PERCENTFORMAT above; here it goes unread.
    ASSERT_EQ(Parse([&] { SetS("transparency", "lots"); }, noStyle), 0u);
}

TEST_F(DisplayTagsTest, InsertPositionAndName) {
    ASSERT_EQ(Parse([&] { Set("insertpos", 10); }), 0u);
    EXPECT_EQ(s.insertPosition, 10);  // no layers: as given
    EXPECT_EQ(Parse([&] { Set("insertpos", -1); }), ERR_INVINSERT);
    EXPECT_EQ(Parse([&] { SetTable("insertpos", {1}); }), ERR_WRONGUSAGE);
    EXPECT_EQ(Parse([&] { SetS("insertpos", "nosuchlayer"); }), ERR_FINDLAYER);

    // 255 characters are the longest name accepted; 256 are refused rather than cut off.
    ASSERT_EQ(Parse([&] { SetS("name", std::string(255, 'n')); }), 0u);
    EXPECT_EQ(std::string(s.name), std::string(255, 'n'));
    EXPECT_EQ(Parse([&] { SetS("name", std::string(256, 'n')); }), ERR_NAMETOOLONG);
}

TEST_F(DisplayTagsTest, WithoutATable) {
    // Nothing at the index: only a requested size builds a matrix; the
    // source size counts as none.
    current = this;
    ASSERT_EQ(Call([](vm::ScriptState* L) -> uint32_t {
                  DisplayTagsTest* f = current;
                  return ParseDisplayTags(L, 1, 100, 50, 200, 0, 0, &f->t, &f->s, TAGS_INIT);
              },
                   [] {}),
              0u);
    EXPECT_EQ(t.m11, 2.0);
    ASSERT_EQ(Call([](vm::ScriptState* L) -> uint32_t {
                  DisplayTagsTest* f = current;
                  return ParseDisplayTags(L, 1, 100, 50, 100, 50, 0, &f->t, &f->s, TAGS_INIT);
              },
                   [] {}),
              0u);
    EXPECT_EQ(t.m11, 1.0);
    EXPECT_EQ(t.width, 0);
    // A value that is no table: refused only with TAGS_TABLEONLY.
    EXPECT_EQ(Call([](vm::ScriptState* L) -> uint32_t {
                  DisplayTagsTest* f = current;
                  return ParseDisplayTags(L, 1, 100, 50, 0, 0, 0, &f->t, &f->s, TAGS_INIT | TAGS_TABLEONLY);
              },
                   [&] { Num(3); }),
              uint32_t(ERR_TABEXPECTED));
    EXPECT_EQ(Call([](vm::ScriptState* L) -> uint32_t {
                  DisplayTagsTest* f = current;
                  return ParseDisplayTags(L, 1, 100, 50, 0, 0, 0, &f->t, &f->s, TAGS_INIT);
              },
                   [&] { Num(3); }),
              0u);
}

TEST_F(DisplayTagsTest, SetDrawTagsDefaultChangesLaterInitialisations) {
    // Smoothing and transparency reach the templates; width and name are accepted without an error
    // but not kept.
    ASSERT_EQ(Call(CmdSetDrawTagsDefault, [&] {
                  vm::NewTable(L);
                  Set("smoothscale", 1);
                  Set("width", 300);
                  SetS("transparency", "100%");
                  SetS("name", "kept?");
              }),
              0u);
    InitDisplayTags(&t, &s, 0, 0, 0, TAGS_SMOOTHROTATE);
    EXPECT_EQ(t.smooth, 1);
    EXPECT_EQ(t.width, 0);  // sizes are not defaults
    EXPECT_EQ(s.transparency, 255);
    EXPECT_EQ(s.name[0], '\0');
    EXPECT_EQ(Call(CmdSetDrawTagsDefault, [&] { vm::NewTable(L); Set("scalex", 0); }), ERR_WRONGUSAGE);
    InitDisplayTags(&t, &s, 0, 0, 0, TAGS_SMOOTHROTATE);
    EXPECT_EQ(t.scaleX, 1.0);
    // The templates are shared, so without this later tests would start with smoothing and full
    // transparency.
    ResetDisplayTagTemplates();
}

TEST_F(DisplayTagsTest, TransformedSizes) {
    TransformRecord r;
    int32_t w = 0, h = 0;
    r.m11 = r.m22 = 0.001;
    TransformedSize(&r, 10, 10, &w, &h);
    // 10 * 0.001 is far below one pixel, but the size is held at 1.
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    r.m11 = 2.0;
    r.m22 = 0.5;
    TransformedSize(&r, 10, 10, &w, &h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 5);
    r = TransformRecord{};
    // A quarter turn swaps the sides, 30 x 10 to 10 x 30.
    r.m11 = 0.0, r.m12 = -1.0, r.m21 = 1.0, r.m22 = 0.0;
    TransformedSize(&r, 30, 10, &w, &h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 30);
}

}  // namespace
}  // namespace tb::output::test

namespace tb::output::test {
namespace {

struct TransformCall {
    image::ImageHandle* image = nullptr;
    double matrix[4] = {};
    double tx = 0, ty = 0;
    int32_t width = 0, height = 0;
    int calls = 0;
};
// The hook lambda captures nothing and writes through this pointer, which is null outside the test
// below.
TransformCall* g_transform = nullptr;

TEST_F(DisplayTagsTest, RenderingAgainThroughTheImageLoader) {
    BitmapHandle* bm = AllocColorBitmap(10, 20, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    FillBitmapRect(bm, 0, 0, 10, 20, 0x123456);
    int dummy = 0;
    // No real image: the pointer serves only as an identity that the hook must receive unchanged.
    auto* image = reinterpret_cast<image::ImageHandle*>(&dummy);
    const double anchor[2] = {0.0, 0.0};
    TransformRecord turn;
    turn.m11 = 0.0, turn.m12 = 1.0, turn.m21 = -1.0, turn.m22 = 0.0;
    // The -1 fields show whether a failed call wrote into the result.
    const ImageTransformResult untouched{.x = -1, .y = -1, .width = -1, .height = -1};
    ImageTransformResult out = untouched;

    // A raster image of the inbuilt decoders has no loader that could draw
    // it again: ERR_TFIMAGE and nothing stored.
    image::ImageHandle* raster = image::NewImageHandle(10, 20);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(ApplyImageTransform({.mode = 1, .image = raster, .bitmap = bm, .x = 5, .y = 5, .width = 10, .height = 20,
                                   .anchor = anchor, .transform = &turn}, &out),
              uint32_t(ERR_TFIMAGE));
    image::ReleaseImageHandle(raster);
    EXPECT_EQ(out.bitmap, nullptr);
    EXPECT_EQ(out.width, -1);
    EXPECT_EQ(ApplyImageTransform({.mode = 1, .image = image, .bitmap = bm, .x = 5, .y = 5, .width = 10, .height = 20,
                                   .anchor = anchor, .transform = &turn}, &out),
              uint32_t(ERR_TFIMAGE));
    EXPECT_EQ(out.bitmap, nullptr);
    EXPECT_EQ(out.width, -1);

    // The loader gets the matrix, the offsets of the turned rectangle undone
    // and the output size.
    TransformCall seen;
    g_transform = &seen;
    // The hook is global and stays installed until it is set to null below. It allocates a bitmap
    // of the requested size, which the test frees as out.bitmap.
    image::GetImageHandleOps().transform = [](image::ImageHandle* img, const double m[4], double tx, double ty, int32_t width,
                                              int32_t height, BitmapHandle** b, BitmapHandle**, BitmapHandle**) -> ErrorCode {
        g_transform->image = img;
        std::copy(m, m + 4, g_transform->matrix);
        g_transform->tx = tx, g_transform->ty = ty;
        g_transform->width = width, g_transform->height = height;
        g_transform->calls++;
        *b = AllocColorBitmap(width, height, 0, nullptr);
        return ERR_NONE;
    };
    ASSERT_EQ(ApplyImageTransform({.mode = 1, .image = image, .bitmap = bm, .x = 5, .y = 5, .width = 10, .height = 20,
                                   .anchor = anchor, .transform = &turn}, &out),
              0u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.image, image);
    EXPECT_EQ(seen.matrix[1], 1.0);
    EXPECT_EQ(seen.matrix[2], -1.0);
    // Under this matrix x becomes -y, so the rows 0 to 19 land on columns -19 to 0. Adding 19
    // moves them back to start at 0 in an output of 20 x 10.
    EXPECT_EQ(seen.tx, 19.0);
    EXPECT_EQ(seen.ty, 0.0);
    EXPECT_EQ(seen.width, 20);
    EXPECT_EQ(seen.height, 10);
    EXPECT_EQ(out.width, 20);
    EXPECT_EQ(out.height, 10);
    // The shift given to the loader is taken off the position again, so the image stays about its
    // anchor: 5 - 19 = -14.
    EXPECT_EQ(out.x, 5 - 19);
    EXPECT_EQ(out.y, 5);
    ASSERT_NE(out.bitmap, nullptr);
    FreeColorBitmap(out.bitmap);
    out = untouched;

    // An identity matrix copies the planes without the loader.
    TransformRecord same;
    ASSERT_EQ(ApplyImageTransform({.mode = 1, .image = image, .bitmap = bm, .x = 0, .y = 0, .width = 10, .height = 20,
                                   .anchor = anchor, .transform = &same}, &out),
              0u);
    EXPECT_EQ(seen.calls, 1);
    ASSERT_NE(out.bitmap, nullptr);
    // The last pixel of the 10 x 20 copy; the mask drops the top byte, which the colour check does
    // not cover.
    EXPECT_EQ(ReadBitmapPixel(out.bitmap, 9, 19, false) & 0xFFFFFF, 0x123456u);
    FreeColorBitmap(out.bitmap);

    // The hook goes before its record pointer, since seen is local to this test and a later call
    // would write through a dead pointer.
    image::GetImageHandleOps().transform = nullptr;
    g_transform = nullptr;
    FreeColorBitmap(bm);
}

}  // namespace
}  // namespace tb::output::test
