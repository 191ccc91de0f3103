#include "scene/layers/display_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "scene/records/display.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/planes.h"
#include "gfx/raster/geometry.h"
#include "kernel/numbers.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "scene/layers/filters.h"
#include "scene/layers/layer.h"

namespace tb::layers {

using namespace tb::gfx;

namespace {

TransformRecord g_transformTemplate;
LayerStyle g_styleTemplate;

void MatrixOf(const TransformRecord* t, double m[4]) {
    m[0] = t->m11;
    m[1] = t->m12;
    m[2] = t->m21;
    m[3] = t->m22;
}

}  // namespace

void ResetDisplayTagTemplates() {
    g_transformTemplate = TransformRecord{};
    TransformRecord& t = g_transformTemplate;
    t.m11 = t.m22 = 1.0;
    t.m12 = t.m21 = 0.0;
    t.scaleX = t.scaleY = 1.0;
    t.width = t.height = 0;
    t.rotation = 0.0;
    std::fill(std::begin(t.custom), std::end(t.custom), 0.0);
    t.hasCustom = t.smooth = t.general = 0;
    t.decomposedScaleX = t.decomposedScaleY = 0.0;
    t.anchorX = t.anchorY = 0.0;

    g_styleTemplate = LayerStyle{};
    g_styleTemplate.shadow.color = 0x80000000u;
    g_styleTemplate.shadow.size = 4;
    g_styleTemplate.shadow.direction = SHDWSOUTHEAST;
    g_styleTemplate.shadow.radius = 5.0;
    g_styleTemplate.shadow.sigma = 5.0 / 3.0;
    g_styleTemplate.border.size = 2;
}

void CopyDefaultTransform(TransformRecord* t) { *t = g_transformTemplate; }

void SetDisplayTagTemplates(const TransformRecord& t, const LayerStyle& s) {
    g_transformTemplate = t;
    g_styleTemplate = s;
}

void CopyDefaultLayerStyle(LayerStyle* s) { *s = g_styleTemplate; }

void InitDisplayTags(TransformRecord* t, LayerStyle* s, int32_t width, int32_t height, int32_t smooth,
                     uint32_t flags) {
    layers::CopyDefaultTransform(t);
    if (s) layers::CopyDefaultLayerStyle(s);
    t->width = width;
    t->height = height;
    if (!(flags & TAGS_SMOOTHROTATE)) t->smooth = smooth;
}

void BuildTransformMatrix(TransformRecord* t, int32_t width, int32_t height, int32_t sourceWidth,
                          int32_t sourceHeight, double scaleX, double scaleY, double angle) {
    double m11 = scaleX, m22 = scaleY;
    if ((height != 0 && height != sourceHeight) || (width != 0 && width != sourceWidth)) {
        m11 = sourceWidth ? static_cast<double>(width ? width : sourceWidth) / sourceWidth : 1.0;
        m22 = sourceHeight ? static_cast<double>(height ? height : sourceHeight) / sourceHeight : 1.0;
    }
    double m12 = 0.0, m21 = 0.0;
    if (angle != 0.0) {
        const double a = (360.0 - std::fmod(angle, 360.0)) * 0.017453292519943295;
        const double s = std::sin(a), c = std::cos(a);
        const double n11 = m11 * c - m12 * s, n12 = m12 * c + m11 * s;
        const double n21 = m21 * c - m22 * s, n22 = m22 * c + m21 * s;
        m11 = n11, m12 = n12, m21 = n21, m22 = n22;
    }
    t->m11 = m11;
    t->m12 = m12;
    t->m21 = m21;
    t->m22 = m22;
}

void TransformedSize(const TransformRecord* t, int32_t width, int32_t height, int32_t* outWidth,
                     int32_t* outHeight) {
    if (t->m12 != 0.0 || t->m21 != 0.0 || t->m11 < 0.0 || t->m22 < 0.0) {
        double m[4];
        MatrixOf(t, m);
        AffineOutputSize(m, width, height, outWidth, outHeight, nullptr, nullptr);
        return;
    }
    if (t->m11 == 1.0 && t->m22 == 1.0) {
        *outWidth = width;
        *outHeight = height;
        return;
    }
    // A full-size image under the display's own scale factors takes exactly
    // the display's scaled size, free of rounding.
    const display::DisplayRecord* d = display::CurrentDisplay();
    if (d && (d->autoScale || d->layerScale) && d->scaleWidth > 0 && d->scaleHeight > 0 && d->bgpic &&
        t->m11 == d->scaleFactorX && t->m22 == d->scaleFactorY && width == d->bgpic->ownWidth &&
        height == d->bgpic->ownHeight) {
        *outWidth = d->scaleWidth;
        *outHeight = d->scaleHeight;
        return;
    }
    *outWidth = std::max(1, kernel::TruncateToInt32(t->m11 * width));
    *outHeight = std::max(1, kernel::TruncateToInt32(t->m22 * height));
}

ErrorCode ApplyImageTransform(const ImageTransformRequest& r, ImageTransformResult* result) {
    const TransformRecord* t = r.transform;
    const int32_t width = r.width, height = r.height;
    double m[4];
    MatrixOf(t, m);
    int32_t ox = 0, oy = 0;
    TransformedBounds(r.x, r.y, width, height, m, &ox, &oy, nullptr, nullptr, r.anchor ? r.anchor[0] : 0.0,
                      r.anchor ? r.anchor[1] : 0.0);
    int32_t w = 1, h = 1;
    TransformedSize(t, width, height, &w, &h);
    w = std::max(w, 1);
    h = std::max(h, 1);

    const bool diagonal = t->m12 == 0.0 && t->m21 == 0.0 && t->m11 >= 0.0 && t->m22 >= 0.0;
    const bool identity = diagonal && t->m11 == 1.0 && t->m22 == 1.0;
    BitmapHandle *nb = nullptr, *nm = nullptr, *na = nullptr;
    const uint32_t smooth = static_cast<uint32_t>(r.smooth);
    if (r.mode == 0 || (r.mode == 1 && identity)) {
        ErrorCode err = ERR_NONE;
        if (identity) {
            err = CopyImageRect({.bitmap = r.bitmap, .mask = r.mask, .alpha = r.alpha, .x = r.sourceX, .y = r.sourceY,
                                 .width = width, .height = height, .sourceDisplay = r.display,
                                 .targetDisplay = r.display, .outBitmap = &nb, .outMask = &nm, .outAlpha = &na});
        } else if (diagonal) {
            err = ScaleImage({.bitmap = r.bitmap, .mask = r.mask, .alpha = r.alpha, .x = r.sourceX, .y = r.sourceY,
                              .width = width, .height = height, .newWidth = w, .newHeight = h, .smooth = smooth,
                              .display = r.display, .outBitmap = &nb, .outMask = &nm, .outAlpha = &na});
        } else {
            err = AffineTransformImage({.bitmap = r.bitmap, .mask = r.mask, .alpha = r.alpha, .x = r.sourceX,
                                        .y = r.sourceY, .width = width, .height = height, .matrix = m, .smooth = smooth,
                                        .display = r.display, .outBitmap = &nb, .outMask = &nm, .outAlpha = &na,
                                        .outWidth = &w, .outHeight = &h});
        }
        if (err) return err;
    } else if (r.mode == 1) {
        // The loader draws the transformed image from its own origin: the
        // offsets of the transformed rectangle, without anchor, are undone.
        int32_t bx = 0, by = 0;
        TransformedBounds(0, 0, width, height, m, &bx, &by, nullptr, nullptr, 0.0, 0.0);
        const image::ImageHandleOps& ops = image::GetImageHandleOps();
        if (!r.image || !ops.transform) return ERR_TFIMAGE;
        if (const ErrorCode err = ops.transform(r.image, m, -static_cast<double>(bx),
                                                                -static_cast<double>(by), w, h, &nb, &nm, &na))
            return err;
    }
    *result = {.bitmap = nb, .mask = nm, .alpha = na, .x = ox, .y = oy, .width = w, .height = h};
    return ERR_NONE;
}

ErrorCode ApplyLayerStyleDirect(const LayerStyle* style, BitmapHandle* bitmap, BitmapHandle** mask,
                                BitmapHandle** alpha, int32_t width, int32_t height) {
    if (!style) return ERR_NONE;
    const display::DisplayRecord* d = display::CurrentDisplay();
    if (d && d->layersOn) return ERR_NONE;
    if (layers::HasLayerFilters(style->filters))
        layers::ApplyLayerFilters(style->filters, bitmap, *mask, *alpha, width, height, 0);
    if (style->transparency)
        return image::ApplyGlobalAlpha(alpha, mask, width, height, 255 - style->transparency);
    return ERR_NONE;
}

}  // namespace tb::layers
