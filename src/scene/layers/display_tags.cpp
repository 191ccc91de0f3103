/*
 * Turns tags read from a script table into a layer's transform and style, and applies such records
 * to images. ResolveDisplayTags starts from the shared templates when TAGS_INIT is set, takes the
 * fields in a fixed order and has BuildTransformMatrix derive the matrix. TransformedSize and
 * ApplyImageTransform turn that matrix into a size and new planes, and ApplyLayerStyleDirect puts
 * filters and transparency on planes. Read errors travel with their fields and are raised only
 * when the field's turn comes, so that order decides which error the script sees.
 */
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
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/layers/filters.h"
#include "scene/layers/layer.h"

namespace tb::layers {

using namespace tb::gfx;

namespace {

// The defaults a new layer's transform and style start from (SetDisplayTagDefaults).
struct TagTemplates {
    TransformRecord transform;
    LayerStyle style;
};
// One per process: the script sets the defaults once for every new layer.
TagTemplates gTemplates;

// Gives the order m11, m12, m21, m22 in which the gfx calls here and TransformBrush take a matrix.
void MatrixOf(const TransformRecord* t, double m[4]) {
    m[0] = t->m11;
    m[1] = t->m12;
    m[2] = t->m21;
    m[3] = t->m22;
}

}  // namespace

// Makes the error arguments stored with the field current and returns its code. ResolveDisplayTags
// passes tags.reported as failed, so after it returns that record tells a read error from an error
// of its own checks.
ErrorCode ReplayReadError(const TagReadError& e, TagReadError* failed) {
    tb::SetErrorArg(e.arg.c_str());
    tb::SetErrorNumArg(e.numArg);
    if (failed) *failed = e;
    return e.code;
}

void ResetDisplayTagTemplates() {
    gTemplates.transform = TransformRecord{};
    TransformRecord& t = gTemplates.transform;
    // A unit matrix with unit scale and no size or rotation: a layer that gives no tags is shown
    // as it is.
    t.m11 = t.m22 = 1.0;
    t.m12 = t.m21 = 0.0;
    t.scaleX = t.scaleY = 1.0;
    t.width = t.height = 0;
    t.rotation = 0.0;
    std::fill(std::begin(t.custom), std::end(t.custom), 0.0);
    t.hasCustom = t.smooth = t.general = 0;
    t.decomposedScaleX = t.decomposedScaleY = 0.0;
    t.anchorX = t.anchorY = 0.0;

    gTemplates.style = LayerStyle{};
    gTemplates.style.shadow.color = 0x80000000u;
    gTemplates.style.shadow.size = 4;
    gTemplates.style.shadow.direction = SHDWSOUTHEAST;
    gTemplates.style.shadow.radius = 5.0;
    // Sigma is set to a third of the radius of 5.
    gTemplates.style.shadow.sigma = 5.0 / 3.0;
    gTemplates.style.border.size = 2;
}

void CopyDefaultTransform(TransformRecord* t) { *t = gTemplates.transform; }

void SetDisplayTagTemplates(const TransformRecord& t, const LayerStyle& s) {
    gTemplates.transform = t;
    gTemplates.style = s;
}

void CopyDefaultLayerStyle(LayerStyle* s) { *s = gTemplates.style; }

void InitDisplayTags(TransformRecord* t, LayerStyle* s, int32_t width, int32_t height, int32_t smooth,
                     uint32_t flags) {
    layers::CopyDefaultTransform(t);
    if (s) layers::CopyDefaultLayerStyle(s);
    t->width = width;
    t->height = height;
    // With TAGS_SMOOTHROTATE the template's smooth value stays, and ResolveDisplayTags puts in the
    // default only once there is a rotation.
    if (!(flags & TAGS_SMOOTHROTATE)) t->smooth = smooth;
}

void BuildTransformMatrix(TransformRecord* t, int32_t width, int32_t height, int32_t sourceWidth,
                          int32_t sourceHeight, double scaleX, double scaleY, double angle) {
    double m11 = scaleX, m22 = scaleY;
    // A size that differs from the source overrides both scale factors, and a side given as 0
    // keeps the source's length. A 200 x 100 source with width 400 and height 0 gives m11 = 2 and
    // m22 = 1, whatever scaleX and scaleY hold.
    if ((height != 0 && height != sourceHeight) || (width != 0 && width != sourceWidth)) {
        m11 = sourceWidth ? static_cast<double>(width ? width : sourceWidth) / sourceWidth : 1.0;
        m22 = sourceHeight ? static_cast<double>(height ? height : sourceHeight) / sourceHeight : 1.0;
    }
    double m12 = 0.0, m21 = 0.0;
    if (angle != 0.0) {
        // The angle is reversed and converted to radians. At 90 degrees a is 270 degrees, so a
        // unit scale gives, up to rounding, m11 = 0, m12 = -1, m21 = 1, m22 = 0.
        const double a = (360.0 - std::fmod(angle, 360.0)) * 0.017453292519943295;
        const double s = std::sin(a), c = std::cos(a);
        // All four products use the old elements, so none may be assigned before the last is
        // computed.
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
    // Rotated, sheared or mirrored images take the size AffineOutputSize works out. Plain scaling
    // further down truncates and keeps at least 1: 33 pixels at 1.5 give 49.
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
    // The factors are compared exactly, so this holds only for a matrix carrying the display's own
    // factors and an image of the background picture's own size.
    if (d && (d->scale.autoScale || d->scale.layerScale) && d->scale.scaleWidth > 0 && d->scale.scaleHeight > 0 && d->bgpic &&
        t->m11 == d->scale.scaleFactorX && t->m22 == d->scale.scaleFactorY && width == d->bgpic->ownWidth &&
        height == d->bgpic->ownHeight) {
        *outWidth = d->scale.scaleWidth;
        *outHeight = d->scale.scaleHeight;
        return;
    }
    *outWidth = std::max(1, kernel::TruncateToInt32(t->m11 * width));
    *outHeight = std::max(1, kernel::TruncateToInt32(t->m22 * height));
}

// Mode 0 works on the pixel planes; mode 1 has the loader draw the image unless the matrix is the
// identity. Any other mode makes no planes and returns just the position and size. The result is
// written only on success.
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

    // Negative factors are excluded, so a mirrored image goes to the affine routine and not to
    // ScaleImage.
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
            // This call also replaces w and h with the size it produced, and the result reports
            // those.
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
        // If the transformed rectangle starts at x -100, the loader is given an offset of 100, so
        // the drawing begins at 0.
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
    // With layers on, the planes are left alone and success is returned.
    if (d && d->output.layersOn) return ERR_NONE;
    // Filters run on the planes as passed in. Transparency follows because ApplyGlobalAlpha gets
    // the addresses of the mask and alpha pointers and may change them.
    if (layers::HasLayerFilters(style->filters))
        layers::ApplyLayerFilters(style->filters, bitmap, *mask, *alpha, width, height, 0);
    // Transparency is turned into opacity: 55 becomes 200. Zero skips the call.
    if (style->transparency)
        return image::ApplyGlobalAlpha(alpha, mask, width, height, 255 - style->transparency);
    return ERR_NONE;
}

}  // namespace tb::layers

namespace tb::layers {

namespace {

// Truncated first and clamped after: 254.9 gives 254 and -3.5 gives 0.
int32_t ClampByte(double v) {
    const int32_t i = kernel::TruncateToInt32(v);
    return std::clamp(i, 0, 255);
}

ErrorCode Report(const DisplayTags& tags, const TagReadError& e) { return ReplayReadError(e, &tags.reported); }

// Takes a field the tags hold into *out: its read error, or 0 (*found set
// when it was there).
template <class T, class U>
ErrorCode Take(const DisplayTags& tags, const TagField<T>& f, U* out, int32_t* found = nullptr) {
    // An error outranks a value. An absent field leaves *out alone, so a default or earlier
    // setting survives, and *found is never cleared here, which lets two fields share one flag.
    if (f.error.code) return Report(tags, f.error);
    if (!f.present) return ERR_NONE;
    *out = static_cast<U>(f.value);
    if (found) *found = 1;
    return ERR_NONE;
}

ErrorCode ResolveShadow(const DisplayTags& tags, ShadowSpec* shadow) {
    if (const ErrorCode err = Take(tags, tags.shadow, &shadow->on)) return err;
    // With the shadow off, its other tags are not looked at, so their read errors are not raised
    // either.
    if (!shadow->on) return ERR_NONE;
    if (const ErrorCode err = Take(tags, tags.shadowColor, &shadow->color)) return err;
    if (const ErrorCode err = Take(tags, tags.shadowDirection, &shadow->direction)) return err;
    if (const ErrorCode err = Take(tags, tags.shadowSize, &shadow->size)) return err;
    if (const ErrorCode err = Take(tags, tags.shadowRadius, &shadow->radius)) return err;
    if (const ErrorCode err = Take(tags, tags.shadowSigma, &shadow->sigma)) return err;
    // The negated test on sigma also refuses NaN.
    if (shadow->radius < 1.0 || shadow->size < 0 || !(shadow->sigma > 0.0)) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

ErrorCode ResolveBorder(const DisplayTags& tags, BorderSpec* border) {
    // Unlike the shadow, colour and size are taken even when the border is off; only the size
    // check depends on it.
    if (const ErrorCode err = Take(tags, tags.border, &border->on)) return err;
    if (const ErrorCode err = Take(tags, tags.borderColor, &border->color)) return err;
    if (const ErrorCode err = Take(tags, tags.borderSize, &border->size)) return err;
    if (border->on && border->size < 1) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

ErrorCode ResolveFilters(const DisplayTags& tags, FilterSlot* slots) {
    if (!tags.filtersPresent) return ERR_NONE;
    // The entries are applied before the filter table's error is raised, so the slots can have
    // changed when this fails.
    ApplyFilterTagEntries(tags.filters, slots);
    if (tags.filtersError.code) return Report(tags, tags.filtersError);
    return ERR_NONE;
}

}  // namespace

void ApplyFilterTagEntries(const std::vector<FilterTagEntry>& entries, FilterSlot* slots) {
    for (const FilterTagEntry& e : entries) {
        // The number is used directly as an index, so an entry must carry one that lies within the
        // slot array.
        FilterSlot* slot = &slots[e.number];
        if (e.disable) {
            // Only the active mark is cleared; the slot's arguments stay.
            slot->active = 0;
            continue;
        }
        // Arguments that were given are stored even for an incomplete entry, but only a complete
        // one goes on to SetFilterArgs with its priority.
        for (int32_t k = 0; k < e.given; ++k) SetFilterSlotArg(e.number, k, e.values[k], slot);
        if (e.complete) SetFilterArgs(e.number, e.values, e.given, e.priority, slot);
    }
}

// Fields are written as they are taken, so an error can leave *t and *s partly updated; use them
// only after ERR_NONE. s may be null when only a transform is wanted.
ErrorCode ResolveDisplayTags(const DisplayTags& tags, const DisplayTagSizes& z, TransformRecord* t, LayerStyle* s) {
    tags.reported = TagReadError{};
    const int32_t sourceWidth = z.sourceWidth, sourceHeight = z.sourceHeight;
    // A size equal to the source's becomes 0, meaning none was asked for, so it does not override
    // the scale factors.
    const int32_t width = z.width == sourceWidth ? 0 : z.width;
    const int32_t height = z.height == sourceHeight ? 0 : z.height;
    const uint32_t flags = z.flags;
    if (flags & TAGS_INIT) InitDisplayTags(t, s, width, height, z.smoothDefault, flags);

    if (!tags.isTable) {
        if ((flags & TAGS_TABLEONLY) && tags.notTable) {
            tb::SetErrorNumArg(tags.argIndex);
            return ERR_TABEXPECTED;
        }
        if (width || height)
            BuildTransformMatrix(t, t->width, t->height, sourceWidth, sourceHeight, t->scaleX, t->scaleY, t->rotation);
        return ERR_NONE;
    }

    // A custom matrix replaces scale, size and rotation altogether: those tags are then not
    // examined, and neither are their errors.
    if (tags.transform.error.code) return Report(tags, tags.transform.error);
    if (tags.transform.present) {
        const std::array<double, 4>& custom = tags.transform.value;
        std::copy(custom.begin(), custom.end(), t->custom);
        // A singular matrix has no inverse to resample with; m00 or m11 of 0
        // is refused as it always was.
        const double det = custom[0] * custom[3] - custom[1] * custom[2];
        // The elements 2, 4, 1, 2 give 2 * 2 - 4 * 1 = 0 and are refused. The finite test also
        // catches NaN and infinite elements that reach the determinant.
        if (custom[0] == 0.0 || custom[3] == 0.0 || !std::isfinite(det) || std::fabs(det) < 1e-12)
            return ERR_WRONGUSAGE;
        t->hasCustom = 1;
        t->m11 = custom[0];
        t->m12 = custom[1];
        t->m21 = custom[2];
        t->m22 = custom[3];
    } else {
        int32_t scaleFound = 0;
        if (const ErrorCode err = Take(tags, tags.scaleX, &t->scaleX, &scaleFound)) return err;
        if (const ErrorCode err = Take(tags, tags.scaleY, &t->scaleY, &scaleFound)) return err;
        // A factor that is no finite number (1/0 in a script) gives a matrix
        // nothing can be drawn with, like a factor of 0.
        if (t->scaleX == 0.0 || t->scaleY == 0.0 || !std::isfinite(t->scaleX) || !std::isfinite(t->scaleY))
            return ERR_WRONGUSAGE;
        bool changed = scaleFound != 0;
        // With either scale tag present, the width and height tags are not read.
        if (!scaleFound) {
            int32_t sizeFound = 0;
            if (!(flags & TAGS_NOSIZE)) {
                if (const ErrorCode err = Take(tags, tags.width, &t->width, &sizeFound)) return err;
                if (const ErrorCode err = Take(tags, tags.height, &t->height, &sizeFound)) return err;
            }
            // A size already in the record, from the defaults or an earlier call, also calls for a
            // new matrix.
            if (sizeFound || t->width || t->height) changed = true;
        }
        if (!(flags & TAGS_NOROTATE)) {
            double angle = 0.0;
            int32_t rotateFound = 0;
            if (const ErrorCode err = Take(tags, tags.rotate, &angle, &rotateFound)) return err;
            if (rotateFound) {
                if (!std::isfinite(angle)) return ERR_WRONGUSAGE;
                // 725 becomes 5. The sign is kept, so -90 stays -90, which BuildTransformMatrix
                // handles as 450 degrees, a quarter turn the other way.
                t->rotation = std::fmod(angle, 360.0);
                changed = true;
            }
            // Looks at the stored rotation, so one set earlier counts too. It must come before the
            // smoothScale tag is taken, which then overrides it.
            if (t->rotation != 0.0 && (flags & TAGS_SMOOTHROTATE)) t->smooth = z.smoothDefault;
        }
        if (changed)
            BuildTransformMatrix(t, t->width, t->height, sourceWidth, sourceHeight, t->scaleX, t->scaleY, t->rotation);
        else
            t->hasCustom = 0;
    }

    if (const ErrorCode err = Take(tags, tags.smoothScale, &t->smooth)) return err;
    if (const ErrorCode err = Take(tags, tags.anchorX, &t->anchorX)) return err;
    if (const ErrorCode err = Take(tags, tags.anchorY, &t->anchorY)) return err;
    // Written as negated ranges so that NaN is refused as well.
    if (!(t->anchorX >= 0.0 && t->anchorX <= 1.0) || !(t->anchorY >= 0.0 && t->anchorY <= 1.0))
        return ERR_WRONGUSAGE;
    if (!s) return ERR_NONE;

    if (const ErrorCode err = Take(tags, tags.hidden, &s->hidden)) return err;
    double level = 0.0;
    int32_t found = 0;
    if (const ErrorCode err = Take(tags, tags.transparency, &level, &found)) return err;
    if (found) s->transparency = ClampByte(level);
    FilterSlot& tint = s->filters[kTintSlot];
    found = 0;
    if (const ErrorCode err = Take(tags, tags.tint, &level, &found)) return err;
    if (found) {
        // intArgs[1] is the tint level and intArgs[0] its colour. A level of 0 switches the tint
        // off, and a colour alone does not switch it on.
        tint.intArgs[1] = ClampByte(level);
        tint.active = tint.intArgs[1] != 0;
    }
    uint32_t tintColour = 0;
    found = 0;
    if (const ErrorCode err = Take(tags, tags.tintColor, &tintColour, &found)) return err;
    if (found) tint.intArgs[0] = static_cast<int32_t>(tintColour);

    int32_t position = 0;
    found = 0;
    if (const ErrorCode err = Take(tags, tags.insertPosition, &position, &found)) return err;
    if (found) {
        if (position < 0) return ERR_INVINSERT;
        const int32_t n = CountLayers(CurrentBGPic());
        // With 3 layers, position 9 becomes 4, just past the last. With no layers the position is
        // stored as given.
        s->insertPosition = n > 0 && position > n + 1 ? n + 1 : position;
    }

    if (const ErrorCode err = ResolveShadow(tags, &s->shadow)) return err;
    if (const ErrorCode err = ResolveBorder(tags, &s->border)) return err;
    if (const ErrorCode err = ResolveFilters(tags, s->filters)) return err;

    // Computed after the tags above are resolved, so values inherited from the defaults count as
    // well as those just read.
    s->needsStyle = s->hidden || s->transparency || HasLayerFilters(s->filters) || s->shadow.on || s->border.on;

    if (tags.name.error.code) return Report(tags, tags.name.error);
    if (tags.name.present) {
        const std::string& name = tags.name.value;
        // One place is kept for the terminating zero, which the copy of size() + 1 bytes brings
        // along.
        if (name.size() > kLayerStyleNameSize - 1) return ERR_NAMETOOLONG;
        std::memcpy(s->name, name.c_str(), name.size() + 1);
    }
    return ERR_NONE;
}

}  // namespace tb::layers
