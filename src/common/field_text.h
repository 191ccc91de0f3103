// A text field of an option table as read, with the error it carries when
// its value was of the wrong kind or too long (reported where the field is
// used, not where it is read).
#pragma once

#include <string>

#include "common/error_codes.h"

namespace tb {

struct FieldText {
    bool found = false;
    std::string value;
    ErrorCode error = ERR_NONE;
};

}  // namespace tb
