// The vectorgraphics library's constant table.
#include "libs/vectorgraphics/vectorgraphics_bindings.h"

namespace tb::libs {

// Maps the script names for line joins, line caps and fill rules to their numbers; the entry with
// a null name ends the table.
const vm::ConstantEntry kVectorGraphicsConstants[] = {
    {"JOINMITER", nullptr, 0},       {"JOINROUND", nullptr, 1}, {"JOINBEVEL", nullptr, 2},
    {"CAPBUTT", nullptr, 0},         {"CAPROUND", nullptr, 1},  {"CAPSQUARE", nullptr, 2},
    {"FILLRULEWINDING", nullptr, 0}, {"FILLRULEEVENODD", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace tb::libs
