// File-name arguments and the packed-file commands on a real VM stack.
#include <cstdlib>
#include <functional>
#include <string>

#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/kernel_fixture.h"
#include "kernel/script_errors.h"
#include "support/test_support.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::kernel::test {
namespace {

class FileArgsTest : public ScriptKernelTest {
protected:
    void SetUp() override {
        ScriptKernelTest::SetUp();
        if (HasFatalFailure()) return;
        SetAppletVersion(0, 0, 0);
    }
    void TearDown() override {
        ClearAppletLinkedFiles();
        ScriptKernelTest::TearDown();
    }
    // Runs fn on a fresh frame holding exactly the pushed arguments; returns
    // 0 or the raised code.
    uint32_t Run(const std::function<void()>& push, const std::function<void()>& fn) {
        auto body = [](vm::ScriptState*, void* data) { (*static_cast<const std::function<void()>*>(data))(); };
        std::function<void()> all = [&] {
            vm::SetStackTop(L, 0);
            push();
            fn();
        };
        return vm::RunProtected(L, body, &all, vm::SaveStack(L, L->top), 0);
    }
    // Calls a command with string arguments; returns what it returned (or
    // the raised code) and the number it pushed.
    uint32_t Command(uint32_t (*cmd)(vm::ScriptState*), std::initializer_list<std::string> args,
                     double* pushed) {
        uint32_t result = 0;
        uint32_t raised = Run([&] { for (const std::string& a : args) vm::PushString(L, a.c_str()); },
                              [&] {
                                  result = cmd(L);
                                  if (result == 1 && pushed) *pushed = vm::GetNumberAt(L, -1);
                              });
        return raised ? raised : result;
    }
};

TEST_F(FileArgsTest, CompressAndDecompressCommands) {
    tb::test::TempDir dir;
    std::string src = dir.file("plain.txt"), packed = dir.file("p.tbpk"), back = dir.file("back.txt");
    std::string content(50000, 'x');
    for (size_t i = 0; i < content.size(); i += 7) content[i] = char('a' + i % 26);
    tb::test::WriteFile(src, content);

    double size = 0;
    ASSERT_EQ(Command(CompressFile, {src, packed}, &size), 1u);
    EXPECT_EQ(size, double(tb::test::ReadFile(packed).size()));
    EXPECT_EQ(tb::test::ReadFile(packed).substr(0, 8), std::string("TBPK\0\0\0\0", 8));
    ASSERT_EQ(Command(DecompressFile, {packed, back}, &size), 1u);
    EXPECT_EQ(size, double(content.size()));
    EXPECT_EQ(tb::test::ReadFile(back), content);

    std::string missing = dir.file("missing.tbpk");
    EXPECT_EQ(Command(DecompressFile, {missing, back}, nullptr), ERR_READFILE);
    EXPECT_STREQ(GetErrorArg(), missing.c_str());
    EXPECT_EQ(Command(DecompressFile, {src, back}, nullptr), ERR_PAKFORMAT);
    EXPECT_EQ(Command(CompressFile, {src}, nullptr), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Command(CompressFile, {src, packed, back}, nullptr), ERR_TOOMANYARGS);
}

TEST_F(FileArgsTest, FileNameArgumentsResolveLinkedFiles) {
    SetAppletLinkedFiles({{"gfx/Title.png", "", 10, 20}, {"::font:Big", "", 100, 30}}, 500, "/apps/a.tba");
    std::string resolved, plain, font;
    uint32_t wasFont = 7;
    ASSERT_EQ(Run([&] { vm::PushString(L, "GFX\\title.PNG"); vm::PushString(L, "other.png"); },
                  [&] {
                      resolved = GetFileNameArg(L, 1, 0, &wasFont);
                      plain = GetFileNameArg(L, 2, 0, nullptr);
                  }),
              0u);
    EXPECT_EQ(resolved, ":::chunk510:20*gfx/Title.png?/apps/a.tba");
    EXPECT_EQ(wasFont, 0u);
    EXPECT_EQ(plain, "other.png");

    char* out = nullptr;
    uint32_t length = 0;
    int32_t found = 0;
    int32_t got = -1;
    ASSERT_EQ(Run([&] {
                      vm::NewTable(L);
                      vm::PushString(L, "font");
                      vm::PushString(L, "big.font");
                      vm::SetTable(L, -3);
                  },
                  [&] { got = GetFileNameField(L, 1, "font", 1, &wasFont, &out, &length, &found); }),
              0u);
    ASSERT_EQ(got, 1);
    EXPECT_STREQ(out, ":::chunk600:30*Big?/apps/a.tba");
    EXPECT_EQ(length, std::strlen(out));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(wasFont, 1u);
    std::free(out);

    found = 0;
    out = nullptr;
    ASSERT_EQ(Run([&] { vm::NewTable(L); }, [&] { got = GetFileNameField(L, 1, "file", 0, nullptr, &out, nullptr, &found); }),
              0u);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(found, 0);

    uint32_t raised = Run(
        [&] {
            vm::NewTable(L);
            vm::PushString(L, "file");
            vm::NewTable(L);
            vm::SetTable(L, -3);
        },
        [&] { GetFileNameField(L, 1, "file", 0, nullptr, &out, nullptr, nullptr); });
    EXPECT_NE(raised, 0u);
    EXPECT_STREQ(GetErrorArg(), "file");
    EXPECT_NE(Run([&] { vm::NewTable(L); }, [&] { GetFileNameArg(L, 1, 0, nullptr); }), 0u);
}

}  // namespace
}  // namespace tb::kernel::test
