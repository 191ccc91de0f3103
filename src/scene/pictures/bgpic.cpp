/*
 * Keeps the process-wide list of background pictures and does the work on their planes, from
 * creation through cloning, resizing and rebuilding to freeing. A picture's three plane sets often
 * hold the same handles, so code that frees planes compares handles first. New pictures enter
 * through AddBGPic, which fills a node and links it into the list and its index together;
 * ComposeBGPicImage and ScaleBGPicPlanes make planes that their callers then hand to a node. The
 * hidden counter has to agree with the nodes' hidden flags, so hiding and unlinking adjust it.
 */
#include "scene/pictures/bgpic.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "scene/records/display.h"
#include "scene/records/display_index.h"
#include "scene/codecs/image_loaders.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/bgpic_hide.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/shown_by_layers.h"
#include "kernel/object_registry.h"
#include "kernel/errors.h"
#include "kernel/object_index.h"
#include "kernel/script_data.h"
#include "scene/pictures/buttons.h"

namespace tb::image {

namespace {

// The background pictures, their index by id, how many are hidden, and the
// image handle operations they take.
struct BGPicList {
    BGPicNode* list = nullptr;
    // Entries may be unset, so the code here tests one before calling it.
    ImageHandleOps imageOps;
    kernel::ObjectIndex index;
    // How many pictures in the list are hidden (freed by the script, kept for
    // a display or a layer that shows them): the purge walks only when some are.
    size_t hidden = 0;
};
// One per process: background pictures are the script's objects, and the player runs one script.
BGPicList gBGPics;

// One 32-bit entry per colour: 256 * 4 = 1024 bytes.
constexpr size_t kPaletteBytes = 256 * sizeof(uint32_t);


// The index and the registry work on ObjectHeader chains. The cast holds only while header stays
// the first member of BGPicNode, so that a node and its header share one address.
kernel::ObjectHeader** ListHead() { return reinterpret_cast<kernel::ObjectHeader**>(&gBGPics.list); }


// Takes the node out of the list and the index but frees nothing. A hidden node gives its count
// back here; otherwise AnyHiddenBGPic would go on reporting a picture that is gone.
void Unlink(BGPicNode* node) {
    if (node->hidden && gBGPics.hidden > 0) --gBGPics.hidden;
    gBGPics.index.Unlink(ListHead(), &node->header);
}

// Frees all three handles without looking for sharing, so no other set still in use may hold them.
void FreePlaneSet(const PlaneSet& set) {
    gfx::FreeColorBitmap(set.bitmap);
    gfx::FreeMask(set.mask);
    gfx::FreeAlphaChannel(set.alpha);
}

// Frees the handles of `set` that `a` and `b` do not also hold.
void FreeUnshared(const PlaneSet& set, const PlaneSet& a, const PlaneSet& b) {
    // The planes are compared one by one: a set that shares only its mask still has its bitmap and
    // alpha channel freed.
    if (set.bitmap != a.bitmap && set.bitmap != b.bitmap) gfx::FreeColorBitmap(set.bitmap);
    if (set.mask != a.mask && set.mask != b.mask) gfx::FreeMask(set.mask);
    if (set.alpha != a.alpha && set.alpha != b.alpha) gfx::FreeAlphaChannel(set.alpha);
}

// Gives *to its own copies of the planes. A set without a bitmap, such as that of a picture whose
// planes are not made yet, copies as an empty set and counts as success.
ErrorCode CopyPlanes(const PlaneSet& from, int32_t width, int32_t height, PlaneSet* to) {
    *to = PlaneSet{};
    if (!from.bitmap) return ERR_NONE;
    return gfx::CopyImageRect({.bitmap = from.bitmap, .mask = from.mask, .alpha = from.alpha,
                               .width = width, .height = height, .outBitmap = &to->bitmap,
                               .outMask = &to->mask, .outAlpha = &to->alpha});
}


}  // namespace

ImageHandleOps& GetImageHandleOps() { return gBGPics.imageOps; }
void RetainImage(ImageHandle* image) {
    if (image && gBGPics.imageOps.retain) gBGPics.imageOps.retain(image);
}
void ReleaseImage(ImageHandle* image) {
    if (image && gBGPics.imageOps.release) gBGPics.imageOps.release(image);
}

BGPicNode* FirstBGPic() { return gBGPics.list; }

// Points all three plane sets at the same handles and gives them the same size. The old handles
// are overwritten, not freed, so a caller that reuses a node must free them before.
void InitBGPicNode(BGPicNode* node, uint32_t selectionType, uint32_t selectionLayer, uint32_t selectionFrame,
                   const ObjectID* id, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha,
                   int32_t width, int32_t height, int32_t clear) {
    // Clearing has to come first, since it would wipe the fields set below. Without it the
    // palette, fill, layers and image of a live node survive, which RebuildBGPicBitmaps relies on.
    if (clear) {
        *node = BGPicNode{};
        kernel::InitList(&node->layers);
    }
    node->header.type = kernel::OBJ_BGPIC;
    // A null id leaves the node's present id and handle in place.
    if (id) {
        node->header.id = id->id;
        node->header.handle = id->handle;
    }
    node->selectionType = selectionType;
    node->selectionLayer = selectionLayer;
    node->selectionFrame = selectionFrame;
    node->shown = node->own = node->loaded = PlaneSet{bitmap, mask, alpha};
    node->shownWidth = node->ownWidth = node->loadedWidth = width;
    node->shownHeight = node->ownHeight = node->loadedHeight = height;
}

// Takes over the planes, palette and image pointer of the request without copying or retaining
// them. The only failure comes before anything is taken, so on error the caller still owns it all.
ErrorCode AddBGPic(ObjectID* id, const AddBGPicRequest& r, BGPicNode** out) {
    auto* node = new (std::nothrow) BGPicNode;
    if (!node) return ERR_MEM;
    ObjectID own{id->id, nullptr};
    // A non-null handle on entry is only a request for one; the real handle is the node's own
    // address, written to both the node and the caller's id.
    if (id->handle) {
        own.handle = node;
        id->handle = node;
    }
    InitBGPicNode(node, 0, 0, 0, &own, r.bitmap, r.mask, r.alpha, r.width, r.height, 1);
    node->kind = r.kind;
    node->image = r.image;
    node->palette = r.palette;
    node->transparentColor = r.transparentColor;
    node->rowLength = r.rowLength;
    if (r.fill) node->fill = *r.fill;
    gBGPics.index.Append(ListHead(), &node->header);
    if (out) *out = node;
    return ERR_NONE;
}

// Finds a picture and applies the hidden and locked rules; *out stays null on every error.
ErrorCode LookupBGPic(const ObjectID* id, BGPicNode** out, uint32_t flags) {
    *out = nullptr;
    auto* found = reinterpret_cast<BGPicNode*>(gBGPics.index.Find(*id, [flags](kernel::ObjectHeader* header) {
        // A hidden picture is passed over, as if absent, unless the caller asks for hidden ones.
        return !reinterpret_cast<BGPicNode*>(header)->hidden || (flags & kernel::LOOKUP_HIDDEN);
    }));
    if (!found) {
        // The error depends on how the picture was named: a handle gives ERR_FINDARRAY, while a
        // number is also stored as the argument of the error message.
        if (id->handle) return ERR_FINDARRAY;
        kernel::SetErrorNumArg(id->id);
        return ERR_FINDBGPIC;
    }
    if ((flags & kernel::LOOKUP_MODIFY) && found->locked) return ERR_LOCKEDOBJ;
    *out = found;
    return ERR_NONE;
}

// Makes a picture that is nothing but a solid colour and records that colour in its fill.
ErrorCode CreateBlankBGPic(ObjectID* id, int32_t width, int32_t height, uint32_t color) {
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(width, height, 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    gfx::FillBitmapRect(bitmap, 0, 0, width, height, color);
    BGPicFill fill;
    fill.style = FILL_COLOR;
    fill.color = color;
    fill.regenerable = 1;
    if (ErrorCode err =
            AddBGPic(id, {.width = width, .height = height, .rowLength = width, .bitmap = bitmap, .fill = &fill})) {
        // AddBGPic took nothing, so the bitmap is still ours to free.
        gfx::FreeColorBitmap(bitmap);
        return err;
    }
    return ERR_NONE;
}

// Makes every copy first and adds the node last, so a failure leaves the list untouched. Plane
// sets that share handles in the source share them in the copy too, which keeps the handle
// comparisons in FreeBGPicDisplayPlanes valid.
ErrorCode CloneBGPic(BGPicNode* source, ObjectID* copyId) {
    uint32_t* palette = nullptr;
    PlaneSet loaded, own, shown;
    gfx::BitmapHandle* texture = nullptr;
    kernel::ObjectDataItem* data = nullptr;
    // Captures by reference, so it frees whatever has been made up to the moment of the call; the
    // rest is still null.
    auto fail = [&](ErrorCode err) {
        kernel::ReleaseObjectData(data);
        FreePlaneSet(shown);
        FreePlaneSet(own);
        FreePlaneSet(loaded);
        gfx::FreeColorBitmap(texture);
        std::free(palette);
        return err;
    };
    if (source->palette) {
        palette = static_cast<uint32_t*>(std::malloc(kPaletteBytes));
        if (!palette) return ERR_MEM;
        std::memcpy(palette, source->palette, kPaletteBytes);
    }
    if (ErrorCode err = CopyPlanes(source->loaded, source->loadedWidth, source->loadedHeight, &loaded)) return fail(err);
    // Sharing is judged by the bitmap handle alone. After a resize, for example, own and shown
    // hold one scaled bitmap and loaded another: ownDiffers is true, shownDiffers false, and two
    // sets are copied instead of three.
    const bool ownDiffers = source->own.bitmap != source->loaded.bitmap;
    const bool shownDiffers = source->shown.bitmap != source->own.bitmap && source->shown.bitmap != source->loaded.bitmap;
    if (ownDiffers)
        if (ErrorCode err = CopyPlanes(source->own, source->ownWidth, source->ownHeight, &own)) return fail(err);
    if (shownDiffers)
        if (ErrorCode err = CopyPlanes(source->shown, source->shownWidth, source->shownHeight, &shown)) return fail(err);
    BGPicFill fill = source->fill;
    // The struct copy also copied the source's texture pointer. It is cleared so that two pictures
    // never free the same bitmap; a private copy replaces it below.
    fill.textureBitmap = nullptr;
    if (source->fill.style == FILL_TEXTURE && source->fill.textureBitmap) {
        PlaneSet tex;
        if (ErrorCode err = CopyPlanes(PlaneSet{source->fill.textureBitmap, nullptr, nullptr}, source->fill.textureWidth,
                                      source->fill.textureHeight, &tex))
            return fail(err);
        texture = tex.bitmap;
        fill.textureBitmap = texture;
    }
    if (ErrorCode err = kernel::CloneObjectData(source->header.data, &data)) return fail(err);
    BGPicNode* node = nullptr;
    if (ErrorCode err = AddBGPic(copyId,
                                {.kind = source->kind,
                                 .width = source->loadedWidth,
                                 .height = source->loadedHeight,
                                 .rowLength = source->loadedWidth,
                                 .image = source->image,
                                 .bitmap = loaded.bitmap,
                                 .palette = palette,
                                 .transparentColor = source->transparentColor,
                                 .mask = loaded.mask,
                                 .alpha = loaded.alpha,
                                 .fill = &fill},
                                &node))
        return fail(err);
    // AddBGPic stored the pointer without counting it, so the copy takes its own reference here,
    // once nothing can fail any more.
    RetainImage(node->image);
    node->header.data = data;
    node->loaderWord = source->loaderWord;
    // AddBGPic pointed all three sets at the loaded planes; only the sets that differ in the
    // source are replaced, each with its size.
    if (ownDiffers) {
        node->own = own;
        node->ownWidth = source->ownWidth;
        node->ownHeight = source->ownHeight;
        // When the source shows its loaded planes instead, shown is left as AddBGPic set it.
        if (source->shown.bitmap == source->own.bitmap) {
            node->shown = own;
            node->shownWidth = source->ownWidth;
            node->shownHeight = source->ownHeight;
        }
    }
    if (shownDiffers) {
        node->shown = shown;
        node->shownWidth = source->shownWidth;
        node->shownHeight = source->shownHeight;
    }
    return ERR_NONE;
}

// Turns pixels, a fill, or pixels over a fill into one bitmap. A keyColor of -1 means no
// transparent colour. On success the alpha channel is either left with the caller or, once blended
// into the fill, freed and set to null; on error the caller still owns it. Without pixels the
// incoming alpha channel is expected to be null, as ScaleBGPicPlanes passes it.
ErrorCode ComposeBGPicImage(const uint32_t* pixels, BGPicFill* fill, int64_t keyColor,
                            int32_t width, int32_t height, int32_t rowLength, gfx::BitmapHandle** bitmapOut,
                            gfx::BitmapHandle** maskOut, gfx::BitmapHandle** alphaInOut) {
    gfx::BitmapHandle* alpha = *alphaInOut;
    gfx::BitmapHandle *decoded = nullptr, *mask = nullptr;
    if (pixels) {
        if (ErrorCode err = gfx::BitmapFromARGB(pixels, keyColor, width, height, uint32_t(rowLength), false, 0, 0, &decoded,
                                          &mask, nullptr))
            return err;
        // With no fill, or with no transparent part for a fill to show through, the decoded planes
        // are the result and *alphaInOut stays as it was.
        if (!fill || fill->style == FILL_NONE || (!alpha && !mask)) {
            *bitmapOut = decoded;
            *maskOut = mask;
            return ERR_NONE;
        }
    }
    auto dropDecoded = [&]() {
        gfx::FreeColorBitmap(decoded);
        gfx::FreeMask(mask);
    };
    gfx::BitmapHandle* filled = gfx::AllocColorBitmap(width, height, 0, nullptr);
    if (!filled) {
        dropDecoded();
        return ERR_BITMAP;
    }
    const uint32_t style = fill ? fill->style : FILL_NONE;
    // FILL_NONE gets this far only without pixels, where some background is still needed: the
    // fill's colour, or 0 when there is no fill at all.
    if (style == FILL_COLOR || style == FILL_NONE) {
        gfx::FillBitmapRect(filled, 0, 0, width, height, fill ? fill->color : 0);
    } else if (style == FILL_GRADIENT) {
        gfx::DrawGradient(filled, 0, 0, width, height, &fill->gradient);
    } else if (style == FILL_TEXTURE) {
        // The brush is looked up and copied only once. The copy is kept in the fill, so later
        // calls tile the same texture even if the brush has since changed or gone.
        if (!fill->textureBitmap) {
            BrushNode* brush = nullptr;
            if (ErrorCode err = LookupBrush(&fill->textureBrush, &brush, 0)) {
                gfx::FreeColorBitmap(filled);
                dropDecoded();
                return err;
            }
            PlaneSet tex;
            if (ErrorCode err = CopyPlanes(PlaneSet{brush->bitmap, nullptr, nullptr}, brush->width, brush->height, &tex)) {
                gfx::FreeColorBitmap(filled);
                dropDecoded();
                return err;
            }
            // From here the fill owns the copy; a later failure in the caller has to free it
            // through the fill.
            fill->textureBitmap = tex.bitmap;
            fill->textureWidth = brush->width;
            fill->textureHeight = brush->height;
        }
        gfx::TileBitmap(filled, 0, 0, width, height, fill->textureBitmap, fill->textureX, fill->textureY,
                        fill->textureWidth, fill->textureHeight);
    }
    // The alpha channel wins over the mask when both exist. Blending uses the transparency up, so
    // the result is opaque and goes out with neither plane.
    if (decoded) {
        if (alpha)
            gfx::BlitBitmapAlpha(decoded, 0, 0, filled, 0, 0, width, height, alpha);
        else
            gfx::BlitBitmapMasked(decoded, 0, 0, filled, 0, 0, width, height, mask);
        dropDecoded();
        gfx::FreeAlphaChannel(alpha);
    }
    *bitmapOut = filled;
    *maskOut = nullptr;
    *alphaInOut = nullptr;
    return ERR_NONE;
}

// Makes planes of the new size from the loaded ones and leaves the inputs in place. Kind 0 is
// resampled; a scalable picture is drawn afresh from its image, or from its fill alone when it has
// no image.
ErrorCode ScaleBGPicPlanes(uint32_t kind, const PlaneSet& loaded, ImageHandle* image,
                           int32_t loadedWidth, int32_t loadedHeight, BGPicFill* fill, int32_t newWidth,
                           int32_t newHeight, int32_t smooth, PlaneSet* out) {
    *out = PlaneSet{};
    if (kind == 0)
        return gfx::ScaleImage({.bitmap = loaded.bitmap, .mask = loaded.mask,
                                .alpha = loaded.alpha, .width = loadedWidth,
                                .height = loadedHeight, .newWidth = newWidth,
                                .newHeight = newHeight, .smooth = uint32_t(smooth),
                                .outBitmap = &out->bitmap, .outMask = &out->mask,
                                .outAlpha = &out->alpha});
    if (image) {
        // A scalable picture is drawn again by its loader, laid over its fill.
        const double matrix[4] = {double(newWidth) / loadedWidth, 0.0, 0.0, double(newHeight) / loadedHeight};
        // The matrix scales each axis by new over loaded size: 200 x 100 drawn at 100 x 300 gives
        // {0.5, 0, 0, 3}. The loaded size must not be zero.
        return TransformImageHandle(image, {.matrix = matrix, .tx = 0.0, .ty = 0.0, .width = newWidth,
                                            .height = newHeight, .fill = fill, .bitmap = &out->bitmap,
                                            .mask = &out->mask, .alpha = &out->alpha});
    }
    return ComposeBGPicImage(nullptr, fill, -1, newWidth, newHeight, 0, &out->bitmap, &out->mask, &out->alpha);
}

// Scales from the loaded planes, not from the current ones, so repeated resizing does not pile up
// losses: 400 to 50 and then to 200 is still computed from the 400 wide original.
ErrorCode ResizeBGPic(BGPicNode* node, int32_t width, int32_t height, int32_t smooth) {
    if (ErrorCode err = gfx::ApplyAspectRatio(node->ownWidth, node->ownHeight, &width, &height))
        return err;
    if (width == node->ownWidth && height == node->ownHeight) return ERR_NONE;
    PlaneSet scaled;
    if (ErrorCode err = ScaleBGPicPlanes(node->kind, node->loaded, node->image, node->loadedWidth,
                                         node->loadedHeight, &node->fill, width, height, smooth, &scaled))
        return err;
    // The old planes go only after the new ones exist, so a failed scaling leaves the picture as
    // it was. The loaded planes stay for the next resize.
    FreeBGPicDisplayPlanes(node);
    node->own = node->shown = scaled;
    node->ownWidth = node->shownWidth = width;
    node->ownHeight = node->shownHeight = height;
    return ERR_NONE;
}

// May be run again after an error: pictures already done keep their new planes, and those that
// gave up their image are skipped.
ErrorCode RebuildBGPicBitmaps() {
    for (BGPicNode* node = gBGPics.list; node; node = node->Next()) {
        if (!node->image || !gBGPics.imageOps.pixels) continue;
        const uint32_t* pixels = gBGPics.imageOps.pixels(node->image);
        if (!pixels) return ERR_MEM;
        gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr;
        gfx::BitmapHandle* alpha = node->loaded.alpha;
        // 0xFFFFFFFF is the stored form of no transparent colour and becomes -1; 0x00FF00FF stays
        // 16711935.
        const int64_t key = node->transparentColor == 0xFFFFFFFFu ? -1 : int64_t(node->transparentColor);
        if (ErrorCode err = ComposeBGPicImage(pixels, &node->fill, key, node->loadedWidth, node->loadedHeight,
                                              node->rowLength, &bitmap, &mask, &alpha))
            return err;
        // Planes made before (a scalable picture rebuilt again) are replaced;
        // the loaded alpha channel was either kept or flattened and freed.
        FreeBGPicDisplayPlanes(node);
        gfx::FreeColorBitmap(node->loaded.bitmap);
        gfx::FreeMask(node->loaded.mask);
        // The image is kept only for a scalable picture whose image reports that it does not own
        // its pixels; the others have no further use for it.
        if (node->kind != 1 || !gBGPics.imageOps.ownsPixels || gBGPics.imageOps.ownsPixels(node->image)) {
            ReleaseImage(node->image);
            node->image = nullptr;
        }
        // InitBGPicNode resets all three sizes to the loaded one, so the shown size is saved
        // across the call.
        const int32_t shownWidth = node->shownWidth, shownHeight = node->shownHeight;
        InitBGPicNode(node, node->selectionType, node->selectionLayer, node->selectionFrame, nullptr, bitmap, mask,
                      alpha, node->loadedWidth, node->loadedHeight, 0);
        node->shownWidth = shownWidth;
        node->shownHeight = shownHeight;
    }
    return ERR_NONE;
}

// Leaves only the loaded planes, with shown and own pointing at them. If own and shown share a
// scaled bitmap, the first call skips it and the second frees it, so it goes exactly once. The
// widths and heights are not touched; callers set them.
void FreeBGPicDisplayPlanes(BGPicNode* node) {
    FreeUnshared(node->shown, node->own, node->loaded);
    FreeUnshared(node->own, node->loaded, node->loaded);
    node->shown = node->own = node->loaded;
}

void FreeBGPicContents(BGPicNode* node) {
    ReleaseImage(node->image);
    node->image = nullptr;
    FreeBGPicDisplayPlanes(node);
    FreePlaneSet(node->loaded);
    // After the loaded planes are freed, shown and own still hold the same dead handles, so all
    // three sets are emptied.
    node->shown = node->own = node->loaded = PlaneSet{};
    std::free(node->palette);
    node->palette = nullptr;
    gfx::FreeColorBitmap(node->fill.textureBitmap);
    node->fill.textureBitmap = nullptr;
    display::FreeAllButtons(node);
    kernel::ReleaseObjectData(node->header.data);
    node->header.data = nullptr;
}

// Deleting the node and its contents is left to the caller; the hidden count is already settled by
// Unlink.
BGPicNode* TakeBGPicNode(const ObjectID* id) {
    auto* node = reinterpret_cast<BGPicNode*>(gBGPics.index.FindFirst(*id));
    if (node) Unlink(node);
    return node;
}

// Skips Unlink for each node, so the counter and the index are reset by hand. The nodes keep their
// own hidden flags.
BGPicNode* TakeAllBGPics() {
    BGPicNode* first = gBGPics.list;
    gBGPics.list = nullptr;
    gBGPics.hidden = 0;
    gBGPics.index.Clear();
    return first;
}

void HideFreedBGPic(BGPicNode* node) {
    gBGPics.index.Renumber(&node->header, 0);
    HideBGPic(node);
}

// Hiding twice counts once. The node must be in the list, because Unlink is what gives the count
// back.
void HideBGPic(BGPicNode* node) {
    if (node->hidden) return;
    node->hidden = 1;
    ++gBGPics.hidden;
}

bool AnyHiddenBGPic() { return gBGPics.hidden != 0; }

// Not added to the list or the index, so lookups cannot find it. Returns null when memory runs
// out.
BGPicNode* NewTemporaryBGPicNode() {
    auto* node = new (std::nothrow) BGPicNode;
    if (node) InitBGPicNode(node, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 1);
    return node;
}

// The registry receives the address of the head pointer, which stays valid because gBGPics is
// static.
ErrorCode RegisterBGPicList() {
    return kernel::RegisterObjectList(reinterpret_cast<kernel::ObjectHeader**>(&gBGPics.list));
}

}  // namespace tb::image
