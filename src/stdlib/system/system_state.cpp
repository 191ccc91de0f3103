/*
 * Holds the library's one state object, built at the first call and reset in place.
 */
#include "stdlib/system/system_library.h"

namespace tb::stdlib {

SystemLibraryState& SystemState() {
    static SystemLibraryState state;
    return state;
}

void ResetSystemState() {
    SystemLibraryState& state = SystemState();
    state = SystemLibraryState{};
    state.singleMusic = 1;
}

}  // namespace tb::stdlib
