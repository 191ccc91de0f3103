// Case-insensitive comparison of Latin-1 names (keys, command names), on the
// system's Latin-1 case table.
#pragma once

#include "common/latin1.h"

namespace tb::kernel {

// <0, 0 or >0 like strcmp, ignoring Latin-1 letter case.
inline int CompareLatin1NoCase(const char* a, const char* b) {
    return tb::StrICmp(a, b);
}

}  // namespace tb::kernel
