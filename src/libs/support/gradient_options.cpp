/*
 * Fills a GradientSpec from script values, taken either from positional arguments (ParseGradient)
 * or from an option table with "gradient..." keys (ParseDisplayGradientTags). Both routes end in
 * ParseGradientTable, which gets the key names from its caller. The spec's type has to be settled
 * before that call, because it decides whether centre, balance and border are read at all. Options
 * the script leaves out keep what the spec already held.
 */
#include "libs/support/gradient_options.h"

#include <vector>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "scene/pictures/gradient_styles.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using gfx::GradientSpec;
using image::InitFillSpec;

// Reads key as a number in 0..1 into *out when present.
ErrorCode ReadUnitField(vm::ScriptState* L, int32_t t, const char* key, double* out) {
    // The number goes through a local so that *out keeps its old value on a refusal: 1.5 gives
    // ERR_WRONGUSAGE and leaves *out alone.
    double v = *out;
    if (!kernel::GetFieldDouble(L, t, key, &v, nullptr)) return ERR_NONE;
    if (!image::IsUnitValue(v)) return ERR_WRONGUSAGE;
    *out = v;
    return ERR_NONE;
}

// The value at list[index] for a stop.
image::GradientStopValue::Kind ReadStopValue(vm::ScriptState* L, int32_t list, int32_t index, double* out) {
    vm::RawGetIndex(L, list, index);
    image::GradientStopValue::Kind kind = image::GradientStopValue::kOther;
    if (vm::GetValueType(L, -1) == vm::TYPE_NIL)
        kind = image::GradientStopValue::kAbsent;
    else if (vm::IsNumber(L, -1))
        kind = image::GradientStopValue::kNumber;
    // *out is written for a number only; for other values the returned kind alone tells the engine
    // what stood there.
    if (kind == image::GradientStopValue::kNumber) *out = vm::GetNumberAt(L, -1);
    vm::SetStackTop(L, -2);
    return kind;
}

// The stop list of the table at `list`, element 2k a colour and 2k + 1 its
// position, up to the first nil colour (one stop past the most there may
// be), judged by the picture engine. Leaves the stack as it found it.
ErrorCode ReadStops(vm::ScriptState* L, int32_t list, const char* key, GradientSpec* g) {
    std::vector<image::GradientStopValue> stops;
    for (int32_t k = 0; k <= gfx::kMaxGradientStops; ++k) {
        image::GradientStopValue& stop = stops.emplace_back();
        stop.colourKind = ReadStopValue(L, list, 2 * k, &stop.colour);
        if (stop.colourKind == image::GradientStopValue::kAbsent) {
            // The stop was appended before its colour was known, so it comes off again. For {c0,
            // 0, c1, 1}, k = 2 reads entry 4, finds nil and leaves two stops.
            stops.pop_back();
            break;
        }
        // A missing position does not end the list; it is kept as kAbsent for SetGradientStops to
        // judge.
        stop.positionKind = ReadStopValue(L, list, 2 * k + 1, &stop.position);
    }
    return image::SetGradientStops(stops, key, g);
}

}  // namespace

ErrorCode ParseGradientTable(vm::ScriptState* L, int32_t t, GradientSpec* g, const char* centreXKey,
                             const char* centreYKey, const char* balanceKey, const char* borderKey,
                             const char* colorsKey, int32_t* hasStops) {
    // For other types these four keys are not even looked at, so an out-of-range centre on a
    // linear gradient is no error.
    if (g->type == GradientSpec::RADIAL || g->type == GradientSpec::CONICAL) {
        if (ErrorCode err = ReadUnitField(L, t, centreXKey, &g->centreX)) return err;
        if (ErrorCode err = ReadUnitField(L, t, centreYKey, &g->centreY)) return err;
        if (ErrorCode err = ReadUnitField(L, t, balanceKey, &g->balance)) return err;
        if (ErrorCode err = ReadUnitField(L, t, borderKey, &g->border)) return err;
    }
    vm::EnsureStackRoom(L, 4);
    vm::PushString(L, colorsKey);
    vm::GetTable(L, t);
    const int type = vm::GetValueType(L, -1);
    if (type == vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return ERR_NONE;
    }
    if (type != vm::TYPE_TABLE) {
        vm::SetStackTop(L, -2);
        kernel::SetErrorArg(colorsKey);
        return ERR_TABEXPECTED;
    }
    // The list is on top, so the stack top is its absolute index, which stays valid while entries
    // are pushed above it. It is popped before err is tested, to keep the stack level on failure
    // too.
    const ErrorCode err = ReadStops(L, vm::GetStackTop(L), colorsKey, g);
    vm::SetStackTop(L, -2);
    if (err) return err;
    // *hasStops is set but not cleared here, so the caller has to start it at 0.
    if (hasStops && g->stopCount >= 2) *hasStops = 1;
    return ERR_NONE;
}

ErrorCode ParseGradient(vm::ScriptState* L, int32_t angleArg, GradientSpec* g) {
    bool takesAngle = false;
    if (ErrorCode err = image::StartGradientStyle(g->type, g, &takesAngle)) return err;
    if (takesAngle) g->angle = kernel::TruncateToInt32(vm::OptNumber(L, angleArg, 0));
    // The options sit at angleArg + 1 even for a type that takes no angle. An explicit nil there
    // counts as given and ends in ERR_TABEXPECTED.
    if (vm::GetStackTop(L) < angleArg + 1) return ERR_NONE;
    if (vm::GetValueType(L, angleArg + 1) != vm::TYPE_TABLE) {
        kernel::SetErrorNumArg(angleArg + 1);
        return ERR_TABEXPECTED;
    }
    return ParseGradientTable(L, angleArg + 1, g, "centerx", "centery", "balance", "border", "colors", nullptr);
}

ErrorCode ParseDisplayGradientTags(vm::ScriptState* L, int32_t t, GradientSpec* g) {
    // The presets go in first, so that the keys read below override them.
    InitFillSpec(g);
    uint32_t value = g->type;
    if (kernel::GetFieldInteger(L, t, "gradientstyle", &value, nullptr)) {
        if (!image::IsGradientStyle(value)) return ERR_WRONGUSAGE;
        g->type = value;
    }
    // Absence is no error for these keys, so the return values are dropped.
    kernel::GetFieldInteger(L, t, "gradientstartcolor", &g->startColour, nullptr);
    kernel::GetFieldInteger(L, t, "gradientendcolor", &g->endColour, nullptr);
    kernel::GetFieldNum(L, t, "gradientangle", &g->angle, nullptr);
    return ParseGradientTable(L, t, g, "gradientcenterx", "gradientcentery", "gradientbalance", "gradientborder",
                              "gradientcolors", nullptr);
}

}  // namespace tb::libs
