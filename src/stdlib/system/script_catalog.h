// The script's own catalog (OpenCatalog, CloseCatalog, GetCatalogString):
// at most one is open; opening another closes the first.
#pragma once

#include <cstdint>

namespace tb::stdlib {

// Opens the catalog name for the script (none when it cannot be read).
void OpenScriptCatalog(const char* name);
void CloseScriptCatalog();
// The script catalog's text for id, or null when there is none (no catalog,
// or no such string): the caller then uses its own fallback.
const char* ScriptCatalogString(int32_t id);

}  // namespace tb::stdlib
