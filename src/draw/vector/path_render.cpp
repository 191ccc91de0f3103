/*
 * Turns a path's command stream and a draw style into a colour bitmap with an alpha plane. Layout
 * derives the passes from the style, asks the engine for the extents of each and fixes where the
 * planes lie relative to the path's origin. RenderPathImage then has the engine draw each pass
 * into a plane of its own, merges the fill into the edge, prepares a gradient or texture and hands
 * everything to the compositor. Extended engines and the others are measured by separate
 * functions, but share the drawing and compositing steps.
 */
#include "draw/vector/path_render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/error_codes.h"
#include "draw/composite.h"
#include "draw/geometry.h"
#include "gfx/blit.h"
#include "gfx/coords.h"

namespace tb::draw::vector {

namespace {

using gfx::BitmapHandle;

struct Passes {
    bool filled = false, edge = false, shadow = false;
    int32_t mainWidth = 1;  // line width of the main pass when it strokes
};

// Edge and shadow need a fill; an unfilled path is a single stroke of the style's line width. An
// edge of size 3 is stroked 6 wide, as a stroke lies half on each side of the outline.
Passes PassesOf(const PathJob& job) {
    Passes p;
    const DrawStyle& s = job.style;
    p.filled = s.fillStyle != FILLNONE;
    p.edge = p.filled && (s.formFlags & FORM_EDGE) && s.edgeSize > 0;
    p.shadow = p.filled && (s.formFlags & FORM_SHADOW) && s.shadowSize > 0;
    p.mainWidth = p.edge ? 2 * s.edgeSize : s.lineWidth;
    return p;
}

// A pass's plane: where it lies from the path's origin, its size, and the
// offsets that the engine adds before and after the matrix.
struct IBox {
    int32_t x = 0, y = 0, w = 0, h = 0;
    double offX = 0.0, offY = 0.0, plX = 0.0, plY = 0.0;
};

VectorEngine* EngineOf(const PathJob& job) { return job.engine ? job.engine : BuiltinVectorEngine(); }

// Compares exactly, so a matrix that is only a rounding error away from the identity is treated as
// a turn.
bool IsIdentity(const double* m) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

bool IsExtended(const PathJob& job) { return EngineOf(job)->Extended(); }

// Truncates towards zero (10.9 gives 10, -0.5 gives 0) and limits the result to 2^29 either way,
// which leaves room in 32 bits for adding an offset.
int32_t Sat(double v) {
    const double lim = 1 << 29;
    return int32_t(std::clamp(std::trunc(v), -lim, lim));
}

VectorStyle VectorOf(const PathJob& job) {
    VectorStyle v = job.vector;
    v.antiAlias = (job.style.formFlags & FORM_ANTIALIAS) ? 1 : 0;
    return v;
}

// The pixel box of one pass, the path moved by -A, turned, moved back by A.
bool PassBox(const PathJob& job, bool filled, int32_t lineWidth, double ax, double ay, bool turned, IBox* out) {
    const VectorStyle v = VectorOf(job);
    PathExtentsRequest r;
    r.stream = job.stream;
    r.size = job.size;
    r.style = &v;
    r.filled = filled ? 1 : 0;
    r.lineWidth = lineWidth;
    r.offsetX = -ax;
    r.offsetY = -ay;
    r.matrix = turned ? job.matrix : kIdentity;
    // Extents that the engine leaves unset stay NaN and fail the finite test after the call.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    r.x1 = r.y1 = r.x2 = r.y2 = nan;
    EngineGetPathExtents(EngineOf(job), &r);
    if (!std::isfinite(r.x1) || !std::isfinite(r.y1) || !std::isfinite(r.x2) || !std::isfinite(r.y2)) return false;
    const double lim = 1 << 29;
    // The extents are relative to A, so A is added back before rounding outwards: 2.3 to 7.1 gives
    // x = 2 and w = 6. The limits keep the difference of two edges within 2^30, which fits an
    // int32_t.
    const double x1 = std::floor(std::clamp(ax + r.x1, -lim, lim)), y1 = std::floor(std::clamp(ay + r.y1, -lim, lim));
    const double x2 = std::ceil(std::clamp(ax + r.x2, -lim, lim)), y2 = std::ceil(std::clamp(ay + r.y2, -lim, lim));
    out->x = int32_t(x1);
    out->y = int32_t(y1);
    out->w = int32_t(x2 - x1);
    out->h = int32_t(y2 - y1);
    out->offX = -ax;
    out->offY = -ay;
    // Without a turn the offsets before and after the matrix add up to -out->x, which takes a path
    // position to its position in the plane.
    out->plX = ax - out->x;
    out->plY = ay - out->y;
    return out->w > 0 && out->h > 0;
}

// The plane of one pass for an engine that is not extended: the extents
// moved to start at (0, 0), |width| + 0.5 by |height| + 0.5 pixels; under a
// matrix the rectangle's bounds turned about the anchor plus 32 pixels, the
// engine moving the smallest turned corner to the plane's origin.
bool PlainPassBox(const PathJob& job, bool filled, int32_t lineWidth, bool turned, IBox* out) {
    const VectorStyle v = VectorOf(job);
    PathExtentsRequest r;
    r.stream = job.stream;
    r.size = job.size;
    r.style = &v;
    r.filled = filled ? 1 : 0;
    r.lineWidth = lineWidth;
    r.matrix = kIdentity;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    r.x1 = r.y1 = r.x2 = r.y2 = nan;
    EngineGetPathExtents(EngineOf(job), &r);
    if (!std::isfinite(r.x1) || !std::isfinite(r.y1) || !std::isfinite(r.x2) || !std::isfinite(r.y2)) return false;
    const double lim = 1 << 29;
    const double x1 = std::clamp(r.x1, -lim, lim), y1 = std::clamp(r.y1, -lim, lim);
    const double w = std::clamp(r.x2, -lim, lim) - x1, h = std::clamp(r.y2, -lim, lim) - y1;
    // Rounds the size to the nearest pixel: 10.4 gives 10 and 10.5 gives 11. A side under half a
    // pixel becomes 0, and the pass then counts as empty.
    const int32_t W = Sat(std::fabs(w) + 0.5), H = Sat(std::fabs(h) + 0.5);
    // The sum with the origin is truncated, not the extent alone, so the result depends on the
    // origin: with x1 = -0.5, origin 10 gives 9 - 10 = -1, while origin 0 gives 0.
    out->x = Sat(job.originX + x1) - job.originX;
    out->y = Sat(job.originY + y1) - job.originY;
    out->w = W;
    out->h = H;
    out->offX = -x1;
    out->offY = -y1;
    out->plX = out->plY = 0.0;
    if (W <= 0 || H <= 0) return false;
    if (turned) {
        const double* m = job.matrix;
        int32_t bx = 0, by = 0, bw = 0, bh = 0;
        gfx::TransformedBounds(0.0, 0.0, std::fabs(w), std::fabs(h), m, &bx, &by, &bw, &bh, job.anchorX,
                               job.anchorY);
        out->x += bx;
        out->y += by;
        out->w = Sat(double(bw) + 32.0);
        out->h = Sat(double(bh) + 32.0);
        // The turn here is about (0, 0), and the placement then undoes its smallest corner. With w
        // = 10, h = 4 and the matrix {0, 1, -1, 0}, the corners span x from -4 to 0 and y from 0
        // to 10, so plX is 4 and plY is 0.
        const double cx[4] = {0.0, w, w, 0.0}, cy[4] = {0.0, 0.0, h, h};
        double minX = 0.0, minY = 0.0;
        for (int i = 0; i < 4; ++i) {
            const double tx = m[0] * cx[i] + m[2] * cy[i], ty = m[1] * cx[i] + m[3] * cy[i];
            minX = i ? std::min(minX, tx) : tx;
            minY = i ? std::min(minY, ty) : ty;
        }
        out->plX = -minX;
        out->plY = -minY;
    }
    return out->w > 0 && out->h > 0;
}

// With an edge, main is the plane of the edge stroke and shape that of the fill; without one, main
// and shape are the same plane. The image is built around base, to which west, north, east and
// south add the shadow's margins.
struct FullLayout {
    PathLayout l;
    Passes p;
    bool turned = false;
    double ax = 0.0, ay = 0.0;
    IBox main, shape, edge, base;
    int32_t west = 0, north = 0, east = 0, south = 0;
};

// The passes' planes of an extended engine: the path turned about its
// anchor point inside the untransformed box.
bool ExtendedPasses(const PathJob& job, FullLayout* f, const IBox& box) {
    const Passes& p = f->p;
    // With an edge the main pass is the stroke, so it is measured unfilled even though the path is
    // filled.
    const bool mainFilled = p.filled && !p.edge;
    if (f->turned) {
        // The anchor is a fraction of the untransformed box: a box from 2 with width 6 and anchorX
        // 0.5 turns about x = 5.
        f->ax = box.x + box.w * job.anchorX;
        f->ay = box.y + box.h * job.anchorY;
        if (!PassBox(job, mainFilled, p.mainWidth, f->ax, f->ay, true, &f->main)) return false;
    } else {
        f->main = box;
    }
    // A fill without a box of its own, such as one with no height, gets a 1 by 1 plane at the main
    // plane's corner, so the edge can still be drawn.
    if (p.edge && !PassBox(job, true, 1, f->ax, f->ay, f->turned, &f->shape)) f->shape = {f->main.x, f->main.y, 1, 1};
    return true;
}

// The same for an engine that is not extended.
bool PlainPasses(const PathJob& job, FullLayout* f, const IBox& box) {
    const Passes& p = f->p;
    if (f->turned) {
        if (!PlainPassBox(job, p.filled && !p.edge, p.mainWidth, true, &f->main)) return false;
    } else {
        f->main = box;
    }
    if (p.edge && !PlainPassBox(job, true, 1, f->turned, &f->shape)) f->shape = {f->main.x, f->main.y, 1, 1};
    return true;
}

// Measures in a fixed order: the untransformed box first, since it is reported to the caller and
// places the anchor for extended engines, then the turned planes, and last the shadow's margins
// around them.
ErrorCode Layout(const PathJob& job, FullLayout* f) {
    if (!job.stream || job.size < 4) return ERR_EMPTYPATH;
    f->p = PassesOf(job);
    const Passes& p = f->p;
    const bool mainFilled = p.filled && !p.edge;
    const bool extended = IsExtended(job);
    f->turned = !IsIdentity(job.matrix);
    IBox box;
    if (!(extended ? PassBox(job, mainFilled, p.mainWidth, 0.0, 0.0, false, &box)
                   : PlainPassBox(job, mainFilled, p.mainWidth, false, &box)))
        return ERR_EMPTYPATH;
    f->l.boxX = box.x;
    f->l.boxY = box.y;
    f->l.boxWidth = box.w;
    f->l.boxHeight = box.h;
    if (!(extended ? ExtendedPasses(job, f, box) : PlainPasses(job, f, box))) return ERR_EMPTYPATH;
    // The edge's fill plane was already set by the pass functions; only a path without an edge
    // still needs its shape plane.
    if (p.edge) {
        f->edge = f->main;
    } else {
        f->shape = f->main;
    }
    f->base = p.edge ? f->edge : f->shape;
    const int32_t s = p.shadow ? job.style.shadowSize : 0;
    ShadowOffsets(s, job.style.shadowDirection, &f->west, &f->north, &f->east, &f->south);
    int32_t w = f->base.w, h = f->base.h;
    if (p.shadow) GrowByShadow(job.style.shadowDirection, s, &w, &h);
    // Margins on the west and north move the image's corner away from the base: a base at 0 with a
    // west margin of 5 starts the image at -5.
    f->l.imageX = f->base.x - f->west;
    f->l.imageY = f->base.y - f->north;
    f->l.width = w;
    f->l.height = h;
    if (w <= 0 || h <= 0) return ERR_EMPTYPATH;
    // Multiplied in 64 bits, because sides such as 70000 by 70000 overflow 32.
    if (int64_t(w) * int64_t(h) > kMaxImagePixels) return ERR_BITMAP;
    return ERR_NONE;
}

uint8_t* PlaneData(BitmapHandle* a) { return reinterpret_cast<uint8_t*>(gfx::QueryBitmapAttr(a, gfx::kAttrAlphaData)); }
int32_t PlaneStride(BitmapHandle* a) { return int32_t(gfx::QueryBitmapAttr(a, gfx::kAttrAlphaBytesPerRow)); }

// One pass drawn into a new plane of its box.
ErrorCode DrawPass(const PathJob& job, const FullLayout& f, bool filled, int32_t lineWidth, const IBox& b,
                  BitmapHandle** out) {
    *out = nullptr;
    // Layout limits the size of the whole image only; the fill's plane is measured separately and
    // so is tested here as well.
    if (int64_t(b.w) * int64_t(b.h) > kMaxImagePixels) return ERR_ALLOCALPHA;
    BitmapHandle* plane = gfx::AllocAlphaChannel(b.w, b.h, true, nullptr, 0);
    if (!plane) return ERR_ALLOCALPHA;
    const VectorStyle v = VectorOf(job);
    DrawPathRequest r;
    r.stream = job.stream;
    r.size = job.size;
    r.style = &v;
    r.filled = filled ? 1 : 0;
    r.lineWidth = lineWidth;
    r.plane = PlaneData(plane);
    r.bytesPerRow = PlaneStride(plane);
    r.width = b.w;
    r.height = b.h;
    // Offsets and matrix must be those the box was measured with, or the path would not fit its
    // plane.
    r.offsetX = b.offX;
    r.offsetY = b.offY;
    r.placeX = b.plX;
    r.placeY = b.plY;
    r.matrix = f.turned ? job.matrix : kIdentity;
    if (!EngineDrawPath(EngineOf(job), r)) {
        gfx::FreeAlphaChannel(plane);
        return ERR_DRAWPATH;
    }
    *out = plane;
    return ERR_NONE;
}

// Every pixel of src (at (x, y) inside dst) raises dst to at least its value.
void MergeMax(BitmapHandle* src, int32_t sw, int32_t sh, BitmapHandle* dst, int32_t dw, int32_t dh, int32_t x,
              int32_t y) {
    const uint8_t* s = PlaneData(src);
    uint8_t* d = PlaneData(dst);
    const int32_t ss = PlaneStride(src), ds = PlaneStride(dst);
    // The loops skip what falls outside dst: with x = -2, i starts at 2 and writes column 0.
    // Taking the larger value keeps overlapping coverage in range, where a sum such as 200 + 200
    // would wrap in 8 bits.
    for (int32_t j = std::max(0, -y); j < sh && j + y < dh; ++j) {
        const uint8_t* sr = s + size_t(j) * ss;
        uint8_t* dr = d + size_t(j + y) * ds;
        for (int32_t i = std::max(0, -x); i < sw && i + x < dw; ++i) dr[i + x] = std::max(dr[i + x], sr[i]);
    }
}

// Frees its plane on every way out of the scope; to keep the plane, p must be cleared first.
struct PlaneGuard {
    BitmapHandle* p = nullptr;
    ~PlaneGuard() { gfx::FreeAlphaChannel(p); }
};
struct BitmapGuard {
    BitmapHandle* p = nullptr;
    ~BitmapGuard() { gfx::FreeColorBitmap(p); }
};

}  // namespace

void PathImage::Free() {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeAlphaChannel(alpha);
    // Cleared so that a second call does not release the same handles again.
    bitmap = alpha = nullptr;
}

// Measures the same box as the first step of Layout, so both report the same values. Only the four
// box fields are written, and the image size is not tested against the limit.
ErrorCode LayoutPathBox(const PathJob& job, PathLayout* out) {
    if (!job.stream || job.size < 4) return ERR_EMPTYPATH;
    const Passes p = PassesOf(job);
    IBox box;
    const bool ok = IsExtended(job) ? PassBox(job, p.filled && !p.edge, p.mainWidth, 0.0, 0.0, false, &box)
                                    : PlainPassBox(job, p.filled && !p.edge, p.mainWidth, false, &box);
    if (!ok) return ERR_EMPTYPATH;
    out->boxX = box.x;
    out->boxY = box.y;
    out->boxWidth = box.w;
    out->boxHeight = box.h;
    return ERR_NONE;
}

ErrorCode LayoutPath(const PathJob& job, PathLayout* out) {
    FullLayout f;
    if (ErrorCode err = Layout(job, &f)) return err;
    *out = f.l;
    return ERR_NONE;
}

ErrorCode RenderPathImage(const PathJob& job, const TextureFiller& texture, PathImage* out) {
    FullLayout f;
    if (ErrorCode err = Layout(job, &f)) return err;
    const Passes& p = f.p;
    BitmapGuard bitmap{gfx::AllocColorBitmap(f.l.width, f.l.height, 0, nullptr)};
    if (!bitmap.p) return ERR_BITMAP;
    PlaneGuard alpha{gfx::AllocAlphaChannel(f.l.width, f.l.height, true, nullptr, 0)};
    if (!alpha.p) return ERR_ALLOCALPHA;
    PlaneGuard shape, edge;
    // The width must match the one the shape plane was measured with, which is 1 when there is an
    // edge.
    if (ErrorCode err = DrawPass(job, f, p.filled, p.edge ? 1 : p.mainWidth, f.shape, &shape.p)) return err;
    if (p.edge) {
        if (ErrorCode err = DrawPass(job, f, false, p.mainWidth, f.edge, &edge.p)) return err;
        // Both positions are relative to the path's origin, so their difference places the fill
        // inside the edge plane: an edge from -3 and a fill from 0 give 3. Afterwards the edge
        // plane covers the fill too.
        MergeMax(shape.p, f.shape.w, f.shape.h, edge.p, f.edge.w, f.edge.h, f.shape.x - f.edge.x,
                 f.shape.y - f.edge.y);
    }
    BitmapGuard source;
    const uint32_t fill = job.style.fillStyle;
    // The source has the size of the shape plane, so a gradient spans the fill and not the edge or
    // shadow around it.
    if (fill == FILLGRADIENT || fill == FILLTEXTURE) {
        source.p = gfx::AllocColorBitmap(f.shape.w, f.shape.h, 0, nullptr);
        if (!source.p) return ERR_BITMAP;
        // Gives the pixels a defined value even when no texture function is passed.
        gfx::FillBitmapRect(source.p, 0, 0, f.shape.w, f.shape.h, 0);
        if (fill == FILLGRADIENT) {
            gfx::DrawGradient(source.p, 0, 0, f.shape.w, f.shape.h, &job.style.gradient);
        } else if (texture) {
            const Matrix2 m{job.matrix[0], job.matrix[1], job.matrix[2], job.matrix[3]};
            if (ErrorCode err = texture(source.p, 0, 0, f.shape.w, f.shape.h, job.style, &m)) return err;
        }
    }
    CompositeArgs c;
    c.shape = shape.p;
    c.edge = edge.p;
    c.bitmap = bitmap.p;
    c.alpha = alpha.p;
    c.shadowOn = p.shadow;
    c.edgeOn = p.edge;
    c.west = f.west, c.north = f.north, c.east = f.east, c.south = f.south;
    // Moves the shape from path positions to image positions: a west margin of 5, a base at -3 and
    // a shape at 0 give 8. Without an edge the base is the shape itself, leaving just the margin.
    c.shapeX = f.west + f.shape.x - f.base.x;
    c.shapeY = f.north + f.shape.y - f.base.y;
    c.edgeWidth = f.edge.w, c.edgeHeight = f.edge.h;
    c.shapeWidth = f.shape.w, c.shapeHeight = f.shape.h;
    c.totalWidth = f.l.width, c.totalHeight = f.l.height;
    c.colour = job.colour & 0xFFFFFF;
    c.shadowRGB = job.style.shadowColor & 0xFFFFFF;
    c.edgeRGB = job.style.edgeColor & 0xFFFFFF;
    c.shadowTransparency = p.shadow ? Transparency(job.style.shadowColor) : 0;
    c.edgeTransparency = p.edge ? Transparency(job.style.edgeColor) : 0;
    // The colour's transparency applies in every case.
    c.colourTransparency = Transparency(job.colour);
    c.source = source.p;
    CompositeShape(c);
    out->bitmap = bitmap.p;
    out->alpha = alpha.p;
    out->layout = f.l;
    // The caller owns both now; without this the guards would free them on return. The working
    // planes and the source are still freed.
    bitmap.p = alpha.p = nullptr;
    return ERR_NONE;
}

}  // namespace tb::draw::vector
