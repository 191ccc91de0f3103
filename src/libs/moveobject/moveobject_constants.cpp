// The moveobject library's constant table.
#include "libs/moveobject/moveobject_bindings.h"

namespace tb::libs {

// The values run from 1 to 7; 0 stays free, being what a move command uses when no effect is
// given.
const vm::ConstantEntry kMoveObjectConstants[] = {
    {"BOUNCE", nullptr, 1},  {"SMOOTHOUT", nullptr, 2},  {"DAMPED", nullptr, 3},     {"SINE", nullptr, 4},
    {"BIGSINE", nullptr, 5}, {"LOWERCURVE", nullptr, 6}, {"UPPERCURVE", nullptr, 7}, {nullptr, nullptr, 0},
};

}  // namespace tb::libs
