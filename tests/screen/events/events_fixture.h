// A machine with the display and event libraries open, one current display,
// and handlers that write their message tables into a transcript.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scene/records/display.h"
#include "scene/present/display_library.h"
#include "events/event_queue.h"
#include "events/events.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"
#include "libs/display/display_bindings.h"
#include "libs/event/event_bindings.h"
#include "libs/support/event_loop.h"

namespace tb::display::test {

// Brings up a fresh script machine for a test and lets the test run script commands on it from
// C++. Call and CallHere look a command up among the globals and run it through Trampoline, which
// separates the command's error code from its script results; those stay on the machine's stack,
// where Field reads them. Install registers Recorder as handler, and DrainEvents then delivers
// queued events one by one, so that Recorder adds a line from Describe to the transcript. SetUp
// must have finished before a helper is used, since they share L and its stack.
class EventsTest : public ::testing::Test {
protected:
    vm::ScriptState* L = nullptr;
    DisplayRecord* display = nullptr;
    std::vector<std::string> transcript;
    // What a recording handler does besides recording (called with the
    // machine, returns the handler's result count).
    std::function<int(vm::ScriptState*)> inHandler;
    // Recorder is a static function that gets only the machine, so it finds the running test
    // through this pointer.
    static inline EventsTest* current = nullptr;

    void SetUp() override {
        current = this;
        // State that an earlier test left in this process is closed first. The counters matter
        // too: a callbackDepth left above 0 would make a loop pass answer ERR_WRONGUSAGE.
        kernel::CloseRuntimeState();
        display::CloseEventQueue();
        display::OpenEventQueue();
        kernel::Runtime().quitRequest = 0;
        kernel::Runtime().callbackDepth = 0;
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        kernel::InstallKernelHooks(L);
        // The library opener gets the globals table on the stack top; whatever it leaves there is
        // dropped before the next one runs.
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        ASSERT_EQ(libs::OpenDisplayLibrary(L), 0u);
        vm::SetStackTop(L, 0);
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        ASSERT_EQ(libs::OpenEventLibrary(L), 0u);
        vm::SetStackTop(L, 0);
        display = AddDisplay(1);
        Displays().currentDisplay = display;
    }
    void TearDown() override {
        Displays().displayAdapter = nullptr;
        Displays().currentDisplay = nullptr;
        // The event library is closed while the machine still exists, because it is handed L. The
        // queue is opened again at the end, so an open, empty one remains after the test.
        libs::CloseEventLibrary(L);
        CloseDisplayLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
        display::CloseEventQueue();
        display::OpenEventQueue();
        current = nullptr;
    }

    DisplayRecord* AddDisplay(int32_t number) {
        kernel::ObjectID id{number, nullptr};
        DisplayRecord* d = nullptr;
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(AddDisplayRecord(&id, &d), 0u);
        d->state = DISPSTATE_OPEN;
        return d;
    }

    // One line per message: the fields sorted by name.
    static std::string Describe(vm::ScriptState* L, int t) {
        std::vector<std::string> fields;
        vm::PushNil(L);
        while (vm::Next(L, t)) {
            // The key is read from a copy, so the original stays untouched for Next to continue
            // from. With the copy popped, the value is on top again.
            vm::PushCopy(L, -2);
            std::string key = vm::GetStringAt(L, -1);
            vm::SetStackTop(L, -2);
            std::string value;
            switch (vm::GetValueType(L, -1)) {
            case vm::TYPE_NUMBER: {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%g", vm::GetNumberAt(L, -1));
                value = buf;
                break;
            }
            case vm::TYPE_STRING: {
                const char* s = vm::GetStringAt(L, -1);
                value = "\"" + std::string(s, vm::StringLength(L, -1)) + "\"";
                break;
            }
            case vm::TYPE_TABLE: value = "table"; break;
            case vm::TYPE_LIGHTUSERDATA: value = "handle"; break;
            default: value = "?"; break;
            }
            fields.push_back(key + "=" + value);
            vm::SetStackTop(L, -2);
        }
        // Sorting makes the line independent of the table's traversal order, so a test can compare
        // whole lines such as action="Interval" id=1 userdata="ud".
        std::sort(fields.begin(), fields.end());
        std::string line;
        for (const std::string& f : fields) line += (line.empty() ? "" : " ") + f;
        return line;
    }

    static uint32_t Recorder(vm::ScriptState* L) {
        current->transcript.push_back(Describe(L, 1));
        return current->inHandler ? uint32_t(current->inHandler(L)) : 0;
    }

    // InstallEventHandler with the recorder under each name (or the number
    // 0 for names starting with "-"), and user data when given.
    uint32_t Install(const std::vector<std::string>& names, const double* userData = nullptr) {
        return Call("installeventhandler", [&] {
            vm::NewTable(L);
            for (const std::string& n : names) {
                // The names "OnA" and "-OnB" give a table with the recorder under OnA and the
                // number 0 under OnB.
                if (n[0] == '-') {
                    vm::PushString(L, n.c_str() + 1);
                    vm::PushNumber(L, 0);
                } else {
                    vm::PushString(L, n.c_str());
                    vm::PushCClosure(L, Recorder, 0);
                }
                vm::SetTable(L, -3);
            }
            if (!userData) return 1;
            vm::PushNumber(L, *userData);
            return 2;
        }, 0);
    }

    static uint32_t Trampoline(vm::ScriptState* L) {
        // Slot 1 holds the command and the slots above it its arguments, so a top of 3 means two
        // arguments. The upvalue points at the local code in CallHere, which outlives the
        // protected call.
        auto* code = static_cast<uint32_t*>(vm::GetUserdataAt(L, vm::UpvalueIndex(1)));
        *code = vm::Call(L, vm::GetStackTop(L) - 1, -1);
        // The call has consumed the command and its arguments, so what is left on the stack is
        // exactly the results.
        return uint32_t(vm::GetStackTop(L));
    }
    // Calls a global command; its results stay on the stack.
    template <typename Args>
    uint32_t Call(const char* name, Args args, int results = 1) {
        // This also discards the results of the previous command, so read them before the next
        // Call.
        vm::SetStackTop(L, 0);
        return CallHere(name, args, results);
    }
    // The same without clearing the stack (from inside a handler).
    template <typename Args>
    uint32_t CallHere(const char* name, Args args, int results = 1) {
        uint32_t code = 0;
        vm::PushPointer(L, &code);
        vm::PushCClosure(L, Trampoline, 1);
        vm::PushString(L, name);
        vm::GetTable(L, vm::GLOBALS_INDEX);
        const int n = args();
        // The closure gets n + 1 arguments, because the command itself travels as the first one. A
        // nonzero status means the protected call itself failed and takes precedence over the code
        // that Trampoline stored.
        const uint32_t status = vm::ProtectedCall(L, n + 1, results, 0);
        return status ? status : code;
    }
    uint32_t CheckEvent() { return Call("checkevent", [] { return 0; }); }
    // CheckEvent until nothing runs; the number of callbacks that ran.
    int DrainEvents(int limit = 100) {
        int n = 0;
        while (n < limit) {
            // An error ends the loop like an idle check does, and only the count so far is
            // returned. The limit stops a handler that keeps queueing new events.
            if (CheckEvent() != 0) return n;
            if (Field("triggered") == "0") return n;
            ++n;
        }
        return n;
    }
    // A field of the table on the stack top, as Describe writes it.
    std::string Field(const char* key) {
        const int t = vm::GetStackTop(L);
        vm::PushString(L, key);
        vm::GetTable(L, t);
        std::string out;
        if (vm::GetValueType(L, -1) == vm::TYPE_NUMBER) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", vm::GetNumberAt(L, -1));
            out = buf;
        } else if (vm::GetValueType(L, -1) == vm::TYPE_STRING) {
            out = vm::GetStringAt(L, -1);
        } else if (vm::GetValueType(L, -1) == vm::TYPE_TABLE) {
            out = Describe(L, vm::GetStackTop(L));
        } else {
            out = "nil";
        }
        // Restoring the top keeps the table there for further Field calls. Strings come back
        // without quotes, and types not handled above read as "nil".
        vm::SetStackTop(L, t);
        return out;
    }
};

}  // namespace tb::display::test
