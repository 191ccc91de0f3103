// The math library's constant table.
#include "libs/math/math_bindings.h"

namespace tb::libs {

const vm::ConstantEntry kMathConstants[] = {
    {"PI", nullptr, 3.141592653589793},
    {nullptr, nullptr, 0},
};

}  // namespace tb::libs
