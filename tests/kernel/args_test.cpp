// Argument checks and option-table helpers on a real VM stack.
#include <cmath>
#include <functional>
#include <string>

#include "kernel/args.h"
#include "kernel/script_errors.h"
#include "kernel_fixture.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::kernel::test {
namespace {

// Runs the argument helpers on real stack frames. The applet version starts at zero for each test,
// which CheckArgs treats as no applet loaded.
class ArgsTest : public ScriptKernelTest {
protected:
    void SetUp() override {
        ScriptKernelTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        SetAppletVersion(0, 0, 0);
    }
    void TearDown() override {
        // The version outlives the test, so it is cleared again for the next one.
        SetAppletVersion(0, 0, 0);
        ScriptKernelTest::TearDown();
    }
    // Runs fn with a fresh frame holding exactly the pushed arguments, the
    // way a command sees them; returns 0 or the raised code.
    uint32_t Run(const std::function<void()>& push, const std::function<void()>& fn) {
        // RunProtected takes a plain function and a data pointer, so this lambda captures nothing
        // and the real work travels through the pointer.
        auto body = [](vm::ScriptState*, void* data) {
            (*static_cast<const std::function<void()>*>(data))();
        };
        // Emptying the stack first makes the first pushed value argument 1. When fn raises, the
        // rest of it is skipped, and variables it captured by reference keep what they held by
        // then.
        std::function<void()> all = [&] {
            vm::SetStackTop(L, 0);
            push();
            fn();
        };
        return vm::RunProtected(L, body, &all, vm::SaveStack(L, L->top), 0);
    }
    uint32_t RunWith(const std::function<void()>& push, const std::function<void()>& fn) {
        return Run(push, fn);
    }
    // Pushes a table {key = value-pushed-by-f}.
    void PushOptions(const char* key, const std::function<void()>& pushValue) {
        // The key and the value lie above the table, which puts it at -3. SetTable pops both and
        // leaves the table as argument 1, so pushValue must push exactly one value.
        vm::NewTable(L);
        vm::PushString(L, key);
        pushValue();
        vm::SetTable(L, -3);
    }
};

TEST_F(ArgsTest, ArgumentCounts) {
    // A max of -1 means no upper limit, so nine arguments pass with {1, -1}. Both limits are
    // inclusive: three arguments fit {2, 3} but are one too many for {1, 2}.
    struct Case {
        int32_t min, max, n;
        uint32_t error;
    } cases[] = {
        {0, 0, 0, 0},
        {0, 0, 1, ERR_TOOMANYARGS},
        {1, -1, 9, 0},
        {2, 3, 1, ERR_MISSINGPARAMTR},
        {2, 3, 3, 0},
        {1, 2, 3, ERR_TOOMANYARGS},
        {0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " with " << c.n);
        const uint32_t r = Run([&] { for (int i = 0; i < c.n; ++i) vm::PushNumber(L, i); },
                               [&] { CheckArgs(L, c.min, c.max, 0, 0); });
        EXPECT_EQ(r, c.error);
    }
    EXPECT_EQ(ErrorText(ERR_TOOMANYARGS), "Too many arguments for this function!");
}

TEST_F(ArgsTest, AppletVersion) {
    // Asks for version 6.0 with no arguments on the stack, so the version alone can make it raise.
    auto check = [&] { return Run([] {}, [&] { CheckArgs(L, 0, 0, 6, 0); }); };
    EXPECT_EQ(check(), 0u);  // no applet loaded
    SetAppletVersion(1, 6, 1);
    EXPECT_EQ(check(), 0u);
    // 5.9 is below the 6.0 asked for.
    SetAppletVersion(1, 5, 9);
    EXPECT_EQ(check(), ERR_OLDAPPLET);
    EXPECT_EQ(ErrorText(ERR_OLDAPPLET),
              "This functionality is only available to applets compiled by Tamberlyn 6.0 or higher!");
    // The applet is still 5.9. The minor number is compared as a whole number, so 5.10 is newer
    // than 5.9 and is not met.
    EXPECT_EQ(RequireAppletVersion(5, 9), 1);
    EXPECT_EQ(RequireAppletVersion(5, 10), 0);
}

// One row of the table below. When error is set, value and wasPercent are not looked at.
struct PercentCase {
    const char* text;  // nullptr: the number 7
    // What a percentage is taken of: "150%" of 640 gives 960 with wasPercent 0. With 0 there is
    // nothing to take it of, so "50%" stays the fraction 0.5 and wasPercent is 1.
    int32_t total;
    // Lifts the upper limit of 100 but not the lower one: "-5%" fails even when this is set.
    int32_t allowOver100;
    uint32_t error;
    double value;
    int32_t wasPercent;
};

TEST_F(ArgsTest, NumbersOrPercentages) {
    const PercentCase cases[] = {
        {"150%", 640, 1, 0, 960, 0},
        {"150%", 640, 0, ERR_PERCENTFORMAT, 0, 0},
        {"50%", 0, 0, 0, 0.5, 1},
        {"12.5%", 200, 0, 0, 25, 0},
        {"100%", 0, 0, 0, 1, 1},
        {"50", 640, 0, 0, 50, 0},
        {"50 %", 640, 0, 0, 50, 0},  // the '%' must follow the number directly
        {"-5%", 100, 1, ERR_PERCENTFORMAT, 0, 0},
        {"abc", 100, 0, ERR_PERCENTFORMAT, 0, 0},
        {"inf%", 100, 1, ERR_PERCENTFORMAT, 0, 0},
        {"nan", 100, 1, ERR_PERCENTFORMAT, 0, 0},
        {nullptr, 640, 0, 0, 7, 0},
    };
    for (const PercentCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "number");
        // Starting at -1, a value the table does not expect, shows that both outputs were written.
        double value = -1;
        int32_t wasPercent = -1;
        const uint32_t r = Run(
            [&] {
                // The nil moves the tested value to argument 2, so the error check below proves
                // that the reported number is the index asked for.
                vm::PushNil(L);
                if (c.text) vm::PushString(L, c.text);
                else vm::PushNumber(L, 7);
            },
            [&] { value = GetNumOrPercentArg(L, 2, c.total, c.allowOver100, &wasPercent); });
        EXPECT_EQ(r, c.error);
        if (c.error) {
            EXPECT_EQ(GetErrorNumArg(), 2);
            continue;
        }
        EXPECT_DOUBLE_EQ(value, c.value);
        EXPECT_EQ(wasPercent, c.wasPercent);
    }
    double value = -1;
    // A nil argument reads as 0, and the wasPercent pointer may be null.
    EXPECT_EQ(Run([&] { vm::PushNil(L); }, [&] { value = GetNumOrPercentArg(L, 1, 0, 0, nullptr); }), 0u);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Run([&] { vm::NewTable(L); }, [&] { GetNumOrPercentArg(L, 1, 0, 0, nullptr); }),
              uint32_t(ERR_STRORNUM));
    // Unlike nil, an argument that is not there at all raises.
    EXPECT_EQ(Run([] {}, [&] { GetNumOrPercentArg(L, 3, 0, 0, nullptr); }), ERR_STRORNUM);
    EXPECT_EQ(ErrorText(ERR_STRORNUM), "String or number expected in argument 3!");
}

TEST_F(ArgsTest, ObjectIds) {
    int object = 0;
    ObjectID id;
    OptionalID opt;
    // A pointer is taken as the handle, and the id is then 0.
    EXPECT_EQ(Run([&] { vm::PushPointer(L, &object); }, [&] { GetObjectIDArg(&id, L, 1); }), 0u);
    EXPECT_EQ(id.id, 0);
    EXPECT_EQ(id.handle, &object);
    // Fractions are cut towards zero, so -3.9 gives -3. Numbers outside 32 bits stop at the
    // nearest limit, numeric strings are converted, and nil counts as 0.
    struct Case {
        std::function<void()> push;
        int32_t id;
    } numbers[] = {
        {[&] { vm::PushNumber(L, 3.9); }, 3},
        {[&] { vm::PushNumber(L, -3.9); }, -3},
        {[&] { vm::PushNumber(L, 1e12); }, INT32_MAX},
        {[&] { vm::PushNumber(L, -1e12); }, INT32_MIN},
        {[&] { vm::PushString(L, "12"); }, 12},
        {[&] { vm::PushNil(L); }, 0},
    };
    for (const Case& c : numbers) {
        EXPECT_EQ(Run(c.push, [&] { GetObjectIDArg(&id, L, 1); }), 0u);
        EXPECT_EQ(id.id, c.id);
        // The pointer case above left &object in id, so the first round shows that reading a
        // number clears the old handle.
        EXPECT_EQ(id.handle, nullptr);
    }
    EXPECT_EQ(Run([&] { vm::NewTable(L); }, [&] { GetObjectIDArg(&id, L, 1); }), ERR_NUMEXPECTED);
    EXPECT_EQ(GetErrorNumArg(), 1);

    EXPECT_EQ(Run([&] { vm::PushNil(L); }, [&] { GetOptionalIDArg(&opt, L, 1); }), 0u);
    EXPECT_EQ(opt.id, 0);
    // wasNil separates a nil from a plain 0, as both give the id 0.
    EXPECT_EQ(opt.wasNil, 1);
    EXPECT_EQ(Run([&] { vm::PushNumber(L, 5); }, [&] { GetOptionalIDArg(&opt, L, 1); }), 0u);
    EXPECT_EQ(opt.id, 5);
    EXPECT_EQ(opt.wasNil, 0);
    // The argument is optional in the sense that it may be nil; leaving it out still raises.
    EXPECT_EQ(Run([] {}, [&] { GetOptionalIDArg(&opt, L, 1); }), ERR_NUMEXPECTED);
    EXPECT_EQ(Run([&] { vm::PushString(L, "x"); vm::PushString(L, "y"); }, [&] { GetOptionalIDArg(&opt, L, 2); }),
              uint32_t(ERR_NUMEXPECTED));
    EXPECT_EQ(ErrorText(ERR_NUMEXPECTED), "Number expected in argument 2!");
}

TEST_F(ArgsTest, ConstantReferences) {
    const std::string name64(64, 'k');
    // This name stays below the table while the table is filled, and the last SetTable for it
    // stores the pair in the registry.
    vm::PushString(L, "constants");
    vm::NewTable(L);
    vm::PushString(L, "abc");
    vm::PushNumber(L, 5);
    vm::SetTable(L, -3);
    vm::PushString(L, "name");
    vm::PushString(L, "text");
    vm::SetTable(L, -3);
    vm::PushString(L, name64.c_str());
    vm::PushNumber(L, 64);
    vm::SetTable(L, -3);
    vm::SetTable(L, vm::REGISTRY_INDEX);
    vm::PushString(L, "userconstants");
    vm::NewTable(L);
    // The punctuation and the digit show what a name may contain after its first character.
    vm::PushString(L, "mine_$!2");
    vm::PushNumber(L, 7);
    vm::SetTable(L, -3);
    vm::SetTable(L, vm::REGISTRY_INDEX);
    // Taken once both tables are stored; every parse below has to leave the stack at this height.
    const int top = vm::GetStackTop(L);

    // Names are matched in lower case, and consumed includes the '#': "#ABC(" stops at the bracket
    // after 4 characters. Of the 70 letters, 64 are used, giving 65 consumed and the constant with
    // the 64 character name. A digit cannot start a name, and a text without '#' is wrong usage.
    struct Case {
        std::string text;
        uint32_t error;
        uint32_t consumed;
        double number;
        const char* string;
    } cases[] = {
        {"#ABC(", 0, 4, 5, nullptr},
        {"#Name", 0, 5, 0, "text"},
        {"#MINE_$!2 rest", 0, 9, 7, nullptr},
        {"#" + std::string(70, 'K'), 0, 65, 64, nullptr},
        {"#1abc", ERR_SYNTAXERROR, 0, 0, nullptr},
        {"#", ERR_SYNTAXERROR, 0, 0, nullptr},
        {"abc", ERR_WRONGUSAGE, 0, 0, nullptr},
        {"#zzz", ERR_FINDCST, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t consumed = 0;
        const char* s = nullptr;
        double n = 0;
        // The error comes back as the result and is not raised, so no protected frame is needed
        // here.
        EXPECT_EQ(ParseConstantRef(L, c.text.c_str(), &consumed, &s, &n), c.error);
        EXPECT_EQ(vm::GetStackTop(L), top);
        if (c.error) continue;
        EXPECT_EQ(consumed, c.consumed);
        // One of the two outputs is filled: a string constant leaves n at 0, and a number leaves s
        // null.
        EXPECT_EQ(n, c.number);
        if (c.string) EXPECT_STREQ(s, c.string);
        else EXPECT_EQ(s, nullptr);
    }
}

TEST_F(ArgsTest, SetFieldsAndReadThemBack) {
    int object = 0;
    ObjectID handle{0, &object};
    ObjectID number{42, nullptr};
    int32_t i = 0, found = 0;
    uint32_t u = 0;
    double d = 0;
    char text[8];
    ObjectID id;
    const uint32_t r = Run([&] { vm::NewTable(L); },
                           [&] {
                               SetFieldInt(L, "int", -5);
                               SetFieldUInt(L, "uint", 0xFFFFFFFFu);
                               SetFieldDouble(L, "double", 2.5);
                               SetFieldStr(L, "str", "a long text");
                               // Setting a null string leaves the field nil, so reading it further
                               // down finds nothing.
                               SetFieldStr(L, "none", nullptr);
                               SetFieldID(L, "handle", &handle);
                               SetFieldID(L, "number", &number);
                               // The setters must clean up after themselves, leaving the table
                               // alone on the stack. A failure here leaves the lambda but not the
                               // test, so the checks after Run still execute.
                               ASSERT_EQ(vm::GetStackTop(L), 1);
                               EXPECT_EQ(GetFieldNum(L, 1, "int", &i, &found), 1);
                               // This value does not fit a signed 32-bit integer, hence the
                               // unsigned reader.
                               EXPECT_EQ(GetFieldInteger(L, 1, "uint", &u, nullptr), 1);
                               EXPECT_EQ(GetFieldDouble(L, 1, "double", &d, nullptr), 1);
                               EXPECT_EQ(GetFieldStr(L, 1, "str", text, sizeof text, nullptr), 1);
                               EXPECT_EQ(GetFieldID(L, 1, "handle", &id, nullptr), 1);
                               EXPECT_EQ(id.handle, &object);
                               EXPECT_EQ(GetFieldID(L, 1, "number", &id, nullptr), 1);
                               EXPECT_EQ(id.id, 42);
                               // The read before this one stored a pointer in the same id, so it
                               // must have been cleared.
                               EXPECT_EQ(id.handle, nullptr);
                               // nil and missing fields are absent and leave the defaults.
                               char untouched[4] = "def";
                               int32_t keep = 77, keepFound = 0;
                               EXPECT_EQ(GetFieldStr(L, 1, "none", untouched, sizeof untouched, &keepFound), 0);
                               EXPECT_EQ(GetFieldNum(L, 1, "missing", &keep, &keepFound), 0);
                               EXPECT_STREQ(untouched, "def");
                               EXPECT_EQ(keep, 77);
                               EXPECT_EQ(keepFound, 0);
                               EXPECT_EQ(vm::GetStackTop(L), 1);
                           });
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_EQ(d, 2.5);
    // The 8 byte buffer takes 7 characters and the terminator.
    EXPECT_STREQ(text, "a long ");  // cut to the caller's buffer
}

TEST_F(ArgsTest, IntegerFieldsKeep32Bits) {
    // Negative numbers keep their signed bit pattern, so -1 becomes 0xFFFFFFFF. Values out of
    // range stop at the limits: 5e9 at the unsigned maximum, -5e9 at the signed minimum,
    // 0x80000000. Fractions are dropped, so -0.5 gives 0.
    struct Case {
        double value;
        uint32_t expected;
    } cases[] = {{-1, 0xFFFFFFFFu}, {4294967295.0, 0xFFFFFFFFu}, {5e9, 0xFFFFFFFFu},
                 {-5e9, 0x80000000u}, {16.7, 16}, {-0.5, 0}};
    for (const Case& c : cases) {
        // Starts at 1, which no case expects, so that a result of 0 is known to have been written.
        uint32_t out = 1;
        EXPECT_EQ(Run([&] { PushOptions("color", [&] { vm::PushNumber(L, c.value); }); },
                      [&] { GetFieldInteger(L, 1, "color", &out, nullptr); }),
                  0u);
        EXPECT_EQ(out, c.expected) << c.value;
    }
}

TEST_F(ArgsTest, WrongFieldTypesNameTheKey) {
    struct Case {
        // Each reader is given a table as the value of "width", which is neither a number nor a
        // string.
        std::function<void()> read;
        uint32_t error;
    } cases[] = {
        {[&] { int32_t o; GetFieldNum(L, 1, "width", &o, nullptr); }, ERR_NUMTABLEARG},
        {[&] { uint32_t o; GetFieldInteger(L, 1, "width", &o, nullptr); }, ERR_NUMTABLEARG},
        {[&] { double o; GetFieldDouble(L, 1, "width", &o, nullptr); }, ERR_NUMTABLEARG},
        {[&] { ObjectID o; GetFieldID(L, 1, "width", &o, nullptr); }, ERR_NUMTABLEARG},
        {[&] { char o[8]; GetFieldStr(L, 1, "width", o, sizeof o, nullptr); }, ERR_STRTABLEARG},
        {[&] { int32_t o; GetFieldNumOrPercent(L, 1, "width", &o, 0, nullptr); }, ERR_NUMTABLEARG},
    };
    for (const Case& c : cases) {
        // Cleared so that the key left by the case before cannot satisfy the check.
        SetErrorArg("");
        EXPECT_EQ(Run([&] { PushOptions("width", [&] { vm::NewTable(L); }); }, c.read), c.error);
        EXPECT_STREQ(GetErrorArg(), "width");
    }
    EXPECT_EQ(ErrorText(ERR_NUMTABLEARG), "Number expected in table argument \"width\"!");
}

TEST_F(ArgsTest, PercentFields) {
    // A percentage comes back negative and a plain size positive: "50%" gives -50 and "320.7"
    // gives 320. Its fraction is dropped before the limit applies, so "100.5%" passes as -100
    // while "101%" needs allowOver100. A percentage below zero is refused either way.
    struct Case {
        std::function<void()> push;
        int32_t allowOver100;
        uint32_t error;
        int32_t value;
    } cases[] = {
        {[&] { vm::PushString(L, "50%"); }, 0, 0, -50},
        {[&] { vm::PushString(L, "100.5%"); }, 0, 0, -100},
        {[&] { vm::PushString(L, "101%"); }, 0, ERR_PERCENTFORMATSTR, 0},
        {[&] { vm::PushString(L, "101%"); }, 1, 0, -101},
        {[&] { vm::PushString(L, "-1%"); }, 1, ERR_PERCENTFORMATSTR, 0},
        {[&] { vm::PushString(L, "wide"); }, 0, ERR_PERCENTFORMATSTR, 0},
        {[&] { vm::PushString(L, "320.7"); }, 0, 0, 320},
        {[&] { vm::PushNumber(L, 640); }, 0, 0, 640},
    };
    for (const Case& c : cases) {
        int32_t out = 0;
        const uint32_t r = Run([&] { PushOptions("width", c.push); },
                               [&] { GetFieldNumOrPercent(L, 1, "width", &out, c.allowOver100, nullptr); });
        EXPECT_EQ(r, c.error);
        if (!c.error) {
            EXPECT_EQ(out, c.value);
        }
    }
    EXPECT_EQ(ErrorText(ERR_PERCENTFORMATSTR), "Invalid percent format in table field width!");

    double value = 0;
    int32_t wasPercent = 0, found = 0;
    // With zeros passed, the percentage stays a fraction, as in the argument version with a total
    // of 0.
    EXPECT_EQ(Run([&] { PushOptions("x", [&] { vm::PushString(L, "25%"); }); },
                  [&] { GetFieldPercent(L, 1, "x", 0, 0, &value, &wasPercent, &found); }),
              0u);
    EXPECT_EQ(value, 0.25);
    EXPECT_EQ(wasPercent, 1);
    EXPECT_EQ(found, 1);
}

TEST_F(ArgsTest, RectFields) {
    auto rect = [&](std::initializer_list<double> values, bool withString) {
        // Copying an initializer_list does not copy its numbers. The returned function must
        // therefore run within the expression that created it, as it does when passed straight to
        // PushOptions.
        return [this, values, withString] {
            vm::NewTable(L);
            // The rectangle's entries are numbered from 0 to 3.
            int i = 0;
            for (double v : values) {
                vm::PushNumber(L, v);
                // The table lies just below the value, at -2, and the value is popped.
                vm::RawSetIndex(L, -2, i++);
            }
            if (withString) {
                // Fills the fourth entry after three numbers, so the rectangle is complete but its
                // last entry has the wrong type.
                vm::PushString(L, "x");
                vm::RawSetIndex(L, -2, 3);
            }
        };
    };
    double out[4] = {0, 0, 0, 0};
    EXPECT_EQ(Run([&] { PushOptions("clip", rect({1, 2, 3, 4}, false)); },
                  [&] { GetFieldRect(L, 1, "clip", out, nullptr); }),
              0u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    // With three numbers, entry 3 is absent, which counts as a missing parameter and not as a
    // wrong type.
    EXPECT_EQ(Run([&] { PushOptions("clip", rect({1, 2, 3}, false)); },
                  [&] { GetFieldRect(L, 1, "clip", out, nullptr); }),
              uint32_t(ERR_MISSINGPARAMTR));
    EXPECT_EQ(Run([&] { PushOptions("clip", rect({1, 2, 3}, true)); },
                  [&] { GetFieldRect(L, 1, "clip", out, nullptr); }),
              uint32_t(ERR_NUMTABLEARG));
    // The error names the field that holds the rectangle, not the entry inside it.
    EXPECT_STREQ(GetErrorArg(), "clip");
    EXPECT_EQ(Run([&] { PushOptions("clip", [&] { vm::PushNumber(L, 1); }); },
                  [&] { GetFieldRect(L, 1, "clip", out, nullptr); }),
              uint32_t(ERR_TABEXPECTED));
}

TEST_F(ArgsTest, LowestSetBit) {
    // Positions count from 0, so 0x20000, which is 2 to the power of 17, gives 17. Zero has no set
    // bit and gives -1, and with several bits set the lowest one wins.
    EXPECT_EQ(LowestSetBit(0x20000), 17);
    EXPECT_EQ(LowestSetBit(0), -1);
    EXPECT_EQ(LowestSetBit(1), 0);
    EXPECT_EQ(LowestSetBit(0x80000000u), 31);
    EXPECT_EQ(LowestSetBit(0xFFFFFFFFu), 0);
}

}  // namespace
}  // namespace tb::kernel::test
