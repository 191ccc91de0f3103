// FormatStr and Eval.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "../conv/conv_fixture.h"
#include "common/error_codes.h"
#include "stdlib/string/eval.h"
#include "stdlib/string/format_text.h"

namespace tb::stdlib::test {
namespace {

using namespace std::string_literals;
using Arg = std::variant<double, std::string>;

// Tests text formatting and expression evaluation, first as plain C++ calls and then as script
// commands through the machine. FormatText asks a FormatArguments object for each value by
// zero-based index, so the tests can supply arguments from a list or repeat a single one. The
// Format and Eval helpers turn an error code into "err N", which lets one table column hold either
// a result or a failure. Besides the values, the tests pin down limits on conversion length,
// result size and nesting depth.
class ListArguments : public FormatArguments {
public:
    explicit ListArguments(std::vector<Arg> args) : args_(std::move(args)) {}
    // Both at() and std::get throw, so a conversion that asks for a value past the list or of the
    // wrong type fails the test instead of reading something else.
    double Number(int i) override { return std::get<double>(args_.at(size_t(i))); }
    // The view points into args_, which does not change after construction, so it stays valid for
    // as long as the list object lives.
    std::string_view String(int i) override { return std::get<std::string>(args_.at(size_t(i))); }

private:
    std::vector<Arg> args_;
};

std::string Format(const std::string& format, std::vector<Arg> args = {}) {
    ListArguments list(std::move(args));
    std::string out;
    if (uint32_t err = FormatText(format, list, &out)) return "err " + std::to_string(err);
    return out;
}

TEST(FormatStr, Conversions) {
    const std::string s150(150, 's');
    // Integer conversions drop the fraction toward zero, then limit the value: 3.99 gives 3, and
    // 1e12 under %d gives 2147483647. Under %u, 5e9 is limited to 4294967295, while -2 wraps to
    // 4294967294.
    struct Case {
        std::string format;
        std::vector<Arg> args;
        // A zero byte ends a short %s argument, so "a\0b" prints as "a", and a zero %c prints
        // nothing after its padding: "[%3c]" keeps two blanks. %q instead writes the zero byte as
        // \000 and goes on, and it ignores a width.
        std::string want;
    } cases[] = {
        {"%5.2f", {3.14159}, " 3.14"},
        {"%-4d|", {7.0}, "7   |"},
        {"%05d", {-42.0}, "-0042"},
        {"%d", {3.99}, "3"},
        {"%d", {-3.99}, "-3"},
        {"%d", {1e12}, "2147483647"},
        {"%i", {NAN}, "0"},
        {"%x", {255.0}, "ff"},
        {"%x", {-1.0}, "ffffffff"},
        {"%X", {255.0}, "FF"},
        {"%#x", {255.0}, "0xff"},
        {"%o", {8.0}, "10"},
        {"%u", {-2.0}, "4294967294"},
        {"%u", {5e9}, "4294967295"},
        {"%c", {65.0}, "A"},
        {"[%c]", {0.0}, "[]"},
        {"[%3c]", {0.0}, "[  ]"},
        {"%c", {233.0}, "\xe9"},
        {"%e", {12345.678}, "1.234568e+04"},
        {"%E", {0.0}, "0.000000E+00"},
        {"%g", {0.0001}, "0.0001"},
        {"%G", {1e-10}, "1E-10"},
        {"%+.3f", {2.0}, "+2.000"},
        {"% d", {5.0}, " 5"},
        {"%f", {INFINITY}, "inf"},
        {"%5.1f", {-INFINITY}, " -inf"},
        {"%f", {NAN}, "nan"},
        {"%s|%s", {"ab"s, "cd"s}, "ab|cd"},
        {"%5s|", {"ab"s}, "   ab|"},
        {"%-5s|", {"ab"s}, "ab   |"},
        {"%.1s", {"ab"s}, "a"},
        {"%s", {"a\0b"s}, "a"},
        {"%s", {s150 + "\0x"s}, s150 + "\0x"s},  // 100 bytes or more without a precision: whole
        {"%99s", {s150}, s150},
        {"%99.99s", {s150}, std::string(99, 's')},
        {"100%%", {}, "100%"},
        {"a\0b%d"s, {1.0}, "a\0b1"s},
        {"%q", {"a\"b\\c\nd\0e"s}, "\"a\\\"b\\\\c\\\nd\\000e\""},
        {"%10q", {"x"s}, "\"x\""},
        {"%d %s", {1.0, "x"s, 5.0}, "1 x"},  // arguments left over are ignored
        {"%99.99f", {1e308}, ""},           // checked below: the widest conversion
    };
    for (const Case& c : cases) {
        if (c.format == "%99.99f") continue;
        EXPECT_EQ(Format(c.format, c.args), c.want) << c.format;
    }
    const std::string widest = Format("%99.99f", {1e308});
    // 1e308 has 309 digits before the point; with the point and 99 decimals that makes 409
    // characters, already wider than the field of 99, so the width adds no padding.
    ASSERT_EQ(widest.size(), 309u + 1 + 99);
    EXPECT_EQ(widest.substr(0, 4), "1000");
}

TEST(FormatStr, BadFormats) {
    // Refused are widths and precisions of three digits, letters such as a, p and n, length
    // modifiers, formats that end inside a conversion, and overlong runs of flags.
    const char* bad[] = {"%100d", "%.100f", "%a", "%p", "%n", "%", "abc%", "%5", "%5.", "%ld", "%hd", "%$d",
                         "%----------------------d", "%-+ #0-+ #0-+ #0-+ #0d"};
    for (const char* f : bad) EXPECT_EQ(Format(f, {1.0}), "err " + std::to_string(ERR_WRONGUSAGE)) << f;
    // 18 characters of flags, width and precision are still allowed.
    EXPECT_EQ(Format("%--------------99.9d|", {1.0}).size(), 100u);
    // One more flag makes 19 characters between the percent sign and the letter, one above the
    // limit. The accepted format before it gave 99 characters of field plus the bar.
    EXPECT_EQ(Format("%---------------99.9d", {1.0}), "err " + std::to_string(ERR_WRONGUSAGE));
    // A point without digits means precision 0, and the tie at 2.5 rounds to the even digit 2.
    EXPECT_EQ(Format("%.f", {2.5}), "2");
}

// Every piece is checked before it is appended: the result may be as long as
// the longest input or 256 MiB, so many copies of one long argument (which
// cost the script nothing) are refused instead of built.
class SameArgument : public FormatArguments {
public:
    // Every index answers with the same view, so hundreds of conversions share one string in
    // memory. The caller's string must outlive this object.
    explicit SameArgument(std::string_view s) : s_(s) {}
    double Number(int) override { return 1; }
    std::string_view String(int) override { return s_; }

private:
    std::string_view s_;
};

TEST(FormatStr, RefusesAnOversizedResult) {
    const std::string mib(size_t(1) << 20, 'm');
    const std::string quotes(size_t(1) << 20, '"');  // doubles when quoted
    // 300 copies of 1 MiB pass the 256 MiB limit, and so do 130 quoted copies, since each doubles
    // to 2 MiB plus its two enclosing quotes. Two quoted copies stay far below it and give 2 *
    // (2097152 + 2) = 4194308 bytes.
    struct Case {
        const char* conversion;
        const std::string* argument;
        int count;
        size_t want;  // 0: refused
    } cases[] = {
        {"%s", &mib, 300, 0},
        {"%s", &mib, 20, size_t(20) << 20},
        {"%q", &quotes, 130, 0},
        {"%q", &quotes, 2, 2 * ((size_t(2) << 20) + 2)},
    };
    for (const Case& c : cases) {
        std::string format;
        for (int i = 0; i < c.count; ++i) format += c.conversion;
        SameArgument args(*c.argument);
        std::string out;
        const uint32_t err = FormatText(format, args, &out);
        // For a refused format only the error is compared; nothing is assumed about what the
        // output string holds by then.
        if (c.want) {
            EXPECT_EQ(err, 0u) << c.conversion << c.count;
            EXPECT_EQ(out.size(), c.want) << c.conversion << c.count;
        } else {
            EXPECT_EQ(err, ERR_MEM) << c.conversion << c.count;
        }
    }
}

class FormatCommandTest : public ConvTest {};

// The machine converts between numbers and strings here: "12" satisfies %d and the number 3
// satisfies %s. A missing or unconvertible argument gives the error of the type the conversion
// wanted, while a missing format string is ERR_MISSINGPARAMTR.
TEST_F(FormatCommandTest, ArgumentsAreCheckedByIndex) {
    ASSERT_EQ(Call("formatstr", [&] {
                  vm::PushString(L, "%d-%s");
                  vm::PushString(L, "12");
                  vm::PushNumber(L, 3);
              }),
              0u);
    EXPECT_EQ(Str(1), "12-3");
    EXPECT_EQ(Call("formatstr", [&] { vm::PushString(L, "%d"); }), ERR_NUMEXPECTED);
    EXPECT_EQ(Call("formatstr", [&] {
                  vm::PushString(L, "%s");
                  vm::NewTable(L);
              }),
              uint32_t(ERR_STREXPECTED));
    EXPECT_EQ(Call("formatstr", [&] { vm::PushString(L, "%y"); }), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("formatstr", [] {}), ERR_MISSINGPARAMTR);
}

std::string Eval(const std::string& text, std::vector<EvalVariable> vars = {}) {
    double v = 0;
    if (uint32_t err = EvaluateExpression(text, vars, &v)) return "err " + std::to_string(err);
    char buf[64];
    // Fourteen significant digits hide the rounding error of binary fractions: the square root of
    // 2 times itself is slightly above 2 as a double but prints as "2".
    std::snprintf(buf, sizeof buf, "%.14g", v);
    return buf;
}

TEST(Eval, PrecedenceAndOperators) {
    // Bit operators work on 32 unsigned bits, so -1 >> 28 is 15. Only the low byte of a shift
    // count matters: 257 shifts by 1, while 32 and -1 (taken as 255) shift everything out. The
    // complement treats a negative operand as 0, so ~-5 equals ~0.
    struct Case {
        const char* text;
        // "and" and "or" answer with one of their operands, not with 0 or 1: 3 or 5 is 3, and 3
        // and 5 is 5. "not" binds tighter than a sum, so not 1 + 1 is 0 + 1 = 1.
        std::string want;
    } cases[] = {
        {"2 + 3 * 4", "14"},      {"(2 + 3) * 4", "20"},   {"2 ^ 3 ^ 2", "512"},    {"-2 ^ 2", "-4"},
        {"2 ^ -1", "0.5"},        {"- - 3", "3"},           {"10 - 4 - 3", "3"},     {"100 / 10 / 5", "2"},
        {"7 \\ 2", "3"},          {"-7 \\ 2", "-3"},        {"-7 % 2", "-1"},        {"7 % -2", "1"},
        {"7.9 \\ 2.9", "3"},      {"-2147483648 \\ -1", "2147483648"},               {"$FF & 15", "15"},
        {"0xff | $100", "511"},   {"1 << 4", "16"},         {"1 << 32", "0"},        {"1 << 31", "2147483648"},
        {"-1 >> 28", "15"},       {"1 << 257", "2"},        {"1 << -1", "0"},        {"~0", "4294967295"},
        {"~-5", "4294967295"},    {"5 ~ 3", "6"},           {"-1 & 5", "5"},         {"1 <= 2", "1"},
        {"1<=2", "1"},            {"2>=3", "0"},            {"2<>3", "1"},           {"2=2", "1"},
        {"1<2", "1"},             {"3>2", "1"},             {"0 or 5", "5"},         {"3 or 5", "3"},
        {"3 and 5", "5"},         {"0 and 5", "0"},         {"not 3", "0"},          {"NOT 0", "1"},
        {"Not 0 AND 2", "2"},     {"1 + 2 = 3 and 4", "4"}, {"1 | 2 + 1", "3"},      {"2 * 3 ^ 2", "18"},
        {"not 1 + 1", "1"},       {"1e3 + .5e1", "err 1024"}, {"1.5e2", "150"},      {"  \t7  ", "7"},
        {"8 / 0.5", "16"},        {"(((1)))", "1"},         {"2 ^ 0.5 * 2 ^ 0.5", "2"},
        {"1e308 * 10", "inf"},    {"0 - 1e308 * 10", "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.text), c.want) << c.text;
}

// Operator words count only as whole words: "andy" is an unknown name and "1 and2" has no operator
// after the 1. A zero byte does not end the text, so "1\0 2" is an error and not 1. The divisor
// 0.5 is cut to 0 before the division, hence ERR_ZERODIVISION.
TEST(Eval, Errors) {
    struct Case {
        std::string text;
        uint32_t err;
    } cases[] = {
        {"5 \\ 0.5", ERR_ZERODIVISION}, {"1 / 0", ERR_ZERODIVISION},  {"1 % 0", ERR_ZERODIVISION},
        {"(1 + 2", ERR_UNMPARENTHESES}, {"1 2", ERR_SYNTAXERROR},      {"", ERR_VALUEEXPECTED},
        {"1 .. 2", ERR_WRONGOPCST},     {"1 +", ERR_VALUEEXPECTED},    {"1 + )", ERR_VALUEEXPECTED},
        {"1)", ERR_SYNTAXERROR},        {"$", ERR_SYNTAXERROR},        {"0xg", ERR_SYNTAXERROR},
        {"x", ERR_VALUEEXPECTED},       {"1\0 2"s, ERR_SYNTAXERROR},   {"andy", ERR_VALUEEXPECTED},
        {"1 and2", ERR_SYNTAXERROR},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.text), "err " + std::to_string(c.err)) << c.text;

    // Deep nesting of every recursive form is a syntax error, not a crash.
    for (const std::string& unit : {"("s, "-"s, "not "s, "~"s}) {
        // For "(" the expected error is ERR_SYNTAXERROR and not ERR_UNMPARENTHESES, which shows
        // that the depth limit acts before the parser reaches the end and misses the closing
        // signs.
        std::string deep;
        for (int i = 0; i < 100000; ++i) deep += unit;
        EXPECT_EQ(Eval(deep + "1"), "err " + std::to_string(ERR_SYNTAXERROR)) << unit;
    }
    // The power operator groups from the right, so every "^1" goes one level deeper, unlike the
    // sums below.
    std::string powers = "2";
    for (int i = 0; i < 100000; ++i) powers += "^1";
    EXPECT_EQ(Eval(powers), "err " + std::to_string(ERR_SYNTAXERROR));
    // Left-associative chains of any length stay flat.
    std::string sums = "0";
    for (int i = 0; i < 100000; ++i) sums += "+1";
    EXPECT_EQ(Eval(sums), "100000");
    // 500 levels must still evaluate, so the depth limit has to stay above that.
    std::string nested = "1";
    for (int i = 0; i < 500; ++i) nested = "(" + nested + ")";
    EXPECT_EQ(Eval(nested), "1");
}

// Names are matched without regard to case and read to their full length: x2 is its own variable,
// not x followed by 2. In "andy and x" only the middle word is an operator, which gives 7 and 2 =
// 2.
TEST(Eval, Variables) {
    const std::vector<EvalVariable> vars = {{"x", 2}, {"long_name$!", 10}, {"x2", 5}, {"andy", 7}};
    EXPECT_EQ(Eval("X + 1", vars), "3");
    EXPECT_EQ(Eval("x2 * x", vars), "10");
    EXPECT_EQ(Eval("LONG_NAME$! - x", vars), "8");
    EXPECT_EQ(Eval("andy and x", vars), "2");
    EXPECT_EQ(Eval("xx", vars), "err " + std::to_string(ERR_VALUEEXPECTED));
    EXPECT_TRUE(IsValidEvalName("_a1$!"));
    // A name may have up to 64 characters; 65 are refused below. "$" may appear inside a name but
    // not start it, and bytes outside ASCII are refused.
    EXPECT_TRUE(IsValidEvalName(std::string(64, 'v')));
    for (const std::string& bad : {""s, "1x"s, "$x"s, "a-b"s, "a b"s, std::string(65, 'v'), "\xe9t\xe9"s})
        EXPECT_FALSE(IsValidEvalName(bad)) << bad;
}

class EvalCommandTest : public ConvTest {};

TEST_F(EvalCommandTest, OptionsTable) {
    // The callback must leave exactly one value on the stack, because SetField then addresses the
    // options table right below it as -2.
    auto withVariables = [&](std::function<void()> pushList) {
        return Call("eval", [&] {
            vm::PushString(L, "x * y + 1");
            vm::NewTable(L);
            pushList();
            SetField(-2, "variables");
        });
    };
    // Builds a closure that pushes one entry of the list. A null name or a NaN value leaves that
    // field out of the table, which is how the cases below get incomplete entries. Name and value
    // are captured by copy because the closure runs after this call has returned.
    auto variable = [&](const char* name, double value) {
        return [=, this] {
            vm::NewTable(L);
            if (name) {
                vm::PushString(L, name);
                SetField(-2, "name");
            }
            if (!std::isnan(value)) {
                vm::PushNumber(L, value);
                SetField(-2, "value");
            }
        };
    };
    // The entry "Y" serves the y of the expression, so the result is 3 * 4 + 1 = 13.
    ASSERT_EQ(withVariables([&] { PushList({variable("x", 3), variable("Y", 4)}); }), 0u);
    EXPECT_EQ(Num(1), 13);
    ASSERT_EQ(withVariables([&] { PushList({variable("x", 3), variable("y", NAN)}); }), 0u);
    EXPECT_EQ(Num(1), 1);  // an absent value is 0
    EXPECT_EQ(withVariables([&] { PushList({variable("1x", 3)}); }), ERR_WRONGUSAGE);
    EXPECT_EQ(withVariables([&] { PushList({variable(nullptr, 3)}); }), ERR_WRONGUSAGE);
    // An entry that is a number instead of a table is refused with the same error as a bad or
    // missing name.
    EXPECT_EQ(withVariables([&] { PushList({V(3)}); }), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("eval", [&] { vm::PushString(L, "2+2"); }), 0u);
    EXPECT_EQ(Num(1), 4);
    EXPECT_EQ(Call("eval", [&] { vm::PushString(L, "1<=2 and 1 .. 2"); }), ERR_WRONGOPCST);
}

}  // namespace
}  // namespace tb::stdlib::test
