// Helpers shared by the VM tests.
#pragma once

#include <functional>

#include "vm/call.h"
#include "vm/state.h"

namespace tb::vm::test {

// Runs fn in a protected run; returns 0 or the ERR_ code that ended it.
inline uint32_t Protect(ScriptState* L, const std::function<void()>& fn) {
    auto body = [](ScriptState* L, void* data) {
        (void)L;
        (*static_cast<const std::function<void()>*>(data))();
    };
    return RunProtected(L, body, const_cast<std::function<void()>*>(&fn), SaveStack(L, L->top), 0);
}

// An open machine, closed at the end of the scope.
class Machine {
public:
    Machine() : L_(OpenState()) {}
    ~Machine() {
        if (L_) CloseState(L_);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ScriptState* get() const { return L_; }
    operator ScriptState*() const { return L_; }

private:
    ScriptState* L_;
};

}  // namespace tb::vm::test
