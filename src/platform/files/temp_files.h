// Temporary files of the runtime: names from the platform, and the list of
// files to delete when the player ends. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace tb::kernel {

// A new empty temporary file, listed for deletion at exit; "" when the
// platform could not make one (its error argument is then set).
std::string MakeTempFile();
// The files listed so far, and their deletion (shutdown calls this once).
const std::vector<std::string>& TempFiles();
void DeleteTempFiles();

// A platform temporary name with the extension of name appended: for a
// chunk name that of its embedded name (possibly none). Returns false, with
// *out holding the bare temporary name, when a plain name has no extension
// or no temporary name could be made.
bool MakeTempNameWithExt(std::string* out, const char* name);

}  // namespace tb::kernel
