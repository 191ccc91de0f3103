// The sound library's constant table.
#include "libs/sound/sound_bindings.h"

namespace tb::libs {

const vm::ConstantEntry kSoundConstants[] = {
    {"MONO16", nullptr, 1}, {"STEREO16", nullptr, 3}, {"MONO8", nullptr, 0}, {"STEREO8", nullptr, 2},
    {"SAMPLE", nullptr, 2}, {"MUSIC", nullptr, 33},   {"SMPFMT_WAVE", nullptr, 0}, {nullptr, nullptr, 0},
};

}  // namespace tb::libs
