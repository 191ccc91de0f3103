/*
 * Keeps the process-wide list of brushes: adding, finding, copying, hiding and freeing them, and
 * moving their bitmaps in and out of video memory. A hardware brush has its bitmap in video memory
 * and may belong to one display; ReleaseDisplayBrushes saves its pixels to readBack, and
 * RestoreDisplayBrushes later makes planes from them again. Brushes that hold an image but no
 * bitmap get their planes from RebuildBrushBitmaps. The hardware flag has to follow what the
 * bitmap really is, so after making a bitmap the code asks it whether it is a video one.
 */
#include "scene/pictures/brush.h"

#include "scene/pictures/bgpic_hide.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "scene/records/display.h"
#include "gfx/adapter.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/brush_create.h"
#include "scene/pictures/shown_by_layers.h"
#include "kernel/object_registry.h"
#include "kernel/errors.h"
#include "kernel/object_index.h"
#include "kernel/script_data.h"

namespace tb::image {

namespace {

// The brushes, their index by id and how many are hidden.
struct BrushList {
    BrushNode* list = nullptr;
    kernel::ObjectIndex index;
    // How many brushes in the list are hidden: the purge walks only when some are.
    size_t hidden = 0;
};
// One per process: brushes are the script's objects, and the player runs one script.
BrushList gBrushes;

// Valid only while header is the first member of BrushNode, since the head pointer is
// reinterpreted as a header pointer.
kernel::ObjectHeader** ListHead() { return reinterpret_cast<kernel::ObjectHeader**>(&gBrushes.list); }


// Removes the node from list and index without freeing it, and takes a hidden one out of the
// count.
void Unlink(BrushNode* node) {
    if (node->hidden && gBrushes.hidden > 0) --gBrushes.hidden;
    gBrushes.index.Unlink(ListHead(), &node->header);
}

}  // namespace

// The early return keeps a second call from counting the brush twice.
void HideBrush(BrushNode* node) {
    if (node->hidden) return;
    node->hidden = 1;
    ++gBrushes.hidden;
}

namespace {

// Converts the stored colour to the signed form the bitmap code takes, where -1 means no
// transparent colour. The wider type keeps every 32-bit colour non-negative.
int64_t KeyOf(uint32_t transparentColor) {
    return transparentColor == kNoKeyColor ? -1 : int64_t(transparentColor);
}

bool IsVideoBitmap(const gfx::BitmapHandle* bitmap) {
    return bitmap && gfx::QueryBitmapAttr(bitmap, gfx::kAttrVideo) != 0;
}

// Adapter feature 8: video bitmaps; 32: they belong to one display.
bool AdapterOffersVideoBitmaps() { return gfx::AdapterHasVideoBitmaps(8) != 0; }
bool VideoBitmapsAreDisplayBound() { return gfx::AdapterHasVideoBitmaps(32) != 0; }

// Makes the brush an ordinary software one in its records only; the planes are not touched.
void ClearHardware(BrushNode* node) {
    node->hardware = 0;
    node->hardwarePlanes = 0;
    node->hardwareDisplay = nullptr;
    node->hardwareDisplayId = ObjectID{};
}

void FreePlanes(gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha) {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
}

}  // namespace

BrushNode* FirstBrush() { return gBrushes.list; }

bool AnyHiddenBrush() { return gBrushes.hidden != 0; }

// Renumbering to 0 frees the old number for a new brush, while this one stays in the list for
// whatever still shows it.
void HideFreedBrush(BrushNode* node) {
    gBrushes.index.Renumber(&node->header, 0);
    HideBrush(node);
}

BrushNode* FindLatestBrushNode(const ObjectID& id) {
    return reinterpret_cast<BrushNode*>(gBrushes.index.FindLast(id));
}

// Takes over the planes and the image pointer without retaining the image; CopyBrushNode adds the
// reference itself. On ERR_MEM nothing has been taken. A non-null handle in *id asks for a handle
// and is replaced by the node's address.
ErrorCode AddBrush(ObjectID* id, const NewBrush& brush, BrushNode** out) {
    auto* node = new (std::nothrow) BrushNode;
    if (!node) return ERR_MEM;
    node->header.type = kernel::OBJ_BRUSH;
    node->header.id = id->id;
    if (id->handle) {
        node->header.handle = node;
        id->handle = node;
    }
    node->kind = brush.kind;
    node->width = brush.width;
    node->height = brush.height;
    node->rowLength = brush.rowLength;
    node->transformedVector = brush.transformedVector;
    node->image = brush.image;
    node->bitmap = brush.bitmap;
    node->transparentColor = brush.transparentColor;
    node->mask = brush.mask;
    node->alpha = brush.alpha;
    if (brush.displayId) node->hardwareDisplayId = *brush.displayId;
    gBrushes.index.Append(ListHead(), &node->header);
    if (out) *out = node;
    return ERR_NONE;
}

// Finds a brush that suits the flags. A brush of the wrong sort is still accepted as the match,
// with the reason noted in refused, so the caller gets that specific error instead of not found.
// Only a hidden brush is passed over.
ErrorCode LookupBrush(const ObjectID* id, BrushNode** out, uint32_t flags) {
    *out = nullptr;
    ErrorCode refused = ERR_NONE;
    auto* found = reinterpret_cast<BrushNode*>(gBrushes.index.Find(*id, [&](kernel::ObjectHeader* header) {
        auto* node = reinterpret_cast<BrushNode*>(header);
        // The order decides which error wins: a vector brush is refused before its lock is looked
        // at, and the type and hardware tests come before the hidden one.
        if ((flags & BRUSH_RASTERONLY) && node->kind == 1) refused = ERR_BRUSHTYPE;
        else if (!(flags & BRUSH_HARDWAREOK) && node->hardware) refused = ERR_HWBRUSH;
        else if (node->hidden && !(flags & kernel::LOOKUP_HIDDEN)) return false;
        else if ((flags & kernel::LOOKUP_MODIFY) && node->locked) refused = ERR_LOCKEDOBJ;
        return true;
    }));
    if (refused) return refused;
    if (!found) {
        if (id->handle) return ERR_FINDARRAY;
        kernel::SetErrorNumArg(id->id);
        return ERR_FINDBRUSH;
    }
    *out = found;
    return ERR_NONE;
}

// Frees the contents and nulls them, but neither unlinks nor deletes the node; callers do both
// around it.
void DestroyBrushNode(BrushNode* node) {
    ReleaseImage(node->image);
    node->image = nullptr;
    FreePlanes(node->bitmap, node->mask, node->alpha);
    node->bitmap = node->mask = node->alpha = nullptr;
    delete[] node->readBack;
    node->readBack = nullptr;
    kernel::ReleaseObjectData(node->header.data);
    node->header.data = nullptr;
}

// Removes and deletes the brush at once, whether or not it is hidden or locked; such checks belong
// to the caller.
ErrorCode RemoveBrushNode(const ObjectID* id) {
    if (auto* node = reinterpret_cast<BrushNode*>(gBrushes.index.FindFirst(*id))) {
        Unlink(node);
        DestroyBrushNode(node);
        delete node;
        return ERR_NONE;
    }
    if (id->handle) return ERR_FINDARRAY;
    kernel::SetErrorNumArg(id->id);
    return ERR_FINDBRUSH;
}

// Copies planes and script data and adds them as a new brush. The image is shared by reference,
// not copied. Everything that can fail happens before the node is changed, so an error leaves no
// half-made brush in the list.
ErrorCode CopyBrushNode(BrushNode* source, ObjectID* newId, int32_t hardware,
                        display::DisplayRecord* display) {
    // A request for hardware quietly becomes a software copy when the adapter offers no video
    // bitmaps.
    const bool video = hardware && AdapterOffersVideoBitmaps();
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    if (ErrorCode err = gfx::CopyImageRect({.bitmap = source->bitmap, .mask = source->mask, .alpha = source->alpha,
                                      .width = source->width, .height = source->height, .videoFlag = video ? 1u : 0u,
                                      .sourceDisplay = source->hardwareDisplay, .targetDisplay = display,
                                      .outBitmap = &bitmap, .outMask = &mask, .outAlpha = &alpha}))
        return err;
    kernel::ObjectDataItem* data = nullptr;
    if (ErrorCode err = kernel::CloneObjectData(source->header.data, &data)) {
        FreePlanes(bitmap, mask, alpha);
        return err;
    }
    ObjectID displayId;
    if (display) displayId = ObjectID{display->header.id, display->header.handle};
    BrushNode* node = nullptr;
    if (ErrorCode err = AddBrush(newId, {.kind = source->kind, .width = source->width, .height = source->height,
            .rowLength = source->width, .transformedVector = source->transformedVector, .image = source->image,
            .bitmap = bitmap, .transparentColor = source->transparentColor, .mask = mask, .alpha = alpha,
            .displayId = display ? &displayId : nullptr}, &node)) {
        FreePlanes(bitmap, mask, alpha);
        kernel::ReleaseObjectData(data);
        return err;
    }
    // Goes by the bitmap obtained, not by the one requested.
    if (IsVideoBitmap(bitmap)) {
        node->hardware = 1;
        node->hardwareDisplay = display;
        if (!source->hardware) {
            // A vector brush copied into video memory becomes a raster one. Its image pointer is
            // dropped without a release because no reference has been taken yet; that happens only
            // at the end.
            if (node->kind == 1) {
                node->kind = 0;
                node->image = nullptr;
            }
            // Bit 1 stands for a mask and bit 2 for an alpha channel, so a brush with both gets 3.
            // RestoreDisplayBrushes reads these bits.
            node->hardwarePlanes = (mask ? 1u : 0u) | (alpha ? 2u : 0u);
        } else {
            node->hardwarePlanes = source->hardwarePlanes;
        }
    }
    node->header.data = data;
    node->loader = source->loader;
    if (node->image) RetainImage(node->image);
    return ERR_NONE;
}

// Gives layers a software copy, even of a hardware brush. The void pointer must be a BrushNode.
ErrorCode CloneBrushForLayers(void* brush, ObjectID* copyId) {
    return CopyBrushNode(static_cast<BrushNode*>(brush), copyId, 0, nullptr);
}

// Lends the planes of a raster software brush; they stay the brush's property. Returns 0 with the
// outputs untouched when the brush is missing, hidden, a hardware one or a vector one.
int32_t GetBrushPlanes(const ObjectID* id, gfx::BitmapHandle** bitmap,
                       gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha, int32_t* width, int32_t* height) {
    BrushNode* node = nullptr;
    if (LookupBrush(id, &node, 0) || node->kind == 1) return 0;
    if (bitmap) *bitmap = node->bitmap;
    if (mask) *mask = node->mask;
    if (alpha) *alpha = node->alpha;
    if (width) *width = node->width;
    if (height) *height = node->height;
    return 1;
}

void FreeDisplayBrushes(display::DisplayRecord* display) {
    BrushNode* node = gBrushes.list;
    while (node) {
        // Read before the node may be deleted.
        BrushNode* next = node->Next();
        if (node->hardware && node->hardwareDisplay == display) {
            Unlink(node);
            DestroyBrushNode(node);
            delete node;
        }
        node = next;
    }
}

// Saves the pixels of the display's hardware brushes and frees their video bitmaps. The hardware
// flag and plane bits stay set, because RestoreDisplayBrushes needs them. On an error the brushes
// handled so far remain saved.
ErrorCode ReleaseDisplayBrushes(display::DisplayRecord* display) {
    for (BrushNode* node = gBrushes.list; node; node = node->Next()) {
        if (!node->hardware || node->hardwareDisplay != display || !node->bitmap) continue;
        uint32_t extra = 0;
        uint32_t* pixels = nullptr;
        if (ErrorCode err = gfx::ReadVideoBitmapRect(node->bitmap, 0, 0, node->width, node->height, &extra, &pixels))
            return err;
        // A buffer left from before is replaced only after the new read has worked.
        delete[] node->readBack;
        node->readBack = pixels;
        gfx::FreeColorBitmap(node->bitmap);
        node->bitmap = nullptr;
        node->hardwareDisplay = nullptr;
    }
    return ERR_NONE;
}

// Makes planes again for the brushes that have saved pixels. They are chosen by readBack alone, as
// their display pointer was cleared, and video ones are then bound to the display given here.
ErrorCode RestoreDisplayBrushes(display::DisplayRecord* display) {
    for (BrushNode* node = gBrushes.list; node; node = node->Next()) {
        if (!node->readBack) continue;
        // The mask bit is tested first: plane bits 1 and 3 both give mode 3, 2 gives mode 2, and 0
        // gives mode 1.
        const uint32_t alphaMode = (node->hardwarePlanes & 1) ? 3 : (node->hardwarePlanes & 2) ? 2 : 1;
        gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
        if (ErrorCode err = gfx::BitmapFromARGB(node->readBack, KeyOf(node->transparentColor), node->width, node->height,
                                          uint32_t(node->width), node->hardware != 0, alphaMode, 0, &bitmap, &mask,
                                          &alpha))
            return err;
        // Up to this point a failure keeps the old planes and readBack, so the call can be
        // repeated.
        FreePlanes(node->bitmap, node->mask, node->alpha);
        node->bitmap = bitmap;
        node->mask = mask;
        node->alpha = alpha;
        if (node->hardware) {
            // If no video memory was granted, the brush goes on as a software one.
            if (IsVideoBitmap(bitmap))
                node->hardwareDisplay = display;
            else
                ClearHardware(node);
        }
        delete[] node->readBack;
        node->readBack = nullptr;
    }
    return ERR_NONE;
}

// Has to be called while node->bitmap is still the old bitmap, since it compares old with new.
// Only a change from video to ordinary memory clears the state.
void ClearBrushHardwareState(BrushNode* node, gfx::BitmapHandle* newBitmap) {
    if (IsVideoBitmap(node->bitmap) && !IsVideoBitmap(newBitmap)) ClearHardware(node);
}

// Finds the display a new hardware bitmap should belong to. Success with a null *out means that
// bitmaps are not bound to a display here. An id of 0 without a handle means the current display.
ErrorCode GetHardwareBitmapDisplay(const ObjectID* id, display::DisplayRecord** out) {
    *out = nullptr;
    if (!VideoBitmapsAreDisplayBound()) return ERR_NONE;
    display::DisplayRecord* d = nullptr;
    if (id->id == 0 && !id->handle) {
        d = display::CurrentDisplay();
    } else if (ErrorCode err = display::FindDisplay(id, &d)) {
        return err;
    }
    // No current display and a closed one are reported alike.
    if (!d || d->state == display::DISPSTATE_CLOSED) return ERR_HWBMCLOSEDISP;
    *out = d;
    return ERR_NONE;
}

// Cuts a rectangle out of the pixels and the alpha channel. When it covers the whole image the
// inputs themselves are returned, so the caller must compare pointers to learn whether it has a
// copy to free. imageWidth is also the distance between rows in pixels.
ErrorCode CropImagePixels(const uint32_t* pixels, gfx::BitmapHandle* alpha, int32_t x, int32_t y, int32_t width,
                          int32_t height, int32_t imageWidth, int32_t imageHeight, const uint32_t** outPixels,
                          gfx::BitmapHandle** outAlpha) {
    if (x == 0 && y == 0 && width == imageWidth && height == imageHeight) {
        *outPixels = pixels;
        *outAlpha = alpha;
        return ERR_NONE;
    }
    // The rectangle comes from script options: keep it inside the image.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t(x) + width > imageWidth ||
        int64_t(y) + height > imageHeight)
        return ERR_WRONGUSAGE;
    size_t count = 0;
    // Guards the product against overflow twice, as a count of pixels and again as a count of
    // bytes.
    if (!CheckedMul(size_t(width), size_t(height), &count) || count > SIZE_MAX / sizeof(uint32_t)) return ERR_MEM;
    auto* copy = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
    if (!copy) return ERR_MEM;
    // Rows are packed tightly in the copy. With a 100 pixel wide image and a 20 pixel wide cut at
    // (10, 5), row 2 goes from source pixel (5 + 2) * 100 + 10 = 710 to copy pixel 40.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(copy + size_t(row) * size_t(width), pixels + (size_t(y) + size_t(row)) * size_t(imageWidth) + size_t(x),
                    size_t(width) * sizeof(uint32_t));
    // Stays null when there is no alpha channel, and *outAlpha then says so.
    gfx::BitmapHandle* cropped = nullptr;
    if (alpha) {
        cropped = gfx::AllocAlphaChannel(width, height, false, nullptr, 0);
        if (!cropped) {
            std::free(copy);
            return ERR_ALLOCALPHA;
        }
        gfx::BlitAlphaPlane(alpha, x, y, cropped, 0, 0, width, height, 0, 0);
    }
    *outPixels = copy;
    *outAlpha = cropped;
    return ERR_NONE;
}

// Makes the planes of brushes that have an image but no bitmap yet. It stops at the first error;
// brushes already finished have a bitmap and are skipped by the next call.
ErrorCode RebuildBrushBitmaps(int32_t forceSoftware, int32_t deferDisplayBound) {
    const ImageHandleOps& ops = GetImageHandleOps();
    for (BrushNode* node = gBrushes.list; node; node = node->Next()) {
        if (node->bitmap || !node->image || !ops.pixels || !ops.size) continue;
        // Comes before the deferral test, so a brush that falls back to software is built now and
        // does not wait for a display.
        if (node->hardware && (!AdapterOffersVideoBitmaps() || forceSoftware)) ClearHardware(node);
        // Left without a bitmap, the brush is picked up by a later call that does not defer.
        if (node->hardware && deferDisplayBound && VideoBitmapsAreDisplayBound()) continue;
        const uint32_t* pixels = ops.pixels(node->image);
        // The node holds the size of the pixels as loaded; a raster handle
        // reports no size, a scalable one its natural size.
        int32_t imageWidth = node->width, imageHeight = node->height;
        if (imageWidth <= 0 || imageHeight <= 0) ops.size(node->image, &imageWidth, &imageHeight);
        // Rows may be longer than the image is wide. For a 100 pixel wide image with rows of 104,
        // the crop below sees 104 as the width, finds the rectangle smaller, and makes a tight
        // copy.
        const int32_t stride = node->rowLength > imageWidth ? node->rowLength : imageWidth;
        if (!pixels) return ERR_MEM;
        display::DisplayRecord* target = nullptr;
        if (node->hardware) {
            // Derived from the transparent colour, not from a mask, because the mask is made only
            // further down.
            node->hardwarePlanes = (node->transparentColor != kNoKeyColor ? 1u : 0u) | (node->alpha ? 2u : 0u);
            if (node->hardwareDisplayId.id == 0 && node->hardwareDisplayId.handle == nullptr) {
                target = display::CurrentDisplay();
            } else if (ErrorCode err = display::FindDisplay(&node->hardwareDisplayId, &target)) {
                return err;
            }
        }
        // Until the source rectangle is set (a brush not loaded through the
        // preloads) the whole image is the brush.
        if (node->sourceWidth <= 0 || node->sourceHeight <= 0) {
            node->sourceX = node->sourceY = 0;
            node->sourceWidth = imageWidth;
            node->sourceHeight = imageHeight;
        }
        const uint32_t* cropped = nullptr;
        gfx::BitmapHandle* croppedAlpha = nullptr;
        if (ErrorCode err = CropImagePixels(pixels, node->alpha, node->sourceX, node->sourceY, node->sourceWidth,
                                           node->sourceHeight, stride, imageHeight, &cropped, &croppedAlpha))
            return err;
        // A changed pointer means that CropImagePixels allocated the buffer, and perhaps an alpha
        // channel, which this loop must free or hand on.
        const bool copied = cropped != pixels;
        int32_t rowLength = node->rowLength > 0 ? node->rowLength : imageWidth;
        // A copy has no padding, so its row length is the width of the rectangle.
        if (copied) rowLength = node->sourceWidth;
        gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr;
        if (ErrorCode err = gfx::BitmapFromARGB(cropped, KeyOf(node->transparentColor), node->sourceWidth,
                                          node->sourceHeight, uint32_t(rowLength), node->hardware != 0, 0, 0, &bitmap,
                                          &mask, nullptr)) {
            if (copied) {
                std::free(const_cast<uint32_t*>(cropped));
                if (croppedAlpha != node->alpha) gfx::FreeAlphaChannel(croppedAlpha);
            }
            return err;
        }
        if (copied) {
            std::free(const_cast<uint32_t*>(cropped));
            // The cropped channel replaces the full one so that it matches the new bitmap's size.
            // Without an alpha channel both pointers are null and nothing happens.
            if (croppedAlpha != node->alpha) {
                gfx::FreeAlphaChannel(node->alpha);
                node->alpha = croppedAlpha;
            }
        }
        node->bitmap = bitmap;
        gfx::FreeMask(node->mask);
        node->mask = mask;
        // From here the node's size is that of the rectangle, no longer that of the loaded image.
        node->width = node->sourceWidth;
        node->height = node->sourceHeight;
        node->rowLength = rowLength;
        if (node->hardware) {
            // In video memory the brush becomes a raster one, which also makes the code below
            // release its image.
            if (IsVideoBitmap(bitmap)) {
                node->hardwareDisplay = target;
                node->kind = 0;
            } else {
                ClearHardware(node);
            }
        }
        // A raster brush, or a vector brush turned into a hardware one, no
        // longer needs its source image; a software vector brush keeps it to
        // re-render at every transform.
        if (node->kind == 0) {
            ReleaseImage(node->image);
            node->image = nullptr;
        }
    }
    return ERR_NONE;
}

// Deletes all brushes, hidden ones included. The head moves on before its node is deleted, and
// since Unlink is not used, the counter and the index are reset afterwards.
void CloseBrushLibrary() {
    while (gBrushes.list) {
        BrushNode* node = gBrushes.list;
        gBrushes.list = node->Next();
        DestroyBrushNode(node);
        delete node;
    }
    gBrushes.hidden = 0;
    gBrushes.index.Clear();
}

// Hands over the address of the list head, which stays the same for the life of the process.
ErrorCode RegisterBrushList() {
    return kernel::RegisterObjectList(reinterpret_cast<kernel::ObjectHeader**>(&gBrushes.list));
}

}  // namespace tb::image
