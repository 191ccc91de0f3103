// The option tables of SetLayerStyle as values: every key a layer style
// table may hold, read before the engine runs (what the script wrote, not
// yet checked against any layer), and the engine that applies them.
//
// Each key is absent, a value, or the error reading it gave. The engine
// walks the keys in one fixed order per layer, checks them against the
// layer and applies them; a key's read error counts only where the walk
// reaches that key, so a table fails exactly where it would if every key
// were read at the moment it is used.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "draw/geometry.h"
#include "gfx/raster/gradient.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/layer.h"
#include "text/text_layout.h"

namespace tb::drawn {

template <class T>
using KeyValue = layers::TagField<T>;

// A "n%" or plain number key read against a total of 0 or 255.
struct PercentValue {
    double value = 0.0;
    int32_t wasPercent = 0;
};

// A layer named by position or (byName) by name; looked up when used.
struct LayerNameOrPosition {
    bool byName = false;
    int32_t position = 0;
    std::string name;
};

// The gradient option keys of a table as they read for one kind of
// gradient: what was given (NaN and kNoStops where not) and how the
// reading ended.
struct GradientKeysRead {
    static constexpr uint32_t kNoStops = 0xFFFFFFFFu;
    gfx::GradientSpec spec;
    int32_t hasStops = 0;
    layers::TagReadError error;
};

// A font named by the "font" key: the name as written, or the linked file
// it names.
struct FontName {
    std::string name;
    bool linked = false;
};

struct LayerStyleKeys {
    bool isTable = false;
    int32_t argIndex = 0;  // where the table was looked for
    KeyValue<int32_t> type;

    // Content keys: images, anims and text objects.
    KeyValue<kernel::ObjectID> id;
    KeyValue<int32_t> partX, partY, partWidth, partHeight;
    KeyValue<int32_t> frame;

    // Text layers.
    bool anyTextKey = false;  // some key of a text layer is not nil
    KeyValue<uint32_t> color;
    KeyValue<uint32_t> fontStyle, fontStyleClear;
    KeyValue<int32_t> encoding, rightMargin, align, leftMargin, cursorX, cursorY;
    KeyValue<std::vector<double>> tabs;
    KeyValue<FontName> font;
    KeyValue<int32_t> fontSize, fontEngine, fontCache;
    KeyValue<std::string> text;

    // Shapes.
    KeyValue<int32_t> sizeX, sizeY, roundLevel;
    KeyValue<int32_t> corners[4];  // "cornera" .. "cornerd"
    KeyValue<int32_t> radius, radiusA, radiusB, startAngle, endAngle, clockwise;
    KeyValue<int32_t> lineEnds[4];  // "x1", "y1", "x2", "y2"
    KeyValue<int32_t> thickness;
    KeyValue<draw::PreparedPolygon> vertices;

    // Fills of shapes and paths.
    KeyValue<uint32_t> formStyle, formStyleClear, fillStyle;
    KeyValue<uint32_t> gradientStyle, gradientAngle, gradientStartColor, gradientEndColor;
    GradientKeysRead gradientCentred;  // read as a radial or conical gradient
    GradientKeysRead gradientPlain;    // read as any other
    KeyValue<kernel::ObjectID> textureBrush;
    KeyValue<int32_t> textureX, textureY;

    // Vector paths.
    KeyValue<int32_t> lineJoin, lineCap, fillRule;
    KeyValue<double> dashOffset;
    KeyValue<std::string> vectorEngine;
    KeyValue<std::vector<double>> dashes;

    // Keys of every layer.
    KeyValue<std::array<double, 4>> transform;
    KeyValue<double> scaleX, scaleY;
    KeyValue<PercentValue> width, height;
    KeyValue<double> rotate, anchorX, anchorY;
    KeyValue<int32_t> translateX, translateY, x, y;
    KeyValue<int32_t> smoothScale;
    KeyValue<double> transparency, tint;  // levels of 255
    KeyValue<uint32_t> tintColor;
    bool filtersPresent = false;
    std::vector<layers::FilterTagEntry> filters;
    layers::TagReadError filtersError;
    KeyValue<int32_t> clearFilters, hidden;
    KeyValue<int32_t> shadow, shadowDir, shadowSize;
    KeyValue<uint32_t> shadowColor;
    KeyValue<double> shadowRadius, shadowSigma;
    KeyValue<int32_t> border, borderSize, edgeSize, outlineThickness;
    KeyValue<uint32_t> borderColor, edgeColor;
    bool removeClip = false;  // "clipregion" is -1
    KeyValue<kernel::ObjectID> clipRegion;
    KeyValue<int32_t> noClipTransform;
    KeyValue<LayerNameOrPosition> z;
};

// One pair of SetLayerStyle's arguments: the layer(s), then the table.
struct LayerStylePair {
    KeyValue<LayerNameOrPosition> layer;  // a non-number, non-string: ERR_STRORNUM
    LayerStyleKeys keys;
};

struct SetLayerStyleRequest {
    std::vector<LayerStylePair>* pairs = nullptr;
    bool noRefresh = false;
    text::ConstantLookup constants;  // the "#NAME" values of text tags
};

// How SetLayerStyles ended when a key's read error ended it: that error
// (raised tells it was raised by the reading rather than reported).
struct SetLayerStyleResult {
    layers::TagReadError readError;
};

// Applies each pair's table to the layer or group the pair names, in order.
// Layers changed before a failure stay changed and are refreshed, except
// after a read error the reading raised (nothing more happens then, as when
// the reading ends the command). The error arguments of a read error are
// set again when it is reached.
[[nodiscard]] ErrorCode SetLayerStyles(const SetLayerStyleRequest& request, SetLayerStyleResult* result);

// The fill keys into fill: "formstyle", "formstyleclear" (SHADOW and EDGE
// switch the style's shadow and border), "fillstyle", the gradient keys and
// the texture keys. *found is set when a key counted, *changed when the
// shadow or border switched. ERR_NONE or the first error met.
[[nodiscard]] ErrorCode ApplyFillKeys(const LayerStyleKeys& keys, layers::tbLayer* style, layers::FillRecord* fill,
                                      bool* found, bool* changed, layers::TagReadError* readError);

}  // namespace tb::drawn
