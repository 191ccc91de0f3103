// Reading gradient options from scripts: the legacy type numbers and angle
// argument of CreateGradientBGPic and the brush, draw and layer gradients,
// the option table with centre, balance, border and colour stops, and the
// "gradient..." keys of display attribute and LoadBGPic option tables.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/raster/gradient.h"
#include "scene/pictures/gradient_options.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// The type already stored in g decides what follows: 0 (legacy) becomes
// LINEAR at 0 degrees, 1 (legacy) LINEAR at 90 degrees; LINEAR and CONICAL
// take the optional number argument `angleArg` (default 0), RADIAL none.
// An argument angleArg + 1 must be a table of gradient options. A type that
// is no gradient at all: ERR_WRONGUSAGE. 0 or an ERR_ code.
ErrorCode ParseGradient(vm::ScriptState* L, int32_t angleArg, gfx::GradientSpec* g);

// Reads the table at tableIndex (absolute) under the given keys: for RADIAL
// and CONICAL gradients the centre, balance and border (each 0..1), then
// for every gradient the colour list {colour, position, colour, position,
// ...} from index 0 (2 to 64 stops). *hasStops (when given) becomes 1 when
// stops were read. 0 or ERR_WRONGUSAGE, ERR_TABEXPECTED, ERR_NUMTABLEARG,
// ERR_MISSINGPARAMTR, ERR_INTERNAL; values of the wrong type under the
// number keys raise.
ErrorCode ParseGradientTable(vm::ScriptState* L, int32_t tableIndex, gfx::GradientSpec* g, const char* centreXKey,
                             const char* centreYKey, const char* balanceKey, const char* borderKey,
                             const char* colorsKey, int32_t* hasStops);

// The "gradientstyle", "gradientstartcolor", "gradientendcolor",
// "gradientangle", "gradientcenterx", "gradientcentery", "gradientbalance",
// "gradientborder" and "gradientcolors" keys of the option table at
// tableIndex (absolute), over InitFillSpec's presets. 0 or an ERR_ code.
ErrorCode ParseDisplayGradientTags(vm::ScriptState* L, int32_t tableIndex, gfx::GradientSpec* g);

}  // namespace tb::libs
