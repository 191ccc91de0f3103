// The standard display tags: the optional table that every command putting
// an image on the screen takes as its last argument. It fills a
// TransformRecord (scale, size, rotation, custom matrix, smoothing, anchor)
// and a LayerStyle (name, visibility, insert position, transparency, tint,
// shadow, border, filters). Both start from process-wide templates that
// SetDrawTagsDefault replaces. The bindings read the tag tables
// (libs/support/display_tags.h); engines get a DisplayTagReader or the
// records.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "scene/layers/filter_slot.h"
#include "scene/layers/transform.h"

namespace tb::image {
struct ImageHandle;
}

namespace tb::layers {

using gfx::BitmapHandle;


// Shadow directions.
enum ShadowDirection : int32_t {
    SHDWNORTH = 0,
    SHDWNORTHEAST,
    SHDWEAST,
    SHDWSOUTHEAST,
    SHDWSOUTH,
    SHDWSOUTHWEST,
    SHDWWEST,
    SHDWNORTHWEST,
};

struct ShadowSpec {
    int32_t on = 0;
    uint32_t color = 0;  // ARGB
    int32_t size = 0;
    int32_t direction = 0;
    double radius = 0.0;
    double sigma = 0.0;
};

struct BorderSpec {
    int32_t on = 0;
    uint32_t color = 0;  // ARGB
    int32_t size = 0;
};

inline constexpr size_t kLayerStyleNameSize = 256;
// The filter slot that holds the tint: intArgs[0] colour, intArgs[1] level.
inline constexpr int kTintSlot = 16;

struct LayerStyle {
    char name[kLayerStyleNameSize] = {};
    int32_t hidden = 0;
    int32_t insertPosition = 0;  // 1-based, 0 = none given
    int32_t transparency = 0;    // 0 opaque .. 255 invisible
    ShadowSpec shadow;
    BorderSpec border;
    layers::FilterSlot filters[layers::kFilterCount] = {};
    int32_t needsStyle = 0;
};

// ParseDisplayTags flags.
enum DisplayTagFlags : uint32_t {
    TAGS_INIT = 1,
    TAGS_TABLEONLY = 2,
    TAGS_NOSIZE = 4,
    TAGS_NOROTATE = 8,
    TAGS_SMOOTHROTATE = 16,
};

// Clears both templates and sets their defaults (library opener).
void ResetDisplayTagTemplates();
void CopyDefaultTransform(TransformRecord* t);
void CopyDefaultLayerStyle(LayerStyle* s);
// Replaces both templates (SetDrawTagsDefault).
void SetDisplayTagTemplates(const TransformRecord& t, const LayerStyle& s);
void InitDisplayTags(TransformRecord* t, LayerStyle* s, int32_t width, int32_t height, int32_t smooth,
                     uint32_t flags);

// The sizes display tags are read against, and how.
struct DisplayTagSizes {
    int32_t sourceWidth = 0, sourceHeight = 0;  // the image's own size
    int32_t width = 0, height = 0;              // its size before the tags (an anim's current size)
    int32_t smoothDefault = 0;
    uint32_t flags = 0;  // TAGS_*
};
// Reads the display tags of a command into the records once the image they
// apply to is known: 0 or an error. The bindings make it (they read the
// tag table); engines that put images on the screen call it.
using DisplayTagReader = std::function<ErrorCode(const DisplayTagSizes& sizes, TransformRecord* t, LayerStyle* s)>;

// The matrix of a size or of scale factors, then a rotation by angle degrees.
void BuildTransformMatrix(TransformRecord* t, int32_t width, int32_t height, int32_t sourceWidth,
                          int32_t sourceHeight, double scaleX, double scaleY, double angle);

// The size a width x height image takes under the record's matrix.
void TransformedSize(const TransformRecord* t, int32_t width, int32_t height, int32_t* outWidth,
                     int32_t* outHeight);

// What ApplyImageTransform is asked to do: transform an image by the
// record's matrix about the anchor (fractions of width x height), placed at
// (x, y).
//   mode 0  the planes (bitmap, mask, alpha from sourceX, sourceY) become new
//           planes: copied (identity), scaled (no rotation or shear) or
//           transformed;
//   mode 1  the image handle is rendered again by its loader at the output
//           size (image::ImageHandleOps::transform; an identity matrix
//           copies the planes as mode 0);
//   other   only the geometry.
struct ImageTransformRequest {
    int mode = 0;
    image::ImageHandle* image = nullptr;
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    int32_t sourceX = 0, sourceY = 0;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    const double* anchor = nullptr;  // two fractions, or null for the top-left
    const TransformRecord* transform = nullptr;
    int32_t smooth = 0;
    void* display = nullptr;  // the display that owns hardware planes, or null
};
// What ApplyImageTransform made: the new planes (null where the source had
// none, and all null in geometry-only mode), which the caller owns, and the
// transformed image's position and size (at least 1 x 1).
struct ImageTransformResult {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
};
// Errors of the operations pass through; mode 1 without a loader that can
// transform the image gives ERR_TFIMAGE. On error *result is left as it was.
ErrorCode ApplyImageTransform(const ImageTransformRequest& request, ImageTransformResult* result);

// A style drawn without a layer: the active filters (all of them), then the
// transparency as a global alpha of 255 - transparency, which may replace
// the mask by a new alpha channel (*mask freed and cleared, *alpha set).
// Nothing happens without a style or while the current display has layers
// on (the layer then carries the style). 0 or ERR_ALLOCALPHA.
ErrorCode ApplyLayerStyleDirect(const LayerStyle* style, BitmapHandle* bitmap, BitmapHandle** mask,
                                BitmapHandle** alpha, int32_t width, int32_t height);

}  // namespace tb::layers
