/*
 * Checks the commands that turn script values into text and back, through the calling helpers of
 * the shared fixture. Where a test has many cases, it walks a table of inputs and expected
 * outputs: Call clears the stack, pushes the input, runs the command and leaves its results from
 * slot 1 up. The rows concentrate on the limits, where a conversion stops reading, cuts, wraps or
 * clamps. Arguments of the wrong kind are checked by the error code the call returns.
 */
#include <cmath>
#include <limits>
#include <regex>

#include "conv_fixture.h"
#include "stdlib/string/number_text.h"

namespace tb::stdlib::test {
namespace {

// Marks an absent optional argument in some of the tables below. It is tested with std::isnan
// because NaN compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST_F(ConvTest, ToStringOfNumbersNilBooleansAndStrings) {
    // Numbers are written with 14 significant digits: 99999999999999 has 14 and stays plain,
    // 123456789012345 has 15 and turns to exponent form, losing its last digit.
    struct Case {
        double value;
        const char* text;
    } numbers[] = {
        {0, "0"},          {42, "42"},           {-7, "-7"},         {0.1, "0.1"},
        {-3.25, "-3.25"},  {1e20, "1e+20"},      {1e-5, "1e-05"},    {1.0 / 3, "0.33333333333333"},
        {123456789012345.0, "1.2345678901234e+14"}, {99999999999999.0, "99999999999999"},
        {4294967295.0, "4294967295"}, {2.5e-300, "2.5e-300"},
    };
    for (const Case& c : numbers) {
        ASSERT_EQ(Call("tostring", [&] { vm::PushNumber(L, c.value); }), 0u);
        EXPECT_EQ(Str(1), c.text) << c.value;
        EXPECT_EQ(vm::GetValueType(L, 1), vm::TYPE_STRING);
    }
    ASSERT_EQ(Call("tostring", [&] { vm::PushNil(L); }), 0u);
    EXPECT_EQ(Str(1), "Nil");
    ASSERT_EQ(Call("tostring", [&] { vm::PushBoolean(L, 1); }), 0u);
    EXPECT_EQ(Str(1), "true");
    ASSERT_EQ(Call("tostring", [&] { vm::PushBoolean(L, 0); }), 0u);
    EXPECT_EQ(Str(1), "false");
    ASSERT_EQ(Call("tostring", [&] { vm::PushBytes(L, "a\0b", 3); }), 0u);
    EXPECT_EQ(Str(1), std::string("a\0b", 3));
    // No argument at all is an error, unlike an explicit nil.
    EXPECT_EQ(Call("tostring", [] {}), ERR_MISSINGPARAMTR);
}

TEST_F(ConvTest, ToStringOfReferencesShowsTheirAddresses) {
    const std::regex pointer("0x[0-9a-f]+");
    struct Case {
        std::function<void()> push;
        const char* prefix;
    } cases[] = {
        {[&] { vm::NewTable(L); }, "Table: "},
        {[&] { vm::PushCClosure(L, libs::CmdToString, 0); }, "Function: "},
        {[&] { vm::NewUserdata(L, 8); }, "UserData: "},
        {[&] { vm::PushPointer(L, reinterpret_cast<void*>(0x1234)); }, "UserData: "},
    };
    for (const Case& c : cases) {
        vm::SetStackTop(L, 0);
        c.push();
        // Read before the run, which takes the value off the stack and puts the text in slot 1.
        const void* address = vm::GetPointerAt(L, 1);
        ASSERT_EQ(Run("tostring", 1), 0u);
        std::string text = Str(1);
        ASSERT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        std::string rest = text.substr(std::strlen(c.prefix));
        EXPECT_TRUE(std::regex_match(rest, pointer)) << text;
        EXPECT_EQ(std::stoull(rest, nullptr, 16), reinterpret_cast<uintptr_t>(address)) << text;
    }
}

uint32_t NamedToString(vm::ScriptState* L) {
    vm::PushString(L, "custom");
    return 1;
}

TEST_F(ConvTest, ToStringUsesTheTostringMetamethod) {
    vm::NewTable(L);
    vm::NewTable(L);
    vm::PushCClosure(L, NamedToString, 0);
    SetField(2, "__tostring");
    // Takes the metatable off the stack, leaving the table as the one argument for Run.
    vm::SetValueMetatable(L, 1);
    ASSERT_EQ(Run("tostring", 1), 0u);
    EXPECT_EQ(Str(1), "custom");
}

// The second result counts the characters read. Reading stops at the first one that does not fit:
// %102 gives binary 10, so 2 with 3 characters used, and 1e gives 1 with 1 used because no
// exponent digit follows. Hexadecimal values past 32 bits stay at 4294967295, but all their digits
// count as used.
TEST_F(ConvTest, ValReadsTheRuntimesNotations) {
    struct Case {
        const char* text;
        double value;
        double used;
    } cases[] = {
        {"$1F", 31, 3},        {"12abc", 12, 2},       {"abc", 0, 0},          {"", 0, 0},
        {"-$ff", -255, 4},     {"0x10", 16, 4},        {"0X1g", 1, 3},         {"%101", 5, 4},
        {"%102", 2, 3},        {"-12.5e2x", -1250, 7}, {"1.", 1, 2},           {".5", 0.5, 2},
        {"1e", 1, 1},          {"2E-1", 0.2, 4},       {"$", 0, 0},            {"0x", 0, 0},
        {"-", 0, 0},           {" 1", 0, 0},           {"$FFFFFFFFFF", 4294967295.0, 11},
        {"1e999", kInf, 5},    {"1e-999", 0, 6},       {"inf", 0, 0},          {"nan", 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call("val", [&] { vm::PushString(L, c.text); }), 0u) << c.text;
        ASSERT_EQ(Results(), 2);
        EXPECT_EQ(Num(1), c.value) << c.text;
        EXPECT_EQ(Num(2), c.used) << c.text;
    }
}

// With a base, the whole text must be digits of it, apart from spaces around it and a sign or 0x
// prefix; otherwise the result is 0, so 12x in base 8 is 0, not 10. A negative value wraps into 32
// bits (-1 gives 4294967295), and a larger one stops there. A number is read through its text: 101
// in base 2 is 5.
TEST_F(ConvTest, ToNumberInBases) {
    struct Case {
        std::function<void()> value;
        double base;  // 0: absent
        double result;
    } cases[] = {
        {S("ff"), 16, 255},         {S("ff"), 10, 0},          {S("ff"), 0, 0},
        {S("0x1F"), 16, 31},        {S("101"), 2, 5},          {S("12  "), 8, 10},
        {S("  -1"), 16, 4294967295.0}, {S("zz"), 36, 1295},    {S("12x"), 8, 0},
        {S(""), 2, 0},              {S("   "), 2, 0},          {S("100000000"), 16, 4294967295.0},
        {S("-0"), 16, 0},           {S("+7"), 8, 7},           {S("0x"), 16, 0},
        {S("3.5"), 0, 3.5},         {S("$10"), 0, 16},         {S(" 12 "), 0, 12},
        {S("inf"), 0, 0},           {V(-2.5), 0, -2.5},        {V(101), 2, 5},
        {[&] { vm::NewTable(L); }, 0, 0}, {[&] { vm::PushNil(L); }, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(Call("tonumber",
                       [&] {
                           c.value();
                           if (c.base != 0) vm::PushNumber(L, c.base);
                       }),
                  0u)
            << i;
        EXPECT_EQ(Num(1), c.result) << i;
    }
    // Bases 2 and 36 work above; 1 and 37 lie just outside.
    for (double base : {1.0, 37.0, -16.0})
        EXPECT_EQ(Call("tonumber",
                       [&] {
                           vm::PushString(L, "12");
                           vm::PushNumber(L, base);
                       }),
                  ERR_WRONGUSAGE)
            << base;
    // Without a base a table gives 0 above; with one, a string is required.
    EXPECT_EQ(Call("tonumber",
                   [&] {
                       vm::NewTable(L);
                       vm::PushNumber(L, 16);
                   }),
              ERR_STREXPECTED);
}

TEST_F(ConvTest, UserDataAddressesRoundTripThroughNumbers) {
    int object = 0;
    ASSERT_EQ(Call("tonumber", [&] { vm::PushPointer(L, &object); }), 0u);
    double address = Num(1);
    // The comparison is exact as long as the address fits in the 53 bits a double holds.
    EXPECT_EQ(address, double(reinterpret_cast<uintptr_t>(&object)));
    ASSERT_EQ(Call("touserdata", [&] { vm::PushNumber(L, address); }), 0u);
    EXPECT_EQ(vm::GetValueType(L, 1), vm::TYPE_LIGHTUSERDATA);
    EXPECT_EQ(vm::GetUserdataAt(L, 1), &object);
    // Negative numbers keep their two's-complement pattern; NaN gives 0.
    EXPECT_EQ(NumberToAddress(-1), ~uintptr_t(0));
    EXPECT_EQ(NumberToAddress(kNaN), 0u);
    // Too large for an address: the result stops at the highest one, and in the other direction at
    // the lowest signed 64-bit value.
    EXPECT_EQ(NumberToAddress(1e300), ~uintptr_t(0));
    EXPECT_EQ(NumberToAddress(-1e300), uintptr_t(1) << 63);
}

// The cut works on the text, so 3.999 with 1 decimal gives 3.9. Two decimals are the default, -1
// leaves the bare point, and an exponent survives the cut: 1.23456e20 becomes 1.23e+20.
TEST_F(ConvTest, StrStrCutsWithoutRounding) {
    struct Case {
        double number;
        double decimals;  // NaN: absent
        const char* text;
    } cases[] = {
        {3.14159, kNaN, "3.14"}, {3.14159, 0, "3"},    {3.14159, 10, "3.14159"}, {5, kNaN, "5"},
        {3.999, 1, "3.9"},       {-2.5, -1, "-2."},    {0.1, 2, "0.1"},          {1e20, 2, "1e+20"},
        {1.23456e20, 2, "1.23e+20"}, {1.5e-7, 0, "1e-07"}, {-0.5, 0, "-0"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call("strstr",
                       [&] {
                           vm::PushNumber(L, c.number);
                           if (!std::isnan(c.decimals)) vm::PushNumber(L, c.decimals);
                       }),
                  0u);
        EXPECT_EQ(Str(1), c.text) << c.number << " " << c.decimals;
    }
    EXPECT_EQ(Call("strstr", [&] { vm::PushString(L, "x"); }), ERR_NUMEXPECTED);
}

// The fraction is dropped, then the value wraps at 2^32: 4294967300 - 4294967296 = 4. Values below
// the signed 32-bit range give $80000000, while NaN and positive infinity give $0.
TEST_F(ConvTest, HexStrWrapsAndSaturatesWithoutUndefinedResults) {
    struct Case {
        double number;
        const char* text;
    } cases[] = {
        {255, "$FF"},           {-1, "$FFFFFFFF"},     {4294967296.0, "$0"},    {4294967295.0, "$FFFFFFFF"},
        {0, "$0"},              {0.9, "$0"},           {-0.9, "$0"},            {-2147483648.0, "$80000000"},
        {-1e300, "$80000000"},  {2147483648.0, "$80000000"}, {kNaN, "$0"},      {kInf, "$0"},
        {-kInf, "$80000000"},   {4294967300.0, "$4"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call("hexstr", [&] { vm::PushNumber(L, c.number); }), 0u);
        EXPECT_EQ(Str(1), c.text) << c.number;
    }
}

// Type 7 writes 8 digits and type 6 writes 16; 1, or none, writes 32, and the other types tried
// give an empty string. With 8 digits the value is clamped: -1 becomes 0 and 0x1FF becomes 255.
// With 32 digits -1 keeps its bit pattern, and values far past the range are clamped.
TEST_F(ConvTest, BinStrWidths) {
    struct Case {
        double number;
        double type;  // NaN: absent (INTEGER)
        std::string text;
    } cases[] = {
        {5, 7, "00000101"},
        {-1, 1, std::string(32, '1')},
        {-1, 7, "00000000"},
        {-1, kNaN, std::string(32, '1')},
        {0x1234, 6, "0001001000110100"},
        {0x1FF, 7, "11111111"},
        {1e20, 1, std::string(32, '1')},
        {-1e20, 1, "1" + std::string(31, '0')},
        {kNaN, 1, std::string(32, '0')},
        {5, 2, ""},
        {5, -1, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call("binstr",
                       [&] {
                           vm::PushNumber(L, c.number);
                           if (!std::isnan(c.type)) vm::PushNumber(L, c.type);
                       }),
                  0u);
        EXPECT_EQ(Str(1), c.text) << c.number << " " << c.type;
    }
}

// The width is a minimum, so 42 in width 1 is not cut. Fractions are dropped, and 1e12 stops at
// 2147483647.
TEST_F(ConvTest, PadNum) {
    struct Case {
        double number, width;
        const char* text;
    } cases[] = {{42, 5, "00042"}, {42, 1, "42"}, {42.9, 3, "042"}, {0, 3, "000"}, {1e12, 3, "2147483647"}};
    for (const Case& c : cases) {
        ASSERT_EQ(Call("padnum",
                       [&] {
                           vm::PushNumber(L, c.number);
                           vm::PushNumber(L, c.width);
                       }),
                  0u);
        EXPECT_EQ(Str(1), c.text);
    }
    // The width must be at least 1 and the number must not be negative.
    for (auto [number, width] : {std::pair{1.0, 0.0}, {1.0, -3.0}, {-1.0, 4.0}})
        EXPECT_EQ(Call("padnum",
                       [&] {
                           vm::PushNumber(L, number);
                           vm::PushNumber(L, width);
                       }),
                  ERR_WRONGUSAGE);
    EXPECT_EQ(Call("padnum", [&] { vm::PushNumber(L, 1); }), ERR_MISSINGPARAMTR);
}

}  // namespace
}  // namespace tb::stdlib::test
