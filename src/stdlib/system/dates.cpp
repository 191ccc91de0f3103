#include "stdlib/system/dates.h"

#include <cstdio>
#include <ctime>

#include "common/error_codes.h"
#include "common/latin1.h"

namespace tb::stdlib {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// True when the three characters at text[3] name the month m in any
// letter case.
bool IsMonth(std::string_view text, const char* month) {
    const unsigned char* lower = tb::Latin1LowerTable();
    for (size_t i = 0; i < 3; ++i)
        if (lower[static_cast<unsigned char>(text[3 + i])] != lower[static_cast<unsigned char>(month[i])])
            return false;
    return true;
}

// The number at pos read like the standard decimal conversion (leading
// blanks and a sign accepted, stopping at the first non-digit), but never
// past the field's width, so no field can overflow.
int32_t FieldNumber(std::string_view text, size_t pos, size_t width) {
    const size_t end = pos + width;
    size_t i = pos;
    while (i < end && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int32_t value = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// The fields of one fixed-form text in comparison order: year, month, day,
// hours, minutes, seconds. Only the month name is checked; the numbers are
// compared as they read, without calendar ranges.
bool ReadFixedDate(std::string_view text, bool dateOnly, int32_t fields[6]) {
    int32_t month = -1;
    for (int32_t m = 0; m < 12; ++m) {
        if (IsMonth(text, kMonths[m])) {
            month = m + 1;
            break;
        }
    }
    if (month < 0) return false;
    fields[0] = FieldNumber(text, 7, 4);
    fields[1] = month;
    fields[2] = FieldNumber(text, 0, 2);
    fields[3] = dateOnly ? 0 : FieldNumber(text, 12, 2);
    fields[4] = dateOnly ? 0 : FieldNumber(text, 15, 2);
    fields[5] = dateOnly ? 0 : FieldNumber(text, 18, 2);
    return true;
}

}  // namespace

const char* MonthAbbreviation(uint32_t month) { return month < 12 ? kMonths[month] : "???"; }

platform::DateFields CurrentDateFields() {
    const time_t now = time(nullptr);
    tm t{};
    platform::DateFields out;
    if (!localtime_r(&now, &t)) return out;
    out.second = uint32_t(t.tm_sec);
    out.minute = uint32_t(t.tm_min);
    out.hour = uint32_t(t.tm_hour);
    out.day = uint32_t(t.tm_mday);
    out.month = uint32_t(t.tm_mon);
    out.year = uint32_t(t.tm_year + 1900);
    return out;
}

std::string FormatFixedDate(const platform::DateFields& date) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2u-%s-20%.2u %.2u:%.2u:%.2u", date.day % 100u,
                  MonthAbbreviation(date.month), date.year % 100u, date.hour % 100u, date.minute % 100u,
                  date.second % 100u);
    return buffer;
}

std::string FormatCurrentDate() { return FormatFixedDate(CurrentDateFields()); }

int32_t DateNumber(const platform::DateFields& date, int32_t kind) {
    switch (kind) {
        case kDateYear: return int32_t(date.year);
        case kDateMonth: return int32_t(date.month + 1);
        case kDateDay: return int32_t(date.day);
        case kDateTime: return int32_t(date.hour * 10000 + date.minute * 100 + date.second);
        default: return 0;
    }
}

ErrorCode CompareFixedDates(std::string_view d1, std::string_view d2, bool dateOnly, int32_t* result) {
    const size_t length = dateOnly ? kFixedDayLength : kFixedDateLength;
    *result = 0;
    if (d1.size() != length || d2.size() != length) return ERR_INVALIDDATE;
    int32_t a[6], b[6];
    if (!ReadFixedDate(d1, dateOnly, a) || !ReadFixedDate(d2, dateOnly, b)) return ERR_INVALIDDATE;
    for (int i = 0; i < 6; ++i) {
        if (a[i] != b[i]) {
            *result = a[i] > b[i] ? 1 : 2;
            break;
        }
    }
    return ERR_NONE;
}

}  // namespace tb::stdlib
