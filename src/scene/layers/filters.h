// Layer filters: the 21 filter kinds with their names, arguments and
// defaults, and running the active filters in priority order.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "scene/layers/filter_slot.h"


namespace tb::layers {

struct tbLayer;
struct LayerFrame;

enum FilterNumber : int32_t {
    FILTER_BLUR = 0,
    FILTER_CHARCOAL,
    FILTER_CONTRAST,
    FILTER_EDGE,
    FILTER_EMBOSS,
    FILTER_GAMMA,
    FILTER_GRAYSCALE,
    FILTER_INVERT,
    FILTER_MODULATE,
    FILTER_MONOCHROME,
    FILTER_OILPAINT,
    FILTER_PIXELATE,
    FILTER_SEPIATONE,
    FILTER_SHARPEN,
    FILTER_SOLARIZE,
    FILTER_SWIRL,
    FILTER_TINT,
    FILTER_WATERRIPPLE,
    FILTER_XFLIP,
    FILTER_YFLIP,
    FILTER_QUANTIZE,
};

// The filters that move pixels (also applied to border images).
inline constexpr uint32_t kGeometryFilterMask = 0xe8800;
inline bool IsGeometryFilter(int32_t number) { return (kGeometryFilterMask >> number) & 1u; }

// The script name of a filter number ("blur", ...); nullptr out of range.
const char* FilterName(int32_t number);
// -1 when no filter has that name (compared without regard to case).
int32_t FindFilterByName(const char* name);
// The number of arguments a filter takes, and argument `which` of a slot
// of that filter as a number (read from the float or the integer words, as
// the filter's argument list types it).
int32_t FilterArgCount(int32_t number);
double FilterSlotArg(const FilterSlot& slot, int32_t number, int32_t which);
// Gives a slot the filter's default arguments.
void SetFilterDefaults(int32_t number, FilterSlot* slot);

// The most arguments a filter takes.
inline constexpr int32_t kMaxFilterArgs = 5;
// Whether argument `which` of a filter is a level (0..255, or a percentage
// in a script).
bool FilterArgIsLevel(int32_t number, int32_t which);
// Stores argument `which` of a filter of that number into the slot's
// integer or float words, as the filter's argument list types it.
void SetFilterSlotArg(int32_t number, int32_t which, double value, FilterSlot* slot);
// Makes the slot an active filter of that number: the first `count`
// arguments given (in the filter's order), the defaults for the rest, the
// priority's low byte.
void SetFilterArgs(int32_t number, const double* given, int32_t count, int32_t priority, FilterSlot* slot);
int32_t HasLayerFilters(const FilterSlot* slots);
// Applies the active filters in place: higher priority first, equal
// priorities in number order, each once. appliedOrder (may be null) gets
// the numbers in the order they ran, ended by -1 (room for 22 entries).
void ApplyLayerFilters(const FilterSlot* slots, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
                       gfx::BitmapHandle* alpha, int32_t width, int32_t height, int32_t geometryOnly,
                       int32_t* appliedOrder = nullptr);
// Sets the layer's geometry-filter flag from its slots.
void UpdateGeometryFilterFlag(tbLayer* layer);

}  // namespace tb::layers
