// Wall-clock time pairs, dates as text and fields, the language and country
// of the user (from LANG) and environment variables.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::platform {

// {seconds, microseconds} from the wall clock; microseconds 0..999,999.
struct TimePair {
    uint32_t seconds = 0;
    uint32_t micros = 0;
};

int GetSysTime(TimePair* out);                      // the result of gettimeofday
void SubTime(TimePair* a, const TimePair* b);       // a -= b
void AddTime(TimePair* a, const TimePair* b);       // a += b
int CmpTime(const TimePair* a, const TimePair* b);  // -1, 0, 1
double GetSysTimeDouble();                          // seconds since 1970

// The buffers given to FormatDateTime hold at least this many bytes.
inline constexpr int kDateTextSize = 256;

// Current local date/time as text. kind 0: the date in the user's locale;
// 1: buffer1 "MM-DD-YY", buffer2 "hh:mm:ss"; 2: buffer1 "hh:mm:ss"; 3: the
// weekday name in the user's locale. Other kinds write nothing. The user's
// locale is used for this thread and this call only; the player stays in "C".
void FormatDateTime(uint32_t kind, char* buffer1, char* buffer2);

// {second, minute, hour, day of month, month (0-based), full year}, local time.
struct DateFields {
    uint32_t second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;
};
void TimeToDateFields(const uint32_t* times, DateFields* out, uint32_t index);
// 1 and times[index] set, or 0 (nothing stored) when the date cannot be
// represented as seconds since 1970 in 32 unsigned bits.
uint32_t DateFieldsToTime(const DateFields* fields, uint32_t* times, uint32_t index);

enum Language : uint32_t {
    LANGUAGE_ENGLISH = 0, LANGUAGE_GERMAN, LANGUAGE_DUTCH, LANGUAGE_ITALIAN, LANGUAGE_FRENCH,
    LANGUAGE_SPANISH, LANGUAGE_PORTUGUESE, LANGUAGE_SWEDISH, LANGUAGE_DANISH, LANGUAGE_FINNISH,
    LANGUAGE_NORWEGIAN, LANGUAGE_POLISH, LANGUAGE_HUNGARIAN, LANGUAGE_GREEK, LANGUAGE_CZECH,
    LANGUAGE_TURKISH, LANGUAGE_CROATIAN, LANGUAGE_RUSSIAN, LANGUAGE_UNKNOWN
};

enum Country : uint32_t {
    COUNTRY_UK = 0, COUNTRY_USA, COUNTRY_AUSTRALIA, COUNTRY_BELGIUM, COUNTRY_BULGARIA, COUNTRY_BRAZIL,
    COUNTRY_CANADA, COUNTRY_CZECHREPUBLIC, COUNTRY_DENMARK, COUNTRY_GERMANY, COUNTRY_SPAIN,
    COUNTRY_FRANCE, COUNTRY_GREECE, COUNTRY_ITALY, COUNTRY_LIECHTENSTEIN, COUNTRY_LITHUANIA,
    COUNTRY_LUXEMBOURG, COUNTRY_HUNGARY, COUNTRY_MALTA, COUNTRY_MONACO, COUNTRY_NETHERLANDS,
    COUNTRY_NORWAY, COUNTRY_POLAND, COUNTRY_PORTUGAL, COUNTRY_ROMANIA, COUNTRY_RUSSIA,
    COUNTRY_SANMARINO, COUNTRY_SLOVAKIA, COUNTRY_SLOVENIA, COUNTRY_SWITZERLAND, COUNTRY_FINLAND,
    COUNTRY_SWEDEN, COUNTRY_TURKEY, COUNTRY_IRELAND, COUNTRY_AUSTRIA, COUNTRY_ICELAND,
    COUNTRY_ANDORRA, COUNTRY_UKRAINE, COUNTRY_UNKNOWN
};

// From the first two characters of LANG (case-sensitive); 18 when unset or unknown.
uint32_t GetLanguageIndex();
// From the two characters after the first '_' of LANG; 38 when unset, without
// '_' or unknown.
uint32_t GetCountryIndex();

// A copy (OSAlloc; the caller frees it with OSFree) of the variable's value;
// NULL when it is not set or the copy cannot be made.
char* OSGetEnv(const char* name);
ErrorCode OSSetEnv(const char* name, const char* value);  // 0 or ERR_SETENV
ErrorCode OSUnsetEnv(const char* name);                   // 0 or ERR_UNSETENV

}  // namespace tb::platform
