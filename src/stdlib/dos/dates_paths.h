// Date texts and path rules of the dos library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error_codes.h"
#include "platform/time_locale.h"

namespace tb::stdlib::dos {

// "DD-Mon-YYYY HH:MM:SS" of a time (seconds since 1970) in local time, for
// example 07-Mar-2015 14:05:09.
std::string FormatDateText(int64_t time);

// Reads the fixed-position grammar above: '-' at 2 and 6, ':' at 14 and 17,
// day 1-31, a month abbreviation in any case, any year, hour <= 23, minute
// and second <= 59 (numbers read as by strtol, blanks and a sign accepted).
// A text shorter than the full 20 characters is refused before any
// position is looked at.
bool ParseDateString(std::string_view text, platform::DateFields* out);

// The directory part of a path, its separator included: the path up to the
// last '/', '\' or ':' after the leading slashes; only those slashes when
// there is none.
std::string PathPart(std::string_view path);

// directory + name with a '/' in between unless the directory is empty or
// already ends in '/' or '\'.
std::string JoinPath(std::string_view directory, std::string_view name);

// The target of Rename: the file part of newName in the directory of oldName.
std::string RenameTarget(const char* oldName, const char* newName);

// Creates every missing directory along the path (mode 0755). 0, or
// ERR_CREATEDIR with the path as error argument when a prefix exists but is
// no directory or cannot be created.
ErrorCode MakeDirectoryRecursive(const char* path);

}  // namespace tb::stdlib::dos
