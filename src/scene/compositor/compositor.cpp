/*
 * Composes a background picture with its layers and sprites into a bitmap and brings changed
 * rectangles to the display. RedrawRect copies the background, has DrawLayer put down shadow,
 * border and image of each visible layer concerned, and adds the sprites last. Changes arrive as
 * rectangles that are either refreshed at once or collected in a refresh list, which
 * FlushDirtyRects works off through RefreshDisplayRect. Border and shadow planes are made on first
 * need and kept in the LayerFrame, so measuring a layer can already create its border.
 */
#include "scene/compositor/compositor.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/image_effects.h"
#include "gfx/raster/geometry.h"
#include "scene/records/clip_region_record.h"
#include "scene/pictures/bgpic.h"
#include "kernel/errors.h"
#include "scene/compositor/layer_image.h"
#include "scene/compositor/safe_blt.h"
#include "scene/sprites/sprite.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/layer_index.h"

namespace tb::layers {

namespace {

// One per process: a statistic over every composition of the player.
uint64_t g_compositions = 0;

// Planes of these types can be larger than the part the layer shows. The drawing code adds srcX
// and srcY for them, but only when the planes are neither cached nor the frame's own bitmaps.
bool UsesSourceOffset(uint32_t type) {
    return type == LAYER_BRUSHPART || type == LAYER_BGPICPART || type == LAYER_VIDEO;
}

bool Visible(const tbLayer* layer) { return layer->type != LAYER_NOOBJECT && !layer->hidden && !layer->deferred; }

// The area the layer index keeps: that of the shown frame.
bool ShownArea(tbLayer* layer, LayerArea* out) {
    // A layer without a shown frame has no area to offer. For the others GetLayerBounds may build
    // the border image, and it also reports the result to the index.
    if (!layer->shown) return false;
    GetLayerBounds(layer, layer->shown, &out->x, &out->y, &out->width, &out->height);
    return true;
}

// The coverage of a w x h rectangle: the source alpha (or mask, or opaque)
// at (sx, sy), cleared where the clip region's shape leaves the destination
// pixel (dx, dy) out. Null when a plane cannot be made or read.
gfx::BitmapHandle* ShapedCoverage(gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha, int32_t sx, int32_t sy,
                                  int32_t dx, int32_t dy, int32_t w, int32_t h, const display::ClipRegion* clip) {
    // The loop below writes only pixels inside the region's shape and skips the rest, so the
    // result relies on the plane starting out cleared.
    gfx::BitmapHandle* out = gfx::AllocAlphaChannel(w, h, true, nullptr, 0);
    if (!out) return nullptr;
    // The verdict lives outside the inner block so that the locks have ended before the plane is
    // freed or returned.
    bool readable = false;
    {
        gfx::BitmapLock o(out);
        if (!o) {
            gfx::FreeAlphaChannel(out);
            return nullptr;
        }
        // Alpha takes precedence: the mask is locked only when there is no alpha channel.
        const gfx::BitmapLock a(alpha, gfx::kLockRead), m(alpha ? nullptr : mask, gfx::kLockRead),
            c(clip->mask, gfx::kLockRead);
        // A plane that was given but cannot be locked makes the whole call fail. Otherwise the
        // loop would fall through to 255 and treat the source as opaque.
        readable = c.ok() && (!alpha || a.ok()) && (alpha || !mask || m.ok());
        for (int32_t j = 0; readable && j < h; ++j) {
            uint8_t* row = o.pixels() + size_t(j) * o.rowLength();
            const int32_t cy = dy + j - clip->y;
            for (int32_t i = 0; i < w; ++i) {
                const int32_t cx = dx + i - clip->x;
                // Besides cutting off what lies outside the region, this keeps the mask access
                // below within its rows and columns.
                if (cx < 0 || cy < 0 || cx >= clip->width || cy >= clip->height) continue;
                // The mask holds one bit per pixel with the leftmost pixel in the highest bit: cx
                // = 10 is byte 1, bit 0x80 >> 2 = 0x20.
                if (!(c.pixels()[size_t(cy) * c.rowLength() + size_t(cx >> 3)] & (0x80u >> (cx & 7)))) continue;
                uint8_t v = 255;
                if (a.ok())
                    v = a.pixels()[size_t(sy + j) * a.rowLength() + size_t(sx + i)];
                else if (m.ok())
                    v = (m.pixels()[size_t(sy + j) * m.rowLength() + size_t((sx + i) >> 3)] &
                         (0x80u >> ((sx + i) & 7)))
                            ? 255
                            : 0;
                row[i] = v;
            }
        }
    }
    if (!readable) {
        gfx::FreeAlphaChannel(out);
        return nullptr;
    }
    return out;
}

// Clips a blit to the clip region's bounds (when given), the destination
// and the source. False when nothing is left.
bool ClipDraw(const display::ClipRegion* clip, int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w,
              int32_t* h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
    gfx::BlitArea area{*sx, *sy, *dx, *dy, *w, *h};
    if (clip) {
        const gfx::RegionRect r = clip->Rect();
        gfx::ClipBlitRect(&area,
                          {.region = &r, .srcW = srcW, .srcH = srcH, .dstW = dstW, .dstH = dstH, .useClip = true});
    }
    // Runs with or without a region, since the limits of source and destination hold in both
    // cases.
    gfx::ClipBlitRect(&area, {.srcW = srcW, .srcH = srcH, .dstW = dstW, .dstH = dstH});
    *sx = area.sx, *sy = area.sy, *dx = area.dx, *dy = area.dy, *w = area.w, *h = area.h;
    // A source start that is still negative moves the destination along: sx = -3, dx = 10, w = 20
    // becomes sx = 0, dx = 13, w = 17. The source position must be zeroed last, because the two
    // steps before it use its value.
    if (*sx < 0) *dx -= *sx, *w += *sx, *sx = 0;
    if (*sy < 0) *dy -= *sy, *h += *sy, *sy = 0;
    return *w > 0 && *h > 0;
}

}  // namespace

// The compose bitmap and the display's picture share one coordinate system, so the same x and y
// serve as source and destination.
void PresentComposedRect(display::DisplayRecord* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    display::UpdateDisplayRect(d->composeBitmap, x, y, d, x, y, w, h, 0);
}

namespace {

int32_t ShownWidth(const image::BGPicNode* bg) { return bg ? bg->shownWidth : 0; }
int32_t ShownHeight(const image::BGPicNode* bg) { return bg ? bg->shownHeight : 0; }

void DrawShadow(tbLayer* layer, LayerFrame* f, gfx::BitmapHandle* dst, int32_t W, int32_t H,
                int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
    // The shadow is cast by the border when there is one, so the border has to exist before the
    // shadow is made. Only that side effect is wanted; the rectangle is discarded.
    if (layer->borderOn && !f->borderBitmap) {
        int32_t a, b, c, d;
        GetBorderRect(layer, f, &a, &b, &c, &d);
    }
    // The shadow plane is made once and stays with the frame. Later draws reuse it whatever
    // rectangle they cover, which is why it is built for the full size and not for the part being
    // redrawn.
    if (!f->shadowAlpha) {
        gfx::BitmapHandle *mask = nullptr, *alpha = nullptr;
        int32_t sx = 0, sy = 0, w, h;
        if (f->borderBitmap) {
            mask = f->borderMask;
            alpha = f->borderAlpha;
            w = f->borderWidth;
            h = f->borderHeight;
        } else {
            LayerImage img;
            if (GetLayerImage(layer, f, true, true, -1, &img)) return;
            mask = img.mask;
            alpha = img.alpha;
            w = f->width;
            h = f->height;
            if (UsesSourceOffset(layer->type) && !img.fromCache && img.bitmap != f->bitmap &&
                img.bitmap != f->workBitmap)
                sx = f->srcX, sy = f->srcY;
        }
        // The top byte of the shadow colour is its transparency: 0x80 gives an opacity of 127. A
        // non-zero shadowFade is stored one too high, so that 0 can mean no fade; a fade of 128
        // scales that 127 to 127 * 127 / 255, cut to 63.
        int32_t opacity = 255 - int32_t(layer->shadowColor >> 24);
        if (layer->shadowFade) opacity = int32_t(opacity * (layer->shadowFade - 1) / 255.0);
        f->shadowAlpha = gfx::MakeShadowAlpha(alpha, alpha ? nullptr : mask, sx, sy, w, h,
                                              uint8_t(std::clamp(opacity, 0, 255)), false, false, layer->shadowRadius,
                                              layer->shadowSigma);
        if (!f->shadowAlpha) return;
    }
    int32_t x, y, w, h;
    GetShadowRect(layer, f, &x, &y, &w, &h);
    if (!RectsIntersect(x, y, w, h, rx, ry, rw, rh)) return;
    const auto [ix, iy, iw, ih] = IntersectRect({x, y, w, h}, {rx, ry, rw, rh});
    const uint32_t colour = layer->shadowColor & 0xFFFFFF;
    // The caller has already narrowed the rectangle to the region's bounds, so a region without a
    // mask needs nothing more and the shadow can be drawn directly.
    if (!f->clipRegion || !f->clipRegion->mask) {
        gfx::BltAlphaChannelClipped({.alpha = f->shadowAlpha, .ax = ix - x, .ay = iy - y, .dst = dst, .dx = ix,
                                     .dy = iy, .w = iw, .h = ih, .srcW = w, .srcH = h, .dstW = W, .dstH = H,
                                     .argb = colour, .mode = 1, .opacity = 255});
        return;
    }
    // A shaped region has to cut the shadow pixel by pixel. The shadow is therefore drawn as an
    // image: a bitmap filled with its colour, with the shadow plane as alpha. The transparency
    // passed is 0 because the opacity is already worked into that plane.
    gfx::BitmapHandle* fill = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (!fill) return;
    gfx::FillBitmapRect(fill, 0, 0, w, h, colour);
    CompositeLayerImage({.src = fill, .sx = ix - x, .sy = iy - y, .srcW = w, .srcH = h,
                         .dst = dst, .dx = ix, .dy = iy, .dstW = W, .dstH = H, .w = iw, .h = ih,
                         .alpha = f->shadowAlpha, .clip = f->clipRegion},
                        0);
    gfx::FreeColorBitmap(fill);
}

// True for a shape or path that has no fill and is drawn in the border's own colour. Layers with
// neither record give false.
bool OutlineInBorderColour(const tbLayer* layer, LayerFrame* f) {
    const uint32_t type = layer->type;
    if (const ShapeFrameRecord* shape = ShapeRecordOf(type, f))
        return shape->fill.fillStyle == FILLNONE && shape->color == layer->borderColor;
    if (const PathFrameRecord* path = PathRecordOf(type, f))
        return path->fill.fillStyle == FILLNONE && path->color == layer->borderColor;
    return false;
}

// Draws one frame from back to front: shadow, border, image. Each part is cut to the rectangle
// separately, because shadow and border can reach into it while the image does not.
void DrawLayer(tbLayer* layer, LayerFrame* f, gfx::BitmapHandle* dst, int32_t W, int32_t H,
               int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t rx = x, ry = y, rw = w, rh = h, ux = 0, uy = 0;
    // Everything below uses the rectangle narrowed to the region's bounds. The shifts returned in
    // ux and uy are not needed, as each part works out its source position from its own corner.
    ClipRectToRegionBounds(f->clipRegion, &rx, &ry, &ux, &uy, &rw, &rh);
    if (rw <= 0 || rh <= 0) return;
    // Comes before the drawing steps because those may be given cached planes by GetLayerImage.
    UpdateFilterCache(layer, f, true);
    if (layer->shadowOn) DrawShadow(layer, f, dst, W, H, rx, ry, rw, rh);
    if (layer->borderOn) {
        int32_t bx, by, bw, bh;
        GetBorderRect(layer, f, &bx, &by, &bw, &bh);
        if (f->borderBitmap && RectsIntersect(bx, by, bw, bh, rx, ry, rw, rh)) {
            const auto [ix, iy, iw, ih] = IntersectRect({bx, by, bw, bh}, {rx, ry, rw, rh});
            // This is an opacity, while CompositeLayerImage takes a transparency, hence the 255 -
            // o in the call. With a layer transparency of 55 it starts at 200; a borderFade of 128
            // makes it 127 * 200 / 255 = 99, so 156 is passed.
            int32_t o = 255 - layer->transparency;
            if (layer->borderFade) o = ((layer->borderFade - 1) * o) / 255;
            CompositeLayerImage({.src = f->borderBitmap, .sx = ix - bx, .sy = iy - by, .srcW = bw, .srcH = bh,
                                 .dst = dst, .dx = ix, .dy = iy, .dstW = W, .dstH = H, .w = iw, .h = ih,
                                 .mask = f->borderMask, .alpha = f->borderAlpha, .clip = f->clipRegion},
                                255 - o);
        }
        // An outline-only shape in the border colour lies hidden under its border.
        if (OutlineInBorderColour(layer, f)) return;
    }
    if (!RectsIntersect(f->left, f->top, f->width, f->height, rx, ry, rw, rh)) return;
    const auto [ix, iy, iw, ih] = IntersectRect({f->left, f->top, f->width, f->height}, {rx, ry, rw, rh});
    LayerImage img;
    if (GetLayerImage(layer, f, true, true, -1, &img) || !img.bitmap) return;
    // The source position is the distance from the frame's corner: for left = 10 and ix = 15 it is
    // 5. If the planes are the object's own and srcX is 40, it becomes 45.
    int32_t sx = ix - f->left, sy = iy - f->top;
    const bool objectPlanes = img.bitmap != f->bitmap && img.bitmap != f->workBitmap;
    if (UsesSourceOffset(layer->type) && !img.fromCache && objectPlanes) sx += f->srcX, sy += f->srcY;
    CompositeLayerImage({.src = img.bitmap, .sx = sx, .sy = sy, .srcW = img.width, .srcH = img.height,
                         .dst = dst, .dx = ix, .dy = iy, .dstW = W, .dstH = H, .w = iw, .h = ih,
                         .mask = img.mask, .alpha = img.alpha, .clip = f->clipRegion},
                        layer->transparency);
}

}  // namespace

void DrawOnScreenSprites(image::BGPicNode* bgpic, gfx::BitmapHandle* dst, int32_t x, int32_t y, int32_t w,
                         int32_t h) {
    if (!bgpic || !dst || w <= 0 || h <= 0) return;
    const int32_t W = bgpic->shownWidth, H = bgpic->shownHeight;
    for (const image::OnScreenSprite* e = image::FirstOnScreenSprite(bgpic); e; e = e->next) {
        const auto* node = static_cast<const SpriteNode*>(e->sprite);
        SpriteFrame f;
        // The entry counts frames from 1, GetSpriteFrame from 0. An entry without sprite, frame or
        // bitmap is skipped and the remaining ones are still drawn.
        if (!node || !GetSpriteFrame(node, e->frame - 1, &f) || !f.bitmap) continue;
        // The part of the sprite inside the redrawn rectangle.
        const int64_t x1 = std::max<int64_t>(e->x, x), y1 = std::max<int64_t>(e->y, y);
        // The sums are made in 64 bits so that a far-off position cannot overflow. A sprite at x =
        // -20, 50 wide, in a redraw from 0 to 100 gives x1 = 0 and x2 = 30, so 30 columns are
        // drawn starting at source column 20.
        const int64_t x2 = std::min<int64_t>(int64_t{e->x} + e->width, int64_t{x} + w);
        const int64_t y2 = std::min<int64_t>(int64_t{e->y} + e->height, int64_t{y} + h);
        if (x1 >= x2 || y1 >= y2) continue;
        DrawImageThrough({.src = f.bitmap, .sx = int32_t(x1 - e->x), .sy = int32_t(y1 - e->y), .srcW = node->width,
                          .srcH = node->height, .dst = dst, .dx = int32_t(x1), .dy = int32_t(y1), .dstW = W, .dstH = H,
                          .w = int32_t(x2 - x1), .h = int32_t(y2 - y1), .mask = f.mask, .alpha = f.alpha,
                          .clip = e->clipRegion});
    }
}

uint64_t CompositionCount() { return g_compositions; }

// Draws an image at full strength, choosing the blit by what limits it. A shaped region comes
// first, then alpha, then mask, then a plain copy; if both alpha and mask are given, the mask is
// ignored.
void DrawImageThrough(const ImageDraw& draw) {
    gfx::BitmapHandle *src = draw.src, *dst = draw.dst, *mask = draw.mask, *alpha = draw.alpha;
    int32_t sx = draw.sx, sy = draw.sy, dx = draw.dx, dy = draw.dy, w = draw.w, h = draw.h;
    const int32_t srcW = draw.srcW, srcH = draw.srcH, dstW = draw.dstW, dstH = draw.dstH;
    const display::ClipRegion* clip = draw.clip;
    if (!src || !dst || !ClipDraw(clip, &sx, &sy, &dx, &dy, &w, &h, srcW, srcH, dstW, dstH)) return;
    if (clip && clip->mask) {
        gfx::BitmapHandle* cover = ShapedCoverage(mask, alpha, sx, sy, dx, dy, w, h, clip);
        // The coverage starts at (0, 0) while the source starts at (sx, sy). The source part is
        // copied to a bitmap of its own so that both can be addressed by the same position. If
        // either cannot be made, nothing is drawn.
        gfx::BitmapHandle* part = cover ? gfx::AllocColorBitmap(w, h, 0, nullptr) : nullptr;
        if (part) {
            gfx::BlitBitmap(src, sx, sy, part, 0, 0, w, h);
            gfx::BlitBitmapAlpha(part, 0, 0, dst, dx, dy, w, h, cover);
        }
        gfx::FreeColorBitmap(part);
        gfx::FreeAlphaChannel(cover);
        return;
    }
    if (alpha)
        gfx::BlitBitmapAlpha(src, sx, sy, dst, dx, dy, w, h, alpha);
    else if (mask)
        gfx::BlitBitmapMasked(src, sx, sy, dst, dx, dy, w, h, mask);
    else
        gfx::BlitBitmap(src, sx, sy, dst, dx, dy, w, h);
}

// Draws an image with a transparency from 0 (full strength, left to DrawImageThrough) to 255
// (nothing drawn). Values outside that range act like the nearer end. In between, 55 becomes a mix
// level of 200.
void CompositeLayerImage(const ImageDraw& draw, int32_t transparency) {
    if (transparency <= 0) {
        DrawImageThrough(draw);
        return;
    }
    gfx::BitmapHandle *src = draw.src, *dst = draw.dst, *mask = draw.mask, *alpha = draw.alpha;
    int32_t sx = draw.sx, sy = draw.sy, dx = draw.dx, dy = draw.dy, w = draw.w, h = draw.h;
    const int32_t srcW = draw.srcW, srcH = draw.srcH, dstW = draw.dstW, dstH = draw.dstH;
    const display::ClipRegion* clip = draw.clip;
    if (transparency >= 255) return;
    if (!src || !dst || !ClipDraw(clip, &sx, &sy, &dx, &dy, &w, &h, srcW, srcH, dstW, dstH)) return;
    const int32_t level = 255 - transparency;
    // A mix that fails (no lock on a bitmap) leaves that rectangle as it was for this frame.
    if (!clip || !clip->mask) {
        (void)gfx::MixBitmaps({.destination = dst, .source = src, .sourceMask = alpha ? nullptr : mask, .dx = dx,
                               .dy = dy, .sx = sx, .sy = sy, .width = w, .height = h, .level = level,
                               .sourceAlpha = alpha, .alphaWidth = srcW, .alphaHeight = srcH});
        return;
    }
    // The mix takes no region, so with a shaped one it is done on a copy. The destination part is
    // copied out, the source is mixed into the copy, and the copy is drawn back through the
    // region.
    gfx::BitmapHandle* part = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (!part) return;
    // The copy must hold the destination first: the mix blends with it, and pixels the source does
    // not cover have to return unchanged.
    gfx::BlitBitmap(dst, dx, dy, part, 0, 0, w, h);
    if (alpha) {
        // MixBitmaps addresses the alpha channel by source position: give it
        // the part of the alpha channel this rectangle uses.
        gfx::BitmapHandle* piece = gfx::AllocAlphaChannel(w, h, false, nullptr, 0);
        if (piece) {
            gfx::BlitAlphaPlane(alpha, sx, sy, piece, 0, 0, w, h, 0, 0);
            gfx::BitmapHandle* srcPart = gfx::AllocColorBitmap(w, h, 0, nullptr);
            if (srcPart) {
                gfx::BlitBitmap(src, sx, sy, srcPart, 0, 0, w, h);
                (void)gfx::MixBitmaps({.destination = part, .source = srcPart, .width = w, .height = h, .level = level,
                                       .sourceAlpha = piece, .alphaWidth = w, .alphaHeight = h});
            }
            gfx::FreeColorBitmap(srcPart);
        }
        gfx::FreeAlphaChannel(piece);
    } else {
        // The mask is addressed by source position as well.
        gfx::BitmapHandle* srcPart = gfx::AllocColorBitmap(w, h, 0, nullptr);
        gfx::BitmapHandle* maskPart = mask && srcPart ? gfx::AllocMask(nullptr, w, h, true, nullptr, 0) : nullptr;
        // Without its mask part a masked source would be mixed in as a full rectangle, so in that
        // case the mix is left out and the copy stays equal to the destination.
        if (srcPart && (!mask || maskPart)) {
            gfx::BlitBitmap(src, sx, sy, srcPart, 0, 0, w, h);
            if (maskPart) gfx::BlitMaskToMask(mask, sx, sy, maskPart, 0, 0, w, h, 0, nullptr, 0);
            (void)gfx::MixBitmaps({.destination = part, .source = srcPart, .sourceMask = maskPart, .width = w,
                                   .height = h, .level = level, .alphaWidth = w, .alphaHeight = h});
        }
        gfx::FreeMask(maskPart);
        gfx::FreeColorBitmap(srcPart);
    }
    // No mask or alpha is passed, as the mix has applied them already. The source position stays 0
    // because the copy begins at the clipped corner; only the region still has to cut the result.
    DrawImageThrough({.src = part, .srcW = w, .srcH = h, .dst = dst, .dx = dx, .dy = dy, .dstW = dstW,
                      .dstH = dstH, .w = w, .h = h, .clip = clip});
    gfx::FreeColorBitmap(part);
}

// Rebuilds one rectangle of a picture in dst. Width and height must be positive and x and y must
// not be negative; such calls are reported on the console and dropped, so callers clip first.
// Parts beyond the right and bottom edges are cut off silently.
void RedrawRect(display::DisplayRecord* display, image::BGPicNode* bgpic, gfx::BitmapHandle* dst,
                int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags) {
    if (w <= 0 || h <= 0) {
        kernel::ConsolePrintf("ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n");
        return;
    }
    if (x < 0 || y < 0) {
        kernel::ConsolePrintf("ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n");
        return;
    }
    if (!dst) {
        kernel::ConsolePrintf("ERROR! REDRAW CALLED WITHOUT DSTBM\n");
        return;
    }
    if (!bgpic) return;
    // The own-size mode switches three things together: the limits, the background bitmap, and the
    // frame taken from each layer (current instead of shown).
    const bool ownSize = flags & REDRAW_OWNSIZE;
    const int32_t W = ownSize ? bgpic->ownWidth : bgpic->shownWidth;
    const int32_t H = ownSize ? bgpic->ownHeight : bgpic->shownHeight;
    // The sum is made in 64 bits to avoid overflow. For W = 640, x = 600 and w = 100 the width
    // becomes 40; an x beyond W makes it negative, which the next test catches.
    if (int64_t{x} + w > W) w = W - x;
    if (int64_t{y} + h > H) h = H - y;
    if (w <= 0 || h <= 0) return;
    if (!(flags & REDRAW_SPRITESONLY)) {
        gfx::BitmapHandle* background;
        if (ownSize)
            background = bgpic->own.bitmap;
        else if (flags & REDRAW_SHOWNBACKGROUND)
            background = bgpic->shown.bitmap;
        else if (display && ((flags & REDRAW_SCREENBACKGROUND) || bgpic == display->bgpic))
            background = display->screenBitmap;
        else
            background = bgpic->shown.bitmap;
        // When dst is the background bitmap itself there is nothing to copy, and the layers are
        // drawn straight onto it.
        if (background && background != dst) gfx::BlitBitmap(background, x, y, dst, x, y, w, h);
        // The layers whose area meets the rectangle, from the index; every
        // layer when the index gives none (few layers, or most meet it).
        std::vector<tbLayer*> meeting;
        // The index keeps areas of shown frames, so it cannot answer for an own-size redraw, which
        // uses current frames. Layers it returns still go through the visibility test.
        if (!ownSize && IndexedLayersMeeting(bgpic, {x, y, w, h}, ShownArea, &meeting)) {
            for (tbLayer* layer : meeting)
                if (Visible(layer) && layer->shown) DrawLayer(layer, layer->shown, dst, W, H, x, y, w, h);
        } else {
            for (tbLayer* layer = FirstLayer(bgpic); layer; layer = NextLayer(layer)) {
                if (!Visible(layer)) continue;
                LayerFrame* f = ownSize ? layer->current : layer->shown;
                if (f) DrawLayer(layer, f, dst, W, H, x, y, w, h);
            }
        }
    }
    // A redraw without sprites ends before the counter, so CompositionCount leaves it out.
    if (flags & REDRAW_NOSPRITES) return;
    g_compositions++;
    DrawOnScreenSprites(bgpic, dst, x, y, w, h);
}

// Composes the whole shown picture without sprites and copies the result into the screen bitmap.
// RedrawRect uses that bitmap as the background for the display's own picture, so sprites must not
// be part of it.
void ComposeIntoScreen(display::DisplayRecord* d, image::BGPicNode* bg) {
    if (!d->composeBitmap || !bg->shownWidth || !bg->shownHeight) return;
    RedrawRect(d, bg, d->composeBitmap, 0, 0, bg->shownWidth, bg->shownHeight, REDRAW_NOSPRITES);
    // The compose bitmap has just been redrawn in full. RefreshLayer tests this field before it
    // draws a masked image on top of that bitmap.
    d->composeBehind = 0;
    if (d->screenBitmap)
        gfx::BlitBitmap(d->composeBitmap, 0, 0, d->screenBitmap, 0, 0, bg->shownWidth, bg->shownHeight);
    PresentComposedRect(d, 0, 0, bg->shownWidth, bg->shownHeight);
}

// Recomposes one rectangle and presents it. It does nothing unless the current display has both a
// background picture and a compose bitmap.
void RefreshDisplayRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d || !d->bgpic || !d->composeBitmap) return;
    image::BGPicNode* bg = d->bgpic;
    if (!(int64_t{x} + w > 0 && x < bg->shownWidth && int64_t{y} + h > 0 && y < bg->shownHeight)) return;
    // Clipping is required and not just a saving: RedrawRect refuses negative coordinates, so a
    // rectangle reaching over the left or top edge would otherwise not be drawn at all.
    ClipRectToBounds(bg->shownWidth, bg->shownHeight, &x, &y, &w, &h);
    if (w <= 0 || h <= 0) return;
    RedrawRect(d, bg, d->composeBitmap, x, y, w, h, 0);
    PresentComposedRect(d, x, y, w, h);
}

// The output type decides when a change becomes visible: output to the display refreshes at once,
// output to a background picture queues the rectangle in the refresh list, and other types ignore
// the call.
void MarkDirtyRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return;
    if (d->output.outputType == display::kOutputDisplay)
        RefreshDisplayRect(x, y, w, h);
    else if (d->output.outputType == display::kOutputBGPic)
        AddRefreshRect(&d->refreshList, x, y, w, h, 1);
}

void AddDirtyRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    display::DisplayRecord* d = display::CurrentDisplay();
    image::BGPicNode* bg = CurrentBGPic();
    if (!d || !bg) return;
    // A rectangle that covers the picture's own size marks the list as full instead of adding an
    // entry. Its size counts from (x, y), so the test asks for a corner at or before the origin as
    // well.
    if (x <= 0 && y <= 0 && w >= bg->ownWidth && h >= bg->ownHeight)
        MarkRefreshListFull(&d->refreshList);
    else
        AddRefreshRect(&d->refreshList, x, y, w, h, 0);
}

// Queues the area of the given frame, which need not be the shown one, with its border and shadow
// included.
void AddLayerDirtyRect(RefreshList* list, tbLayer* layer, LayerFrame* frame) {
    int32_t x, y, w, h;
    GetLayerBounds(layer, frame, &x, &y, &w, &h);
    AddRefreshRect(list, x, y, w, h, 1);
}

// Presents what the list has collected. The list itself is left as it is, so emptying it is up to
// the caller.
void FlushDirtyRects(RefreshList* list) {
    if (IsRefreshListFull(list)) {
        // A full list stands for the whole picture, whatever entries it holds.
        display::DisplayRecord* d = display::CurrentDisplay();
        if (d && d->bgpic) RefreshDisplayRect(0, 0, d->bgpic->shownWidth, d->bgpic->shownHeight);
        return;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        const DirtyRect& r = list->rects[i];
        if (r.x1 == kMergedAway) continue;
        // The corners are inclusive: x1 = 10 and x2 = 19 make a width of 10. The difference is
        // taken in 64 bits before it is narrowed.
        RefreshDisplayRect(r.x1, r.y1, int32_t(int64_t{r.x2} - r.x1 + 1), int32_t(int64_t{r.y2} - r.y1 + 1));
    }
}

int32_t IsLayerUncovered(image::BGPicNode*, tbLayer* layer) {
    const LayerFrame* f = layer->shown;
    // A layer that shows nothing counts as uncovered.
    if (!f) return 1;
    // Many layers: the index of areas answers, else the layers above are walked.
    const int32_t met = IndexedLayerMetAbove(layer, {f->left, f->top, f->width, f->height}, ShownArea,
                                             [](const tbLayer* l) { return Visible(l) && l->shown != nullptr; });
    // A negative result means the index gave no answer, and only then are the layers walked. Zero
    // or more is final: 0 says that no visible layer above meets the frame.
    if (met >= 0) return met ? 0 : 1;
    for (tbLayer* above = NextLayer(layer); above; above = NextLayer(above)) {
        if (above->hidden || above->deferred || above->type == LAYER_NOOBJECT || !above->shown) continue;
        // The whole of what the layer above draws counts, its border and
        // shadow included, not only its image.
        int32_t x, y, w, h;
        GetLayerBounds(above, above->shown, &x, &y, &w, &h);
        if (RectsIntersect(x, y, w, h, f->left, f->top, f->width, f->height)) return 0;
    }
    return 1;
}

bool TransitionRunning(image::BGPicNode* bgpic) { return IndexedEffectRunning(bgpic); }

// Brings a changed layer to the display. The normal way marks its whole bounds for recomposition.
// The fast way draws just the image, and falls back to marking the clipped rectangle whenever the
// result could differ from a full composition.
void RefreshLayer(tbLayer* layer, bool fast) {
    // Comes before every early return, so that the index learns of the change even when nothing is
    // drawn.
    NoteLayerAreaChanged(layer);
    LayerFrame* f = layer->shown;
    if (!f) return;
    if (!fast) {
        int32_t x, y, w, h;
        GetLayerBounds(layer, f, &x, &y, &w, &h);
        MarkDirtyRect(x, y, w, h);
        return;
    }
    if (layer->hidden) return;
    display::DisplayRecord* d = display::CurrentDisplay();
    image::BGPicNode* bg = CurrentBGPic();
    if (!d || !bg) return;
    int32_t sx = 0, sy = 0, dx = f->left, dy = f->top, w = f->width, h = f->height;
    if (!ClipDraw(f->clipRegion, &sx, &sy, &dx, &dy, &w, &h, f->width, f->height, ShownWidth(bg), ShownHeight(bg)))
        return;
    // The shortcuts below work on rectangles only; a shaped region is left to the normal
    // composition, which can cut by its mask.
    if (f->clipRegion && f->clipRegion->mask) {
        MarkDirtyRect(dx, dy, w, h);
        return;
    }
    LayerImage img;
    // The shortcut needs an image without alpha or transparency, no layer drawn over it, and
    // output going to the display that shows this very picture. A masked image also needs an
    // up-to-date compose bitmap, because the pixels around it are presented from there.
    if (GetLayerImage(layer, f, true, true, -1, &img) || !img.bitmap || img.alpha || layer->transparency != 0 ||
        !IsLayerUncovered(bg, layer) || d->output.outputType != display::kOutputDisplay || !d->composeBitmap ||
        bg != d->bgpic || (img.mask && d->composeBehind)) {
        MarkDirtyRect(dx, dy, w, h);
        return;
    }
    if (UsesSourceOffset(layer->type) && !img.fromCache && img.bitmap != f->bitmap && img.bitmap != f->workBitmap)
        sx += f->srcX, sy += f->srcY;
    const bool scaled = d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight;
    // An opaque, unscaled image replaces each pixel of its rectangle, so it goes straight to the
    // display and the compose bitmap is not written.
    if (!img.mask && !scaled) {
        display::UpdateDisplayRect(img.bitmap, sx, sy, d, dx, dy, w, h, 0);
        return;
    }
    // No region is passed here: ClipDraw has already applied its bounds, and shaped regions have
    // left above.
    DrawImageThrough({.src = img.bitmap, .sx = sx, .sy = sy, .srcW = img.width, .srcH = img.height,
                      .dst = d->composeBitmap, .dx = dx, .dy = dy, .dstW = ShownWidth(bg), .dstH = ShownHeight(bg),
                      .w = w, .h = h, .mask = img.mask});
    PresentComposedRect(d, dx, dy, w, h);
}

// Returns the rectangle of the border image, building that image on the first call and keeping it
// in the frame. With left = 100 and borderDX = 5 the border starts at x = 95.
void GetBorderRect(tbLayer* layer, LayerFrame* f, int32_t* x, int32_t* y, int32_t* w,
                   int32_t* h) {
    if (!f->borderBitmap) {
        BorderImage b;
        // On failure the frame's own rectangle is reported and borderBitmap stays null. The next
        // call therefore tries again, and callers that want to draw the border have to test the
        // bitmap.
        if (BuildBorderImage(layer, f, layer->borderColor, layer->borderSize, &b)) {
            *x = f->left, *y = f->top, *w = f->width, *h = f->height;
            return;
        }
        f->borderDX = b.dx;
        f->borderDY = b.dy;
        f->borderWidth = b.width;
        f->borderHeight = b.height;
        // From here on the frame holds the planes, and the non-null bitmap is what marks the
        // border as built.
        f->borderBitmap = b.bitmap;
        f->borderMask = b.mask;
        f->borderAlpha = b.alpha;
    }
    *x = f->left - f->borderDX;
    *y = f->top - f->borderDY;
    *w = f->borderWidth;
    *h = f->borderHeight;
}

// Starts from the border's rectangle, or the frame's without a border, widens it by the radius on
// each side and moves it by the shadow's size. A 50 x 50 frame at (100, 100) with radius 4, size
// 10 and direction 3 gives 58 x 58 at (106, 106). DrawShadow takes this size as that of the shadow
// plane, so the two have to agree.
void GetShadowRect(tbLayer* layer, LayerFrame* f, int32_t* x, int32_t* y, int32_t* w,
                   int32_t* h) {
    const int32_t r = int32_t(layer->shadowRadius);
    if (layer->borderOn)
        GetBorderRect(layer, f, x, y, w, h);
    else
        *x = f->left, *y = f->top, *w = f->width, *h = f->height;
    *x -= r;
    *y -= r;
    *w += 2 * r;
    *h += 2 * r;
    // The distance is scaled only while layer scaling is on and both scale sizes are set; the
    // radius is left as it is.
    double fx = 1.0, fy = 1.0;
    if (display::DisplayRecord* d = display::CurrentDisplay(); d && d->scale.layerScale && d->scale.scaleWidth && d->scale.scaleHeight)
        fx = d->scale.scaleFactorX, fy = d->scale.scaleFactorY;
    const int32_t dx = int32_t(layer->shadowSize * fx), dy = int32_t(layer->shadowSize * fy);
    // Directions run clockwise in steps of 45 degrees from 0, straight up; even numbers move along
    // one axis, odd ones along both. Another value leaves the shadow centred behind the layer.
    switch (layer->shadowDir) {
        case 0: *y -= dy; break;
        case 1: *y -= dy, *x += dx; break;
        case 2: *x += dx; break;
        case 3: *y += dy, *x += dx; break;
        case 4: *y += dy; break;
        case 5: *y += dy, *x -= dx; break;
        case 6: *x -= dx; break;
        case 7: *y -= dy, *x -= dx; break;
        default: break;
    }
}

// Gives the rectangle around everything the frame draws: the image joined with its border and
// shadow, as far as they are switched on. Callers should expect side effects, as the border image
// may be built and the area of a shown frame is passed to the index.
void GetLayerBounds(tbLayer* layer, LayerFrame* f, int32_t* x, int32_t* y, int32_t* w,
                    int32_t* h) {
    *x = f->left, *y = f->top, *w = f->width, *h = f->height;
    int32_t bx, by, bw, bh;
    if (layer->borderOn) {
        GetBorderRect(layer, f, &bx, &by, &bw, &bh);
        UnionRect(x, y, w, h, bx, by, bw, bh);
    }
    if (layer->shadowOn) {
        GetShadowRect(layer, f, &bx, &by, &bw, &bh);
        UnionRect(x, y, w, h, bx, by, bw, bh);
    }
    // The area of what the layer shows, as it is now: the index keeps it.
    if (f == layer->shown) NoteLayerArea(layer, {*x, *y, *w, *h});
}

// Records the area a layer occupies as inclusive corners: x = 10 and w = 20 store 10 and 29. The
// corners are left untouched if the layer shows nothing, there is no current picture, or the area
// lies wholly outside it, so the caller must set them beforehand. *handled becomes 1 in all these
// cases.
void StoreLayerMoveBounds(tbLayer* layer, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2,
                          int32_t* handled) {
    image::BGPicNode* bg = CurrentBGPic();
    if (layer->shown && bg) {
        int32_t x, y, w, h;
        GetLayerBounds(layer, layer->shown, &x, &y, &w, &h);
        if (int64_t{x} + w > 0 && x < bg->shownWidth && int64_t{y} + h > 0 && y < bg->shownHeight) {
            *x1 = x;
            *y1 = y;
            *x2 = int32_t(std::min<int64_t>(int64_t{x} + w - 1, INT32_MAX));
            *y2 = int32_t(std::min<int64_t>(int64_t{y} + h - 1, INT32_MAX));
        }
    }
    *handled = 1;
}

}  // namespace tb::layers
