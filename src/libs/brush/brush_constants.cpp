// The brush library's constant table.
#include "libs/brush/brush_bindings.h"

namespace tb::libs {

// The row of nulls closes the table, so new constants go above it. Values repeat between the MASK
// and SELMODE groups, so a number alone does not identify a constant.
const vm::ConstantEntry kBrushConstants[] = {
    {"MASKVISIBLE", nullptr, 0},   {"MASKINVISIBLE", nullptr, 1}, {"MASKVANILLACOPY", nullptr, 2},
    {"MASKXOR", nullptr, 3},       {"MASKAND", nullptr, 4},       {"MASKOR", nullptr, 5},
    {"VANILLACOPY", nullptr, -1},  {"SELMODE_NORMAL", nullptr, 0}, {"SELMODE_COMBO", nullptr, 1},
    {"SELMODE_LAYERS", nullptr, 2}, {nullptr, nullptr, 0},
};

}  // namespace tb::libs
