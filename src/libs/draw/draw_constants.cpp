// The draw library's constant table.
#include "libs/draw/draw_bindings.h"

namespace tb::libs {

// Colours are written as 0xRRGGBB: PURPLE, 0x800080, is red 128, green 0 and blue 128. The FILL
// values 0 to 3 are what CmdSetFillStyle accepts and switches on, so a new fill style needs a
// change in both places. The row with a null name ends the table and must stay last.
const vm::ConstantEntry kDrawConstants[] = {
    {"BLACK", nullptr, 0x000000},   {"MAROON", nullptr, 0x800000},  {"GREEN", nullptr, 0x008000},
    {"OLIVE", nullptr, 0x808000},   {"NAVY", nullptr, 0x000080},    {"PURPLE", nullptr, 0x800080},
    {"TEAL", nullptr, 0x008080},    {"GRAY", nullptr, 0x808080},    {"SILVER", nullptr, 0xC0C0C0},
    {"RED", nullptr, 0xFF0000},     {"LIME", nullptr, 0x00FF00},    {"YELLOW", nullptr, 0xFFFF00},
    {"BLUE", nullptr, 0x0000FF},    {"FUCHSIA", nullptr, 0xFF00FF}, {"AQUA", nullptr, 0x00FFFF},
    {"WHITE", nullptr, 0xFFFFFF},   {"FILLNONE", nullptr, 0},       {"FILLCOLOR", nullptr, 1},
    {"FILLGRADIENT", nullptr, 2},   {"FILLTEXTURE", nullptr, 3},    {"BOX", nullptr, 14},
    {"LINE", nullptr, 17},          {"CIRCLE", nullptr, 15},        {"PLOT", nullptr, 18},
    {"ELLIPSE", nullptr, 16},       {"POLYGON", nullptr, 27},       {"ARC", nullptr, 31},
    {nullptr, nullptr, 0},
};

}  // namespace tb::libs
