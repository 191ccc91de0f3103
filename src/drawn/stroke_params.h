// The parts of a draw style a shape or path layer keeps beside its fill
// record: edge, shadow and line width.
#pragma once

#include <cstdint>

#include "draw/style.h"

namespace tb::drawn {

struct StrokeParams {
    int32_t edgeSize = 2;
    uint32_t edgeColor = 0x0093DD;
    int32_t shadowSize = 4;
    uint32_t shadowDirection = 3;
    uint32_t shadowColor = 0;
    int32_t lineWidth = 1;
};

inline void StrokeParamsFromDrawStyle(const draw::DrawStyle& s, StrokeParams* p) {
    p->edgeSize = s.edgeSize;
    p->edgeColor = s.edgeColor;
    p->shadowSize = s.shadowSize;
    p->shadowDirection = s.shadowDirection;
    p->shadowColor = s.shadowColor;
    p->lineWidth = s.lineWidth;
}

}  // namespace tb::drawn
