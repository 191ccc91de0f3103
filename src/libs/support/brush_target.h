// The brush or picture a creating command makes, read from its argument: nil
// asks for an automatic handle (returned as the command's one result), a
// number names it. Replacing an object that already holds the number is the
// engines'. Shared by the commands that make brushes and background pictures
// (the brush, bgpic and anim libraries).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"
#include "scene/steps/picture_copies.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

struct NewBrushTarget {
    kernel::ObjectID id;
    bool automatic = false;
};
void ReadBrushTarget(vm::ScriptState* L, int index, NewBrushTarget* target);
inline NewBrushTarget ReadNewId(vm::ScriptState* L, int index) {
    NewBrushTarget n;
    ReadBrushTarget(L, index, &n);
    return n;
}
// The picture engines' form of the target.
inline image::NewPictureTarget PictureTarget(NewBrushTarget* n) { return {&n->id, n->automatic}; }
// After the brush was added: pushes the handle when it is automatic; the
// command's result count.
uint32_t FinishBrushTarget(vm::ScriptState* L, const NewBrushTarget& target);

}  // namespace tb::libs
