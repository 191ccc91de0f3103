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

// The stroke fields (edge, shadow, line width) from one record to another:
// a draw style, the parameters above, or an engine's own copy of them.
template <class From, class To>
void CopyStroke(const From& from, To* to) {
    to->edgeSize = from.edgeSize;
    to->edgeColor = from.edgeColor;
    to->shadowSize = from.shadowSize;
    to->shadowDirection = from.shadowDirection;
    to->shadowColor = from.shadowColor;
    to->lineWidth = from.lineWidth;
}

}  // namespace tb::drawn
