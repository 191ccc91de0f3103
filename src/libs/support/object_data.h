// The script values that scripts keep with brushes and background pictures
// (the object-data items) live in the script machine; the image records
// free and copy them through the image engine's object-data services, which
// the brush and bgpic libraries fill while their lists are open.
//
// Main thread only.
#pragma once

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

void InstallImageObjectData(vm::ScriptState* L);
void RemoveImageObjectData();

}  // namespace tb::libs
