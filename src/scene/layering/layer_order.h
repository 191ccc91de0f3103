// Where layers stand and whether they are seen: the stacking order,
// visibility, switching layers off, and the placement every layer move goes
// through.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <span>

#include "scene/compositor/dirty_rects.h"
#include "scene/layers/layer.h"

namespace tb::layers {

// A coordinate of this value keeps the layer where it is along that axis.
inline constexpr int32_t kKeepPosition = 100000;

// PlaceLayer flags.
enum PlaceFlags : uint32_t {
    PLACE_RELATIVEX = 1,
    PLACE_RELATIVEY = 2,
};

// Exchanges the layers at two 1-based positions of the current BGPic and
// refreshes the union of their bounds (nothing when either lies wholly off
// the picture). ERR_LAYERRANGE.
ErrorCode SwapLayerPositions(int32_t a, int32_t b);
// Moves a layer so that its anchor point lands on (x, y) (kKeepPosition
// keeps an axis; the flags make x and y offsets) and refreshes the area it
// left and the area it covers now, into `list` when given. prevSize, when
// given, is {x, y, width, height} of the layer before a change made together
// with the move; only width and height are used.
void PlaceLayer(tbLayer* layer, const int32_t* prevSize, int32_t x, int32_t y,
                int32_t noRefresh, uint32_t flags, RefreshList* list);
// The rectangle a layer covered before its content was drawn again, and
// whether the change is refreshed at all. width -1: no previous geometry.
struct LayerGeometryRect {
    int32_t x = 0, y = 0, width = -1, height = 0;
    int32_t noRefresh = 0;
};
// SetLayerGeometry flags.
enum GeometryFlags : uint32_t {
    GEOMETRY_KEEPLINEPOS = 64,  // a LINE layer keeps its left and top
};
// Gives a layer whose content was drawn again its new size: the shown
// frame's size and place (x, y is the anchor point; a LINE layer's x, y is
// its top-left), its planes when bitmap is given (the old planes are freed,
// the new ones pass to the frame), working planes of the new size and no
// filter cache. The union of the previous and the new rectangle is marked
// dirty unless the layer is hidden or deferred or prev->noRefresh is set;
// prev is filled with the new rectangle when it had none.
void SetLayerGeometry(tbLayer* layer, LayerGeometryRect* prev, int32_t x, int32_t y,
                      int32_t width, int32_t height, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
                      gfx::BitmapHandle* alpha, uint32_t flags);
// Shows (hide 0, optionally at x, y) or hides the layers given (one layer,
// or the members of a group, which keep their shape when moved).
ErrorCode SetLayersVisible(std::span<tbLayer* const> layers, int32_t x, int32_t y, int32_t hide);
// ShowLayer and HideLayer: SetLayersVisible of the layer or the group's
// members the reference names. The layer check comes first, then the
// reference's errors, after which hiding still marks the picture's layers
// changed.
[[nodiscard]] ErrorCode SetSelectedLayersVisible(const LayerRef& ref, int32_t x, int32_t y, int32_t hide);
// Switches the display's layers off; video layers stop. ERR_LAYERSWITCH
// while asynchronous draws run, ERR_LAYERSON while an output selection is
// active, ERR_NODISLAYERS for a display that scales its layers.
ErrorCode DisableDisplayLayers(display::DisplayRecord* display);

}  // namespace tb::layers
