// The standard display tags: the optional table that every command putting
// an image on the screen takes as its last argument. It fills a
// TransformRecord (scale, size, rotation, custom matrix, smoothing, anchor)
// and a LayerStyle (name, visibility, insert position, transparency, tint,
// shadow, border, filters). Both start from process-wide templates that
// SetDrawTagsDefault replaces. The bindings read the tag tables into a
// DisplayTags value (libs/support/display_tags.h); engines resolve it
// against the image's size, or get the records.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "scene/layers/filter_slot.h"
#include "scene/layers/filters.h"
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
// The display tags as the script wrote them, read from the tag table before
// any engine runs and resolved by the engine once the image's size is known
// (ResolveDisplayTags). Each field is absent, a value, or the error reading
// it gave; such an error counts only where resolving reaches the field, so
// the tags fail in the same order as if they were read while resolving.
struct TagReadError {
    ErrorCode code = ERR_NONE;
    std::string arg;      // the error arguments the reading set
    int32_t numArg = 0;
    bool raised = false;  // the reading raised it (rather than reported it)
};

template <class T>
struct TagField {
    bool present = false;
    T value{};
    TagReadError error;  // code 0: read (or absent)
};

// A kept read error met where its key's turn comes: its error arguments are
// set again, it is stored in *failed when given, and its code is returned.
ErrorCode ReplayReadError(const TagReadError& e, TagReadError* failed = nullptr);

// One entry of the "filters" list: the filter and what the entry gave.
// complete is false for the entry whose reading failed (its arguments up to
// the failure are kept).
struct FilterTagEntry {
    int32_t number = 0;
    bool disable = false;
    int32_t priority = 0;
    int32_t given = 0;
    double values[kMaxFilterArgs] = {};
    bool complete = true;
};

struct DisplayTags {
    int32_t argIndex = 0;   // where the tags were looked for
    bool isTable = false;   // a table, and the last argument
    bool notTable = false;  // an argument at argIndex that is no table
    TagField<std::array<double, 4>> transform;
    TagField<double> scaleX, scaleY;
    TagField<int32_t> width, height;
    TagField<double> rotate;
    TagField<int32_t> smoothScale;
    TagField<double> anchorX, anchorY;
    TagField<int32_t> hidden;
    TagField<double> transparency, tint;  // levels of 255 (percentages converted)
    TagField<uint32_t> tintColor;
    TagField<int32_t> insertPosition;  // a layer name already looked up
    TagField<int32_t> shadow;
    TagField<uint32_t> shadowColor;
    TagField<int32_t> shadowDirection, shadowSize;
    TagField<double> shadowRadius, shadowSigma;
    TagField<int32_t> border;
    TagField<uint32_t> borderColor;
    TagField<int32_t> borderSize;
    bool filtersPresent = false;
    std::vector<FilterTagEntry> filters;  // in table order, up to a failing entry
    TagReadError filtersError;            // after the entries
    TagField<std::string> name;           // at most kLayerStyleNameSize bytes kept
    // The read error ResolveDisplayTags last ended with (code 0: none), so
    // that the bindings raise it as the reading would have.
    mutable TagReadError reported;
};

// The entries of a "filters" list into the slots, in order: a disabling
// entry switches its filter off; an entry that failed keeps the arguments
// read before the failure.
void ApplyFilterTagEntries(const std::vector<FilterTagEntry>& entries, FilterSlot* slots);

// Resolves the tags against the sizes into the records (s may be null for
// the transform alone). 0 or an ERR_ code; fields written before an error
// stay written.
[[nodiscard]] ErrorCode ResolveDisplayTags(const DisplayTags& tags, const DisplayTagSizes& sizes, TransformRecord* t,
                                           LayerStyle* s);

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
