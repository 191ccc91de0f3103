// The vectorgraphics commands on a real script machine: what they store in
// the stream and in the settings, and which engine they call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "draw/vector/path_stream.h"
#include "draw/vector/vector_engine.h"
#include "kernel/object_data_script.h"
#include "kernel/runtime_state.h"
#include "kernel/script_data.h"
#include "kernel/script_errors.h"
#include "libs/vectorgraphics/vectorgraphics_bindings.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::libs {
namespace {

namespace dv = draw::vector;

// Stands in for a drawing engine so a test can tell whether a command reached it. Path queries and
// drawing raise the counter; the font methods leave it alone, so font traffic would not disturb
// the expected numbers.
class CountingEngine : public dv::VectorEngine {
public:
    void GetPathExtents(dv::PathExtentsRequest*) override { ++calls; }
    // The comma operator counts the call first and then yields false, so no drawing is ever
    // reported as done.
    bool DrawPath(const dv::DrawPathRequest&) override { return ++calls, false; }
    void TranslatePath(const dv::TranslatePathRequest&) override { ++calls; }
    void GetCurrentPoint(const uint8_t*, size_t, const dv::VectorStyle*, double*, double*) override { ++calls; }
    void* CreateVectorFont(FT_Face) override { return nullptr; }
    void FreeVectorFont(void*) override {}
    void* OpenFont(const void*, size_t) override { return nullptr; }
    void CloseFont(void*) override {}
    int calls = 0;
};

class VectorCommandsTest : public ::testing::Test {
protected:
    // Closing the runtime state first drops anything an earlier test left behind. The script
    // state, its kernel hooks and the library then build on each other in this order, and a failed
    // assertion ends the setup at that step.
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        kernel::InstallKernelHooks(L);
        ASSERT_EQ(OpenVectorGraphicsLibrary(L), 0u);
    }
    // Undoes the setup in reverse: the library closes while its script state still exists, and the
    // runtime state goes last.
    void TearDown() override {
        CloseVectorGraphicsLibrary(L);
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
    // Runs a command as the script machine would, inside a protected call, so an error raised by
    // push or by the command comes back as a code instead of leaving the test. A raised code and a
    // returned one share the result, so callers cannot tell them apart.
    uint32_t Call(uint32_t (*cmd)(vm::ScriptState*), const std::function<void()>& push) {
        struct Ctx {
            uint32_t (*cmd)(vm::ScriptState*);
            const std::function<void()>* push;
            uint32_t result;
        } ctx{cmd, &push, 0};
        auto body = [](vm::ScriptState* L, void* data) {
            auto* c = static_cast<Ctx*>(data);
            // Starts from an empty stack, so the first value pushed becomes the command's argument
            // 1.
            vm::SetStackTop(L, 0);
            (*c->push)();
            c->result = c->cmd(L);
        };
        uint32_t raised = vm::RunProtected(L, body, &ctx, vm::SaveStack(L, L->top), 0);
        return raised ? raised : ctx.result;
    }
    void Num(double n) { vm::PushNumber(L, n); }
    PathObject* Path(int32_t id) {
        PathObject* p = nullptr;
        // EXPECT is needed here because a gtest ASSERT can only return from a void function; on a
        // failed lookup the caller may get null.
        EXPECT_EQ(FindPath(kernel::ObjectID{id, nullptr}, &p), 0u);
        return p;
    }
    vm::ScriptState* L = nullptr;
};

// Opened without the player, the library still copies a path's script
// values with the path and lets go of both at close (a leak check sees it).
TEST_F(VectorCommandsTest, PathDataIsCopiedAndFreedByTheLibraryAlone) {
    // Emptied as a reopen would find it; the opener installed it first.
    kernel::SetScriptDataRelease({});
    CloseVectorGraphicsLibrary(L);
    ASSERT_EQ(OpenVectorGraphicsLibrary(L), 0u);

    PathObject* source = nullptr;
    ASSERT_EQ(draw::vector::NewPath(1, &source), 0u);
    vm::PushString(L, "kept");
    ASSERT_EQ(kernel::SetObjectDataItem(L, "Key", -1, &source->header.data), 0u);
    vm::SetStackTop(L, 0);

    PathObject* copy = nullptr;
    ASSERT_EQ(draw::vector::CopyPathObject({1, nullptr}, 2, false, &copy), 0u);
    ASSERT_NE(copy->header.data, nullptr);
    // Separate data pointers show a real copy. The source is freed next, so a shared record would
    // make the read below touch released memory.
    EXPECT_NE(copy->header.data, source->header.data);
    ASSERT_EQ(draw::vector::FreePathByID({1, nullptr}), 0u);
    // The item was stored as "Key" and is found as "key", so the lookup ignores case.
    ASSERT_EQ(kernel::PushObjectData(L, copy->header.data, "key"), 0u);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "kept");
    vm::SetStackTop(L, 0);

    // The closer frees what is left even with the table emptied meanwhile.
    kernel::SetScriptDataRelease({});
}

TEST_F(VectorCommandsTest, StartPathReplacesAndBoxCornersAreClamped) {
    ASSERT_EQ(Call(CmdStartPath, [&] { Num(1); }), 0u);
    ASSERT_EQ(Call(CmdMoveTo, [&] { Num(1), Num(2), Num(3); }), 0u);
    // Starting path 1 again discards the move recorded just before, which leaves its stream
    // without a buffer.
    ASSERT_EQ(Call(CmdStartPath, [&] { Num(1); }), 0u);
    EXPECT_FALSE(Path(1)->stream.HasBuffer());
    ASSERT_EQ(Call(CmdAddBoxToPath,
                   [&] {
                       Num(1), Num(0), Num(0), Num(100), Num(50);
                       vm::NewTable(L);
                       // Key and value lie above the table on the stack, which puts the table at
                       // -3.
                       vm::PushString(L, "roundlevel"), Num(50), vm::SetTable(L, -3);
                       vm::PushString(L, "cornerb"), Num(150), vm::SetTable(L, -3);
                   }),
              0u);
    const uint8_t* r = Path(1)->stream.Data();
    EXPECT_EQ(dv::ReadI32(r), dv::PATH_BOX);
    // The roundlevel of 50 fills all four corners and cornerb replaces only the second: its 150 is
    // cut to 100, giving 50, 100, 50, 50.
    EXPECT_EQ(dv::ReadI32(r + 36), 50);
    EXPECT_EQ(dv::ReadI32(r + 40), 100);
    EXPECT_EQ(dv::ReadI32(r + 44), 50);
    EXPECT_EQ(dv::ReadI32(r + 48), 50);
    EXPECT_EQ(Call(CmdCopyPath, [&] { Num(1), Num(1); }), ERR_WRONGUSAGE);
    ASSERT_EQ(Call(CmdStartPath, [&] { Num(2); }), 0u);
    ASSERT_EQ(Call(CmdCopyPath, [&] { Num(1), Num(2); }), 0u);
    EXPECT_EQ(Path(2)->stream.Used(), Path(1)->stream.Used());
    // Compares four bytes beyond Used() as well, so what follows the counted data must also match.
    EXPECT_EQ(std::memcmp(Path(2)->stream.Data(), Path(1)->stream.Data(), Path(1)->stream.Used() + 4), 0);
    EXPECT_EQ(kernel::CountObjectsOfType(kernel::OBJ_VECTORPATH), 2u);
}

TEST_F(VectorCommandsTest, DashSettings) {
    // The first number is the offset and the rest are dash lengths, so 5, 10, 4 gives offset 5 and
    // dashes {10, 4}.
    ASSERT_EQ(Call(CmdSetDash, [&] { Num(5), Num(10), Num(4); }), 0u);
    EXPECT_EQ(CurrentVectorSettings().dashOffset, 5);
    EXPECT_EQ(CurrentVectorSettings().dashes, (std::vector<double>{10, 4}));
    // A single -1 in place of the lengths clears the dashes, whereas leaving the lengths out
    // altogether is an error.
    ASSERT_EQ(Call(CmdSetDash, [&] { Num(0), Num(-1); }), 0u);
    EXPECT_TRUE(CurrentVectorSettings().dashes.empty());
    EXPECT_EQ(CurrentVectorSettings().dashOffset, 0);
    EXPECT_EQ(Call(CmdSetDash, [&] { Num(0); }), ERR_MISSINGPARAMTR);
}

TEST_F(VectorCommandsTest, EngineSelectionKeepsTheEngineAfterAFailure) {
    CountingEngine counting;
    const int id = dv::RegisterVectorEngine("counting.tbp", &counting);
    // Registered as "counting.tbp" but chosen as "COUNTING": neither the case nor the extension
    // has to match.
    ASSERT_EQ(Call(CmdSetVectorEngine, [&] { vm::PushString(L, "COUNTING"); }), 0u);
    EXPECT_EQ(dv::CurrentVectorEngine(), &counting);
    EXPECT_EQ(Call(CmdSetVectorEngine, [&] { vm::PushString(L, "missing"); }), ERR_FINDPLUGIN);
    EXPECT_EQ(dv::CurrentVectorEngine(), &counting);
    ASSERT_EQ(Call(CmdStartPath, [&] { Num(1); }), 0u);
    ASSERT_EQ(Call(CmdMoveTo, [&] { Num(1), Num(2), Num(3); }), 0u);
    // No translation by (0, 0) and nothing asked of an empty path.
    ASSERT_EQ(Call(CmdTranslatePath, [&] { Num(1), Num(0), Num(0); }), 0u);
    EXPECT_EQ(counting.calls, 0);
    ASSERT_EQ(Call(CmdTranslatePath, [&] { Num(1), Num(1), Num(0); }), 0u);
    EXPECT_EQ(counting.calls, 1);
    ASSERT_EQ(Call(CmdStartPath, [&] { Num(2); }), 0u);
    // Success is 4 here, not 0, so a nonzero result from Call is not by itself an error.
    ASSERT_EQ(Call(CmdGetPathExtents, [&] { Num(2); }), 4u);
    EXPECT_EQ(counting.calls, 1);
    // The counting engine lives on this test's stack, so the default is selected again before it
    // is unregistered and goes out of scope.
    ASSERT_EQ(Call(CmdSetVectorEngine, [&] { vm::PushString(L, "default"); }), 0u);
    EXPECT_TRUE(dv::IsBuiltinVectorEngine(dv::CurrentVectorEngine()));
    dv::UnregisterVectorEngine(id);
}

}  // namespace
}  // namespace tb::libs
