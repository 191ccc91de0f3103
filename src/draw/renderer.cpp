/*
 * Turns a shape job into a colour bitmap with a mask or an alpha channel, plus the layout that
 * says where the shape sits in it. EffectsOf first reduces the style to edge, shadow and
 * transparency values, and the rest of the code reads those. A plain box is painted directly, a
 * shape that is not line based goes through measured outline coverage, and a line based one
 * through transformed point lists. Each path computes its layout, allocates the composite, builds
 * a gradient or texture source if one is needed, and paints shadow, edge and shape. Handles stay
 * in local owners until the last step, so an early return releases them.
 */
#include "draw/renderer.h"

#include <algorithm>
#include <vector>

#include "common/error_codes.h"
#include "draw/composite.h"
#include "draw/outline.h"
#include "draw/raster.h"
#include "gfx/blit.h"

namespace tb::draw {

namespace {

using gfx::BitmapHandle;
using render_detail::Box;

// Owns the composite's handles while a path is still able to fail. On success the path copies them
// to the result and nulls them here, so the destructor has nothing left to release.
struct Planes {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    ~Planes() { Free(); }
    void Free() {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
        bitmap = mask = alpha = nullptr;
    }
};

// The style's effects in a form the arithmetic can use without branches: e and s are 0 when their
// effect is off. The four direction fields are the offsets ShadowOffsets derives from s and the
// shadow direction.
struct Effects {
    bool edgeOn = false, shadowOn = false, aa = false;
    int32_t e = 0, s = 0;
    int32_t west = 0, north = 0, east = 0, south = 0;
    uint32_t edgeT = 0, shadowT = 0, colourT = 0;
};

Effects EffectsOf(const ShapeJob& job) {
    Effects f;
    const DrawStyle& st = job.style;
    const bool filled = st.fillStyle != FILLNONE;
    // Edge and shadow each need their form flag, a fill and a positive size. An unfilled shape
    // therefore has neither, and the stroke code further down relies on that.
    f.edgeOn = (st.formFlags & FORM_EDGE) && filled && st.edgeSize > 0;
    f.shadowOn = (st.formFlags & FORM_SHADOW) && filled && st.shadowSize > 0;
    f.aa = (st.formFlags & FORM_ANTIALIAS) != 0;
    f.e = f.edgeOn ? st.edgeSize : 0;
    f.s = f.shadowOn ? st.shadowSize : 0;
    ShadowOffsets(f.s, st.shadowDirection, &f.west, &f.north, &f.east, &f.south);
    // An effect that is off gets transparency 0, whatever its colour holds. Otherwise the unused
    // colour of a disabled edge could make the render paths choose an alpha channel over a mask.
    f.edgeT = f.edgeOn ? Transparency(st.edgeColor) : 0;
    f.shadowT = f.shadowOn ? Transparency(st.shadowColor) : 0;
    f.colourT = Transparency(job.colour);
    return f;
}

// The composite around a base box (edge, or shape without edge).
ShapeLayout Compose(const Effects& f, Box base, Box shape, uint32_t direction) {
    // Offsets place the composite relative to the shape's own coordinates, and shapeX and shapeY
    // place the shape inside the composite, so offsetX + shapeX equals shape.x. For a 10 wide box
    // with edge 2 and west 3, base.x is -2, offsetX is -5 and shapeX is 3 + 0 + 2 = 5.
    ShapeLayout l;
    l.width = base.w;
    l.height = base.h;
    GrowByShadow(direction, f.s, &l.width, &l.height);
    // Without a shadow the size is exactly the base box, whatever GrowByShadow made of a zero
    // shadow size.
    if (!f.shadowOn) {
        l.width = base.w;
        l.height = base.h;
    }
    l.offsetX = base.x - f.west;
    l.offsetY = base.y - f.north;
    l.shapeX = f.west + shape.x - base.x;
    l.shapeY = f.north + shape.y - base.y;
    l.edgeOn = f.edgeOn;
    l.shadowOn = f.shadowOn;
    l.edgeSize = f.e;
    l.shadowSize = f.s;
    return l;
}

Box BoundsOf(const std::vector<RasterPoint>& pts) {
    Box b;
    // An empty list gives a 1 x 1 box, so the size stays positive and pts[0] is not read.
    if (pts.empty()) {
        b.w = b.h = 1;
        return b;
    }
    int32_t x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const RasterPoint& p : pts) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    b.x = x0;
    b.y = y0;
    // Both end pixels count, so x from 3 to 7 gives a width of 5. The difference is taken in 64
    // bits because two distant 32-bit coordinates can overflow, and it is capped at INT32_MAX for
    // the later size check to reject.
    b.w = int32_t(std::min<int64_t>(int64_t(x1) - x0 + 1, INT32_MAX));
    b.h = int32_t(std::min<int64_t>(int64_t(y1) - y0 + 1, INT32_MAX));
    return b;
}

// The point lists of the polygon path, in box coordinates after the
// transform.
struct PolyGeometry {
    // The edge list and edgeBox are filled in only when the edge is on.
    std::vector<RasterPoint> shape, edge;
    Box shapeBox, edgeBox;
};

PolyGeometry PolygonGeometry(const ShapeJob& job, const Effects& f) {
    PolyGeometry g;
    const ShapeDesc& d = job.desc;
    // The anchor is cut to a whole pixel before it serves as centre: width 5 with anchor 0.5 gives
    // 2, not 2.5. Shape, edge and bounds are all transformed about this one centre, which keeps
    // them aligned under the matrix.
    const double cx = int32_t(d.width * job.anchorX), cy = int32_t(d.height * job.anchorY);
    std::vector<DPoint> bounds;
    std::vector<DPoint> pts = ShapeOutlineVertices(d, &bounds);
    g.shape = RoundTransformed(pts, job.matrix, cx, cy);
    if (d.type == SHAPE_ARC && !bounds.empty()) {
        // An arc's image spans its whole ellipse.
        std::vector<RasterPoint> b = RoundTransformed(bounds, job.matrix, cx, cy);
        b.insert(b.end(), g.shape.begin(), g.shape.end());
        g.shapeBox = BoundsOf(b);
    } else {
        g.shapeBox = BoundsOf(g.shape);
    }
    if (f.edgeOn) {
        std::vector<DPoint> ep, eb;
        // A free polygon has no width to enlarge, so its edge is derived from the untransformed
        // vertices. Other types are regenerated at a larger size.
        if (d.type == SHAPE_POLYGON) {
            ep = PolygonEdgeVertices(pts, f.e);
        } else {
            ShapeDesc grown = d;
            grown.width += 2 * f.e;
            grown.height += 2 * f.e;
            ep = ShapeOutlineVertices(grown, &eb);
            // The grown shape is moved back by the edge size so that it surrounds the original
            // evenly. Width 10 with edge 2 becomes 14 and runs from -2 to 12. This has to happen
            // before the transform, or the shift would not follow the matrix.
            for (DPoint& p : ep) p.x -= f.e, p.y -= f.e;
            for (DPoint& p : eb) p.x -= f.e, p.y -= f.e;
        }
        g.edge = RoundTransformed(ep, job.matrix, cx, cy);
        if (!eb.empty()) {
            std::vector<RasterPoint> b = RoundTransformed(eb, job.matrix, cx, cy);
            b.insert(b.end(), g.edge.begin(), g.edge.end());
            g.edgeBox = BoundsOf(b);
        } else {
            g.edgeBox = BoundsOf(g.edge);
        }
    }
    return g;
}

// Both measuring and rendering build their request here. They must pass the same filled and outset
// values, or the coverage would not fit the box that was measured for it.
OutlineRequest OutlineFor(const ShapeJob& job, bool filled, int32_t outset) {
    OutlineRequest r;
    r.shape = job.desc;
    r.matrix = job.matrix;
    r.anchorX = job.anchorX;
    r.anchorY = job.anchorY;
    r.outset = outset;
    r.filled = filled ? 1 : 0;
    r.thickness = job.style.lineWidth;
    return r;
}

// Layouts of the three paths.
ShapeLayout LayoutPlainBox(const ShapeJob& job, const Effects& f) {
    const Box shape{0, 0, job.desc.width, job.desc.height};
    // The base reaches e pixels beyond the shape on each side, so width 10 with edge 2 gives a
    // base from -2 that is 14 wide. With no edge e is 0 and the base equals the shape.
    const Box base{-f.e, -f.e, job.desc.width + 2 * f.e, job.desc.height + 2 * f.e};
    return Compose(f, base, shape, job.style.shadowDirection);
}

ShapeLayout LayoutOutline(const ShapeJob& job, const Effects& f, Box* shapeBox, Box* edgeBox) {
    const OutlineBox sb = MeasureOutline(OutlineFor(job, job.style.fillStyle != FILLNONE, 0));
    *shapeBox = {sb.x, sb.y, sb.width, sb.height};
    // edgeBox is written only when the edge is on. The edge is measured as a filled outline grown
    // by e, since an edge exists only on filled shapes.
    if (f.edgeOn) {
        const OutlineBox eb = MeasureOutline(OutlineFor(job, true, f.e));
        *edgeBox = {eb.x, eb.y, eb.width, eb.height};
    }
    return Compose(f, f.edgeOn ? *edgeBox : *shapeBox, *shapeBox, job.style.shadowDirection);
}

// Grows a point list's box by the anti-aliasing margin and the stroke.
Box PolyImageBox(Box b, bool aa, int32_t stroke) {
    // The margin is 2 pixels on the left and top and 3 on the right and bottom: x 0 with width 5
    // becomes x -2 with width 10.
    if (aa) {
        b.x -= 2;
        b.y -= 2;
        b.w += 5;
        b.h += 5;
    }
    // A stroke is centred on the outline, so half of it falls outside. Stroke 3 moves the box 1
    // left and adds 3 to the width, leaving 1 pixel on the left and 2 on the right. Strokes of 0
    // or 1 need no extra room.
    if (stroke >= 2) {
        b.x -= stroke >> 1;
        b.y -= stroke >> 1;
        b.w += stroke;
        b.h += stroke;
    }
    return b;
}

ShapeLayout LayoutPolygon(const ShapeJob& job, const Effects& f, const PolyGeometry& g, Box* shapeImage,
                          Box* edgeImage) {
    // The line width enlarges the image only when the shape is unfilled, because a filled one is
    // drawn without a stroke. The edge box gets stroke 0 for the same reason.
    const int32_t stroke = job.style.fillStyle == FILLNONE ? job.style.lineWidth : 0;
    *shapeImage = PolyImageBox(g.shapeBox, f.aa, stroke);
    if (f.edgeOn) *edgeImage = PolyImageBox(g.edgeBox, f.aa, 0);
    return Compose(f, f.edgeOn ? *edgeImage : *shapeImage, *shapeImage, job.style.shadowDirection);
}

bool SizeOk(int32_t w, int32_t h) {
    // The product is taken in 64 bits: 65536 x 65536 would not fit in 32 and could slip under the
    // limit.
    return w > 0 && h > 0 && int64_t(w) * int64_t(h) <= kMaxImagePixels;
}

// On success exactly one of alpha and mask is set, and later code tells the two modes apart by
// which one is null. On failure whatever was already allocated stays in p for its destructor to
// release.
ErrorCode AllocComposite(const ShapeLayout& l, bool wantAlpha, Planes* p) {
    if (!SizeOk(l.width, l.height)) return ERR_BITMAP;
    p->bitmap = gfx::AllocColorBitmap(l.width, l.height, 0, nullptr);
    if (!p->bitmap) return ERR_BITMAP;
    if (wantAlpha) {
        p->alpha = gfx::AllocAlphaChannel(l.width, l.height, true, nullptr, 0);
        if (!p->alpha) return ERR_ALLOCALPHA;
    } else {
        p->mask = gfx::AllocMask(nullptr, l.width, l.height, true, nullptr, 0);
        if (!p->mask) return ERR_ALLOCMASK;
    }
    return ERR_NONE;
}

// A source image of w x h holding the gradient or the texture over the
// rectangle (x, y, rw, rh).
ErrorCode MakeSource(const ShapeJob& job, const TextureFiller& texture, int32_t w, int32_t h, int32_t x, int32_t y,
                    int32_t rw, int32_t rh, BitmapHandle** out) {
    *out = nullptr;
    const uint32_t fill = job.style.fillStyle;
    // Other fill styles need no source, so this returns success with a null out. Callers must take
    // null as no source and not as an error.
    if (fill != FILLGRADIENT && fill != FILLTEXTURE) return ERR_NONE;
    if (!SizeOk(w, h)) return ERR_BITMAP;
    BitmapHandle* b = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (!b) return ERR_BITMAP;
    // Pixels outside the gradient or texture rectangle keep this zero fill, as does the whole
    // image when no texture filler was supplied.
    gfx::FillBitmapRect(b, 0, 0, w, h, 0);
    if (fill == FILLGRADIENT) {
        gfx::DrawGradient(b, x, y, rw, rh, &job.style.gradient);
    } else if (texture) {
        // The image is not yet handed to the caller at this point, so a failing filler must
        // release it here.
        if (ErrorCode err = texture(b, x, y, rw, rh, job.style, &job.matrix)) {
            gfx::FreeColorBitmap(b);
            return err;
        }
    }
    *out = b;
    return ERR_NONE;
}

// For polygons the plane points into the raster's pixels, so the destructor releases the plane
// first and the raster after it. Outline coverage uses only the plane and leaves raster null.
struct CoveragePlane {
    BitmapHandle* plane = nullptr;
    CoverageMask* raster = nullptr;
    ~CoveragePlane() {
        gfx::FreeAlphaChannel(plane);
        FreeCoverageMask(raster);
    }
};

uint8_t* PlaneData(BitmapHandle* a) { return reinterpret_cast<uint8_t*>(gfx::QueryBitmapAttr(a, gfx::kAttrAlphaData)); }
int32_t PlaneStride(BitmapHandle* a) { return int32_t(gfx::QueryBitmapAttr(a, gfx::kAttrAlphaBytesPerRow)); }

ErrorCode OutlineCoverage(const OutlineRequest& r, Box b, CoveragePlane* out) {
    if (!SizeOk(b.w, b.h)) return ERR_ALLOCALPHA;
    out->plane = gfx::AllocAlphaChannel(b.w, b.h, true, nullptr, 0);
    if (!out->plane) return ERR_ALLOCALPHA;
    // The plane is already stored in out, so the caller's CoveragePlane releases it if rendering
    // fails.
    if (!RenderOutline(r, PlaneData(out->plane), PlaneStride(out->plane), b.w, b.h)) return ERR_MEM;
    return ERR_NONE;
}

// A rasterised polygon wrapped as a coverage plane without copying.
ErrorCode PolygonCoverage(const std::vector<RasterPoint>& pts, Box img, int32_t shift, CoveragePlane* out) {
    if (!SizeOk(img.w, img.h)) return ERR_MEM;
    uint8_t* px = nullptr;
    int32_t stride = 0;
    out->raster = CreateCoverageMask(img.w, img.h, &px, &stride);
    if (!out->raster) return ERR_MEM;
    std::vector<RasterPoint> local(pts.size());
    for (size_t i = 0; i < pts.size(); ++i)
        local[i] = {pts[i].x - img.x - shift + shift, pts[i].y - img.y - shift + shift};
    RasterizePolygon(out->raster, local.data(), int32_t(local.size()), 1, 0);
    // The plane must take the mask's own stride, because its rows are padded to a multiple of 4: a
    // width of 5 has rows of 8 bytes.
    out->plane = gfx::AllocAlphaChannel(img.w, img.h, false, px, uint32_t(stride));
    if (!out->plane) return ERR_MEM;
    return ERR_NONE;
}

ErrorCode RenderPlainBox(const ShapeJob& job, const Effects& f, const TextureFiller& texture, ShapeImage* out) {
    const ShapeLayout l = LayoutPlainBox(job, f);
    Planes p;
    // A mask can only say covered or not covered, so anti-aliasing or any nonzero transparency
    // calls for an alpha channel.
    const bool wantAlpha = f.aa || f.edgeT || f.shadowT || f.colourT;
    if (ErrorCode err = AllocComposite(l, wantAlpha, &p)) return err;
    const int32_t w = job.desc.width, h = job.desc.height;
    const bool filled = job.style.fillStyle != FILLNONE;
    // Painting runs from back to front: shadow, edge, shape. The shadow is as large as the edge's
    // outer box, 14 for width 10 and edge 2, and falls back to the shape's size when e is 0.
    if (f.shadowOn)
        PlainBox(p.bitmap, f.east, f.south, w + 2 * f.e, h + 2 * f.e, p.mask, p.alpha, job.style.shadowColor,
                 f.shadowT, filled);
    if (f.edgeOn)
        PlainBox(p.bitmap, f.west, f.north, w + 2 * f.e, h + 2 * f.e, p.mask, p.alpha, job.style.edgeColor, f.edgeT,
                 filled);
    const uint32_t fill = job.style.fillStyle;
    // For a gradient or texture the bitmap is withheld, so this call deals only with the mask or
    // alpha. The colours are then drawn over the same rectangle below.
    PlainBox(fill <= FILLCOLOR ? p.bitmap : nullptr, l.shapeX, l.shapeY, w, h, p.mask, p.alpha, job.colour, f.colourT,
             filled);
    if (fill == FILLGRADIENT) gfx::DrawGradient(p.bitmap, l.shapeX, l.shapeY, w, h, &job.style.gradient);
    if (fill == FILLTEXTURE && texture)
        if (ErrorCode err = texture(p.bitmap, l.shapeX, l.shapeY, w, h, job.style, &job.matrix)) return err;
    out->bitmap = p.bitmap;
    out->mask = p.mask;
    out->alpha = p.alpha;
    out->layout = l;
    // Ownership has passed to out. Without this the destructor of p would free the handles the
    // caller has just received.
    p.bitmap = p.mask = p.alpha = nullptr;
    return ERR_NONE;
}

// Shadow, edge and shape coverage planes composited into the shape's image
// in the job's colours and transparencies.
void CompositeCoverage(const ShapeJob& job, const Effects& f, const ShapeLayout& l, const CoveragePlane& shape,
                       const CoveragePlane& edge, Box shapeBox, Box edgeBox, BitmapHandle* bitmap,
                       BitmapHandle* alpha, BitmapHandle* source) {
    // Colours are cut to their low 24 bits because the transparencies travel in fields of their
    // own. The edge plane is null and the edge box unused in any layout when the edge is off.
    CompositeArgs c;
    c.shape = shape.plane;
    c.edge = edge.plane;
    c.bitmap = bitmap;
    c.alpha = alpha;
    c.shadowOn = f.shadowOn;
    c.edgeOn = f.edgeOn;
    c.west = f.west, c.north = f.north, c.east = f.east, c.south = f.south;
    c.shapeX = l.shapeX, c.shapeY = l.shapeY;
    c.edgeWidth = edgeBox.w, c.edgeHeight = edgeBox.h, c.shapeWidth = shapeBox.w, c.shapeHeight = shapeBox.h;
    c.totalWidth = l.width, c.totalHeight = l.height;
    c.colour = job.colour & 0xFFFFFF;
    c.shadowRGB = job.style.shadowColor & 0xFFFFFF;
    c.edgeRGB = job.style.edgeColor & 0xFFFFFF;
    c.shadowTransparency = f.shadowT, c.edgeTransparency = f.edgeT, c.colourTransparency = f.colourT;
    c.source = source;
    CompositeShape(c);
}

ErrorCode RenderOutlinePath(const ShapeJob& job, const Effects& f, const TextureFiller& texture, ShapeImage* out) {
    Box sb, eb;
    const ShapeLayout l = LayoutOutline(job, f, &sb, &eb);
    Planes p;
    const bool wantAlpha = f.aa || f.edgeT || f.shadowT || f.colourT;
    if (ErrorCode err = AllocComposite(l, wantAlpha, &p)) return err;
    BitmapHandle* source = nullptr;
    // The source is only as large as the shape's box, so its fill starts at 0, 0 and not at the
    // shape's place in the composite. If this fails source is still null, so returning before the
    // guard exists loses nothing.
    if (ErrorCode err = MakeSource(job, texture, sb.w, sb.h, 0, 0, sb.w, sb.h, &source)) return err;
    struct SourceGuard {
        BitmapHandle* b;
        ~SourceGuard() { gfx::FreeColorBitmap(b); }
    } sourceGuard{source};
    CoveragePlane shape, edge;
    if (ErrorCode err = OutlineCoverage(OutlineFor(job, job.style.fillStyle != FILLNONE, 0), sb, &shape)) return err;
    if (f.edgeOn)
        if (ErrorCode err = OutlineCoverage(OutlineFor(job, true, f.e), eb, &edge)) return err;
    // Hard edges (a mask) keep every covered pixel.
    BitmapHandle* alpha = p.alpha;
    BitmapHandle* tmpAlpha = nullptr;
    // Compositing always writes into an alpha channel. In mask mode a temporary one of the
    // composite's size takes the result, and AlphaToMask then converts it with threshold 0. No
    // guard owns it, so no return may be added before it is released below.
    if (!alpha) {
        tmpAlpha = gfx::AllocAlphaChannel(l.width, l.height, true, nullptr, 0);
        if (!tmpAlpha) return ERR_ALLOCALPHA;
        alpha = tmpAlpha;
    }
    CompositeCoverage(job, f, l, shape, edge, sb, eb, p.bitmap, alpha, source);
    if (tmpAlpha) {
        gfx::AlphaToMask(tmpAlpha, 0, 0, p.mask, 0, 0, l.width, l.height, 0);
        gfx::FreeAlphaChannel(tmpAlpha);
    }
    out->bitmap = p.bitmap;
    out->mask = p.mask;
    out->alpha = p.alpha;
    out->layout = l;
    p.bitmap = p.mask = p.alpha = nullptr;
    return ERR_NONE;
}

ErrorCode RenderPolygonPath(const ShapeJob& job, const Effects& f, const TextureFiller& texture, ShapeImage* out) {
    const PolyGeometry g = PolygonGeometry(job, f);
    Box si, ei;
    const ShapeLayout l = LayoutPolygon(job, f, g, &si, &ei);
    Planes p;
    const bool wantAlpha = f.aa || f.edgeT || f.shadowT || f.colourT;
    if (ErrorCode err = AllocComposite(l, wantAlpha, &p)) return err;
    const bool filled = job.style.fillStyle != FILLNONE;
    const int32_t stroke = job.style.lineWidth;
    BitmapHandle* source = nullptr;
    // The two modes use different source coordinates. The anti-aliased source covers just the
    // shape image, from 0, 0. The other is as large as the composite, with its fill laid at
    // shapeX, shapeY, to suit FillPolygonSpans, which works on the whole target.
    if (f.aa) {
        if (ErrorCode err = MakeSource(job, texture, si.w, si.h, 0, 0, si.w, si.h, &source)) return err;
    } else {
        if (ErrorCode err = MakeSource(job, texture, l.width, l.height, l.shapeX, l.shapeY, si.w, si.h, &source))
            return err;
    }
    struct SourceGuard {
        BitmapHandle* b;
        ~SourceGuard() { gfx::FreeColorBitmap(b); }
    } sourceGuard{source};
    // Points relative to their image's top-left.
    auto local = [](const std::vector<RasterPoint>& pts, Box img) {
        std::vector<RasterPoint> v(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) v[i] = {pts[i].x - img.x, pts[i].y - img.y};
        return v;
    };
    // With anti-aliasing and no stroke, a leftmost point at -3 has its image box at -5 and so
    // lands at 2, inside the margin.
    const std::vector<RasterPoint> shapePts = local(g.shape, si);
    const std::vector<RasterPoint> edgePts = f.edgeOn ? local(g.edge, ei) : std::vector<RasterPoint>{};
    // Anti-aliasing has already forced an alpha channel, so p.alpha is set here and no temporary
    // one is needed. Unfilled shapes take the span route even when anti-aliased, since
    // PolygonCoverage only fills.
    if (f.aa && filled) {
        CoveragePlane shape, edge;
        // The points are already relative to the image, so the box passed here starts at 0, 0.
        // Passing si itself would subtract its origin a second time.
        if (ErrorCode err = PolygonCoverage(shapePts, {0, 0, si.w, si.h}, 0, &shape)) return err;
        if (f.edgeOn)
            if (ErrorCode err = PolygonCoverage(edgePts, {0, 0, ei.w, ei.h}, 0, &edge)) return err;
        CompositeCoverage(job, f, l, shape, edge, si, ei, p.bitmap, p.alpha, source);
    } else {
        // One argument block serves up to three passes, back to front. Each pass must set
        // position, size, points, colour and transparency again, because the values of the pass
        // before remain in it.
        SpanArgs s;
        s.bitmap = p.bitmap;
        s.mask = p.mask;
        s.alpha = p.alpha;
        s.filled = filled;
        s.antiAlias = f.aa;
        s.strokeWidth = stroke;
        s.targetWidth = l.width;
        s.targetHeight = l.height;
        if (f.shadowOn) {
            // The shadow follows the outermost outline, which is the edge when there is one and
            // the shape otherwise. Points and box must come from the same choice.
            const bool useEdge = f.edgeOn;
            const std::vector<RasterPoint>& pts = useEdge ? edgePts : shapePts;
            const Box& b = useEdge ? ei : si;
            s.x = f.east, s.y = f.south, s.width = b.w, s.height = b.h;
            s.points = pts.data(), s.count = int32_t(pts.size());
            s.colour = job.style.shadowColor, s.transparency = f.shadowT;
            FillPolygonSpans(s);
        }
        if (f.edgeOn) {
            s.x = f.west, s.y = f.north, s.width = ei.w, s.height = ei.h;
            s.points = edgePts.data(), s.count = int32_t(edgePts.size());
            s.colour = job.style.edgeColor, s.transparency = f.edgeT;
            FillPolygonSpans(s);
        }
        s.x = l.shapeX, s.y = l.shapeY, s.width = si.w, s.height = si.h;
        s.points = shapePts.data(), s.count = int32_t(shapePts.size());
        s.colour = job.colour, s.transparency = f.colourT;
        // The source is assigned only before the last pass, after shadow and edge have been
        // painted in their own colours.
        s.source = f.aa ? nullptr : source;
        if (f.aa && source) {
            // The anti-aliased outline of a textured shape: its texture is
            // laid where the shape lies in the composite.
            s.source = nullptr;
        }
        FillPolygonSpans(s);
    }
    out->bitmap = p.bitmap;
    out->mask = p.mask;
    out->alpha = p.alpha;
    out->layout = l;
    p.bitmap = p.mask = p.alpha = nullptr;
    return ERR_NONE;
}

}  // namespace

void ShapeImage::Free() {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
    // Nulling the handles makes a repeated call pass null instead of handles that were already
    // released.
    bitmap = mask = alpha = nullptr;
}

// Rounded corners or a line based job rule out direct painting. The test comes first in both
// LayoutShape and RenderShapeImage, so the two choose the same path for a job.
bool IsPlainBox(const ShapeJob& job) {
    return job.desc.type == SHAPE_BOX && !AnyCorner(job.desc.corners) && !job.lineBased;
}

// Uses the same layout functions as rendering, so the result matches the layout a successful
// render stores, without allocating a composite.
ShapeLayout LayoutShape(const ShapeJob& job) {
    const Effects f = EffectsOf(job);
    if (IsPlainBox(job)) return LayoutPlainBox(job, f);
    if (!job.lineBased) {
        Box sb, eb;
        return LayoutOutline(job, f, &sb, &eb);
    }
    const PolyGeometry g = PolygonGeometry(job, f);
    Box si, ei;
    return LayoutPolygon(job, f, g, &si, &ei);
}

// The result is emptied first and each path fills it only at its very end, so after an error it
// holds no half-built image. On success the caller owns the handles.
ErrorCode RenderShapeImage(const ShapeJob& job, const TextureFiller& texture, ShapeImage* out) {
    *out = ShapeImage{};
    const Effects f = EffectsOf(job);
    if (IsPlainBox(job)) return RenderPlainBox(job, f, texture, out);
    if (!job.lineBased) return RenderOutlinePath(job, f, texture, out);
    return RenderPolygonPath(job, f, texture, out);
}

}  // namespace tb::draw
