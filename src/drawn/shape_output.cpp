// Where shapes and lines go: straight into the current output (display,
// selected brush, mask or alpha channel, background picture), through the
// fast box path where a plain box allows it, or as a shape layer of the
// current background picture; and the shape layers' drawing routines that
// the layer engine calls to render a layer again.
#include <functional>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scene/records/display.h"
#include "scene/compositor/sprite_areas.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/screen.h"
#include "draw/composite.h"
#include "draw/lines.h"
#include "draw/renderer.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/raster/geometry.h"
#include "scene/drawing/clip_region.h"
#include "scene/compositor/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "stdlib/system/system_library.h"
#include "common/error_codes.h"
#include "kernel/applet_version.h"
#include "kernel/runtime_state.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/filters.h"
#include "scene/layers/frame_records.h"
#include "drawn/shape_output.h"
#include "drawn/direct_output.h"
#include "drawn/drawn_layers.h"
#include "drawn/stroke_params.h"

namespace tb::drawn {

namespace {

using display::DisplayRecord;
using gfx::BitmapHandle;

// One per process: a switch tests turn off to compare the fast box path with the general one.
bool g_fastBoxEnabled = true;
// Limit for positions and line ends, 2^28. The distance between two of them is at most 2^29, and a
// position plus a box side of 2^29 is about 805 million, well below INT32_MAX.
constexpr int32_t kFar = 1 << 28;


draw::Matrix2 MatrixOf(const layers::TransformRecord& t) { return {t.m11, t.m12, t.m21, t.m22}; }

// Reads a runtime attribute as an int. The fallback covers a failed read only; a stored negative
// value comes back as it is, and the alpha intensity callers test for that themselves.
int32_t RuntimeInt(uint32_t tag, int32_t fallback) {
    kernel::AttrValue v = 0;
    if (!kernel::GetRuntimeAttr(nullptr, tag, &v)) return fallback;
    return int32_t(intptr_t(v));
}

// The engine's parameters kept with a shape layer, copied byte for byte;
// a private copy of the texture's pixels may follow.
struct EngineParams {
    // Twenty 4-byte fields, 80 bytes, start the block and the texture words follow at once: a 2 x
    // 2 texture makes a block of 96 bytes. The struct goes in and out by memcpy, so it must stay
    // trivially copyable and hold no pointers.
    uint32_t version = 1;
    int32_t lineBased = 0;
    int32_t radiusX = 0, radiusY = 0, startAngle = 0, endAngle = 360, clockwise = 1;
    int32_t corners[4] = {};
    int32_t edgeSize = 2;
    uint32_t edgeColor = 0;
    int32_t shadowSize = 4;
    uint32_t shadowDirection = 3;
    uint32_t shadowColor = 0;
    int32_t lineWidth = 1;
    int32_t thickness = 1;
    int32_t textureWidth = 0, textureHeight = 0;  // ARGB words follow
};

// The style's texture: the brush (or a layer's private copy of its pixels),
// scaled when the matrix is a pure scale, tiled from the texture offsets.
struct TextureSource {
    // Borrowed, not owned: the pixels lie in a layer's frame and must outlive the drawing. The
    // sizes below count only with pixels set; with a null pointer TextureFill takes the brush's
    // own size.
    const uint32_t* pixels = nullptr;  // private copy, or null: the brush
    int32_t width = 0, height = 0;
};

// Copies the whole brush as ARGB words. The sizes are written only on success, and a brush without
// a bitmap or with an empty size gives ERR_WRONGUSAGE.
ErrorCode ReadTextureBrush(const kernel::ObjectID& id, std::vector<uint32_t>* argb, int32_t* w,
                           int32_t* h) {
    image::BrushNode* brush = nullptr;
    if (const ErrorCode err = image::FindBrush(&id, &brush, 0)) return err;
    if (!brush->bitmap || brush->width <= 0 || brush->height <= 0) return ERR_WRONGUSAGE;
    uint32_t* px = gfx::ReadBitmapRect(brush->bitmap, 0, 0, brush->width, brush->height, gfx::kLockRead);
    if (!px) return ERR_MEM;
    try {
        // The vector may throw when memory runs out; catching that here frees the pixel buffer and
        // turns the exception into ERR_MEM.
        argb->assign(px, px + size_t(brush->width) * size_t(brush->height));
    } catch (...) {
        std::free(px);
        return ERR_MEM;
    }
    std::free(px);
    *w = brush->width;
    *h = brush->height;
    return ERR_NONE;
}

// Gets the texture, scales it if the matrix asks for that, then tiles it over the w x h rectangle
// at x/y of dst. Tiles are counted from that rectangle's own corner plus the style's offsets, not
// from the bitmap's origin.
ErrorCode TextureFill(const TextureSource& src, BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h,
                      const draw::DrawStyle& style, const draw::Matrix2* m) {
    if (w <= 0 || h <= 0) return ERR_NONE;
    std::vector<uint32_t> tex;
    int32_t tw = src.width, th = src.height;
    if (src.pixels) {
        tex.assign(src.pixels, src.pixels + size_t(tw) * size_t(th));
    } else if (const ErrorCode err = ReadTextureBrush(style.textureBrush, &tex, &tw, &th)) {
        return err;
    }
    // Only a matrix without off-diagonal parts scales the texture; a turned one leaves it
    // unscaled. The factors go through fabs, so a negative factor changes the size but does not
    // flip the pattern, and a mere -1 changes nothing.
    if (m && m->m1 == 0.0 && m->m2 == 0.0 && (std::fabs(m->m0) != 1.0 || std::fabs(m->m3) != 1.0)) {
        const int32_t sw = int32_t(std::fabs(m->m0) * tw), sh = int32_t(std::fabs(m->m3) * th);
        if (sw < 1 || sh < 1) return ERR_NONE;
        // Caps the scaled copy at 2^26 pixels, 256 MB of ARGB words; the product is formed in 64
        // bits so that it cannot wrap before the test.
        if (int64_t(sw) * sh > (int64_t(1) << 26)) return ERR_MEM;
        std::vector<uint32_t> scaled(size_t(sw) * size_t(sh));
        // Nearest-neighbour sampling: with tw = 4 and a factor of 2, sw is 8 and column 5 reads
        // source column 5 * 4 / 8 = 2. The quotient stays below tw because i stays below sw.
        for (int32_t j = 0; j < sh; ++j)
            for (int32_t i = 0; i < sw; ++i)
                scaled[size_t(j) * sw + i] = tex[size_t(int64_t(j) * th / sh) * tw + size_t(int64_t(i) * tw / sw)];
        tex.swap(scaled);
        tw = sw;
        th = sh;
    }
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    // The % operator keeps the sign of its left side, so n is added before a second %: v = -3 and
    // n = 8 go through -3 and 5 to 5. Negative texture offsets therefore still give a valid index.
    auto wrap = [](int64_t v, int32_t n) { return int32_t(((v % n) + n) % n); };
    for (int32_t j = 0; j < h; ++j) {
        const int32_t ty = wrap(int64_t(j) + style.textureY, th);
        for (int32_t i = 0; i < w; ++i) out[size_t(j) * w + i] = tex[size_t(ty) * tw + wrap(int64_t(i) + style.textureX, tw)];
    }
    gfx::WriteARGBToBitmap(out.data(), 0, 0, uint32_t(w) * 4, dst, x, y, w, h);
    return ERR_NONE;
}

// The lambda copies src by value, but that copies the pixel pointer and not the pixels: these must
// stay alive until the renderer has finished with the filler.
draw::TextureFiller FillerFor(const TextureSource& src) {
    return [src](BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h, const draw::DrawStyle& s,
                 const draw::Matrix2* m) { return TextureFill(src, dst, x, y, w, h, s, m); };
}

// The output area: the active clip region, else the picture's own size.
gfx::RegionRect OutputArea(const image::BGPicNode* node) {
    if (!node) return {0, 0, 0, 0};
    if (node->clipRegion) return node->clipRegion->Rect();
    return {0, 0, node->ownWidth, node->ownHeight};
}

// The shape frame of a new layer: the description and the style as drawn.
ErrorCode FillShapeFrame(layers::LayerFrame* frame, const draw::ShapeJob* job,
                         const LineCall* line, const draw::DrawStyle& style, uint32_t colour) {
    // Writes into the frame's own record as it goes. On an error the points already stored stay
    // with the frame, so the caller must free the frame, as AddShapeLayer does.
    layers::ShapeFrameRecord* r = static_cast<layers::ShapeFrameRecord*>(frame->variant);
    FillFromDrawStyle(style, &r->fill);
    r->color = colour;
    EngineParams p;
    CopyStroke(style, &p);
    if (job) {
        p.lineBased = job->lineBased;
        p.radiusX = job->desc.radiusX;
        p.radiusY = job->desc.radiusY;
        p.startAngle = job->desc.startAngle;
        p.endAngle = job->desc.endAngle;
        p.clockwise = job->desc.clockwise;
        std::memcpy(p.corners, job->desc.corners, sizeof p.corners);
        if (job->desc.type == draw::SHAPE_POLYGON && job->desc.pointCount > 0) {
            const size_t n = size_t(job->desc.pointCount);
            // A separate copy for the layer: the job only points at its caller's array, which need
            // not last beyond the call.
            r->points = static_cast<layers::ShapePoint*>(std::malloc(n * sizeof(layers::ShapePoint)));
            if (!r->points) return ERR_MEM;
            for (size_t i = 0; i < n; ++i) r->points[i] = {job->desc.points[i].x, job->desc.points[i].y};
            r->pointCount = job->desc.pointCount;
        }
    }
    if (line) {
        r->lineX1 = line->x1;
        r->lineY1 = line->y1;
        r->lineX2 = line->x2;
        r->lineY2 = line->y2;
        p.thickness = line->thickness;
    }
    // A textured shape keeps its own copy of the texture, so that the layer
    // can be drawn again after the script freed the brush.
    std::vector<uint32_t> tex;
    if (job && style.fillStyle == draw::FILLTEXTURE) {
        if (const ErrorCode err = ReadTextureBrush(style.textureBrush, &tex, &p.textureWidth, &p.textureHeight))
            return err;
    }
    const size_t bytes = sizeof p + tex.size() * sizeof(uint32_t);
    r->engine.data = static_cast<uint8_t*>(std::malloc(bytes));
    if (!r->engine.data) return ERR_MEM;
    r->engine.size = bytes;
    std::memcpy(r->engine.data, &p, sizeof p);
    if (!tex.empty()) std::memcpy(r->engine.data + sizeof p, tex.data(), tex.size() * sizeof(uint32_t));
    return ERR_NONE;
}

// Unpacks the block into p and points texture at the words behind it. A missing or short block
// returns false and leaves p untouched, so a caller's defaults survive. If the texture's sizes
// promise more words than the block holds, texture stays null and the call still succeeds.
bool ReadEngine(const layers::ShapeFrameRecord* r, EngineParams* p, const uint32_t** texture) {
    *texture = nullptr;
    if (!r || !r->engine.data || r->engine.size < sizeof(EngineParams)) return false;
    std::memcpy(p, r->engine.data, sizeof *p);
    const size_t words = size_t(std::max(0, p->textureWidth)) * size_t(std::max(0, p->textureHeight));
    // The pointer leads into the block itself, so it goes bad as soon as engine.data is freed or
    // replaced.
    if (words && r->engine.size >= sizeof *p + words * sizeof(uint32_t))
        *texture = reinterpret_cast<const uint32_t*>(r->engine.data + sizeof *p);
    return true;
}

draw::DrawStyle StyleFromFrame(const layers::ShapeFrameRecord* r, const EngineParams& p) {
    return DrawStyleFromFill(r->fill, p);
}

// A new shape or line layer.
struct ShapeLayerRequest {
    uint32_t type = 0;
    // The frame: the drawing position and the shape's box.
    int32_t posX = 0, posY = 0;
    // The size before any transform. It lands in the frame's srcWidth and srcHeight, from which a
    // rebuild takes the shape's size.
    int32_t boxW = 0, boxH = 0;
    // The layer's rectangle and planes (the planes pass to the layer).
    int32_t left = 0, top = 0, w = 0, h = 0;
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    const layers::TransformRecord* transform = nullptr;
    layers::LayerStyle* style = nullptr;
    // What drew it, kept in the frame for a rebuild: a shape job or a line.
    const draw::ShapeJob* job = nullptr;
    const LineCall* line = nullptr;
    // The style to store in the frame; a shape passes the copy taken before scaling and clamping.
    const draw::DrawStyle* drawn = nullptr;
    uint32_t colour = 0;
    // Stays at -1 unless DRAW_ATPOSITION names a position.
    int32_t insertPosition = -1;
    uint32_t flags = 0;
};

// The planes are freed on failure.
ErrorCode AddShapeLayer(const ShapeLayerRequest& req) {
    // Packs the description into a new frame, then hands frame and planes to AddLayer. Until that
    // last call they are this function's to release, so both early exits free the planes, and the
    // second also frees the partly filled frame.
    BitmapHandle* const bitmap = req.bitmap;
    BitmapHandle* const mask = req.mask;
    BitmapHandle* const alpha = req.alpha;
    layers::LayerFrame* frame = layers::NewShapeLayerFrame();
    auto freePlanes = [&]() {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
    };
    if (!frame) {
        freePlanes();
        return ERR_MEM;
    }
    frame->x = req.posX;
    frame->y = req.posY;
    frame->srcWidth = req.boxW;
    frame->srcHeight = req.boxH;
    if (const ErrorCode err = FillShapeFrame(frame, req.job, req.line, *req.drawn, req.colour)) {
        layers::FreeLayerFrame(frame);
        freePlanes();
        return err;
    }
    return layers::AddLayer({.type = req.type, .x = req.left, .y = req.top, .w = req.w, .h = req.h,
                             .transform = req.transform, .style = req.style, .bitmap = bitmap, .mask = mask,
                             .alpha = alpha, .frame = frame, .insertPosition = req.insertPosition,
                             .flags = req.flags | layers::ADDLAYER_DISPLAYFRAME},
                            nullptr);
}

// ------------------------------------------------------------ fast box path

struct DisplayFiller {
    DisplayRecord* d;
};
// Callback for ClippedBoxOutline when the outline goes to the window rather than to a bitmap; ctx
// must point to a DisplayFiller that lives as long as that call.
void FillWindowRect(void* ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    // The window copy of a fill the bitmaps hold too: the next refresh
    // repairs one that fails.
    (void)display::FillDisplayRect(static_cast<DisplayFiller*>(ctx)->d, x, y, w, h, colour);
}

// 1: drawn (result in *err); 0: the general path must draw it.
int TryFastBox(DisplayRecord* d, const draw::ShapeJob& job, int32_t x, int32_t y,
               const layers::TransformRecord& t, const layers::LayerStyle* style, ErrorCode* err) {
    *err = ERR_NONE;
    // Draws an upright box as plain rectangle fills. Everything up to the sprite test only checks
    // and computes, so 0 can be returned there without a trace. Once a fill has been made the
    // function must return 1, or the general path would draw the box a second time.
    if (!g_fastBoxEnabled) return 0;
    const draw::DrawStyle& s = job.style;
    const bool filled = s.fillStyle != draw::FILLNONE;
    // Edge and shadow count only on a filled box. Switched off, their sizes become 0, so the sums
    // below need no special cases.
    const bool edgeOn = (s.formFlags & draw::FORM_EDGE) && filled;
    const bool shadowOn = (s.formFlags & draw::FORM_SHADOW) && filled;
    const int32_t e = edgeOn ? s.edgeSize : 0, sh = shadowOn ? s.shadowSize : 0;
    const uint32_t ct = draw::Transparency(job.colour);
    // Nonzero as soon as one of the colours in use is transparent; the edge and shadow colours are
    // left out when their effect is off.
    const uint32_t anyT = ct | (edgeOn ? draw::Transparency(s.edgeColor) : 0) |
                          (shadowOn ? draw::Transparency(s.shadowColor) : 0);
    const bool onDisplay = d->output.outputType == display::kOutputDisplay;
    // An off-screen output may come here with any fill style; the display only with the styles up
    // to FILLGRADIENT, with layers off and without edge or shadow.
    if (!IsOffscreenOutput(d) && !(onDisplay && s.fillStyle <= draw::FILLGRADIENT && !d->output.layersOn && !edgeOn && !shadowOn))
        return 0;
    if (d->output.hwDoubleBuffer || d->output.outputIsVideoBitmap) return 0;
    if (onDisplay && ct) return 0;
    // The brush code below fills shadow and edge as opaque rectangles on top of one another, so a
    // transparent colour in such a box needs the general path.
    if (d->output.outputType == display::kOutputBrush && anyT && (edgeOn || shadowOn)) return 0;
    if (style && (layers::HasLayerFilters(style->filters) || style->transparency)) return 0;
    image::BGPicNode* node = display::Displays().outputBGPic;
    if (!node) return 0;
    // This path can only clip rectangles to rectangles, so a region with a mask is left to the
    // general path.
    if (node->clipRegion && node->clipRegion->mask) return 0;
    if (onDisplay && (node->shown.alpha || d->callbacks.hooks)) return 0;
    // x/y is the anchor point and not the corner: a box 100 wide with anchorX 0.5 has ax = 50 and
    // starts at x - 50.
    const int32_t ax = int32_t(job.desc.width * t.anchorX), ay = int32_t(job.desc.height * t.anchorY);
    const int32_t w = job.desc.width, h = job.desc.height;
    int32_t west, north, east, south;
    draw::ShadowOffsets(sh, s.shadowDirection, &west, &north, &east, &south);
    // Of the three rectangles, r* is the box, e* the box grown by the edge on all sides, and s*
    // the shadow, as large as the edged box. A box 100 wide with e = 2 gives ew = 104.
    int32_t rx = x - ax, ry = y - ay, rw = w, rh = h;
    int32_t ex = x - e - ax, ey = y - e - ay, ew = w + 2 * e, eh = h + 2 * e;
    // The composite's left/top: edged box moved by the west/north shadow.
    const int32_t left = x - e - west, top = y - e - north;
    // The shadow is the edged box moved by east minus west and south minus north. With x = 10, e =
    // 2, ax = 0, west = 0 and east = 4, left is 8 and the shadow starts at 12, four pixels right
    // of the edge at 8.
    int32_t sx = left + east - ax, sy = top + south - ay, sw = ew, shh = eh;
    const gfx::RegionRect area = OutputArea(node);
    int32_t flags[4] = {}, tmp[4];
    // Clipping changes the rectangles in place. Only the box's cut sides are kept, in flags, for
    // the outline calls and the tests below; those of shadow and edge go to tmp and are dropped.
    if (shadowOn) draw::ClipRectToRegion(&sx, &sy, &sw, &shh, area.x, area.y, area.width, area.height, tmp);
    if (edgeOn) draw::ClipRectToRegion(&ex, &ey, &ew, &eh, area.x, area.y, area.width, area.height, tmp);
    draw::ClipRectToRegion(&rx, &ry, &rw, &rh, area.x, area.y, area.width, area.height, flags);
    const bool clippedAway = rw <= 0 || rh <= 0;
    // Off screen the work goes on even if the box itself is gone, since its edge or shadow may
    // still reach into the area. The display has neither here, so nothing is left to draw.
    if (clippedAway && onDisplay) return 1;
    const bool anySide = flags[0] || flags[1] || flags[2] || flags[3];
    // DrawGradient is told only the cut rectangle, not the full box, so it could not place the
    // visible part within the whole gradient.
    if (s.fillStyle == draw::FILLGRADIENT && anySide) return 0;
    // TextureFill counts its tiles from the corner of the rectangle it gets, so a cut that moves
    // this corner would shift the pattern.
    if (s.fillStyle == draw::FILLTEXTURE && (flags[0] || flags[2])) return 0;
    // A direct fill would paint over a sprite in the way, so an overlap goes to the general path.
    // This is the last point at which 0 may be returned.
    if (onDisplay && display::SpritesOverlapRect(node, rx, ry, rw, rh)) return 0;

    if (!onDisplay) {
        BitmapHandle* bm = d->output.outputBitmap;
        if (bm) {
            // From back to front: shadow, edge, box. Each fill covers part of the one before, so
            // the order must stay.
            if (shadowOn && sw > 0 && shh > 0) gfx::FillBitmapRect(bm, sx, sy, sw, shh, s.shadowColor & 0xFFFFFF);
            if (edgeOn && ew > 0 && eh > 0) gfx::FillBitmapRect(bm, ex, ey, ew, eh, s.edgeColor & 0xFFFFFF);
            if (!clippedAway) {
                switch (s.fillStyle) {
                case draw::FILLNONE:
                    // With an alpha channel the transparency is stored there and the bitmap gets
                    // the plain colour; blending here as well would apply it twice.
                    draw::ClippedBoxOutline({.bitmap = bm, .x = rx, .y = ry, .w = rw, .h = rh, .clipped = flags,
                                             .colour = job.colour, .transparency = d->output.outputAlpha ? 0 : ct});
                    break;
                case draw::FILLCOLOR:
                    // Blending is only for a bitmap without alpha channel. The XOR with 255 turns
                    // transparency into opacity: 64 becomes 191.
                    if (ct && !d->output.outputAlpha)
                        // Like FillBitmapRect, nothing is drawn on a bitmap that will not lock.
                        (void)gfx::FillRectBlended(bm, rx, ry, rw, rh, job.colour & 0xFFFFFF, ct ^ 255);
                    else
                        gfx::FillBitmapRect(bm, rx, ry, rw, rh, job.colour & 0xFFFFFF);
                    break;
                case draw::FILLGRADIENT: gfx::DrawGradient(bm, rx, ry, rw, rh, &s.gradient); break;
                default: {
                    TextureSource src;
                    if (const ErrorCode e2 = TextureFill(src, bm, rx, ry, rw, rh, s, nullptr)) {
                        *err = e2;
                        return 1;
                    }
                    break;
                }
                }
            }
        }
        if (d->output.outputMask) {
            // A mask that accompanies a bitmap is filled with mode 2; a mask selected by itself
            // follows the runtime's mask mode.
            const uint32_t mode = bm ? 2u : uint32_t(RuntimeInt(kernel::RTA_MASKMODE, 0));
            if (shadowOn && sw > 0 && shh > 0) gfx::FillMaskRect(d->output.outputMask, sx, sy, sw, shh, mode);
            // The edge rectangle contains the box, so with an edge on it is enough to fill that
            // one; the outline case is left for a box without fill.
            const int32_t px = edgeOn ? ex : rx, py = edgeOn ? ey : ry, pw = edgeOn ? ew : rw, ph = edgeOn ? eh : rh;
            if (pw > 0 && ph > 0) {
                if (s.fillStyle == draw::FILLNONE && !edgeOn)
                    draw::ClippedBoxOutline({.mask = d->output.outputMask, .x = px, .y = py, .w = pw, .h = ph,
                                             .clipped = flags, .maskMode = mode});
                else
                    gfx::FillMaskRect(d->output.outputMask, px, py, pw, ph, mode);
            }
        }
        if (d->output.outputAlpha) {
            int32_t value;
            // The channel holds opacity. Beside a bitmap it is the inverse of the colour's
            // transparency, so 0x40 gives 0xBF. Selected by itself, the channel takes the
            // runtime's intensity, and a negative one, which is also the fallback, counts as 255.
            if (bm) {
                value = int32_t(ct ^ 255);
            } else {
                value = RuntimeInt(kernel::RTA_ALPHAINTENSITY, -1);
                if (value < 0) value = 255;
            }
            if (shadowOn && sw > 0 && shh > 0) gfx::FillAlphaRect(d->output.outputAlpha, sx, sy, sw, shh, uint8_t(value));
            const int32_t px = edgeOn ? ex : rx, py = edgeOn ? ey : ry, pw = edgeOn ? ew : rw, ph = edgeOn ? eh : rh;
            if (pw > 0 && ph > 0) {
                if (s.fillStyle == draw::FILLNONE && !edgeOn)
                    draw::ClippedBoxOutline({.alpha = d->output.outputAlpha, .x = px, .y = py, .w = pw, .h = ph,
                                             .clipped = flags, .alphaValue = uint8_t(value)});
                else
                    gfx::FillAlphaRect(d->output.outputAlpha, px, py, pw, ph, uint8_t(value));
            }
        }
        if (d->output.doubleBuffer) {
            // Grows to the smallest rectangle around everything drawn: a box over 10 to 110 with
            // an edge of 2 gives 8 to 112, and a shadow may widen it further.
            int32_t ux0 = rx, uy0 = ry, ux1 = rx + rw, uy1 = ry + rh;
            if (edgeOn) ux0 = std::min(ux0, ex), uy0 = std::min(uy0, ey), ux1 = std::max(ux1, ex + ew),
                        uy1 = std::max(uy1, ey + eh);
            if (shadowOn) ux0 = std::min(ux0, sx), uy0 = std::min(uy0, sy), ux1 = std::max(ux1, sx + sw),
                          uy1 = std::max(uy1, sy + shh);
            layers::AddDirtyRect(ux0, uy0, ux1 - ux0, uy1 - uy0);
        }
        return 1;
    }

    // The display: the window and its bitmaps.
    const bool scaled = d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight;
    const uint32_t rgb = job.colour & 0xFFFFFF;
    BitmapHandle* screen = d->screenBitmap;
    DisplayFiller filler{d};
    // Up to three places need the box. screenBitmap gets it whenever it exists; an unscaled window
    // is drawn directly unless refreshHold is set; a scaled display gets it in composeBitmap, from
    // which the whole picture is then shown again.
    switch (s.fillStyle) {
    case draw::FILLCOLOR:
        // The window copy; screenBitmap below holds the fill for refreshes.
        if (!scaled && !d->output.refreshHold) (void)display::FillDisplayRect(d, rx, ry, rw, rh, rgb);
        if (screen) gfx::FillBitmapRect(screen, rx, ry, rw, rh, rgb);
        if (scaled && d->composeBitmap) {
            gfx::FillBitmapRect(d->composeBitmap, rx, ry, rw, rh, rgb);
            display::UpdateDisplayRect(d->composeBitmap, 0, 0, d, 0, 0, node->shownWidth, node->shownHeight, 1);
        }
        break;
    case draw::FILLGRADIENT:
        if (screen) gfx::DrawGradient(screen, rx, ry, rw, rh, &s.gradient);
        // The gradient is computed once, in screenBitmap, and copied from there to the window or
        // to composeBitmap.
        if (!scaled) {
            if (screen && !d->output.refreshHold) display::UpdateDisplayRect(screen, rx, ry, d, rx, ry, rw, rh, 0);
        } else if (d->composeBitmap && screen) {
            gfx::BlitBitmap(screen, rx, ry, d->composeBitmap, rx, ry, rw, rh);
            display::UpdateDisplayRect(d->composeBitmap, 0, 0, d, 0, 0, node->shownWidth, node->shownHeight, 1);
        }
        break;
    // Left for the outline box: the test near the top keeps styles beyond FILLGRADIENT off the
    // display.
    default:
        if (!scaled && !d->output.refreshHold)
            draw::ClippedBoxOutline({.x = rx, .y = ry, .w = rw, .h = rh, .clipped = flags, .colour = rgb,
                                     .fill = FillWindowRect, .fillContext = &filler});
        if (screen) draw::ClippedBoxOutline({.bitmap = screen, .x = rx, .y = ry, .w = rw, .h = rh, .clipped = flags,
                                             .colour = rgb});
        if (scaled && d->composeBitmap) {
            draw::ClippedBoxOutline({.bitmap = d->composeBitmap, .x = rx, .y = ry, .w = rw, .h = rh, .clipped = flags,
                                     .colour = rgb});
            display::UpdateDisplayRect(d->composeBitmap, 0, 0, d, 0, 0, node->shownWidth, node->shownHeight, 1);
        }
        break;
    }
    return 1;
}

// ------------------------------------------------------------ shape layers

ErrorCode RenderShapeLayer(layers::tbLayer* layer, layers::LayerFrame* target,
                           const int32_t* prev, const layers::TransformRecord* t, uint32_t flags,
                           const layers::RenderRequest* request);

}  // namespace

void SetFastBoxPathEnabled(bool on) { g_fastBoxEnabled = on; }

// Returns 1 for line-based drawing. 0 needs three things at once: an anti-aliased style,
// RequireAppletVersion(6, 0) true and the system's lineBasedShapes off.
int32_t CurvedLineBased(const draw::DrawStyle& s) {
    if (stdlib::SystemState().lineBasedShapes) return 1;
    if (kernel::RequireAppletVersion(6, 0)) return (s.formFlags & draw::FORM_ANTIALIAS) ? 0 : 1;
    return 1;
}

// Starts from 1 and looks at two cases. A square-cornered, untransformed box that is filled or has
// an outline below 2 takes 1 with anti-aliasing and 0 without. A rounded box takes 0 only under
// the conditions of CurvedLineBased. A square-cornered outline 3 wide therefore stays at 1 either
// way.
int32_t BoxLineBased(const draw::DrawStyle& s, const int32_t corners[4], const layers::TransformRecord& t) {
    const bool aa = (s.formFlags & draw::FORM_ANTIALIAS) != 0;
    int32_t lb = 1;
    if (!draw::AnyCorner(corners) && layers::IsIdentityMatrix(t) &&
        (s.fillStyle != draw::FILLNONE || s.lineWidth < 2))
        lb = aa ? 1 : 0;
    if (!stdlib::SystemState().lineBasedShapes && draw::AnyCorner(corners) && kernel::RequireAppletVersion(6, 0) && aa) lb = 0;
    return lb;
}

// Draws any shape but a line, with three possible ends. A rebuild hands the planes to the given
// frame, with layers on they go to a new layer, and otherwise the image is drawn at once. Whoever
// takes the planes owns them, so img.Free belongs to the direct way only.
ErrorCode RenderShape(ShapeCall* call, uint32_t flags) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // A copy, because style, colour and matrix change below. The transform is a reference instead,
    // so an update of its matrix also shows in the caller's call.
    draw::ShapeJob job = call->job;
    layers::TransformRecord& t = call->transform;
    // The matrix must fit the shape's size before the identity tests and MatrixOf read it.
    if (flags & DRAW_ATPOSITION) layers::UpdateLayerMatrix(&t, job.desc.width, job.desc.height);
    if (!(flags & DRAW_REBUILD))
        if (const ErrorCode err = PrepareOffscreenOutput(d)) return err;
    int32_t x = call->x, y = call->y;
    // A rebuild brings a position that was resolved when the layer was made, so it is taken as it
    // stands.
    if (!(flags & DRAW_REBUILD)) {
        x = gfx::ResolveX(x, job.desc.width, 0, t.anchorX);
        y = gfx::ResolveY(y, job.desc.height, 0, t.anchorY);
    }
    // Positions far outside any picture stay far outside, without
    // overflowing the sums below.
    x = std::clamp(x, -kFar, kFar);
    y = std::clamp(y, -kFar, kFar);
    uint32_t colour = job.colour;
    bool deferred = false;
    if (d->output.layersOn && !(flags & DRAW_REBUILD)) {
        // The conversion gets style and colour by pointer and may change both, so it has to run
        // before drawn and job.colour are set. A call with DRAW_ATPOSITION keeps its style as
        // given.
        if (!(flags & DRAW_ATPOSITION)) draw::ConvertStyleToLayerStyle(&job.style, call->layerStyle, &colour);
        // A transformed layer is not rendered here, only laid out without its matrix. The layer
        // receives the transform, and its image comes later through RenderShapeLayer.
        deferred = !layers::IsIdentityMatrix(t);
    }
    // Taken after the conversion but before scaling and clamping, so the layer keeps the sizes as
    // asked for and each rebuild starts from them.
    const draw::DrawStyle drawn = job.style;  // what the layer keeps
    job.colour = colour;
    job.matrix = deferred ? draw::Matrix2{} : MatrixOf(t);
    job.anchorX = t.anchorX;
    job.anchorY = t.anchorY;
    if (!deferred) {
        // A rotation keeps the outline width and the shadow size: they scale
        // by the matrix's real scale, not by its first element.
        const double scale = job.matrix.Scale();
        // The cap of 1e6 comes before the conversion to int, so that a huge scale cannot overflow
        // it; ClampDrawStyle then limits the sizes further. A line width of 3 at scale 2 becomes
        // 6.
        job.style.shadowSize = int32_t(std::lrint(std::min(1e6, job.style.shadowSize * scale)));
        job.style.lineWidth = int32_t(std::lrint(std::min(1e6, job.style.lineWidth * scale)));
    }
    draw::ClampDrawStyle(&job.style);

    // The fast box path, layers off.
    if (!deferred && !d->output.layersOn && !(flags & DRAW_REBUILD) && draw::IsPlainBox(job) && job.matrix.Identity()) {
        ErrorCode err = ERR_NONE;
        if (TryFastBox(d, job, x, y, t, call->layerStyle, &err)) return err;
    }

    draw::ShapeImage img;
    if (deferred) {
        img.layout = draw::LayoutShape(job);
    } else {
        TextureSource src;
        // A rebuild draws with the pixels kept in the layer; otherwise src stays empty and the
        // filler reads the brush.
        if (call->texture) {
            src.pixels = call->texture;
            src.width = call->textureWidth;
            src.height = call->textureHeight;
        }
        if (const ErrorCode err = draw::RenderShapeImage(job, FillerFor(src), &img)) return err;
    }
    const draw::ShapeLayout& l = img.layout;
    // Still without the anchor offset. The frame and the layer take left and top like this, while
    // both direct drawings below take the offset off. With x = 100, a width of 40, anchorX 0.5 and
    // offsetX -2, left is 98 and the image is drawn at 78.
    int32_t left = x + l.offsetX, top = y + l.offsetY;

    if (flags & DRAW_REBUILD) {
        FillRebuiltFrame(call->rebuild.frame,
                                {.bitmap = img.bitmap, .mask = img.mask, .alpha = img.alpha, .anchorX = x,
                                 .anchorY = y, .left = left, .top = top, .width = l.width, .height = l.height,
                                 .anchorOffsetX = int32_t(job.desc.width * t.anchorX),
                                 .anchorOffsetY = int32_t(job.desc.height * t.anchorY)});
        return ERR_NONE;
    }
    if (d->output.layersOn) {
        const int32_t position = (flags & DRAW_ATPOSITION) ? call->insertPosition : -1;
        if (const ErrorCode err = AddShapeLayer(
                {.type = job.desc.type, .posX = x, .posY = y, .boxW = job.desc.width, .boxH = job.desc.height,
                    .left = left, .top = top, .w = l.width, .h = l.height, .bitmap = img.bitmap, .mask = img.mask,
                    .alpha = img.alpha, .transform = &t, .style = call->layerStyle, .job = &job, .drawn = &drawn,
                    .colour = colour, .insertPosition = position, .flags = flags | DRAW_LAYERFRAME}))
            return err;
        // No drawing yet if a flag forbids it, if the layer style asks for more than the plain
        // image, or if a deferred layer has no image to draw.
        if ((flags & (DRAW_NODIRECT | DRAW_ATPOSITION)) || (call->layerStyle && call->layerStyle->needsStyle) ||
            deferred)
            return ERR_NONE;
        DrawNewTopLayerDirect(d, left - int32_t(job.desc.width * t.anchorX),
                                     top - int32_t(job.desc.height * t.anchorY), l.width, l.height);
        return ERR_NONE;
    }
    left -= int32_t(job.desc.width * t.anchorX);
    top -= int32_t(job.desc.height * t.anchorY);
    DrawImageDirect({.display = d, .bitmap = img.bitmap, .mask = img.mask, .alpha = img.alpha, .left = left,
                            .top = top, .width = l.width, .height = l.height, .style = call->layerStyle});
    img.Free();
    return ERR_NONE;
}

// Follows the same course as RenderShape, with two ends in place of a position and a size. Two
// shortcuts come before the general path: thin opaque lines on the display and thin lines into an
// off-screen output. Drawing without layers, a line that misses the output area is no error.
ErrorCode RenderLine(LineCall* call, uint32_t flags) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (!(flags & DRAW_REBUILD))
        if (const ErrorCode err = PrepareOffscreenOutput(d)) return err;
    layers::TransformRecord& t = call->transform;
    draw::LineJob job;
    job.x1 = call->x1, job.y1 = call->y1, job.x2 = call->x2, job.y2 = call->y2;
    if (!(flags & DRAW_REBUILD)) {
        // Each end is resolved by itself like an object of 1 x 1 pixel.
        job.x1 = gfx::ResolveX(job.x1, 1, 0, t.anchorX);
        job.y1 = gfx::ResolveY(job.y1, 1, 0, t.anchorY);
        job.x2 = gfx::ResolveX(job.x2, 1, 0, t.anchorX);
        job.y2 = gfx::ResolveY(job.y2, 1, 0, t.anchorY);
    }
    // Ends far outside any picture are moved in along the line, so that its
    // sizes and sums stay in range.
    if (!draw::ClipSegmentAxis(&job.x1, &job.y1, &job.x2, &job.y2, -kFar, kFar) ||
        !draw::ClipSegmentAxis(&job.y1, &job.x1, &job.y2, &job.x2, -kFar, kFar))
        return ERR_NONE;
    // What a layer will keep: the resolved ends before any matrix, since RenderStoredShape applies
    // the layer's transform to them on each rebuild.
    LineCall stored = *call;
    stored.x1 = job.x1, stored.y1 = job.y1, stored.x2 = job.x2, stored.y2 = job.y2;
    const int32_t posX = std::min(job.x1, job.x2), posY = std::min(job.y1, job.y2);
    // Both ends belong to the line: from 10 to 14 makes 5 pixels, and a single point gives a box
    // of 1 x 1.
    const int32_t boxW = std::abs(job.x2 - job.x1) + 1, boxH = std::abs(job.y2 - job.y1) + 1;
    job.thickness = call->thickness;
    bool deferred = false;
    if (d->output.layersOn && !layers::IsIdentityMatrix(t) && !(flags & DRAW_REBUILD)) {
        deferred = true;
    } else if (!layers::IsIdentityMatrix(t)) {
        // With layers off, or in a rebuild, the matrix moves the ends now, and from here on the
        // line is handled like an untransformed one. posX to boxH above still describe it before
        // the matrix.
        draw::TransformLine(&job, MatrixOf(t), t.anchorX, t.anchorY);
    }
    job.thickness = draw::ClampThickness(job.thickness);
    // A deferred line stores the thickness it was given: its matrix is applied when the layer is
    // drawn, so a value already transformed would go through the matrix twice.
    stored.thickness = draw::ClampThickness(deferred || (flags & DRAW_REBUILD) ? call->thickness : job.thickness);
    if (flags & DRAW_REBUILD) stored.thickness = call->thickness;
    job.antiAlias = (call->style.formFlags & draw::FORM_ANTIALIAS) != 0;
    job.colour = call->colour;
    const uint32_t tr = call->colour >> 24;
    image::BGPicNode* node = display::Displays().outputBGPic;

    if (!(flags & DRAW_REBUILD) && !d->output.layersOn && node) {
        const bool clipMask = node->clipRegion && node->clipRegion->mask;
        const gfx::RegionRect area = OutputArea(node);
        // Thin opaque lines straight onto the display.
        if (d->output.outputType == display::kOutputDisplay && !d->output.hwDoubleBuffer && tr == 0 && !clipMask &&
            job.thickness == 1 && !job.antiAlias && !node->shown.alpha && !d->callbacks.hooks) {
            // Clipped in copies: if a sprite turns out to be in the way, the general path below
            // still needs the whole line in job.
            int32_t x1 = job.x1, y1 = job.y1, x2 = job.x2, y2 = job.y2;
            // The last pixel is included, hence the - 1: an area at 0 with a width of 640 allows 0
            // to 639. The second call swaps the axes to clip in y with the same routine.
            if (!draw::ClipSegmentAxis(&x1, &y1, &x2, &y2, area.x, area.x + area.width - 1)) return ERR_NONE;
            if (!draw::ClipSegmentAxis(&y1, &x1, &y2, &x2, area.y, area.y + area.height - 1)) return ERR_NONE;
            const int32_t bx = std::min(x1, x2), by = std::min(y1, y2);
            if (!display::SpritesOverlapRect(node, bx, by, std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1)) {
                const bool scaled = d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight;
                const uint32_t rgb = job.colour & 0xFFFFFF;
                // The same three places as in the fast box path: the window when it is unscaled
                // and not held, screenBitmap for refreshes, and composeBitmap for a scaled
                // display.
                if (!scaled && !d->output.refreshHold) display::LineToDisplay(d, x1, y1, x2, y2, rgb);
                if (d->screenBitmap) gfx::DrawBitmapLine(d->screenBitmap, x1, y1, x2, y2, rgb);
                if (scaled && d->composeBitmap) {
                    gfx::DrawBitmapLine(d->composeBitmap, x1, y1, x2, y2, rgb);
                    display::UpdateDisplayRect(d->composeBitmap, 0, 0, d, 0, 0, node->shownWidth, node->shownHeight, 1);
                }
                return ERR_NONE;
            }
        }
        // Thin lines straight into a selected brush, mask or alpha channel.
        if (IsOffscreenOutput(d) && job.thickness == 1 && !d->output.hwDoubleBuffer && !d->output.outputIsVideoBitmap) {
            // Here the clip carries the region's mask along with its rectangle, so a masked region
            // is no obstacle as it is for thin lines on the display.
            draw::SpanClip clip;
            clip.x = area.x, clip.y = area.y, clip.width = area.width, clip.height = area.height;
            if (node->clipRegion && node->clipRegion->mask) {
                clip.mask = reinterpret_cast<const uint8_t*>(
                    gfx::QueryBitmapAttr(node->clipRegion->mask, gfx::kAttrMaskData));
                clip.maskBytesPerRow = node->clipRegion->maskBytesPerRow;
            }
            const int32_t ends[4] = {job.x1, job.y1, job.x2, job.y2};
            draw::SpanArgs s;
            s.colour = job.colour;
            s.transparency = tr;
            s.clip = &clip;
            s.line = ends;
            s.lineWidth = 1;
            s.antiAlias = job.antiAlias;
            s.targetWidth = node->ownWidth;
            s.targetHeight = node->ownHeight;
            // A bitmap is drawn together with its mask and alpha channel. One of those alone is
            // the target only when there is no bitmap, and then the runtime's mask mode or alpha
            // intensity applies.
            if (d->output.outputBitmap) {
                s.bitmap = d->output.outputBitmap;
                s.mask = d->output.outputMask;
                s.alpha = d->output.outputAlpha;
            } else if (d->output.outputMask) {
                s.mask = d->output.outputMask;
                s.maskMode = uint32_t(RuntimeInt(kernel::RTA_MASKMODE, 0));
            } else if (d->output.outputAlpha) {
                s.alpha = d->output.outputAlpha;
                const int32_t v = RuntimeInt(kernel::RTA_ALPHAINTENSITY, -1);
                // A set intensity turns anti-aliasing off. The spans take transparency, so an
                // intensity of 200 becomes 55, and a negative one counts as 255 and becomes 0.
                if (v >= 0) s.antiAlias = false;
                s.transparency = uint32_t(v < 0 ? 255 : v) ^ 255;
            }
            draw::FillPolygonSpans(s);
            if (d->output.doubleBuffer)
                layers::AddDirtyRect(posX, posY, boxW, boxH);
            return ERR_NONE;
        }
    }

    // Layers and rebuilds skip this and keep the whole line, because a layer may be drawn again at
    // another place, where the cut part would be missing.
    if (!(flags & DRAW_REBUILD) && !d->output.layersOn && node) {
        // Only the part of the line near the output is drawn: the margin
        // keeps its caps and anti-aliasing where they were.
        const gfx::RegionRect area = OutputArea(node);
        // With a thickness of 6 the margin is 10, so an area from 0 to 639 keeps the line between
        // -10 and 649. The sums are made in 64 bits, and c32 brings them back within kFar.
        const int32_t m = job.thickness + 4;
        const int64_t x0 = int64_t(area.x) - m, y0 = int64_t(area.y) - m;
        const int64_t x1 = int64_t(area.x) + area.width - 1 + m, y1 = int64_t(area.y) + area.height - 1 + m;
        auto c32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -kFar, kFar)); };
        if (!draw::ClipSegmentAxis(&job.x1, &job.y1, &job.x2, &job.y2, c32(x0), c32(x1))) return ERR_NONE;
        if (!draw::ClipSegmentAxis(&job.y1, &job.x1, &job.y2, &job.x2, c32(y0), c32(y1))) return ERR_NONE;
    }
    draw::LineImage img;
    if (deferred) {
        // As in RenderShape, a deferred line gets its layout only; its image is made when the
        // layer is drawn.
        draw::LayoutLine(job, &img);
    } else if (const ErrorCode err = draw::RenderLineImage(job, &img)) {
        return err;
    }
    if (flags & DRAW_REBUILD) {
        layers::LayerFrame* f = call->rebuild.frame;
        // The frame takes over the planes, so img is not freed here. The anchor and image
        // positions start out equal, and RenderStoredShape later moves them by the same amount on
        // a scaled display.
        f->bitmap = img.bitmap;
        f->mask = img.mask;
        f->alpha = img.alpha;
        f->anchorLeft = img.left;
        f->anchorTop = img.top;
        f->left = img.left;
        f->top = img.top;
        f->width = img.width;
        f->height = img.height;
        return ERR_NONE;
    }
    if (d->output.layersOn) {
        const int32_t position = (flags & DRAW_ATPOSITION) ? call->insertPosition : -1;
        if (const ErrorCode err = AddShapeLayer(
                {.type = draw::SHAPE_LINE, .posX = posX, .posY = posY, .boxW = boxW, .boxH = boxH,
                    .left = img.left, .top = img.top, .w = img.width, .h = img.height, .bitmap = img.bitmap,
                    .mask = img.mask, .alpha = img.alpha, .transform = &t, .style = call->layerStyle,
                    .line = &stored, .drawn = &call->style, .colour = call->colour, .insertPosition = position,
                    .flags = flags | DRAW_LAYERFRAME}))
            return err;
        if ((flags & (DRAW_NODIRECT | DRAW_ATPOSITION)) || (call->layerStyle && call->layerStyle->needsStyle) ||
            deferred)
            return ERR_NONE;
        // The image position is used as it is. The ends were resolved one by one, so no anchor
        // offset comes off here as it does for a shape.
        DrawNewTopLayerDirect(d, img.left, img.top, img.width, img.height);
        return ERR_NONE;
    }
    // Without layers these flags leave nothing to do, so the image is dropped undrawn.
    if (flags & (DRAW_NODIRECT | DRAW_ATPOSITION)) {
        img.Free();
        return ERR_NONE;
    }
    DrawImageDirect({.display = d, .bitmap = img.bitmap, .mask = img.mask, .alpha = img.alpha, .left = img.left,
                            .top = img.top, .width = img.width, .height = img.height, .style = call->layerStyle});
    img.Free();
    return ERR_NONE;
}

namespace {

// Draws a shape layer's stored description into target through t.
ErrorCode RenderStoredShape(layers::tbLayer* layer, const layers::LayerFrame* original,
                            layers::LayerFrame* target, const layers::TransformRecord* t, bool displayFrame) {
    // Turns the stored description back into a call and runs it with DRAW_REBUILD, which skips the
    // output's preparation, the resolving of positions and the making of a layer. The planes end
    // up in target. The const_cast only serves the lookup: r itself is read and not written.
    const auto* r = layers::ShapeRecordOf(layer->type, const_cast<layers::LayerFrame*>(original));
    EngineParams p;
    const uint32_t* tex = nullptr;
    if (!ReadEngine(r, &p, &tex)) return ERR_WRONGUSAGE;
    const draw::DrawStyle style = StyleFromFrame(r, p);
    if (layer->type == draw::SHAPE_LINE) {
        LineCall call;
        // The ends are stored as absolute positions, so a moved frame moves both by the same
        // amount. For a line from 10 to 50 whose frame went from x = 10 to x = 30, the new ends
        // are 30 and 70.
        call.x1 = r->lineX1 + (target->x - original->x);
        call.y1 = r->lineY1 + (target->y - original->y);
        call.x2 = r->lineX2 + (target->x - original->x);
        call.y2 = r->lineY2 + (target->y - original->y);
        call.colour = r->color;
        call.thickness = p.thickness;
        call.style = style;
        call.transform = *t;
        call.rebuild = {layer, target};
        if (const ErrorCode err = RenderLine(&call, DRAW_REBUILD)) return err;
        DisplayRecord* d = display::CurrentDisplay();
        if (displayFrame && d) {
            // A line turns about its own anchor point; on a scaled display
            // that point moves with the scale.
            const int32_t ax = std::min(call.x1, call.x2) +
                               int32_t((std::abs(call.x2 - call.x1) + 1) * t->anchorX);
            const int32_t ay = std::min(call.y1, call.y2) +
                               int32_t((std::abs(call.y2 - call.y1) + 1) * t->anchorY);
            // For a line from 10 to 49 with anchorX 0.5, ax is 10 + 20 = 30. A scale of 2 puts
            // that point at 60, so the frame moves by 30.
            const int32_t dx = int32_t(ax * d->scale.scaleFactorX) - ax, dy = int32_t(ay * d->scale.scaleFactorY) - ay;
            target->left += dx;
            target->top += dy;
            target->anchorLeft += dx;
            target->anchorTop += dy;
        }
        return ERR_NONE;
    }
    ShapeCall call;
    call.job.desc.type = layer->type;
    // The stored size is the one before any transform, so t acts on the original shape and not on
    // an earlier result.
    call.job.desc.width = original->srcWidth;
    call.job.desc.height = original->srcHeight;
    call.job.desc.radiusX = p.radiusX;
    call.job.desc.radiusY = p.radiusY;
    call.job.desc.startAngle = p.startAngle;
    call.job.desc.endAngle = p.endAngle;
    call.job.desc.clockwise = p.clockwise;
    std::memcpy(call.job.desc.corners, p.corners, sizeof p.corners);
    // Declared outside the block because the call keeps only a pointer: the points must last until
    // RenderShape returns.
    std::vector<draw::DPoint> pts;
    if (r->points && r->pointCount > 0) {
        pts.resize(size_t(r->pointCount));
        for (size_t i = 0; i < pts.size(); ++i) pts[i] = {r->points[i].x, r->points[i].y};
        call.job.desc.points = pts.data();
        call.job.desc.pointCount = r->pointCount;
    }
    call.job.lineBased = p.lineBased;
    // A turned box is drawn by the polygon path.
    if (layer->type == draw::SHAPE_BOX && !layers::IsIdentityMatrix(*t)) call.job.lineBased = 1;
    call.job.colour = r->color;
    call.job.style = style;
    call.x = target->x;
    call.y = target->y;
    call.transform = *t;
    call.rebuild = {layer, target};
    // Points into the layer's own block, which must stay in place during the call. If it is null,
    // RenderShape falls back to the brush named in the style.
    call.texture = tex;
    call.textureWidth = p.textureWidth;
    call.textureHeight = p.textureHeight;
    return RenderShape(&call, DRAW_REBUILD);
}

ErrorCode RenderShapeLayer(layers::tbLayer* layer, layers::LayerFrame* target, const int32_t*,
                           const layers::TransformRecord* t, uint32_t flags, const layers::RenderRequest* request) {
    // A bitmap handed in with the request is not drawn into here; it is released first, for both
    // ways below.
    if (request) gfx::FreeColorBitmap(request->bitmap);
    layers::LayerFrame* original = layer->original;
    if (!(flags & layers::ADDLAYER_REPLACE))
        return RenderStoredShape(layer, original, target, t, (flags & layers::RENDER_DISPLAYFRAME) != 0);
    // Re-created in place: a new layer from the stored description.
    return RecreateLayerInPlace(layer, layers::CopyShapeLayerFrame(layer->type, original),
                                layer->type != draw::SHAPE_LINE, t, flags, request,
                                [&](layers::LayerFrame* frame, const layers::TransformRecord* plain) {
                                    return RenderStoredShape(layer, original, frame, plain, false);
                                });
}

// The shape's description as a job of the engine (no colour, no transform).
draw::ShapeJob JobFromFrame(uint32_t type, const layers::LayerFrame* original, const layers::ShapeFrameRecord* r,
                            const EngineParams& p, std::vector<draw::DPoint>* pts) {
    // The job does not own its points: they lie in pts, which the caller must keep alive and
    // unchanged in size for as long as the job is used.
    draw::ShapeJob job;
    job.desc.type = type;
    job.desc.width = original->srcWidth;
    job.desc.height = original->srcHeight;
    job.desc.radiusX = p.radiusX;
    job.desc.radiusY = p.radiusY;
    job.desc.startAngle = p.startAngle;
    job.desc.endAngle = p.endAngle;
    job.desc.clockwise = p.clockwise;
    std::memcpy(job.desc.corners, p.corners, sizeof p.corners);
    if (r->points && r->pointCount > 0) {
        pts->resize(size_t(r->pointCount));
        for (size_t i = 0; i < pts->size(); ++i) (*pts)[i] = {r->points[i].x, r->points[i].y};
        job.desc.points = pts->data();
        job.desc.pointCount = r->pointCount;
    }
    job.lineBased = p.lineBased;
    job.style = StyleFromFrame(r, p);
    return job;
}

// The border image of a shape layer: the shape's outline (outline shapes)
// or the shape grown by the border size (filled shapes), in the border
// colour; (dx, dy) is where the layer's image lies inside it.
ErrorCode RenderShapeBorder(layers::tbLayer* layer, layers::LayerFrame* frame, uint32_t colour, int32_t size,
                            layers::BorderImage* out) {
    // Builds two jobs from the stored description. One is the border, which is rendered; the other
    // is the shape itself, which is only laid out to find where the layer's image lies. The
    // border's planes go to the caller through out.
    const layers::LayerFrame* original = layer->original;
    const auto* r = layers::ShapeRecordOf(layer->type, const_cast<layers::LayerFrame*>(original));
    if (!r) return ERR_WRONGUSAGE;
    EngineParams p;  // a frame without engine block (a plain box) takes the defaults
    const uint32_t* tex = nullptr;
    // The result can be ignored because ReadEngine writes to p only when it succeeds, so the
    // defaults above hold otherwise.
    ReadEngine(r, &p, &tex);
    std::vector<draw::DPoint> pts;
    draw::ShapeJob shape = JobFromFrame(layer->type, original, r, p, &pts);
    draw::Matrix2 m = MatrixOf(layer->transform);
    // The display's scale is added only for a shown frame that is separate from the current one.
    // The x factor goes to m0 and m1, the y factor to m2 and m3.
    if (DisplayRecord* d = display::CurrentDisplay(); d && d->scale.layerScale && frame == layer->shown &&
                                                      frame != layer->current) {
        m.m0 *= d->scale.scaleFactorX;
        m.m1 *= d->scale.scaleFactorX;
        m.m2 *= d->scale.scaleFactorY;
        m.m3 *= d->scale.scaleFactorY;
    }
    shape.matrix = m;
    shape.anchorX = layer->anchorX;
    shape.anchorY = layer->anchorY;
    const bool aa = (shape.style.formFlags & draw::FORM_ANTIALIAS) != 0;
    // The same rule as in RenderStoredShape, so that the border of a turned box is drawn the same
    // way as the box.
    if (layer->type == draw::SHAPE_BOX && !m.Identity()) shape.lineBased = 1;
    draw::ShapeJob border = shape;
    border.colour = colour & 0xFFFFFF;
    // A fresh style, since the shape's gradient, texture, edge and shadow have no place in a
    // border of one colour; only anti-aliasing is carried over.
    border.style = draw::DrawStyle{};
    border.style.formFlags = aa ? uint32_t(draw::FORM_ANTIALIAS) : uint32_t(draw::FORM_NORMAL);
    if (shape.style.fillStyle == draw::FILLNONE) {
        const double mm[4] = {m.m0, m.m1, m.m2, m.m3};
        border.style.fillStyle = draw::FILLNONE;
        // An outline shape gets a wider outline of the same form. A border size of 3 goes into
        // BorderBoundsDelta as 6, and the width used is at least 2.
        border.style.lineWidth = std::max(2, layers::BorderBoundsDelta(mm, shape.desc.width, shape.desc.height,
                                                                       2 * size));
        if (border.desc.type == draw::SHAPE_BOX && !draw::AnyCorner(border.desc.corners)) border.lineBased = 1;
    } else {
        border.style.fillStyle = draw::FILLCOLOR;
        border.style.formFlags |= draw::FORM_EDGE;
        // The renderer's own edge makes the filled shape grow, in the same colour as its fill. A
        // size of 0 becomes 1 and 100 becomes 64.
        border.style.edgeSize = std::clamp(size, 1, 64);
        border.style.edgeColor = colour & 0xFFFFFF;
    }
    draw::ShapeImage img;
    // No texture filler is passed, as the border's fill is either none or one colour.
    if (const ErrorCode err = draw::RenderShapeImage(border, nullptr, &img)) return err;
    // The layer's own image as the renderer lays it out.
    shape.style.formFlags &= ~uint32_t(draw::FORM_EDGE | draw::FORM_SHADOW);
    // RenderShape also clamps the style before its layout, so the layout below is made under the
    // same limits as the layer's image.
    draw::ClampDrawStyle(&shape.style);
    // Both layouts use the same anchor and matrix, so the difference of their offsets places the
    // image inside the border: an own offset of 0 and a border offset of -3 give dx = 0 - (-3) =
    // 3.
    const draw::ShapeLayout own = draw::LayoutShape(shape);
    *out = {.dx = own.offsetX - img.layout.offsetX, .dy = own.offsetY - img.layout.offsetY,
            .width = img.layout.width, .height = img.layout.height, .bitmap = img.bitmap, .mask = img.mask,
            .alpha = img.alpha};
    return ERR_NONE;
}

}  // namespace

void InstallShapeLayerRenderers() {
    // The six types share one renderer, which tells lines apart by the layer's type. Lines are
    // absent from the second list, so no border renderer is set for them here.
    for (uint32_t type : {draw::SHAPE_BOX, draw::SHAPE_CIRCLE, draw::SHAPE_ELLIPSE, draw::SHAPE_LINE,
                          draw::SHAPE_POLYGON, draw::SHAPE_ARC})
        layers::SetLayerRenderer(type, RenderShapeLayer, layers::CloneShapeFrameRecord);
    for (uint32_t type :
         {draw::SHAPE_BOX, draw::SHAPE_CIRCLE, draw::SHAPE_ELLIPSE, draw::SHAPE_POLYGON, draw::SHAPE_ARC})
        layers::SetLayerBorderRenderer(type, RenderShapeBorder);
}

void ReadShapeLayerParams(const layers::ShapeFrameRecord* r, ShapeLayerParams* out) {
    EngineParams p;
    const uint32_t* tex = nullptr;
    // Without a readable block the defaults go out, such as angles from 0 to 360 and a thickness
    // of 1, so the caller gets a full set either way.
    if (!ReadEngine(r, &p, &tex)) p = EngineParams{};
    out->radiusX = p.radiusX;
    out->radiusY = p.radiusY;
    out->startAngle = p.startAngle;
    out->endAngle = p.endAngle;
    out->clockwise = p.clockwise;
    std::memcpy(out->corners, p.corners, sizeof p.corners);
    out->thickness = p.thickness;
    CopyStroke(p, out);
}

ErrorCode WriteShapeLayerParams(uint32_t type, layers::ShapeFrameRecord* r, ShapeLayerParams in,
                                bool keepTexture) {
    // Packs changed parameters into a new engine block. A style is built from the record's fill
    // and the new values, clamped, and then written back to both the fill and the block, so that a
    // later StyleFromFrame finds the two in step.
    EngineParams old;
    const uint32_t* oldTexture = nullptr;
    const bool hadParams = ReadEngine(r, &old, &oldTexture);
    EngineParams p;
    p.radiusX = in.radiusX;
    p.radiusY = in.radiusY;
    p.startAngle = in.startAngle;
    p.endAngle = in.endAngle;
    p.clockwise = in.clockwise;
    // The parameters came by value, so the clamping does not reach the caller's copy. Only a box
    // has its corners clamped; for other types they are stored as given.
    if (type == draw::SHAPE_BOX) draw::ClampCornerRadii(in.corners);
    std::memcpy(p.corners, in.corners, sizeof p.corners);
    p.thickness = in.thickness;
    CopyStroke(in, &p);
    draw::DrawStyle style = StyleFromFrame(r, p);
    draw::ClampDrawStyle(&style);
    r->fill.fillStyle = style.fillStyle;
    r->fill.formStyle = style.formFlags;
    r->fill.gradient = style.gradient;
    // Copied a second time, now from the clamped style, to replace the raw values stored above.
    CopyStroke(style, &p);
    // lineBased is chosen as for an untransformed box, since the record holds no transform;
    // RenderStoredShape sets it to 1 itself when the layer is turned.
    const layers::TransformRecord identity;
    if (type == draw::SHAPE_BOX)
        p.lineBased = BoxLineBased(style, p.corners, identity);
    else if (type == draw::SHAPE_POLYGON)
        p.lineBased = 1;
    else if (type != draw::SHAPE_LINE)
        p.lineBased = CurvedLineBased(style);
    std::vector<uint32_t> tex;
    // keepTexture reuses the pixels of the old block. Without it, or if that block has none, the
    // brush is read again and must still exist. A line never stores a texture.
    if (type != draw::SHAPE_LINE && style.fillStyle == draw::FILLTEXTURE) {
        if (keepTexture && hadParams && oldTexture) {
            p.textureWidth = old.textureWidth;
            p.textureHeight = old.textureHeight;
            tex.assign(oldTexture, oldTexture + size_t(old.textureWidth) * size_t(old.textureHeight));
        } else if (const ErrorCode err =
                       ReadTextureBrush(style.textureBrush, &tex, &p.textureWidth, &p.textureHeight)) {
            return err;
        }
    }
    const size_t bytes = sizeof p + tex.size() * sizeof(uint32_t);
    auto* data = static_cast<uint8_t*>(std::malloc(bytes));
    if (!data) return ERR_MEM;
    std::memcpy(data, &p, sizeof p);
    if (!tex.empty()) std::memcpy(data + sizeof p, tex.data(), tex.size() * sizeof(uint32_t));
    // The old block goes only after the new one is filled, so a failed malloc above leaves the old
    // block in place. Texture pointers obtained earlier through ReadEngine are invalid from here
    // on.
    std::free(r->engine.data);
    r->engine.data = data;
    r->engine.size = bytes;
    return ERR_NONE;
}

}  // namespace tb::drawn
