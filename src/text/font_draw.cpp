// DrawFontText on bitmaps of the graphics core: lock, draw the glyphs, unlock.
#include "gfx/bitmap.h"
#include "gfx/bitmap_lock.h"
#include "gfx/pixel_format.h"
#include "text/font.h"

namespace tb::text {

namespace {

bool LockTarget(gfx::BitmapHandle* bm, gfx::BitmapLock* lock, GlyphTarget* t) {
    if (!lock->Lock(bm, 0)) return false;
    const gfx::LockInfo* li = &lock->info();
    // Plane locks report only their data and row size; the size is the handle's.
    t->data = li->pixels;
    t->width = bm->width;
    t->height = bm->height;
    if (bm->kind == gfx::kMask) {
        t->format = GlyphTarget::MASK;
        t->bytesPerRow = int(li->modulo);
    } else if (bm->kind == gfx::kAlphaChannel) {
        t->format = GlyphTarget::ALPHA;
        t->bytesPerRow = int(li->modulo);
    } else if (li->format < gfx::kPixelFormatCount && gfx::PixelFormatBytes(li->format) == li->bytesPerPixel) {
        t->format = GlyphTarget::COLOUR;
        t->pixelFormat = li->format;
        t->bytesPerRow = int(li->modulo * li->bytesPerPixel);
    } else {
        t->data = nullptr;
    }
    if (!t->data) {
        lock->Unlock();
        return false;
    }
    return true;
}

}  // namespace

void DrawFontText(gfx::BitmapHandle* target, gfx::BitmapHandle* second, const GlyphLine& line) {
    gfx::BitmapLock lock, lock2;
    GlyphTarget t, t2;
    if (!LockTarget(target, &lock, &t)) return;
    const bool haveSecond = LockTarget(second, &lock2, &t2);
    DrawFontGlyphs(t, haveSecond ? &t2 : nullptr, line);
}

}  // namespace tb::text
