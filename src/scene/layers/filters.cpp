/*
 * Describes the image filters in one table and uses it to look them up by name, fill their slots
 * and run them on a picture. The setters pack a filter's arguments into the slot's integer and
 * float words through StoreArg, FilterSlotArg reads them back by the same counting, and RunFilter
 * picks the words by fixed index. ApplyLayerFilters then runs the active slots by priority.
 * Changing an argument's type or position in the table therefore means changing RunFilter as well.
 */
#include "scene/layers/filters.h"

#include <string>

#include "gfx/image_effects.h"
#include "gfx/raster/geometry.h"
#include "kernel/numbers.h"
#include "kernel/errors.h"
#include "common/latin1.h"
#include "scene/layers/layer.h"

namespace tb::layers {

namespace {

// ARG_INT and ARG_LEVEL share the integer words; the level type only tells readers of the tags,
// through FilterArgIsLevel, to take the value as a level.
enum ArgType : uint8_t { ARG_INT, ARG_LEVEL, ARG_FLOAT };

struct FilterArg {
    ArgType type;
    double def;
};

struct FilterInfo {
    const char* name;
    int count;
    FilterArg args[kMaxFilterArgs];
};

// A row's position is the filter number, which also indexes the slots, so rows cannot be reordered
// freely: "tint" has to stay at 16 to match kTintSlot. A slot has four words of each type, so a
// row may hold at most four integer or level arguments and four float ones.
const FilterInfo kFilters[kFilterCount] = {
    {"blur", 1, {{ARG_FLOAT, 5}}},
    {"charcoal", 1, {{ARG_FLOAT, 2}}},
    {"contrast", 2, {{ARG_INT, 1}, {ARG_INT, 1}}},
    {"edge", 1, {{ARG_FLOAT, 5}}},
    {"emboss", 1, {{ARG_FLOAT, 5}}},
    {"gamma", 3, {{ARG_FLOAT, 1}, {ARG_FLOAT, 1}, {ARG_FLOAT, 1}}},
    {"grayscale", 0, {}},
    {"invert", 0, {}},
    {"modulate", 3, {{ARG_FLOAT, 100}, {ARG_FLOAT, 100}, {ARG_FLOAT, 100}}},
    {"monochrome", 1, {{ARG_INT, 1}}},
    {"oilpaint", 1, {{ARG_FLOAT, 2}}},
    {"pixelate", 1, {{ARG_INT, 10}}},
    {"sepiatone", 1, {{ARG_LEVEL, 204}}},
    {"sharpen", 1, {{ARG_FLOAT, 5}}},
    {"solarize", 1, {{ARG_LEVEL, 128}}},
    {"swirl", 1, {{ARG_INT, 180}}},
    {"tint", 2, {{ARG_INT, 16777215}, {ARG_LEVEL, 128}}},
    {"waterripple", 5, {{ARG_INT, 32}, {ARG_INT, 1}, {ARG_INT, 0}, {ARG_FLOAT, 0.5}, {ARG_FLOAT, 0.5}}},
    {"xflip", 0, {}},
    {"yflip", 0, {}},
    {"quantize", 2, {{ARG_INT, 256}, {ARG_INT, 1}}},
};

// Stores argument `which` (0-based in the filter's list) into the next free
// integer or float word.
void StoreArg(FilterSlot* slot, const FilterInfo& info, int which, double value) {
    // Counts the earlier arguments of each type to find the word. For waterripple, argument 3
    // follows three integers and no float, so it goes to floatArgs[0], and argument 4 to
    // floatArgs[1]. The caller must have checked which against the filter's count.
    int intIndex = 0, floatIndex = 0;
    for (int i = 0; i < which; ++i) (info.args[i].type == ARG_FLOAT ? floatIndex : intIndex)++;
    if (info.args[which].type == ARG_FLOAT)
        slot->floatArgs[floatIndex] = static_cast<float>(value);
    else
        slot->intArgs[intIndex] = kernel::TruncateToInt32(value);
}

}  // namespace

// An unknown number gives 0, so callers that test which against this count also keep a bad number
// from indexing kFilters.
int32_t FilterArgCount(int32_t number) {
    return number >= 0 && number < kFilterCount ? kFilters[number].count : 0;
}

// Mirrors the word counting of StoreArg, and the two must stay in step. An argument the filter
// does not have reads as 0.
double FilterSlotArg(const FilterSlot& slot, int32_t number, int32_t which) {
    if (which < 0 || which >= FilterArgCount(number)) return 0.0;
    const FilterInfo& info = kFilters[number];
    int intIndex = 0, floatIndex = 0;
    for (int i = 0; i < which; ++i) (info.args[i].type == ARG_FLOAT ? floatIndex : intIndex)++;
    if (info.args[which].type == ARG_FLOAT) return slot.floatArgs[floatIndex];
    return slot.intArgs[intIndex];
}

namespace {

void RunFilter(int32_t number, const FilterSlot& s, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
               gfx::BitmapHandle* alpha, int32_t w, int32_t h) {
    const float* f = s.floatArgs;
    const int32_t* i = s.intArgs;
    ErrorCode err = ERR_NONE;
    switch (number) {
        // The last argument is derived from the first: the default of 5 gives about 1.67.
        case FILTER_BLUR: err = gfx::ApplyConvolution(98, bitmap, alpha, w, h, nullptr, f[0], f[0] / 3.0); break;
        case FILTER_CHARCOAL: err = gfx::CharcoalImage(bitmap, alpha, w, h, f[0], 1.0); break;
        case FILTER_CONTRAST: err = gfx::ContrastImage(bitmap, w, h, i[0] != 0, i[1], nullptr); break;
        case FILTER_EDGE: err = gfx::ApplyConvolution(103, bitmap, alpha, w, h, nullptr, f[0], 0.0); break;
        case FILTER_EMBOSS: err = gfx::ApplyConvolution(101, bitmap, alpha, w, h, nullptr, f[0], 1.0); break;
        case FILTER_GAMMA: err = gfx::GammaImage(bitmap, w, h, f[0], f[1], f[2]); break;
        case FILTER_GRAYSCALE: err = gfx::GrayscaleImage(bitmap, w, h, 0, nullptr); break;
        case FILTER_INVERT: err = gfx::InvertImage(bitmap, w, h, nullptr); break;
        // The table's arguments are percentages; the kernel takes factors.
        case FILTER_MODULATE: err = gfx::ModulateImage(bitmap, w, h, f[0] / 100.0, f[1] / 100.0, f[2] / 100.0); break;
        case FILTER_MONOCHROME: err = gfx::MonochromeImage(bitmap, w, h, i[0] != 0); break;
        case FILTER_OILPAINT: err = gfx::OilPaintImage(bitmap, w, h, f[0]); break;
        case FILTER_PIXELATE: err = gfx::PixelateImage(bitmap, mask, alpha, w, h, i[0]); break;
        case FILTER_SEPIATONE: err = gfx::SepiaImage(bitmap, w, h, i[0]); break;
        case FILTER_SHARPEN: err = gfx::ApplyConvolution(115, bitmap, alpha, w, h, nullptr, f[0], 1.0); break;
        case FILTER_SOLARIZE: err = gfx::SolarizeImage(bitmap, w, h, i[0]); break;
        case FILTER_SWIRL: err = gfx::SwirlImage(bitmap, mask, alpha, w, h, i[0]); break;
        // Only the low eight bits of the level are used, so 255 stays 255 but 256 becomes 0.
        case FILTER_TINT: err = gfx::FillRectBlended(bitmap, 0, 0, w, h, uint32_t(i[0]), uint32_t(i[1]) & 0xFF); break;
        case FILTER_WATERRIPPLE:
            err = gfx::WaterRippleImage(bitmap, mask, alpha, w, h, i[0], i[1], i[2], f[0], f[1]);
            break;
        case FILTER_XFLIP: err = gfx::FlipImage(bitmap, mask, alpha, w, h, 1); break;
        case FILTER_YFLIP: err = gfx::FlipImage(bitmap, mask, alpha, w, h, 0); break;
        case FILTER_QUANTIZE: err = gfx::QuantizeImage(bitmap, w, h, i[0], i[1] != 0); break;
        default: break;
    }
    // A filter that fails leaves the picture as it was for this frame.
    (void)err;
}

}  // namespace

const char* FilterName(int32_t number) {
    return number >= 0 && number < kFilterCount ? kFilters[number].name : nullptr;
}

int32_t FindFilterByName(const char* name) {
    // Case is ignored, so "Blur" finds filter 0. A name that matches no row gives -1, which
    // callers must test before using the number as an index.
    for (int32_t n = 0; n < kFilterCount; ++n)
        if (StrICmp(kFilters[n].name, name) == 0) return n;
    return -1;
}

// The number is not checked here and must be a valid filter number. Only the argument words
// change; active and priority keep their values.
void SetFilterDefaults(int32_t number, FilterSlot* slot) {
    const FilterInfo& info = kFilters[number];
    for (int i = 0; i < info.count; ++i) StoreArg(slot, info, i, info.args[i].def);
}

bool FilterArgIsLevel(int32_t number, int32_t which) {
    return which >= 0 && which < FilterArgCount(number) && kFilters[number].args[which].type == ARG_LEVEL;
}

void SetFilterSlotArg(int32_t number, int32_t which, double value, FilterSlot* slot) {
    // Arguments the filter lacks are ignored. The slot's other arguments, its priority and whether
    // it is active stay untouched.
    if (which < 0 || which >= FilterArgCount(number)) return;
    StoreArg(slot, kFilters[number], which, value);
}

void SetFilterArgs(int32_t number, const double* given, int32_t count, int32_t priority, FilterSlot* slot) {
    if (number < 0 || number >= kFilterCount) return;
    const FilterInfo& info = kFilters[number];
    // Arguments past count take their defaults, so gamma given only 2.0 is stored as 2, 1, 1. With
    // a count of 0, given is not read.
    for (int i = 0; i < info.count; ++i) StoreArg(slot, info, i, i < count ? given[i] : info.args[i].def);
    slot->active = 1;
    // Keeps the low eight bits: 300 becomes 44 and -1 becomes 255, the earliest to run.
    slot->priority = static_cast<uint8_t>(priority & 0xFF);
}

int32_t HasLayerFilters(const FilterSlot* slots) {
    for (int n = 0; n < kFilterCount; ++n)
        if (slots[n].active) return 1;
    return 0;
}

void ApplyLayerFilters(const FilterSlot* slots, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
                       gfx::BitmapHandle* alpha, int32_t width, int32_t height, int32_t geometryOnly,
                       int32_t* appliedOrder) {
    // Needed because a slot passes the priority test at its own level and at every lower one;
    // without the mark it would run again on each following pass.
    bool applied[kFilterCount] = {};
    int ran = 0;
    // Goes from the highest priority down, and within one priority by filter number. With blur at
    // 5, invert at 200 and sharpen at 5, the order is invert, blur, sharpen.
    for (int p = 255; p >= 0; --p) {
        for (int n = 0; n < kFilterCount; ++n) {
            const FilterSlot& s = slots[n];
            if (!s.active || applied[n] || s.priority < p || (geometryOnly && !IsGeometryFilter(n))) continue;
            applied[n] = true;
            RunFilter(n, s, bitmap, mask, alpha, width, height);
            if (appliedOrder) appliedOrder[ran] = n;
            ++ran;
        }
    }
    // The list ends with -1, so a caller passing appliedOrder needs room for kFilterCount + 1
    // numbers.
    if (appliedOrder) appliedOrder[ran] = -1;
}

void UpdateGeometryFilterFlag(tbLayer* layer) {
    // Worked out afresh from the slots, so switching off the last active geometry filter clears
    // the flag. It has to be called again after slots change, since the setters above see only a
    // slot and not its layer.
    layer->geometryFilters = 0;
    for (int n = 0; n < kFilterCount; ++n)
        if (layer->filters[n].active && IsGeometryFilter(n)) layer->geometryFilters = 1;
}

}  // namespace tb::layers
