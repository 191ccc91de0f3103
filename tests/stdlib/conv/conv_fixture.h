// A machine with the string conversions and the table utilities registered
// as globals, and helpers that call them through the stack interface.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/error_codes.h"
#include "libs/string/string_bindings.h"
#include "libs/system/system_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::stdlib::test {

class ConvTest : public ::testing::Test {
protected:
    ConvTest() : L(vm::OpenState()) {
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        vm::RegisterCommands(L, nullptr, libs::kStringCommands, 0);
        vm::RegisterCommands(L, nullptr, libs::kSystemCommands, 0);
        vm::SetStackTop(L, 0);
    }
    ~ConvTest() override { vm::CloseState(L); }

    // Runs fn in a protected run: 0 or the code it raised.
    uint32_t Protect(const std::function<void()>& fn) {
        auto body = [](vm::ScriptState*, void* data) { (*static_cast<const std::function<void()>*>(data))(); };
        return vm::RunProtected(L, body, const_cast<std::function<void()>*>(&fn), vm::SaveStack(L, L->top), 0);
    }

    // Calls the global command `name` with the nargs values on the stack top
    // as arguments. Afterwards the stack holds what was below the arguments
    // and, on success, every result. Returns 0, the code the command
    // returned, or the code it raised.
    uint32_t Run(const char* name, int nargs) {
        const int base = vm::GetStackTop(L) - nargs;
        vm::PushString(L, name);
        vm::GetTable(L, vm::GLOBALS_INDEX);
        vm::InsertSlot(L, base + 1);
        uint32_t returned = 0;
        uint32_t raised = Protect([&] { returned = vm::Call(L, nargs, -1); });
        if (raised || returned) vm::SetStackTop(L, base);
        return raised ? raised : returned;
    }

    // Calls a command with the arguments pushed by push(); the results are
    // left on a cleared stack (1 .. n).
    uint32_t Call(const char* name, const std::function<void()>& push) {
        vm::SetStackTop(L, 0);
        push();
        return Run(name, vm::GetStackTop(L));
    }

    int Results() { return vm::GetStackTop(L); }
    double Num(int idx) { return vm::GetNumberAt(L, idx); }
    std::string Str(int idx) {
        vm::PushCopy(L, idx);
        std::string s(vm::GetStringAt(L, -1), vm::StringLength(L, -1));
        vm::SetStackTop(L, -2);
        return s;
    }

    // Pushes a table with the given values under the keys 0, 1, ...; a
    // pusher may push nothing, leaving a hole.
    void PushList(std::initializer_list<std::function<void()>> items) {
        vm::NewTable(L);
        int key = 0;
        for (const auto& push : items) {
            int top = vm::GetStackTop(L);
            push();
            if (vm::GetValueType(L, -1) != vm::TYPE_NONE && vm::GetStackTop(L) > top) vm::RawSetIndex(L, -2, key);
            ++key;
        }
    }
    std::function<void()> S(const char* s) {
        return [this, s] { vm::PushString(L, s); };
    }
    std::function<void()> V(double d) {
        return [this, d] { vm::PushNumber(L, d); };
    }
    std::function<void()> Hole() {
        return [] {};
    }

    // Sets t[key] = the top value for the table at idx (pops the value).
    void SetField(int idx, const char* key) {
        vm::PushString(L, key);
        vm::InsertSlot(L, -2);
        vm::RawSetKey(L, idx < 0 && idx > vm::REGISTRY_INDEX ? idx - 1 : idx);
    }
    void GetField(int idx, const char* key) {
        vm::PushString(L, key);
        vm::RawGetKey(L, idx < 0 && idx > vm::REGISTRY_INDEX ? idx - 1 : idx);
    }

    vm::ScriptState* L;
};

}  // namespace tb::stdlib::test
