/*
 * Turns the filters table of a script call into slots and runs the active slots on a bitmap. A
 * filter's number indexes both kFilters and the slot array, so a filter has one slot and a
 * repeated entry overwrites it. ParseFilterTags walks the list and ParseEntry fills the slots,
 * packing arguments into integer and float words. ApplyLayerFilters later passes the active slots
 * to RunFilter, highest priority first.
 */
#include "layers/filters.h"

#include <string>

#include "gfx/image_effects.h"
#include "gfx/kernels2/geometry.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/latin1_case.h"
#include "layers/layer.h"
#include "vm/api.h"
#include "vm/call.h"

namespace tb::layers {

namespace {

// ARG_LEVEL is stored among the integer words just like ARG_INT; the two differ while parsing,
// where a level is read by GetNumOrPercentArg with 255.
enum ArgType : uint8_t { ARG_INT, ARG_LEVEL, ARG_FLOAT };

// The default is a double so that one field serves integer and float arguments alike.
struct FilterArg {
    ArgType type;
    double def;
};

// count tells how many of the five places are in use; waterripple fills them all.
struct FilterInfo {
    const char* name;
    int count;
    FilterArg args[5];
};

// A row's position is the filter's number, which must agree with the FILTER_ constants that
// RunFilter switches on. Reordering arguments within a row also changes which word they land in,
// and RunFilter reads those words by fixed index.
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

// Text that reads as a number is accepted too, so "5" works wherever 5 does.
bool IsNumberValue(vm::ScriptState* L, int idx) {
    const int type = vm::GetValueType(L, idx);
    return type == vm::TYPE_NUMBER || (type == vm::TYPE_STRING && vm::IsNumber(L, idx));
}

// Pushes t[key] of the table at absolute index t.
void PushField(vm::ScriptState* L, int t, const char* key) {
    vm::PushString(L, key);
    vm::GetTable(L, t);
}

// Stores argument `which` (0-based in the filter's list) into the next free
// integer or float word.
void StoreArg(FilterSlot* slot, const FilterInfo& info, int which, double value) {
    // The word is found by counting earlier arguments of the same storage kind. For waterripple,
    // argument 3 has three integers before it and no float, so it goes to floatArgs[0], and
    // argument 4 to floatArgs[1].
    int intIndex = 0, floatIndex = 0;
    for (int i = 0; i < which; ++i) (info.args[i].type == ARG_FLOAT ? floatIndex : intIndex)++;
    if (info.args[which].type == ARG_FLOAT)
        slot->floatArgs[floatIndex] = static_cast<float>(value);
    else
        slot->intArgs[intIndex] = kernel::TruncateToInt32(value);
}

}  // namespace

// An unknown number counts as having no arguments, which FilterSlotArg relies on as its range
// check before it indexes kFilters.
int32_t FilterArgCount(int32_t number) {
    return number >= 0 && number < kFilterCount ? kFilters[number].count : 0;
}

// The reverse of StoreArg; both must count words the same way, or values come back from the wrong
// place.
double FilterSlotArg(const FilterSlot& slot, int32_t number, int32_t which) {
    if (which < 0 || which >= FilterArgCount(number)) return 0.0;
    const FilterInfo& info = kFilters[number];
    int intIndex = 0, floatIndex = 0;
    for (int i = 0; i < which; ++i) (info.args[i].type == ARG_FLOAT ? floatIndex : intIndex)++;
    if (info.args[which].type == ARG_FLOAT) return slot.floatArgs[floatIndex];
    return slot.intArgs[intIndex];
}

namespace {

// One entry of the filters table (at absolute index e). 0 or an error.
uint32_t ParseEntry(vm::ScriptState* L, int e, int entryIndex, FilterSlot* slots) {
    // The fields pushed here are left on the stack at every return, because ParseFilterTags cuts
    // it back after the entry.
    PushField(L, e, "name");
    const int nameIdx = vm::GetStackTop(L);
    if (vm::GetValueType(L, nameIdx) == vm::TYPE_NIL) {
        // Entries count from 0, so a missing name in the first one is reported as "0".
        kernel::SetErrorArg(std::to_string(entryIndex).c_str());
        return ERR_NOFILTERNAME;
    }
    if (vm::GetValueType(L, nameIdx) != vm::TYPE_STRING) {
        kernel::SetErrorArg("name");
        return ERR_STRTABLEARG;
    }
    const char* name = vm::GetStringAt(L, nameIdx);
    const int32_t number = FindFilterByName(name);
    if (number < 0) {
        kernel::SetErrorArg(name);
        return ERR_UNKNOWNFILTER;
    }
    FilterSlot* slot = &slots[number];
    const FilterInfo& info = kFilters[number];

    PushField(L, e, "disable");
    const int disableIdx = vm::GetStackTop(L);
    if (vm::GetValueType(L, disableIdx) != vm::TYPE_NIL) {
        if (!IsNumberValue(L, disableIdx)) {
            kernel::SetErrorArg("disable");
            return ERR_NUMTABLEARG;
        }
        // A disabled entry ends here: it switches off a filter that was active in the caller's
        // slots and leaves the stored priority and arguments as they were.
        if (kernel::TruncateToInt32(vm::GetNumberAt(L, disableIdx)) != 0) {
            slot->active = 0;
            return ERR_NONE;
        }
    }

    PushField(L, e, "priority");
    const int priorityIdx = vm::GetStackTop(L);
    int32_t priority = 0;
    if (vm::GetValueType(L, priorityIdx) != vm::TYPE_NIL) {
        if (!IsNumberValue(L, priorityIdx)) {
            kernel::SetErrorArg("priority");
            return ERR_NUMTABLEARG;
        }
        priority = kernel::TruncateToInt32(vm::GetNumberAt(L, priorityIdx));
    }

    // given counts the arguments taken from the script; the defaults start from there.
    int given = 0;
    PushField(L, e, "args");
    const int argsIdx = vm::GetStackTop(L);
    const int argsType = vm::GetValueType(L, argsIdx);
    if (argsType != vm::TYPE_NIL) {
        if (argsType != vm::TYPE_TABLE) {
            kernel::SetErrorArg("args");
            // Raised on the spot, whereas the other checks return their code to ParseFilterTags.
            vm::RaiseError(L, ERR_TABEXPECTED2);
        }
        for (; given < info.count; ++given) {
            // Arguments start at index 0 and the first nil ends them, so values after a gap are
            // ignored. Values beyond the filter's own count are not read.
            vm::RawGetIndex(L, argsIdx, given);
            const int v = vm::GetStackTop(L);
            if (vm::GetValueType(L, v) == vm::TYPE_NIL) {
                vm::SetStackTop(L, -2);
                break;
            }
            double value;
            if (info.args[given].type == ARG_LEVEL) {
                value = kernel::GetNumOrPercentArg(L, v, 255, 0, nullptr);
            } else {
                if (!IsNumberValue(L, v)) {
                    kernel::SetErrorArg("args");
                    return ERR_NUMTABLEARG;
                }
                value = vm::GetNumberAt(L, v);
            }
            // Words are written as they are read, so an error in a later argument leaves the
            // earlier ones already changed.
            StoreArg(slot, info, given, value);
            vm::SetStackTop(L, -2);
        }
    }
    // Fills what the script left out: gamma given just 2 ends up with 2, 1, 1.
    for (int i = given; i < info.count; ++i) StoreArg(slot, info, i, info.args[i].def);
    slot->active = 1;
    // Keeps the low byte, so 300 becomes 44 and -1 becomes 255. That matches the range 255 to 0
    // that ApplyLayerFilters walks.
    slot->priority = static_cast<uint8_t>(priority & 0xFF);
    return ERR_NONE;
}

// f and i index the packed words, not the argument positions: waterripple's arguments 0 to 2 are
// i[0] to i[2], and 3 and 4 are f[0] and f[1].
void RunFilter(int32_t number, const FilterSlot& s, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
               gfx::BitmapHandle* alpha, int32_t w, int32_t h) {
    const float* f = s.floatArgs;
    const int32_t* i = s.intArgs;
    switch (number) {
        case FILTER_BLUR: gfx::ApplyConvolution(98, bitmap, alpha, w, h, nullptr, f[0], f[0] / 3.0); break;
        case FILTER_CHARCOAL: gfx::CharcoalImage(bitmap, alpha, w, h, f[0], 1.0); break;
        case FILTER_CONTRAST: gfx::ContrastImage(bitmap, w, h, i[0] != 0, i[1], nullptr); break;
        case FILTER_EDGE: gfx::ApplyConvolution(103, bitmap, alpha, w, h, nullptr, f[0], 0.0); break;
        case FILTER_EMBOSS: gfx::ApplyConvolution(101, bitmap, alpha, w, h, nullptr, f[0], 1.0); break;
        case FILTER_GAMMA: gfx::GammaImage(bitmap, w, h, f[0], f[1], f[2]); break;
        case FILTER_GRAYSCALE: gfx::GrayscaleImage(bitmap, w, h, 0, nullptr); break;
        case FILTER_INVERT: gfx::InvertImage(bitmap, w, h, nullptr); break;
        // The table's arguments are percentages; the kernel takes factors.
        case FILTER_MODULATE: gfx::ModulateImage(bitmap, w, h, f[0] / 100.0, f[1] / 100.0, f[2] / 100.0); break;
        case FILTER_MONOCHROME: gfx::MonochromeImage(bitmap, w, h, i[0] != 0); break;
        case FILTER_OILPAINT: gfx::OilPaintImage(bitmap, w, h, f[0]); break;
        case FILTER_PIXELATE: gfx::PixelateImage(bitmap, mask, alpha, w, h, i[0]); break;
        case FILTER_SEPIATONE: gfx::SepiaImage(bitmap, w, h, i[0]); break;
        case FILTER_SHARPEN: gfx::ApplyConvolution(115, bitmap, alpha, w, h, nullptr, f[0], 1.0); break;
        case FILTER_SOLARIZE: gfx::SolarizeImage(bitmap, w, h, i[0]); break;
        case FILTER_SWIRL: gfx::SwirlImage(bitmap, mask, alpha, w, h, i[0]); break;
        case FILTER_TINT: gfx::FillRectBlended(bitmap, 0, 0, w, h, uint32_t(i[0]), uint32_t(i[1]) & 0xFF); break;
        case FILTER_WATERRIPPLE: gfx::WaterRippleImage(bitmap, mask, alpha, w, h, i[0], i[1], i[2], f[0], f[1]); break;
        case FILTER_XFLIP: gfx::FlipImage(bitmap, mask, alpha, w, h, 1); break;
        case FILTER_YFLIP: gfx::FlipImage(bitmap, mask, alpha, w, h, 0); break;
        case FILTER_QUANTIZE: gfx::QuantizeImage(bitmap, w, h, i[0], i[1] != 0); break;
        default: break;
    }
}

}  // namespace

const char* FilterName(int32_t number) {
    return number >= 0 && number < kFilterCount ? kFilters[number].name : nullptr;
}

// Ignores case; the result can index the slot array directly once -1 is ruled out.
int32_t FindFilterByName(const char* name) {
    for (int32_t n = 0; n < kFilterCount; ++n)
        if (kernel::CompareLatin1NoCase(kFilters[n].name, name) == 0) return n;
    return -1;
}

// number must be a valid filter number, as it is not checked here. Just the arguments are written;
// active and priority keep their values.
void SetFilterDefaults(int32_t number, FilterSlot* slot) {
    const FilterInfo& info = kFilters[number];
    for (int i = 0; i < info.count; ++i) StoreArg(slot, info, i, info.args[i].def);
}

// Returns 1 when a filters table was read, even an empty one, and 0 both for no table and for a
// failure, so *error has to tell those apart. found is set on success but not cleared otherwise.
// tableIndex must be absolute, because the key is pushed before the lookup.
int32_t ParseFilterTags(vm::ScriptState* L, int32_t tableIndex, FilterSlot* slots, int32_t* found, uint32_t* error) {
    *error = ERR_NONE;
    // The nesting reaches seven values here: the filters table, the entry, its four fields and one
    // argument.
    vm::EnsureStackRoom(L, 10);
    const int top = vm::GetStackTop(L);
    PushField(L, tableIndex, "filters");
    const int ft = vm::GetStackTop(L);
    const int type = vm::GetValueType(L, ft);
    if (type == vm::TYPE_NIL) {
        vm::SetStackTop(L, top);
        return 0;
    }
    uint32_t err = ERR_NONE;
    if (type != vm::TYPE_TABLE) {
        kernel::SetErrorArg("filters");
        err = ERR_TABEXPECTED2;
    }
    // Entries run from index 0 to the first nil, and the first error stops the walk. Slots filled
    // by earlier entries stay changed.
    for (int entry = 0; !err; ++entry) {
        vm::RawGetIndex(L, ft, entry);
        const int e = vm::GetStackTop(L);
        const int entryType = vm::GetValueType(L, e);
        if (entryType == vm::TYPE_NIL) break;
        if (entryType != vm::TYPE_TABLE) {
            kernel::SetErrorArg("filters");
            err = ERR_TABEXPECTED2;
            break;
        }
        err = ParseEntry(L, e, entry, slots);
        vm::SetStackTop(L, ft);
    }
    vm::SetStackTop(L, top);
    if (err) {
        *error = err;
        return 0;
    }
    if (found) *found = 1;
    return 1;
}

int32_t HasLayerFilters(const FilterSlot* slots) {
    for (int n = 0; n < kFilterCount; ++n)
        if (slots[n].active) return 1;
    return 0;
}

// Runs the filters in place, one after another, each on the result of the one before. With blur
// and invert at priority 10 and tint at 0, blur and invert run in table order when p is 10, then
// tint when p is 0.
void ApplyLayerFilters(const FilterSlot* slots, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
                       gfx::BitmapHandle* alpha, int32_t width, int32_t height, int32_t geometryOnly,
                       int32_t* appliedOrder) {
    bool applied[kFilterCount] = {};
    int ran = 0;
    for (int p = 255; p >= 0; --p) {
        for (int n = 0; n < kFilterCount; ++n) {
            const FilterSlot& s = slots[n];
            // A slot qualifies at its own priority and at every lower p, so the applied flag is
            // what keeps it from running again.
            if (!s.active || applied[n] || s.priority < p || (geometryOnly && !IsGeometryFilter(n))) continue;
            applied[n] = true;
            RunFilter(n, s, bitmap, mask, alpha, width, height);
            if (appliedOrder) appliedOrder[ran] = n;
            ++ran;
        }
    }
    // The -1 ends the list, so appliedOrder needs room for kFilterCount + 1 numbers.
    if (appliedOrder) appliedOrder[ran] = -1;
}

// The flag is a stored summary of the slots, worked out afresh here; it matches them until they
// next change.
void UpdateGeometryFilterFlag(tbLayer* layer) {
    layer->geometryFilters = 0;
    for (int n = 0; n < kFilterCount; ++n)
        if (layer->filters[n].active && IsGeometryFilter(n)) layer->geometryFilters = 1;
}

}  // namespace tb::layers
