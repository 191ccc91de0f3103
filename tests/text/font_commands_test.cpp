// The font commands on a real script machine.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "disk_font_writer.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/object_data_script.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "support/test_support.h"
#include "libs/support/object_data.h"
#include "libs/text/text_bindings.h"
#include "text/font_list.h"
#include "text/fonts.h"
#include "text/truetype.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::text::test {
namespace {

// The writer lambda set in SetUp captures nothing, so the text it receives has to go to a variable
// at namespace scope. SetUp clears it, and so each test sees its own output alone.
std::string g_console;

class FontCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        g_console.clear();
        kernel::SetConsoleWriter([](const char* text) { g_console += text; });
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        kernel::InstallKernelHooks(L);
        ASSERT_EQ(RegisterFontObjects(), ERR_NONE);
        ASSERT_EQ(InitTextLibrary(), ERR_NONE);
        // As the text library's opener does: nodes free their script values.
        libs::InstallScriptDataRelease(L);
    }
    void TearDown() override {
        // Closing the library frees the font nodes, and their object data can hold script values.
        // Releasing those needs both the installed release callback and an open L, so these two
        // are taken down afterwards.
        CloseTextLibrary();
        libs::RemoveScriptDataRelease();
        vm::CloseState(L);
        kernel::SetConsoleWriter(nullptr);
        kernel::CloseRuntimeState();
    }
    // Runs a command on a frame holding the pushed arguments. Returns its
    // result (a count or an error code) or the raised code; `results` gets
    // the pushed results as text ("nil", numbers, "ptr", "table").
    uint32_t Call(uint32_t (*cmd)(vm::ScriptState*), const std::function<void()>& push,
                  std::vector<std::string>* results = nullptr) {
        // The protected body is a captureless lambda that gets a single pointer, so the command,
        // the argument pusher and the result all travel through this struct.
        struct Ctx {
            uint32_t (*cmd)(vm::ScriptState*);
            const std::function<void()>* push;
            uint32_t result;
        } ctx{cmd, &push, 0};
        auto body = [](vm::ScriptState* L, void* data) {
            auto* c = static_cast<Ctx*>(data);
            // Empties the frame, so the command counts just what push adds. This also drops the
            // results of the previous Call, which stay readable on the stack until then.
            vm::SetStackTop(L, 0);
            (*c->push)();
            c->result = c->cmd(L);
        };
        uint32_t raised = vm::RunProtected(L, body, &ctx, vm::SaveStack(L, L->top), 0);
        if (raised) return raised;
        // Results below 1000 are counts of pushed values, the rest are error codes. On an error
        // `results` keeps its old content.
        if (results && ctx.result < 1000) {
            results->clear();
            // The results are the topmost values. With a stack top of 4 and a count of 1 the loop
            // starts at 4 - 1 + 1 = 4 and reads one value; with a count of 0 it starts above the
            // top and reads nothing.
            for (int i = vm::GetStackTop(L) - int(ctx.result) + 1; i <= vm::GetStackTop(L); ++i) {
                int t = vm::GetValueType(L, i);
                results->push_back(t == vm::TYPE_LIGHTUSERDATA ? "ptr"
                                   : t == vm::TYPE_TABLE        ? "table"
                                   : t == vm::TYPE_NIL          ? "nil"
                                                                : vm::GetStringAt(L, i));
            }
        }
        return ctx.result;
    }
    void Str(const char* s) { vm::PushString(L, s); }
    void Num(double n) { vm::PushNumber(L, n); }
    vm::ScriptState* L = nullptr;
};

TEST_F(FontCommandsTest, SetFontTopazAndDefaultsResetTheStyleFlags) {
    GetTextStyle()->flags = STYLE_BOLD | STYLE_SHADOW;
    GetTextStyle()->edgeColour = 0x123456;
    EXPECT_EQ(Call(libs::CmdSetFont, [&] { Str(":::default_sans"); Num(12.9); }), 0u);
    EXPECT_EQ(GetCurrentFont()->name, "Bitstream Vera Sans");
    EXPECT_EQ(GetCurrentFont()->size, 12) << "the size is truncated";
    EXPECT_EQ(GetTextStyle()->flags, uint32_t(STYLE_NORMAL));
    EXPECT_EQ(GetTextStyle()->edgeColour, 0x123456u);
    // The status line shows the name's file part (here behind the first ':').
    EXPECT_EQ(g_console, "Opening font ::default_sans...");
    EXPECT_EQ(Call(libs::CmdSetFont, [&] { Str("topaz"); Num(8); }), 0u);
    EXPECT_EQ(GetCurrentFont(), TopazFont());
    // Size 8 opened just above, but topaz has no size 9. The error text carries the name and size
    // of the failed call, so it is read right after it.
    EXPECT_EQ(Call(libs::CmdSetFont, [&] { Str("topaz"); Num(9); }), ERR_OPENFONT);
    EXPECT_EQ(kernel::ErrorText(ERR_OPENFONT), "Cannot open font topaz with size 9!");
    // Cut like 12.9 above, 0.5 becomes size 0, which is refused.
    EXPECT_EQ(Call(libs::CmdSetFont, [&] { Str(":::default_sans"); Num(0.5); }), ERR_OPENFONT);
    EXPECT_EQ(Call(libs::CmdSetFont, [&] { Str("fonts/x.ttf"); Num(10); }), ERR_FONTPATH);
    EXPECT_GE(Call(libs::CmdSetFont, [&] { Str("topaz"); }), 1000u) << "too few arguments";
    EXPECT_EQ(Call(libs::CmdSetFont, [&] { vm::NewTable(L); Num(8); }), ERR_STREXPECTED);
}

TEST_F(FontCommandsTest, OpenFontOptionsSelectEngineAndCache) {
    const char* path = "/usr/share/fonts/truetype/ttf-bitstream-vera/VeraSe.ttf";
    // Pushes the options table as the fourth argument. Push order is argument order, so it has to
    // come last in a pusher.
    auto options = [&](int engine, int cache) {
        vm::NewTable(L);
        kernel::SetFieldInt(L, "engine", engine);
        kernel::SetFieldInt(L, "cache", cache);
    };
    // Without options a font file path is refused; the next call passes the same path and size and
    // succeeds because the table selects the inbuilt engine.
    EXPECT_EQ(Call(libs::CmdOpenFont, [&] { Num(1); Str(path); Num(14); }), ERR_FONTPATH);
    EXPECT_EQ(Call(libs::CmdOpenFont, [&] { Num(1); Str(path); Num(14); options(FONTENGINE_INBUILT, 1); }), 0u);
    FontNode* one = nullptr;
    ASSERT_EQ(FindFont(kernel::ObjectID{1, nullptr}, &one), ERR_NONE);
    EXPECT_EQ(one->font->name, "Bitstream Vera Serif");
    EXPECT_TRUE(one->font->tt->glyphCache);
    // Same file and size as font 1, only the cache setting differs. The command must not hand out
    // font 1's platform font again, as that one has its glyph cache on.
    EXPECT_EQ(Call(libs::CmdOpenFont, [&] { Num(2); Str(path); Num(14); options(FONTENGINE_INBUILT, 0); }), 0u);
    FontNode* two = nullptr;
    ASSERT_EQ(FindFont(kernel::ObjectID{2, nullptr}, &two), ERR_NONE);
    EXPECT_NE(two->font, one->font);
    EXPECT_FALSE(two->font->tt->glyphCache);
    EXPECT_EQ(Call(libs::CmdOpenFont, [&] { Num(3); Str("topaz"); Num(8); Num(5); }), ERR_TABEXPECTED);
}

TEST_F(FontCommandsTest, FontObjectsByNumberAndByHandle) {
    std::vector<std::string> results;
    // With nil in place of a number the command makes up the identifier itself and returns it as
    // its one result, a pointer. With number 7 below there is nothing to return and the count is
    // 0.
    ASSERT_EQ(Call(libs::CmdOpenFont, [&] { vm::PushNil(L); Str(":::default_mono"); Num(10); }, &results), 1u);
    ASSERT_EQ(results, std::vector<std::string>{"ptr"});
    EXPECT_NE(g_console.find("Opening font ::default_mono...done\n"), std::string::npos);
    ASSERT_EQ(Call(libs::CmdOpenFont, [&] { Num(7); Str("topaz"); Num(8); }, &results), 0u);

    EXPECT_EQ(Call(libs::CmdUseFont, [&] { Num(7); }), 0u);
    EXPECT_EQ(GetCurrentFont(), TopazFont());
    EXPECT_EQ(Call(libs::CmdUseFont, [&] { Num(8); }), ERR_FINDFONT2);
    EXPECT_EQ(kernel::ErrorText(ERR_FINDFONT2), "Could not find font 8!");
    // The address of a local variable is a valid pointer that belongs to no font object. An
    // unknown handle gives a different code than an unknown number such as 8.
    int notAFont = 0;
    EXPECT_EQ(Call(libs::CmdUseFont, [&] { vm::PushPointer(L, &notAFont); }), ERR_FINDARRAY);

    // After 0 no font object is named. After 1 the second argument is looked up as one, so 7
    // succeeds and the unknown 9 fails.
    EXPECT_EQ(Call(libs::CmdFreeGlyphCache, [&] { Num(0); }), 0u);
    EXPECT_EQ(Call(libs::CmdFreeGlyphCache, [&] { Num(1); Num(7); }), 0u);
    EXPECT_EQ(Call(libs::CmdFreeGlyphCache, [&] { Num(1); Num(9); }), ERR_FINDFONT2);

    // CloseFont on the current font keeps it usable.
    EXPECT_EQ(Call(libs::CmdCloseFont, [&] { Num(7); }), 0u);
    EXPECT_EQ(Call(libs::CmdCloseFont, [&] { Num(7); }), ERR_FINDFONT2);
    EXPECT_EQ(GetCurrentFont(), TopazFont());
    FontExtents e;
    // Topaz is 8 pixels a character, so "ab" measures 16. Measuring after the close shows that the
    // font itself outlives its object.
    MeasureFontText(GetCurrentFont(), reinterpret_cast<const uint8_t*>("ab"), 2, 0, 0, &e);
    EXPECT_EQ(e.width, 16);
}

TEST_F(FontCommandsTest, GetAvailableFontsAndAddFontPath) {
    tb::test::TempDir dir;
    // The third entry repeats size 8, so the sizes read back below must be 8 at key 0, 11 at key 1
    // and nothing at key 2.
    tb::test::WriteFile(dir.file("listed.font"),
                        BuildContentsFile({{"listed/8", 8}, {"listed/11", 11}, {"listed/8b", 8}}));
    EXPECT_EQ(Call(libs::CmdAddFontPath, [&] { Str(dir.file("missing").c_str()); }), ERR_LOCK2);
    EXPECT_EQ(kernel::ErrorText(ERR_LOCK2), "Error locking " + dir.file("missing") + "!");
    EXPECT_EQ(Call(libs::CmdAddFontPath, [&] { Str(dir.path().c_str()); }), 0u);
    std::vector<std::string> results;
    // The returned table is still on top of the stack after Call, and the loop below reads it
    // there. Another Call before the loop would clear it.
    ASSERT_EQ(Call(libs::CmdGetAvailableFonts, [] {}, &results), 1u);
    ASSERT_EQ(results, std::vector<std::string>{"table"});
    // Find our entry: element i under key i, from 0.
    bool found = false;
    for (int i = 0;; ++i) {
        vm::RawGetIndex(L, -1, i);
        if (vm::GetValueType(L, -1) == vm::TYPE_NIL) {
            // A negative top counts from the end: -2 drops one value. Each round has to leave the
            // result table on top again, because the next one reads it at -1.
            vm::SetStackTop(L, -2);
            break;
        }
        vm::PushString(L, "name");
        vm::GetTable(L, -2);
        std::string name = vm::GetStringAt(L, -1);
        vm::SetStackTop(L, -2);
        if (name == "listed") {
            found = true;
            // Expects the font's record on top of the stack. The pushed key moves the record to
            // -2, and removing the value afterwards puts it back on top for the next field.
            auto field = [&](const char* key) {
                vm::PushString(L, key);
                vm::GetTable(L, -2);
                double v = vm::GetNumberAt(L, -1);
                vm::SetStackTop(L, -2);
                return v;
            };
            EXPECT_EQ(field("bitmap"), 1);
            EXPECT_EQ(field("weight"), 80);
            EXPECT_EQ(field("slant"), 0);
            // The values read stay on the stack, so the sizes table sinks from -1 to -2 to -3
            // while keys 0, 1 and 2 are read. The final -5 drops four values, the table and its
            // three reads, and the record is on top again.
            vm::PushString(L, "sizes");
            vm::GetTable(L, -2);
            vm::RawGetIndex(L, -1, 0);
            EXPECT_EQ(vm::GetNumberAt(L, -1), 8);
            vm::RawGetIndex(L, -2, 1);
            EXPECT_EQ(vm::GetNumberAt(L, -1), 11);
            vm::RawGetIndex(L, -3, 2);
            EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_NIL);
            vm::SetStackTop(L, -5);
        }
        vm::SetStackTop(L, -2);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(FontList().empty()) << "the list is freed again";
}

}  // namespace
}  // namespace tb::text::test

#include "libs/text/text_bindings.h"
#include "vm/auxlib.h"
#include "vm/script_call.h"

namespace tb::text::test {
namespace {

TEST_F(FontCommandsTest, TheOpenerRegistersCommandsAndConstants) {
    ASSERT_EQ(libs::OpenTextLibrary(L), 0u);
    const char* text = nullptr;
    double number = -1;
    ASSERT_EQ(vm::FindConstant(L, "MONOSPACE", &text, &number), 1);
    EXPECT_STREQ(text, ":::default_mono");
    ASSERT_EQ(vm::FindConstant(L, "fontengine_inbuilt", &text, &number), 1);
    // `text` still pointed to the MONOSPACE string, so null here shows that a numeric constant
    // resets it. Callers can tell the two kinds apart by this.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(number, 4);

    // Here SetFont is called by its registered name instead of through its C++ function. A raised
    // error comes back from RunProtected and the call's own status through this struct, so both
    // are checked.
    struct Ctx {
        uint32_t status;
    } ctx{0};
    auto body = [](vm::ScriptState* L, void* data) {
        vm::ScriptCallArg args[2] = {{vm::ARG_STRING}, {vm::ARG_INT32}};
        args[0].text = ":::default_serif";
        args[1].i32 = 18;
        static_cast<Ctx*>(data)->status = vm::CallScriptFunction(L, "SetFont", 0, 2, args);
    };
    ASSERT_EQ(vm::RunProtected(L, body, &ctx, vm::SaveStack(L, L->top), 0), 0u);
    EXPECT_EQ(ctx.status, 0u);
    EXPECT_EQ(GetCurrentFont()->name, "Bitstream Vera Serif");
    EXPECT_EQ(GetCurrentFont()->lineHeight, 18);
}

}  // namespace
}  // namespace tb::text::test

namespace tb::text::test {
namespace {

TEST_F(FontCommandsTest, ClosingAFontObjectReleasesItsObjectData) {
    ASSERT_EQ(Call(libs::CmdOpenFont, [&] { Num(3); Str("topaz"); Num(8); }), 0u);
    ASSERT_EQ(Call(libs::CmdOpenFont, [&] { Num(4); Str("topaz"); Num(8); }), 0u);
    for (int id : {3, 4}) {
        FontNode* node = nullptr;
        ASSERT_EQ(FindFont(kernel::ObjectID{id, nullptr}, &node), ERR_NONE);
        vm::PushString(L, std::string(100, 'v').c_str());
        // The index -1 takes the value from the top of the stack. The address of the node's data
        // pointer is passed so that the call can set it, which the check after the pop confirms.
        ASSERT_EQ(kernel::SetObjectDataItem(L, "key", -1, &node->header.data), 0u);
        vm::SetStackTop(L, -2);
        ASSERT_NE(node->header.data, nullptr);
    }
    EXPECT_EQ(Call(libs::CmdCloseFont, [&] { Num(3); }), 0u);
    // Font 4 keeps its data until the library closes (TearDown); both are
    // released (LeakSanitizer checks).
}

}  // namespace
}  // namespace tb::text::test

#include "common/byteorder.h"
#include "kernel/files/file_args.h"

namespace tb::text::test {
namespace {

TEST_F(FontCommandsTest, FontsLinkedIntoTheAppletOpenByName) {
    tb::test::TempDir dir;
    std::string mono = tb::test::ReadFile("/usr/share/fonts/truetype/ttf-bitstream-vera/VeraMono.ttf");
    std::string header(4, '\0');
    StoreBE32(reinterpret_cast<uint8_t*>(header.data()), 2);  // a TrueType font
    // Layout: 64 filler bytes, the 4-byte big-endian type word, then the font file. The linked
    // entry's offset 64 therefore points to the type word, and its size includes those 4 bytes.
    std::string applet = std::string(64, 'a') + header + mono;
    tb::test::WriteFile(dir.file("applet"), applet);
    kernel::LinkedFile linkedFont;
    linkedFont.name = "::font:mymono";
    linkedFont.offset = 64;
    linkedFont.size = header.size() + mono.size();
    kernel::SetAppletLinkedFiles({linkedFont}, 0, dir.file("applet").c_str());
    // The entry is called "::font:mymono", so the lookup has to ignore case and the ".font"
    // ending.
    EXPECT_EQ(Call(libs::CmdSetFont, [&] { Str("MyMono.font"); Num(15); }), 0u);
    // The link is removed before the font is examined, so the checks below also show that an
    // opened font does not depend on it.
    kernel::ClearAppletLinkedFiles();
    EXPECT_EQ(GetCurrentFont()->name, "Bitstream Vera Sans Mono");
    EXPECT_EQ(GetCurrentFont()->lineHeight, 15);
    EXPECT_EQ(Call(libs::CmdSetFont, [&] { Str("MyMono"); Num(15); }), ERR_OPENFONT)
        << "not linked any more";
}

}  // namespace
}  // namespace tb::text::test
