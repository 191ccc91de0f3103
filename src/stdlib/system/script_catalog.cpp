/*
 * Keeps the script's one catalog in the shared system library state and looks up its strings
 * there.
 */
#include "stdlib/system/script_catalog.h"

#include "platform/catalog/catalog.h"
#include "stdlib/system/system_library.h"

namespace tb::stdlib {

void OpenScriptCatalog(const char* name) {
    SystemLibraryState& state = SystemState();
    platform::FreeCatalog(state.scriptCatalog);
    state.scriptCatalog = platform::LoadCatalog(name);
}

void CloseScriptCatalog() {
    SystemLibraryState& state = SystemState();
    platform::FreeCatalog(state.scriptCatalog);
    // Cleared so that a later open or close does not free the same catalog again.
    state.scriptCatalog = nullptr;
}

const char* ScriptCatalogString(int32_t id) {
    static const char kMissing[] = "";
    const char* text = platform::LookupCatalogString(SystemState().scriptCatalog, id, kMissing);
    // Compares addresses, so a miss differs from a stored string with the same bytes.
    return text == kMissing ? nullptr : text;
}

}  // namespace tb::stdlib
