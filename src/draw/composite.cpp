/*
 * Draws shapes, lines and boxes into a colour bitmap and its mask or alpha planes. CompositeShape
 * works from ready coverage planes and lays them down from back to front, shadow, edge and then
 * shape, with a choice of blend modes that depends on what already lies below. FillPolygonSpans
 * instead makes its own coverage, or walks a thin line directly, and plots it through a pen that
 * carries the target, the clip box and the opacity. For boxes, the flags that ClipRectToRegion
 * writes have the order ClippedBoxOutline expects, so cut sides are left undrawn.
 * ConvertStyleToLayerStyle draws nothing; it moves effects out of a draw style into a layer style.
 */
#include "draw/composite.h"

#include <algorithm>
#include <vector>

#include "draw/lines.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "gfx/raster/lines.h"
#include "gfx/pixel.h"

namespace tb::draw {

namespace {

using gfx::BitmapHandle;

// A coverage plane and its size.
struct Coverage {
    BitmapHandle* plane = nullptr;
    int32_t width = 0, height = 0;
};

// Colour through a coverage plane: mode 0 stamps, 1 blends by coverage, 2
// composes over the bitmap and its alpha channel with an opacity.
struct ColourBlitRequest {
    Coverage cov;
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* alpha = nullptr;  // mode 2 only
    int32_t dx = 0, dy = 0;
    int32_t targetW = 0, targetH = 0;  // the bitmap's size
    uint32_t colour = 0;
    uint32_t mode = 0;
    uint32_t opacity = 255;
    BitmapHandle* source = nullptr;  // the fill's texture, or null for the plain colour
};

// Does nothing without a plane or a bitmap. The whole coverage plane is the source, and the target
// size limits where it lands; the top byte of the colour is dropped because opacity travels
// separately.
void ColourBlit(const ColourBlitRequest& r) {
    if (!r.cov.plane || !r.bitmap) return;
    const int32_t cw = r.cov.width, ch = r.cov.height;
    gfx::BltAlphaChannelClipped({.alpha = r.cov.plane, .dst = r.bitmap, .dx = r.dx, .dy = r.dy, .w = cw, .h = ch,
                                 .srcW = cw, .srcH = ch, .dstW = r.targetW, .dstH = r.targetH,
                                 .argb = r.colour & 0xFFFFFF, .mode = r.mode, .destAlpha = r.alpha,
                                 .opacity = r.opacity, .source = r.source});
}

// Coverage into A: 1 copies, 2 cuts a hole, 4 scales by the opacity.
void PlaneBlit(const Coverage& cov, BitmapHandle* a, int32_t dx, int32_t dy, int32_t tw, int32_t th, uint32_t mode,
               uint32_t opacity) {
    if (!cov.plane || !a) return;
    gfx::BlitAlphaPlaneClipped({.srcAlpha = cov.plane, .dstAlpha = a, .dx = dx, .dy = dy, .w = cov.width,
                                .h = cov.height, .srcW = cov.width, .srcH = cov.height, .dstW = tw, .dstH = th,
                                .combineMode = mode, .value = opacity});
}

}  // namespace

// Transparencies run from 0 (opaque) to 255 (invisible), and ^ 255 turns them into opacities: 64
// gives 191. The order of the blits matters, since later ones either compose over the earlier
// result or cut into it.
void CompositeShape(const CompositeArgs& a) {
    const int32_t tw = a.totalWidth, th = a.totalHeight;
    const uint32_t shapeOpacity = a.colourTransparency ^ 255;
    const Coverage shape{a.shape, a.shapeWidth, a.shapeHeight};
    const Coverage edge{a.edge, a.edgeWidth, a.edgeHeight};
    if (a.shadowOn) {
        // With an edge, the shadow is cast by the edge coverage, so it follows the outlined form
        // and not the bare shape.
        const Coverage& cov = a.edgeOn ? edge : shape;
        // Mode 0 writes only colour; the plane blit after it supplies the shadow's coverage in the
        // alpha plane.
        ColourBlit({.cov = cov, .bitmap = a.bitmap, .dx = a.east, .dy = a.south, .targetW = tw, .targetH = th,
                    .colour = a.shadowRGB});
        if (a.shadowTransparency == 0)
            PlaneBlit(cov, a.alpha, a.east, a.south, tw, th, 1, 0);
        else
            PlaneBlit(cov, a.alpha, a.east, a.south, tw, th, 4, a.shadowTransparency ^ 255);
        // The shape has to be composed over the shadow here, and the return keeps the plain
        // stamping at the end from overwriting that shadow.
        if (!a.edgeOn) {
            ColourBlit({.cov = shape, .bitmap = a.bitmap, .alpha = a.alpha, .dx = a.shapeX, .dy = a.shapeY,
                        .targetW = tw, .targetH = th, .colour = a.colour, .mode = 2, .opacity = shapeOpacity,
                        .source = a.source});
            return;
        }
    }
    if (a.edgeOn) {
        const uint32_t edgeOpacity = a.edgeTransparency ^ 255;
        // Over a shadow the edge needs mode 2 to keep what shows through from below. Without a
        // shadow it is the first layer, so colour and alpha can be written directly.
        if (a.shadowOn) {
            ColourBlit({.cov = edge, .bitmap = a.bitmap, .alpha = a.alpha, .dx = a.west, .dy = a.north, .targetW = tw,
                        .targetH = th, .colour = a.edgeRGB, .mode = 2, .opacity = edgeOpacity});
        } else {
            ColourBlit({.cov = edge, .bitmap = a.bitmap, .dx = a.west, .dy = a.north, .targetW = tw, .targetH = th,
                        .colour = a.edgeRGB});
            if (a.edgeTransparency == 0)
                PlaneBlit(edge, a.alpha, a.west, a.north, tw, th, 1, 0);
            else
                PlaneBlit(edge, a.alpha, a.west, a.north, tw, th, 4, edgeOpacity);
        }
        // An invisible shape still cuts its form out of the edge and shadow, which leaves only the
        // ring around it.
        if (a.colourTransparency == 255) {
            PlaneBlit(shape, a.alpha, a.shapeX, a.shapeY, tw, th, 2, 0);
        } else if (a.colourTransparency != 0) {
            // The hole comes first; otherwise the edge colour, which also covers the inside, would
            // shine through the translucent fill.
            PlaneBlit(shape, a.alpha, a.shapeX, a.shapeY, tw, th, 2, 0);
            ColourBlit({.cov = shape, .bitmap = a.bitmap, .alpha = a.alpha, .dx = a.shapeX, .dy = a.shapeY,
                        .targetW = tw, .targetH = th, .colour = a.colour, .mode = 2, .opacity = shapeOpacity,
                        .source = a.source});
        } else if (a.edgeTransparency == 0) {
            // An opaque fill on an opaque edge needs no change of alpha: the edge already covers
            // the area, so colour is blended in by coverage and the rim pixels mix with the edge
            // colour.
            ColourBlit({.cov = shape, .bitmap = a.bitmap, .dx = a.shapeX, .dy = a.shapeY, .targetW = tw,
                        .targetH = th, .colour = a.colour, .mode = 1, .source = a.source});
        } else {
            // Under an opaque fill a translucent edge would leave its lower alpha behind, so it is
            // cut out before the shape is composed with the default opacity of 255.
            PlaneBlit(shape, a.alpha, a.shapeX, a.shapeY, tw, th, 2, 0);
            ColourBlit({.cov = shape, .bitmap = a.bitmap, .alpha = a.alpha, .dx = a.shapeX, .dy = a.shapeY,
                        .targetW = tw, .targetH = th, .colour = a.colour, .mode = 2, .source = a.source});
        }
        return;
    }
    // With neither shadow nor edge the shape goes to (west, north); shapeX and shapeY are not used
    // on this path.
    if (a.colourTransparency == 0)
        PlaneBlit(shape, a.alpha, a.west, a.north, tw, th, 1, 0);
    else
        PlaneBlit(shape, a.alpha, a.west, a.north, tw, th, 4, shapeOpacity);
    ColourBlit({.cov = shape, .bitmap = a.bitmap, .dx = a.west, .dy = a.north, .targetW = tw, .targetH = th,
                .colour = a.colour, .source = a.source});
}

// Sets up one pen for all targets, then takes one of two routes: a line of width 1 is drawn
// straight through the pen, while everything else is rasterised into a temporary coverage mask and
// plotted from there.
void FillPolygonSpans(const SpanArgs& a) {
    gfx::Pen pen;
    gfx::BitmapLock bitmapLock, sourceLock;
    const gfx::LockInfo& bl = bitmapLock.info();
    const gfx::LockInfo& sl = sourceLock.info();
    // Tells the plane branches below that the bitmap has already fixed the target size. Without a
    // bitmap the mask supplies a missing size, and without a mask the alpha plane does.
    bool locked = false;
    int32_t tw = a.targetWidth, th = a.targetHeight;
    if (a.bitmap) {
        if (!bitmapLock.Lock(a.bitmap, 0)) return;
        locked = true;
        if (bl.bytesPerPixel != 2 && bl.bytesPerPixel != 4) return;
        pen.pixels = bl.pixels;
        pen.modulo = bl.modulo;
        pen.bytesPerPixel = bl.bytesPerPixel;
        pen.format = bl.format;
        // A given size can only shrink the target, never reach beyond the bitmap; 0 means the full
        // extent.
        tw = tw ? std::min(tw, bl.width) : bl.width;
        th = th ? std::min(th, bl.height) : bl.height;
        const uint32_t rgb = a.colour & 0xFFFFFF;
        if (bl.bytesPerPixel == 2) {
            const uint32_t p = gfx::PackRGB16((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255);
            pen.penPixel = gfx::EncodePixel16(bl.format, p);
            // The components are read back from the packed 16-bit value so that blending starts
            // from the colour as it is really stored: 0xFC08 gives red 248, green 128 and blue 64.
            pen.red = int32_t((p & 0xF800) >> 8);
            pen.green = int32_t((p & 0x7E0) >> 3);
            pen.blue = int32_t((p << 3) & 255);
        } else {
            pen.penPixel = gfx::EncodePixel32(bl.format, rgb);
            pen.red = int32_t((rgb >> 16) & 255);
            pen.green = int32_t((rgb >> 8) & 255);
            pen.blue = int32_t(rgb & 255);
        }
        if (a.source && sourceLock.Lock(a.source, gfx::kLockRead)) {
            // The texture is used only if its pixels have the bitmap's layout and it covers the
            // whole target; otherwise the pen keeps the plain colour.
            if (sl.bytesPerPixel == bl.bytesPerPixel && sl.format == bl.format && sl.width >= tw &&
                sl.height >= th) {
                pen.texture = sl.pixels;
                pen.textureModulo = sl.modulo;
            }
        }
    }
    if (a.mask) {
        pen.maskData = reinterpret_cast<uint8_t*>(gfx::QueryBitmapAttr(a.mask, gfx::kAttrMaskData));
        pen.maskBytesPerRow = uint32_t(gfx::QueryBitmapAttr(a.mask, gfx::kAttrMaskBytesPerRow));
        if (!locked) {
            tw = tw ? tw : a.mask->width;
            th = th ? th : a.mask->height;
        }
    }
    if (a.alpha) {
        pen.alphaData = reinterpret_cast<uint8_t*>(gfx::QueryBitmapAttr(a.alpha, gfx::kAttrAlphaData));
        pen.alphaBytesPerRow = uint32_t(gfx::QueryBitmapAttr(a.alpha, gfx::kAttrAlphaBytesPerRow));
        if (!locked && !a.mask) {
            tw = tw ? tw : a.alpha->width;
            th = th ? th : a.alpha->height;
        }
    }
    if (!pen.pixels && !pen.maskData && !pen.alphaData) return;
    std::vector<uint32_t> sink;
    if (!pen.pixels) {
        // Planes only: the colour of each plot lands in a sink row (every
        // row of the pen is that one row).
        try {
            // Clipping keeps each plot below tw, so one row of tw entries is enough. The vector
            // must outlive all drawing because the pen points into it.
            sink.assign(size_t(std::max(tw, 1)), 0);
        } catch (...) {
            return;
        }
        pen.pixels = reinterpret_cast<uint8_t*>(sink.data());
        pen.modulo = 0;
        pen.bytesPerPixel = 4;
    }
    pen.opacity = pen.baseOpacity = int32_t(a.transparency ^ 255) & 255;
    pen.maskMode = a.maskMode;
    // Every plot stays inside the target and the clip rectangle.
    pen.clip = 1;
    pen.clipX = 0;
    pen.clipY = 0;
    pen.clipWidth = tw;
    pen.clipHeight = th;
    if (a.clip) {
        // These are the clip rectangle's limits cut to the target: x -10 with width 50 on a target
        // 100 wide gives 0 to 40.
        const int32_t x0 = std::max(0, a.clip->x), y0 = std::max(0, a.clip->y);
        const int32_t x1 = std::min(tw, a.clip->x + a.clip->width), y1 = std::min(th, a.clip->y + a.clip->height);
        if (a.clip->mask) {
            // The mask's bit (0, 0) is the region's corner: the clip box
            // starts there (a region reaching left of or above the target
            // draws nothing below).
            pen.clipX = a.clip->x;
            pen.clipY = a.clip->y;
            pen.clipWidth = x1 - a.clip->x;
            pen.clipHeight = y1 - a.clip->y;
            pen.clipMask = a.clip->mask;
            pen.clipMaskBytesPerRow = a.clip->maskBytesPerRow;
        } else {
            pen.clipX = x0;
            pen.clipY = y0;
            pen.clipWidth = x1 - x0;
            pen.clipHeight = y1 - y0;
        }
    }
    // An empty clip box ends the call here, as does a masked region with a negative corner, whose
    // mask bits could not be matched to target pixels.
    if (pen.clipWidth <= 0 || pen.clipHeight <= 0 || (pen.clipMask && (pen.clipX < 0 || pen.clipY < 0))) return;
    if (a.line && a.lineWidth == 1) {
        pen.thickness = 1;
        // Only the part of the line over the clip box (with a margin for the
        // anti-aliasing) is walked, however far its ends lie.
        auto c32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        int32_t x1 = c32(int64_t(a.line[0]) + a.x), y1 = c32(int64_t(a.line[1]) + a.y);
        int32_t x2 = c32(int64_t(a.line[2]) + a.x), y2 = c32(int64_t(a.line[3]) + a.y);
        const int64_t m = 3;
        // The second call swaps the axes to clip in y, working on the ends that the first has
        // already cut in x. For a clip box from 0 with width 100, the range walked is -3 to 102.
        if (ClipSegmentAxis(&x1, &y1, &x2, &y2, c32(pen.clipX - m), c32(int64_t(pen.clipX) + pen.clipWidth - 1 + m)) &&
            ClipSegmentAxis(&y1, &x1, &y2, &x2, c32(pen.clipY - m), c32(int64_t(pen.clipY) + pen.clipHeight - 1 + m))) {
            if (a.antiAlias)
                gfx::DrawLineAA(&pen, x1, y1, x2, y2);
            else
                gfx::DrawThickLine(&pen, x1, y1, x2, y2);
        }
        return;
    }
    uint8_t* covPixels = nullptr;
    int32_t stride = 0;
    // The mask has its own origin: points and line ends are relative to it, and a.x and a.y are
    // applied only when plotting. The mask must be freed once drawing is done, so nothing may
    // return between here and the release.
    CoverageMask* cov = CreateCoverageMask(a.width, a.height, &covPixels, &stride);
    if (!cov) return;
    // A line takes precedence over points. A filled polygon is rasterised with stroke width 0, a
    // stroked one with the width asked for.
    if (a.line)
        RasterizeLine(cov, a.line[0], a.line[1], a.line[2], a.line[3], a.antiAlias, a.lineWidth);
    else if (a.points)
        RasterizePolygon(cov, a.points, a.count, a.filled ? 0 : a.antiAlias, a.filled ? 0 : a.strokeWidth);
    gfx::PlotCoverage(covPixels, a.x, a.y, &pen, a.width, a.height, stride, a.antiAlias ? 0 : 1);
    FreeCoverageMask(cov);
}

// Each target is optional, and strips without an area are skipped, so an empty box draws nothing.
void PlainBox(BitmapHandle* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, BitmapHandle* mask,
              BitmapHandle* alpha, uint32_t colour, uint32_t transparency, bool filled) {
    auto rect = [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
        if (rw <= 0 || rh <= 0) return;
        if (bitmap) gfx::FillBitmapRect(bitmap, rx, ry, rw, rh, colour & 0xFFFFFF);
        if (mask) gfx::FillMaskRect(mask, rx, ry, rw, rh, 0);
        if (alpha) gfx::FillAlphaRect(alpha, rx, ry, rw, rh, uint8_t(transparency ^ 255));
    };
    if (filled) {
        rect(x, y, w, h);
        return;
    }
    // The corner pixels belong to two strips and are filled twice, with the same values both
    // times.
    rect(x, y, 1, h);
    rect(x, y, w, 1);
    rect(x + w - 1, y, 1, h);
    rect(x, y + h - 1, w, 1);
}

void ClipRectToRegion(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t rx, int32_t ry, int32_t rw, int32_t rh,
                      int32_t flags[4]) {
    flags[0] = flags[1] = flags[2] = flags[3] = 0;
    if (*x < rx) {
        *w -= rx - *x;
        *x = rx;
        flags[0] = 1;
    }
    if (*y < ry) {
        *h -= ry - *y;
        *y = ry;
        flags[2] = 1;
    }
    // Left and top have already moved the origin and shrunk the size, so this tests the remaining
    // rectangle. With x -5 and width 20 against a region from 0 to 10, the left cut gives x 0 and
    // width 15, then this one gives width 10, and both flags are set.
    if (*x + *w > rx + rw) {
        *w = rx + rw - *x;
        flags[1] = 1;
    }
    if (*y + *h > ry + rh) {
        *h = ry + rh - *y;
        flags[3] = 1;
    }
}

// box.clipped is read without a check and must point to four flags, even if no side was cut.
void ClippedBoxOutline(const BoxOutlineRequest& box) {
    if (box.w <= 0 || box.h <= 0) return;
    const int32_t x = box.x, y = box.y, w = box.w, h = box.h;
    const bool left = !box.clipped[0], right = !box.clipped[1], top = !box.clipped[2], bottom = !box.clipped[3];
    const uint32_t rgb = box.colour & 0xFFFFFF;
    auto solid = [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
        if (rw <= 0 || rh <= 0) return;
        if (box.fill)
            box.fill(box.fillContext, rx, ry, rw, rh, rgb);
        else if (box.bitmap)
            gfx::FillBitmapRect(box.bitmap, rx, ry, rw, rh, rgb);
    };
    if (box.bitmap || box.fill) {
        // Opaque sides may overlap at the corners because the same colour is simply written again.
        if (box.transparency == 0) {
            if (top) solid(x, y, w, 1);
            if (right) solid(x + w - 1, y, 1, h);
            if (left) solid(x, y, 1, h);
            if (bottom) solid(x, y + h - 1, w, 1);
        } else if (box.bitmap) {
            const uint32_t o = box.transparency ^ 255;
            auto blend = [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
                // Fails only on a bitmap that cannot be locked: nothing is drawn then.
                if (rw > 0 && rh > 0) (void)gfx::FillRectBlended(box.bitmap, rx, ry, rw, rh, rgb, o);
            };
            // In a box one pixel wide or high, opposite sides fall on the same pixels, so a single
            // blend stands for both.
            if (w == 1 && h == 1) {
                if (left && top) blend(x, y, 1, 1);
            } else if (w == 1) {
                if (left) blend(x, y, 1, h);
            } else if (h == 1) {
                if (top) blend(x, y, w, 1);
            } else {
                // Each side gives up one corner pixel to its neighbour so that none is blended
                // twice. For a full 4x3 box, top and bottom blend 3 pixels each and left and right
                // 2 each, which makes the 10 pixels of its outline.
                if (top) blend(x, y, right ? w - 1 : w, 1);
                if (right) blend(x + w - 1, y, 1, bottom ? h - 1 : h);
                if (left) blend(x, top ? y + 1 : y, 1, top ? h - 1 : h);
                if (bottom) blend(left ? x + 1 : x, y + h - 1, left ? w - 1 : w, 1);
            }
        }
    }
    auto plane = [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
        if (rw <= 0 || rh <= 0) return;
        if (box.mask) gfx::FillMaskRect(box.mask, rx, ry, rw, rh, box.maskMode);
        if (box.alpha) gfx::FillAlphaRect(box.alpha, rx, ry, rw, rh, box.alphaValue);
    };
    // The planes are handled outside the colour branch, so a request with only a mask or alpha
    // plane still gets its outline.
    if (top) plane(x, y, w, 1);
    if (right) plane(x + w - 1, y, 1, h);
    if (left) plane(x, y, 1, h);
    if (bottom) plane(x, y + h - 1, w, 1);
}

// Works on a copy of the style and strips each effect it hands over, so that drawing with the copy
// does not produce the effect a second time. needsStyle is set only if something was moved.
void ConvertStyleToLayerStyle(DrawStyle* copy, layers::LayerStyle* style, uint32_t* colour) {
    if (!style) return;
    if (copy->formFlags & FORM_EDGE) {
        copy->formFlags &= ~uint32_t(FORM_EDGE);
        style->border.on = 1;
        style->border.color = copy->edgeColor;
        style->border.size = copy->edgeSize;
        style->needsStyle = 1;
    }
    if (copy->formFlags & FORM_SHADOW) {
        copy->formFlags &= ~uint32_t(FORM_SHADOW);
        style->shadow.on = 1;
        style->shadow.color = copy->shadowColor;
        style->shadow.size = copy->shadowSize;
        style->shadow.direction = int32_t(copy->shadowDirection);
        style->needsStyle = 1;
    }
    // A wide unfilled outline becomes a thin line with a border around it: width 5 turns into
    // width 1 and border size 2. It runs after the edge step, so its border replaces one taken
    // from the edge.
    if (copy->fillStyle == FILLNONE && copy->lineWidth > 1) {
        style->border.on = 1;
        style->border.color = *colour & 0xFFFFFF;
        style->border.size = copy->lineWidth >> 1;
        copy->lineWidth = 1;
        style->needsStyle = 1;
    }
    // The top byte of the colour is its transparency: 0x80FF0000 sets 128 and leaves 0xFF0000.
    // Zero leaves the style's own transparency as it was.
    const uint32_t t = *colour >> 24;
    if (t) {
        style->transparency = int32_t(t);
        *colour &= 0xFFFFFF;
        style->needsStyle = 1;
    }
}

}  // namespace tb::draw
