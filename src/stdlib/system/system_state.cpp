#include "stdlib/system/system_library.h"

namespace tb::stdlib {

SystemLibraryState& SystemState() {
    static SystemLibraryState state;
    return state;
}

}  // namespace tb::stdlib
