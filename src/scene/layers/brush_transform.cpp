/*
 * Transforms a brush by a 2 x 2 matrix and swaps in the result. A vector brush with an image goes
 * through ApplyImageTransform, any other brush through gfx::AffineTransformImage. Both branches
 * fill only local plane pointers and a size, which ReplaceBrushPlanes installs at the end, so an
 * error return leaves the node as it was.
 */
#include "scene/layers/brush_transform.h"

#include "gfx/raster/geometry.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/transform.h"
#include "scene/pictures/brush_edits.h"

namespace tb::layers {

ErrorCode TransformBrush(image::BrushNode* node, const double matrix[4], int32_t smooth) {
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t width = 0, height = 0;
    if (node->kind == 1 && node->image) {
        // Only the four matrix fields are set, because ApplyImageTransform and TransformedSize
        // read nothing else from the record. With mode 1 an identity matrix copies the planes and
        // does not call the loader.
        TransformRecord t;
        t.m11 = matrix[0];
        t.m12 = matrix[1];
        t.m21 = matrix[2];
        t.m22 = matrix[3];
        const double anchor[2] = {0.0, 0.0};
        ImageTransformResult out;
        if (ErrorCode err = ApplyImageTransform({.mode = 1,
                                              .image = node->image,
                                              .bitmap = node->bitmap,
                                              .mask = node->mask,
                                              .alpha = node->alpha,
                                              .width = node->width,
                                              .height = node->height,
                                              .anchor = anchor,
                                              .transform = &t,
                                              .smooth = smooth,
                                              .display = node->hardwareDisplay},
                                             &out))
            return err;
        bitmap = out.bitmap;
        mask = out.mask;
        alpha = out.alpha;
        width = out.width;
        height = out.height;
        // Set after the error return, so a failed transform does not mark the node.
        node->transformedVector = 1;
    } else {
        if (ErrorCode err = gfx::AffineTransformImage({.bitmap = node->bitmap, .mask = node->mask, .alpha = node->alpha,
                                                 .width = node->width, .height = node->height, .matrix = matrix,
                                                 .smooth = uint32_t(smooth), .display = node->hardwareDisplay,
                                                 .outBitmap = &bitmap, .outMask = &mask, .outAlpha = &alpha,
                                                 .outWidth = &width, .outHeight = &height}))
            return err;
    }
    // Reached only with a complete new set of planes; mask and alpha may be null here.
    image::ReplaceBrushPlanes(node, bitmap, mask, alpha, width, height);
    return ERR_NONE;
}

}  // namespace tb::layers
