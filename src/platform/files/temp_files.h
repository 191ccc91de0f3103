// Temporary files of the runtime: names from the platform, and the list of
// files to delete when the player ends. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace tb::platform {

// A new empty temporary file, listed for deletion at exit; "" when the
// platform could not make one (its error argument is then set).
std::string MakeTempFile();
// The files listed so far, and their deletion (shutdown calls this once).
// Deleting also closes the files pinned below.
const std::vector<std::string>& TempFiles();
void DeleteTempFiles();

// Keeps a listed temporary file open, removes its name at once and answers a
// name that reaches the open file ("/proc/self/fd/N") for as long as the
// player runs: the file's contents go away with the process even when it is
// killed. "" (the file left as it was) when it cannot be opened.
std::string PinTempFile(const std::string& name);

// A platform temporary name with the extension of name appended: for a
// chunk name that of its embedded name (possibly none). Returns false, with
// *out holding the bare temporary name, when a plain name has no extension
// or no temporary name could be made.
bool MakeTempNameWithExt(std::string* out, const char* name);

}  // namespace tb::platform
