// A command written in C and built like a plug-in (a shared object compiled
// with -fexceptions) raises a script error through the stack interface; the
// error unwinds through its C frame to the protected run.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/error_codes.h"
#include "support/test_support.h"
#include "vm/api.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

const char kPluginSource[] = R"(
#include <stdint.h>
typedef struct ScriptState ScriptState;
typedef void (*PushNumberFn)(ScriptState*, double);
typedef int (*GetStackTopFn)(ScriptState*);
static void* const* api;
static int reached;
void PluginSetApi(void* const* table) { api = table; }
int PluginReachedEnd(void) { return reached; }
/* Pushes until the frame is full: the stack interface raises ERR_STACK. */
uint32_t PluginOverflow(ScriptState* L) {
    PushNumberFn pushNumber = (PushNumberFn)api[21];
    GetStackTopFn getTop = (GetStackTopFn)api[0];
    for (int i = 0; i < 1000; ++i) pushNumber(L, i);
    reached = getTop(L);
    return 0;
}
)";

TEST(VmCPlugin, ErrorsUnwindThroughCFrames) {
    tb::test::TempDir dir;
    tb::test::WriteFile(dir.file("plugin.c"), kPluginSource);
    tb::test::RunResult cc = tb::test::RunProgram(
        {"/usr/bin/cc", "-fexceptions", "-shared", "-fPIC", "-o", dir.file("plugin.so"), dir.file("plugin.c")});
    ASSERT_EQ(cc.exitCode, 0) << cc.err;
    void* handle = dlopen(dir.file("plugin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto setApi = reinterpret_cast<void (*)(void* const*)>(dlsym(handle, "PluginSetApi"));
    auto reachedEnd = reinterpret_cast<int (*)()>(dlsym(handle, "PluginReachedEnd"));
    auto overflow = reinterpret_cast<NativeFunction>(dlsym(handle, "PluginOverflow"));
    ASSERT_TRUE(setApi && reachedEnd && overflow);

    ScriptAPITable table{};
    FillCoreAPISlots(&table);
    setApi(reinterpret_cast<void* const*>(&table));
    test::Machine M;
    ScriptState* L = M;
    PushCClosure(L, overflow, 0);
    EXPECT_EQ(ProtectedCall(L, 0, 0, 0), ERR_STACK);
    EXPECT_EQ(reachedEnd(), 0) << "the C code after the raise never ran";
    EXPECT_EQ(GetStackTop(L), 0);
    PushNumber(L, 1);  // the machine goes on normally
    EXPECT_EQ(GetNumberAt(L, -1), 1);
    SetStackTop(L, 0);
    dlclose(handle);
}

}  // namespace
}  // namespace tb::vm
