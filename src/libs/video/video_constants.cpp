// The video library's constant table.
#include "libs/video/video_bindings.h"

namespace tb::libs {

const vm::ConstantEntry kVideoConstants[] = {
    {"VIDDRV_OS", nullptr, 0},
    {"VIDDRV_TAMBERLYN", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace tb::libs
