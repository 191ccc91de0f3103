// Dates and times of the system library: the runtime's fixed date form
// ("DD-Mon-20YY hh:mm:ss", 20 characters; the date part alone 11), the
// numbers of GetDateNum and the comparison of two fixed-form texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error_codes.h"
#include "platform/time_locale.h"

namespace tb::stdlib {

// GetDateNum's kinds.
enum DateNumKind : int32_t { kDateYear = 0, kDateMonth = 1, kDateDay = 2, kDateTime = 3 };

inline constexpr size_t kFixedDateLength = 20;
inline constexpr size_t kFixedDayLength = 11;

// The English month abbreviation of a month from 0 ("Jan") to 11; "???"
// outside.
const char* MonthAbbreviation(uint32_t month);

// The current local date and time.
platform::DateFields CurrentDateFields();

// The fixed form of a date. The century is always written as "20": the year
// shows as "20" and its last two digits.
std::string FormatFixedDate(const platform::DateFields& date);
// FormatFixedDate of the current local date and time.
std::string FormatCurrentDate();

// GetDateNum of a date: the full year, the month from 1, the day, or
// hours * 10000 + minutes * 100 + seconds; 0 for any other kind.
int32_t DateNumber(const platform::DateFields& date, int32_t kind);

// Compares two fixed-form texts (the date part alone when dateOnly): 0 when
// equal, 1 when d1 is later, 2 when d1 is earlier. ERR_INVALIDDATE only for
// a wrong length or a month abbreviation outside the table (any letter
// case). The numbers are read within their fields like the standard decimal
// conversion (blanks and a sign first, up to the first non-digit) and
// compared as they are, without calendar ranges: day 32 is later than 31.
ErrorCode CompareFixedDates(std::string_view d1, std::string_view d2, bool dateOnly,
                                         int32_t* result);

}  // namespace tb::stdlib
