// The math library: every command with ordinary, edge and non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/error_codes.h"
#include "mathmem_fixture.h"
#include "stdlib/math/math_functions.h"

namespace tb::stdlib::test {
namespace {

// Math commands are run by name through the fixture's Call, and their results are compared with
// tables of expected values. Each row gives the arguments and either the first result or an error
// code. Commands with two results, random results or string arguments do not fit a row and are
// called directly. NaN, infinities and signed zeros appear among the inputs, so the comparison
// treats them specially.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two NaNs count as the same here, although == says otherwise, and zeros must agree in sign. Equal
// infinities are settled by ==, before a subtraction that would give NaN.
bool Same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == b) return std::signbit(a) == std::signbit(b) || a != 0;
    // The tolerance is relative: near 1024 it is about 1e-9. Where 0 is expected it shrinks with
    // the result, so a finite result must be exactly zero.
    return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b));
}

// When err is set, want is not looked at; such rows hold a 0 there as filler.
struct Row {
    const char* cmd;
    std::vector<double> args;
    double want;        // the first result
    uint32_t err = 0;   // or this error
};

class MathTest : public MathMemTest {
protected:
    // Arguments are pushed in row order. Failures do not end the loop, so one run reports all the
    // rows that are wrong.
    void Check(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            const uint32_t err = Call(r.cmd, [&] {
                for (double a : r.args) vm::PushNumber(L, a);
            });
            std::string args;
            for (double a : r.args) args += std::to_string(a) + " ";
            EXPECT_EQ(err, r.err) << r.cmd << " " << args;
            // The result is read just when success was both expected and reached; a wrong error
            // code has been reported above.
            if (!err && !r.err) {
                EXPECT_PRED2(Same, Num(1), r.want) << r.cmd << " " << args;
            }
        }
    }
};

TEST_F(MathTest, FloatingPointCommands) {
    // Halves round to the even neighbour, 2.5 to 2 and 3.5 to 4, and 0.49999999999999994 guards
    // against adding 0.5 and flooring, which would give 1. Conversion to int stops at the 32-bit
    // limits and turns NaN into 0. Wrap moves a value by one span at most, so 25 in 0 to 10
    // becomes 15, not 5. With reversed bounds, limit returns the lower one. For max, a NaN wins
    // just when it comes first.
    Check({
        {"abs", {-2.5}, 2.5},          {"abs", {-kInf}, kInf},         {"abs", {kNaN}, kNaN},
        {"sin", {0}, 0},               {"cos", {0}, 1},                {"tan", {kInf}, kNaN},
        {"asin", {1}, M_PI / 2},       {"acos", {2}, kNaN},            {"atan", {kInf}, M_PI / 2},
        {"atan2", {1, -1}, 3 * M_PI / 4}, {"atan2", {-0.0, -1}, -M_PI},
        {"ceil", {-2.5}, -2},          {"floor", {-2.5}, -3},          {"ceil", {1e300}, 1e300},
        {"sqrt", {-1}, kNaN},          {"sqrt", {16}, 4},              {"exp", {1000}, kInf},
        {"ln", {0}, -kInf},            {"ln", {-1}, kNaN},             {"log", {1000, 10}, 3},
        {"log", {8, 2}, 3},            {"log", {8, 1}, kInf},          {"ld", {1024}, 10},
        {"pow", {0, -1}, kInf},        {"pow", {2, 10}, 1024},         {"pow", {-8, 1.0 / 3}, kNaN},
        {"rt", {27, 3}, 3},            {"rt", {2, 0}, 0, ERR_ZERODIVISION}, {"rt", {2, -2}, 0, ERR_WRONGUSAGE},
        {"hypot", {3, 4}, 5},          {"hypot", {1e300, 1e300}, 1e300 * std::sqrt(2.0)},
        {"hypot", {kInf, kNaN}, kInf}, {"deg", {M_PI}, 180},           {"rad", {180}, M_PI},
        {"add", {1e308, 1e308}, kInf}, {"sub", {1, 3}, -2},            {"mul", {-2, 3}, -6},
        {"div", {1, 0}, 0, ERR_ZERODIVISION}, {"div", {7, 2}, 3.5},    {"div", {kInf, kInf}, kNaN},
        {"mod", {-7, 2}, -1},          {"mod", {7.5, 2}, 1.5},         {"mod", {1, 0}, 0, ERR_ZERODIVISION},
        {"mod", {kInf, 2}, kNaN},      {"frac", {-2.25}, -0.25},       {"frac", {kInf}, 0},
        {"frac", {kNaN}, kNaN},        {"int", {-2.7}, -2},            {"int", {1e20}, 2147483647},
        {"int", {-1e20}, -2147483648.0}, {"int", {kNaN}, 0},            {"round", {2.5}, 2},
        {"round", {3.5}, 4},           {"round", {-2.5}, -2},          {"round", {-2.6}, -3},
        {"round", {0.49999999999999994}, 0}, {"round", {kInf}, 2147483647}, {"round", {kNaN}, 0},
        {"sgn", {-3}, -1},             {"sgn", {0}, 0},                {"sgn", {kNaN}, 0},
        {"sgn", {kInf}, 1},            {"ldexp", {1, 10}, 1024},       {"ldexp", {1, 1e10}, kInf},
        {"min", {3, 1, 2}, 1},         {"max", {1, 5, 5, 3}, 5},       {"max", {1, kNaN, 3}, 3},
        {"max", {kNaN, 3}, kNaN},      {"min", {-kInf, 0}, -kInf},     {"min", {1}, 0, ERR_MISSINGPARAMTR},
        {"limit", {5, 10, 0}, 10},     {"limit", {5, 0, 4}, 4},        {"limit", {kNaN, 0, 1}, kNaN},
        {"wrap", {-1, 0, 10}, 9},      {"wrap", {25, 0, 10}, 15},      {"wrap", {10, 0, 10}, 0},
        {"wrap", {3, 0, 10}, 3},       {"rnd", {1}, 0},                {"rnd", {0}, 0},
        {"rnd", {-1}, 0, ERR_WRONGUSAGE},
    });
    // Min and Max keep the earliest of equal values (-0 and 0 are equal).
    ASSERT_EQ(Call("min", [&] { vm::PushNumber(L, -0.0); vm::PushNumber(L, 0.0); }), 0u);
    // Comparing with == cannot tell -0 from 0, so the sign bit shows which argument was kept.
    EXPECT_TRUE(std::signbit(Num(1)));
    ASSERT_EQ(Call("frexp", [&] { vm::PushNumber(L, 8); }), 0u);
    // 8 is 0.5 times 2 to the 4th.
    EXPECT_EQ(Num(1), 0.5);
    EXPECT_EQ(Num(2), 4);
    ASSERT_EQ(Call("frexp", [&] { vm::PushNumber(L, 0); }), 0u);
    EXPECT_EQ(Num(1), 0);
    EXPECT_EQ(Num(2), 0);
    ASSERT_EQ(Call("frexp", [&] { vm::PushNumber(L, -kInf); }), 0u);
    EXPECT_EQ(Num(1), -kInf);
    // C leaves the exponent of an infinity unspecified, so this pins the command's own choice of
    // 0.
    EXPECT_EQ(Num(2), 0);
    // Random results have no fixed value, so 200 draws are checked for range alone, and for being
    // whole: rnd of 6 gives 0 to 5, and rndf stays below 1.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(Call("rnd", [&] { vm::PushNumber(L, 6); }), 0u);
        EXPECT_TRUE(Num(1) >= 0 && Num(1) <= 5 && Num(1) == std::floor(Num(1)));
        ASSERT_EQ(Call("rndf", [] {}), 0u);
        EXPECT_TRUE(Num(1) >= 0 && Num(1) < 1);
    }
    EXPECT_EQ(Call("sin", [&] { vm::PushString(L, "0"); }), 0u);  // numeric strings are numbers
    EXPECT_EQ(Call("sin", [&] { vm::PushString(L, "x"); }), ERR_NUMEXPECTED);
}

// Arguments become 32-bit patterns first: -1 and 4294967295 are the same bits, 1e20 stops at all
// ones and NaN becomes 0. Bit numbers outside 0 to 31 are refused, while shift counts are not.
TEST_F(MathTest, IntegerAndBitCommands) {
    // Shift counts use their low eight bits, so 257 shifts by 1 and -1 by 255, which leaves 0; sar
    // fills with the sign instead. A 32-bit rotate wraps its count, 33 acting as 1. The narrow
    // ones do not: with type 7, eight bits wide, a count of 8 gives the byte back but 9 gives 0.
    // Type 7 with the sign flag casts 255 to -1. A 16-bit endianswap drops the upper half, so
    // 0x12345678 becomes 0x7856.
    Check({
        {"bitcomplement", {0}, 4294967295.0},     {"bitcomplement", {-1}, 0},
        {"bitcomplement", {1e20}, 0},             {"bitcomplement", {kNaN}, 4294967295.0},
        {"bitxor", {-1, 0}, 4294967295.0},        {"bitxor", {4294967295.0, -1}, 0},
        {"bitset", {0, 31}, 2147483648.0},        {"bitset", {0, 32}, 0, ERR_WRONGUSAGE},
        {"bitset", {0, -1}, 0, ERR_WRONGUSAGE},   {"bitclear", {-1, 0}, 4294967294.0},
        {"bittest", {5, 2}, 1},                   {"bittest", {5, 1}, 0},
        {"bittest", {5, 99}, 0, ERR_WRONGUSAGE},  {"shl", {1, 4}, 16},
        {"shl", {1, 32}, 0},                      {"shl", {1, 257}, 2},
        {"shl", {-1, 1}, 4294967294.0},           {"shr", {-8, 1}, 2147483644},
        {"shr", {8, -1}, 0},                      {"sar", {-8, 1}, -4},
        {"sar", {-1, 40}, -1},                    {"sar", {8, 40}, 0},
        {"sar", {4294967295.0, 1}, -1},           {"rol", {2147483649.0, 1}, 3},
        {"rol", {1, 33}, 2},                      {"rol", {1, -1}, 2147483648.0},
        {"ror", {1, 1}, 2147483648.0},            {"ror", {1, -33}, 2},
        {"ror", {1, 1, 7}, 128},                  {"rol", {1, 9, 7}, 0},
        {"rol", {0x81, 1, 7}, 3},                 {"rol", {0x1FF, 8, 7}, 255},
        {"rol", {0x8001, 1, 6}, 3},               {"ror", {1, 16, 6}, 1},
        {"ror", {1, -1, 6}, 0},                   {"rol", {1, 1, 2}, 0, ERR_WRONGUSAGE},
        {"cast", {255, 1, 7}, -1},                {"cast", {-1, 0, 6}, 65535},
        {"cast", {65535, 1, 1}, 65535},           {"cast", {4294967295.0, 1, 1}, -1},
        {"cast", {1, 1, 3}, 0, ERR_WRONGUSAGE},   {"endianswap", {258, 16}, 513},
        {"endianswap", {0x01020304, 32}, 0x04030201}, {"endianswap", {0x12345678, 16}, 0x7856},
        {"endianswap", {1, 8}, 0, ERR_WRONGUSAGE},
    });
}

}  // namespace
}  // namespace tb::stdlib::test
