// Script calls and returns between script functions: the results the caller
// gets for every shape of call and return, with and without call and return
// hooks (which take the general path), frames that need the stack to grow,
// and what hooks and the debug interface see of frames entered this way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/debug.h"
#include "vm/proto_builder.h"
#include "vm/state.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

class CallReturn : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    int anchors_ = 0;

    // The prototype is built once the name is on the stack: a prototype
    // nothing references does not survive a collection point.
    void SetGlobal(const char* name, ProtoBuilder& b) {
        PushString(L, name);
        PushScriptFunction(L, b.Build());
        SetTable(L, GLOBALS_INDEX);
    }
    // A function returning the one result of the global `name` called with
    // `arg`.
    FunctionProto* CallGlobal(const char* name, double arg) {
        ProtoBuilder main(L);
        main.MaxStack(2);
        main.ABx(OP_GETGLOBAL, 0, main.K(name));
        main.ABx(OP_LOADK, 1, main.K(arg));
        main.ABC(OP_CALL, 0, 2, 2);
        main.ABC(OP_RETURN, 0, 2, 0);
        return main.Build();
    }
    // Makes b a function defined at `line` that returns its one upvalue.
    static void ReturnUpvalue(ProtoBuilder& b, int line) {
        b.MaxStack(1).Upvalues(1).LineDefined(line);
        b.ABC(OP_GETUPVAL, 0, 0, 0);
        b.ABC(OP_RETURN, 0, 2, 0);
    }
    void SetCommand(const char* name, NativeFunction fn) {
        PushString(L, name);
        PushCClosure(L, fn, 0);
        SetTable(L, GLOBALS_INDEX);
    }
    // Runs p with no arguments; the results as text ("nil" or numbers).
    // The function stays referenced from the registry, so that p can be run
    // again after collections.
    std::vector<std::string> Results(FunctionProto* p, uint32_t* status) {
        int base = GetStackTop(L);
        PushScriptFunction(L, p);
        PushCopy(L, -1);
        RawSetIndex(L, REGISTRY_INDEX, 1000 + anchors_++);
        *status = ProtectedCall(L, 0, -1, 0);
        std::vector<std::string> out;
        for (int j = base + 1; j <= GetStackTop(L); ++j) {
            if (GetValueType(L, j) == TYPE_NIL) out.push_back("nil");
            else out.push_back(std::to_string(int(GetNumberAt(L, j))));
        }
        SetStackTop(L, base);
        return out;
    }
};

uint32_t ThreeResults(ScriptState* L) {
    PushNumber(L, 7);
    PushNumber(L, 8);
    PushNumber(L, 9);
    return 3;
}

TEST_F(CallReturn, ResultShapes) {
    SetCommand("three", ThreeResults);
    // g(a, b): R2 = 30; returns the first `count` of a, b, 30; count -1
    // passes on all results of the command "three" (a return to the top).
    auto callee = [&](ProtoBuilder& g, int count) {
        g.Params(2).MaxStack(6).LineDefined(10);
        g.ABx(OP_LOADK, 2, g.K(30));
        if (count >= 0) {
            g.ABC(OP_RETURN, 0, uint32_t(count + 1), 0);
        } else {
            g.ABx(OP_GETGLOBAL, 3, g.K("three"));
            g.ABC(OP_CALL, 3, 1, 0);
            g.ABC(OP_RETURN, 3, 0, 0);
        }
    };
    struct Case {
        int args;     // arguments passed (10, 20, 40 in order)
        int count;    // values g returns (-1: the command's three)
        int wanted;   // results the call wants (-1: all)
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {2, 1, 1, {"10"}},
        {2, 3, 1, {"10"}},
        {2, 0, 1, {"nil"}},
        {2, 0, 0, {}},
        {2, 0, 2, {"nil", "nil"}},
        {2, 1, 0, {}},
        {2, 3, 2, {"10", "20"}},
        {2, 1, 2, {"10", "nil"}},
        {2, 3, 0, {}},
        {2, 3, -1, {"10", "20", "30"}},
        {2, 0, -1, {}},
        {1, 3, -1, {"10", "nil", "30"}},
        {0, 2, 2, {"nil", "nil"}},
        {3, 3, -1, {"10", "20", "30"}},  // an extra argument is dropped
        {2, -1, -1, {"7", "8", "9"}},
        {2, -1, 2, {"7", "8"}},
        {2, -1, 1, {"7"}},
    };
    for (uint8_t mask : {uint8_t(0), uint8_t(HOOK_CALL | HOOK_RETURN)}) {
        static int events;
        events = 0;
        L->hook = [](ScriptState*, ScriptDebugInfo*, int32_t* error) {
            events++;
            *error = 0;
        };
        L->hookMask = mask;
        for (const Case& c : cases) {
            ProtoBuilder g(L);
            callee(g, c.count);
            SetGlobal("g", g);
            // R0 holds 99 below the call, which must keep it.
            ProtoBuilder main(L);
            main.MaxStack(8);
            main.ABx(OP_LOADK, 0, main.K(99));
            main.ABx(OP_GETGLOBAL, 1, main.K("g"));
            const double args[] = {10, 20, 40};
            for (int j = 0; j < c.args; ++j) main.ABx(OP_LOADK, uint32_t(2 + j), main.K(args[j]));
            main.ABC(OP_CALL, 1, uint32_t(c.args + 1), uint32_t(c.wanted + 1));
            main.ABC(OP_RETURN, 0, c.wanted >= 0 ? uint32_t(c.wanted + 2) : 0u, 0);
            std::vector<std::string> expect = {"99"};
            expect.insert(expect.end(), c.expect.begin(), c.expect.end());
            uint32_t status;
            std::vector<std::string> got = Results(main.Build(), &status);
            std::string what = "args " + std::to_string(c.args) + " count " + std::to_string(c.count) +
                               " wanted " + std::to_string(c.wanted) + " mask " + std::to_string(mask);
            EXPECT_EQ(status, 0u) << what;
            EXPECT_EQ(got, expect) << what;
        }
        L->hookMask = 0;
        L->hook = nullptr;
        if (mask) {
            EXPECT_GT(events, 0);
        }
    }
}

// A called function's registers above its arguments start as nil, however
// many there are and whatever an earlier frame left in those slots, and the
// caller's register just above the callee's frame keeps its value.
TEST_F(CallReturn, CalleeRegistersStartNil) {
    // dirty() fills twelve registers with 77 and returns nothing.
    ProtoBuilder dirty(L);
    dirty.MaxStack(12).LineDefined(1);
    for (uint32_t r = 0; r < 12; ++r) dirty.ABx(OP_LOADK, r, dirty.K(77));
    dirty.ABC(OP_RETURN, 0, 1, 0);
    SetGlobal("dirty", dirty);
    for (uint8_t mask : {uint8_t(0), uint8_t(HOOK_CALL | HOOK_RETURN)}) {
        L->hook = [](ScriptState*, ScriptDebugInfo*, int32_t* error) { *error = 0; };
        L->hookMask = mask;
        for (int m = 1; m <= 11; ++m) {
            // g(a) returns all of its m registers untouched.
            ProtoBuilder g(L);
            g.Params(1).MaxStack(m).LineDefined(2);
            g.ABC(OP_RETURN, 0, uint32_t(m + 1), 0);
            SetGlobal("g", g);
            // Both calls from R1, so that g's frame lies where dirty's was;
            // R(2 + m) is the caller's register just above g's frame.
            ProtoBuilder main(L);
            main.MaxStack(16);
            main.ABx(OP_GETGLOBAL, 1, main.K("dirty"));
            main.ABC(OP_CALL, 1, 1, 1);
            main.ABx(OP_LOADK, uint32_t(2 + m), main.K(55));
            main.ABx(OP_GETGLOBAL, 1, main.K("g"));
            main.ABx(OP_LOADK, 2, main.K(10));
            main.ABC(OP_CALL, 1, 2, uint32_t(m + 1));
            main.ABC(OP_MOVE, uint32_t(1 + m), uint32_t(2 + m), 0);
            main.ABC(OP_RETURN, 1, uint32_t(m + 2), 0);
            std::vector<std::string> expect = {"10"};
            expect.insert(expect.end(), size_t(m - 1), "nil");
            expect.push_back("55");
            uint32_t status;
            EXPECT_EQ(Results(main.Build(), &status), expect) << "registers " << m << " mask " << int(mask);
            EXPECT_EQ(status, 0u);
        }
        L->hookMask = 0;
        L->hook = nullptr;
    }
}

// A one-value return to a script caller still closes the callee's open
// upvalues and drops its pending Gosub entries.
TEST_F(CallReturn, OneValueReturnsTidyUp) {
    // mk() returns a closure over its local 5. Its name goes on the stack
    // first: the nested prototype is built after the last collection point
    // before mk's function anchors it.
    PushString(L, "mk");
    ProtoBuilder get(L);
    ReturnUpvalue(get, 2);
    ProtoBuilder mk(L);
    mk.MaxStack(2).LineDefined(1);
    mk.ABx(OP_LOADK, 0, mk.K(5));
    mk.ABx(OP_CLOSURE, 1, mk.Nested(get.Build()));
    mk.ABC(OP_MOVE, 0, 0, 0);
    mk.ABC(OP_RETURN, 1, 2, 0);
    PushScriptFunction(L, mk.Build());
    SetTable(L, GLOBALS_INDEX);
    // The slot of mk's local is overwritten before the closure runs.
    ProtoBuilder main(L);
    main.MaxStack(4);
    main.ABx(OP_GETGLOBAL, 0, main.K("mk"));
    main.ABC(OP_CALL, 0, 1, 2);
    main.ABx(OP_LOADK, 1, main.K(77));
    main.ABC(OP_CALL, 0, 1, 2);
    main.ABC(OP_RETURN, 0, 2, 0);
    uint32_t status;
    EXPECT_EQ(Results(main.Build(), &status), std::vector<std::string>{"5"});
    EXPECT_EQ(status, 0u);

    // sub() enters a subroutine and returns one value from inside it: the
    // entry dies with its frame, so the caller has no Gosub to return from.
    ProtoBuilder sub(L);
    sub.MaxStack(1).LineDefined(3);
    sub.Jump(0, kJumpGosub);
    sub.ABx(OP_LOADK, 0, sub.K(3));
    sub.ABC(OP_RETURN, 0, 2, 0);
    SetGlobal("sub", sub);
    ProtoBuilder caller(L);
    caller.MaxStack(2);
    caller.ABx(OP_GETGLOBAL, 0, caller.K("sub"));
    caller.ABC(OP_CALL, 0, 1, 2);
    caller.ABC(OP_RETURN, 0, 0, 1);
    Results(caller.Build(), &status);
    EXPECT_EQ(status, ERR_RETWOGOSUB);
    EXPECT_EQ(L->global->gosubDepth, 0);
}

// A one-value return from a function that opened no upvalue and entered no
// subroutine leaves its caller's open upvalue and Gosub entry alone: the
// closure still shares the caller's register, and the subroutine returns.
TEST_F(CallReturn, OneValueReturnsLeaveTheCallersUpvaluesAndGosubs) {
    ProtoBuilder f(L);
    f.MaxStack(2).LineDefined(1);
    f.ABx(OP_LOADK, 0, f.K(7));
    f.ABC(OP_RETURN, 0, 2, 0);
    SetGlobal("f", f);
    ProtoBuilder get(L);
    ReturnUpvalue(get, 2);
    ProtoBuilder main(L);
    main.MaxStack(6);
    main.ABx(OP_LOADK, 0, main.K(10));
    main.ABx(OP_CLOSURE, 1, main.Nested(get.Build()));
    main.ABC(OP_MOVE, 0, 0, 0);           // the closure shares R0
    main.Jump(1, kJumpGosub);             // to the subroutine below
    main.ABC(OP_RETURN, 3, 3, 0);         // f's result and the closure's
    main.ABx(OP_GETGLOBAL, 3, main.K("f"));
    main.ABC(OP_CALL, 3, 1, 2);
    main.ABx(OP_LOADK, 0, main.K(20));    // seen through the open upvalue
    main.ABC(OP_MOVE, 4, 1, 0);
    main.ABC(OP_CALL, 4, 1, 2);
    main.ABC(OP_RETURN, 0, 0, 1);         // back from the subroutine
    FunctionProto* p = main.Build();
    for (uint8_t mask : {uint8_t(0), uint8_t(HOOK_RETURN)}) {
        L->hook = [](ScriptState*, ScriptDebugInfo*, int32_t* error) { *error = 0; };
        L->hookMask = mask;
        uint32_t status;
        EXPECT_EQ(Results(p, &status), (std::vector<std::string>{"7", "20"})) << "mask " << int(mask);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(L->global->gosubDepth, 0);
        EXPECT_EQ(L->openUpvalues, nullptr);
    }
    L->hookMask = 0;
    L->hook = nullptr;
}

// A return of no value to a script caller that wants none: whatever the
// callee left open is tidied up (its open upvalue closed, its Gosub entry
// dropped) and the caller's own are left alone, with the return hook off
// and on; an error after the return names the caller's line, one inside the
// callee the callee's.
TEST_F(CallReturn, NoValueReturns) {
    static int32_t line;
    static int returns;
    L->global->host.recordErrorPosition = [](ScriptState*, int32_t at) { line = at; };
    L->hook = [](ScriptState*, ScriptDebugInfo* info, int32_t* error) {
        if (info->event == EVENT_RETURN) returns++;
        *error = 0;
    };
    // keep() stores a closure over its local 5 in the global "get".
    PushString(L, "keep");
    ProtoBuilder get(L);
    ReturnUpvalue(get, 2);
    ProtoBuilder keep(L);
    keep.MaxStack(2).LineDefined(1);
    keep.ABx(OP_LOADK, 0, keep.K(5));
    keep.ABx(OP_CLOSURE, 1, keep.Nested(get.Build()));
    keep.ABC(OP_MOVE, 0, 0, 0);
    keep.ABx(OP_SETGLOBAL, 1, keep.K("get"));
    keep.ABC(OP_RETURN, 0, 1, 0);
    PushScriptFunction(L, keep.Build());
    SetTable(L, GLOBALS_INDEX);
    // sub() enters a subroutine and returns from inside it.
    ProtoBuilder sub(L);
    sub.MaxStack(1).LineDefined(3);
    sub.Jump(0, kJumpGosub);
    sub.ABC(OP_RETURN, 0, 1, 0);
    SetGlobal("sub", sub);
    // again(x) enters a subroutine and returns from inside it when x is
    // true, and returns from a subroutine at its line 7 when it is not: a
    // Gosub entry left behind by the first call would be found there.
    ProtoBuilder again(L);
    again.Params(1).MaxStack(2).LineDefined(5);
    again.Line(6).ABC(OP_TEST, 1, 0, 0);
    again.Jump(2);
    again.Jump(0, kJumpGosub);
    again.ABC(OP_RETURN, 0, 1, 0);
    again.Line(7).ABC(OP_RETURN, 0, 0, 1);
    SetGlobal("again", again);
    // plain() returns nothing; fail() fails at its line 12.
    ProtoBuilder plain(L);
    plain.Params(1).MaxStack(3).LineDefined(4);
    plain.ABx(OP_LOADK, 1, plain.K(1));
    plain.ABC(OP_RETURN, 0, 1, 0);
    SetGlobal("plain", plain);
    ProtoBuilder fail(L);
    fail.MaxStack(2).LineDefined(11);
    fail.Line(12).ABx(OP_LOADK, 0, fail.K("text"));
    fail.Line(12).ABC(OP_ADD, 1, 0, fail.RK(1));
    fail.Line(13).ABC(OP_RETURN, 0, 1, 0);
    SetGlobal("fail", fail);

    struct Case {
        const char* what;
        // After R0 = 10; R0 is returned at the end. `up` reads its upvalue.
        void (*body)(ProtoBuilder& m, ProtoBuilder& up);
        std::vector<std::string> expect;
        uint32_t error;
        int32_t line;  // of the error
    };
    const Case cases[] = {
        {"the callee's upvalue is closed",
         [](ProtoBuilder& m, ProtoBuilder&) {
             m.Line(2).ABx(OP_GETGLOBAL, 1, m.K("keep"));
             m.ABC(OP_CALL, 1, 1, 1);
             m.ABx(OP_LOADK, 2, m.K(77));  // over keep's local
             m.ABx(OP_GETGLOBAL, 1, m.K("get"));
             m.ABC(OP_CALL, 1, 1, 2);
             m.ABC(OP_ADD, 0, 0, 1);
         },
         {"15"}, 0, -1},
        {"the callee's Gosub entry is dropped",
         [](ProtoBuilder& m, ProtoBuilder&) {
             m.Line(2).ABx(OP_GETGLOBAL, 1, m.K("again"));
             m.ABC(OP_LOADBOOL, 2, 1, 0);
             m.ABC(OP_CALL, 1, 2, 1);
             m.Line(3).ABx(OP_GETGLOBAL, 1, m.K("again"));
             m.ABC(OP_LOADNIL, 2, 2, 0);
             m.ABC(OP_CALL, 1, 2, 1);
         },
         {}, ERR_RETWOGOSUB, 7},
        {"the caller has no Gosub to return from",
         [](ProtoBuilder& m, ProtoBuilder&) {
             m.Line(2).ABx(OP_GETGLOBAL, 1, m.K("sub"));
             m.ABC(OP_CALL, 1, 1, 1);
             m.Line(3).ABC(OP_RETURN, 0, 0, 1);
         },
         {}, ERR_RETWOGOSUB, 3},
        {"the caller's upvalue and Gosub entry stay",
         [](ProtoBuilder& m, ProtoBuilder& up) {
             m.Line(2).ABx(OP_CLOSURE, 1, m.Nested(up.Build()));
             m.ABC(OP_MOVE, 0, 0, 0);  // the closure shares R0
             m.Jump(1, kJumpGosub);
             m.ABC(OP_RETURN, 0, 2, 0);
             m.ABx(OP_GETGLOBAL, 2, m.K("plain"));
             m.ABx(OP_LOADK, 3, m.K(4));
             m.ABC(OP_CALL, 2, 2, 1);
             m.ABx(OP_LOADK, 0, m.K(20));  // seen through the open upvalue
             m.ABC(OP_MOVE, 2, 1, 0);
             m.ABC(OP_CALL, 2, 1, 2);
             m.ABC(OP_ADD, 0, 0, 2);
             m.ABC(OP_RETURN, 0, 0, 1);  // back from the subroutine
         },
         {"40"}, 0, -1},
        {"an error after the return",
         [](ProtoBuilder& m, ProtoBuilder&) {
             m.Line(2).ABx(OP_GETGLOBAL, 1, m.K("plain"));
             m.ABC(OP_CALL, 1, 1, 1);
             m.Line(3).ABx(OP_LOADK, 1, m.K("text"));
             m.ABC(OP_ADD, 0, 0, 1);
         },
         {}, ERR_WRONGOP, 3},
        {"an error in the callee",
         [](ProtoBuilder& m, ProtoBuilder&) {
             m.Line(2).ABx(OP_GETGLOBAL, 1, m.K("fail"));
             m.Line(3).ABC(OP_CALL, 1, 1, 1);
         },
         {}, ERR_WRONGOP, 12},
    };
    for (uint8_t mask : {uint8_t(0), uint8_t(HOOK_RETURN)}) {
        L->hookMask = mask;
        for (const Case& c : cases) {
            ProtoBuilder up(L);
            ReturnUpvalue(up, 5);
            ProtoBuilder main(L);
            main.MaxStack(8);
            main.Line(1).ABx(OP_LOADK, 0, main.K(10));
            c.body(main, up);
            main.Line(9).ABC(OP_RETURN, 0, 2, 0);
            line = -2;
            returns = 0;
            uint32_t status;
            std::vector<std::string> got = Results(main.Build(), &status);
            std::string what = std::string(c.what) + " mask " + std::to_string(mask);
            EXPECT_EQ(status, c.error) << what;
            if (c.error == 0) {
                EXPECT_EQ(got, c.expect) << what;
            } else {
                EXPECT_EQ(line, c.line) << what;
            }
            EXPECT_EQ(L->global->gosubDepth, 0) << what;
            EXPECT_EQ(L->openUpvalues, nullptr) << what;
            if (mask && c.error == 0) {
                EXPECT_GE(returns, 2) << what;  // the callee's and main's
            }
        }
    }
    L->hookMask = 0;
    L->hook = nullptr;
}

// A call of one argument that wants one result reaches every kind of
// callee and comes back to the caller's next instruction: a script function
// entered directly, a function of variable arguments and a command (both
// the general way), with call and return hooks off and on.
TEST_F(CallReturn, OneResultCallsOfEveryKindOfCallee) {
    SetCommand("three", ThreeResults);
    ProtoBuilder direct(L);
    direct.Params(1).MaxStack(2).LineDefined(1);
    direct.ABC(OP_ADD, 1, 0, direct.RK(3));  // 1 + 3
    direct.ABC(OP_RETURN, 1, 2, 0);
    SetGlobal("direct", direct);
    ProtoBuilder varargs(L);
    varargs.Vararg().MaxStack(3).LineDefined(2);
    varargs.ABx(OP_LOADK, 1, varargs.K(20));
    varargs.ABC(OP_RETURN, 1, 2, 0);
    SetGlobal("varargs", varargs);
    for (uint8_t mask : {uint8_t(0), uint8_t(HOOK_CALL | HOOK_RETURN)}) {
        L->hook = [](ScriptState*, ScriptDebugInfo*, int32_t* error) { *error = 0; };
        L->hookMask = mask;
        ProtoBuilder main(L);
        main.MaxStack(4);
        main.ABx(OP_LOADK, 0, main.K(100));
        for (const char* callee : {"direct", "varargs", "three", "direct"}) {
            main.ABx(OP_GETGLOBAL, 1, main.K(callee));
            main.ABx(OP_LOADK, 2, main.K(1));
            main.ABC(OP_CALL, 1, 2, 2);
            main.ABC(OP_ADD, 0, 0, 1);
        }
        main.ABC(OP_RETURN, 0, 2, 0);
        uint32_t status;
        EXPECT_EQ(Results(main.Build(), &status), std::vector<std::string>{"135"}) << "mask " << int(mask);
        EXPECT_EQ(status, 0u);
    }
    L->hookMask = 0;
    L->hook = nullptr;
}

// A call whose arguments run to the stack top (the results of a call before
// it) clears the callee's registers above them, whether the frame is larger
// or smaller than the arguments; extra arguments stay in their registers.
TEST_F(CallReturn, CalleeRegistersAfterArgumentsToTheTop) {
    SetCommand("three", ThreeResults);
    ProtoBuilder dirty(L);
    dirty.MaxStack(12).LineDefined(1);
    for (uint32_t r = 0; r < 12; ++r) dirty.ABx(OP_LOADK, r, dirty.K(77));
    dirty.ABC(OP_RETURN, 0, 1, 0);
    SetGlobal("dirty", dirty);
    for (int m : {2, 3, 4, 5, 6, 9}) {
        // g(a) returns all of its m registers.
        ProtoBuilder g(L);
        g.Params(1).MaxStack(m).LineDefined(2);
        g.ABC(OP_RETURN, 0, uint32_t(m + 1), 0);
        SetGlobal("g", g);
        ProtoBuilder main(L);
        main.MaxStack(16);
        main.ABx(OP_GETGLOBAL, 1, main.K("dirty"));
        main.ABC(OP_CALL, 1, 1, 1);
        main.ABx(OP_GETGLOBAL, 1, main.K("g"));
        main.ABx(OP_GETGLOBAL, 2, main.K("three"));
        main.ABC(OP_CALL, 2, 1, 0);  // 7, 8, 9 to the top
        main.ABC(OP_CALL, 1, 0, 0);  // g(7, 8, 9), all results
        main.ABC(OP_RETURN, 1, 0, 0);
        std::vector<std::string> expect;
        for (int r = 0; r < m; ++r) expect.push_back(r < 3 ? std::to_string(7 + r) : "nil");
        uint32_t status;
        EXPECT_EQ(Results(main.Build(), &status), expect) << "registers " << m;
        EXPECT_EQ(status, 0u);
    }
}

// A recursion that, three levels down, grows the globals table (which moves
// every node) and replaces its own global: the calls made after that reach
// the new function, those made before it finish as they were.
TEST_F(CallReturn, FunctionReplacedWhileRecursing) {
    SetCommand("grow", [](ScriptState* L) -> uint32_t {
        for (int j = 0; j < 40; ++j) {
            PushString(L, ("filler" + std::to_string(j)).c_str());
            PushNumber(L, j);
            SetTable(L, GLOBALS_INDEX);
        }
        return 0;
    });
    ProtoBuilder q(L);
    q.Params(1).MaxStack(2).LineDefined(20);
    q.ABx(OP_LOADK, 1, q.K(1000));
    q.ABC(OP_RETURN, 1, 2, 0);
    SetGlobal("q", q);
    // r(n) = n == 0 and 0 or n + r(n - 1), replacing r by q when n is 3.
    ProtoBuilder r(L);
    r.Params(1).MaxStack(4).LineDefined(1);
    r.ABC(OP_EQ, 1, 0, r.RK(0));
    r.Jump(11);
    r.ABC(OP_EQ, 0, 0, r.RK(3));
    r.Jump(4);
    r.ABx(OP_GETGLOBAL, 1, r.K("grow"));
    r.ABC(OP_CALL, 1, 1, 1);
    r.ABx(OP_GETGLOBAL, 1, r.K("q"));
    r.ABx(OP_SETGLOBAL, 1, r.K("r"));
    r.ABx(OP_GETGLOBAL, 1, r.K("r"));
    r.ABC(OP_SUB, 2, 0, r.RK(1));
    r.ABC(OP_CALL, 1, 2, 2);
    r.ABC(OP_ADD, 1, 0, 1);
    r.ABC(OP_RETURN, 1, 2, 0);
    r.ABx(OP_LOADK, 1, r.K(0));
    r.ABC(OP_RETURN, 1, 2, 0);
    SetGlobal("r", r);
    FunctionProto* p = CallGlobal("r", 5);
    uint32_t status;
    EXPECT_EQ(Results(p, &status), std::vector<std::string>{"1012"});  // 5 + 4 + 3 + q(2)
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Results(p, &status), std::vector<std::string>{"1000"});  // q(5)
    EXPECT_EQ(status, 0u);
}

// Each level of a deep recursion wants more room than the stack has left,
// so that the stack grows while frames of script calls are live; the sum
// comes out right from the moved frames.
TEST_F(CallReturn, RecursionThroughAGrowingStack) {
    // r(n) = n == 0 and 0 or n + r(n - 1), calling from register 100 of a
    // 120-register frame.
    ProtoBuilder r(L);
    r.Params(1).MaxStack(120).LineDefined(1);
    r.ABC(OP_EQ, 1, 0, r.RK(0));
    r.Jump(5);
    r.ABx(OP_GETGLOBAL, 100, r.K("r"));
    r.ABC(OP_SUB, 101, 0, r.RK(1));
    r.ABC(OP_CALL, 100, 2, 2);
    r.ABC(OP_ADD, 1, 0, 100);
    r.ABC(OP_RETURN, 1, 2, 0);
    r.ABx(OP_LOADK, 1, r.K(0));
    r.ABC(OP_RETURN, 1, 2, 0);
    SetGlobal("r", r);
    uint32_t status;
    EXPECT_EQ(Results(CallGlobal("r", 1000), &status), std::vector<std::string>{"500500"});
    EXPECT_EQ(status, 0u);
}

// A command called three script calls deep sees every frame at the line of
// its call and under the name it was called by; the line hook reports the
// lines of callee and caller around the calls.
TEST_F(CallReturn, FramesAndLinesOfNestedCalls) {
    static std::vector<std::string> frames;
    frames.clear();
    SetCommand("probe", [](ScriptState* L) -> uint32_t {
        ScriptDebugInfo info;
        for (int level = 0; GetStackLevel(L, level, &info); ++level) {
            if (!GetDebugInfo(L, "nl", &info)) return ERR_INTERNAL;
            frames.push_back(std::string(info.name ? info.name : "?") + ":" + std::to_string(info.currentLine));
        }
        return 0;
    });
    ProtoBuilder h(L);
    h.MaxStack(2).LineDefined(20);
    h.Line(21).ABx(OP_GETGLOBAL, 0, h.K("probe"));
    h.Line(22).ABC(OP_CALL, 0, 1, 1);
    h.Line(23).ABC(OP_RETURN, 0, 1, 0);
    SetGlobal("h", h);
    ProtoBuilder g(L);
    g.MaxStack(2).LineDefined(10);
    g.Line(11).ABx(OP_GETGLOBAL, 0, g.K("h"));
    g.Line(12).ABC(OP_CALL, 0, 1, 1);
    g.Line(13).ABC(OP_RETURN, 0, 1, 0);
    SetGlobal("g", g);
    ProtoBuilder main(L);
    main.MaxStack(2);
    main.Line(1).ABx(OP_GETGLOBAL, 0, main.K("g"));
    main.Line(2).ABC(OP_CALL, 0, 1, 1);
    main.Line(3).ABC(OP_RETURN, 0, 1, 0);
    FunctionProto* p = main.Build();

    static std::vector<int> lines;
    lines.clear();
    L->hook = [](ScriptState*, ScriptDebugInfo* info, int32_t* error) {
        lines.push_back(info->currentLine);
        *error = 0;
    };
    uint32_t status;
    for (uint8_t mask : {uint8_t(0), uint8_t(HOOK_LINE)}) {
        frames.clear();
        L->hookMask = mask;
        L->hookInit = 0;
        Results(p, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(frames, (std::vector<std::string>{"probe:-1", "h:22", "g:12", "?:2"})) << int(mask);
    }
    L->hookMask = 0;
    L->hook = nullptr;
    // The first event only starts the tracking; a callee reports its first
    // line, and the caller the line it returns to when that is a new one.
    EXPECT_EQ(lines, (std::vector<int>{2, 11, 12, 21, 22, 23, 13, 3}));
}

}  // namespace
}  // namespace tb::vm
