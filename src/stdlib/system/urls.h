// The URLs that OpenURL hands to the desktop's opener.
#pragma once

#include <string_view>

#include "common/error_codes.h"

namespace tb::stdlib {

// True for a URL the desktop's opener may get from a script: one of the web
// and mail schemes "http://", "https://", "ftp://" and "mailto:" (any letter
// case) followed by at least one character, with no control character
// anywhere. Local files, other programs' schemes and anything that could read
// as an option of the opener (a leading '-') are refused.
bool IsOpenableUrl(std::string_view url);

// OpenURL: ERR_BADURL for a URL that is not openable (an embedded NUL
// counts as a control character), else the desktop's opener started on it.
[[nodiscard]] ErrorCode OpenScriptUrl(std::string_view url);

}  // namespace tb::stdlib
