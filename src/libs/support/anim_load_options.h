// The load options of LoadAnim, LoadAnimFrame and LoadSprite.
#pragma once

#include "anim/anim_build.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// The options of LoadAnim (full: with the grid and disk keys), of
// LoadAnimFrame and of LoadSprite: a table or a transparent colour at idx.
void ReadAnimLoadOptions(vm::ScriptState* L, int idx, bool full, anim::LoadAnimOptions* o);

}  // namespace tb::libs
