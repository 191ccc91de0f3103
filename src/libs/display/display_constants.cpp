// The display library's constant table.
#include "libs/display/display_bindings.h"

namespace tb::libs {

// Gives scripts named numbers for the display library. The row of nulls ends the table, so new
// entries belong before it. The three MENUITEM values are separate bits and can be added: toggle
// and disabled together make 5. The orientation rows are not sorted by value, as
// ORIENTATION_LANDSCAPE is 3 and the later ORIENTATION_PORTRAITREV is 2.
const vm::ConstantEntry kDisplayConstants[] = {
    {"DISPSTATE_OPEN", nullptr, 1},       {"DISPSTATE_CLOSED", nullptr, 0},
    {"DISPSTATE_MINIMIZED", nullptr, 2},  {"DISPMODE_FULLSCREEN", nullptr, 2},
    {"DISPMODE_WINDOWED", nullptr, 1},    {"DISPMODE_ASK", nullptr, 3},
    {"DISPMODE_MODEREQUESTER", nullptr, 4}, {"DISPMODE_FAKEFULLSCREEN", nullptr, 6},
    {"SCALEMODE_NONE", nullptr, 0},       {"SCALEMODE_AUTO", nullptr, 1},
    {"SCALEMODE_LAYER", nullptr, 2},      {"KEEPPOSITION", nullptr, 100000},
    {"ORIENTATION_NONE", nullptr, 0},     {"ORIENTATION_PORTRAIT", nullptr, 1},
    {"ORIENTATION_LANDSCAPE", nullptr, 3}, {"ORIENTATION_PORTRAITREV", nullptr, 2},
    {"ORIENTATION_LANDSCAPEREV", nullptr, 4}, {"DENSITY_NONE", nullptr, 0},
    {"DENSITY_LOW", nullptr, 1},          {"DENSITY_MEDIUM", nullptr, 2},
    {"DENSITY_HIGH", nullptr, 3},         {"MENUITEM_TOGGLE", nullptr, 1},
    {"MENUITEM_SELECTED", nullptr, 2},    {"MENUITEM_DISABLED", nullptr, 4},
    {nullptr, nullptr, 0},
};

}  // namespace tb::libs
