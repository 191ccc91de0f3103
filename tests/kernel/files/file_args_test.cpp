// File-name arguments on a real VM stack.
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
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        SetAppletVersion(0, 0, 0);
    }
    void TearDown() override {
        // The linked-file list belongs to no script state, so it would stay in force for later
        // tests.
        ClearAppletLinkedFiles();
        ScriptKernelTest::TearDown();
    }
    // Runs fn on a fresh frame holding exactly the pushed arguments; returns
    // 0 or the raised code.
    uint32_t Run(const std::function<void()>& push, const std::function<void()>& fn) {
        // The lambda captures nothing, so that it can be passed as a plain function; the real work
        // travels through the data pointer.
        auto body = [](vm::ScriptState*, void* data) { (*static_cast<const std::function<void()>*>(data))(); };
        std::function<void()> all = [&] {
            // Emptying the stack makes the first pushed value argument 1.
            vm::SetStackTop(L, 0);
            push();
            fn();
        };
        // push runs inside the protected call too, so an error raised while building the arguments
        // also comes back as a code.
        return vm::RunProtected(L, body, &all, vm::SaveStack(L, L->top), 0);
    }
};

TEST_F(FileArgsTest, FileNameArgumentsResolveLinkedFiles) {
    // An empty second field means the data lies in the applet itself. The base 500 is added to
    // each offset: 500 + 10 gives 510 and 500 + 100 gives 600.
    SetAppletLinkedFiles({{"gfx/Title.png", "", 10, 20}, {"::font:Big", "", 100, 30}}, 500, "/apps/a.tba");
    std::string resolved, plain, font;
    // Starts at a value that is neither 0 nor 1, so the check below proves that the call wrote it.
    uint32_t wasFont = 7;
    ASSERT_EQ(Run([&] { vm::PushString(L, "GFX\\title.PNG"); vm::PushString(L, "other.png"); },
                  [&] {
                      resolved = GetFileNameArg(L, 1, 0, &wasFont);
                      plain = GetFileNameArg(L, 2, 0, nullptr);
                  }),
              0u);
    // The lookup ignores case and treats '\' like '/'. The result carries the spelling of the
    // list, not that of the script.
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
    // In font mode "big.font" loses its suffix and matches the entry "::font:Big", whose prefix is
    // not part of the chunk name.
    EXPECT_STREQ(out, ":::chunk600:30*Big?/apps/a.tba");
    EXPECT_EQ(length, std::strlen(out));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(wasFont, 1u);
    // The returned name is heap memory that the caller has to free.
    std::free(out);

    found = 0;
    out = nullptr;
    ASSERT_EQ(Run([&] { vm::NewTable(L); }, [&] { got = GetFileNameField(L, 1, "file", 0, nullptr, &out, nullptr, &found); }),
              0u);
    // A missing field is no error: the call returns 0 and leaves the output pointer null.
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
    // A field of the wrong type raises an error that carries the field's name as its argument.
    EXPECT_STREQ(GetErrorArg(), "file");
    EXPECT_NE(Run([&] { vm::NewTable(L); }, [&] { GetFileNameArg(L, 1, 0, nullptr); }), 0u);
}

}  // namespace
}  // namespace tb::kernel::test
