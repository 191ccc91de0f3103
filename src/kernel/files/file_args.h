// File names from scripts: a name is first looked up among the files linked
// into the applet, so that a script written against files on disk runs
// unchanged from a single applet.
//
// A script-facing header: the kernel and the bindings include it; engines
// take resolved names.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/files/linked_files.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// The linked files of the loaded applet, the applet's offset in its file and
// its path (set by the applet loader; cleared when it is freed).
void SetAppletLinkedFiles(std::vector<LinkedFile> files, uint64_t appletBase, const char* appletPath);
void ClearAppletLinkedFiles();

// The name resolved against the applet's linked files: a chunk name in a
// kernel buffer (overwritten by the next call) or the name itself.
const char* ResolveLinkedFile(vm::ScriptState* L, const char* name, uint32_t fontMode, uint32_t* wasFont);

// The string argument at index (raising when it is none), resolved.
const char* GetFileNameArg(vm::ScriptState* L, int32_t index, uint32_t fontMode, uint32_t* wasFont);

// Option-table field: absent or nil gives 0 (out and found untouched); a
// string is copied into a new malloc block (*out, release with free), first
// resolved in font mode when fontMode is set; *length gets its length.
// Other types raise with the key as error argument; no memory raises ERR_MEM.
int32_t GetFileNameField(vm::ScriptState* L, int32_t tableIndex, const char* key, uint32_t fontMode,
                         uint32_t* wasFont, char** out, uint32_t* length, int32_t* found);

}  // namespace tb::kernel
