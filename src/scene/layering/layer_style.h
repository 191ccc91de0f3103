// Changing an existing layer's style: its position, anchor, transform,
// transparency, filters, shadow, border, clip region, visibility and content
// (another object, another frame, another layer type). A change is made on
// copies (an edit) and committed at once; the commit decides what the change
// needs: a refresh, a move, new frames, or the layer made anew in place.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/compositor/dirty_rects.h"
#include "scene/layering/layer_order.h"
#include "scene/layers/layer.h"

namespace tb::display {
struct ClipRegion;
}

namespace tb::layers {

// What an edit changed (LayerStyleEdit::changes).
enum LayerStyleChange : uint32_t {
    STYLECHANGE_CONTENT = 1,    // the layer is made anew
    STYLECHANGE_TRANSFORM = 2,  // its frames are rebuilt
    STYLECHANGE_POSITION = 4,
    STYLECHANGE_STYLE = 8,  // its area is refreshed
    STYLECHANGE_CLIP = 16,
    STYLECHANGE_FILTERS = 32,
    STYLECHANGE_CURSOR = 64,  // a printed-text layer's cursor was set
};

struct LayerStyleEdit {
    // A copy of the layer: its style fields, type, source and name are what
    // the edit sets; its frame pointers lead to `frame`.
    tbLayer style;
    TransformRecord transform;
    // The new as-created frame: a copy of the layer's, or on a type change
    // only its x and y. Owned by the edit.
    LayerFrame* frame = nullptr;
    uint32_t changes = 0;
    bool typeChanged = false;
    // The new position (kKeepPosition keeps an axis) and PLACE_RELATIVEX/Y.
    int32_t x = kKeepPosition, y = kKeepPosition;
    uint32_t relative = 0;
    // A line layer's end points were given: its position is theirs.
    bool lineEndsGiven = false;
    // A polygon's vertices were given: their smallest x and y are added to
    // the position (they are the position when none is given).
    bool verticesGiven = false;
    int32_t verticesX = 0, verticesY = 0;
    // The clip region of a clip change (null removes it).
    display::ClipRegion* clip = nullptr;
    // Object kinds a changed source may have left unused (image::PURGE_*).
    uint32_t purge = 0;
};

// Starts an edit of the layer; newType other than the layer's type converts
// it. ERR_MEM.
ErrorCode BeginLayerStyleEdit(const tbLayer* layer, uint32_t newType, LayerStyleEdit* edit);
// Frees what the edit still owns.
void EndLayerStyleEdit(LayerStyleEdit* edit);

// Applies the edit to the layer, collecting the areas to refresh in `list`.
// A layer made anew replaces *layer (which then points to it); it keeps
// its place in the list, name, group, style and effects. The errors of
// placing, rebuilding and drawing the layer; the layer stays as it was when
// it cannot be made anew.
ErrorCode CommitLayerStyleEdit(tbLayer** layer, LayerStyleEdit* edit,
                               RefreshList* list);

// Why a transform matrix is refused: 0 when it can be used, else
// ERR_WRONGUSAGE (a or d zero, not finite, or singular).
ErrorCode CheckCustomMatrix(const double m[4]);

}  // namespace tb::layers
