// The anim library's constant table.
#include "libs/anim/anim_bindings.h"

namespace tb::libs {

const vm::ConstantEntry kAnimConstants[] = {
    {"DEINTERLACE_DEFAULT", nullptr, 0},
    {"DEINTERLACE_DOUBLE", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace tb::libs
