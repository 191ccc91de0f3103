// Polygon points read from a script table (Polygon and the "vertices" key
// of a shape layer's style).
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "draw/geometry.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// A polygon's points from the script table at index `table`: x at entry 2k
// and y at 2k + 1, from index 0. A count above 0 reads that many points;
// count 0 reads up to the first nil x, and a 1,000th point gives
// ERR_INTERNAL. An entry that is not a number gives ERR_NUMTABLEARG
// ("polygon"). The polygon comes back closed and moved to 0/0, with the box
// and the minimum of its rounded points.
[[nodiscard]] ErrorCode ReadPolygonVertices(vm::ScriptState* L, int32_t table, int32_t count,
                                            draw::PreparedPolygon* out);

}  // namespace tb::libs
