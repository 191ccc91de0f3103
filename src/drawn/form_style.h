// SetFormStyle past its arguments: the shape style flags of the current
// draw style with their shadow and edge settings.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::drawn {

// A style with NORMAL's bit resets the flags; SHADOW and EDGE take the
// settings the script gave (given: how many of colour, size and direction;
// EDGE takes colour and size only with one or two); other styles are added
// to the flags, ERR_TOOMANYARGS with any setting.
struct FormStyleRequest {
    int32_t style = 0;
    int32_t given = 0;
    uint32_t colour = 0;
    int32_t size = 0, direction = 0;
};
[[nodiscard]] ErrorCode ApplyFormStyle(const FormStyleRequest& request);
// How many of the given settings SetFormStyle reads for a style: all (up to
// three) for SHADOW, colour and size for EDGE with one or two, else none.
int32_t FormStyleSettingCount(int32_t style, int32_t given);

}  // namespace tb::drawn
