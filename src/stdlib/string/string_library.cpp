/*
 * Registers the string conversion commands, then returns the result of entering their list in the
 * library registry.
 */
#include "stdlib/string/string_library.h"

#include "kernel/object_registry.h"
#include "stdlib/string/conversion_commands.h"

namespace tb::stdlib {

uint32_t OpenStringLibrary(vm::ScriptState* L) {
    RegisterStringConversionCommands(L);
    return kernel::RegisterLibraryName(kStringConversionCommands, "string");
}

}  // namespace tb::stdlib
