/*
 * Keeps the process-wide list of clip regions and handles their creation, lookup, activation and
 * freeing. Freeing by the script first detaches the region from the picture and its sprites; if a
 * layer still uses it, the record stays listed as orphaned until FreeOrphanedClipRegions finds it
 * unused. TransformClipRegion stands apart: it builds private copies that are never put on the
 * list and belong to the caller. Listed regions are unlinked before they are destroyed.
 */
#include "scene/drawing/clip_region.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "gfx/blit.h"
#include "gfx/coords.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/target/output_target.h"
#include "scene/compositor/safe_blt.h"
#include "scene/compositor/sprite_areas.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/shown_objects.h"
#include "scene/pictures/brush.h"
#include "scene/records/display.h"
#include "kernel/script_data.h"

namespace tb::display {

using namespace tb::gfx;

namespace {

// One per process: clip regions are the script's objects, and the player runs one script.
kernel::ObjectHeader* g_list = nullptr;

// The size of the work plane a shaped region makes sure of.
constexpr size_t kInitialWorkPlane = 240000;

void Unlink(ClipRegion* region) { kernel::UnlinkObject(&g_list, &region->header); }

// The region must be off g_list before this call, since nothing here repairs the links.
void Destroy(ClipRegion* region) {
    FreeClipRegionData(region);
    delete region;
}

// Acts only when this very region is active, so freeing one region leaves another active one in
// place.
void ClearIfActive(const DisplayRecord* display, bool ownPicture, const ClipRegion* region) {
    if (display && ActiveClipRegion(display, ownPicture) == region) SetPictureClipRegion(display, ownPicture, nullptr);
}

// A layer frame still uses the region (it must then stay alive).
bool LayerUsesClipRegion(const ClipRegion* region) {
    return layers::IsObjectInUseByLayer(kernel::OBJ_CLIPREGION, reinterpret_cast<const kernel::ObjectID*>(region),
                                        nullptr, nullptr, nullptr) != 0;
}

}  // namespace

// The cast relies on the header being the first member of ClipRegion; an empty list gives null.
ClipRegion* FirstClipRegion() { return reinterpret_cast<ClipRegion*>(g_list); }

ErrorCode RegisterClipRegionList() { return kernel::RegisterObjectList(&g_list); }

ErrorCode FindClipRegion(const kernel::ObjectID* id, ClipRegion** out, uint32_t flags) {
    *out = nullptr;
    // An orphaned region keeps its address as handle but is no longer the
    // script's object.
    const auto orphaned = [](const kernel::ObjectHeader* h) {
        return reinterpret_cast<const ClipRegion*>(h)->orphaned != 0;
    };
    kernel::ObjectHeader* h = nullptr;
    // Orphaned regions play the part of hidden objects in the shared lookup: the predicate reports
    // them, and CLIPFIND_ORPHANED asks for them through LOOKUP_HIDDEN.
    if (ErrorCode err = kernel::FindObjectInList(&g_list, kernel::OBJ_CLIPREGION, id,
                                                 (flags & CLIPFIND_ORPHANED) ? kernel::LOOKUP_HIDDEN : 0u,
                                                 ERR_FINDCLIPREGION, orphaned, &h))
        return err;
    ClipRegion* r = reinterpret_cast<ClipRegion*>(h);
    // The lock counts only for callers that mean to modify the region; on this error *out stays
    // null.
    if ((flags & CLIPFIND_MODIFY) && r->locked) return ERR_LOCKEDOBJ;
    *out = r;
    return ERR_NONE;
}

ErrorCode CreateClipRegionObject(const kernel::ObjectID* id, int32_t x, int32_t y, int32_t width, int32_t height,
                                 BitmapHandle* shapeMask, ClipRegion** out) {
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    int32_t pictureWidth = 0, pictureHeight = 0;
    CurrentPictureSize(&pictureWidth, &pictureHeight);
    x = ResolveX(x, width, pictureWidth, 0.0);
    y = ResolveY(y, height, pictureHeight, 0.0);
    // Refuses a region wholly left of or above the picture. At x -20, width 20 sums to 0 and is
    // refused, while width 21 leaves one column and passes. The sum is taken in 64 bits so that it
    // cannot overflow.
    if (static_cast<int64_t>(x) + width < 1 || static_cast<int64_t>(y) + height < 1) return ERR_WRONGUSAGE;

    BitmapHandle* mask = shapeMask;
    if (mask) {
        // Position, size and mask go in by address, so the region below stores what this call
        // leaves in them, not the arguments as passed.
        if (ClipMaskOrigin(&x, &y, &width, &height, &mask, true, false)) return ERR_MEM;
        // Only a shaped region asks for the work plane, and only while none exists, so a shortage
        // of memory is reported here at creation.
        if (BlitWorkPlaneSize() == 0 && !EnsureBlitWorkPlane(kInitialWorkPlane)) {
            FreeMask(mask);
            return ERR_MEM;
        }
    }
    auto* region = new (std::nothrow) ClipRegion;
    if (!region) {
        if (mask) FreeMask(mask);
        return ERR_MEM;
    }
    kernel::SetObjectIdentity(&region->header, kernel::OBJ_CLIPREGION, id->id);
    region->x = x;
    region->y = y;
    region->width = width;
    region->height = height;
    region->mask = mask;
    // A stride of 0 goes with a null mask, the plain rectangular region.
    region->maskBytesPerRow = mask ? static_cast<uint32_t>(QueryBitmapAttr(mask, kAttrMaskBytesPerRow)) : 0;
    kernel::LinkObject(&g_list, &region->header);
    if (out) *out = region;
    return ERR_NONE;
}

// Frees what the record holds but not the record itself, and nulls both pointers so that it keeps
// no stale reference until its owner deletes it.
void FreeClipRegionData(ClipRegion* region) {
    if (region->mask) FreeMask(region->mask);
    region->mask = nullptr;
    kernel::ReleaseObjectData(region->header.data);
    region->header.data = nullptr;
}

// Removes the region at once, orphaned or not, without looking at layers, pictures or sprites that
// may refer to it. The caller must have settled those references.
ErrorCode RemoveClipRegion(const kernel::ObjectID* id) {
    ClipRegion* region = nullptr;
    if (ErrorCode err = FindClipRegion(id, &region, CLIPFIND_ORPHANED)) return err;
    Unlink(region);
    Destroy(region);
    return ERR_NONE;
}

ErrorCode FreeClipRegionObject(const kernel::ObjectID* id, int32_t report) {
    ClipRegion* region = nullptr;
    // Without report, a region that cannot be found counts as already freed.
    if (ErrorCode err = FindClipRegion(id, &region, 0)) return report ? err : ERR_NONE;
    const DisplayRecord* display = CurrentOutputDisplay();
    // The picture and the sprites let go before the layer check, so that a layer is the only user
    // an orphaned region is kept for.
    ClearIfActive(display, false, region);
    const uint32_t out = CurrentOutputType();
    if (out != kOutBGPic && out != kOutDisplay) ClearIfActive(display, true, region);
    RefreshSpritesUsingClipRegion(region);
    if (LayerUsesClipRegion(region)) {
        region->orphaned = 1;
        // Number 0 gives up the old number, so a new region can take it while the layer goes on
        // using this record.
        kernel::RenumberObject(&g_list, &region->header, 0);
        return ERR_NONE;
    }
    Unlink(region);
    Destroy(region);
    return ERR_NONE;
}

void FreeOrphanedClipRegions() {
    ClipRegion* r = FirstClipRegion();
    while (r) {
        // Read before the region may be deleted below.
        ClipRegion* next = r->Next();
        if (r->orphaned && !LayerUsesClipRegion(r)) {
            Unlink(r);
            Destroy(r);
        }
        r = next;
    }
}

void FreeAllClipRegions() {
    while (ClipRegion* r = FirstClipRegion()) {
        // Layers are detached first, so none is left pointing at a deleted record. Unlinking moves
        // the list head on, which is what ends the loop.
        layers::UnlinkClipRegionFromLayers(r);
        Unlink(r);
        Destroy(r);
    }
}

// Takes one of three ways: a shaped region sends its mask through the image transform, a rectangle
// under rotation or shear becomes a polygon mask, and a rectangle under plain scaling only has its
// numbers multiplied. The position may then be replaced, and last a mask is clipped at the origin.
// Every failure frees the partial copy and returns null.
ClipRegion* TransformClipRegion(const ClipRegion* region, const double matrix[4], const double positionMatrix[4],
                                int32_t positionFlag, int32_t displayScaled, double anchorX, double anchorY) {
    const display::DisplayRecord* d = display::CurrentDisplay();
    const double sfx = d ? d->scale.scaleFactorX : 1.0, sfy = d ? d->scale.scaleFactorY : 1.0;
    const double scaleMatrix[4] = {sfx, 0.0, 0.0, sfy};
    const double* m = displayScaled ? scaleMatrix : matrix;
    const double* pm = displayScaled ? scaleMatrix : positionMatrix;
    auto* copy = new (std::nothrow) ClipRegion;
    if (!copy) return nullptr;
    // Set by hand because the copy goes through neither SetObjectIdentity nor g_list.
    copy->isPrivate = 1;
    copy->header.type = kernel::OBJ_CLIPREGION;
    // Any non-zero off-diagonal term tilts the edges, and x, y, width and height alone can no
    // longer describe the shape.
    const bool offDiagonal = m[1] != 0.0 || m[2] != 0.0;
    bool fromBounds = false;

    if (region->mask) {
        // The transforms work on colour bitmaps; a scratch one carries the mask.
        BitmapHandle* scratch = AllocColorBitmap(region->width, region->height, 0, nullptr);
        if (!scratch) {
            delete copy;
            return nullptr;
        }
        const double anchor[2] = {anchorX, anchorY};
        layers::TransformRecord t;
        t.m11 = m[0], t.m12 = m[1], t.m21 = m[2], t.m22 = m[3];
        layers::ImageTransformResult out;
        const ErrorCode err = layers::ApplyImageTransform({.bitmap = scratch,
                                                           .mask = region->mask,
                                                           .x = region->x,
                                                           .y = region->y,
                                                           .width = region->width,
                                                           .height = region->height,
                                                           .anchor = anchor,
                                                           .transform = &t},
                                                          &out);
        // The scratch bitmap is freed whether or not the transform worked.
        FreeColorBitmap(scratch);
        if (!err) {
            // Only the mask is kept: the scratch colour plane was a carrier.
            if (out.bitmap) FreeColorBitmap(out.bitmap);
            if (out.alpha) FreeAlphaChannel(out.alpha);
            copy->mask = out.mask;
            copy->x = out.x;
            copy->y = out.y;
            copy->width = out.width;
            copy->height = out.height;
        }
        // A result without a mask is a failure too, because a copy with a null mask would read as
        // a plain rectangle.
        if (err || !copy->mask) {
            FreePrivateClipRegion(copy);
            return nullptr;
        }
    } else if (offDiagonal) {
        TransformedBounds(region->x, region->y, region->width, region->height, m, &copy->x, &copy->y, &copy->width,
                          &copy->height, anchorX, anchorY);
        copy->mask = AllocMask(nullptr, copy->width, copy->height, true, nullptr, 0);
        if (!copy->mask) {
            delete copy;
            return nullptr;
        }
        // Corners are the outermost pixels, hence the minus 1. For a 100 by 50 region and the
        // matrix {0, 1, -1, 0}, (99, 49) maps to (-49, 99). The minima are -49 and 0, so that
        // corner lands at (0, 99) and the corner (0, 0) at (49, 0).
        const double w1 = region->width - 1, h1 = region->height - 1;
        const double corners[4][2] = {{0, 0}, {w1, 0}, {w1, h1}, {0, h1}};
        double px[4], py[4], minX = 1e300, minY = 1e300;
        for (int i = 0; i < 4; ++i) {
            px[i] = corners[i][0] * m[0] + corners[i][1] * m[2];
            py[i] = corners[i][0] * m[1] + corners[i][1] * m[3];
            minX = std::min(minX, px[i]);
            minY = std::min(minY, py[i]);
        }
        Point points[4];
        // Subtracting the minima moves the polygon to the mask's own origin. The anchor can be
        // left out here because it shifts all corners alike.
        for (int i = 0; i < 4; ++i)
            points[i] = {static_cast<int32_t>(px[i] - minX), static_cast<int32_t>(py[i] - minY)};
        FillMaskPolygon(copy->mask, points, 4, nullptr);
        // The position found above used the shape matrix, so it has to be taken again from the
        // position matrix below.
        fromBounds = true;
    } else {
        // Position and size are cut toward zero: x 10 and width 25 at factor 1.5 give 15 and 37.
        copy->x = static_cast<int32_t>(region->x * m[0]);
        copy->y = static_cast<int32_t>(region->y * m[3]);
        copy->width = static_cast<int32_t>(region->width * m[0]);
        copy->height = static_cast<int32_t>(region->height * m[3]);
    }
    // A polygon copy always passes through here. The others do so only with positionFlag set and
    // displayScaled off, since displayScaled has already put the scale factors into their
    // position.
    if (fromBounds || (positionFlag && !displayScaled)) {
        int32_t x = 0, y = 0;
        TransformedBounds(region->x, region->y, region->width, region->height, pm, &x, &y, nullptr, nullptr, anchorX,
                          anchorY);
        // The display's scale factor is applied on top of the position matrix: an x of 40 at
        // factor 1.5 becomes 60.
        copy->x = static_cast<int32_t>(x * sfx);
        copy->y = static_cast<int32_t>(y * sfy);
    }
    if (copy->mask) {
        if (ClipMaskOrigin(&copy->x, &copy->y, &copy->width, &copy->height, &copy->mask, false, true)) {
            FreePrivateClipRegion(copy);
            return nullptr;
        }
        // Read only after the clipping, which can replace the mask through the pointer it is
        // given.
        copy->maskBytesPerRow = static_cast<uint32_t>(QueryBitmapAttr(copy->mask, kAttrMaskBytesPerRow));
    }
    return copy;
}

bool OutputTakesClipRegion() {
    const uint32_t out = CurrentOutputType();
    return out != kOutMask && out != kOutAlphaChannel;
}

ErrorCode SetActiveClipRegion(ClipRegion* region) {
    DisplayRecord* display = CurrentOutputDisplay();
    int32_t pictureWidth = 0, pictureHeight = 0;
    CurrentPictureSize(&pictureWidth, &pictureHeight);
    if (!region) {
        if (display) {
            SetPictureClipRegion(display, false, nullptr);
            // With no region, text may again use the full width of the picture, columns 0 to width
            // - 1.
            SetTextArea(display, 0, 0, 0, pictureWidth - 1);
        }
        return ERR_NONE;
    }
    // Tests the right and bottom edges in 64 bits. In a picture 320 wide, x 300 with width 20 just
    // fits and width 21 is refused. The picture may have changed since the region was made, so
    // creation cannot settle this.
    if (static_cast<int64_t>(region->x) + region->width > pictureWidth ||
        static_cast<int64_t>(region->y) + region->height > pictureHeight)
        return ERR_WRONGCLIPREG;
    if (display) {
        SetPictureClipRegion(display, false, region);
        // The last column is inclusive: x 10 with width 100 gives columns 10 to 109.
        SetTextArea(display, region->x, 0, region->x, region->x + region->width - 1);
    }
    return ERR_NONE;
}

// *mask receives the brush's own handle rather than a copy, so it is good only while the brush
// keeps that mask. On an error the outputs are left untouched.
ErrorCode BrushClipShape(const kernel::ObjectID* brushId, BitmapHandle** mask, int32_t* width, int32_t* height) {
    image::BrushNode* brush = nullptr;
    if (ErrorCode err = image::FindBrush(brushId, &brush, kernel::LOOKUP_HIDDEN | image::BRUSH_HARDWAREOK)) return err;
    *mask = brush->mask;
    *width = brush->width;
    *height = brush->height;
    return ERR_NONE;
}

}  // namespace tb::display
