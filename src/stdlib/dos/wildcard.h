// Wildcard patterns of the dos library: MatchPattern, and the filters of
// CopyFile and DeleteFile.
//
//   *       any run of characters, also none
//   ?       exactly one character
//   #       exactly one decimal digit
//   [set]   one character of the set; [!set] one not in it. x-y is a range
//           when x < y and y is not the closing bracket; a '-' first in the
//           set, or one that forms no range, stands for itself; a ']' right
//           after "[" or "[!" is a member. A set without its closing ']'
//           matches no character.
//   other   itself (case counts)
// The pattern must match the whole name.
#pragma once

#include <string_view>

namespace tb::stdlib::dos {

// Runs in O(pattern x name) steps: every token but '*' takes exactly one
// character, so on a mismatch only the last '*' needs to take one more.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// Alternatives separated by ';', tried in order. The list ends at its first
// empty alternative (an empty list, a leading ';' or the text after ";;" is
// never tried). Lists of any length are read in place.
bool MatchPatternList(std::string_view list, std::string_view name);

}  // namespace tb::stdlib::dos
