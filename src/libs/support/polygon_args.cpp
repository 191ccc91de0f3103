/*
 * Collects x/y pairs from a script table, refuses entries that are not finite numbers, and hands
 * the points to PreparePolygon. On an error *out is left unwritten.
 */
#include "libs/support/polygon_args.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/errors.h"
#include "vm/api.h"

namespace tb::libs {

ErrorCode ReadPolygonVertices(vm::ScriptState* L, int32_t table, int32_t count, draw::PreparedPolygon* out) {
    constexpr int32_t kMaxPoints = 999;  // room is kept for the closing point
    std::vector<draw::DPoint> raw;
    raw.reserve(size_t(count > 0 ? std::min(count, kMaxPoints) : 16) + 1);
    for (int32_t k = 0; count == 0 || k < count; ++k) {
        if (count == 0) {
            // Up to the first nil x.
            vm::RawGetIndex(L, table, 2 * k);
            const bool end = vm::GetValueType(L, -1) <= vm::TYPE_NIL;
            vm::SetStackTop(L, -2);
            if (end) break;
            // This comes after the nil test, so a list of exactly 999 points still passes; k = 999
            // is the 1,000th point.
            if (k >= kMaxPoints) return ERR_INTERNAL;
        }
        draw::DPoint p;
        for (int axis = 0; axis < 2; ++axis) {
            vm::RawGetIndex(L, table, 2 * k + axis);
            const int type = vm::GetValueType(L, -1);
            const bool number = type != vm::TYPE_NIL && (type == vm::TYPE_NUMBER || vm::IsNumber(L, -1));
            const double v = number ? vm::GetNumberAt(L, -1) : 0.0;
            vm::SetStackTop(L, -2);
            // Finiteness is tested before the clamp, which would turn an infinity into 1e7 and let
            // a NaN through.
            if (!number || !std::isfinite(v)) {
                kernel::SetErrorArg("polygon");
                return ERR_NUMTABLEARG;
            }
            (axis ? p.y : p.x) = std::clamp(v, -1e7, 1e7);
        }
        raw.push_back(p);
    }
    draw::PreparePolygon(raw, out);
    return ERR_NONE;
}

}  // namespace tb::libs
