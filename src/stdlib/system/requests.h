// What the system library's requester commands compute around the
// requester dispatch: the checks and defaults of the string, list, file and
// path requesters, the joined result paths and the name of a chosen font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"

namespace tb::stdlib {

// REQ_HIDEICONS: hides icons in the file requester; not a mode of its own.
inline constexpr uint32_t kReqHideIcons = 65536;
// The text buffer of StringRequest (the answer holds at most 1024 bytes).
inline constexpr size_t kStringRequestBuffer = 1025;
inline constexpr uint32_t kStringRequestMaxLength = 1024;
// The weight a font record starts with (FONTWEIGHT_NORMAL).
inline constexpr int32_t kFontWeightNormal = 80;

// StringRequest's checks: type 0 (any text) or 3 (numerical), maximum
// length 0 (none) to 1024; a default text longer than a maximum length is
// cut to it; a numerical default must be a number as a whole. 0 or
// ERR_WRONGUSAGE.
ErrorCode PrepareStringRequest(int32_t type, int32_t maxLength, bool hasDefault,
                                            std::string* defaultText);

// The choice block of ListRequest: every choice NUL-terminated (an empty one
// shown as a single blank, a choice cut at a NUL byte of its own), then one
// more NUL. ERR_WRONGUSAGE without choices, ERR_MEM when it cannot be made.
ErrorCode BuildChoiceBlock(const std::vector<std::string>& choices, std::string* block);
// A preselected choice below -1 or not below count becomes -1.
int32_t ClampPreselection(int32_t preselected, size_t count);

// FileRequest's mode without the REQ_HIDEICONS bit: 0, 1 or 2, else
// ERR_WRONGUSAGE. *hideIcons tells whether the bit was set.
ErrorCode SplitFileRequestMode(int32_t mode, uint32_t* cleanMode, uint32_t* hideIcons);

// The defaults of a FileRequest given neither a directory nor a file: the
// directory and file of the last chosen file (nothing when there was none).
void LastFileDefaults(const std::string& lastFile, std::string* directory, std::string* file);

// A chosen file's full path: the directory joined with the name ("/" put
// between unless the directory is empty or ends in a separator). Paths that
// would not fit the runtime's 1024-byte path buffers are cut to 1023 bytes.
std::string JoinRequestPath(const char* directory, const char* name);

// The "name" of a FontRequest result: the family, then (weight other than
// 80) every weight word of that value, then (slant other than 0) every slant
// word of that value, each after a blank.
std::string FontRequestName(const char* family, int32_t weight, int32_t slant);

}  // namespace tb::stdlib
