// Shape geometry, the outline renderer's coverage, the shape renderer's
// images and the compositing of shadow, edge and shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "draw/composite.h"
#include "draw/geometry.h"
#include "draw/lines.h"
#include "draw/outline.h"
#include "draw/renderer.h"
#include "draw/style.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"

namespace tb::draw {
namespace {

using gfx::BitmapHandle;

// Fetches the plane's address and row stride on every call and indexes y * stride + x. The row is
// widened to size_t before the multiplication. Nothing checks the range, so x and y must lie
// inside the plane.
uint8_t AlphaAt(BitmapHandle* a, int x, int y) {
    const auto* d = reinterpret_cast<const uint8_t*>(gfx::QueryBitmapAttr(a, gfx::kAttrAlphaData));
    const auto bpr = gfx::QueryBitmapAttr(a, gfx::kAttrAlphaBytesPerRow);
    return d[size_t(y) * bpr + x];
}

// Adds coverage in units of whole pixels: a byte of 255 counts as 1 and one of 128 as about 0.5.
// The result is an area that can be held against pi r squared.
double PlaneSum(BitmapHandle* a, int w, int h) {
    double s = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s += AlphaAt(a, x, y);
    return s / 255.0;
}

TEST(Style, DefaultsClampAndTables) {
    DrawStyle s;
    EXPECT_EQ(s.fillStyle, FILLNONE);
    EXPECT_EQ(s.formFlags, FORM_NORMAL);
    EXPECT_EQ(s.gradient.type, gfx::GradientSpec::LINEAR);
    EXPECT_EQ(s.gradient.startColour, 0x0000FFu);
    EXPECT_EQ(s.edgeColor, 0x0093DDu);
    // Values beyond both ends of their ranges. A direction of 9 becomes 3, not the nearest of the
    // directions 0 to 7, and an unknown fill style falls back to FILLNONE.
    s.shadowSize = 100;
    s.shadowDirection = 9;
    s.edgeSize = -3;
    s.lineWidth = 0;
    s.fillStyle = 7;
    ClampDrawStyle(&s);
    EXPECT_EQ(s.shadowSize, 64);
    EXPECT_EQ(s.shadowDirection, 3u);
    EXPECT_EQ(s.edgeSize, 1);
    EXPECT_EQ(s.lineWidth, 1);
    EXPECT_EQ(s.fillStyle, FILLNONE);
    // The cosine of pi / 2 in doubles is about 6.1e-17, not 0, because pi / 2 itself is rounded.
    EXPECT_NEAR(CosTable()[90], 6.1e-17, 1e-17);
    EXPECT_EQ(NegSinTable()[90], -1.0);
    EXPECT_EQ(CosTable()[0], 1.0);
    // The entry for 0 degrees is what the sine of 2 pi gives in doubles. The tolerance of 1e-30 is
    // tight enough that an exact 0 would fail.
    EXPECT_NEAR(NegSinTable()[0], -2.4492935982947064e-16, 1e-30);
}

TEST(Geometry, EllipseVertexCountsAndArcs) {
    // The closing point repeats the start, so 5 points are 4 steps of 90 degrees at radius 2, and
    // 73 are 72 steps of 5 degrees at radius 15.
    EXPECT_EQ(EllipseVertices(2, 2, 2, 2, 0, 360, true).size(), 5u);
    EXPECT_EQ(EllipseVertices(15, 15, 15, 15, 0, 360, true).size(), 73u);
    ShapeDesc arc;
    arc.type = SHAPE_ARC;
    // An odd size of 101 gives a radius of 50 and puts the centre at (50, 50), the limit the
    // points are tested against below.
    arc.width = arc.height = 101;
    arc.startAngle = 0;
    arc.endAngle = 90;
    arc.clockwise = 1;
    std::vector<DPoint> bounds;
    auto pts = ShapeOutlineVertices(arc, &bounds);
    // East to south on the screen, through the centre, closed.
    for (const DPoint& p : pts) {
        EXPECT_GE(p.x, 50);
        EXPECT_GE(p.y, 50);
    }
    EXPECT_EQ(pts.front().x, pts.back().x);
    // The second result describes the full ellipse, 72 steps and the closing point, even though
    // the arc itself covers only a quarter of it.
    EXPECT_EQ(bounds.size(), 73u);
    // The same two angles taken the other way round sweep 270 degrees, so the outline has to come
    // near both the left and the top of the box.
    arc.clockwise = 0;
    pts = ShapeOutlineVertices(arc, nullptr);
    bool west = false, north = false;
    for (const DPoint& p : pts) west |= p.x < 10, north |= p.y < 10;
    EXPECT_TRUE(west && north) << "the other 270 degrees";
}

TEST(Geometry, BoxesShadowsAndPolygons) {
    ShapeDesc box;
    box.type = SHAPE_BOX;
    box.width = 100;
    box.height = 50;
    EXPECT_EQ(ShapeOutlineVertices(box, nullptr).size(), 5u);
    // Corners are percentages of half the shorter side: 50 percent of 25 is 12.5, which is cut to
    // a radius of 12.
    box.corners[0] = 50;
    ClampCornerRadii(box.corners);
    auto pts = ShapeOutlineVertices(box, nullptr);
    EXPECT_EQ(pts.size(), 10u) << "6 points of the 12-pixel arc (18 degree steps), 3 corners, the closing point";
    bool cornerPoint = false;  // a 0 corner gets 1 percent: radius 0 at this size, its corner point
    // Vertices are pixel positions from 0 to 99 for a width of 100, so the top right corner is at
    // 99.
    for (const DPoint& p : pts) cornerPoint |= p.x == 99 && p.y == 0;
    EXPECT_TRUE(cornerPoint);
    int32_t c[4] = {-5, 150, 20, 100};
    ClampCornerRadii(c);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 100);

    // One row per direction, clockwise from north: the shadow's offsets to the west, north, east
    // and south, then the growth of the image. The growth in width is w + e and in height n + s;
    // direction 5 has w = 4 and s = 4 and so grows by 4 both ways.
    const struct {
        uint32_t d;
        int w, n, e, s, gw, gh;
    } table[] = {{0, 0, 4, 0, 0, 0, 4}, {1, 0, 4, 4, 0, 4, 4}, {2, 0, 0, 4, 0, 4, 0}, {3, 0, 0, 4, 4, 4, 4},
                 {4, 0, 0, 0, 4, 0, 4}, {5, 4, 0, 0, 4, 4, 4}, {6, 4, 0, 0, 0, 4, 0}, {7, 4, 4, 0, 0, 4, 4}};
    for (const auto& r : table) {
        int32_t w, n, e, s;
        ShadowOffsets(4, r.d, &w, &n, &e, &s);
        EXPECT_EQ(w, r.w) << r.d;
        EXPECT_EQ(n, r.n) << r.d;
        EXPECT_EQ(e, r.e) << r.d;
        EXPECT_EQ(s, r.s) << r.d;
        int32_t gw = 0, gh = 0;
        // Direction comes before size here, the reverse of ShadowOffsets. Both are plain integers,
        // so a swap would still compile.
        GrowByShadow(r.d, 4, &gw, &gh);
        EXPECT_EQ(gw, r.gw) << r.d;
        EXPECT_EQ(gh, r.gh) << r.d;
    }

    // A triangle's edge runs parallel to it at the edge size.
    std::vector<DPoint> tri = {{0, 0}, {40, 0}, {0, 30}, {0, 0}};
    auto edge = PolygonEdgeVertices(tri, 3);
    ASSERT_EQ(edge.size(), 4u);
    // The two sides meeting at (0, 0) lie on the axes. Moving both outward by 3 makes them cross
    // at (-3, -3).
    EXPECT_NEAR(edge[0].x, -3, 1e-9);
    EXPECT_NEAR(edge[0].y, -3, 1e-9);
    // Collinear neighbours fall back to the rectangle.
    std::vector<DPoint> line = {{0, 0}, {10, 1}, {20, 2}, {0, 0}};
    // Sides in one line have parallel offset lines that never cross, so no corner can be computed
    // from them. The rectangle has four corners and the closing point.
    EXPECT_EQ(PolygonEdgeVertices(line, 2).size(), 5u);

    PreparedPolygon pp;
    // Three open points come back as four, closed and moved so that the smallest x and y are 0.
    // Sizes count both end pixels: 30 - 10 + 1 = 21.
    PreparePolygon({{10, 20}, {30, 20}, {20, 40}}, &pp);
    EXPECT_EQ(pp.points.size(), 4u);
    EXPECT_EQ(pp.minX, 10);
    EXPECT_EQ(pp.minY, 20);
    EXPECT_EQ(pp.width, 21);
    EXPECT_EQ(pp.height, 21);
    EXPECT_EQ(pp.points[0].x, 0);

    // C++ has no arrays of length 0, so one unused element stands behind the count of 0.
    RasterPoint none[1];
    const PointBox empty = TransformVertexList(Matrix2{}, {.w = 10, .h = 10}, none, 0, true);
    // With no points the limits keep their starting values of 100000 and -100000, and the width is
    // -100000 - 100000 + 1. A negative width therefore marks an empty list.
    EXPECT_EQ(empty.minX, 100000);
    EXPECT_EQ(empty.width, -199999);

    // a quarter turn about the centre of a 10 x 4 box, then moved to 0/0
    RasterPoint corners[2] = {{0, 0}, {9, 3}};
    // The pivot is (5, 2) and the matrix maps (x, y) to (-y, x). Corner (0, 0) is (-5, -2) from
    // the pivot, turns to (2, -5) and lands on (7, -3); corner (9, 3) lands on (4, 6).
    const PointBox turned =
        TransformVertexList(Matrix2{0.0, 1.0, -1.0, 0.0}, {.w = 10, .h = 4, .ax = 0.5, .ay = 0.5}, corners, 2, true);
    // The returned box keeps the position before the move to 0/0, while the points are rewritten
    // relative to it: 7 - 4 = 3 and 6 + 3 = 9.
    EXPECT_EQ(turned.minX, 4);
    EXPECT_EQ(turned.minY, -3);
    EXPECT_EQ(turned.width, 4);
    EXPECT_EQ(turned.height, 10);
    EXPECT_EQ(corners[0].x, 3);
    EXPECT_EQ(corners[0].y, 0);
    EXPECT_EQ(corners[1].x, 0);
    EXPECT_EQ(corners[1].y, 9);
}

TEST(Outline, DiscAreaAndRing) {
    for (int r : {10, 40, 120}) {
        OutlineRequest req;
        req.shape.type = SHAPE_CIRCLE;
        req.shape.width = req.shape.height = 2 * r + 1;
        // The disc is centred on the image's middle, 2r pixels wide: the
        // halves on either side of that middle cover the same area, and
        // mirrored pixels differ at most by where the curve's cuts into
        // lines fall (within an eighth of a pixel of the curve).
        const OutlineBox b = MeasureOutline(req);
        EXPECT_EQ(b.x, 0);
        EXPECT_EQ(b.width, 2 * r);
        EXPECT_EQ(b.height, 2 * r);
        std::vector<uint8_t> plane(size_t(b.width) * b.height);
        // The first of the three sizes is the row stride, equal to the width here because the
        // plane is packed.
        ASSERT_TRUE(RenderOutline(req, plane.data(), b.width, b.width, b.height));
        double sum = 0;
        for (uint8_t v : plane) sum += v / 255.0;
        EXPECT_NEAR(sum / (M_PI * r * r), 1.0, 0.01) << "radius " << r;
        double left = 0, top = 0;
        int worst = 0;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) {
                const int v = plane[size_t(y) * b.width + x];
                // The image is 2r pixels wide, an even number, so columns 0 to r - 1 are exactly
                // half of it and no middle column has to be shared.
                if (x < r) left += v / 255.0;
                if (y < r) top += v / 255.0;
                worst = std::max(worst, std::abs(v - plane[size_t(y) * b.width + (b.width - 1 - x)]));
                worst = std::max(worst, std::abs(v - plane[size_t(b.height - 1 - y) * b.width + x]));
            }
        EXPECT_NEAR(left / sum, 0.5, 0.0005) << "radius " << r;
        EXPECT_NEAR(top / sum, 0.5, 0.0005) << "radius " << r;
        // 64 is about a quarter of full coverage: roughly what two mirrored edges can differ by
        // when each is an eighth of a pixel off in opposite directions.
        EXPECT_LE(worst, 64) << "radius " << r;
        // A ring of thickness 4 around it.
        req.filled = 0;
        req.thickness = 4;
        const OutlineBox rb = MeasureOutline(req);
        // The stroke is centred on the curve, so half of its thickness of 4 lies outside the
        // disc's box.
        EXPECT_EQ(rb.x, -2);
        std::vector<uint8_t> ring(size_t(rb.width) * rb.height);
        ASSERT_TRUE(RenderOutline(req, ring.data(), rb.width, rb.width, rb.height));
        double rs = 0;
        for (uint8_t v : ring) rs += v / 255.0;
        // The ring between r - 2 and r + 2 has the area pi ((r + 2)^2 - (r - 2)^2) = 8 pi r, which
        // is the circumference times 4.
        EXPECT_NEAR(rs / (2 * M_PI * r * 4), 1.0, 0.02) << "ring " << r;
    }
    // A 90 degree turn keeps the size of a square box.
    OutlineRequest sq;
    sq.shape.type = SHAPE_BOX;
    sq.shape.width = sq.shape.height = 40;
    sq.shape.corners[0] = sq.shape.corners[1] = sq.shape.corners[2] = sq.shape.corners[3] = 30;
    sq.matrix = {0, 1, -1, 0};
    const OutlineBox tb = MeasureOutline(sq);
    EXPECT_EQ(tb.width, 40);
    EXPECT_EQ(tb.height, 40);
}

// Builds a filled job with the other style fields at their defaults; tests of outlines have to
// reset fillStyle. The radii are halved as integers, so 81 gives 40. The top byte of the colour is
// its transparency, 0 being opaque.
ShapeJob Job(uint32_t type, int32_t w, int32_t h, uint32_t colour) {
    ShapeJob j;
    j.desc.type = type;
    j.desc.width = w;
    j.desc.height = h;
    j.desc.radiusX = w / 2;
    j.desc.radiusY = h / 2;
    j.colour = colour;
    j.style.fillStyle = FILLCOLOR;
    return j;
}

TEST(Renderer, AntiAliasedDiscThroughTheOutlineRenderer) {
    ShapeJob j = Job(SHAPE_CIRCLE, 81, 81, 0xFF0000);
    j.style.formFlags = FORM_ANTIALIAS;
    ShapeImage img;
    ASSERT_EQ(RenderShapeImage(j, nullptr, &img), 0u);
    ASSERT_NE(img.alpha, nullptr);
    EXPECT_EQ(img.layout.width, 80);
    EXPECT_NEAR(PlaneSum(img.alpha, 80, 80) / (M_PI * 40 * 40), 1.0, 0.01);
    EXPECT_EQ(gfx::ReadBitmapPixel(img.bitmap, 40, 40, false), 0xFF0000u);
    img.Free();
}

TEST(Renderer, PolygonPathLayouts) {
    // An anti-aliased outline of width 3 grows by 3 + 5 and starts 1 + 2
    // pixels up and left.
    ShapeJob j = Job(SHAPE_POLYGON, 21, 21, 0xFFFFFF);
    std::vector<DPoint> pts = {{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}};
    // The job holds a bare pointer into pts, so the vector must stay alive and unchanged while the
    // job is in use.
    j.desc.points = pts.data();
    j.desc.pointCount = 5;
    j.lineBased = 1;
    j.style.fillStyle = FILLNONE;
    j.style.lineWidth = 3;
    j.style.formFlags = FORM_ANTIALIAS;
    ShapeLayout l = LayoutShape(j);
    EXPECT_EQ(l.width, 21 + 3 + 5);
    EXPECT_EQ(l.offsetX, -3);
    EXPECT_EQ(l.offsetY, -3);
    // Shadow south-east with an edge: edge at (0, 0), shape inside it.
    ShapeJob k = Job(SHAPE_ELLIPSE, 31, 21, 0xFF0000);
    k.lineBased = 1;
    k.style.formFlags = FORM_SHADOW | FORM_EDGE;
    k.style.shadowSize = 4;
    k.style.edgeSize = 2;
    l = LayoutShape(k);
    EXPECT_EQ(l.offsetX, -2);
    EXPECT_EQ(l.shapeX, 2);
    // The edge adds 2 on either side and the shadow 4 more. By the same sum the height is 21 + 4 +
    // 4 = 29, which makes row 28, read below, the last.
    EXPECT_EQ(l.width, 31 + 4 + 4);
    ShapeImage img;
    ASSERT_EQ(RenderShapeImage(k, nullptr, &img), 0u);
    ASSERT_NE(img.mask, nullptr) << "hard edges and opaque colours give a mask";
    // The shape starts 2 pixels in, so its centre is at (2 + 15, 2 + 10).
    EXPECT_EQ(gfx::ReadBitmapPixel(img.bitmap, 17, 12, false), 0xFF0000u);
    EXPECT_EQ(gfx::ReadBitmapPixel(img.bitmap, 1, 12, false), 0x0093DDu) << "edge";
    EXPECT_EQ(gfx::ReadBitmapPixel(img.bitmap, 17, 28, false), 0u) << "shadow";
    // The shadow's colour reads as 0 in the bitmap, just like an empty pixel would, so only the
    // mask shows that something was drawn here.
    EXPECT_EQ(gfx::ReadBitmapPixel(img.mask, 17, 28, true), 1u);
    EXPECT_EQ(gfx::ReadBitmapPixel(img.mask, 0, 28, true), 0u);
    img.Free();
    // Outline-only shapes never get an edge or a shadow.
    k.style.fillStyle = FILLNONE;
    l = LayoutShape(k);
    EXPECT_FALSE(l.edgeOn);
    EXPECT_FALSE(l.shadowOn);
}

TEST(Renderer, PlainBoxWithEffects) {
    ShapeJob j = Job(SHAPE_BOX, 10, 6, 0x80FF0000);  // translucent red
    j.style.formFlags = FORM_EDGE;
    j.style.edgeSize = 2;
    j.style.edgeColor = 0x00FF00;
    ShapeImage img;
    ASSERT_EQ(RenderShapeImage(j, nullptr, &img), 0u);
    ASSERT_NE(img.alpha, nullptr);
    EXPECT_EQ(img.layout.width, 14);
    EXPECT_EQ(img.layout.offsetX, -2);
    EXPECT_EQ(AlphaAt(img.alpha, 0, 0), 255);
    // Transparency 0x80 leaves an opacity of 255 - 128 = 127. The shape begins at (2, 2), so (5,
    // 4) is inside it, and the opaque edge must not show through from below.
    EXPECT_EQ(AlphaAt(img.alpha, 5, 4), 0x7F);
    EXPECT_EQ(gfx::ReadBitmapPixel(img.bitmap, 5, 4, false), 0xFF0000u);
    img.Free();
}

// The compositing table on 3 x 1 planes: coverage 0, 128, 255.
struct Planes3 {
    BitmapHandle* s = gfx::AllocAlphaChannel(3, 1, true, nullptr, 0);
    BitmapHandle* e = gfx::AllocAlphaChannel(3, 1, true, nullptr, 0);
    BitmapHandle* b = gfx::AllocColorBitmap(3, 1, 0, nullptr);
    BitmapHandle* a = gfx::AllocAlphaChannel(3, 1, true, nullptr, 0);
    // Only the shape's coverage varies; the edge covers its plane fully and the bitmap starts
    // black. Differences between the three result pixels therefore come from the shape's coverage
    // alone.
    Planes3() {
        auto* sd = reinterpret_cast<uint8_t*>(gfx::QueryBitmapAttr(s, gfx::kAttrAlphaData));
        auto* ed = reinterpret_cast<uint8_t*>(gfx::QueryBitmapAttr(e, gfx::kAttrAlphaData));
        sd[0] = 0, sd[1] = 128, sd[2] = 255;
        ed[0] = 255, ed[1] = 255, ed[2] = 255;
        gfx::FillBitmapRect(b, 0, 0, 3, 1, 0);
    }
    // Alpha planes and colour bitmaps have separate release functions. The struct owns its four
    // handles and must not be copied, or they would be released twice.
    ~Planes3() {
        gfx::FreeAlphaChannel(s);
        gfx::FreeAlphaChannel(e);
        gfx::FreeColorBitmap(b);
        gfx::FreeAlphaChannel(a);
    }
    // Lends the planes to the arguments, which must not outlive this struct. ct and et are
    // transparencies: 0 is opaque and 255 invisible. The edge plane is passed only when the edge
    // is on.
    CompositeArgs Args(bool shadow, bool edge, uint32_t ct, uint32_t et) {
        CompositeArgs c;
        c.shape = s;
        c.edge = edge ? e : nullptr;
        c.bitmap = b;
        c.alpha = a;
        c.shadowOn = shadow;
        c.edgeOn = edge;
        c.edgeWidth = c.shapeWidth = c.totalWidth = 3;
        c.edgeHeight = c.shapeHeight = c.totalHeight = 1;
        // Shape, edge and shadow get one pure channel each, so a result pixel shows which layers
        // went into it.
        c.colour = 0xFF0000;
        c.edgeRGB = 0x00FF00;
        c.shadowRGB = 0x0000FF;
        c.colourTransparency = ct;
        c.edgeTransparency = et;
        return c;
    }
    uint8_t A(int x) { return AlphaAt(a, x, 0); }
    uint32_t B(int x) { return gfx::ReadBitmapPixel(b, x, 0, false); }
};

TEST(Composite, ModeTable) {
    {
        Planes3 p;  // neither: coverage copied, colour stamped where covered
        CompositeShape(p.Args(false, false, 0, 0));
        EXPECT_EQ(p.A(0), 0);
        EXPECT_EQ(p.A(1), 128);
        EXPECT_EQ(p.A(2), 255);
        EXPECT_EQ(p.B(0), 0u);
        // A half-covered pixel gets the full colour, since its softness is carried by the alpha
        // plane alone.
        EXPECT_EQ(p.B(1), 0xFF0000u);
    }
    {
        Planes3 p;  // neither, translucent colour: coverage scaled by the opacity
        CompositeShape(p.Args(false, false, 0x80, 0));
        // 127 is the opacity left by 0x80. The product 16256 / 255 is 63.75 and is truncated to
        // 63.
        EXPECT_EQ(p.A(1), 127 * 128 / 255);
        EXPECT_EQ(p.A(2), 127);
    }
    {
        Planes3 p;  // opaque edge, opaque shape: shape blended into the edge by coverage
        CompositeShape(p.Args(false, true, 0, 0));
        EXPECT_EQ(p.A(0), 255);
        EXPECT_EQ(p.A(1), 255);
        EXPECT_EQ(p.B(0), 0x00FF00u);
        EXPECT_EQ(p.B(2), 0xFF0000u);
        const uint32_t mid = p.B(1);
        // The red channel should be near 128, half shape and half edge. The window leaves room for
        // the rounding of the blend.
        EXPECT_GT(mid >> 16, 0x70u);
        EXPECT_LT(mid >> 16, 0x90u);
    }
    {
        Planes3 p;  // invisible shape over an edge: a hole
        CompositeShape(p.Args(false, true, 255, 0));
        EXPECT_EQ(p.A(0), 255);
        // The edge's alpha is reduced by the shape's coverage, 255 - 128 = 127, and reaches 0
        // where the shape covers fully. The colour there is still the edge's.
        EXPECT_EQ(p.A(1), 127);
        EXPECT_EQ(p.A(2), 0);
        EXPECT_EQ(p.B(2), 0x00FF00u);
    }
    {
        Planes3 p;  // translucent shape over an edge: no edge colour under it
        CompositeShape(p.Args(false, true, 0x80, 0));
        EXPECT_EQ(p.B(2), 0xFF0000u);
        EXPECT_EQ(p.A(2), 127);
    }
    {
        Planes3 p;  // shadow without edge: the shape composed over the shadow's plane
        CompositeShape(p.Args(true, false, 0x80, 0));
        EXPECT_EQ(p.A(0), 0);
        // The alpha is the shape's own opacity; the shadow beneath does not add to it.
        EXPECT_EQ(p.A(2), 127);
        EXPECT_GE(p.B(2), 0xFE0000u);
        const uint32_t mid = p.B(1);
        EXPECT_GT(mid >> 16, 0x70u) << "half-covered: red mixed into the blue shadow";
        EXPECT_GT(mid & 0xFF, 0x70u);
    }
}

TEST(Composite, ClippedBoxOutlineBlendsEachPixelOnce) {
    const int32_t none[4] = {0, 0, 0, 0};
    // In the sizes one pixel wide or high, opposite sides fall on the same pixels, and at 1 x 1
    // the four sides share a single one.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{6, 1}, std::pair{1, 5}, std::pair{6, 5}}) {
        BitmapHandle* b = gfx::AllocColorBitmap(8, 8, 0, nullptr);
        gfx::FillBitmapRect(b, 0, 0, 8, 8, 0);
        ClippedBoxOutline({.bitmap = b, .x = 1, .y = 1, .w = w, .h = h, .clipped = none, .colour = 0xFFFFFF,
                           .transparency = 128});
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The box starts at 1, so its last column is 1 + w - 1 = w and its last row is h.
                const bool onEdge = x >= 1 && y >= 1 && x <= w && y <= h && (x == 1 || y == 1 || x == w || y == h);
                const uint32_t v = gfx::ReadBitmapPixel(b, x, y, false) & 0xFF;
                if (onEdge)
                    EXPECT_NEAR(double(v), 127.0, 2.0) << w << "x" << h << " at " << x << "," << y;
                else
                    EXPECT_EQ(v, 0u);
            }
        gfx::FreeColorBitmap(b);
    }
    int32_t x = -5, y = 2, w = 20, h = 4, flags[4];
    ClipRectToRegion(&x, &y, &w, &h, 0, 0, 10, 10, flags);
    EXPECT_EQ(x, 0);
    // The rectangle covers columns -5 to 14 and is cut to 0 to 9. Both horizontal sides are lost,
    // which sets the first two flags; rows 2 to 5 fit, so the third stays 0.
    EXPECT_EQ(w, 10);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(flags[2], 0);
}

TEST(Lines, ClipAxisAndTurnedThickness) {
    struct Row {
        // a is the axis being clipped to 0 to 10, and b follows along the line. From (14, 0) to
        // (-6, 20), b is 4 at a = 10 and 14 at a = 0. The ends keep their order.
        int a1, b1, a2, b2, ok, ra1, rb1, ra2, rb2;
    } rows[] = {
        {2, 0, 8, 6, 1, 2, 0, 8, 6},      // inside
        {2, 0, 20, 18, 1, 2, 0, 10, 8},   // second end above max
        {-4, 0, 6, 10, 1, 0, 4, 6, 10},   // first end below min
        {12, 0, 15, 3, 0, 0, 0, 0, 0},    // both above
        {-3, 0, -1, 3, 0, 0, 0, 0, 0},    // both below
        {14, 0, -6, 20, 1, 10, 4, 0, 14}, // across
    };
    for (const Row& r : rows) {
        // The function clips in place, so it works on copies of the row.
        int32_t a1 = r.a1, b1 = r.b1, a2 = r.a2, b2 = r.b2;
        const bool ok = ClipSegmentAxis(&a1, &b1, &a2, &b2, 0, 10);
        EXPECT_EQ(ok, bool(r.ok));
        // Zeros in the rejected rows are fillers; what the function leaves in the coordinates then
        // is not tested.
        if (!ok) continue;
        EXPECT_EQ(a1, r.ra1);
        EXPECT_EQ(b1, r.rb1);
        EXPECT_EQ(a2, r.ra2);
        EXPECT_EQ(b2, r.rb2);
    }
    LineJob j;
    j.x2 = 40;
    j.thickness = 6;
    // The computed cosine is about 6e-17 rather than 0, so the matrix is a turn only up to
    // rounding, and the thickness must still come out as exactly 6.
    const double c = std::cos(M_PI / 2), s = std::sin(M_PI / 2);
    TransformLine(&j, Matrix2{c, -s, s, c}, 0, 0);
    EXPECT_EQ(j.thickness, 6) << "a turn keeps the thickness";
    LineJob k;
    k.x2 = 10;
    k.y2 = 10;
    k.thickness = 1;
    LineImage img;
    ASSERT_EQ(RenderLineImage(k, &img), 0u);
    // Both end pixels count: 0 to 10 is 11 columns.
    EXPECT_EQ(img.width, 11);
    EXPECT_EQ(gfx::ReadBitmapPixel(img.mask, 5, 5, true), 1u);
    // The neighbour just off the diagonal stays clear, which shows that the line is one pixel
    // thick.
    EXPECT_EQ(gfx::ReadBitmapPixel(img.mask, 5, 6, true), 0u);
    img.Free();
}

}  // namespace
}  // namespace tb::draw
