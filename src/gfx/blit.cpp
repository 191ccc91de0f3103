/*
 * Draws, copies and reads rectangles, lines and single pixels of colour bitmaps, alpha planes and
 * one-bit masks. The basic colour operations choose a path by destination: real video memory
 * first, then an adapter that owns the bitmap and offers the operation, else a software path. The
 * software path locks the bitmaps, clips the rectangle and hands a parameter block to a raster
 * kernel for 2 or 4 bytes per pixel. Plane operations take their data pointer from the handle and
 * hold no BitmapLock. The choice of path also reads one process-wide output record, which
 * SetOutputTargetInfo must keep current.
 */
#include "gfx/blit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/checked.h"
#include "gfx/bitmap_lock.h"
#include "gfx/raster/effects.h"
#include "gfx/raster/gradient.h"
#include "gfx/raster/lines.h"
#include "gfx/raster/yuv.h"
#include "gfx/pixel.h"
#include "common/error_codes.h"

namespace tb::gfx {

namespace {

// One per process: the display engine tells the blitter the output target of the current display.
OutputTargetInfo gOutput;

// A source and a destination rectangle of one size, kept inside both
// bitmaps (negative positions move the other side along, as a clip does).
struct BlitRect {
    // 64-bit fields let the clip add and subtract 32-bit positions and sizes without overflow.
    int64_t sx, sy, dx, dy, w, h;
};

// Each comma chain uses the negative position before zeroing it, so the order inside a line
// matters. With sx = -3, dx = 10 and w = 20 the first line gives dx = 13, w = 17, sx = 0. The
// source lines only raise dx and dy, and the destination lines only raise sx and sy, so no
// position turns negative again. On false the rectangle is half adjusted and must not be used.
bool ClipPair(BlitRect& r, int64_t srcW, int64_t srcH, int64_t dstW, int64_t dstH) {
    if (r.sx < 0) r.dx -= r.sx, r.w += r.sx, r.sx = 0;
    if (r.sy < 0) r.dy -= r.sy, r.h += r.sy, r.sy = 0;
    if (r.dx < 0) r.sx -= r.dx, r.w += r.dx, r.dx = 0;
    if (r.dy < 0) r.sy -= r.dy, r.h += r.dy, r.dy = 0;
    // Trims the far edge against both sides at once. A start beyond the edge makes the difference
    // negative, as does a negative input size, and both end in the false return.
    r.w = std::min({r.w, srcW - r.sx, dstW - r.dx});
    r.h = std::min({r.h, srcH - r.sy, dstH - r.dy});
    return r.w > 0 && r.h > 0;
}

// Clips one rectangle by passing it as source and destination alike. For x = -5, w = 30 and a
// width of 20, ClipPair first gives x = 0, w = 25 and then w = 20. The arguments are written back
// only on success.
bool ClipOne(int64_t& x, int64_t& y, int64_t& w, int64_t& h, int64_t width, int64_t height) {
    BlitRect r{x, y, x, y, w, h};
    if (!ClipPair(r, width, height, width, height)) return false;
    x = r.dx;
    y = r.dy;
    w = r.w;
    h = r.h;
    return true;
}

// Narrows clipped values for the kernels' 32-bit fields; apply it after the clip, when positions
// and sizes lie within 32-bit limits.
int32_t I(int64_t v) { return static_cast<int32_t>(v); }

// A plane's data, bytes per row and size from its handle.
struct Plane {
    uint8_t* data = nullptr;
    uint32_t bytesPerRow = 0;
    int32_t width = 0, height = 0;
    // An empty Plane has null data and zero size, so callers test this before touching a row.
    bool ok() const { return data != nullptr; }
};

// Gives an empty Plane for null and for any handle that is neither an alpha channel nor a mask, so
// one ok() test covers both cases. The pointer comes from the handle's attributes and belongs to
// the bitmap.
Plane PlaneOf(BitmapHandle* h) {
    Plane p;
    if (!h || (h->kind != kAlphaChannel && h->kind != kMask)) return p;
    const bool alpha = h->kind == kAlphaChannel;
    p.data = reinterpret_cast<uint8_t*>(QueryBitmapAttr(h, alpha ? kAttrAlphaData : kAttrMaskData));
    p.bytesPerRow = static_cast<uint32_t>(QueryBitmapAttr(h, alpha ? kAttrAlphaBytesPerRow : kAttrMaskBytesPerRow));
    p.width = h->width;
    p.height = h->height;
    return p;
}

// Emulated video does not count as video here, so such a bitmap goes on to the adapter test and
// then to the software path.
bool IsVideoTarget(const BitmapHandle* dst) {
    return QueryBitmapAttr(dst, kAttrVideo) && !QueryBitmapAttr(dst, kAttrEmulatedVideo);
}

// True only for the bitmap recorded in gOutput, compared by address, and only while the output
// type is a mask or an alpha channel.
bool IsOutputPlaneTarget(const BitmapHandle* dst) {
    return gOutput.outputBitmap == dst &&
           (gOutput.outputType == kOutputMask || gOutput.outputType == kOutputAlphaChannel);
}

// All three must hold: an adapter is present, it owns the bitmap's store, and it announces this
// drawing operation in its bits.
bool AdapterDraws(const BitmapHandle* dst, uint32_t drawingBit) {
    const DisplayAdapter* a = GetDisplayAdapter();
    return a && dst->owner == StoreOwner::Adapter && (a->drawing & drawingBit);
}

// The mode word of RectFill, WritePixel and Line for a destination, or 0
// when the software path draws; the colour follows the mode.
uint32_t AdapterDrawMode(const BitmapHandle* dst, uint32_t drawingBit, uint32_t argb, uint32_t* colour) {
    // Results are 0 for software, 1 for an adapter bitmap, 2 for video and 6 (2 | 4) for a
    // single-buffered output plane. The colour is written in every case, even when the mode is 0.
    uint32_t mode = 0;
    if (IsVideoTarget(dst)) {
        mode = 2;
        // Bit 4 also decides the colour below: with it the ARGB value goes out unchanged, without
        // it the value is converted by AdapterColor.
        if (IsOutputPlaneTarget(dst) && !gOutput.doubleBuffered) mode |= 4;
    } else if (AdapterDraws(dst, drawingBit)) {
        mode = 1;
    }
    *colour = mode & 4 ? argb : AdapterColor(argb);
    return mode;
}

// Source and destination locked together for a copy-like operation.
struct LockedPair {
    // The source is locked first and, as members are destroyed in reverse order, the destination
    // is unlocked first.
    BitmapLock src, dst;
    LockedPair(BitmapHandle* s, BitmapHandle* d) : src(s, kLockRead), dst(d, 0) {}
    // Both locked, same pixel size, 2 or 4 bytes per pixel.
    bool usable() const {
        // Two 3-byte bitmaps pass the equality test but are still refused, because the kernels
        // called here come only in 2-byte and 4-byte forms.
        return src.ok() && dst.ok() && src.info().bytesPerPixel == dst.info().bytesPerPixel &&
               (dst.info().bytesPerPixel == 2 || dst.info().bytesPerPixel == 4);
    }
};

}  // namespace

// Replaces the whole record by assignment. Its bitmap pointer is only compared with destinations
// here, never followed.
void SetOutputTargetInfo(const OutputTargetInfo& info) { gOutput = info; }
const OutputTargetInfo& GetOutputTargetInfo() { return gOutput; }

// ---------------------------------------------------------------- software

void SoftBlit(const uint8_t* srcPixels, int32_t sx, int32_t sy, uint8_t* dstPixels, int32_t dx, int32_t dy, int32_t w,
              int32_t h, uint32_t srcModulo, uint32_t dstModulo, uint32_t bytesPerPixel) {
    // Coordinates go to the kernel as given, so the caller clips first, as BlitBitmap does. A
    // pixel size other than 2 or 4 copies nothing.
    const CopyBlock b{srcPixels, dstPixels, sx, sy, dx, dy, w, h, srcModulo, dstModulo};
    if (bytesPerPixel == 4)
        CopyPixels32(&b);
    else if (bytesPerPixel == 2)
        CopyPixels16(&b);
}

// The block must already be clipped against source, mask and destination; BlitBitmapMasked does
// that before it calls.
void SoftBlitMasked(const MaskCopyBlock& block, uint32_t bytesPerPixel) {
    if (bytesPerPixel == 4)
        CopyThroughMask32(&block);
    else if (bytesPerPixel == 2)
        CopyThroughMask16(&block);
}

// The mode is the index into both tables, so 0, 1 and 2 must name the same operation in each. Any
// higher value returns before the lookup, which would otherwise run past the table.
void RunAlphaBlitKernel(const AlphaBlitBlock& block, uint32_t bytesPerPixel, uint32_t mode) {
    using Kernel = void (*)(const AlphaBlitBlock*);
    static constexpr Kernel k16[3] = {BlendAlpha16, CopyWhereAlpha16, BlendOverAlpha16};
    static constexpr Kernel k32[3] = {BlendAlpha32, CopyWhereAlpha32, BlendOverAlpha32};
    if (mode > 2) return;
    if (bytesPerPixel == 4)
        k32[mode](&block);
    else if (bytesPerPixel == 2)
        k16[mode](&block);
}

void SoftFillRect(uint8_t* pixels, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, uint32_t opacity,
                  uint32_t modulo, uint32_t format) {
    const uint32_t bpp = PixelFormatBytes(format);
    // Full opacity takes the plain fill with the colour converted once to the target format. A
    // lower value, zero included, goes through the blend record below.
    if (opacity >= 255) {
        const uint32_t value = ARGBToPixel(argb, format, false);
        if (bpp == 4)
            FillPixels32(pixels, modulo, x, y, w, h, value);
        else if (bpp == 2)
            FillPixels16(pixels, modulo, x, y, w, h, value);
        return;
    }
    BlendFillRecord rec;
    rec.pixels = pixels;
    rec.x = x;
    rec.y = y;
    rec.modulo = static_cast<int32_t>(modulo);
    rec.width = w;
    rec.height = h;
    rec.opacity = static_cast<int32_t>(opacity);
    rec.format = format;
    if (bpp == 4) {
        // The 32-bit blend gets the ARGB colour unconverted together with the format, whereas the
        // 16-bit blend gets a colour already packed as RGB16.
        rec.colour = argb;
        BlendFillPixels32(&rec);
    } else if (bpp == 2) {
        rec.colour = ARGBToPixel(argb, RGB16, false);
        BlendFillPixels16(&rec);
    }
}

namespace {
// Carries the colour twice, as a packed pixel and as separate 8-bit channels. For argb 0x80FF2010
// the channels are 255, 32 and 16; the pen's opacity comes from the argument, capped at 255, and
// not from the top byte. No clip limits are set here.
Pen LinePen(uint8_t* pixels, uint32_t argb, uint32_t opacity, uint32_t format, uint32_t modulo) {
    Pen pen;
    pen.pixels = pixels;
    pen.modulo = modulo;
    pen.bytesPerPixel = PixelFormatBytes(format);
    pen.format = format;
    pen.penPixel = ARGBToPixel(argb, format, false);
    pen.red = static_cast<int32_t>((argb >> 16) & 0xFF);
    pen.green = static_cast<int32_t>((argb >> 8) & 0xFF);
    pen.blue = static_cast<int32_t>(argb & 0xFF);
    pen.opacity = pen.baseOpacity = static_cast<int32_t>(std::min(opacity, 255u));
    pen.thickness = 1;
    return pen;
}
}  // namespace

// Works on a bare pixel pointer whose height it does not know, so it sets no clip limits;
// DrawBitmapLine does so for a locked bitmap.
void SoftLine(uint8_t* pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t argb, uint32_t opacity,
              uint32_t format, uint32_t modulo) {
    const uint32_t bpp = PixelFormatBytes(format);
    if (bpp != 2 && bpp != 4) return;
    Pen pen = LinePen(pixels, argb, opacity, format, modulo);
    DrawThickLine(&pen, x1, y1, x2, y2);
}

// ----------------------------------------------------------- colour bitmaps

void BlitBitmap(BitmapHandle* src, int32_t sx, int32_t sy, BitmapHandle* dst, int32_t dx, int32_t dy, int32_t w,
                int32_t h) {
    // Tries three paths in order: video, adapter, software. The first two return early and receive
    // the rectangle unclipped; clipping happens only after both bitmaps are locked for the
    // software copy.
    if (!src || !dst) return;
    // The last two fields stay 0 in a plain copy; the masked and alpha forms put the store of
    // their mask or alpha plane there.
    BlitParams p{sx, sy, dx, dy, w, h, {0, 0, 0}, 0, 0};
    uint32_t srcBits = 0;
    // These source bits are collected before the path is chosen because the video call and the
    // adapter call both pass them on.
    if (src->video) {
        srcBits |= kBltSrcVideo;
        if (src->extra == 0) srcBits |= kBltSrcVideoFresh;
    }
    if (IsVideoTarget(dst)) {
        uint32_t mode = kBltDstVideo | srcBits;
        if (gOutput.outputBitmap == dst && !gOutput.doubleBuffered && gOutput.selModeCombo) mode |= kBltSrcVideoFresh;
        if (IsOutputPlaneTarget(dst)) mode |= kBltDstOutputPlane;
        AdapterBltBitMap(src->store, dst->store, &p, mode);
        return;
    }
    if (AdapterDraws(dst, kDrawBlt)) {
        AdapterBltBitMap(src->store, dst->store, &p, kBltDstAdapter | srcBits);
        return;
    }
    // The software path needs both locks; if either fails or the pixel sizes differ, the call ends
    // without drawing and without an error.
    LockedPair l(src, dst);
    if (!l.usable()) return;
    const LockInfo &s = l.src.info(), &d = l.dst.info();
    BlitRect r{sx, sy, dx, dy, w, h};
    if (!ClipPair(r, s.width, s.height, d.width, d.height)) return;
    SoftBlit(s.pixels, I(r.sx), I(r.sy), d.pixels, I(r.dx), I(r.dy), I(r.w), I(r.h), s.modulo, d.modulo,
             d.bytesPerPixel);
}

// Chooses its path as BlitBitmap does, with the mask's store in the parameters for the adapter.
// Source, destination and mask are all required; a null one draws nothing.
void BlitBitmapMasked(BitmapHandle* src, int32_t sx, int32_t sy, BitmapHandle* dst, int32_t dx, int32_t dy,
                      int32_t w, int32_t h, BitmapHandle* mask) {
    if (!src || !dst || !mask) return;
    BlitParams p{sx, sy, dx, dy, w, h, {0, 0, 0}, reinterpret_cast<uintptr_t>(mask->store), 0};
    if (IsVideoTarget(dst)) {
        uint32_t mode = kBltDstVideo;
        if (IsOutputPlaneTarget(dst) && !gOutput.doubleBuffered) mode |= kBltDstOutputPlane;
        AdapterBltBitMap(src->store, dst->store, &p, mode);
        return;
    }
    if (AdapterDraws(dst, kDrawBltMasked)) {
        AdapterBltBitMap(src->store, dst->store, &p, kBltDstAdapter);
        return;
    }
    // The mask's bytes come through PlaneOf, so a handle of the wrong kind ends the call here even
    // though both locks succeeded.
    LockedPair l(src, dst);
    const Plane m = PlaneOf(mask);
    if (!l.usable() || !m.ok()) return;
    const LockInfo &s = l.src.info(), &d = l.dst.info();
    BlitRect r{sx, sy, dx, dy, w, h};
    // the mask is addressed with the source coordinates
    if (!ClipPair(r, std::min(s.width, m.width), std::min(s.height, m.height), d.width, d.height)) return;
    SoftBlitMasked({s.pixels, d.pixels, m.data, I(r.sx), I(r.sy), I(r.dx), I(r.dy), I(r.w), I(r.h), s.modulo,
                    m.bytesPerRow, d.modulo},
                   d.bytesPerPixel);
}

// The software form on its own, with a selectable kernel mode; BlitBitmapAlpha falls back to it
// with mode 0 and no destination alpha. The destination plane is optional except in mode 2.
void SoftBlitAlpha(BitmapHandle* src, int32_t sx, int32_t sy, BitmapHandle* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, BitmapHandle* alpha, BitmapHandle* destAlpha, uint32_t mode) {
    if (!src || !dst || !alpha) return;
    LockedPair l(src, dst);
    const Plane a = PlaneOf(alpha);
    const Plane da = PlaneOf(destAlpha);
    if (!l.usable() || !a.ok()) return;
    if (mode == 2 && !da.ok()) return;
    const LockInfo &s = l.src.info(), &d = l.dst.info();
    BlitRect r{sx, sy, dx, dy, w, h};
    // Only mode 2 limits the destination by its alpha plane. In the other modes that plane may be
    // absent, and its width of 0 would clip everything away.
    const int64_t dstW = mode == 2 ? std::min(d.width, da.width) : d.width;
    const int64_t dstH = mode == 2 ? std::min(d.height, da.height) : d.height;
    // The alpha plane is read at the source coordinates, so the smaller of the two sizes bounds
    // the copy. With a source 100 wide, an alpha plane 80 wide, sx = 70 and w = 20, only 10
    // columns remain.
    if (!ClipPair(r, std::min(s.width, a.width), std::min(s.height, a.height), dstW, dstH)) return;
    RunAlphaBlitKernel({s.pixels, I(r.sx), I(r.sy), I(r.sx), I(r.sy), s.modulo, d.pixels, I(r.dx), I(r.dy), d.modulo,
                        I(r.w), I(r.h), a.data, da.data, a.bytesPerRow, da.bytesPerRow, d.format},
                       d.bytesPerPixel, mode);
}

// The alpha plane's store travels in the last parameter field on the video and adapter paths.
// Otherwise SoftBlitAlpha does its own locking and clipping, so the coordinates are passed on
// untouched.
void BlitBitmapAlpha(BitmapHandle* src, int32_t sx, int32_t sy, BitmapHandle* dst, int32_t dx, int32_t dy,
                     int32_t w, int32_t h, BitmapHandle* alpha) {
    if (!src || !dst || !alpha) return;
    BlitParams p{sx, sy, dx, dy, w, h, {0, 0, 0}, 0, reinterpret_cast<uintptr_t>(alpha->store)};
    if (IsVideoTarget(dst)) {
        uint32_t mode = kBltDstVideo;
        if (IsOutputPlaneTarget(dst) && !gOutput.doubleBuffered) mode |= kBltDstOutputPlane;
        AdapterBltBitMap(src->store, dst->store, &p, mode);
        return;
    }
    if (AdapterDraws(dst, kDrawBltAlpha)) {
        AdapterBltBitMap(src->store, dst->store, &p, kBltDstAdapter);
        return;
    }
    SoftBlitAlpha(src, sx, sy, dst, dx, dy, w, h, alpha, nullptr, 0);
}

void FillBitmapRect(BitmapHandle* bm, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb) {
    if (!bm) return;
    uint32_t colour;
    // Any nonzero mode means the adapter draws, with the rectangle as given; clipping belongs to
    // the software path alone.
    if (const uint32_t mode = AdapterDrawMode(bm, kDrawRectFill, argb, &colour)) {
        AdapterRectFill(bm->store, x, y, w, h, colour, mode);
        return;
    }
    BitmapLock l(bm, 0);
    if (!l.ok()) return;
    const LockInfo& li = l.info();
    int64_t cx = x, cy = y, cw = w, ch = h;
    if (!ClipOne(cx, cy, cw, ch, li.width, li.height)) return;
    // The fixed opacity of 255 selects the solid fill in SoftFillRect.
    SoftFillRect(li.pixels, I(cx), I(cy), I(cw), I(ch), argb, 255, li.modulo, li.format);
}

// The endpoints are not clipped: moving them would change the slope of the line. The pen's limits
// drop the outside pixels instead.
void DrawBitmapLine(BitmapHandle* bm, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t argb) {
    if (!bm) return;
    uint32_t colour;
    if (const uint32_t mode = AdapterDrawMode(bm, kDrawLine, argb, &colour)) {
        AdapterLine(bm->store, x1, y1, x2, y2, colour, mode);
        return;
    }
    BitmapLock l(bm, 0);
    if (!l.ok()) return;
    const LockInfo& li = l.info();
    // The pen is built only for 2-byte and 4-byte pixels; other sizes leave the bitmap unchanged.
    if (li.bytesPerPixel != 2 && li.bytesPerPixel != 4) return;
    Pen pen = LinePen(li.pixels, argb, 255, li.format, li.modulo);
    pen.clip = 1;  // every plotted pixel stays inside the bitmap
    pen.clipWidth = li.width;
    pen.clipHeight = li.height;
    DrawThickLine(&pen, x1, y1, x2, y2);
}

// The value has two meanings: a mask mode when isMask is true, an ARGB colour otherwise. The mask
// branch comes first and never reaches the adapter.
void SetBitmapPixel(BitmapHandle* bm, int32_t x, int32_t y, uint32_t argbOrMaskMode, bool isMask) {
    if (!bm) return;
    if (isMask) {
        const Plane m = PlaneOf(bm);
        if (!m.ok() || x < 0 || y < 0 || x >= m.width || y >= m.height) return;
        ApplyMaskMode(m.data + static_cast<ptrdiff_t>(y) * m.bytesPerRow, static_cast<uint32_t>(x), argbOrMaskMode);
        return;
    }
    uint32_t colour;
    if (const uint32_t mode = AdapterDrawMode(bm, kDrawWritePixel, argbOrMaskMode, &colour)) {
        AdapterWritePixel(bm->store, x, y, colour, mode);
        return;
    }
    BitmapLock l(bm, 0);
    if (!l.ok()) return;
    const LockInfo& li = l.info();
    // The bounds test comes after the adapter path, which gets the coordinates as given.
    if (x < 0 || y < 0 || x >= li.width || y >= li.height) return;
    const uint32_t v = ARGBToPixel(argbOrMaskMode, li.format, false);
    // For colour bitmaps modulo counts pixels, so the row offset is scaled by the pixel size as
    // well. With y = 2, x = 5, modulo 320 and 4 bytes the offset is (640 + 5) * 4 = 2580.
    uint8_t* p = li.pixels + (static_cast<size_t>(y) * li.modulo + static_cast<size_t>(x)) * li.bytesPerPixel;
    switch (li.bytesPerPixel) {
    case 2: {
        const uint16_t v16 = static_cast<uint16_t>(v);
        // memcpy writes the pixel without asking for an aligned or differently typed pointer.
        std::memcpy(p, &v16, 2);
        break;
    }
    // Three-byte pixels are stored with bits 16 to 23 first: 0x112233 becomes the bytes 11, 22,
    // 33.
    case 3:
        p[0] = static_cast<uint8_t>(v >> 16);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v);
        break;
    case 4: std::memcpy(p, &v, 4); break;
    default: break;
    }
}

// Returns 0 for a null handle, a failed lock or a point outside, and 0 is also a valid value, so a
// caller cannot tell them apart. Mask bits come back as 0 or 1. Colour reads go through a read
// lock whatever the destination path for drawing would be.
uint32_t ReadBitmapPixel(BitmapHandle* bm, int32_t x, int32_t y, bool isMask) {
    if (!bm) return 0;
    if (isMask) {
        const Plane m = PlaneOf(bm);
        if (!m.ok() || x < 0 || y < 0 || x >= m.width || y >= m.height) return 0;
        return MaskBit(m.data + static_cast<ptrdiff_t>(y) * m.bytesPerRow, static_cast<uint32_t>(x)) ? 1 : 0;
    }
    BitmapLock l(bm, kLockRead);
    if (!l.ok()) return 0;
    const LockInfo& li = l.info();
    if (x < 0 || y < 0 || x >= li.width || y >= li.height) return 0;
    return ReadLockedPixel(&li, x, y);
}

namespace {

// Lays tile pieces over a w x h rectangle; piece(tx, ty, cx, cy, pw, ph)
// copies the tile part at (tx, ty) to the rectangle offset (cx, cy).
template <typename Piece>
void ForEachTile(int32_t w, int32_t h, int32_t offsetX, int32_t offsetY, int32_t srcW, int32_t srcH, Piece piece) {
    // Also keeps the divisions and remainders below from dividing by zero.
    if (srcW <= 0 || srcH <= 0 || w <= 0 || h <= 0) return;
    auto wrap = [](int64_t o, int64_t size) -> int64_t {
        // C++ remainders keep the sign of the left operand, so a negative offset is moved up by
        // one tile: -3 with size 8 gives 5. An exact multiple such as -8 gives 8, the tile's far
        // edge, and thus an empty first piece.
        if (o < 0) return (o % size) + size;
        if (o >= size) return o % size;
        return o;
    };
    const int64_t ox = wrap(offsetX, srcW), oy = wrap(offsetY, srcH);
    // Two extra passes cover a partial or empty first piece and the last remainder. With w = 20,
    // srcW = 8 and a start at 7 the pieces are 1, 8, 8 and 3 wide: four passes, which is 20 / 8 +
    // 2.
    const int64_t rows = h / srcH + 2, cols = w / srcW + 2;
    int64_t cy = 0, ty = oy;
    for (int64_t r = 0; r < rows && cy < h; r++) {
        const int64_t ph = std::min<int64_t>(srcH - ty, h - cy);
        int64_t cx = 0, tx = ox;
        for (int64_t c = 0; c < cols && cx < w; c++) {
            const int64_t pw = std::min<int64_t>(srcW - tx, w - cx);
            // An empty piece is skipped, yet the loop still resets the tile position to 0 below,
            // so the next piece starts at the tile's edge.
            if (pw > 0 && ph > 0) piece(I(tx), I(ty), I(cx), I(cy), I(pw), I(ph));
            cx += std::max<int64_t>(pw, 0);
            tx = 0;
        }
        cy += std::max<int64_t>(ph, 0);
        ty = 0;
    }
}

}  // namespace

void TileBitmap(BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h, BitmapHandle* src, int32_t offsetX,
                int32_t offsetY, int32_t srcW, int32_t srcH) {
    if (!dst || !src) return;
    // Each piece is a full BlitBitmap call, which picks the path and, in software, clips on its
    // own. The destination rectangle may therefore reach past the bitmap.
    ForEachTile(w, h, offsetX, offsetY, srcW, srcH, [&](int32_t tx, int32_t ty, int32_t cx, int32_t cy, int32_t pw,
                                                       int32_t ph) { BlitBitmap(src, tx, ty, dst, x + cx, y + cy, pw, ph); });
}

void TileARGB(uint32_t* dst, int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* src, int32_t offsetX,
              int32_t offsetY, int32_t srcW, int32_t srcH, uint32_t srcModulo) {
    if (!dst || !src) return;
    ForEachTile(w, h, offsetX, offsetY, srcW, srcH,
                [&](int32_t tx, int32_t ty, int32_t cx, int32_t cy, int32_t pw, int32_t ph) {
                    // Copies row by row between plain buffers without any clipping. Both strides
                    // count pixels, and w serves as the destination's row length as well as the
                    // width to fill.
                    for (int32_t j = 0; j < ph; j++)
                        std::memcpy(dst + static_cast<ptrdiff_t>(y + cy + j) * w + (x + cx),
                                    src + static_cast<ptrdiff_t>(ty + j) * srcModulo + tx,
                                    static_cast<size_t>(pw) * 4);
                });
}

// Sends a colour, or the pixels of an optional source bitmap, through an alpha plane. It always
// works on locked memory and has no adapter path.
void BltAlphaChannel(const AlphaChannelBltRequest& blt) {
    if (!blt.dst) {
        std::fputs("ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n", stdout);
        std::fflush(stdout);
        return;
    }
    BitmapLock d(blt.dst, 0);
    if (!d.ok()) return;
    BitmapLock s(blt.source, kLockRead);
    // A null source is allowed and simply leaves this lock empty; only a source that was given but
    // could not be locked ends the call.
    if (blt.source && !s.ok()) return;
    const LockInfo& li = d.info();
    if (li.bytesPerPixel != 2 && li.bytesPerPixel != 4) return;
    if (blt.source && s.info().bytesPerPixel != li.bytesPerPixel) return;

    BlitRect r{blt.ax, blt.ay, blt.dx, blt.dy, blt.w, blt.h};
    // The plane the colour goes through: the given bytes, else the handle's own.
    const uint8_t* alphaData = blt.alphaData;
    uint32_t alphaBytesPerRow = blt.alphaBytesPerRow;
    // Raw alpha bytes arrive without a size, so the limits start as large as possible and the
    // caller must guarantee that the rectangle lies within its data. A handle supplies its real
    // size instead.
    int64_t planeW = INT32_MAX, planeH = INT32_MAX;
    if (!alphaData) {
        const Plane a = PlaneOf(blt.alpha);
        alphaData = a.data;
        alphaBytesPerRow = a.bytesPerRow;
        planeW = a.width;
        planeH = a.height;
    }
    if (blt.source) {
        // The source shares the position ax, ay with the alpha plane, so the smaller of the two
        // bounds the rectangle.
        planeW = std::min<int64_t>(planeW, s.info().width);
        planeH = std::min<int64_t>(planeH, s.info().height);
    }
    const Plane da = PlaneOf(blt.destAlpha);
    int64_t dstW = li.width, dstH = li.height;
    // The destination alpha is optional; it narrows the area only when present, since an empty
    // Plane has size 0.
    if (da.ok()) {
        dstW = std::min<int64_t>(dstW, da.width);
        dstH = std::min<int64_t>(dstH, da.height);
    }
    if (!ClipPair(r, planeW, planeH, dstW, dstH)) return;
    if (blt.mode != 3 && !alphaData) return;

    // Value initialisation leaves the source fields null and zero, and they stay so when no source
    // was given.
    ColorAlphaBlock b{};
    b.ax = I(r.sx);
    b.ay = I(r.sy);
    b.dstPixels = li.pixels;
    b.dx = I(r.dx);
    b.dy = I(r.dy);
    b.dstModulo = li.modulo;
    b.w = I(r.w);
    b.h = I(r.h);
    b.alpha = alphaData;
    b.destAlpha = da.data;
    b.alphaBytesPerRow = alphaBytesPerRow;
    b.destAlphaBytesPerRow = da.bytesPerRow;
    b.format = li.format;
    // The colour is converted once to the destination's format, before the pixel loop.
    b.penColour = ARGBToPixel(blt.argb, li.format, false);
    b.mode = blt.mode;
    b.opacity = blt.opacity;
    b.coverage = blt.coverage;
    b.coverageRowLength = blt.coverageRowLength;
    if (blt.source) {
        b.srcPixels = s.info().pixels;
        b.srcModulo = s.info().modulo;
    }
    if (li.bytesPerPixel == 4)
        ColorThroughAlpha32(&b);
    else
        ColorThroughAlpha16(&b);
}

// Applies the limits given in the request before the bitmaps' own limits. A negative source
// position is left alone here; BltAlphaChannel's ClipPair moves the destination along for it.
void BltAlphaChannelClipped(const AlphaChannelBltRequest& blt) {
    BlitRect r{blt.ax, blt.ay, blt.dx, blt.dy, blt.w, blt.h};
    if (r.dx < 0) r.sx -= r.dx, r.w += r.dx, r.dx = 0;
    if (r.dy < 0) r.sy -= r.dy, r.h += r.dy, r.dy = 0;
    r.w = std::min({r.w, blt.srcW - r.sx, blt.dstW - r.dx});
    r.h = std::min({r.h, blt.srcH - r.sy, blt.dstH - r.dy});
    if (r.w <= 0 || r.h <= 0) return;
    // Works on a copy because the request is const; data pointers, mode, colour and limits carry
    // over and only the rectangle changes.
    AlphaChannelBltRequest clipped = blt;
    clipped.ax = I(r.sx);
    clipped.ay = I(r.sy);
    clipped.dx = I(r.dx);
    clipped.dy = I(r.dy);
    clipped.w = I(r.w);
    clipped.h = I(r.h);
    BltAlphaChannel(clipped);
}

void DrawGradient(BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec) {
    if (!dst) {
        std::fputs("ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n", stdout);
        std::fflush(stdout);
        return;
    }
    BitmapLock l(dst, 0);
    // A null spec draws nothing; the renderer below receives the pointer unchecked.
    if (!l.ok() || !spec) return;
    const LockInfo& li = l.info();
    int64_t cx = x, cy = y, cw = w, ch = h;
    if (!ClipOne(cx, cy, cw, ch, li.width, li.height)) return;
    GradientTarget t;
    t.pixels = li.pixels;
    t.bytesPerPixel = li.bytesPerPixel;
    t.format = li.format;
    t.x = I(cx);
    t.y = I(cy);
    t.w = I(cw);
    t.h = I(ch);
    t.modulo = li.modulo;
    t.spec = spec;
    RenderGradient(&t);
}

// The mask may come as raw bytes or as a handle, and raw bytes win when both are given. With raw
// bytes only the destination bounds the rectangle, so the caller answers for the extent of the
// mask data.
void BlitMaskColor(BitmapHandle* mask, int32_t mx, int32_t my, BitmapHandle* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, uint32_t argb, const uint8_t* maskData, uint32_t maskBytesPerRow) {
    if (!dst) return;
    BitmapLock d(dst, 0);
    if (!d.ok()) return;
    const LockInfo& li = d.info();
    BlitRect r{mx, my, dx, dy, w, h};
    int64_t maskW = INT32_MAX, maskH = INT32_MAX;
    if (!maskData) {
        const Plane m = PlaneOf(mask);
        maskData = m.data;
        maskBytesPerRow = m.bytesPerRow;
        maskW = m.width;
        maskH = m.height;
    }
    if (!maskData || !ClipPair(r, maskW, maskH, li.width, li.height)) return;
    const MaskColorBlock b{maskData, li.pixels, I(r.sx), I(r.sy), I(r.dx), I(r.dy), I(r.w), I(r.h),
                           maskBytesPerRow, li.modulo, ARGBToPixel(argb, li.format, false)};
    if (li.bytesPerPixel == 4)
        ColorThroughMask32(&b);
    else if (li.bytesPerPixel == 2)
        ColorThroughMask16(&b);
}

// ------------------------------------------------------------------ planes

void FillAlphaRect(BitmapHandle* alpha, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value) {
    // Fills the plane directly through its data pointer. A null handle, another kind of bitmap or
    // an empty clipped area leaves everything unchanged.
    const Plane a = PlaneOf(alpha);
    int64_t cx = x, cy = y, cw = w, ch = h;
    if (!a.ok() || !ClipOne(cx, cy, cw, ch, a.width, a.height)) return;
    FillAlphaBytes(a.data, I(cx), I(cy), I(cw), I(ch), a.bytesPerRow, value);
}

// Returns the mask's bytes per row whenever the handle has plane data, even if nothing was filled;
// 0 means there was no usable plane.
uint32_t FillMaskRect(BitmapHandle* mask, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t maskMode) {
    const Plane m = PlaneOf(mask);
    if (!m.ok()) return 0;
    int64_t cx = x, cy = y, cw = w, ch = h;
    // MASKAND and modes above MASKOR are turned away, but the row length is still reported.
    if (maskMode == MASKAND || maskMode > MASKOR || !ClipOne(cx, cy, cw, ch, m.width, m.height)) return m.bytesPerRow;
    for (int64_t j = 0; j < ch; j++) {
        uint8_t* row = m.data + (cy + j) * m.bytesPerRow;
        for (int64_t i = 0; i < cw; i++) ApplyMaskMode(row, static_cast<uint32_t>(cx + i), maskMode);
    }
    return m.bytesPerRow;
}

// Combines one bit mask into another pixel by pixel, so source and destination may start at
// different bit positions within a byte. Raw source bytes replace the source handle and then have
// no known size: only the destination limits the area.
void BlitMaskToMask(BitmapHandle* srcMask, int32_t sx, int32_t sy, BitmapHandle* dstMask, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, uint32_t maskMode, const uint8_t* srcData, uint32_t srcBytesPerRow) {
    const Plane d = PlaneOf(dstMask);
    if (!d.ok() || maskMode > MASKOR) return;
    int64_t srcW = INT32_MAX, srcH = INT32_MAX;
    if (!srcData) {
        const Plane s = PlaneOf(srcMask);
        srcData = s.data;
        srcBytesPerRow = s.bytesPerRow;
        srcW = s.width;
        srcH = s.height;
    }
    BlitRect r{sx, sy, dx, dy, w, h};
    if (!srcData || !ClipPair(r, srcW, srcH, d.width, d.height)) return;
    for (int64_t j = 0; j < r.h; j++) {
        const uint8_t* srow = srcData + (r.sy + j) * srcBytesPerRow;
        uint8_t* drow = d.data + (r.dy + j) * d.bytesPerRow;
        for (int64_t i = 0; i < r.w; i++) {
            const bool s = MaskBit(srow, static_cast<uint32_t>(r.sx + i));
            const uint32_t x = static_cast<uint32_t>(r.dx + i);
            // The leftmost pixel is the highest bit. For x = 10 the byte index is 10 >> 3 = 1 and
            // the bit is 0x80 >> 2 = 0x20.
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            uint8_t& byte = drow[x >> 3];
            switch (maskMode) {
            case MASKVISIBLE:
            case MASKOR:
                if (s) byte |= bit;
                break;
            // MASKINVISIBLE clears destination bits where the source is set, while MASKAND below
            // clears them where the source is clear.
            case MASKINVISIBLE:
                if (s) byte &= static_cast<uint8_t>(~bit);
                break;
            // The only mode that writes the destination bit for both values of the source, which
            // makes it an exact copy; ClipMaskOrigin relies on this.
            case MASKVANILLACOPY: byte = s ? (byte | bit) : (byte & static_cast<uint8_t>(~bit)); break;
            case MASKXOR:
                if (s) byte ^= bit;
                break;
            case MASKAND:
                if (!s) byte &= static_cast<uint8_t>(~bit);
                break;
            }
        }
    }
}

void BlitMaskToAlpha(BitmapHandle* srcMask, int32_t sx, int32_t sy, BitmapHandle* dstAlpha, int32_t dx, int32_t dy,
                     int32_t w, int32_t h, uint8_t value) {
    const Plane m = PlaneOf(srcMask), a = PlaneOf(dstAlpha);
    BlitRect r{sx, sy, dx, dy, w, h};
    if (!m.ok() || !a.ok() || !ClipPair(r, m.width, m.height, a.width, a.height)) return;
    SetAlphaWhereMask(m.data, I(r.sx), I(r.sy), m.bytesPerRow, I(r.dx), a.data, I(r.dy), a.bytesPerRow, I(r.w), I(r.h),
                      value);
}

// Writes every byte of the clipped area: value where the mask bit is set and 0 elsewhere, so
// earlier alpha there is lost.
void MaskToAlphaPlane(BitmapHandle* srcMask, int32_t sx, int32_t sy, BitmapHandle* dstAlpha, int32_t dx, int32_t dy,
                      int32_t w, int32_t h, uint8_t value) {
    const Plane m = PlaneOf(srcMask), a = PlaneOf(dstAlpha);
    BlitRect r{sx, sy, dx, dy, w, h};
    if (!m.ok() || !a.ok() || !ClipPair(r, m.width, m.height, a.width, a.height)) return;
    for (int64_t j = 0; j < r.h; j++) {
        const uint8_t* mrow = m.data + (r.sy + j) * m.bytesPerRow;
        // An alpha plane has one byte per pixel, so dx is added directly to the row address, while
        // the mask row is addressed by bit through MaskBit.
        uint8_t* arow = a.data + (r.dy + j) * a.bytesPerRow + r.dx;
        for (int64_t i = 0; i < r.w; i++) arow[i] = MaskBit(mrow, static_cast<uint32_t>(r.sx + i)) ? value : 0;
    }
}

// Clips against both planes first, so the conversion routine gets a rectangle that lies inside
// each of them; maskMode is passed through unchecked.
void AlphaToMask(BitmapHandle* srcAlpha, int32_t sx, int32_t sy, BitmapHandle* dstMask, int32_t dx, int32_t dy,
                 int32_t w, int32_t h, uint32_t maskMode) {
    const Plane a = PlaneOf(srcAlpha), m = PlaneOf(dstMask);
    BlitRect r{sx, sy, dx, dy, w, h};
    if (!a.ok() || !m.ok() || !ClipPair(r, a.width, a.height, m.width, m.height)) return;
    const AlphaMaskRect rect{I(r.sx), I(r.sy), I(r.dx), I(r.dy), I(r.w), I(r.h)};
    AlphaToMaskBits(a.data, m.data, a.bytesPerRow, m.bytesPerRow, maskMode, &rect);
}

void BlitAlphaPlane(BitmapHandle* srcAlpha, int32_t sx, int32_t sy, BitmapHandle* dstAlpha, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, uint32_t combineMode, uint32_t value) {
    const Plane s = PlaneOf(srcAlpha), d = PlaneOf(dstAlpha);
    BlitRect r{sx, sy, dx, dy, w, h};
    if (!s.ok() || !d.ok() || !ClipPair(r, s.width, s.height, d.width, d.height)) return;
    const CombineAlphaBlock b{s.data, I(r.sx), I(r.sy), d.data, I(r.dx), I(r.dy), I(r.w), I(r.h),
                              s.bytesPerRow, d.bytesPerRow, combineMode, value};
    CombineAlphaPlanes(&b);
}

// Clips to the limits in the request, then lets BlitAlphaPlane clip to the real plane sizes. A
// negative source position is settled only in that second step.
void BlitAlphaPlaneClipped(const AlphaPlaneBltRequest& blt) {
    BlitRect r{blt.sx, blt.sy, blt.dx, blt.dy, blt.w, blt.h};
    if (r.dx < 0) r.sx -= r.dx, r.w += r.dx, r.dx = 0;
    if (r.dy < 0) r.sy -= r.dy, r.h += r.dy, r.dy = 0;
    r.w = std::min({r.w, blt.srcW - r.sx, blt.dstW - r.dx});
    r.h = std::min({r.h, blt.srcH - r.sy, blt.dstH - r.dy});
    if (r.w <= 0 || r.h <= 0) return;
    BlitAlphaPlane(blt.srcAlpha, I(r.sx), I(r.sy), blt.dstAlpha, I(r.dx), I(r.dy), I(r.w), I(r.h), blt.combineMode,
                   blt.value);
}

// Covers at most as many rows as both planes have. The width is not a parameter: whole rows are
// scaled, padding included.
void MultiplyAlphaPlane(BitmapHandle* srcAlpha, BitmapHandle* dstAlpha, int32_t height, uint32_t factor) {
    const Plane s = PlaneOf(srcAlpha), d = PlaneOf(dstAlpha);
    if (!s.ok() || !d.ok()) return;
    const int32_t rows = std::min({height, s.height, d.height});
    if (s.bytesPerRow == d.bytesPerRow) {
        ScaleAlphaBytes(s.data, d.data, factor, s.bytesPerRow, rows);
        return;
    }
    // Different row lengths need one call per row, each limited to the shorter row so that neither
    // plane is overrun.
    const uint32_t bpr = std::min(s.bytesPerRow, d.bytesPerRow);
    for (int32_t j = 0; j < rows; j++)
        ScaleAlphaBytes(s.data + static_cast<ptrdiff_t>(j) * s.bytesPerRow,
                        d.data + static_cast<ptrdiff_t>(j) * d.bytesPerRow, factor, bpr, 1);
}

void FillMaskPolygon(BitmapHandle* mask, const Point* points, int32_t count, int32_t* scratch) {
    const Plane m = PlaneOf(mask);
    // Fewer than three points enclose no area, and the test also keeps a negative count out of the
    // size calculations below.
    if (!m.ok() || !points || count < 3) return;
    try {
        // Flattens the points to x, y pairs, as the scan routine takes them: point i sits at 2i
        // and 2i + 1.
        std::vector<int32_t> coords(static_cast<size_t>(count) * 2);
        for (int32_t i = 0; i < count; i++) {
            coords[2 * static_cast<size_t>(i)] = points[i].x;
            coords[2 * static_cast<size_t>(i) + 1] = points[i].y;
        }
        // Declared outside the branch so that the memory behind scratch lives until the scan is
        // done. A scratch passed by the caller should hold at least count entries, the size
        // allocated here.
        std::vector<int32_t> own;
        if (!scratch) {
            own.resize(static_cast<size_t>(count));
            scratch = own.data();
        }
        ScanPolygonToMask(m.data, static_cast<int32_t>(m.bytesPerRow), m.width, m.height, scratch, coords.data(),
                          count);
    } catch (const std::bad_alloc&) {
        // no memory for the point list: nothing is filled
    }
}

// Moves a negative origin to 0 and shrinks the size to match. With x = -4 and w = 20 the result is
// x = 0, w = 16, and the mask is cropped by 4 columns. The rectangle is already changed when
// ERR_ALLOCMASK comes back, but *mask still holds the old mask.
ErrorCode ClipMaskOrigin(int32_t* x, int32_t* y, int32_t* w, int32_t* h, BitmapHandle** mask, bool copy, bool freeOld) {
    int32_t cropX = 0, cropY = 0;
    if (*x < 0) {
        cropX = -*x;
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        cropY = -*y;
        *h += *y;
        *y = 0;
    }
    BitmapHandle* old = *mask;
    if (!old) return ERR_NONE;
    const bool crop = cropX || cropY;
    // With nothing to crop and no copy wanted the old mask stays in place, and freeOld has no
    // effect.
    if (!crop && !copy) return ERR_NONE;
    // The size can fall below zero when the rectangle lies wholly left of or above the origin,
    // hence the lower bound of 0.
    BitmapHandle* fresh = AllocMask(nullptr, std::max(*w, 0), std::max(*h, 0), false, nullptr, 0);
    if (!fresh) return ERR_ALLOCMASK;
    if (crop) {
        // Pixel (cropX, cropY) of the old mask becomes (0, 0) of the new one.
        BlitMaskToMask(old, cropX, cropY, fresh, 0, 0, *w, *h, MASKVANILLACOPY, nullptr, 0);
    } else {
        const Plane s = PlaneOf(old), d = PlaneOf(fresh);
        const int32_t rows = std::min(d.height, s.height);
        // Without a crop the bit positions agree, so whole rows are copied, limited to the shorter
        // row and the smaller height.
        for (int32_t j = 0; j < rows; j++)
            std::memcpy(d.data + static_cast<ptrdiff_t>(j) * d.bytesPerRow,
                        s.data + static_cast<ptrdiff_t>(j) * s.bytesPerRow, std::min(s.bytesPerRow, d.bytesPerRow));
    }
    // The old mask is released only after its contents have been copied and the replacement
    // exists.
    if (freeOld) FreeMask(old);
    *mask = fresh;
    return ERR_NONE;
}

// ------------------------------------------------------------ ARGB buffers

void WriteARGBToBitmap(const uint32_t* pixels, int32_t sx, int32_t sy, uint32_t srcModuloBytes, BitmapHandle* bitmap,
                       int32_t dx, int32_t dy, int32_t w, int32_t h) {
    // A null bitmap leaves the lock empty, so ok() covers it too.
    BitmapLock l(bitmap, 0);
    if (!l.ok() || !pixels) return;
    const LockInfo& li = l.info();
    BlitRect r{sx, sy, dx, dy, w, h};
    // The source size is unknown, so only negative source positions and the bitmap's edges are
    // clipped; the buffer must hold the rest of the rectangle.
    if (!ClipPair(r, INT32_MAX, INT32_MAX, li.width, li.height)) return;
    const ARGBConvertBlock b{pixels, li.pixels, I(r.sx), I(r.sy), I(r.dx), I(r.dy), I(r.w), I(r.h),
                             srcModuloBytes / 4, li.modulo, li.format};
    if (li.bytesPerPixel == 4)
        ARGBToPixels32(&b);
    else if (li.bytesPerPixel == 2)
        ARGBToPixels16(&b);
}

// Tries the adapter's builder first when hardware is asked for, then builds the parts in software.
// *bitmap is written only on success, while *mask and *alpha are cleared at the start if given. On
// a software failure the parts made earlier are freed.
ErrorCode BitmapFromARGB(const uint32_t* pixels, int64_t keyColour, int32_t width, int32_t height, uint32_t modulo,
                         bool hardware, uint32_t alphaMode, uint32_t flags, BitmapHandle** bitmap, BitmapHandle** mask,
                         BitmapHandle** alpha) {
    if (alpha) *alpha = nullptr;
    if (mask) *mask = nullptr;
    if (hardware) {
        const DisplayAdapter* a = GetDisplayAdapter();
        if (a && a->kind != 2 && a->BuildARGBBitmap) {
            int fallback = 0;
            BitmapHandle* made = nullptr;
            // A builder error ends the call at once; the software path follows only when the
            // builder succeeds but sets fallback or yields no bitmap.
            if (ErrorCode err = a->BuildARGBBitmap(pixels, keyColour, width, height, modulo, alphaMode, flags, &made,
                                                   alpha, &fallback))
                return err;
            if (!fallback && made) {
                *bitmap = made;
                return ERR_NONE;
            }
        }
    }
    BitmapHandle* bm = AllocColorBitmap(width, height, 0, nullptr);
    if (!bm) return ERR_BITMAP;
    // modulo counts pixels here, while WriteARGBToBitmap expects bytes.
    WriteARGBToBitmap(pixels, 0, 0, modulo * 4, bm, 0, 0, width, height);
    BitmapHandle* m = nullptr;
    // The key is 64 bits wide, so -1 can mean "no key" without clashing with any 32-bit colour.
    // The comparison itself uses only the low 24 bits.
    if (keyColour != -1) {
        m = AllocMask(bm, width, height, true, nullptr, 0);
        if (!m) {
            FreeColorBitmap(bm);
            return ERR_ALLOCMASK;
        }
        const Plane p = PlaneOf(m);
        KeyColourMask32(pixels, p.data, width, height, p.bytesPerRow, static_cast<uint32_t>(keyColour) & 0xFFFFFF,
                        modulo, 0xFFFFFF);
    }
    // The software path makes an alpha plane only for a hardware request with alphaMode 2.
    if (hardware && alphaMode == 2) {
        BitmapHandle* a = AlphaChannelFromARGB(pixels, width, height, modulo);
        if (!a) {
            FreeMask(m);
            FreeColorBitmap(bm);
            return ERR_ALLOCALPHA;
        }
        // A plane the caller left no place for is freed here, as nobody else would own it; the
        // mask is treated the same way below.
        if (alpha)
            *alpha = a;
        else
            FreeAlphaChannel(a);
    }
    *bitmap = bm;
    if (mask)
        *mask = m;
    else
        FreeMask(m);
    return ERR_NONE;
}

// Returns a buffer of w * h ARGB pixels without row padding, allocated with malloc; the caller
// releases it with free. Null means a bad rectangle, a failed lock or no memory.
uint32_t* ReadBitmapRect(BitmapHandle* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t lockFlags) {
    if (!bitmap || w < 0 || h < 0) return nullptr;
    BitmapLock l(bitmap, lockFlags | kLockRead);
    if (!l.ok()) return nullptr;
    const LockInfo& li = l.info();
    // The rectangle must lie inside the bitmap: a reader cannot make up pixels.
    if (x < 0 || y < 0 || int64_t{x} + w > li.width || int64_t{y} + h > li.height) return nullptr;
    size_t bytes;
    // Guards the byte count against overflow, which would otherwise give a buffer smaller than the
    // loops fill.
    if (!CheckedMul3(static_cast<size_t>(w), static_cast<size_t>(h), 4, &bytes)) return nullptr;
    // An empty rectangle still gets 4 bytes, so null keeps its meaning of failure.
    auto* out = static_cast<uint32_t*>(std::malloc(bytes ? bytes : 4));
    if (!out) return nullptr;
    switch (li.format) {
    case RGB16:
    case ARGB32:
    case BGRA32:
    case RGBA32:
    case ABGR32:
        PixelsToARGBRows(li.pixels, out, PixelRect{x, y, w, h}, static_cast<int32_t>(li.modulo), li.bytesPerPixel,
                         li.format);
        break;
    default:
        // Formats outside the list above are read one pixel at a time.
        for (int32_t j = 0; j < h; j++)
            for (int32_t i = 0; i < w; i++) out[static_cast<size_t>(j) * w + i] = ReadLockedPixel(&li, x + i, y + j);
        break;
    }
    return out;
}

// Reads the colours first and then merges mask, key colour and alpha into the buffer. Every
// failure after the read frees the buffer and returns null, so the caller owns memory only on
// success.
uint32_t* BitmapToARGB(BitmapHandle* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, BitmapHandle* mask,
                       BitmapHandle* alpha, int64_t keyColour, bool maskToAlpha, uint32_t lockFlags) {
    uint32_t* out = ReadBitmapRect(bitmap, x, y, w, h, lockFlags);
    if (!out) return nullptr;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const bool hasKey = keyColour != -1;
    if (mask && (maskToAlpha || hasKey)) {
        const Plane m = PlaneOf(mask);
        // ReadBitmapRect has already refused negative positions, so only the far edges need
        // testing. With x = 10 and w = 20, a mask 25 wide fails because 30 > 25.
        if (!m.ok() || int64_t{x} + w > m.width || int64_t{y} + h > m.height) {
            std::free(out);
            return nullptr;
        }
        for (int32_t j = 0; j < h; j++) {
            const uint8_t* row = m.data + static_cast<ptrdiff_t>(y + j) * m.bytesPerRow;
            uint32_t* o = out + static_cast<size_t>(j) * w;
            for (int32_t i = 0; i < w; i++) {
                const bool set = MaskBit(row, static_cast<uint32_t>(x + i));
                // maskToAlpha takes precedence: the mask becomes the top byte and the colour
                // stays. Otherwise pixels outside the mask are replaced by the key colour.
                if (maskToAlpha)
                    o[i] = (o[i] & 0xFFFFFF) | (set ? 0xFF000000u : 0);
                else if (!set)
                    o[i] = static_cast<uint32_t>(keyColour);
            }
        }
    }
    if (alpha) {
        const Plane a = PlaneOf(alpha);
        if (!a.ok() || int64_t{x} + w > a.width || int64_t{y} + h > a.height) {
            std::free(out);
            return nullptr;
        }
        for (int32_t j = 0; j < h; j++) {
            const uint8_t* row = a.data + static_cast<ptrdiff_t>(y + j) * a.bytesPerRow + x;
            uint32_t* o = out + static_cast<size_t>(j) * w;
            for (int32_t i = 0; i < w; i++) {
                // The alpha plane replaces the whole top byte, including one just set from the
                // mask, so alpha wins when both are given.
                o[i] = (o[i] & 0xFFFFFF) | uint32_t{row[i]} << 24;
                if (row[i] == 0 && hasKey) o[i] |= static_cast<uint32_t>(keyColour) & 0xFFFFFF;
            }
        }
    } else if (!mask) {
        // Full opacity is filled in only when neither alpha nor mask was passed; with a mask alone
        // the top byte stays as the steps above left it.
        for (size_t i = 0; i < n; i++) out[i] |= 0xFF000000u;
    }
    return out;
}

}  // namespace tb::gfx
