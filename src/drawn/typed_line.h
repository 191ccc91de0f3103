// InKeyStr past its arguments: a line typed on the keyboard, echoed at the
// text cursor of the current display until RETURN or ENTER, a stop request,
// or the longest line.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "text/text_layout.h"

namespace tb::display {
struct DisplayRecord;
}

namespace tb::drawn {

// What the input loop needs of the event loop that runs it.
struct TypedLineHost {
    // Serves pending events; true asks the loop to stop (*error set for a
    // failure, 0 for a stop request, which ends the line like RETURN).
    std::function<bool(ErrorCode* error)> pump;
    // The key codes typed on the display since the last call.
    std::function<std::vector<uint32_t>(const display::DisplayRecord* display)> takeKeys;
    // Waits for the next event.
    std::function<void()> wait;
};

enum TypedLineKind : int32_t { ALL = 0, ALPHANUMERICAL = 1, ALPHABETICAL = 2, NUMERICAL = 3, HEXNUMERICAL = 4 };

struct TypedLineRequest {
    int32_t kind = ALL;      // which characters are taken
    int32_t maxLength = 0;   // 0: up to the longest line
    bool password = false;   // echoes '*'
    text::ConstantLookup constants;
};

// Whether a character (Latin-1) is taken for a line of that kind.
bool TypedLineAccepts(int32_t kind, uint32_t c);

// ERR_WRONGUSAGE without a display, ERR_SELECTBG while a picture is the
// output, the redirection check's error, ERR_BEGINREFRESH during a
// refresh hold; then the line, or the echo's or the pump's error.
[[nodiscard]] ErrorCode ReadTypedLine(const TypedLineHost& host, const TypedLineRequest& request, std::string* line);

}  // namespace tb::drawn
