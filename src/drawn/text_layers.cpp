// The text layers' drawing routines: PRINT and TEXTOUT layers laid out again
// from their records (text, style, breaks and the constants their tags
// used) through a transform, the planes of text objects that layers show,
// the border stamped around a text layer's glyphs; and text objects drawn
// where drawing goes or shown by a layer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scene/records/display.h"
#include "scene/target/output_target.h"
#include "scene/compositor/safe_blt.h"
#include "drawn/text_output.h"
#include "drawn/text_planes.h"
#include "gfx/bitmap_lock.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/planes.h"
#include "scene/put/display_image.h"
#include "scene/present/screen.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "common/error_codes.h"
#include "scene/layers/display_tags.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/compositor.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/filters.h"
#include "scene/layers/frame_records.h"
#include "text/glyph_render.h"
#include "scene/layers/text_objects.h"

namespace tb::drawn {

namespace {

using gfx::BitmapHandle;
using text::TextObject;

// Layers are matched by number and handle together, so both header fields go into the id.
kernel::ObjectID IdOf(const TextObject* o) { return kernel::ObjectID{o->header.id, o->header.handle}; }

// The drawing routine of PRINT and TEXTOUT layers: the text laid out again
// from the frame record, through the transform.
ErrorCode RenderTextLayer(layers::tbLayer* layer, layers::LayerFrame* target, const int32_t*,
                          const layers::TransformRecord* t, uint32_t flags, const layers::RenderRequest* request) {
    // The original frame holds the text record and the source size; target is the frame that
    // receives the new planes and their place.
    layers::LayerFrame* original = layer->original;
    // The text is drawn from its record, so a picture that came with the request is not needed. It
    // is freed before the first possible return, which keeps every later exit free of it.
    if (request) gfx::FreeColorBitmap(request->bitmap);
    text::TextFrame f;
    int32_t mode = 0;
    bool literal = false;
    TextConstants constants;
    // The record gives back all that the layout depends on: the frame, its mode, the literal
    // switch and the constant values. The script's present values play no part.
    if (!LoadTextFrame(static_cast<const layers::TextFrameRecord*>(original->variant), &f, &mode, &literal,
                       &constants))
        return ERR_WRONGUSAGE;
    // With ADDLAYER_REPLACE nothing is drawn here. The layer is added again with a clone of its
    // frame and copies of its planes, under the same type and origin, and target stays untouched.
    if (flags & layers::ADDLAYER_REPLACE) {
        layers::LayerFrame* frame = layers::CloneTextFrame(original);
        if (!frame) return ERR_MEM;
        frame->x = original->x;
        frame->y = original->y;
        frame->srcWidth = original->srcWidth;
        frame->srcHeight = original->srcHeight;
        Planes p;
        // The original frame keeps its own planes, so the new layer needs copies. A mask or alpha
        // channel is asked for just when the source has one. If copying fails, the cloned frame
        // belongs to nobody yet and is freed here.
        if (original->bitmap) {
            BitmapHandle *b = nullptr, *m = nullptr, *a = nullptr;
            if (const ErrorCode err = gfx::CopyImageRect({.bitmap = original->bitmap, .mask = original->mask,
                                                          .alpha = original->alpha, .width = original->srcWidth,
                                                          .height = original->srcHeight, .outBitmap = &b,
                                                          .outMask = original->mask ? &m : nullptr,
                                                          .outAlpha = original->alpha ? &a : nullptr})) {
                layers::FreeLayerFrame(frame);
                return err;
            }
            p.Take(b, m, a);
        }
        // The origin is copied so that the pointer given to AddLayer does not lead into the layer
        // being replaced.
        const kernel::ObjectID id = layer->origin;
        BitmapHandle *b = p.bitmap, *m = p.mask, *a = p.alpha;
        // Planes gives up its hold before AddLayer gets the raw pointers, so they are not freed a
        // second time when p goes out of scope.
        p.Release();
        // The position is the corner before the transform, because the transform is passed along
        // and applied from there. Of the caller's flags, hidden, replace, keep-place and
        // keep-filters go through; the rest are dropped.
        return layers::AddLayer({.type = layer->type, .id = &id, .x = original->anchorLeft, .y = original->anchorTop,
                                 .w = original->srcWidth, .h = original->srcHeight, .transform = t, .bitmap = b,
                                 .mask = m, .alpha = a, .frame = frame,
                                 .insertPosition = request ? request->position : -1,
                                 .flags = flags & (layers::ADDLAYER_HIDDEN | layers::ADDLAYER_REPLACE |
                                                   layers::ADDLAYER_KEEPPLACE | layers::ADDLAYER_KEEPFILTERS)},
                                nullptr);
    }
    // Drawn again in its own mode: a PRINT text keeps its cursor, margins
    // and tab stops, all scaled with the font, and its recorded breaks.
    RenderedText r;
    // RecordingLookup gets no script lookup, just the recorded constants, so a constant changed
    // since the text was first shown does not alter the layer.
    if (const ErrorCode err = RenderTextFrame(RecordingLookup(nullptr, &constants), &f, mode, literal, t,
                                              kRenderForLayer | kRenderScaleCursor, false, &r))
        return err;
    Planes& p = r.planes;
    const int32_t w = r.width, h = r.height;
    // target->x is where the anchor lies, and the anchor is a fraction of the source size. With x
    // 100, a source width of 80 and anchorX 0.5 the corner is 100 - 40 = 60.
    const int32_t ax = target->x - int32_t(original->srcWidth * layer->anchorX);
    const int32_t ay = target->y - int32_t(original->srcHeight * layer->anchorY);
    int32_t left = ax, top = ay;
    // A rotated or scaled image does not start at the untransformed corner. The call works out the
    // new corner from the source size, not from the rendered size, which already contains the
    // transform.
    if (!layers::IsIdentityMatrix(*t)) {
        const double anchor[2] = {layer->anchorX, layer->anchorY};
        layers::ImageTransformResult out{.x = ax, .y = ay};
        // Geometry only: nothing is made, so nothing can fail.
        (void)layers::ApplyImageTransform({.mode = 2,
                                        .x = ax,
                                        .y = ay,
                                        .width = original->srcWidth,
                                        .height = original->srcHeight,
                                        .anchor = anchor,
                                        .transform = t},
                                       &out);
        left = out.x;
        top = out.y;
    }
    // Target takes over the planes; p must let go of them before it is destroyed.
    target->bitmap = p.bitmap;
    target->mask = p.mask;
    target->alpha = p.alpha;
    p.Release();
    // A caller that sets kRenderKeepGeometry gets new planes only, and the frame's corners and
    // size stay as they were.
    if (flags & kRenderKeepGeometry) return ERR_NONE;
    // Two corners are kept: anchorLeft and anchorTop before the transform, left and top after it.
    // The replace branch above reads the first pair when it adds the layer again.
    target->anchorLeft = ax;
    target->anchorTop = ay;
    target->left = left;
    target->top = top;
    target->width = w;
    target->height = h;
    return ERR_NONE;
}


// The border of a text layer stamped around its glyphs: the layer's image
// widened by the border size (anti-aliased through the summed coverage,
// one-bit as a dilation), in the border colour.
ErrorCode RenderTextBorder(layers::tbLayer* layer, layers::LayerFrame* frame, uint32_t colour, int32_t size,
                           layers::BorderImage* result) {
    layers::LayerImage img;
    if (const ErrorCode err = layers::GetLayerImage(layer, frame, false, false, -1, &img)) return err;
    // A size of zero or less still gives a border of one pixel.
    const int32_t w = frame->width, h = frame->height, e = std::max(size, 1);
    // The glyph shape comes from the mask or alpha channel; an image with neither has no outline
    // to follow.
    if (w <= 0 || h <= 0 || !img.bitmap || (!img.mask && !img.alpha)) return ERR_WRONGUSAGE;
    // The product is taken in 64 bits so that it cannot overflow. The limit is 67108864 pixels:
    // 8192 by 8192 just passes.
    if (int64_t(w) * h > (int64_t(1) << 26)) return ERR_MEM;
    // One byte for each pixel, in rows of w bytes. It starts at zero, so pixels the plane does not
    // reach count as uncovered.
    std::vector<uint8_t> cov(size_t(w) * size_t(h), 0);
    BitmapHandle* plane = img.alpha ? img.alpha : img.mask;
    gfx::BitmapLock liLock(plane, gfx::kLockRead);
    if (!liLock.ok()) return ERR_MEM;
    const gfx::LockInfo& li = liLock.info();
    // The frame and its plane may differ in size, so both loops stop at the smaller of the two.
    for (int32_t y = 0; y < h && y < plane->height; ++y) {
        const uint8_t* row = li.pixels + size_t(y) * li.modulo;
        // Alpha values are taken as they are, mask bits become 0 or 255. The leftmost pixel is the
        // highest bit: x = 10 is byte 1, bit 0x80 >> 2 = 0x20.
        for (int32_t x = 0; x < w && x < plane->width; ++x)
            cov[size_t(y) * size_t(w) + size_t(x)] = img.alpha ? row[x] : ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
    }
    // The coverage is copied out by now, so the source plane is unlocked before new planes are
    // allocated and locked.
    liLock.Unlock();
    std::vector<uint8_t> widened;
    // An alpha channel keeps its soft edge through WidenCoverage; a mask stays strictly on or off
    // through DilateCoverage.
    if (img.alpha)
        text::WidenCoverage(cov.data(), w, h, e, &widened);
    else
        text::DilateCoverage(cov.data(), w, h, e, &widened);
    // The border needs e pixels on both sides. A 100 by 20 layer with e = 3 gives a widened plane
    // of 106 by 26 and bitmaps of 107 by 27; the loops below do not write the last column and row.
    const int32_t ww = w + 2 * e, wh = h + 2 * e;  // the widened plane
    const int32_t bw = ww + 1, bh = wh + 1;
    Planes out;
    out.bitmap = gfx::AllocColorBitmap(bw, bh, 0, nullptr);
    if (!out.bitmap) return ERR_BITMAP;
    // The colour plane is one solid colour without its top byte; the border's shape lies wholly in
    // the mask or alpha channel.
    gfx::FillBitmapRect(out.bitmap, 0, 0, bw, bh, colour & 0xFFFFFF);
    if (img.alpha) {
        out.alpha = gfx::AllocAlphaChannel(bw, bh, true, nullptr, 0);
        if (!out.alpha) return ERR_ALLOCALPHA;
    } else {
        out.mask = gfx::AllocMask(nullptr, bw, bh, true, nullptr, 0);
        if (!out.mask) return ERR_ALLOCMASK;
    }
    gfx::BitmapLock loLock(img.alpha ? out.alpha : out.mask, 0);
    if (!loLock.ok()) return ERR_MEM;
    const gfx::LockInfo& lo = loLock.info();
    for (int32_t y = 0; y < wh; ++y) {
        uint8_t* row = lo.pixels + size_t(y) * lo.modulo;
        const uint8_t* src = widened.data() + size_t(y) * size_t(ww);
        for (int32_t x = 0; x < ww; ++x) {
            // Uncovered pixels are skipped and mask bits are added with OR, so the result depends
            // on the new plane starting out clear.
            if (!src[x]) continue;
            if (img.alpha)
                row[x] = src[x];
            else
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    loLock.Unlock();
    *result = {.dx = e, .dy = e, .width = bw, .height = bh, .bitmap = out.bitmap, .mask = out.mask,
               .alpha = out.alpha};
    // The result holds the planes from here on. Its dx and dy are e, the distance by which the
    // border reaches past the layer's image on the left and at the top.
    out.Release();
    return ERR_NONE;
}


}  // namespace

// The three layer types share one border routine, but text-object layers get no drawing routine
// here, since they have no text record to lay out again.
void InstallTextLayerRenderers() {
    for (uint32_t type : {layers::LAYER_TEXTOBJECT, layers::LAYER_TEXTOUT, layers::LAYER_PRINT})
        layers::SetLayerBorderRenderer(type, RenderTextBorder);
    layers::SetLayerRenderer(layers::LAYER_TEXTOUT, RenderTextLayer, layers::CloneTextFrameRecord);
    layers::SetLayerRenderer(layers::LAYER_PRINT, RenderTextLayer, layers::CloneTextFrameRecord);
}

// Ends in one of two ways. With layers on, the object becomes a layer and this returns; otherwise
// the planes pass through transform, filters and transparency, in that order, and are blitted. The
// transform is the caller's own record and can be changed here.
ErrorCode DisplayTextObject(const TextObjectDraw& r) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    const TextObject* o = r.object;
    layers::TransformRecord& t = *r.transform;
    layers::LayerStyle& s = *r.style;
    // This comes before the anchor and the matrix are read below, so that they are taken from the
    // decomposed record.
    if (!d->output.layersOn) layers::DecomposeTransform(&t);
    if ((d->output.outputType == display::kOutputBrush || d->output.outputType == display::kOutputMask ||
         d->output.outputType == display::kOutputAlpha) &&
        display::Displays().outputBGPic && !display::Displays().outputBGPic->selectionPrepared)
        if (const ErrorCode err = display::PrepareOutputTarget()) return err;
    // The object's offsets are added after resolving, not before: a special position such as
    // gfx::CENTER would no longer be recognised once an offset had been added to it.
    const int32_t x = gfx::ResolveX(r.x, o->width, 0, t.anchorX);
    const int32_t y = gfx::ResolveY(r.y, o->height, 0, t.anchorY);
    const bool identity = layers::IsIdentityMatrix(t);
    if (d->output.layersOn) {
        const kernel::ObjectID id = IdOf(o);
        if (const ErrorCode err = display::InsertImageLayer({.type = layers::LAYER_TEXTOBJECT, .id = &id,
                                                             .x = x + o->xOffset, .y = y + o->yOffset,
                                                             .width = o->width, .height = o->height,
                                                             .transform = &t, .style = &s,
                                                             .flags = layers::ADDLAYER_DISPLAYFRAME},
                                                            nullptr))
            return err;
        // Hidden layers and transformed ones get no refresh from here. The rectangle is the
        // untransformed one, so it fits the identity case alone.
        if (!s.hidden && identity) ShowNewTextLayer(d, x + o->xOffset, y + o->yOffset, o->width, o->height);
        return ERR_NONE;
    }
    // The pointers b, m and a name the planes to draw, at first the object's own. Planes made on
    // the way go into owned, which frees them at the end; the object's planes must not get in
    // there.
    drawn::Planes owned;
    BitmapHandle *b = o->bitmap, *m = o->mask, *a = o->alpha;
    int32_t dx = x + o->xOffset, dy = y + o->yOffset, w = o->width, h = o->height;
    if (!identity) {
        const double anchor[2] = {t.anchorX, t.anchorY};
        layers::ImageTransformResult out;
        if (ErrorCode err = layers::ApplyImageTransform({.bitmap = b,
                                                      .mask = m,
                                                      .alpha = a,
                                                      .x = dx,
                                                      .y = dy,
                                                      .width = w,
                                                      .height = h,
                                                      .anchor = anchor,
                                                      .transform = &t,
                                                      .smooth = t.smooth},
                                                     &out))
            return err;
        // From here on the place and size are those of the transformed image, no longer the
        // object's.
        owned.Take(out.bitmap, out.mask, out.alpha);
        b = out.bitmap, m = out.mask, a = out.alpha;
        dx = out.x, dy = out.y, w = out.width, h = out.height;
    }
    if (layers::HasLayerFilters(s.filters) || (s.transparency > 0 && s.transparency <= 255)) {
        // Filters and transparency change pixels in place, so the object's planes are copied
        // first. After a transform the planes are fresh already and no second copy is made.
        if (!owned.bitmap) {
            BitmapHandle *nb = nullptr, *nm = nullptr, *na = nullptr;
            if (const ErrorCode err = gfx::CopyImageRect({.bitmap = b, .mask = m, .alpha = a, .width = w, .height = h,
                                                          .outBitmap = &nb, .outMask = m ? &nm : nullptr,
                                                          .outAlpha = a ? &na : nullptr}))
                return err;
            owned.Take(nb, nm, na);
        }
        if (layers::HasLayerFilters(s.filters))
            layers::ApplyLayerFilters(s.filters, owned.bitmap, owned.mask, owned.alpha, w, h, 0);
        // Transparency counts the other way from alpha: 64 leaves an alpha of 191. Zero skips the
        // step. The plane pointers go in by address and can be replaced, so they are read back
        // afterwards.
        if (s.transparency > 0 && s.transparency <= 255)
            if (const ErrorCode err =
                    image::ApplyGlobalAlpha(&owned.alpha, &owned.mask, w, h, 255 - s.transparency))
                return err;
        b = owned.bitmap, m = owned.mask, a = owned.alpha;
    }
    // The object keeps its planes: they are lent to the blit.
    Planes shown;
    shown.bitmap = b, shown.mask = m, shown.alpha = a;
    BlitTextPlanes(d, shown, dx, dy, w, h);
    // These planes belong to the object or to owned, so shown must let go of them before it is
    // destroyed.
    shown.Release();
    return ERR_NONE;
}

}  // namespace tb::drawn
