/*
 * Checks time arithmetic, language and country lookup, date text, date conversion and environment
 * access against fixed expectations. Several tests steer the code through process-wide variables:
 * LANG, LC_ALL and TZ are set just before the calls that depend on them. Output that varies with
 * the current time is checked by shape or range, and buffers are filled with a marker first so
 * that an untouched one can be recognised.
 */
#include "platform/time_locale.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error_codes.h"
#include "platform/memory.h"

namespace tb::platform {
namespace {

// Matches text against a pattern where '9' stands for any digit and every
// other character for itself.
bool Shaped(const char* text, const char* pattern) {
    // A text shorter than the pattern fails at its terminator, which is neither a digit nor equal
    // to a pattern character, so nothing past it is read.
    for (; *pattern; ++text, ++pattern) {
        if (*pattern == '9' ? !std::isdigit(static_cast<unsigned char>(*text)) : *text != *pattern) return false;
    }
    // Text left over after the pattern ends is a mismatch too.
    return *text == '\0';
}

TEST(TimePairs, ArithmeticAndComparison) {
    TimePair a{1, 600000}, b{0, 500000};
    // The microseconds add up to 1100000, which carries one second and leaves 100000. The
    // subtraction below has to borrow that second back: 1100000 - 500000 = 600000.
    AddTime(&a, &b);
    EXPECT_EQ(a.seconds, 2u);
    EXPECT_EQ(a.micros, 100000u);
    SubTime(&a, &b);
    EXPECT_EQ(a.seconds, 1u);
    EXPECT_EQ(a.micros, 600000u);

    const TimePair x{5, 10}, same{5, 10}, later{5, 11}, nextSecond{6, 0};
    EXPECT_EQ(CmpTime(&x, &same), 0);
    EXPECT_EQ(CmpTime(&x, &later), -1);
    EXPECT_EQ(CmpTime(&nextSecond, &later), 1);
    // Read as a signed number this would be negative and sort before x.
    const TimePair huge{0x80000000u, 0};  // seconds compare unsigned
    EXPECT_EQ(CmpTime(&huge, &x), 1);

    TimePair now;
    EXPECT_EQ(GetSysTime(&now), 0);
    EXPECT_LT(now.micros, 1000000u);
    // The two clocks are read at different moments, hence the wide tolerance.
    EXPECT_NEAR(GetSysTimeDouble(), now.seconds + now.micros / 1e6, 5.0);
}

struct LangCase {
    const char* lang;  // nullptr: unset
    uint32_t language;
    uint32_t country;
};

TEST(Locale, LanguageAndCountryFromLang) {
    // Language and country are looked up separately, so one can be known without the other:
    // "xx_CH" still gives Switzerland, and "de" still gives German. Both "GB" and "UK" lead to the
    // same country.
    const LangCase cases[] = {
        {nullptr, LANGUAGE_UNKNOWN, COUNTRY_UNKNOWN},
        {"C", LANGUAGE_UNKNOWN, COUNTRY_UNKNOWN},
        {"POSIX", LANGUAGE_UNKNOWN, COUNTRY_UNKNOWN},
        {"pt_BR.UTF-8", LANGUAGE_PORTUGUESE, COUNTRY_BRAZIL},
        {"de_DE.UTF-8", LANGUAGE_GERMAN, COUNTRY_GERMANY},
        {"en_GB", LANGUAGE_ENGLISH, COUNTRY_UK},
        {"en_UK", LANGUAGE_ENGLISH, COUNTRY_UK},
        {"en_US.UTF-8", LANGUAGE_ENGLISH, COUNTRY_USA},
        {"EN_gb", LANGUAGE_UNKNOWN, COUNTRY_UNKNOWN},  // case-sensitive
        {"de", LANGUAGE_GERMAN, COUNTRY_UNKNOWN},       // no '_'
        {"xx_CH", LANGUAGE_UNKNOWN, COUNTRY_SWITZERLAND},
        {"uk_UA.UTF-8", LANGUAGE_UNKNOWN, COUNTRY_UKRAINE},
        {"el_GR", LANGUAGE_GREEK, COUNTRY_GREECE},
        {"sv_FI", LANGUAGE_SWEDISH, COUNTRY_FINLAND},
        {"ru_R", LANGUAGE_RUSSIAN, COUNTRY_UNKNOWN},    // one character after '_'
        {"e", LANGUAGE_UNKNOWN, COUNTRY_UNKNOWN},
    };
    for (const LangCase& c : cases) {
        if (c.lang)
            setenv("LANG", c.lang, 1);
        else
            unsetenv("LANG");
        // The expected values change with LANG in one process, so the variable has to be read on
        // every call.
        EXPECT_EQ(GetLanguageIndex(), c.language) << (c.lang ? c.lang : "(unset)");
        EXPECT_EQ(GetCountryIndex(), c.country) << (c.lang ? c.lang : "(unset)");
    }
}

TEST(DateText, FixedFormats) {
    char b1[kDateTextSize] = "untouched", b2[kDateTextSize] = "untouched";
    FormatDateTime(1, b1, b2);
    EXPECT_TRUE(Shaped(b1, "99-99-99")) << b1;
    // The number before the first dash must be a possible month; atoi stops at the dash.
    EXPECT_GE(std::atoi(b1), 1);
    EXPECT_LE(std::atoi(b1), 12);
    EXPECT_TRUE(Shaped(b2, "99:99:99")) << b2;

    // Format 1 has just written the time here, so the marker is restored to show that format 2
    // fills only the first buffer.
    std::strcpy(b2, "untouched");
    FormatDateTime(2, b1, b2);
    EXPECT_TRUE(Shaped(b1, "99:99:99")) << b1;
    EXPECT_STREQ(b2, "untouched");

    std::strcpy(b1, "untouched");
    // An unknown format leaves the buffer as it was.
    FormatDateTime(7, b1, b2);
    EXPECT_STREQ(b1, "untouched");
}

TEST(DateText, UserLocaleOnlyForTheCall) {
    // LC_ALL overrides LANG and the other locale variables, so the day name is English on every
    // machine.
    setenv("LC_ALL", "C", 1);
    char b1[kDateTextSize], b2[kDateTextSize];
    FormatDateTime(3, b1, b2);
    const std::string day = b1;
    EXPECT_TRUE(day == "Sunday" || day == "Monday" || day == "Tuesday" || day == "Wednesday" ||
                day == "Thursday" || day == "Friday" || day == "Saturday")
        << b1;
    FormatDateTime(0, b1, b2);
    EXPECT_TRUE(Shaped(b1, "99/99/99")) << b1;  // C's "%m/%d/%y"
    unsetenv("LC_ALL");
    // A null locale only queries the current setting; it changes nothing.
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");  // the process locale never changed
}

TEST(DateFields, RoundTripAndUnrepresentableDates) {
    // Fixes the time zone so that the expected hour does not depend on the machine; tzset makes
    // the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // The last argument of the conversion is an index into this array. The zeros on either side
    // would give 1970 if the wrong element were read.
    const uint32_t times[3] = {0, 1234567890u, 0};
    DateFields f;
    TimeToDateFields(times, &f, 1);
    EXPECT_EQ(f.year, 2009u);
    EXPECT_EQ(f.month, 1u);  // February, 0-based
    EXPECT_EQ(f.day, 13u);
    EXPECT_EQ(f.hour, 23u);
    EXPECT_EQ(f.minute, 31u);
    EXPECT_EQ(f.second, 30u);

    uint32_t back[2] = {0, 0};
    // The result goes to the same kind of index, here the second element, and 1 reports that it
    // was stored.
    EXPECT_EQ(DateFieldsToTime(&f, back, 1), 1u);
    EXPECT_EQ(back[1], 1234567890u);

    // Seconds since 1970 in 32 unsigned bits run out in 2106, so 1 January of each of these years
    // is out of range on one side or the other.
    DateFields before1970{0, 0, 0, 1, 0, 1960};
    DateFields after2106{0, 0, 0, 1, 0, 2200};
    DateFields absurd{0, 0, 0, 1, 0, 0xFFFFFFFFu};
    // A marker other than zero, so that a rejected date storing 0 would be noticed.
    back[0] = 77;
    EXPECT_EQ(DateFieldsToTime(&before1970, back, 0), 0u);
    EXPECT_EQ(DateFieldsToTime(&after2106, back, 0), 0u);
    EXPECT_EQ(DateFieldsToTime(&absurd, back, 0), 0u);
    EXPECT_EQ(back[0], 77u);  // nothing stored
}

TEST(Environment, GetSetUnset) {
    EXPECT_EQ(OSSetEnv("TB_PLATFORM_TEST_VAR", "one"), ERR_NONE);
    EXPECT_EQ(OSSetEnv("TB_PLATFORM_TEST_VAR", "two"), ERR_NONE);  // overwrites
    char* value = OSGetEnv("TB_PLATFORM_TEST_VAR");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "two");
    // The value is returned in a block that the caller has to release.
    OSFree(value);
    EXPECT_EQ(OSUnsetEnv("TB_PLATFORM_TEST_VAR"), ERR_NONE);
    EXPECT_EQ(OSGetEnv("TB_PLATFORM_TEST_VAR"), nullptr);
    // A name containing '=' is invalid for both calls, and each reports its own error code.
    EXPECT_EQ(OSSetEnv("BAD=NAME", "x"), ERR_SETENV);
    EXPECT_EQ(OSUnsetEnv("BAD=NAME"), ERR_UNSETENV);
}

}  // namespace
}  // namespace tb::platform
