// Ties the graphics output services, the clip regions, the asynchronous
// drawing objects, the general blit and the purge of orphaned clip regions
// to the display, brush, BGPic and layer records.
#include <cstdint>

#include "scene/present/display_library.h"
#include "scene/compose/async_draw.h"
#include "scene/compose/clip_region.h"
#include "scene/compose/output_target.h"
#include "scene/compose/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/layers/shown_objects.h"
#include "scene/compose/compositor.h"
#include "scene/compose/layer_engine.h"
#include "scene/compose/shown_picture.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/layer.h"

namespace tb::display {

namespace {

// The link hands displays around as void*, so this cast is unchecked: the pointer must be a
// non-null DisplayRecord, and not the address of a member or of another type.
DisplayRecord* Rec(void* display) { return static_cast<DisplayRecord*>(display); }

// The picture drawing of this display goes to: the selection or
// double-buffer node while the display is current, else its own.
image::BGPicNode* TargetPicture(DisplayRecord* d, bool ownPicture) {
    // Both conditions matter. outputBGPic belongs to the shared display list, not to a display, so
    // it is used only when d is the current display. Another display gets its own picture, which
    // can be null; the callers below test for that.
    if (!ownPicture && d == Displays().currentDisplay && Displays().outputBGPic) return Displays().outputBGPic;
    return d->bgpic;
}

}  // namespace

// Runs r through ApplyImageTransform and copies the result field by field. On an error *out is
// left as it was, so the caller must check the code before using the planes.
ErrorCode TransformPlanesAsDisplayTags(const display::PlaneTransform& r, display::TransformedPlanes* out) {
    layers::TransformRecord t;
    // The matrix is stored row by row: elements 0 and 1 are the first row, 2 and 3 the second.
    // Swapping the middle two would transpose the transform.
    t.m11 = r.matrix[0], t.m12 = r.matrix[1], t.m21 = r.matrix[2], t.m22 = r.matrix[3];
    layers::ImageTransformResult result;
    if (ErrorCode err = layers::ApplyImageTransform({.bitmap = r.bitmap,
                                                  .mask = r.mask,
                                                  .x = r.x,
                                                  .y = r.y,
                                                  .width = r.width,
                                                  .height = r.height,
                                                  .anchor = r.anchor,
                                                  .transform = &t},
                                                 &result))
        return err;
    *out = {.bitmap = result.bitmap,
            .mask = result.mask,
            .alpha = result.alpha,
            .x = result.x,
            .y = result.y,
            .width = result.width,
            .height = result.height};
    return ERR_NONE;
}

// Fills the link table through the reference GetOutputDisplayLink returns. The lambdas capture
// nothing and read the display state at each call, so later changes of the current display or its
// output are seen without installing again.
void InstallDisplayLinks() {
    display::OutputDisplayLink& link = display::GetOutputDisplayLink();
    link.currentDisplay = []() -> void* { return Displays().currentDisplay; };
    link.outputType = [](void* d) { return Rec(d)->output.outputType; };
    link.doubleBuffered = [](void* d) { return Rec(d)->output.doubleBuffer != 0; };
    // The output type alone is not enough: BeginDoubleBuffer also sets kOutputBrush. Only the
    // selection type of the target node tells a selected anim from a brush or a double buffer.
    link.animSelected = [](void* d) {
        const image::BGPicNode* target = TargetPicture(Rec(d), false);
        return Rec(d)->output.outputType == kOutputBrush && target && target->selectionType == kernel::OBJ_ANIM;
    };
    link.layersOn = [](void* d) { return Rec(d)->output.layersOn != 0; };
    link.pictureSize = [](void* d, int32_t* width, int32_t* height) {
        const image::BGPicNode* target = TargetPicture(Rec(d), false);
        // Without a picture the two sizes stay unwritten; the caller has to look at the result
        // first.
        if (!target) return false;
        *width = target->ownWidth;
        *height = target->ownHeight;
        return true;
    };
    // The active clip region is kept in the picture node, so a current display with a selection
    // can have two: that of the selection, and that of its own picture, reached with ownPicture.
    link.activeClipRegion = [](void* d, bool ownPicture) -> display::ClipRegion* {
        const image::BGPicNode* target = TargetPicture(Rec(d), ownPicture);
        return target ? target->clipRegion : nullptr;
    };
    link.setActiveClipRegion = [](void* d, bool ownPicture, display::ClipRegion* region) {
        image::BGPicNode* target = TargetPicture(Rec(d), ownPicture);
        // Only the pointer is stored, and a region that was there is replaced without being freed.
        // With no picture to hold it the call does nothing.
        if (target) target->clipRegion = region;
    };
    link.setTextArea = [](void* d, int32_t cursorX, int32_t cursorY, int32_t left, int32_t right) {
        uintptr_t* words = Rec(d)->clipState;
        // The step through intptr_t keeps the sign when the value is widened: a cursor at -5 reads
        // back as -5 after a cast to intptr_t.
        words[kTextCursorX] = uintptr_t(intptr_t(cursorX));
        words[kTextCursorY] = uintptr_t(intptr_t(cursorY));
        words[kTextMarginLeft] = uintptr_t(intptr_t(left));
        words[kTextMarginRight] = uintptr_t(intptr_t(right));
    };
    link.addLayerDirtyRect = [](void* d, void* layer) {
        auto* l = static_cast<layers::tbLayer*>(layer);
        // A layer without a current state adds no rectangle.
        if (l->current) layers::AddLayerDirtyRect(&Rec(d)->refreshList, l, l->current);
    };
    link.brushMask = [](const kernel::ObjectID* id, gfx::BitmapHandle** mask, int32_t* width,
                        int32_t* height) -> ErrorCode {
        image::BrushNode* brush = nullptr;
        if (ErrorCode err = image::FindBrush(id, &brush, kernel::LOOKUP_HIDDEN | image::BRUSH_HARDWAREOK))
            return err;
        *mask = brush->mask;
        *width = brush->width;
        *height = brush->height;
        return ERR_NONE;
    };
    link.layerUsesClipRegion = [](const display::ClipRegion* region) {
        // For OBJ_CLIPREGION the region's address itself travels in the id parameter, hence the
        // cast; the region is not looked up by an id here.
        return layers::IsObjectInUseByLayer(kernel::OBJ_CLIPREGION, reinterpret_cast<const kernel::ObjectID*>(region),
                                           nullptr, nullptr, nullptr) != 0;
    };
    link.unlinkClipRegionFromLayers = [](const display::ClipRegion* region) { layers::UnlinkClipRegionFromLayers(region); };
    link.transformPlanes = TransformPlanesAsDisplayTags;
    link.refreshSpritesUsingClipRegion = RefreshSpritesUsingClipRegion;

    layers::InstallLayerNameLookup();
}

}  // namespace tb::display
