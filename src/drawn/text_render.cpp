// A text frame rendered through a transform: a scalable font takes the
// scale itself, so that glyphs are drawn at the size they are shown; what
// the font cannot take (rotation, shear, flips) turns the planes.
#include <cmath>

#include "scene/records/display.h"
#include "scene/compositor/layer_image.h"
#include "drawn/text_planes.h"
#include "scene/layers/display_tags.h"
#include "text/fonts.h"

namespace tb::drawn {

namespace {

// Glyphs taller than this are not drawn by the font: the planes are
// scaled instead (the transform's own limits apply there).
constexpr double kMaxScaledLineHeight = 2048.0;
constexpr double kMinFontScale = 0.05;

// Splits t into the per-axis scale a font takes and the rest, a matrix with
// rows of length 1 (rotation and flips). A custom matrix that turns or
// shears stays whole. The rows of the matrix carry the source axes' scales.
bool SplitScale(const layers::TransformRecord& t, double lineHeight, double* sx, double* sy,
                layers::TransformRecord* rest) {
    if (layers::IsIdentityMatrix(t)) return false;
    const bool turned = t.m12 != 0.0 || t.m21 != 0.0;
    if (turned && t.hasCustom) return false;
    const double x = std::hypot(t.m11, t.m12), y = std::hypot(t.m21, t.m22);
    if (!std::isfinite(x) || !std::isfinite(y) || x < kMinFontScale || y < kMinFontScale) return false;
    if (std::max(x, y) * lineHeight > kMaxScaledLineHeight) return false;
    *sx = x;
    *sy = y;
    *rest = t;
    rest->m11 = t.m11 / x;
    rest->m12 = t.m12 / x;
    rest->m21 = t.m21 / y;
    rest->m22 = t.m22 / y;
    // Rows of length 1 without turning are exactly +-1.
    if (!turned) {
        rest->m11 = t.m11 < 0 ? -1.0 : 1.0;
        rest->m22 = t.m22 < 0 ? -1.0 : 1.0;
    }
    // Quarter turns are exact: no sampling error may lose a row of pixels.
    for (double* v : {&rest->m11, &rest->m12, &rest->m21, &rest->m22}) {
        if (std::fabs(*v) < 1e-9) *v = 0.0;
        if (std::fabs(std::fabs(*v) - 1.0) < 1e-9) *v = *v < 0 ? -1.0 : 1.0;
    }
    rest->scaleX = rest->scaleY = 1.0;
    rest->decomposedScaleX = rest->decomposedScaleY = 1.0;
    rest->width = rest->height = 0;
    rest->hasCustom = 0;
    rest->general = 0;
    return true;
}

int32_t Scaled(int32_t v, double s) {
    const double r = std::lrint(double(v) * s);
    return int32_t(std::fmax(std::fmin(r, double(INT32_MAX / 2)), double(INT32_MIN / 2)));
}

// The frame's lengths at the font's scale.
void ScaleFrame(text::TextFrame* f, double s, bool cursor) {
    f->leftMargin = Scaled(f->leftMargin, s);
    f->wrapWidth = Scaled(f->wrapWidth, s);
    for (int32_t k = 0; k < f->tabCount && k < text::kMaxTabStops; ++k) f->tabStops[k] = Scaled(f->tabStops[k], s);
    f->style.shadowSize = Scaled(f->style.shadowSize, s);
    f->style.edgeSize = Scaled(f->style.edgeSize, s);
    if (cursor) {
        f->cursorX = Scaled(f->cursorX, s);
        f->cursorY = Scaled(f->cursorY, s);
    }
    text::ClampTextStyle(&f->style);
}

// Resets the font's scale when the rendering ends, whichever way.
struct FontScaleGuard {
    text::PlatformFont* font = nullptr;
    ~FontScaleGuard() {
        if (font) text::SetFontScale(font, 1.0, 1.0);
    }
};

}  // namespace

ErrorCode RenderTextFrame(const text::ConstantLookup& constants, text::TextFrame* f, int32_t mode, bool literal,
                          const layers::TransformRecord* t, uint32_t flags, bool recordTables, RenderedText* out) {
    text::PlatformFont* font = f->style.font ? f->style.font : text::TopazFont();
    const display::DisplayRecord* d = display::CurrentDisplay();
    const bool layersOn = d && d->output.layersOn;
    layers::TransformRecord rest;
    if (t) rest = *t;
    double sx = 1.0, sy = 1.0;
    // A new layer takes the transform itself (and renders it through here).
    if (layersOn && !(flags & kRenderForLayer)) t = nullptr;
    const bool fontScales = t && font && font->scalable && (!layersOn || (flags & kRenderForLayer)) &&
                            SplitScale(*t, font->baseLineHeight, &sx, &sy, &rest);

    text::TextFrame scaled;
    text::TextFrame* lf = f;
    FontScaleGuard guard;
    if (fontScales) {
        scaled = *f;
        ScaleFrame(&scaled, sx, (flags & kRenderScaleCursor) != 0);
        lf = &scaled;
        guard.font = font;
        text::SetFontScale(font, sx, sy);
        out->fontScaleX = sx;
        out->fontScaleY = sy;
    }
    text::LayoutOptions opt;
    opt.literal = literal;
    opt.constants = constants;
    opt.recordTables = recordTables;
    text::LayoutResult res;
    if (ErrorCode err = text::LayoutText(lf, mode, opt, &res)) return err;
    if (lf != f) {
        f->width = lf->width;
        f->height = lf->height;
        if (recordTables) {
            f->wrapTable = lf->wrapTable;
            f->hasWrapTable = lf->hasWrapTable;
            f->wrapTableComplete = lf->wrapTableComplete;
            f->tabTable = lf->tabTable;
            f->hasTabTable = lf->hasTabTable;
        }
    }
    const text::TextImage& img = res.image;
    out->width = out->layoutWidth = img.width;
    out->height = out->layoutHeight = img.height;
    out->xOffset = img.xOffset;
    out->yOffset = img.yOffset;
    out->startX = img.startX;
    out->layoutStart = mode == text::LAYOUT_PRINT ? lf->cursorX - lf->leftMargin : 0;
    out->finalX = res.finalX;
    out->lastLineY = res.lastLineY;
    if (const ErrorCode err = MakePlanes(img, &out->planes)) return err;
    if (!t || layers::IsIdentityMatrix(rest)) return ERR_NONE;

    const double anchor[2] = {0.0, 0.0};
    layers::ImageTransformResult made;
    if (ErrorCode err = layers::ApplyImageTransform({.bitmap = out->planes.bitmap,
                                                  .mask = out->planes.mask,
                                                  .alpha = out->planes.alpha,
                                                  .width = out->width,
                                                  .height = out->height,
                                                  .anchor = anchor,
                                                  .transform = &rest,
                                                  .smooth = rest.smooth},
                                                 &made))
        return err;
    out->planes.Take(made.bitmap, made.mask, made.alpha);
    out->width = made.width;
    out->height = made.height;
    out->planeX = made.x;
    out->planeY = made.y;
    out->transformed = true;
    return ERR_NONE;
}

ErrorCode MeasureTextFrame(const text::ConstantLookup& constants, const text::TextFrame& f, int32_t mode, bool literal,
                           int32_t* width, int32_t* height) {
    text::TextFrame copy = f;
    text::LayoutOptions opt;
    opt.literal = literal;
    opt.constants = constants;
    opt.measureOnly = true;
    text::LayoutResult res;
    if (ErrorCode err = text::LayoutText(&copy, mode, opt, &res)) return err;
    *width = res.image.width;
    *height = res.image.height;
    return ERR_NONE;
}

}  // namespace tb::drawn
