/*
 * Provides wall-clock time pairs with their arithmetic, conversion between timestamps and calendar
 * fields, date texts, and language, country and environment lookups. Date texts come either from
 * fixed numeric patterns or from the user's locale, which is switched on for the calling thread
 * only while formatting. Calendar conversions both work in local time, so fields produced by one
 * can be fed to the other. The pair arithmetic expects microseconds below one million and keeps
 * its results in that range. Language and country are both taken from the LANG variable through
 * one table search.
 */
#include "platform/time_locale.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "common/error_codes.h"
#include "platform/memory.h"

namespace tb::platform {

namespace {

// Two letters plus the terminator; the search compares just the letters.
struct CodeEntry {
    char code[3];
    uint32_t index;
};

// Searched in this order; the first match wins.
constexpr CodeEntry kLanguageCodes[] = {
    {"da", LANGUAGE_DANISH},    {"de", LANGUAGE_GERMAN},    {"en", LANGUAGE_ENGLISH},
    {"es", LANGUAGE_SPANISH},   {"fr", LANGUAGE_FRENCH},    {"el", LANGUAGE_GREEK},
    {"it", LANGUAGE_ITALIAN},   {"hu", LANGUAGE_HUNGARIAN}, {"nl", LANGUAGE_DUTCH},
    {"no", LANGUAGE_NORWEGIAN}, {"pl", LANGUAGE_POLISH},    {"pt", LANGUAGE_PORTUGUESE},
    {"fi", LANGUAGE_FINNISH},   {"sv", LANGUAGE_SWEDISH},   {"tr", LANGUAGE_TURKISH},
    {"cs", LANGUAGE_CZECH},     {"hr", LANGUAGE_CROATIAN},  {"ru", LANGUAGE_RUSSIAN},
};

// GB and UK both lead to COUNTRY_UK. Letters must be upper case here and lower case in the
// language table, since the comparison is case-sensitive.
constexpr CodeEntry kCountryCodes[] = {
    {"AD", COUNTRY_ANDORRA},     {"AU", COUNTRY_AUSTRALIA},   {"AT", COUNTRY_AUSTRIA},
    {"BE", COUNTRY_BELGIUM},     {"BG", COUNTRY_BULGARIA},    {"BR", COUNTRY_BRAZIL},
    {"CA", COUNTRY_CANADA},      {"CH", COUNTRY_SWITZERLAND}, {"CZ", COUNTRY_CZECHREPUBLIC},
    {"DK", COUNTRY_DENMARK},     {"DE", COUNTRY_GERMANY},     {"ES", COUNTRY_SPAIN},
    {"FI", COUNTRY_FINLAND},     {"FR", COUNTRY_FRANCE},      {"GB", COUNTRY_UK},
    {"UK", COUNTRY_UK},          {"GR", COUNTRY_GREECE},      {"IT", COUNTRY_ITALY},
    {"IE", COUNTRY_IRELAND},     {"IS", COUNTRY_ICELAND},     {"LI", COUNTRY_LIECHTENSTEIN},
    {"LT", COUNTRY_LITHUANIA},   {"LU", COUNTRY_LUXEMBOURG},  {"HU", COUNTRY_HUNGARY},
    {"MT", COUNTRY_MALTA},       {"MC", COUNTRY_MONACO},      {"NL", COUNTRY_NETHERLANDS},
    {"NO", COUNTRY_NORWAY},      {"PL", COUNTRY_POLAND},      {"PT", COUNTRY_PORTUGAL},
    {"RO", COUNTRY_ROMANIA},     {"RU", COUNTRY_RUSSIA},      {"SM", COUNTRY_SANMARINO},
    {"SE", COUNTRY_SWEDEN},      {"SK", COUNTRY_SLOVAKIA},    {"SI", COUNTRY_SLOVENIA},
    {"TR", COUNTRY_TURKEY},      {"UA", COUNTRY_UKRAINE},     {"US", COUNTRY_USA},
};

// Compares only the first two characters, so an encoding suffix does no harm: "AT.UTF-8" matches
// "AT". A text shorter than two characters matches nothing and gives the unknown value.
template <size_t N>
uint32_t LookUp(const CodeEntry (&table)[N], const char* text, uint32_t unknown) {
    for (const CodeEntry& e : table)
        if (std::strncmp(text, e.code, 2) == 0) return e.index;
    return unknown;
}

// strftime in the locale named by the environment, for this thread only.
void FormatInUserLocale(const char* format, char* out) {
    // Set first so that each early return leaves an empty text. The buffer must hold kDateTextSize
    // bytes.
    out[0] = '\0';
    const time_t now = time(nullptr);
    tm local;
    if (!localtime_r(&now, &local)) return;
    locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    // An environment naming a locale that is not installed makes the first call fail; the "C"
    // locale then still gives a readable date.
    if (!user) user = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (!user) return;
    const locale_t previous = uselocale(user);
    // A null format selects the locale's own date pattern. The string belongs to the locale
    // object, so it must be used before freelocale.
    if (!format) format = nl_langinfo_l(D_FMT, user);
    // strftime returns 0 when the text does not fit and leaves the buffer contents unspecified,
    // hence the reset to empty.
    if (strftime(out, kDateTextSize, format, &local) == 0) out[0] = '\0';
    // The thread must leave the locale before it is freed; freeing one still in use is undefined.
    uselocale(previous);
    freelocale(user);
}

}  // namespace

int GetSysTime(TimePair* out) {
    timeval tv;
    const int rc = gettimeofday(&tv, nullptr);
    out->seconds = static_cast<uint32_t>(tv.tv_sec);
    out->micros = static_cast<uint32_t>(tv.tv_usec);
    return rc;
}

// Borrows one second when the microseconds would go negative: {5, 200000} minus {3, 700000}
// becomes {4, 1200000} and then {1, 500000}. Seconds are unsigned, so a later b wraps around
// instead of giving a negative value.
void SubTime(TimePair* a, const TimePair* b) {
    if (a->micros < b->micros) {
        a->micros += 1000000;
        a->seconds -= 1;
    }
    a->micros -= b->micros;
    a->seconds -= b->seconds;
}

void AddTime(TimePair* a, const TimePair* b) {
    a->micros += b->micros;
    a->seconds += b->seconds;
    // One carry is enough: two microsecond parts below 1000000 add up to at most 1999998.
    if (a->micros > 999999) {
        a->micros -= 1000000;
        a->seconds += 1;
    }
}

// Orders by seconds first, so both pairs must be normalised: {1, 1000000} would rank below {2, 0}
// although both mean the same time.
int CmpTime(const TimePair* a, const TimePair* b) {
    if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
    if (a->micros != b->micros) return a->micros < b->micros ? -1 : 1;
    return 0;
}

double GetSysTimeDouble() {
    TimePair now;
    GetSysTime(&now);
    return now.seconds + now.micros / 1e6;
}

// Only kind 1 writes buffer2. An unknown kind leaves both buffers as they were.
void FormatDateTime(uint32_t kind, char* buffer1, char* buffer2) {
    switch (kind) {
        case 0:
            FormatInUserLocale(nullptr, buffer1);
            return;
        case 3:
            FormatInUserLocale("%A", buffer1);
            return;
        case 1:
        case 2: {
            const time_t now = time(nullptr);
            tm t;
            if (!localtime_r(&now, &t)) return;
            if (kind == 1) {
                // tm_year counts from 1900, so 2024 is stored as 124 and printed as 24; tm_mon
                // counts from 0, hence the added 1.
                std::snprintf(buffer1, kDateTextSize, "%.2d-%.2d-%.2d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900 - 2000);
                std::snprintf(buffer2, kDateTextSize, "%.2d:%.2d:%.2d", t.tm_hour, t.tm_min, t.tm_sec);
            } else {
                std::snprintf(buffer1, kDateTextSize, "%.2d:%.2d:%.2d", t.tm_hour, t.tm_min, t.tm_sec);
            }
            return;
        }
        default:
            return;
    }
}

// The month stays zero-based (0 is January) while the year is the full number; DateFieldsToTime
// expects the same convention.
void TimeToDateFields(const uint32_t* times, DateFields* out, uint32_t index) {
    const time_t when = static_cast<time_t>(times[index]);
    tm t{};
    localtime_r(&when, &t);
    out->second = static_cast<uint32_t>(t.tm_sec);
    out->minute = static_cast<uint32_t>(t.tm_min);
    out->hour = static_cast<uint32_t>(t.tm_hour);
    out->day = static_cast<uint32_t>(t.tm_mday);
    out->month = static_cast<uint32_t>(t.tm_mon);
    out->year = static_cast<uint32_t>(t.tm_year + 1900);
}

// Returns 1 and stores the timestamp, or returns 0 and leaves times[index] untouched. mktime
// normalises fields outside their usual range, so month 12 of 2023 becomes January 2024.
uint32_t DateFieldsToTime(const DateFields* fields, uint32_t* times, uint32_t index) {
    // Fields beyond int range cannot name a representable date.
    const uint32_t limit = static_cast<uint32_t>(std::numeric_limits<int>::max());
    if (fields->second > limit || fields->minute > limit || fields->hour > limit || fields->day > limit ||
        fields->month > limit || fields->year > limit)
        return 0;
    tm t{};
    t.tm_sec = static_cast<int>(fields->second);
    t.tm_min = static_cast<int>(fields->minute);
    t.tm_hour = static_cast<int>(fields->hour);
    t.tm_mday = static_cast<int>(fields->day);
    t.tm_mon = static_cast<int>(fields->month);
    t.tm_year = static_cast<int>(fields->year) - 1900;
    // A negative value lets mktime decide whether daylight saving applies on that date; 0 would
    // shift summer times by the saving offset.
    t.tm_isdst = -1;
    const time_t when = mktime(&t);
    // mktime's failure value -1 is below the range as well.
    if (when < 0 || static_cast<unsigned long long>(when) > 0xFFFFFFFFull) return 0;
    times[index] = static_cast<uint32_t>(when);
    return 1;
}

uint32_t GetLanguageIndex() {
    const char* lang = std::getenv("LANG");
    if (!lang) return LANGUAGE_UNKNOWN;
    return LookUp(kLanguageCodes, lang, LANGUAGE_UNKNOWN);
}

// Searches from the character after the first underscore: "de_AT.UTF-8" gives Austria. A value
// without one, such as "C", has no country.
uint32_t GetCountryIndex() {
    const char* lang = std::getenv("LANG");
    if (!lang) return COUNTRY_UNKNOWN;
    const char* underscore = std::strchr(lang, '_');
    if (!underscore) return COUNTRY_UNKNOWN;
    return LookUp(kCountryCodes, underscore + 1, COUNTRY_UNKNOWN);
}

// Returns a copy the caller owns, because a later setenv or unsetenv may invalidate getenv's
// pointer. Null means the variable is unset or the allocation failed; a variable set to nothing
// gives an empty string.
char* OSGetEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return nullptr;
    const size_t size = std::strlen(value) + 1;
    auto* copy = static_cast<char*>(OSAlloc(size, 0));
    if (copy) std::memcpy(copy, value, size);
    return copy;
}

// The final 1 makes setenv replace an existing value; with 0 it would keep the old one and still
// report success.
ErrorCode OSSetEnv(const char* name, const char* value) { return setenv(name, value, 1) == 0 ? ERR_NONE : ERR_SETENV; }

ErrorCode OSUnsetEnv(const char* name) { return unsetenv(name) == 0 ? ERR_NONE : ERR_UNSETENV; }

}  // namespace tb::platform
