// The pattern commands' steps on top of the matcher: a search from a
// script-given start, one step of the match iterator, and appending a
// replacement piece under the result's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_codes.h"
#include "stdlib/string/pattern.h"

namespace tb::stdlib {

// PatternFind from start, which must lie in [0, subject length]
// (ERR_WRONGUSAGE otherwise); "^" anchors.
[[nodiscard]] ErrorCode PatternFindFrom(std::string_view subject, std::string_view pattern, int64_t start,
                                        PatternMatch* m, bool* found);

// One step of the iterator over all matches, at *position (a number the
// iterator keeps; "^" is an ordinary byte there). Past the subject or NaN:
// no match and *position unchanged. Otherwise *position moves past the
// match (one further after an empty one) or, without a match, to the
// subject length plus 1.
[[nodiscard]] ErrorCode PatternIterate(std::string_view subject, std::string_view pattern, double* position,
                                       PatternMatch* m, bool* found);

// The values a match gives a script: its captures, or the whole match
// without captures; withBounds puts the match's first and last positions
// first, and then gives the captures only when there are any. Nothing is
// left in *out on an error.
[[nodiscard]] ErrorCode PatternValues(const PatternMatch& m, bool withBounds, std::vector<PatternValue>* out);

// Appends a replacement piece; ERR_MEM (nothing appended) when the result
// would pass limit bytes.
[[nodiscard]] ErrorCode AppendReplacementPiece(std::string_view piece, size_t limit, std::string* result);

}  // namespace tb::stdlib
