// Pictures made before the first display opened (declared objects of the
// applet, the displays' own pictures) are held in the internal 32-bit ARGB
// form, because no screen format is known yet. Once the first display's
// connection set the screen's pixel format, they are converted to it in
// place: every reference to a bitmap handle stays valid.
#include <cstdlib>

#include "scene/present/screen.h"
#include "gfx/blit.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"

namespace tb::display {

namespace {

uint32_t FormatOf(gfx::BitmapHandle* bm) { return uint32_t(gfx::QueryBitmapAttr(bm, gfx::kAttrPixelFormat)); }

// Moves the bitmap's pixels into a fresh store of the default format and
// swaps the stores, so the handle keeps its address.
ErrorCode ConvertBitmap(gfx::BitmapHandle* bm, uint32_t format) {
    if (!bm || bm->kind != gfx::kColorBitmap || bm->video || bm->owner != gfx::StoreOwner::Software) return ERR_NONE;
    if (FormatOf(bm) == format) return ERR_NONE;
    const int32_t w = bm->width, h = bm->height;
    if (w <= 0 || h <= 0) return ERR_NONE;
    uint32_t* argb = gfx::ReadBitmapRect(bm, 0, 0, w, h, gfx::kLockRead);
    if (!argb) return ERR_MEM;
    gfx::BitmapHandle* fresh = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (!fresh) {
        std::free(argb);
        return ERR_BITMAP;
    }
    gfx::WriteARGBToBitmap(argb, 0, 0, uint32_t(w) * 4u, fresh, 0, 0, w, h);
    std::free(argb);
    std::swap(bm->store, fresh->store);
    std::swap(bm->extra, fresh->extra);
    gfx::FreeColorBitmap(fresh);
    return ERR_NONE;
}

}  // namespace

ErrorCode ConvertPicturesToDisplayFormat() {
    const uint32_t format = gfx::GetDefaultPixelFormat();
    if (format == gfx::kPixelFormatUnset || format == gfx::ARGB32) return ERR_NONE;
    for (image::BGPicNode* bg = image::FirstBGPic(); bg; bg = bg->Next()) {
        // Plane sets share bitmaps; a converted one already has the format.
        for (gfx::BitmapHandle* bm : {bg->loaded.bitmap, bg->own.bitmap, bg->shown.bitmap, bg->fill.textureBitmap})
            if (ErrorCode err = ConvertBitmap(bm, format)) return err;
    }
    for (image::BrushNode* brush = image::FirstBrush(); brush; brush = brush->Next())
        if (ErrorCode err = ConvertBitmap(brush->bitmap, format)) return err;
    return ERR_NONE;
}

}  // namespace tb::display
