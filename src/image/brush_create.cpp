/*
 * Implements the script commands that create brushes, from plain colours, number tables, other
 * objects, borders and shadows, and the one that reads a brush back into a table. The creating
 * commands share an order: read the target id, check arguments, free the brush a numbered target
 * names, build new planes, register them with AddBrush, and push the handle if the id was
 * automatic. Planes stay with the command until AddBrush succeeds and are freed by it otherwise.
 * Animations, text objects and sprites are reached through a shared table of hooks, which may be
 * empty. Commands return an error code or their number of results.
 */
#include "image/brush_create.h"

#include <cstdlib>
#include <cstring>

#include "common/checked.h"
#include "display/display.h"
#include "display/screen/screen.h"
#include "gfx/adapter.h"
#include "gfx/blit.h"
#include "gfx/image_effects.h"
#include "gfx/raster/geometry.h"
#include "gfx/pixel.h"
#include "image/bgpic_commands.h"
#include "image/brush.h"
#include "image/brush_load.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "layers/engine/layer_image.h"
#include "layers/layer.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/interp.h"

namespace tb::image {

namespace {

// Hooks that deliver the planes of animations, text objects and sprites. ConvertObjectToBrush
// tests each one before the call, so an unset hook reads as an object that was not found.
BrushSourceServices g_sources;

constexpr uint32_t kMaskKind = 28;   // MASK
constexpr uint32_t kAlphaKind = 30;  // ALPHACHANNEL

// Used on error paths where some planes may not have been made yet; those are passed as null.
void FreePlanes(gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha) {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
}

// Converting a negative double straight to an unsigned type is undefined, so negatives go through
// int32_t first: -1 becomes 0xFFFFFFFF. Values from 0 up take the unsigned route, which leaves
// room for colours above 0x7FFFFFFF.
uint32_t ToColour(double d) { return d < 0 ? uint32_t(vm::ToInt32Saturating(d)) : vm::ToUInt32Saturating(d); }

int32_t IntArg(vm::ScriptState* L, int index) { return kernel::TruncateToInt32(vm::CheckNumber(L, index)); }

// True only for two numbered ids. Ids given by handle never match here, even when both are equal.
bool SameNumber(const ObjectID& a, const ObjectID& b) { return !a.handle && !b.handle && a.id == b.id; }

// An option table's field as a flag: booleans and numbers.
int32_t GetFieldFlag(vm::ScriptState* L, int32_t t, const char* key, int32_t* found = nullptr) {
    // The key is pushed before the table is read, so t has to be an absolute index; a negative one
    // would be off by one.
    vm::PushString(L, key);
    vm::GetTable(L, t);
    int32_t value = 0;
    const int type = vm::GetValueType(L, -1);
    if (type != vm::TYPE_NIL) {
        value = type == vm::TYPE_BOOLEAN ? vm::GetBooleanAt(L, -1) : kernel::TruncateToInt32(vm::GetNumberAt(L, -1));
        // Set for an explicit false or 0 too, and left untouched when the field is absent, so
        // callers start it at 0.
        if (found) *found = 1;
    }
    // Pops the one value that the lookup pushed, which keeps the stack level across several calls.
    vm::SetStackTop(L, -2);
    return value;
}

// The "display" field ({0, no handle} when absent).
ObjectID GetFieldDisplay(vm::ScriptState* L, int32_t t, int32_t* found = nullptr) {
    ObjectID id;
    kernel::GetFieldID(L, t, "display", &id, found);
    return id;
}

}  // namespace

// Returns the table itself and not a copy, so hooks stored through the reference take effect for
// later conversions.
BrushSourceServices& GetBrushSourceServices() { return g_sources; }

// Nil asks for an automatic id, anything else must be a numbered one. The handle 1 is only a
// non-null placeholder, so the id must not be used to find a brush before AddBrush has run on it.
void ReadBrushTarget(vm::ScriptState* L, int index, NewBrushTarget* target) {
    if (vm::GetValueType(L, index) == vm::TYPE_NIL) {
        target->automatic = true;
        target->id = ObjectID{0, reinterpret_cast<void*>(1)};
        return;
    }
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, index);
    target->automatic = false;
    target->id = ObjectID{opt.id, nullptr};
}

// Call this after the checks that can fail on bad arguments, because the old brush is not restored
// if a later step fails.
uint32_t ReplaceBrushTarget(vm::ScriptState* L, const NewBrushTarget& target) {
    return target.automatic ? ERR_NONE : FreeBrushObject(L, &target.id, 0);
}

// Needs the same target whose id was passed to AddBrush, since the handle to push is read from
// there. A numbered target yields no result.
uint32_t FinishBrushTarget(vm::ScriptState* L, const NewBrushTarget& target) {
    if (!target.automatic) return 0;
    vm::PushPointer(L, target.id.handle);
    return 1;
}

// Tries a video bitmap first when hardware is asked for and the adapter offers it, and otherwise
// builds ordinary planes. On success the brush is registered under *id; on failure everything
// allocated here has been freed.
uint32_t MakeBrush(ObjectID* id, int32_t width, int32_t height, uint32_t colour, int32_t mask, int32_t alpha,
                   int32_t clear, int32_t noFill, int32_t hardware, display::DisplayRecord* display) {
    ObjectID displayId;
    if (display) displayId = ObjectID{display->header.id, display->header.handle};
    if (hardware && gfx::AdapterHasVideoBitmaps(8)) {
        size_t count = 0;
        // Both the pixel count and its size in bytes have to fit size_t. With a 32-bit size_t,
        // 32768 x 32768 is 2^30 pixels and passes the first test, but four bytes each would wrap
        // to 0.
        if (!CheckedMul(size_t(width), size_t(height), &count) || count > SIZE_MAX / sizeof(uint32_t)) return ERR_MEM;
        auto* pixels = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
        if (!pixels) return ERR_MEM;
        // The alpha byte comes from clear and not from the colour: 0x80112233 turns into
        // 0x00112233 when clear is set and 0xFF112233 when not.
        const uint32_t argb = clear ? (colour & 0xFFFFFF) : (colour | 0xFF000000u);
        for (size_t i = 0; i < count; ++i) pixels[i] = argb;
        gfx::VideoBitmapSource source;
        source.source = pixels;
        source.preRead = 1;
        source.width = width;
        source.height = height;
        source.display = display;
        gfx::BitmapHandle* video =
            gfx::AllocColorBitmap(width, height, (mask || alpha) ? gfx::kAllocVideo | 1 : gfx::kAllocVideo, &source);
        // Freed whether or not the allocation worked, so the pixels are available to the adapter
        // only during the call above.
        std::free(pixels);
        if (video) {
            BrushNode* node = nullptr;
            // No mask or alpha plane is passed for a video bitmap; what was asked for is kept in
            // hardwarePlanes below, 1 for a mask and 2 for alpha.
            if (uint32_t err = AddBrush(id, 0, width, height, width, 0, nullptr, video, kNoKeyColor, nullptr, nullptr,
                                        display ? &displayId : nullptr, &node)) {
                gfx::FreeColorBitmap(video);
                return err;
            }
            // The hardware fields are not among AddBrush's arguments and have to be set on the
            // node it returned.
            node->hardware = 1;
            node->hardwarePlanes = (mask ? 1u : 0u) | (alpha ? 2u : 0u);
            node->hardwareDisplay = display;
            return ERR_NONE;
        }
        // An adapter without software fallback (video feature 4) refuses.
        if (gfx::GetDisplayAdapter() && !(gfx::QueryAdapterFeatures(4) & 4)) return ERR_BITMAP;
    }
    // Reached when no hardware was asked for, when the adapter has no video bitmaps, or when
    // making one failed and software is an accepted fallback.
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(width, height, 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    // noFill is for callers that write each pixel themselves, as CmdRGBArrayToBrush does.
    if (!noFill) gfx::FillBitmapRect(bitmap, 0, 0, width, height, colour);
    gfx::BitmapHandle *maskPlane = nullptr, *alphaPlane = nullptr;
    uint32_t key = kNoKeyColor;
    if (mask) {
        maskPlane = gfx::AllocMask(bitmap, width, height, true, nullptr, 0);
        if (!maskPlane) {
            gfx::FreeColorBitmap(bitmap);
            return ERR_ALLOCMASK;
        }
        // With clear the plane stays as the allocator delivered it; otherwise the whole area is
        // made visible. The alpha plane below follows the same rule with 255.
        if (!clear) gfx::FillMaskRect(maskPlane, 0, 0, width, height, gfx::MASKVISIBLE);
        key = kKeyMaskCreated;
    }
    if (alpha) {
        alphaPlane = gfx::AllocAlphaChannel(width, height, true, nullptr, 0);
        if (!alphaPlane) {
            FreePlanes(bitmap, maskPlane, nullptr);
            return ERR_ALLOCALPHA;
        }
        if (!clear) gfx::FillAlphaRect(alphaPlane, 0, 0, width, height, 255);
    }
    // The planes change owner only if this succeeds, so the error branch frees all of them.
    if (uint32_t err = AddBrush(id, 0, width, height, width, 0, nullptr, bitmap, key, maskPlane, alphaPlane,
                                display ? &displayId : nullptr, nullptr)) {
        FreePlanes(bitmap, maskPlane, alphaPlane);
        return err;
    }
    return ERR_NONE;
}

uint32_t CmdCreateBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    const int32_t width = IntArg(L, 2), height = IntArg(L, 3);
    // A missing argument and an explicit nil both give colour 0, because only types above nil are
    // read.
    const uint32_t colour = vm::GetValueType(L, 4) > vm::TYPE_NIL ? vm::CheckInteger(L, 4) : 0;
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    int32_t mask = 0, alpha = 0, clear = 0, hardware = 0;
    ObjectID displayId;
    if (vm::GetValueType(L, 5) == vm::TYPE_TABLE) {
        alpha = GetFieldFlag(L, 5, "alphachannel");
        mask = GetFieldFlag(L, 5, "mask");
        clear = GetFieldFlag(L, 5, "clear");
        hardware = GetFieldFlag(L, 5, "hardware");
        displayId = GetFieldDisplay(L, 5);
    }
    // A brush made here carries a mask or an alpha channel, not both.
    if (mask && alpha) return ERR_WRONGUSAGE;
    display::DisplayRecord* display = nullptr;
    // The display is resolved before the old brush is freed, so a bad display leaves that brush in
    // place. Without the hardware option the display field is read but has no effect.
    if (hardware)
        if (uint32_t err = display::GetHardwareBitmapDisplay(&displayId, &display)) return err;
    if (uint32_t err = ReplaceBrushTarget(L, target)) return err;
    if (uint32_t err = MakeBrush(&target.id, width, height, colour, mask, alpha, clear, 0, hardware, display))
        return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdRGBArrayToBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 6, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    vm::CheckTable(L, 2);
    const int32_t width = IntArg(L, 3), height = IntArg(L, 4);
    // The default -1 matches neither plane kind, so the brush gets colours only and the top byte
    // of each number is dropped.
    const uint32_t kind = uint32_t(vm::OptInteger(L, 5, -1));
    const int32_t invert = vm::OptInteger(L, 6, 0);
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    // The table is indexed with int: no brush of more pixels can come from one.
    if (int64_t(width) * height > INT32_MAX) return ERR_BITMAP;
    if (uint32_t err = ReplaceBrushTarget(L, target)) return err;
    // Asks for clear and unfilled planes in ordinary memory, since the loop below writes every
    // pixel or the brush is removed again.
    if (uint32_t err = MakeBrush(&target.id, width, height, 0, kind == kMaskKind, kind == kAlphaKind, 1, 1, 0, nullptr))
        return err;
    BrushNode* node = FindLatestBrushNode(target.id);
    const ObjectID made = target.id;
    // Undoes MakeBrush when a later step fails. Locks must be released before it is called,
    // because it removes the brush that owns the locked planes.
    auto fail = [&](uint32_t err) {
        RemoveBrushNode(L, &made);
        return err;
    };
    if (!node) return ERR_INTERNAL;
    gfx::LockInfo pixels;
    if (!gfx::LockBitmapPixels(node->bitmap, 0, &pixels)) return fail(ERR_LOCKBMAP);
    gfx::LockInfo maskLock, alphaLock;
    // Each failed lock releases those taken before it, so no plane stays locked when the brush is
    // removed.
    if (node->mask && !gfx::LockBitmapPixels(node->mask, 0, &maskLock)) {
        gfx::UnlockBitmapPixels(&pixels);
        return fail(ERR_LOCKBMAP);
    }
    if (node->alpha && !gfx::LockBitmapPixels(node->alpha, 0, &alphaLock)) {
        gfx::UnlockBitmapPixels(&pixels);
        if (node->mask) gfx::UnlockBitmapPixels(&maskLock);
        return fail(ERR_LOCKBMAP);
    }
    uint32_t err = ERR_NONE;
    // The table counts from 0, row by row: pixel (1, 2) of a brush 3 wide is entry 2 * 3 + 1 = 7.
    int index = 0;
    for (int32_t y = 0; y < height && !err; ++y) {
        // The colour plane's modulo counts pixels and is scaled to bytes here, while the mask and
        // alpha planes below use theirs as bytes directly.
        uint8_t* row = pixels.pixels + size_t(y) * pixels.modulo * pixels.bytesPerPixel;
        for (int32_t x = 0; x < width; ++x, ++index) {
            vm::RawGetIndex(L, 2, index);
            const int type = vm::GetValueType(L, -1);
            if (type != vm::TYPE_NUMBER) {
                // The type is saved and the value popped before leaving, so the stack is level on
                // the error path too. Nil means the table ended early; other types, strings
                // included, are rejected as not numeric.
                vm::SetStackTop(L, -2);
                err = type == vm::TYPE_NIL ? ERR_NOTENOUGHPIXELS : ERR_NUMCALLBACK;
                break;
            }
            const uint32_t argb = ToColour(vm::GetNumberAt(L, -1));
            vm::SetStackTop(L, -2);
            const uint8_t rgb[3] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)};
            // The colour goes through the locked bitmap's own format, so the loop works for
            // whatever layout the lock reports.
            gfx::PackRGB(row + size_t(x) * pixels.bytesPerPixel, pixels.format, rgb);
            uint8_t a = uint8_t(argb >> 24);
            // Inverting happens before the value reaches either plane, so it also flips which
            // pixels a mask shows.
            if (invert) a = uint8_t(255 - a);
            if (node->mask) {
                uint8_t* bits = maskLock.pixels + size_t(y) * maskLock.modulo;
                // Mask rows hold eight pixels per byte with the leftmost in the top bit: x = 10 is
                // byte 1, bit 0x80 >> 2 = 0x20. An alpha other than 0 sets the bit, so even 1
                // counts as visible.
                const uint8_t bit = uint8_t(0x80 >> (x & 7));
                bits[x >> 3] = a ? uint8_t(bits[x >> 3] | bit) : uint8_t(bits[x >> 3] & ~bit);
            }
            if (node->alpha) alphaLock.pixels[size_t(y) * alphaLock.modulo + size_t(x)] = a;
        }
    }
    // Unlocking comes before the error test because fail removes the node these planes belong to.
    gfx::UnlockBitmapPixels(&pixels);
    if (node->mask) gfx::UnlockBitmapPixels(&maskLock);
    if (node->alpha) gfx::UnlockBitmapPixels(&alphaLock);
    if (err) return fail(err);
    return FinishBrushTarget(L, target);
}

// The inverse of CmdRGBArrayToBrush: entries run from 0 in the same row order, with alpha in the
// top byte, so the result can be passed back to it.
uint32_t CmdBrushToRGBArray(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    const int32_t invert = vm::OptInteger(L, 2, 0);
    vm::NewTable(L);
    const int t = vm::GetStackTop(L);
    BrushNode* node = nullptr;
    if (uint32_t err = FindBrush(L, &id, &node, 0)) return err;
    // The limit matches the int index used for the table, which could not count more pixels.
    if (!node->bitmap || int64_t(node->width) * node->height > INT32_MAX) return ERR_LOCKBMAP;
    gfx::LockInfo pixels;
    if (!gfx::LockBitmapPixels(node->bitmap, gfx::kLockRead, &pixels)) return ERR_LOCKBMAP;
    gfx::LockInfo maskLock, alphaLock;
    // A mask takes precedence over an alpha channel. If neither can be locked, the pixels are
    // reported as opaque instead of the command failing.
    const bool haveMask = node->mask && gfx::LockBitmapPixels(node->mask, gfx::kLockRead, &maskLock);
    const bool haveAlpha = !haveMask && node->alpha && gfx::LockBitmapPixels(node->alpha, gfx::kLockRead, &alphaLock);
    int index = 0;
    for (int32_t y = 0; y < node->height; ++y) {
        for (int32_t x = 0; x < node->width; ++x, ++index) {
            // The top byte of the read pixel is discarded, as the alpha comes from the separate
            // planes.
            const uint32_t rgb = gfx::ReadLockedPixel(&pixels, x, y) & 0xFFFFFF;
            uint32_t a = 255;
            if (haveMask)
                a = gfx::MaskBit(maskLock.pixels + size_t(y) * maskLock.modulo, uint32_t(x)) ? 255 : 0;
            else if (haveAlpha)
                a = alphaLock.pixels[size_t(y) * alphaLock.modulo + size_t(x)];
            if (invert) a = 255 - a;
            // The value is unsigned when converted, so opaque pixels are large positive numbers:
            // alpha 255 with 0x102030 is pushed as 4279246896, which a double holds exactly.
            vm::PushNumber(L, double(a << 24 | rgb));
            vm::RawSetIndex(L, t, index);
        }
    }
    gfx::UnlockBitmapPixels(&pixels);
    if (haveMask) gfx::UnlockBitmapPixels(&maskLock);
    if (haveAlpha) gfx::UnlockBitmapPixels(&alphaLock);
    // Drops whatever lies above the table, so the one returned value is the table itself.
    vm::SetStackTop(L, t);
    return 1;
}

uint32_t CmdCopyBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    ObjectID sourceId;
    kernel::GetObjectIDArg(&sourceId, L, 1);
    NewBrushTarget target;
    ReadBrushTarget(L, 2, &target);
    // These tell an option that was left out from one given as false, which matters for a hardware
    // source below.
    int32_t hardwareGiven = 0, displayGiven = 0;
    int32_t hardware = 0;
    ObjectID displayId;
    if (vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
        hardware = GetFieldFlag(L, 3, "hardware", &hardwareGiven);
        displayId = GetFieldDisplay(L, 3, &displayGiven);
    }
    BrushNode* source = nullptr;
    // This first lookup proves that the source exists before the target is freed, so a wrong
    // source id costs the script nothing.
    if (uint32_t err = FindBrush(L, &sourceId, &source, BRUSH_HARDWAREOK)) return err;
    if (!target.automatic && SameNumber(sourceId, target.id)) return ERR_WRONGUSAGE;
    // The source id may point into the record that the replacement frees.
    const ObjectID own{source->header.id, source->header.handle};
    if (uint32_t err = ReplaceBrushTarget(L, target)) return err;
    // Looked up again because the replacement may have freed the node found before. If source and
    // target were the same brush under different ids, this ends in an error instead of a stale
    // pointer.
    if (uint32_t err = FindBrush(L, &own, &source, BRUSH_HARDWAREOK)) return err;
    // Ordinary memory is used only if the source is not a hardware brush and none was asked for.
    if (!source->hardware && !hardware) {
        if (uint32_t err = CopyBrushNode(L, source, &target.id, 0, nullptr)) return err;
        return FinishBrushTarget(L, target);
    }
    // Reached with hardware explicitly off only when the source is a hardware brush, and that
    // combination is refused.
    if (hardwareGiven && !hardware) return ERR_WRONGUSAGE;
    // Without a display option the copy goes to the display of the source.
    if (!displayGiven && source->hardwareDisplay)
        displayId = ObjectID{source->hardwareDisplay->header.id, source->hardwareDisplay->header.handle};
    display::DisplayRecord* display = nullptr;
    if (uint32_t err = display::GetHardwareBitmapDisplay(&displayId, &display)) return err;
    if (uint32_t err = CopyBrushNode(L, source, &target.id, 1, display)) return err;
    return FinishBrushTarget(L, target);
}

namespace {

// Planes of a layer's untransformed image for ConvertToBrush.
uint32_t LayerSourcePlanes(vm::ScriptState*, int32_t position, int32_t frame, BrushSourcePlanes* out, int32_t* sx,
                           int32_t* sy) {
    image::BGPicNode* pic = layers::CurrentBGPic();
    // The position refers to the current background picture, so with no picture there is no layer
    // to find.
    layers::tbLayer* layer = pic ? layers::GetLayerByIndex(pic, position) : nullptr;
    if (!layer || !layer->original) return ERR_LAYERRANGE;
    layers::LayerFrame* original = layer->original;
    int32_t animFrame = -1;
    if (layer->type == layers::LAYER_ANIM) {
        // Scripts count frames from 1 and the image lookup from 0, so frame 1 becomes 0. Layers of
        // other types keep -1 and ignore the frame argument.
        if (frame < 1 || frame > original->animFrameCount) return ERR_ANIMFRAME;
        animFrame = frame - 1;
    }
    layers::LayerImage img;
    if (uint32_t err = layers::GetLayerImage(layer, original, false, false, animFrame, &img)) return err;
    // The planes are borrowed from the layer. This function does not set fresh, which is what
    // would make the caller free them.
    out->bitmap = img.bitmap;
    out->mask = img.mask;
    out->alpha = img.alpha;
    out->width = img.width;
    out->height = img.height;
    const bool part = layer->type == layers::LAYER_BRUSHPART || layer->type == layers::LAYER_BGPICPART;
    // For a layer that shows part of a picture or brush, the copy is narrowed to the source
    // rectangle when the image is not the frame's own bitmap. If it is that bitmap, the image's
    // own size is used from its origin.
    if (part && img.bitmap != original->bitmap) {
        *sx = original->srcX;
        *sy = original->srcY;
        out->width = original->srcWidth;
        out->height = original->srcHeight;
    }
    out->transparentColor = img.mask ? kKeyMaskFromLayer : kNoKeyColor;
    return ERR_NONE;
}

// The number is stored for the error message only when there is one; an id given by handle gets a
// general code instead.
uint32_t NotFound(uint32_t code, const ObjectID& id) {
    if (id.handle) return ERR_FINDARRAY;
    kernel::SetErrorNumArg(id.id);
    return code;
}

// The shared core of ConvertToBrush and GetBrushLink; arguments by index.
uint32_t ConvertObjectToBrush(vm::ScriptState* L, int typeArg, int sourceArg, int targetArg, int frameArg) {
    const int32_t type = IntArg(L, typeArg);
    NewBrushTarget target;
    ReadBrushTarget(L, targetArg, &target);
    // The frame defaults to 1, the first; only animations, sprites and animation layers receive
    // it.
    const int32_t frame = vm::GetValueType(L, frameArg) > vm::TYPE_NIL ? IntArg(L, frameArg) : 1;
    ObjectID sourceId;
    int32_t layerPosition = 0;
    // A layer is named by its position, and only while the current display has layers enabled, so
    // it is checked separately from object ids.
    if (type == kernel::OBJ_LAYER) {
        display::DisplayRecord* d = display::CurrentDisplay();
        if (!d || !d->layersOn) return ERR_NOLAYERS;
        layerPosition = layers::CheckLayerArg(L, sourceArg, layers::CurrentBGPic());
    } else {
        kernel::GetObjectIDArg(&sourceId, L, sourceArg);
    }
    // Only brushes can clash with the target. Background picture 5 and brush 5 are different
    // objects, so equal numbers are fine for the other types.
    if (type == kernel::OBJ_BRUSH && !target.automatic && SameNumber(sourceId, target.id)) return ERR_WRONGUSAGE;
    // Done before the source is looked up, so the plane pointers collected below cannot go stale.
    // A source that turns out to be missing has then already cost the old target.
    if (uint32_t err = ReplaceBrushTarget(L, target)) return err;

    BrushSourcePlanes planes;
    int32_t sx = 0, sy = 0;
    switch (type) {
    case kernel::OBJ_BGPIC: {
        BGPicNode* pic = nullptr;
        if (uint32_t err = FindBGPic(L, &sourceId, &pic, 0)) return err;
        // Takes the shown planes and size, not the ownWidth and ownHeight that are the default
        // size for new pictures.
        planes.bitmap = pic->shown.bitmap;
        planes.mask = pic->shown.mask;
        planes.alpha = pic->shown.alpha;
        planes.width = pic->shownWidth;
        planes.height = pic->shownHeight;
        planes.transparentColor = pic->transparentColor;
        break;
    }
    case kernel::OBJ_BRUSH: {
        BrushNode* brush = nullptr;
        if (uint32_t err = FindBrush(L, &sourceId, &brush, 0)) return err;
        planes.bitmap = brush->bitmap;
        planes.mask = brush->mask;
        planes.alpha = brush->alpha;
        planes.width = brush->width;
        planes.height = brush->height;
        planes.transparentColor = brush->transparentColor;
        break;
    }
    case kernel::OBJ_ANIM:
        if (!g_sources.animFrame) return NotFound(ERR_FINDANIM, sourceId);
        if (uint32_t err = g_sources.animFrame(L, &sourceId, frame, &planes)) return err;
        break;
    case kernel::OBJ_TEXTOBJECT:
        if (!g_sources.textObject) return NotFound(ERR_FINDTEXTOBJECT, sourceId);
        if (uint32_t err = g_sources.textObject(L, &sourceId, &planes)) return err;
        // Overrides whatever the hook stored, so a brush made from text has no transparent colour.
        planes.transparentColor = kNoKeyColor;
        break;
    case kernel::OBJ_LAYER:
        if (uint32_t err = LayerSourcePlanes(L, layerPosition, frame, &planes, &sx, &sy)) return err;
        break;
    case kernel::OBJ_SPRITE:
        if (!g_sources.spriteFrame) return NotFound(ERR_FINDSPRITE, sourceId);
        if (uint32_t err = g_sources.spriteFrame(L, &sourceId, frame, &planes)) return err;
        break;
    default: return ERR_WRONGUSAGE;
    }
    // Fresh planes were made for this call and have to be freed on every way out; others still
    // belong to the source object.
    auto releaseSource = [&] {
        if (planes.fresh) FreePlanes(planes.bitmap, planes.mask, planes.alpha);
    };
    if (!planes.bitmap || planes.width <= 0 || planes.height <= 0) {
        releaseSource();
        return ERR_BITMAP;
    }
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    // The brush gets planes of its own, so later changes to the source do not reach it. sx and sy
    // differ from 0 only for part layers.
    const int copyErr = gfx::CopyImageRect(planes.bitmap, planes.mask, planes.alpha, sx, sy, planes.width,
                                           planes.height, 0, nullptr, nullptr, &bitmap, &mask, &alpha);
    // Must follow the copy, which reads these planes, and must precede the error return, which
    // would leak them.
    releaseSource();
    if (copyErr) return uint32_t(copyErr);
    if (uint32_t err = AddBrush(&target.id, 0, planes.width, planes.height, planes.width, 0, nullptr, bitmap,
                                planes.transparentColor, mask, alpha, nullptr, nullptr)) {
        FreePlanes(bitmap, mask, alpha);
        return err;
    }
    return FinishBrushTarget(L, target);
}

// Makes a brush larger than its source by the size on every side, filled with one colour and
// shaped by an alpha channel. The flag separates shadows from borders.
uint32_t MakeBorderOrShadowBrush(vm::ScriptState* L, bool shadow) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    ObjectID sourceId;
    kernel::GetObjectIDArg(&sourceId, L, 2);
    const uint32_t colour = vm::CheckInteger(L, 3);
    // The default is 5 pixels. The check below is written as a negated comparison so that NaN is
    // rejected too.
    const double size = vm::GetValueType(L, 4) > vm::TYPE_NIL ? vm::CheckNumber(L, 4) : 5.0;
    // Checked before the sigma default below is computed from it; a size
    // this large could never make a bitmap.
    if (!(size >= 1.0) || size > 1e6) return ERR_WRONGUSAGE;
    const double sigma = vm::GetValueType(L, 5) > vm::TYPE_NIL ? vm::CheckNumber(L, 5) : size / 3.0;
    if (!target.automatic && SameNumber(sourceId, target.id)) return ERR_WRONGUSAGE;
    if (uint32_t err = ReplaceBrushTarget(L, target)) return err;
    BrushNode* source = nullptr;
    if (uint32_t err = FindBrush(L, &sourceId, &source, 0)) return err;
    // The margin uses whole pixels, so a size of 5.5 adds 5 per side, while the alpha computation
    // still receives 5.5. A source of 100 x 50 with size 5 gives 110 x 60.
    const int32_t n = int32_t(size);
    // Computed in 64 bits so that the limit test below sees the true size and not a wrapped one.
    int64_t w = int64_t(source->width) + 2 * int64_t(n), h = int64_t(source->height) + 2 * int64_t(n);
    if (w > INT32_MAX || h > INT32_MAX) return ERR_BITMAP;
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(int32_t(w), int32_t(h), 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    gfx::FillBitmapRect(bitmap, 0, 0, int32_t(w), int32_t(h), colour & 0xFFFFFF);
    gfx::BitmapHandle* alpha = nullptr;
    // A border around a source without mask or alpha is a plain filled rectangle and needs no
    // alpha channel; a shadow always gets one.
    if (shadow || source->mask || source->alpha) {
        // The top byte of the colour counts as transparency: 0 gives strength 255, and 0x40 gives
        // 255 - 64 = 191.
        alpha = gfx::MakeShadowAlpha(source->alpha, source->mask, 0, 0, source->width, source->height,
                                     uint8_t(255 - (colour >> 24)), !shadow, size >= 4.0, size, sigma);
        if (!alpha) {
            gfx::FreeColorBitmap(bitmap);
            return ERR_MEM;
        }
    }
    if (uint32_t err = AddBrush(&target.id, 0, int32_t(w), int32_t(h), int32_t(w), 0, nullptr, bitmap, kNoKeyColor,
                                nullptr, alpha, nullptr, nullptr)) {
        FreePlanes(bitmap, nullptr, alpha);
        return err;
    }
    return FinishBrushTarget(L, target);
}

}  // namespace

uint32_t CmdConvertToBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    return ConvertObjectToBrush(L, 1, 2, 3, 4);
}

uint32_t CmdGetBrushLink(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    return ConvertObjectToBrush(L, 2, 3, 1, 4);
}

uint32_t CmdCreateBorderBrush(vm::ScriptState* L) { return MakeBorderOrShadowBrush(L, false); }

uint32_t CmdCreateShadowBrush(vm::ScriptState* L) { return MakeBorderOrShadowBrush(L, true); }

uint32_t CmdCreateTexturedBrush(vm::ScriptState* L) {
    // The minimum of four makes width and height mandatory, so the current picture's size is not
    // used as a default for brushes.
    kernel::CheckArgs(L, 4, 6, 0, 0);
    return CreateTexturedImage(L, 1);
}

uint32_t CmdCreateGradientBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 6, 8, 0, 0);
    // id, width, height, type, start colour, end colour, angle, options.
    return CreateGradientImage(L, 1, GradientArgIndices{4, 5, 6, 2, 3, 7});
}

uint32_t CmdSetAlphaIntensity(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    int32_t wasPercent = 0;
    const double level = kernel::GetNumOrPercentArg(L, 1, 255, 0, &wasPercent);
    // Written as a negated range test so that NaN fails it as well. The fraction is dropped on
    // storing: 127.5 becomes 127.
    if (!(level >= -1.0 && level <= 255.0)) return ERR_WRONGUSAGE;
    kernel::SetRuntimeAttr(nullptr, kernel::RTA_ALPHAINTENSITY,
                           kernel::AttrValue(intptr_t(kernel::TruncateToInt32(level))));
    return 0;
}

uint32_t CmdSetMaskMode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t mode = IntArg(L, 1);
    kernel::SetRuntimeAttr(nullptr, kernel::RTA_MASKMODE, kernel::AttrValue(intptr_t(mode)));
    return 0;
}

}  // namespace tb::image
