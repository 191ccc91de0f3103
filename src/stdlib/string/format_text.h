// FormatStr: printf-style conversions with a strictly checked format, and
// a quoting conversion. Only a validated conversion ever reaches the
// platform's formatter: flags from "-+ #0", a width and a precision of at
// most two digits each, and one of the conversions e E f g G d i c o u x X
// s q (and "%%").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error_codes.h"

namespace tb::stdlib {

// Where the conversions take their arguments from, in order; index counts
// from 0 for the first argument after the format. The implementation checks
// the argument (and may end the whole call with an error of its own).
class FormatArguments {
public:
    virtual ~FormatArguments() = default;
    virtual double Number(int index) = 0;
    virtual std::string_view String(int index) = 0;
};

// Builds the text of format into *out. A malformed conversion (three
// digits of width or precision, more than 18 characters of flags, width and
// precision, an unknown conversion, a "%" at the end): ERR_WRONGUSAGE.
ErrorCode FormatText(std::string_view format, FormatArguments& args, std::string* out);

// The "%q" form of s: between double quotes, a zero byte as "\000" and a
// line feed, a double quote or a backslash after a backslash.
void AppendQuoted(std::string_view s, std::string* out);

}  // namespace tb::stdlib
