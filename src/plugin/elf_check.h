// A look at a plug-in file before the dynamic loader maps it: the loader
// trusts the file's program headers, and a segment that lies past the end of
// the file faults (SIGBUS) when it is touched.
#pragma once

#include <string>

namespace tb::plugin {

// True when `path` is a regular file holding a shared ELF object for this
// machine whose every segment lies inside the file. Otherwise false, with
// `reason` set to a text in the dynamic loader's manner ("<path>: ...").
bool CheckPluginObject(const char* path, std::string* reason);

}  // namespace tb::plugin
