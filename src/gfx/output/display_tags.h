// The standard display tags: the optional table that every command putting
// an image on the screen takes as its last argument. It fills a
// TransformRecord (scale, size, rotation, custom matrix, smoothing, anchor)
// and a LayerStyle (name, visibility, insert position, transparency, tint,
// shadow, border, filters). Both start from process-wide templates that
// SetDrawTagsDefault replaces.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "layers/filter_slot.h"
#include "layers/transform.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::gfx {

using layers::TransformRecord;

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
void InitDisplayTags(TransformRecord* t, LayerStyle* s, int32_t width, int32_t height, int32_t smooth,
                     uint32_t flags);

// The tags at argIndex (the last argument) into the records. 0 or ERR_; the
// option-table readers raise for values of the wrong type. Fields written
// before an error stay written.
uint32_t ParseDisplayTags(vm::ScriptState* L, int argIndex, int32_t sourceWidth, int32_t sourceHeight,
                          int32_t width, int32_t height, int32_t smoothDefault, TransformRecord* t, LayerStyle* s,
                          uint32_t flags);
// Shadow and border groups of the table at tableIndex (absolute). *found
// becomes 1 when a tag of the group was read. 0 or ERR_WRONGUSAGE.
uint32_t ParseShadowTags(vm::ScriptState* L, int tableIndex, ShadowSpec* shadow, int32_t* found);
uint32_t ParseBorderTags(vm::ScriptState* L, int tableIndex, int32_t textFlag, BorderSpec* border, int32_t* found);

// The matrix of a size or of scale factors, then a rotation by angle degrees.
void BuildTransformMatrix(TransformRecord* t, int32_t width, int32_t height, int32_t sourceWidth,
                          int32_t sourceHeight, double scaleX, double scaleY, double angle);

// The size a width x height image takes under the record's matrix.
void TransformedSize(const TransformRecord* t, int32_t width, int32_t height, int32_t* outWidth,
                     int32_t* outHeight);

// Mode 0 transforms bitmap planes into new planes, any mode but 0 and 1
// only computes the geometry (mode 1, re-rendering a loaded image, is the
// image loaders' and not offered here: ERR_WRONGUSAGE). Out pointers may be
// null; on error nothing is stored.
uint32_t ApplyImageTransform(vm::ScriptState* L, int mode, BitmapHandle* bitmap, BitmapHandle* mask,
                             BitmapHandle* alpha, int32_t sourceX, int32_t sourceY, int32_t x, int32_t y,
                             int32_t width, int32_t height, const double anchor[2], const TransformRecord* t,
                             int32_t smooth, void* display, BitmapHandle** outBitmap, BitmapHandle** outMask,
                             BitmapHandle** outAlpha, int32_t* outX, int32_t* outY, int32_t* outWidth,
                             int32_t* outHeight);

// A style drawn without a layer: the active filters (all of them), then the
// transparency as a global alpha of 255 - transparency, which may replace
// the mask by a new alpha channel (*mask freed and cleared, *alpha set).
// Nothing happens without a style or while the current display has layers
// on (the layer then carries the style). 0 or ERR_ALLOCALPHA.
uint32_t ApplyLayerStyleDirect(const LayerStyle* style, BitmapHandle* bitmap, BitmapHandle** mask,
                               BitmapHandle** alpha, int32_t width, int32_t height);

uint32_t CmdSetDrawTagsDefault(vm::ScriptState* L);

}  // namespace tb::gfx
