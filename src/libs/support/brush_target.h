// The brush a creating command makes, read from its argument: nil asks for
// an automatic handle (returned as the command's one result), a number names
// the brush, and a brush already holding that number is freed first. Shared
// by every command that makes a brush (the brush and anim libraries).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

struct NewBrushTarget {
    kernel::ObjectID id;
    bool automatic = false;
};
void ReadBrushTarget(vm::ScriptState* L, int index, NewBrushTarget* target);
// After the brush was added: pushes the handle when it is automatic; the
// command's result count.
uint32_t FinishBrushTarget(vm::ScriptState* L, const NewBrushTarget& target);

}  // namespace tb::libs
