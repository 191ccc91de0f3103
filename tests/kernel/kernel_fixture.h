// A fresh kernel record for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "vm/state.h"

namespace tb::kernel::test {

// Puts the process-wide runtime record into a known state for each test. SetUp closes what an
// earlier test left, sets flags, error arguments and callbacks by hand, then initialises; TearDown
// closes the record and drops both callbacks. The derived fixture nests a script state inside that
// span, opened after the runtime and closed before it.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        RuntimeState& rt = Runtime();
        CloseRuntimeState();
        rt.quiet = 0;
        rt.preloadPhase = 0;
        rt.callbackDepth = 0;
        rt.scriptRunning = 0;
        rt.exitOnError = 1;
        rt.lastError = 0;
        rt.quitRequest = 0;
        SetErrorNumArg(0);
        SetErrorArg("");
        ResetCurrentFunction();
        SetCatalogLookup(nullptr);
        SetConsoleWriter(nullptr);
        ASSERT_EQ(InitRuntimeState(), 0u);
    }
    void TearDown() override {
        CloseRuntimeState();
        SetConsoleWriter(nullptr);
        SetCatalogLookup(nullptr);
    }
};

// A KernelTest with a script state whose host hooks are the kernel's.
class ScriptKernelTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        InstallKernelHooks(L);
    }
    void TearDown() override {
        // TearDown also runs after a fatal assertion in SetUp, so L may still be null here.
        if (L) vm::CloseState(L);
        L = nullptr;
        KernelTest::TearDown();
    }
    vm::ScriptState* L = nullptr;
};

}  // namespace tb::kernel::test
