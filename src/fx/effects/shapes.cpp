// Shape effects: CLOCKWIPE sweeps a hand round the centre, SUN grows an
// ellipse and STAR a five-pointed star. Each step adds its shape to a 1-bit
// shape mask that holds everything uncovered so far; the new picture is
// shown through it over the old one. Hiding a layer cuts the shape out of
// the canvas coverage instead.
#include <algorithm>
#include <vector>

#include "common/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "fx/fx_planes.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/pixel.h"

namespace tb::fx {

namespace {

// Phase 0 of StepShape fills the state, AddShape grows `shape` step by step and ShowShape turns it
// into pixels or coverage. `shape` is in picture coordinates, with the picture's top left at 0,0.
// `work` exists when whole pictures change, not in layer mode, and `shapeAlpha` when the picture
// has alpha and is not being hidden.
struct ShapeState {
    gfx::BitmapHandle* work = nullptr;
    gfx::BitmapHandle* shape = nullptr;       // accumulated shape mask
    gfx::BitmapHandle* shapeAlpha = nullptr;  // the shape through the new picture's alpha
    int32_t e = 0;                            // sun and star: the size
    int64_t t = 0;                            // clock wipe: distance along the border
};

// Clips a polygon to the area, the four edges in turn.
std::vector<gfx::Point> ClipToArea(std::vector<gfx::Point> pts, int32_t W, int32_t H) {
    // Limits are paired with the edge index: the low x and y limits first, then the last column
    // and the last row, both still inside the area.
    const int32_t values[4] = {0, 0, W - 1, H - 1};
    for (int32_t edge = 0; edge < 4 && !pts.empty(); edge++) {
        const int32_t n = int32_t(pts.size());
        std::vector<gfx::Point> in(pts);
        // The input gets one spare element and the output room for 2n + 2 points, so the
        // eleven-point star is passed with 12 and 24. The output then becomes the input of the
        // next edge.
        in.resize(size_t(n) + 1);
        std::vector<gfx::Point> out(size_t(n) * 2 + 2);
        const int32_t m = gfx::ClipPolygon(n, in.data(), out.data(), values[edge], edge);
        // The count returned may be smaller or larger than n; a negative one counts as an empty
        // polygon, which also ends the loop.
        out.resize(size_t(std::max(m, 0)));
        pts.swap(out);
    }
    return pts;
}

void FillShape(ShapeState* s, const std::vector<gfx::Point>& pts, int32_t W, int32_t H) {
    const std::vector<gfx::Point> clipped = ClipToArea(pts, W, H);
    // Fewer than three points enclose no area, so a shape clipped away leaves the mask as it was.
    if (clipped.size() >= 3) gfx::FillMaskPolygon(s->shape, clipped.data(), int32_t(clipped.size()), nullptr);
}

// ---- the three shapes

// The border point of the clock hand at distance t, clockwise from the
// top centre; corners passed between two distances.
struct ClockPath {
    // Distances at which the hand reaches the four corners, clockwise from the top right. For 100
    // x 50 they are t0 = 49, t1 = 98, t2 = 197, t3 = 246, and end = 297. The end lies one pixel
    // past the starting column 50, so the last wedge overlaps the first one and leaves no gap at
    // the top.
    int64_t t0, t1, t2, t3, end;
    int32_t W, H;
    ClockPath(int32_t w, int32_t h) : W(w), H(h) {
        t0 = int64_t{W - 1} - W / 2;
        t1 = t0 + (H - 1);
        t2 = t1 + (W - 1);
        t3 = t2 + (H - 1);
        end = t3 + W / 2 + 1;
    }
    // Each side maps the distance since its first corner to one coordinate, while the other stays
    // on the border. For 100 x 50, t = 98 gives (99, 49) and t = 297 gives (51, 0).
    gfx::Point At(int64_t t) const {
        if (t <= t0) return {int32_t(W / 2 + t), 0};
        if (t <= t1) return {W - 1, int32_t(t - t0)};
        if (t <= t2) return {int32_t(W - 1 - (t - t1)), H - 1};
        if (t <= t3) return {0, int32_t(H - 1 - (t - t2))};
        return {int32_t(std::min<int64_t>(t - t3, W / 2 + 1)), 0};
    }
    // Adds the corners strictly between the two distances, in the order the hand meets them.
    // Without them the wedge's outer edge would cut straight across the corner. A corner exactly
    // at either end is left out, since At already returns it.
    void Corners(int64_t from, int64_t to, std::vector<gfx::Point>* pts) const {
        const int64_t at[4] = {t0, t1, t2, t3};
        const gfx::Point c[4] = {{W - 1, 0}, {W - 1, H - 1}, {0, H - 1}, {0, 0}};
        for (int i = 0; i < 4; i++)
            if (at[i] > from && at[i] < to) pts->push_back(c[i]);
    }
};

// Border pixels per step. Other values are clamped to at least 1, so the hand moves on and the
// counting run in StepShape ends.
int32_t ClockSpeed(int32_t speed) {
    switch (speed) {
        case kFastSpeed: return 15;
        case kNormalSpeed: return 10;
        case kSlowSpeed: return 5;
        default: return std::clamp(speed, 1, 30);
    }
}

// The sun's polygon for size e, clipped; `full` when it covers the area.
std::vector<gfx::Point> SunPolygon(int32_t e, int32_t W, int32_t H, bool* full) {
    // The longer side of the area takes e, the other follows in proportion plus one pixel. For 640
    // x 480 and e = 110 that gives 110 x 83, and the odd rounding below makes it 111 x 83.
    int32_t bw = 0, bh = 0;
    if (H > W) {
        bh = e;
        bw = int32_t(std::min(1e9, 1.0 + double(e) * W / H));
    } else {
        bw = e;
        bh = int32_t(std::min(1e9, 1.0 + double(e) * H / W));
    }
    bw = std::max(bw, 3);
    bh = std::max(bh, 3);
    // An odd size has a middle pixel: radius 55 on both sides of it gives exactly 111.
    if (bw % 2 == 0) bw++;
    if (bh % 2 == 0) bh++;
    std::vector<gfx::Point> pts(366);
    const int32_t n = gfx::EllipsePoints(pts.data(), bw / 2, bh / 2, 0, 360);
    pts.resize(size_t(std::max(n, 0)));
    // Goes negative once the ellipse is larger than the area, which centres it just the same; the
    // clipping then cuts off the overhang.
    const int32_t ox = (W - bw) / 2, oy = (H - bh) / 2;
    for (gfx::Point& p : pts) {
        p.x += ox;
        p.y += oy;
    }
    std::vector<gfx::Point> clipped = ClipToArea(pts, W, H);
    // An ellipse that encloses the whole area is clipped to nothing but the area's corners, so one
    // point elsewhere means that part is still uncovered. An ellipse of the area's proportions
    // gets there at about 1.41 times its size, near 905 pixels for a width of 640. An empty
    // polygon does not count as full.
    bool corners = !clipped.empty();
    for (const gfx::Point& p : clipped)
        if (!((p.x == 0 || p.x == W - 1) && (p.y == 0 || p.y == H - 1))) corners = false;
    *full = corners;
    return clipped;
}

// Same proportions as the sun, but without odd rounding, and at least 1 x 1.
void StarBox(int32_t e, int32_t W, int32_t H, int32_t* bw, int32_t* bh) {
    if (H > W) {
        *bh = e;
        *bw = int32_t(std::min(1e9, 1.0 + double(e) * W / H));
    } else {
        *bw = e;
        *bh = int32_t(std::min(1e9, 1.0 + double(e) * H / W));
    }
    *bw = std::max(*bw, 1);
    *bh = std::max(*bh, 1);
}

// Ten corners clockwise from the tip of the left arm, with the first repeated to close the
// outline. A 100 x 100 box has its arms at height 37, the top point at (50, 0), the waist at x 30
// and 70 on height 60, the feet at x 20 and 80 and the notch between them at height 75. The points
// may lie outside the area; FillShape clips them.
std::vector<gfx::Point> StarPolygon(int32_t bw, int32_t bh, int32_t W, int32_t H) {
    const int32_t x0 = (W - bw) / 2, y0 = (H - bh) / 2;
    const int32_t a = int32_t(0.375 * bh), b = int32_t(0.4 * bw), c = int32_t(0.3 * bw), d = int32_t(0.6 * bh);
    return {{x0, y0 + a},
            {x0 + b, y0 + a},
            {x0 + bw / 2, y0},
            {x0 + bw - b, y0 + a},
            {x0 + bw - 1, y0 + a},
            {x0 + bw - c, y0 + d},
            {x0 + bw - bw / 5, y0 + bh - 1},
            {x0 + bw / 2, y0 + bh - bh / 4},
            {x0 + bw / 5, y0 + bh - 1},
            {x0 + c, y0 + d},
            {x0, y0 + a}};
}

// Serves both as the growth per step and as part of the first size. The lower bound of 1 keeps sun
// and star growing, which the counting run relies on to end.
int32_t ShapeSize(const FXContext* ctx) {
    return std::clamp(GetFXSpeedPreset(ctx->speed, std::max(ctx->width, ctx->height), 12, 6, 24), 1, 100);
}

// One step of a shape: adds the shape of step k (counted from 1) to the
// mask, and reports the recomposed rectangle and whether it is the last.
bool AddShape(FXContext* ctx, ShapeState* s, int64_t k, bool draw, int32_t box[4]) {
    // With `draw` false the mask stays untouched and just the answer for the last step matters;
    // phase 0 counts the steps that way. The box starts as the whole area, and the sun leaves it
    // so.
    const int32_t W = ctx->width, H = ctx->height;
    box[0] = 0;
    box[1] = 0;
    box[2] = W;
    box[3] = H;
    if (ctx->effect == 97) {
        const ClockPath path(W, H);
        const int64_t from = std::min((k - 1) * ctx->speed, path.end), to = std::min(k * ctx->speed, path.end);
        // The last step comes after the one that reached the end and fills the whole mask, closing
        // any pixel the wedges missed. With end = 297 and speed 10, step 30 draws 290 to 297 and
        // step 31 is the last.
        const bool last = (k - 1) * ctx->speed >= path.end;
        if (!draw) return last;
        if (last) {
            FillMaskBits(s->shape, 0, 0, W, H, true);
            return true;
        }
        // The wedge runs from the centre to the old hand position, round any corners and on to the
        // new position. This order keeps the outline from crossing itself.
        std::vector<gfx::Point> pts{{W / 2, H / 2}, path.At(from)};
        path.Corners(from, to, &pts);
        pts.push_back(path.At(to));
        int32_t mx = W, my = H;
        for (const gfx::Point& p : pts) {
            mx = std::min(mx, p.x);
            my = std::min(my, p.y);
        }
        // The box runs from the wedge's smallest x and y to the right and bottom edges of the
        // area. It may be larger than the wedge but contains all of it.
        box[0] = std::max(mx, 0);
        box[1] = std::max(my, 0);
        box[2] = W - box[0];
        box[3] = H - box[1];
        FillShape(s, pts, W, H);
        return false;
    }
    const int64_t e64 = int64_t{ShapeSize(ctx)} + 10 + (k - 1) * ctx->speed;
    // The cap keeps the later additions and box arithmetic within 32 bits, however large the step
    // number.
    const int32_t e = int32_t(std::min<int64_t>(e64, 1 << 28));
    if (ctx->effect == 114) {
        bool full = false;
        const std::vector<gfx::Point> pts = SunPolygon(e, W, H, &full);
        if (!draw) return full;
        // A full sun sets the mask directly; otherwise the polygon is filled without FillShape, as
        // SunPolygon has clipped it already.
        if (full) FillMaskBits(s->shape, 0, 0, W, H, true);
        else if (pts.size() >= 3) gfx::FillMaskPolygon(s->shape, pts.data(), int32_t(pts.size()), nullptr);
        return full;
    }
    int32_t bw = 0, bh = 0;
    StarBox(e, W, H, &bw, &bh);
    // At four times the area's size, the area spans 0.375 to 0.625 of the star's box both ways.
    // That lies inside the star's body, whose arms start at 0.375 of the height and whose lower
    // notch is at 0.75.
    const bool last = int64_t{bw} >= 4 * int64_t{W};
    if (!draw) return last;
    if (last) {
        FillMaskBits(s->shape, 0, 0, W, H, true);
        return true;
    }
    FillShape(s, StarPolygon(bw, bh, W, H), W, H);
    // The part of the star's box inside the area. For W = 640, a star 200 wide gives x 220 and
    // width 200, one 1000 wide gives x 0 and width 640.
    const int32_t x0 = std::max(0, (W - bw) / 2), y0 = std::max(0, (H - bh) / 2);
    box[0] = x0;
    box[1] = y0;
    box[2] = std::min(W, (W - bw) / 2 + bw) - x0;
    box[3] = std::min(H, (H - bh) / 2 + bh) - y0;
    return false;
}

// Shows the shape so far: the new picture through it over the old one, or,
// hiding a layer, the shape cut out of the canvas coverage.
void ShowShape(FXContext* ctx, ShapeState* s, const int32_t box[4], bool seek) {
    const int32_t W = ctx->width, H = ctx->height;
    if (ctx->layerMode && ctx->hide) {
        // Hiding changes the canvas coverage and draws no picture, so box and seek play no part
        // here. A picture with alpha has its coverage worked out from its own alpha and the shape.
        if (ctx->newAlpha && ctx->canvasAlpha) {
            PlaneLock m(s->shape), a(ctx->newAlpha), c(ctx->canvasAlpha);
            if (m.ok() && a.ok() && c.ok())
                BuildShapeAlpha(m.data(), m.bytesPerRow(), c.data(), c.bytesPerRow(), a.data(), a.bytesPerRow(),
                                std::min({W, a.width(), c.width()}), std::min({H, a.height(), c.height()}), true);
        } else if (ctx->canvasMask) {
            gfx::BlitMaskToMask(s->shape, 0, 0, ctx->canvasMask, 0, 0, W, H, gfx::MASKINVISIBLE, nullptr, 0);
        } else if (ctx->canvasAlpha) {
            // A coverage plane without an alpha picture: the shape clears it.
            PlaneLock m(s->shape), c(ctx->canvasAlpha);
            // Mask bits run from the highest bit down: x = 10 is bit 5 of byte 1. The smaller of
            // the two sizes bounds the loops.
            if (m.ok() && c.ok())
                for (int32_t y = 0; y < std::min(H, c.height()); y++)
                    for (int32_t x = 0; x < std::min(W, c.width()); x++)
                        if ((m.data()[size_t(y) * m.bytesPerRow() + size_t(x >> 3)] >> (7 - (x & 7))) & 1)
                            c.data()[size_t(y) * c.bytesPerRow() + size_t(x)] = 0;
        }
        return;
    }
    gfx::BitmapHandle* mask = s->shape;
    gfx::BitmapHandle* alpha = nullptr;
    if (ctx->newMask) {
        // Takes the picture's transparent pixels out of the shape mask itself. This is repeated
        // each step because the next fill may set them again.
        gfx::BlitMaskToMask(ctx->newMask, 0, 0, s->shape, 0, 0, W, H, gfx::MASKAND, nullptr, 0);
    } else if (ctx->newAlpha && s->shapeAlpha) {
        PlaneLock m(s->shape), a(ctx->newAlpha), d(s->shapeAlpha);
        if (m.ok() && a.ok() && d.ok())
            BuildShapeAlpha(m.data(), m.bytesPerRow(), d.data(), d.bytesPerRow(), a.data(), a.bytesPerRow(),
                            std::min(W, a.width()), std::min(H, a.height()), false);
        // The alpha plane now carries both the shape and the picture's own transparency, so it
        // replaces the mask.
        mask = nullptr;
        alpha = s->shapeAlpha;
    }
    // The source box is in picture coordinates, the destination adds the area's place on the
    // display.
    ComposeFXPiece(ctx, {.newPicture = ctx->newImage, .sx = box[0], .sy = box[1], .dx = ctx->x + box[0],
                         .dy = ctx->y + box[1], .w = box[2], .h = box[3], .srcW = W, .srcH = H,
                         .pieceFlags = BFX_NOPROGRESS | (seek ? uint32_t(BFX_NOPRESENT) : 0u), .under = ctx->oldImage,
                         .shapeMask = mask, .work = s->work, .shapeAlpha = alpha});
}

}  // namespace

// Phase 0 frees nothing when it returns early with an error; whatever it had allocated stays in
// the state for this function to free.
void CleanupShape(FXContext* ctx, int32_t) {
    ShapeState* s = FXPriv<ShapeState>(ctx);
    if (!s) return;
    gfx::FreeColorBitmap(s->work);
    gfx::FreeMask(s->shape);
    gfx::FreeAlphaChannel(s->shapeAlpha);
    s->work = s->shape = s->shapeAlpha = nullptr;
}

// Phase 0 prepares and counts, phase 2 redraws the frame after `current` steps, and any other
// phase draws step current + 1.
ErrorCode StepShape(FXContext* ctx, int32_t* done) {
    const int32_t W = ctx->width, H = ctx->height;
    ShapeState* s = FXPriv<ShapeState>(ctx);
    if (ctx->phase == 0) {
        if (ErrorCode err = AllocFXPriv(ctx, &s)) return err;
        // From here on the speed is in pixels per step. It must be set before the counting run,
        // which multiplies by it.
        ctx->speed = ctx->effect == 97 ? ClockSpeed(ctx->speed) : ShapeSize(ctx);
        if (!ctx->layerMode) {
            s->work = AllocClearedBitmap(W, H);
            if (!s->work) return ERR_BITMAP;
        }
        s->shape = gfx::AllocMask(ctx->newImage, W, H, true, nullptr, 0);
        if (!s->shape) return ERR_ALLOCMASK;
        if (ctx->newAlpha && !ctx->hide) {
            s->shapeAlpha = gfx::AllocAlphaChannel(W, H, true, nullptr, 0);
            if (!s->shapeAlpha) return ERR_ALLOCALPHA;
        }
        // The total is the length of a counting run.
        int32_t box[4];
        // Tries step numbers from 1 until AddShape reports the last one, without drawing. The
        // limit keeps the count within the 32-bit total.
        int64_t k = 1;
        while (!AddShape(ctx, s, k, false, box) && k < INT32_MAX) k++;
        ctx->total = int32_t(k);
        return ERR_NONE;
    }
    const bool seek = ctx->phase == 2;
    int32_t box[4];
    bool last = false;
    if (seek) {
        // Hiding starts from the full layer, so the picture and its coverage are put back before
        // the shape is cut out again. Otherwise the cuts of later steps would remain after a seek
        // backwards.
        if (ctx->layerMode && ctx->hide) {
            gfx::BlitBitmap(ctx->newImage, 0, 0, ctx->canvasBitmap, 0, 0, W, H);
            if (ctx->canvasAlpha) FillAlphaFromSource(ctx->canvasAlpha, ctx->newMask, ctx->newAlpha, W, H);
            else if (ctx->canvasMask && ctx->newMask)
                gfx::BlitMaskToMask(ctx->newMask, 0, 0, ctx->canvasMask, 0, 0, W, H, gfx::MASKVANILLACOPY, nullptr, 0);
            else if (ctx->canvasMask) FillMaskBits(ctx->canvasMask, 0, 0, W, H, true);
        } else if (!ctx->rebuilding) {
            if (ctx->layerMode)
                DrawFXRect(ctx, {.imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_ERASE | BFX_NOPRESENT});
            else
                DrawFXRect(ctx, {.image = ctx->oldImage, .imgW = W, .imgH = H, .w = W, .h = H, .flags = BFX_NOPRESENT});
        }
        // AddShape just adds to the mask, so it has to be empty before the steps are replayed.
        FillMaskBits(s->shape, 0, 0, W, H, false);
        if (s->shapeAlpha) FillWholePlane(s->shapeAlpha, 0);
        // The shapes of the steps so far, as the steps drew them.
        for (int64_t k = 1; k <= ctx->current; k++) last = AddShape(ctx, s, k, true, box);
        // The replay leaves the box of its final step, but the frame needs the shapes of all of
        // them.
        box[0] = box[1] = 0;
        box[2] = W;
        box[3] = H;
        // At step 0 nothing is uncovered yet, and the starting frame stands.
        if (ctx->current > 0) ShowShape(ctx, s, box, true);
        return ERR_NONE;
    }
    BeginFXStep(ctx);
    last = AddShape(ctx, s, int64_t{ctx->current} + 1, true, box);
    if (last) {
        box[0] = box[1] = 0;
        box[2] = W;
        box[3] = H;
    }
    ShowShape(ctx, s, box, false);
    EndFXStep(ctx);
    if (last && done) *done = 1;
    return ERR_NONE;
}

}  // namespace tb::fx
