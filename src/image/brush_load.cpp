/*
 * Turns an image file or a piece of the desktop into a brush. Both commands read the target, free
 * a brush already holding that number, obtain pixels and hand them to AddBrush. Loading works on
 * one LoadedImage: options are read, the image comes from a loader or the graphics cache, global
 * alpha is applied, the rectangle to keep is worked out, and a bitmap with its mask is built from
 * it. In the preload phase no bitmap is built; the brush gets the whole image and remembers the
 * rectangle.
 */
#include "image/brush_load.h"

#include <cstdlib>
#include <string>

#include "display/display.h"
#include "display/screen/screen.h"
#include "gfx/blit.h"
#include "gfx/gfx_cache.h"
#include "image/brush.h"
#include "image/brush_create.h"
#include "image/codecs/image_loaders.h"
#include "image/image_handle_services.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/messages.h"
#include "kernel/runtime_state.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::image {

namespace {

constexpr size_t kNameSize = 1024;

// The graphics cache keeps two words of the loader's report with an image:
// the row length and the kind.
struct LoadedImage {
    // The image and its alpha plane belong to this struct until AddBrush succeeds. There is no
    // destructor, so error paths have to call Release, while success leaves the pointers with the
    // brush.
    ImageHandle* image = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    // 64 bits wide so that -1, for no key, differs from every 32-bit colour.
    int64_t key = -1;
    int32_t width = 0, height = 0, rowLength = 0, kind = 0;
    uintptr_t loader = 0;

    // Clears both pointers so that a repeated call cannot free the same planes twice.
    void Release() {
        ReleaseImage(image);
        gfx::FreeAlphaChannel(alpha);
        image = nullptr;
        alpha = nullptr;
    }
};

// The defaults stand for "not given": -1 for the key, global alpha and pen, 0 for a width or
// height that runs to the image's edge.
struct LoadOptions {
    int64_t key = -1;
    int32_t loadAlpha = 0, loadTransparency = 0, globalAlpha = -1;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t hardware = 0, scaleWidth = 0, scaleHeight = 0, smooth = 0;
    int32_t scaled = 0;  // a scale size was asked for
    ObjectID display;
    char loader[kNameSize] = {}, adapter[kNameSize] = {};
    char cache[kNameSize] = {}, cachedLoad[kNameSize] = {};
    int32_t cacheAlpha = 0;
    int64_t pen = -1;
    uint32_t loadMode = 0;
};

// Reads a table field as an integer: a boolean as 0 or 1, nil as 0, another value through its
// number. The table index must be counted from the bottom of the stack, because the key is pushed
// before the lookup. The stack is left as it was.
int32_t Flag(vm::ScriptState* L, int32_t t, const char* key) {
    vm::PushString(L, key);
    vm::GetTable(L, t);
    const int type = vm::GetValueType(L, -1);
    int32_t value = 0;
    if (type == vm::TYPE_BOOLEAN) value = vm::GetBooleanAt(L, -1);
    else if (type != vm::TYPE_NIL) value = kernel::TruncateToInt32(vm::GetNumberAt(L, -1));
    vm::SetStackTop(L, -2);
    return value;
}

// Accepts three forms: a table as third argument, a bare colour key there, or five arguments with
// key, pen and load mode. With other argument counts the defaults stay.
uint32_t ReadOptions(vm::ScriptState* L, LoadOptions* o) {
    const int32_t top = vm::GetStackTop(L);
    if (top == 3 && vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
        uint32_t key = 0;
        int32_t keyGiven = 0;
        kernel::GetFieldInteger(L, 3, "transparency", &key, &keyGiven);
        // The colour 0xFFFFFFFF means no key, so it leaves the -1 in place; 0xFF00FF is stored as
        // 16711935.
        if (keyGiven && key != 0xFFFFFFFFu) o->key = int64_t(key);
        o->loadAlpha = Flag(L, 3, "loadalpha");
        o->loadTransparency = Flag(L, 3, "loadtransparency");
        kernel::GetFieldNum(L, 3, "globalalpha", &o->globalAlpha, nullptr);
        kernel::GetFieldNum(L, 3, "x", &o->x, nullptr);
        kernel::GetFieldNum(L, 3, "y", &o->y, nullptr);
        kernel::GetFieldNum(L, 3, "width", &o->width, nullptr);
        kernel::GetFieldNum(L, 3, "height", &o->height, nullptr);
        o->hardware = Flag(L, 3, "hardware");
        kernel::GetFieldNumOrPercent(L, 3, "scalewidth", &o->scaleWidth, 1, nullptr);
        kernel::GetFieldNumOrPercent(L, 3, "scaleheight", &o->scaleHeight, 1, nullptr);
        o->scaled = o->scaleWidth != 0 || o->scaleHeight != 0;
        o->smooth = Flag(L, 3, "smoothscale");
        kernel::GetFieldID(L, 3, "display", &o->display, nullptr);
        kernel::GetFieldStr(L, 3, "loader", o->loader, sizeof o->loader, nullptr);
        kernel::GetFieldStr(L, 3, "adapter", o->adapter, sizeof o->adapter, nullptr);
        kernel::GetFieldStr(L, 3, "cache", o->cache, sizeof o->cache, nullptr);
        kernel::GetFieldStr(L, 3, "cachedload", o->cachedLoad, sizeof o->cachedLoad, nullptr);
        o->cacheAlpha = Flag(L, 3, "cachealpha");
        // The file's own transparency can't be combined with a requested alpha channel or an
        // explicit key.
        if (o->loadTransparency && (o->loadAlpha || o->key != -1)) return ERR_WRONGUSAGE;
    } else if (top == 3 && vm::GetValueType(L, 3) != vm::TYPE_NIL) {
        const uint32_t key = vm::CheckInteger(L, 3);
        if (key != 0xFFFFFFFFu) o->key = int64_t(key);
    } else if (top == 5) {
        const uint32_t key = vm::CheckInteger(L, 3);
        if (key != 0xFFFFFFFFu) o->key = int64_t(key);
        o->pen = int32_t(vm::CheckInteger(L, 4));
        o->loadMode = vm::CheckInteger(L, 5);
    }
    // A colour key leads to a mask, so it excludes both kinds of requested alpha.
    if ((o->loadAlpha || o->globalAlpha != -1) && o->key != -1) return ERR_MASKNALPHA;
    // Negative sizes would reach the allocators after the cut to the edge.
    if (o->width < 0 || o->height < 0) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

bool Preloading() {
    kernel::AttrValue v = 0;
    return kernel::GetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, &v) && v != 0;
}

// Fills the struct from the cache entry when preloading names one, otherwise through the loaders.
// The cache path sets neither key nor loader, so both keep their defaults and a key from the
// options can still apply.
uint32_t LoadImage(const char* file, const LoadOptions& o, bool preloading, LoadedImage* out) {
    if (preloading && o.cachedLoad[0]) {
        uint32_t w = 0, h = 0;
        uintptr_t rowLength = 0, kind = 0;
        void* image = nullptr;
        if (int err = gfx::FindGfxCacheEntry(o.cachedLoad, o.loadAlpha != 0, &w, &h, &rowLength, &image, &out->alpha,
                                             &kind))
            return uint32_t(err);
        out->image = static_cast<ImageHandle*>(image);
        out->width = int32_t(w);
        out->height = int32_t(h);
        out->rowLength = int32_t(rowLength);
        out->kind = int32_t(kind);
        return ERR_NONE;
    }
    // Alpha is also loaded when only the cache entry needs it; CmdLoadBrush frees that plane once
    // the entry is added.
    const bool forAlpha = o.loadAlpha || (preloading && o.cacheAlpha && o.cache[0]);
    int32_t scalable = 0;
    // A picture whose transparency comes as alpha (a GIF's transparent
    // index) hands its alpha channel over for "loadtransparency" too.
    const bool takeAlpha = forAlpha || o.loadTransparency;
    if (uint32_t err = LoadImageWithLoaders(file, o.loader, o.adapter, nullptr, o.pen, o.loadMode, forAlpha ? 1 : 0,
                                            o.loadTransparency, o.scaleWidth, o.scaleHeight, o.smooth, &out->image,
                                            takeAlpha ? &out->alpha : nullptr, nullptr, &out->key, &out->width,
                                            &out->height, &out->rowLength, nullptr, &scalable, &out->loader))
        return err;
    out->kind = scalable ? 1 : 0;
    // A scalable image reports no key of its own; only one from the options can count.
    if (out->kind == 1) out->key = -1;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdLoadBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 5, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    if (uint32_t err = ReplaceBrushTarget(L, target)) return err;
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGBRUSH), file.c_str(), 1);
    auto failed = [](uint32_t err) {
        kernel::PrintStatusFailed();
        return err;
    };
    LoadOptions o;
    if (uint32_t err = ReadOptions(L, &o)) return failed(err);
    const bool preloading = Preloading();

    LoadedImage img;
    if (uint32_t err = LoadImage(file.c_str(), o, preloading, &img)) return failed(err);
    // For errors after loading: frees the planes still held by the struct, then reports the
    // failure. Pixel copies, bitmaps and masks are not in the struct and must be freed separately
    // before this.
    auto fail = [&](uint32_t err) {
        img.Release();
        return failed(err);
    };
    if (preloading && o.cache[0]) {
        if (int err = gfx::AddGfxCacheEntry(o.cache, uint32_t(img.width), uint32_t(img.height),
                                            uintptr_t(img.rowLength), img.image, img.alpha, uintptr_t(img.kind)))
            return fail(uint32_t(err));
        if (o.cacheAlpha && !o.loadAlpha) {
            gfx::FreeAlphaChannel(img.alpha);
            img.alpha = nullptr;
        }
    }
    if (o.globalAlpha != -1) {
        // Limits the level to 0..255, so 300 becomes 255 and -5 becomes 0; -1 never gets here
        // because it means no global alpha. An existing alpha plane is scaled by the level,
        // otherwise a new one is filled with it.
        const int32_t level = o.globalAlpha < 0 ? 0 : o.globalAlpha > 255 ? 255 : o.globalAlpha;
        if (img.alpha) {
            gfx::MultiplyAlphaPlane(img.alpha, img.alpha, img.height, uint32_t(level));
        } else {
            img.alpha = gfx::AllocAlphaChannel(img.width, img.height, false, nullptr, 0);
            if (!img.alpha) return fail(ERR_ALLOCALPHA);
            gfx::FillAlphaRect(img.alpha, 0, 0, img.width, img.height, uint8_t(level));
        }
    }

    // The part of the image to keep.
    int32_t width = o.width ? o.width : img.width, height = o.height ? o.height : img.height;
    if (o.x < 0 || o.y < 0) return fail(ERR_NEGCOORDS);
    if (o.x >= img.width || o.y >= img.height) return fail(ERR_COORDSRANGE);
    if (width > img.width - o.x) width = img.width - o.x;
    if (height > img.height - o.y) height = img.height - o.y;
    const bool whole = o.x == 0 && o.y == 0 && width == img.width && height == img.height;
    // Scalable images can only be used whole.
    if (!whole && img.kind == 1) return fail(ERR_BRUSHTYPE);
    // A key reported by the loader wins over the one from the options.
    uint32_t key = img.key >= 0 ? uint32_t(img.key) : o.key >= 0 ? uint32_t(o.key) : kNoKeyColor;

    BrushNode* node = nullptr;
    if (preloading) {
        // Passes the full image size and no bitmap; the rectangle goes into the source fields
        // below, and hardware is only noted as a wish.
        if (uint32_t err = AddBrush(&target.id, img.kind, img.width, img.height, img.rowLength,
                                    img.kind == 1 && o.scaled, img.image, nullptr, key, nullptr, img.alpha,
                                    &o.display, &node))
            return fail(err);
        node->hardware = o.hardware ? 1 : 0;
        node->loader = reinterpret_cast<void*>(img.loader);
        node->sourceX = o.x;
        node->sourceY = o.y;
        node->sourceWidth = width;
        node->sourceHeight = height;
        kernel::PrintStatusDone();
        return FinishBrushTarget(L, target);
    }

    const uint32_t* pixels = GetImageHandleBitmap(img.image);
    if (!pixels) return fail(ERR_MEM);
    const uint32_t* cropped = nullptr;
    gfx::BitmapHandle* croppedAlpha = nullptr;
    // The result may point into the image's own pixels or be a new copy, told apart by comparing
    // pointers. In the first case the image must stay alive until the bitmap is built.
    if (uint32_t err = CropImagePixels(pixels, img.alpha, o.x, o.y, width, height, img.rowLength,
                                       img.height, &cropped, &croppedAlpha))
        return fail(err);
    const bool copied = cropped != pixels;
    auto freeCopy = [&] {
        if (copied) std::free(const_cast<uint32_t*>(cropped));
    };
    if (copied && croppedAlpha != img.alpha) {
        gfx::FreeAlphaChannel(img.alpha);
        // From here on the cropped plane is the one that fail releases.
        img.alpha = croppedAlpha;
    }
    // A copy is packed to the kept width, whereas the image's own rows may be longer than its
    // width.
    const int32_t rowLength = copied ? width : img.rowLength;

    int32_t hardware = o.hardware;
    uint32_t planes = 0;
    display::DisplayRecord* display = nullptr;
    if (hardware && gfx::AdapterHasVideoBitmaps(8)) {
        if (uint32_t err = display::GetHardwareBitmapDisplay(&o.display, &display)) {
            freeCopy();
            return fail(err);
        }
        // Bit 0 stands for a mask and bit 1 for alpha, so a brush with alpha and no key gets 2.
        planes = (key != kNoKeyColor ? 1u : 0u) | (img.alpha ? 2u : 0u);
    } else {
        hardware = 0;
    }
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr;
    if (int err = gfx::BitmapFromARGB(cropped, key == kNoKeyColor ? -1 : int64_t(key), width, height,
                                      uint32_t(rowLength), hardware != 0, 0, 0, &bitmap, &mask, nullptr)) {
        freeCopy();
        return fail(uint32_t(err));
    }
    freeCopy();
    // Asking for a video bitmap doesn't settle that one was made, so the bitmap itself is queried
    // before the brush is marked as hardware.
    const bool video = bitmap && gfx::QueryBitmapAttr(bitmap, gfx::kAttrVideo) != 0;
    int32_t kind = img.kind;
    if (kind == 0 || copied || (hardware && video)) {
        // The bitmap holds all there is; only a software vector brush keeps
        // its image to render it again at other sizes.
        ReleaseImage(img.image);
        img.image = nullptr;
        if (hardware && video) kind = 0;
    }
    if (uint32_t err = AddBrush(&target.id, kind, width, height, width, kind == 1 && o.scaled, img.image, bitmap,
                                key, mask, img.alpha, &o.display, &node)) {
        // The struct doesn't hold these two, so they are freed here; fail takes care of the image
        // and alpha.
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        return fail(err);
    }
    node->loader = reinterpret_cast<void*>(img.loader);
    if (hardware && video) {
        node->hardware = 1;
        node->hardwarePlanes = planes;
        node->hardwareDisplay = display;
    } else {
        // A brush that ended up in software keeps no link to the display named in the options.
        node->hardwareDisplayId = ObjectID{};
    }
    kernel::PrintStatusDone();
    return FinishBrushTarget(L, target);
}

// Grabs the current display's monitor, or the rectangle given in the table, whose missing fields
// keep the monitor's values. Coordinates are desktop coordinates, not relative to the monitor.
uint32_t CmdGrabDesktop(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    if (uint32_t err = ReplaceBrushTarget(L, target)) return err;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_GETMONITORINFO;
    display::MonitorRect monitor;
    if (uint32_t err = display::GetDisplayMonitorGeometry(d, &monitor)) return err;
    int32_t x = monitor.x, y = monitor.y, width = monitor.width, height = monitor.height;
    if (vm::GetValueType(L, 2) == vm::TYPE_TABLE) {
        kernel::GetFieldNum(L, 2, "x", &x, nullptr);
        kernel::GetFieldNum(L, 2, "y", &y, nullptr);
        kernel::GetFieldNum(L, 2, "width", &width, nullptr);
        kernel::GetFieldNum(L, 2, "height", &height, nullptr);
    }
    if (x < 0 || y < 0) return ERR_WRONGUSAGE;
    // Cut at the monitor's right and bottom edges, wherever the monitor lies
    // on the desktop.
    const int64_t right = int64_t(monitor.x) + monitor.width, bottom = int64_t(monitor.y) + monitor.height;
    // For a monitor at x 1920 and 1920 wide, the right edge is 3840, so x 3000 with width 1000 is
    // cut to 840. The sum is made in 64 bits so that large sizes can't overflow. A start beyond
    // the edge gives a width below 1, which the next check refuses.
    if (int64_t(x) + width > right) width = int32_t(right - x);
    if (int64_t(y) + height > bottom) height = int32_t(bottom - y);
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    gfx::BitmapHandle* bitmap = nullptr;
    if (uint32_t err = display::GrabDisplayPixels(d, x, y, width, height, 0, 0, &bitmap)) return err;
    if (uint32_t err = AddBrush(&target.id, 0, width, height, width, 0, nullptr, bitmap, kNoKeyColor, nullptr,
                                nullptr, nullptr, nullptr)) {
        gfx::FreeColorBitmap(bitmap);
        return err;
    }
    return FinishBrushTarget(L, target);
}

}  // namespace tb::image
