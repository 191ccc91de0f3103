/*
 * Runs one brush edit per call. Arguments that can be judged without the brush are checked first,
 * then the brush is looked up with flags that depend on the edit, and a single switch passes the
 * node to the code that changes its planes. The order decides which error wins: bad arguments hide
 * a missing brush, and a missing brush hides whatever the edit itself would refuse.
 */
#include "scene/steps/brush_plane_edits.h"

#include <utility>

#include "gfx/raster/geometry.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/brush_effect_ops.h"
#include "scene/layers/brush_transform.h"
#include "scene/layers/transform.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush_edits.h"

namespace tb::image {

namespace {

// What an edit checks of its arguments before the brush is looked up.
ErrorCode CheckArguments(const BrushEditRequest& r) {
    switch (r.edit) {
    case BrushEdit::kCrop:
        // A crop to nothing would make a brush without pixels.
        return r.width < 1 || r.height < 1 ? ERR_BADDIMENSIONS : ERR_NONE;
    case BrushEdit::kTransparency:
        return r.whole != kBrushMaskKind && r.whole != kBrushAlphaKind && r.whole != -1 ? ERR_WRONGUSAGE : ERR_NONE;
    // The matrix is stored as m11, m12, m21, m22, so entries 0 and 3 are the diagonal. A rotation
    // has no matrix yet at this point, which is why its two scales are tested instead.
    case BrushEdit::kTransform: return r.matrix[0] == 0.0 || r.matrix[3] == 0.0 ? ERR_WRONGUSAGE : ERR_NONE;
    case BrushEdit::kRotate: return r.scaleX == 0.0 || r.scaleY == 0.0 ? ERR_WRONGUSAGE : ERR_NONE;
    default: return ERR_NONE;
    }
}

uint32_t LookupFlags(BrushEdit edit) {
    switch (edit) {
    case BrushEdit::kRasterize: return kernel::LOOKUP_MODIFY;
    case BrushEdit::kTransform:
    case BrushEdit::kRotate: return kBrushGeometryLookup;
    default: return kBrushEffectLookup;
    }
}

}  // namespace

ErrorCode EditBrush(BrushEditRequest r, BrushEditResult* result) {
    if (ErrorCode err = CheckArguments(r)) return err;
    // Comes before the lookup, so an empty list succeeds even for a brush that does not exist.
    if (r.edit == BrushEdit::kReplaceColours && r.pairs.empty()) return ERR_NONE;
    BrushNode* node = nullptr;
    if (ErrorCode err = FindBrushToEdit(r.id, &node, LookupFlags(r.edit))) return err;
    switch (r.edit) {
    case BrushEdit::kFlip:
        return gfx::FlipImage(node->bitmap, node->mask, node->alpha, node->width, node->height, uint32_t(r.whole));
    case BrushEdit::kCrop: return CropBrushPlanes(node, r.x, r.y, r.width, r.height);
    case BrushEdit::kTrim: {
        // The offset is collected in a local first: a failed trim leaves *result as it was, and a
        // caller that passes no result can still trim.
        BrushEditResult kept;
        if (ErrorCode err = TrimBrushPlanes(node, &kept.x, &kept.y)) return err;
        if (result) *result = kept;
        return ERR_NONE;
    }
    case BrushEdit::kRasterize:
        if (node->kind != 1) return ERR_WRONGUSAGE;
        // The planes stay untouched; the brush only stops being a vector brush. The image pointer
        // is cleared after the release so that nothing reaches the released image through the
        // node.
        node->kind = 0;
        if (node->image) ReleaseImage(node->image);
        node->image = nullptr;
        return ERR_NONE;
    // The pairs are moved out of the request, which EditBrush owns because it takes it by value.
    case BrushEdit::kReplaceColours: return ReplaceBrushColours(node, std::move(r.pairs));
    case BrushEdit::kFloodFill: return FloodFillBrush(node, r.x, r.y, r.colour, r.second);
    case BrushEdit::kKeyColour: return SetBrushKeyColour(node, r.colour);
    case BrushEdit::kDeleteMask: DeleteBrushMask(node); return ERR_NONE;
    case BrushEdit::kDeleteAlpha: DeleteBrushAlpha(node); return ERR_NONE;
    case BrushEdit::kInvertMask: return InvertBrushPlane(node, true);
    case BrushEdit::kInvertAlpha: return InvertBrushPlane(node, false);
    case BrushEdit::kTransparency: return ChangeBrushTransparency(node, r.whole);
    case BrushEdit::kReduceAlpha: return ReduceBrushAlpha(node, r.level);
    case BrushEdit::kWritePixel: return WriteBrushPixel(node, r.x, r.y, r.colour, r.whole);
    case BrushEdit::kDistort: return DistortBrushPlanes(node, r.whole, r.numbers, r.count, r.smooth);
    case BrushEdit::kTransform: return layers::TransformBrush(node, r.matrix, r.smooth);
    case BrushEdit::kRotate: {
        // The record is only a scratch place for the matrix of angle and scales. Its four linear
        // terms are copied in the order the kTransform matrix uses, so both edits end in the same
        // call.
        layers::TransformRecord t;
        layers::BuildLayerMatrix(&t, 0, 0, 0, 0, r.scaleX, r.scaleY, r.level);
        const double m[4] = {t.m11, t.m12, t.m21, t.m22};
        return layers::TransformBrush(node, m, r.smooth);
    }
    }
    // Each enumerator returns inside the switch, so this is reached only by a value outside the
    // enum, after the lookup.
    return ERR_WRONGUSAGE;
}

}  // namespace tb::image
