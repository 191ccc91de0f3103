// Gradient options: legacy types, the angle argument, the option table with
// centre, balance, border and colour stops, and the "gradient..." keys of
// display option tables.
#include <string>
#include <vector>

#include "libs/support/gradient_options.h"
#include "image/record_fixture.h"
#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::test {
namespace {

using gfx::GradientSpec;

// One value of a script table: a number, a string, or nil.
struct Value {
    enum Kind { kNumber, kString, kNil } kind = kNumber;
    double number = 0;
    std::string text;
    Value(double n) : number(n) {}  // NOLINT: tables below read naturally
    // Lets whole numbers stand in the lists next to fractions. Without it a literal 0 could turn
    // into a double or a null string pointer equally well, and the call would be ambiguous.
    Value(int n) : number(n) {}     // NOLINT
    Value(const char* s) : kind(kString), text(s) {}
    static Value Nil() {
        // The fraction picks the number constructor, and the kind is changed afterwards. The
        // number itself is then never pushed.
        Value v(0.0);
        v.kind = kNil;
        return v;
    }
};

class GradientOptionsTest : public RecordTest {
protected:
    void Push(const Value& v) {
        if (v.kind == Value::kNumber)
            vm::PushNumber(L, v.number);
        else if (v.kind == Value::kString)
            vm::PushString(L, v.text.c_str());
        else
            vm::PushNil(L);
    }
    // A table with a 0-based list under `listKey` (when given) and fields.
    void PushTable(const std::vector<std::pair<std::string, Value>>& fields, const char* listKey = nullptr,
                   const std::vector<Value>& list = {}) {
        // Leaves exactly one table on the stack. Each SetTable takes off a key and its value, and
        // the inner list is finished before it is stored in the outer table.
        vm::NewTable(L);
        for (const auto& [key, value] : fields) {
            vm::PushString(L, key.c_str());
            Push(value);
            vm::SetTable(L, -3);
        }
        if (listKey) {
            vm::PushString(L, listKey);
            vm::NewTable(L);
            for (size_t i = 0; i < list.size(); ++i) {
                Push(list[i]);
                // The index starts at 0, so colours sit at even places and positions at odd ones.
                // Storing nil leaves a gap, which is how a list with a missing colour is made.
                vm::RawSetIndex(L, -2, int(i));
            }
            vm::SetTable(L, -3);
        }
    }
    // ParseGradient over a spec of `type` with the arguments pushed by
    // `push` (the angle is argument 1).
    uint32_t Parse(uint32_t type, const std::function<void()>& push) {
        // Starts from a fresh spec, so no stops or options of an earlier call can make a case
        // pass. The two colours are odd values that the defaults would hardly match, to show that
        // parsing keeps them.
        spec = GradientSpec{};
        spec.type = type;
        spec.startColour = 0x112233;
        spec.endColour = 0x445566;
        // The lambda below captures nothing and finds the spec through this static pointer, so it
        // has to be set before the call.
        current = this;
        return Call(
            [](vm::ScriptState* L) -> uint32_t { return libs::ParseGradient(L, 1, &current->spec); }, push);
    }
    // Here the table is argument 1, with no angle before it, and the colours are not set in
    // advance because they may come from the table.
    uint32_t ParseTags(const std::function<void()>& push) {
        spec = GradientSpec{};
        current = this;
        return Call(
            [](vm::ScriptState* L) -> uint32_t { return libs::ParseDisplayGradientTags(L, 1, &current->spec); },
            push);
    }
    static inline GradientOptionsTest* current = nullptr;
    GradientSpec spec;
};

TEST_F(GradientOptionsTest, TypesAndTheAngleArgument) {
    // Types 0 and 1 are rewritten to LINEAR with a fixed angle of 0 or 90, whatever the script
    // passes. For LINEAR the fraction is cut off, so 45.9 gives 45 and not 46. CONICAL keeps a
    // negative angle, and RADIAL drops it since a circle has no direction.
    struct Case {
        uint32_t type;
        std::vector<double> args;  // angle first
        uint32_t expectedType;
        int32_t expectedAngle;
    } cases[] = {
        {0, {}, GradientSpec::LINEAR, 0},
        {0, {30}, GradientSpec::LINEAR, 0},   // legacy horizontal ignores the angle
        {1, {}, GradientSpec::LINEAR, 90},
        {1, {30}, GradientSpec::LINEAR, 90},  // legacy vertical ignores the angle
        {GradientSpec::LINEAR, {}, GradientSpec::LINEAR, 0},
        {GradientSpec::LINEAR, {45.9}, GradientSpec::LINEAR, 45},
        {GradientSpec::CONICAL, {-30}, GradientSpec::CONICAL, -30},
        {GradientSpec::RADIAL, {45}, GradientSpec::RADIAL, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.type, [&] {
                      for (double a : c.args) vm::PushNumber(L, a);
                  }),
                  0u)
            << "type " << c.type;
        EXPECT_EQ(spec.type, c.expectedType) << "type " << c.type;
        EXPECT_EQ(spec.angle, c.expectedAngle) << "type " << c.type;
        // Without an option table there are no stops, and centre, balance and border must have
        // their defaults.
        EXPECT_EQ(spec.stopCount, 0u);
        EXPECT_EQ(spec.startColour, 0x112233u) << "colours are kept";
        EXPECT_EQ(spec.endColour, 0x445566u);
        EXPECT_EQ(spec.centreX, 0.5);
        EXPECT_EQ(spec.balance, 0.5);
        EXPECT_EQ(spec.border, 0.0);
    }
    EXPECT_EQ(Parse(9, [] {}), ERR_WRONGUSAGE) << "no such gradient";
    EXPECT_EQ(Parse(GradientSpec::LINEAR, [&] { vm::PushString(L, "steep"); }), ERR_NUMEXPECTED);
    EXPECT_EQ(Parse(GradientSpec::LINEAR,
                    [&] {
                        // The angle comes first, so the 5 stands where the option table belongs.
                        vm::PushNumber(L, 0);
                        vm::PushNumber(L, 5);
                    }),
              uint32_t(ERR_TABEXPECTED));
}

TEST_F(GradientOptionsTest, OptionTableCases) {
    const char* kColors = "colors";
    // A list holds pairs of colour and position, and it needs no stops or at least two. It ends at
    // the first missing colour: in the third case place 4 is nil, so the 0.7 and the blue pair
    // behind it are never read. A colour without a position is an error instead. Centre and border
    // are checked only for the types that use them, so LINEAR accepts a centre of 7.
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<std::pair<std::string, Value>> fields;
        bool hasList;
        std::vector<Value> list;
        uint32_t expected;
        uint32_t stops;
    } cases[] = {
        {"empty table", GradientSpec::LINEAR, {}, false, {}, 0, 0},
        {"two stops", GradientSpec::LINEAR, {}, true, {0xFF0000, 0.0, 0x0000FF, 1.0}, 0, 2},
        {"stops end at the first nil colour", GradientSpec::RADIAL, {}, true,
         {0xFF0000, 0.0, 0x00FF00, 0.5, Value::Nil(), 0.7, 0x0000FF, 1.0}, 0, 2},
        {"one stop", GradientSpec::LINEAR, {}, true, {0xFF0000, 0.5}, ERR_WRONGUSAGE, 0},
        {"empty list", GradientSpec::LINEAR, {}, true, {}, 0, 0},
        {"missing position", GradientSpec::LINEAR, {}, true, {0xFF0000, 0.0, 0x00FF00}, ERR_MISSINGPARAMTR, 0},
        {"position above 1", GradientSpec::LINEAR, {}, true, {0xFF0000, 0.0, 0x00FF00, 1.5}, ERR_WRONGUSAGE, 0},
        {"negative position", GradientSpec::LINEAR, {}, true, {0xFF0000, -0.1, 0x00FF00, 1.0}, ERR_WRONGUSAGE, 0},
        {"colour is no number", GradientSpec::LINEAR, {}, true, {"red", 0.0, 0x00FF00, 1.0}, ERR_NUMTABLEARG, 0},
        {"position is no number", GradientSpec::LINEAR, {}, true, {0xFF0000, "half", 0x00FF00, 1.0},
         ERR_NUMTABLEARG, 0},
        {"radial centre outside", GradientSpec::RADIAL, {{"centerx", 1.5}}, false, {}, ERR_WRONGUSAGE, 0},
        {"conical border outside", GradientSpec::CONICAL, {{"border", -0.5}}, false, {}, ERR_WRONGUSAGE, 0},
        {"linear ignores the centre", GradientSpec::LINEAR, {{"centerx", 7.0}}, false, {}, 0, 0},
        {"radial centre, balance, border", GradientSpec::RADIAL,
         {{"centerx", 0.25}, {"centery", 1.0}, {"balance", 0.0}, {"border", 0.75}}, false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        const uint32_t err = Parse(c.type, [&] {
            // The angle must be there for the table to count as the second argument.
            vm::PushNumber(L, 0);
            PushTable(c.fields, c.hasList ? kColors : nullptr, c.list);
        });
        EXPECT_EQ(err, c.expected) << c.what;
        // The number of stops is compared only after a success. What a failed call leaves in the
        // spec is not fixed by these tests.
        if (!err) {
            EXPECT_EQ(spec.stopCount, c.stops) << c.what;
        }
    }
    // The stops and the centre as read.
    ASSERT_EQ(Parse(GradientSpec::RADIAL,
                    [&] {
                        vm::PushNumber(L, 0);
                        PushTable({{"centerx", 0.25}, {"centery", 1.0}, {"balance", 0.0}, {"border", 0.75}}, kColors,
                                  {0xFF0000, 0.0, 0x0000FF, 1.0});
                    }),
              0u);
    // These values differ from the defaults of 0.5 and 0, so each must have come from the table.
    // They include both ends of the allowed range, 0.0 and 1.0.
    EXPECT_EQ(spec.centreX, 0.25);
    EXPECT_EQ(spec.centreY, 1.0);
    EXPECT_EQ(spec.balance, 0.0);
    EXPECT_EQ(spec.border, 0.75);
    EXPECT_EQ(spec.stops[0].colour, 0xFF0000u);
    EXPECT_EQ(spec.stops[1].colour, 0x0000FFu);
    EXPECT_EQ(spec.stops[1].position, 1.0);
    // The message names the list.
    Parse(GradientSpec::LINEAR, [&] {
        // The result is dropped because the table above already covers the code. This call only
        // makes the failure whose text is read next.
        vm::PushNumber(L, 0);
        PushTable({}, kColors, {0xFF0000, "x", 0x00FF00, 1.0});
    });
    EXPECT_EQ(kernel::ErrorText(ERR_NUMTABLEARG), "Number expected in table argument \"colors\"!");
    // A centre of the wrong type is refused by the option reader.
    EXPECT_NE(Parse(GradientSpec::RADIAL,
                    [&] {
                        // The range check is not reached here, and the test asks only for some
                        // error without fixing its code.
                        vm::PushNumber(L, 0);
                        PushTable({{"centerx", "middle"}});
                    }),
              0u);
    // The list must be a table.
    EXPECT_EQ(Parse(GradientSpec::LINEAR,
                    [&] {
                        vm::PushNumber(L, 0);
                        PushTable({{"colors", 5.0}});
                    }),
              uint32_t(ERR_TABEXPECTED));
}

TEST_F(GradientOptionsTest, SixtyFourStopsAndNoMore) {
    // 64 is the largest number of stops allowed, and 65 is the first one refused.
    for (int count : {64, 65}) {
        std::vector<Value> list;
        for (int i = 0; i < count; ++i) {
            list.emplace_back(double(i));
            // Dividing by count - 1 puts the last stop at exactly 1, for example 63 / 63. All
            // positions are then in range, and only the number of stops can cause an error.
            list.emplace_back(double(i) / (count - 1));
        }
        const uint32_t err = Parse(GradientSpec::LINEAR, [&] {
            vm::PushNumber(L, 0);
            PushTable({}, "colors", list);
        });
        if (count == 64) {
            EXPECT_EQ(err, 0u);
            EXPECT_EQ(spec.stopCount, 64u);
            // Each colour is the number of its stop, so this also shows that the last one landed
            // in the last place.
            EXPECT_EQ(spec.stops[63].colour, 63u);
        } else {
            // Too many stops have a code of their own kind here, not the ERR_WRONGUSAGE that bad
            // positions give.
            EXPECT_EQ(err, ERR_INTERNAL);
        }
    }
}

TEST_F(GradientOptionsTest, DisplayGradientKeys) {
    // The plain "centerx" is put next to "gradientcenterx" with another value, so reading the
    // wrong key would give 0.9.
    ASSERT_EQ(ParseTags([&] {
                  PushTable({{"gradientstyle", double(GradientSpec::CONICAL)},
                             {"gradientstartcolor", 0xFF0000},
                             {"gradientendcolor", 0x0000FF},
                             {"gradientangle", 30.0},
                             {"gradientcenterx", 0.1},
                             {"gradientborder", 0.2},
                             {"centerx", 0.9}},
                            "gradientcolors", {0x000000, 0.0, 0xFFFFFF, 0.5, 0x808080, 1.0});
              }),
              0u);
    EXPECT_EQ(spec.type, GradientSpec::CONICAL);
    EXPECT_EQ(spec.startColour, 0xFF0000u);
    EXPECT_EQ(spec.endColour, 0x0000FFu);
    EXPECT_EQ(spec.angle, 30);
    EXPECT_EQ(spec.centreX, 0.1) << "the plain keys are not read here";
    // The vertical centre was not given, so it keeps its default although the horizontal one was
    // set.
    EXPECT_EQ(spec.centreY, 0.5);
    EXPECT_EQ(spec.border, 0.2);
    // Six values make three pairs.
    EXPECT_EQ(spec.stopCount, 3u);

    ASSERT_EQ(ParseTags([&] { PushTable({}); }), 0u);
    EXPECT_EQ(spec.type, GradientSpec::LINEAR) << "preset";

    // Unlike ParseGradient, which turns type 1 into a vertical linear gradient, the display keys
    // do not accept the legacy types.
    EXPECT_EQ(ParseTags([&] { PushTable({{"gradientstyle", 1.0}}); }), ERR_WRONGUSAGE);
    // The centre has the same range from 0 to 1 as in the plain option table, and the rule of at
    // least two stops below holds here as well.
    EXPECT_EQ(ParseTags([&] { PushTable({{"gradientstyle", double(GradientSpec::RADIAL)},
                                         {"gradientcentery", 2.0}}); }),
              uint32_t(ERR_WRONGUSAGE));
    EXPECT_EQ(ParseTags([&] { PushTable({}, "gradientcolors", {0xFF, 0.5}); }), ERR_WRONGUSAGE);
    EXPECT_NE(ParseTags([&] { PushTable({{"gradientstartcolor", "red"}}); }), 0u);
}

}  // namespace
}  // namespace tb::test
