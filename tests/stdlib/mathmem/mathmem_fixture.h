// A machine with the string, math and memblock libraries opened, the
// runtime state they use and the console captured.
#pragma once

#include <string>

#include "../conv/conv_fixture.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "libs/math/math_bindings.h"
#include "libs/memblock/memblock_bindings.h"

namespace tb::stdlib::test {

class MathMemTest : public ConvTest {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        current = this;
        kernel::SetConsoleWriter([](const char* text) { current->console += text; });
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        ASSERT_EQ(libs::OpenMathLibrary(L), 0u);
        ASSERT_EQ(libs::OpenMemBlockLibrary(L), 0u);
        vm::SetStackTop(L, 0);
    }
    void TearDown() override {
        libs::CloseMemBlockLibrary(L);
        kernel::CloseRuntimeState();
        kernel::SetConsoleWriter(nullptr);
    }

    std::string console;
    static inline MathMemTest* current = nullptr;
};

}  // namespace tb::stdlib::test
