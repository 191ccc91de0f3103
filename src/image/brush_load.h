// Brushes from image files (LoadBrush, also while the applet's objects are
// preloaded, with the graphics cache) and from the desktop (GrabDesktop).
//
// Main thread only.
#pragma once

#include <cstdint>

namespace tb::vm {
struct ScriptState;
}

namespace tb::image {

uint32_t CmdLoadBrush(vm::ScriptState* L);
uint32_t CmdGrabDesktop(vm::ScriptState* L);

}  // namespace tb::image
