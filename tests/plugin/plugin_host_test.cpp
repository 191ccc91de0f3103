// The plug-in manager, the system library's plug-in commands, the host
// function table, command hooks, the image loader chain and the display
// adapter, with real test plug-ins loaded through the real loader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/error_arg.h"
#include "events/intervals.h"
#include "scene/requesters/dispatch.h"
#include "scene/present/screen.h"
#include "gfx/adapter.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "scene/codecs/image_loaders.h"
#include "scene/codecs/loader_plugins.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "libs/system/plugin_control_commands.h"
#include "platform/memory.h"
#include "platform/wake_pipe.h"
#include "platform/window_backend.h"
#include "plugin/display_adapter.h"
#include "plugin/event_loop.h"
#include "plugin/host_api.h"
#include "plugin/old_drawing_plugin.h"
#include "plugin/plugin_manager.h"
#include "plugin_test_support.h"
#include "libs/system/system_bindings.h"
#include "libs/system/plugin_script.h"
#include "stdlib/system/system_library.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::plugin {
namespace {

using test::PluginFile;
using test::PluginLog;

// Copies the bytes only, so the copy can take another name than its source; PluginDir relies on
// this to put a test plug-in under the file name that a test wants to see scanned.
void CopyFile(const std::string& from, const std::string& to) {
    tb::test::WriteFile(to, tb::test::ReadFile(from));
}

// The plug-in list, the adapters and the command hooks are reached through free functions, not
// through this object, so one test's leftovers would show up in the next. SetUp therefore builds a
// fresh runtime and script state, and TearDown empties every one of these again. Tests reach
// commands through Call and its wrappers, and read the results from the stack of L.
class PluginHostTest : public ::testing::Test {
protected:
    tb::test::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    PluginLog log{dir};
    vm::ScriptState* L = nullptr;
    std::string console;
    // The console writer is a lambda without captures and can't hold a fixture pointer, so it
    // finds the running test's console string through this static.
    static PluginHostTest* current;

    void SetUp() override {
        // Closing comes first, so that whatever an earlier test or the process start left in the
        // runtime state is gone before InitRuntimeState builds it anew.
        kernel::CloseRuntimeState();
        kernel::Runtime().exitOnError = 1;
        kernel::Runtime().callbackDepth = 0;
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        // Has to be set before the writer below is installed, since the first text written already
        // goes through this pointer.
        current = this;
        kernel::SetConsoleWriter([](const char* text) { current->console += text; });
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        kernel::InstallKernelHooks(L);
        libs::InstallPluginEventLoop();
        // OpenSystemLibrary is called with the globals table on top of the stack. The stack is
        // emptied afterwards, so that a test starts with index 1 free.
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        ASSERT_EQ(libs::OpenSystemLibrary(L), 0u);
        vm::SetStackTop(L, 0);
    }
    // The order matters. The plug-in libraries are freed while the script state they were
    // registered with still exists; adapters and hooks, which lead into plug-in code, go before
    // the plug-ins themselves; only then are the system library and the script state closed. The
    // console writer is removed last, because it writes into this fixture's string and the fixture
    // is destroyed right after.
    void TearDown() override {
        FreePluginLibraries(libs::PluginScript(L));
        ClearAdapters();
        FreeCommandHooks();
        FreePlugins();
        SetAdapterInstallAllowed(false);
        SetPluginEventLoop({});
        libs::CloseSystemLibrary(L);
        vm::CloseState(L);
        kernel::CloseRuntimeState();
        kernel::SetConsoleWriter(nullptr);
    }

    // A plug-in directory with copies of test plug-ins; returns the path of
    // a program in it.
    std::string PluginDir(const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string d = dir.file("prog");
        mkdir(d.c_str(), 0755);
        // The pair is (variant, file): the variant picks which test plug-in is taken, the file
        // gives the name it is stored under. {"probe_deferred", "_probe"} ends up as
        // prog/_probe.tbp.
        for (const auto& [variant, file] : files) CopyFile(PluginFile(variant, file), d + "/" + file + ".tbp");
        // No file of this name is created. The path only tells ScanPlugins which directory to look
        // in, namely the one the program would lie in.
        return d + "/tamberlyn";
    }

    // Runs inside ProtectedCall with the command as its first argument and the command's own
    // arguments after it. The code that vm::Call returns can't be this function's return value,
    // which is the number of results, so it goes out through the pointer in upvalue 1. For
    // haveplugin with three arguments the top is 4 and n is 3; the call replaces those four slots
    // by two results, and 2 is returned. If the command raises, the assignment is not reached and
    // the code stays 0.
    static uint32_t Trampoline(vm::ScriptState* L) {
        auto* code = static_cast<uint32_t*>(vm::GetUserdataAt(L, vm::UpvalueIndex(1)));
        const int n = vm::GetStackTop(L) - 1;
        *code = vm::Call(L, n, -1);
        return uint32_t(vm::GetStackTop(L));
    }
    // Calls a global command (or table.command) with the pushed arguments;
    // a raised error comes back as the status, a returned code as well.
    template <typename Args>
    uint32_t Call(const char* table, const char* name, Args args, int results = -1) {
        // Drops the results of the previous call, so a test has to read what it needs from the
        // stack before it calls the next command.
        vm::SetStackTop(L, 0);
        uint32_t code = 0;
        // The address of a local is enough here: the closure holding it is called once, below,
        // before this function returns.
        vm::PushPointer(L, &code);
        vm::PushCClosure(L, Trampoline, 1);
        if (table) {
            vm::PushString(L, table);
            vm::GetTable(L, vm::GLOBALS_INDEX);
            vm::PushString(L, name);
            vm::GetTable(L, -2);
            // Takes the library table out from under the command, so that the stack holds just the
            // trampoline and the command before the arguments are pushed. Otherwise the table
            // would be taken for the function to call.
            vm::RemoveSlot(L, -2);
        } else {
            vm::PushString(L, name);
            vm::GetTable(L, vm::GLOBALS_INDEX);
        }
        // The callback pushes the arguments and returns how many there are. A wrong count would
        // shift which slot is taken for the function.
        const int n = args();
        // The command itself is the trampoline's first argument, hence n + 1. A raised error gives
        // a status other than 0 and takes precedence; otherwise the code stored by the trampoline
        // is the answer.
        const uint32_t status = vm::ProtectedCall(L, n + 1, results, 0);
        return status ? status : code;
    }
    uint32_t Call(const char* table, const char* name) {
        return Call(table, name, [] { return 0; });
    }
    // Returns the command's two results as {found, loaded}: {1, 0} is a plug-in that is known but
    // deferred, {1, 1} a loaded one, {0, 0} one that is unknown or too old. Version and revision
    // are passed even when they are 0, which asks for no particular version.
    std::vector<double> HavePlugin(const char* name, double version = 0, double revision = 0) {
        EXPECT_EQ(Call(nullptr, "haveplugin", [&] {
                      vm::PushString(L, name);
                      vm::PushNumber(L, version);
                      vm::PushNumber(L, revision);
                      return 3;
                  }),
                  0u);
        return {vm::GetNumberAt(L, -2), vm::GetNumberAt(L, -1)};
    }
    // Goes through the script command without user tags, unlike LoadRequiredPlugin, which the
    // tests call directly with a version.
    uint32_t LoadPlugin(const char* name) {
        return Call(nullptr, "loadplugin", [&] {
            vm::PushString(L, name);
            return 1;
        });
    }
    // Walks the linked list in its own order, which the tests compare as well. A node without a
    // handle is known but not loaded and is marked as deferred.
    std::vector<std::string> NodeNames() {
        std::vector<std::string> names;
        for (PluginNode* n = FirstPluginNode(); n; n = n->next)
            names.push_back(n->name + (n->handle ? "" : " (deferred)"));
        return names;
    }
};
PluginHostTest* PluginHostTest::current = nullptr;

TEST_F(PluginHostTest, ScanLoadsDefersAndReportsRefusals) {
    // One file for each outcome: rawimg loads, _probe is deferred, x and badtype are refused, and
    // plain loads or not depending on the skip list.
    const std::string program = PluginDir({{"rawimg", "rawimg"},
                                           {"probe_deferred", "_probe"},
                                           {"wrongname", "x"},
                                           {"badtype", "badtype"},
                                           {"plain", "plain"}});
    // A directory with the plug-in suffix and a file without it, neither of which may be taken for
    // a plug-in: the count below stays at 5.
    mkdir(dir.file("prog/folder.tbp").c_str(), 0755);
    tb::test::WriteFile(dir.file("prog/readme.txt"), "x");
    uint32_t count = 0;
    // With a count pointer the scan only counts. The two files that will be refused are counted
    // too, and no node is made, as the empty list shows.
    ASSERT_EQ(ScanPlugins(program.c_str(), nullptr, &count), 0u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(FirstPluginNode(), nullptr);
    // Given in upper case and without the suffix, yet it has to match plain.tbp.
    const std::vector<std::string> skip = {"PLAIN"};
    ASSERT_EQ(ScanPlugins(program.c_str(), &skip, nullptr), 0u);
    // Deferred files print nothing, so _probe and plain are absent here. Each refusal prints its
    // reason, and the scan goes on with the next file.
    EXPECT_EQ(console,
              "Loading plugin badtype.tbp...failed\n"
              "(Reason: Plugin type not recognized! (40000))\n"
              "Loading plugin rawimg.tbp...done\n"
              "Loading plugin x.tbp...failed\n"
              "(Reason: Error loading plugin \"x.tbp\"!)\n");
    // Refused files leave no node. The node name has lost the leading "_", but probe still comes
    // first, in the place its file name _probe.tbp has when sorted: "_" comes before the
    // lower-case letters.
    EXPECT_EQ(NodeNames(), (std::vector<std::string>{"probe.tbp (deferred)", "plain.tbp (deferred)", "rawimg.tbp"}));
    // Scanning again knows every file already.
    console.clear();
    ASSERT_EQ(ScanPlugins(program.c_str(), &skip, nullptr), 0u);
    EXPECT_EQ(NodeNames().size(), 3u);
}

TEST_F(PluginHostTest, SkipAllDefersEverythingAndRequireLoadsLater) {
    const std::string program = PluginDir({{"probe", "probe"}, {"rawimg", "rawimg"}});
    const std::vector<std::string> skip = {"*"};
    ASSERT_EQ(ScanPlugins(program.c_str(), &skip, nullptr), 0u);
    EXPECT_EQ(console, "");
    EXPECT_EQ(NodeNames(), (std::vector<std::string>{"probe.tbp (deferred)", "rawimg.tbp (deferred)"}));
    // The name is matched without regard to case. Requiring a deferred plug-in loads it,
    // initialises its library and then calls its require function, all from this one call; version
    // 0.0 and 0 users mean that nothing special was asked for.
    EXPECT_EQ(LoadRequiredPlugin(libs::PluginScript(L), "PROBE.tbp", 0, 0, false, nullptr, nullptr), 0u);
    // Unlike the lines printed by a scan, the message of a later load starts with a line break.
    EXPECT_EQ(console, "\nLoading plugin probe.tbp...done\n");
    EXPECT_TRUE(log.Has("probe: initlibrary"));
    EXPECT_TRUE(log.Has("probe: require 0.0 users 0"));
}

// A file "_native.tbp" with the reserved module name "native" loads under
// its own name too: the leading "_" names the plug-in native.
TEST_F(PluginHostTest, LoadPluginByAnUnderscoreNameWithAReservedModuleName) {
    const std::string program = PluginDir({{"underscore", "_native"}});
    // No skip list is given, so it is the leading "_" of the file name alone that defers this
    // plug-in.
    ASSERT_EQ(ScanPlugins(program.c_str(), nullptr, nullptr), 0u);
    EXPECT_EQ(NodeNames(), (std::vector<std::string>{"native.tbp (deferred)"}));
    EXPECT_EQ(LoadPlugin("_native"), 0u) << GetErrorArg();
    EXPECT_EQ(NodeNames(), (std::vector<std::string>{"native.tbp"}));
    // The loaded plug-in is found again by a name in another case and with the suffix. This
    // repeated load gives 0, whereas a second loadplugin of rawimg or probe in the next test gives
    // ERR_PLUGINDOUBLET.
    EXPECT_EQ(LoadPlugin("_NATIVE.tbp"), 0u) << GetErrorArg();
    EXPECT_EQ(HavePlugin("native"), (std::vector<double>{1, 1}));
}

TEST_F(PluginHostTest, HaveRequireEnableDisableAndTheTable) {
    const std::string program = PluginDir({{"rawimg", "rawimg"}, {"probe_deferred", "_probe"}, {"plain", "plain"}});
    const std::vector<std::string> skip = {"plain.tbp"};
    ASSERT_EQ(ScanPlugins(program.c_str(), &skip, nullptr), 0u);
    // Deferred nodes are registered too and have to give 0, although there is no library to open
    // for them yet.
    for (PluginNode* n = FirstPluginNode(); n; n = n->next) ASSERT_EQ(RegisterPlugin(libs::PluginScript(L), n), 0u);

    // Found and loaded, with versions compared on loaded plug-ins only.
    EXPECT_EQ(HavePlugin("probe"), (std::vector<double>{1, 0}));
    EXPECT_EQ(HavePlugin("probe.tbp", 99), (std::vector<double>{1, 0}));
    // The plug-in is 2.5. Asking for 1.9 succeeds because the version decides before the revision:
    // 2 is above 1, so 5 against 9 no longer matters. 2.6 fails on the revision and 3.0 on the
    // version, and a plug-in that is too old is reported like one that doesn't exist.
    EXPECT_EQ(HavePlugin("rawimg", 2, 5), (std::vector<double>{1, 1}));
    EXPECT_EQ(HavePlugin("RAWIMG.TBP", 2, 5), (std::vector<double>{1, 1}));
    EXPECT_EQ(HavePlugin("rawimg", 1, 9), (std::vector<double>{1, 1}));
    EXPECT_EQ(HavePlugin("rawimg", 2, 6), (std::vector<double>{0, 0}));
    EXPECT_EQ(HavePlugin("rawimg", 3), (std::vector<double>{0, 0}));
    EXPECT_EQ(HavePlugin("nothing"), (std::vector<double>{0, 0}));

    // Requiring by version.
    EXPECT_EQ(LoadRequiredPlugin(libs::PluginScript(L), "rawimg", 2, 6, false, nullptr, nullptr), ERR_REQUIREPLUGIN);
    // The error argument carries the full file name even though the caller left out the suffix,
    // and the version only when one was asked for: the missing plug-in below is reported without
    // numbers.
    EXPECT_STREQ(GetErrorArg(), "rawimg.tbp 2.6");
    EXPECT_EQ(LoadRequiredPlugin(libs::PluginScript(L), "missing", 0, 0, false, nullptr, nullptr), ERR_REQUIREPLUGIN);
    EXPECT_STREQ(GetErrorArg(), "missing.tbp");

    // LoadPlugin with user tags requires a loaded plug-in once.
    EXPECT_EQ(Call(nullptr, "loadplugin", [&] {
                  vm::PushString(L, "rawimg");
                  vm::NewTable(L);
                  // "Version" is taken out as the version to require and is not handed on as a
                  // user tag. That leaves mode and level, hence "2.0 users 2" in the log.
                  kernel::SetFieldInt(L, "Version", 2);
                  kernel::SetFieldStr(L, "mode", "fast");
                  kernel::SetFieldInt(L, "level", 3);
                  return 2;
              }),
              0u);
    EXPECT_TRUE(log.Has("rawimg: require 2.0 users 2")) << log.Text();
    EXPECT_TRUE(log.Has("mode=fast")) << log.Text();
    EXPECT_TRUE(log.Has("level=3")) << log.Text();
    EXPECT_EQ(LoadPlugin("rawimg"), ERR_PLUGINDOUBLET);
    EXPECT_STREQ(GetErrorArg(), "rawimg");
    // Requiring a plug-in that has already been required succeeds without running its require
    // function again, while the script command above treats the same thing as an error.
    EXPECT_EQ(LoadRequiredPlugin(libs::PluginScript(L), "rawimg", 0, 0, false, nullptr, nullptr), 0u);
    // This search covers the whole log, so it has to stay before probe is loaded further down:
    // that plug-in logs "require 0.0" itself.
    EXPECT_EQ(log.Text().find("require 0.0"), std::string::npos) << "RequirePlugin ran twice";

    // A table value in the options is refused before anything loads.
    EXPECT_EQ(Call(nullptr, "loadplugin", [&] {
                  vm::PushString(L, "probe");
                  vm::NewTable(L);
                  vm::PushString(L, "nested");
                  vm::NewTable(L);
                  // Key and value are on top of the options table, so -3 is the table: this sets
                  // nested = {}.
                  vm::RawSetKey(L, -3);
                  return 2;
              }),
              uint32_t(ERR_WRONGUSAGE));
    // Still deferred, which shows that the options were checked before the plug-in file was
    // opened.
    EXPECT_EQ(HavePlugin("probe"), (std::vector<double>{1, 0}));

    // A deferred plug-in loads, registers its library and is required.
    console.clear();
    EXPECT_EQ(LoadPlugin("probe"), 0u);
    EXPECT_EQ(HavePlugin("probe"), (std::vector<double>{1, 1}));
    EXPECT_TRUE(log.Has("probe: initlibrary"));
    EXPECT_TRUE(log.Has("probe: require 0.0"));
    EXPECT_EQ(LoadPlugin("probe"), ERR_PLUGINDOUBLET);

    // Enable and disable by module name; deferred plug-ins are not found.
    PluginNode* raw = nullptr;
    for (PluginNode* n = FirstPluginNode(); n; n = n->next)
        if (n->name == "rawimg.tbp") raw = n;
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(Call(nullptr, "disableplugin", [&] {
                  vm::PushString(L, "RAWIMG.TBP");
                  return 1;
              }),
              0u);
    EXPECT_EQ(raw->handle->record->disabled, 1u);
    // The image loader chain has an entry of its own for the plug-in, so the switch has to reach
    // that entry as well as the record; otherwise a disabled plug-in would go on loading pictures.
    EXPECT_EQ(image::ImageLoaderPlugins()[0]->disabled, 1u);
    EXPECT_EQ(Call(nullptr, "enableplugin", [&] {
                  vm::PushString(L, "rawimg");
                  return 1;
              }),
              0u);
    EXPECT_EQ(raw->handle->record->disabled, 0u);
    EXPECT_EQ(Call(nullptr, "disableplugin", [&] {
                  vm::PushString(L, "plain.tbp");
                  return 1;
              }),
              uint32_t(ERR_FINDPLUGIN));
    // The suffix the script gave is taken off in the error argument, the reverse of what
    // ERR_REQUIREPLUGIN does above.
    EXPECT_STREQ(GetErrorArg(), "plain");

    // The plug-in table: loaded plug-ins only, in list order.
    ASSERT_EQ(Call(nullptr, "getplugins"), 0u);
    ASSERT_EQ(vm::GetStackTop(L), 1);
    // Reads one field of the plug-in table at stack index 1; rows count from 0. Numbers come back
    // as whole-number text, and a missing or other value as "?", so that a failed comparison shows
    // it. Cutting the stack back to 1 keeps the table in place for the next read.
    auto field = [&](int index, const char* key) {
        vm::RawGetIndex(L, 1, index);
        vm::PushString(L, key);
        vm::GetTable(L, -2);
        std::string value = vm::GetValueType(L, -1) == vm::TYPE_STRING ? vm::GetStringAt(L, -1)
                            : vm::GetValueType(L, -1) == vm::TYPE_NUMBER
                                ? std::to_string(int64_t(vm::GetNumberAt(L, -1)))
                                : "?";
        vm::SetStackTop(L, 1);
        return value;
    };
    EXPECT_EQ(field(0, "modulename"), "probe");
    EXPECT_EQ(field(1, "modulename"), "rawimg");
    EXPECT_EQ(field(1, "version"), "2");
    EXPECT_EQ(field(1, "revision"), "5");
    EXPECT_EQ(field(1, "capabilities"), std::to_string(PLUGINCAPS_IMAGE | PLUGINCAPS_SAVEIMAGE | PLUGINCAPS_REQUIRE));
    EXPECT_EQ(field(1, "path"), dir.file("prog/rawimg.tbp"));
    // Row 2 would be the third plug-in. It is nil because plain is deferred and gets no row.
    vm::RawGetIndex(L, 1, 2);
    EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_NIL);
    vm::SetStackTop(L, 1);
    vm::RawGetIndex(L, 1, 1);
    vm::PushString(L, "filetypes");
    vm::GetTable(L, -2);
    vm::RawGetIndex(L, -1, 1);
    vm::PushString(L, "mimetype");
    vm::GetTable(L, -2);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "");
    // Pops the MIME type only, which leaves the file type row on top for the next lookup.
    vm::SetStackTop(L, -2);
    vm::PushString(L, "formatid");
    vm::GetTable(L, -2);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 0);  // flags bit 0 clear: no format id
}

TEST_F(PluginHostTest, SaverFormatsBecomeConstantsAndATable) {
    PluginNode* node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("rawimg", "rawimg").c_str(), false, &node), 0u);
    ASSERT_EQ(RegisterPlugin(libs::PluginScript(L), node), 0u);
    // Three formats, ended by a row without a name. The row after the end is read too and has to
    // be zero, so the table must be allocated with at least five rows.
    const tbSaverFormat* table = GetSaverFormats(node->handle->record, PLUGINCAPS_SAVEIMAGE);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table[0].name, "raw");
    EXPECT_EQ(table[2].id, 202u);
    EXPECT_EQ(table[3].name, nullptr);
    EXPECT_EQ(table[4].flags | table[4].id, 0u);
    const char* text = nullptr;
    double value = 0;
    // The constant is looked up in lower case with the prefix imgfmt_ and gives the same 202 as
    // the id in table[2].
    ASSERT_EQ(vm::FindConstant(L, "imgfmt_rawsmall", &text, &value), 1);
    EXPECT_EQ(value, 202);
    ASSERT_EQ(image::ImageSaverPlugins().size(), 1u);
    EXPECT_EQ(image::ImageSaverPlugins()[0]->formats.size(), 3u);

    // An enumeration that never ends is cut off instead of hanging.
    PluginNode* loop = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("saverloop", "saverloop").c_str(), false, &loop), 0u);
    // Loading the file succeeds; it is registration, where the formats are enumerated, that gives
    // up with an error.
    EXPECT_EQ(RegisterPlugin(libs::PluginScript(L), loop), ERR_WRONGUSAGE);
}

TEST_F(PluginHostTest, HostTableAnswersThroughAPlugin) {
    PluginNode* node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("probe", "probe").c_str(), false, &node), 0u);
    ASSERT_EQ(RegisterPlugin(libs::PluginScript(L), node), 0u);
    // Loaded but not registered, which is enough to appear in the list that probelist builds
    // below.
    ASSERT_EQ(LoadPluginFile(PluginFile("rawimg", "rawimg").c_str(), false, nullptr), 0u);
    ASSERT_EQ(Call("probe", "probehost"), 0u);
    // The plug-in calls the host functions and puts their answers into one string, so a change in
    // any of them shows here. The checksum and the digest are those of "abc", YWJjZA== is the
    // Base64 form of "abcd" with its 8 characters, and c3a9 is the UTF-8 form of U+00E9.
    EXPECT_STREQ(vm::GetStringAt(L, -1),
                 "api 6.0 crc 352441c2 crc0 ffffffff md5 900150983cd24fb0d6963f7d28e17f72 "
                 "md5-0 untouched b64 YWJjZA==/8 dec 1:abcd/4 bad 0 upper ABCc9 "
                 "utf8 c3a9 same null icmp 0");
    ASSERT_EQ(Call("probe", "probelist"), 0u);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "probe rawimg word 1234");
    const char* text = nullptr;
    double value = 0;
    ASSERT_EQ(vm::FindConstant(L, "probe_answer", &text, &value), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(HostAPI()->version, 6u);
    // For a length of 0 the host table gives 0xFFFFFFFF, where the usual CRC-32 of no bytes is 0.
    // The plug-in sees the same value as crc0 above.
    EXPECT_EQ(Crc32ForPlugin("abc", 0), 0xFFFFFFFFu);
    // Room for the 32 hex digits and the final NUL.
    char untouched[33] = "x";
    Md5HexForPlugin(nullptr, 5, untouched);  // nothing to read: nothing written
    EXPECT_STREQ(untouched, "x");
    // Runs the plug-in's own clean-up function. TearDown makes the same call again, so it has to
    // cope with libraries that are already freed.
    FreePluginLibraries(libs::PluginScript(L));
    EXPECT_TRUE(log.Has("probe: freelibrary"));
}

TEST_F(PluginHostTest, CommandHooksTakeOverAndCatchTheirErrors) {
    PluginNode* node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("probe", "probe").c_str(), false, &node), 0u);
    ASSERT_EQ(RegisterPlugin(libs::PluginScript(L), node), 0u);
    // Passes the command as a function value, not by name, together with the mode that selects the
    // test hook. Modes 0 and 1 answer with a text of their own, and 4 brings the original command
    // back, as the table returned further down shows.
    auto hook = [&](int mode) {
        return Call("probe", "probehook", [&] {
            vm::PushString(L, "getplugins");
            vm::GetTable(L, vm::GLOBALS_INDEX);
            vm::PushNumber(L, mode);
            return 2;
        });
    };
    auto getPlugins = [&] { return Call(nullptr, "getplugins"); };
    ASSERT_EQ(hook(0), 0u);
    ASSERT_EQ(getPlugins(), 0u);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "first");
    // Hooks the same command a second time without unhooking it first: the newer hook's answer
    // wins.
    ASSERT_EQ(hook(1), 0u);
    ASSERT_EQ(getPlugins(), 0u);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "second");
    ASSERT_EQ(hook(4), 0u);
    ASSERT_EQ(getPlugins(), 0u);
    EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_TABLE);

    // Declined by the error function, or without one, a raise inside the
    // hook goes on to the script: the hook does not carry on.
    auto errorCalls = [&] {
        const std::string text = log.Text();
        int n = 0;
        for (size_t at = text.find("probe: hook error 1055"); at != std::string::npos;
             at = text.find("probe: hook error 1055", at + 1))
            ++n;
        return n;
    };
    // Mode 5 has an error function that declines and is therefore called once; mode 3 has none, so
    // the count stays the same. In both the script gets the error.
    for (int mode : {5, 3}) {
        SCOPED_TRACE(mode);
        const int before = errorCalls();
        ASSERT_EQ(hook(mode), 0u);
        EXPECT_EQ(getPlugins(), ERR_WRONGUSAGE);
        EXPECT_EQ(errorCalls() - before, mode == 5 ? 1 : 0) << log.Text();
        // Looks at the whole log, so this loop has to run before mode 2, which writes exactly this
        // line.
        EXPECT_FALSE(log.Has("raise returned"));
        ASSERT_EQ(hook(4), 0u);
    }
    // Taken by the error function, the raise returns to the hook, which
    // carries on and gives the command's result.
    ASSERT_EQ(hook(2), 0u);
    ASSERT_EQ(getPlugins(), 0u);
    // Just the hook's own answer may be left on the stack, nothing from the call that was broken
    // off.
    EXPECT_EQ(vm::GetStackTop(L), 1);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "recovered");
    EXPECT_TRUE(log.Has("probe: raise returned")) << log.Text();
    ASSERT_EQ(hook(4), 0u);
    ASSERT_EQ(getPlugins(), 0u);
}

// A plug-in command's result word is checked against what it pushed: a
// count above that would hand the script its own arguments, and the event
// dispatcher's jump values are not a plug-in's to give.
TEST_F(PluginHostTest, PluginResultCountsAreCheckedAgainstWhatWasPushed) {
    PluginNode* node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("probe", "probe").c_str(), false, &node), 0u);
    ASSERT_EQ(RegisterPlugin(libs::PluginScript(L), node), 0u);
    // count is the result word the command returns and pushes the number of values it really puts
    // on the stack. results is compared only when no error is wanted.
    struct Case {
        double count;
        int pushes;
        uint32_t want;  // the call's error
        int results;
    } cases[] = {
        {2, 2, 0, 2},
        {0, 3, 0, 0},
        {1, 0, ERR_INTERNAL1, 0},            // its argument would come back
        {999, 1, ERR_INTERNAL1, 0},          // stale values below
        {4294967295.0, 0, ERR_INTERNAL1, 0},  // the dispatcher's "jump after the call"
        {4294967294.0, 0, ERR_INTERNAL1, 0},  // and "repeat the call"
        {1055, 0, ERR_WRONGUSAGE, 0},         // an error code stays an error code
    };
    // The same command from its registered row, and as a closure the
    // plug-in made at run time through the host table.
    ASSERT_EQ(Call("probe", "probemake"), 0u);
    ASSERT_EQ(vm::GetStackTop(L), 1);
    // Stores the closure under a global name, since Call finds commands by name. A copy is pushed
    // because SetTable takes the key and the value off the stack.
    vm::PushString(L, "probemade");
    vm::PushCopy(L, 1);
    vm::SetTable(L, vm::GLOBALS_INDEX);
    // With the null table Call looks among the globals, where probemade was stored just now.
    for (const char* table : {"probe", static_cast<const char*>(nullptr)}) {
        for (const Case& c : cases) {
            vm::SetStackTop(L, 0);
            const uint32_t err = Call(table, table ? "probecount" : "probemade", [&] {
                vm::PushNumber(L, c.count);
                vm::PushNumber(L, c.pushes);
                return 2;
            });
            EXPECT_EQ(err, c.want) << c.count << (table ? " row" : " made");
            if (!err) {
                EXPECT_EQ(vm::GetStackTop(L), c.results) << c.count;
            }
        }
    }
    // A command hook's answer is a plug-in's too.
    auto hook = [&](int mode) {
        return Call("probe", "probehook", [&] {
            vm::PushString(L, "getplugins");
            vm::GetTable(L, vm::GLOBALS_INDEX);
            vm::PushNumber(L, mode);
            return 2;
        });
    };
    // Mode 6 makes the hook announce more than it pushed, and the answer is refused just like that
    // of a registered command. Taking the hook away gives the original command back undamaged.
    ASSERT_EQ(hook(6), 0u);
    EXPECT_EQ(Call(nullptr, "getplugins"), ERR_INTERNAL1);
    ASSERT_EQ(hook(4), 0u);
    EXPECT_EQ(Call(nullptr, "getplugins"), 0u);
}

// A raw picture of the test loader's own format.
std::string RawPicture(uint32_t width, uint32_t height, uint32_t alpha, const std::vector<uint32_t>& pixels) {
    // Seven bytes of signature, three 32-bit words in the machine's own byte order, then four
    // bytes for each pixel: a 3x2 picture takes 7 + 12 + 24 = 43 bytes. The number of pixels is
    // not compared with width times height; the caller has to pass a matching list.
    std::string s = "TBRAW1\n";
    const uint32_t words[3] = {width, height, alpha};
    s.append(reinterpret_cast<const char*>(words), sizeof words);
    s.append(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4);
    return s;
}

struct Loaded {
    uint32_t code = 0;
    // The loader's word is the address of the plug-in's record, so a test can tell which plug-in
    // supplied the picture.
    uintptr_t loader = 0;
    int32_t width = 0, height = 0;
    uint32_t first = 0;
};

Loaded LoadThroughChain(const std::string& file, const char* loaders, int32_t targetWidth = 0,
                        int32_t targetHeight = 0) {
    Loaded out;
    image::ImageHandle* handle = nullptr;
    int32_t row = 0, alpha = 0, scalable = 0;
    out.code = image::LoadImageWithLoaders({.fileName = file.c_str(), .loaders = loaders, .targetWidth = targetWidth,
            .targetHeight = targetHeight, .out = &handle, .width = &out.width, .height = &out.height, .rowLength = &row,
            .hasAlpha = &alpha, .scalable = &scalable, .loaderWord = &out.loader});
    if (!out.code) {
        // Pixel and sizes are copied out before the handle is released, because the bitmap belongs
        // to the handle. After a failure there is no handle to release, and the first pixel stays
        // 0.
        out.first = image::GetImageHandleBitmap(handle)[0];
        image::ReleaseImageHandle(handle);
    }
    return out;
}

TEST_F(PluginHostTest, ImageLoaderPluginJoinsTheChain) {
    const std::string file = dir.file("pic.tbraw");
    tb::test::WriteFile(file, RawPicture(3, 2, 0, {0xFF112233, 2, 3, 4, 5, 6}));
    PluginNode* raw = nullptr;
    PluginNode* named = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("rawimg", "rawimg").c_str(), false, &raw), 0u);
    ASSERT_EQ(LoadPluginFile(PluginFile("imgexplicit", "rawx").c_str(), false, &named), 0u);
    const auto rawWord = reinterpret_cast<uintptr_t>(raw->handle->record);
    const auto namedWord = reinterpret_cast<uintptr_t>(named->handle->record);

    struct Case {
        const char* loaders;
        bool loads;
    };
    // Null, an empty string, "default" and "plug" let plug-ins in, and so does "png||x" with its
    // empty part, while "png" alone doesn't. "raw" is enough to reach rawimg, but the longer
    // "rawimgs" is not.
    for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"default", true}, Case{"raw", true},
                          Case{"plug", true}, Case{"png||x", true}, Case{"inbuilt|native", false},
                          Case{"png", false}, Case{"rawimgs", false}}) {
        const Loaded l = LoadThroughChain(file, c.loaders);
        EXPECT_EQ(l.code == 0, c.loads) << (c.loaders ? c.loaders : "(null)") << " " << l.code;
        if (c.loads) {
            EXPECT_EQ(l.loader, rawWord);
            EXPECT_EQ(l.width, 3);
            EXPECT_EQ(l.first, 0xFF112233u);
        }
    }
    // The plug-in counts the pictures it has handed out; 0 live means the chain returned them all.
    EXPECT_TRUE(log.Has("rawimg: free live 0"));
    // Scaled to the size asked for (percent of the loaded size too).
    Loaded scaled = LoadThroughChain(file, nullptr, -200, 4);
    EXPECT_EQ(scaled.code, 0u);
    EXPECT_EQ(scaled.width, 6);
    EXPECT_EQ(scaled.height, 4);
    EXPECT_TRUE(log.Has("requested 4294967096x4")) << log.Text();

    // A plug-in that must be named joins the list only when a loader string
    // names it, and is skipped afterwards unless named again.
    SetPluginDisabled(raw->handle->record, 1);
    EXPECT_NE(LoadThroughChain(file, nullptr).code, 0u);
    EXPECT_EQ(LoadThroughChain(file, "rawx").loader, namedWord);
    EXPECT_EQ(named->handle->record->explicitlyRequested, 1u);
    // The two are rawimg and rawx: a disabled plug-in keeps its place on the list and is only
    // passed over.
    EXPECT_EQ(GetLoaderHookList(PLUGINCAPS_IMAGE).size(), 2u);
    EXPECT_NE(LoadThroughChain(file, nullptr).code, 0u);
    EXPECT_EQ(LoadThroughChain(file, "rawx").loader, namedWord);
    EXPECT_EQ(GetLoaderHookList(PLUGINCAPS_IMAGE).size(), 2u);  // at most once on the list
    SetPluginDisabled(raw->handle->record, 0);
    EXPECT_EQ(std::string(image::GetLoaderName(rawWord)), "rawimg");

    // The probe goes through the plug-in as well.
    int32_t w = 0, h = 0;
    EXPECT_EQ(image::ProbeImageLoaders(file.c_str(), nullptr, nullptr, nullptr, &w, &h, nullptr, nullptr), 1);
    // Both sizes in one number: 3 * 10 + 2.
    EXPECT_EQ(w * 10 + h, 32);
}

TEST_F(PluginHostTest, ImageRowsShorterThanTheWidthAreRefused) {
    const std::string file = dir.file("pic.tbraw");
    // The picture itself is in order, with 16 pixels for 8x2. The row length that the plug-in
    // reports for it is what has to be refused.
    tb::test::WriteFile(file, RawPicture(8, 2, 0, std::vector<uint32_t>(16, 0xFF000000)));
    ASSERT_EQ(LoadPluginFile(PluginFile("badrow", "badrow").c_str(), false, nullptr), 0u);
    EXPECT_NE(LoadThroughChain(file, "badrow").code, 0u);
    // A refused picture still goes back to the plug-in that made it; otherwise each refusal would
    // leak one.
    EXPECT_TRUE(log.Has("badrow: free live 0")) << log.Text();
}

TEST_F(PluginHostTest, DisplayAdapterBitmapsAndInstallRules) {
    PluginNode* node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("dispad", "dispad").c_str(), false, &node), 0u);
    PluginNode* raw = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("rawimg", "rawimg").c_str(), false, &raw), 0u);
    // Outside the require step nothing can be installed.
    EXPECT_EQ(HostAPI()->gfx->SetDisplayAdapter(node->handle->record, 0, nullptr), ERR_SETADAPTER);
    SetAdapterInstallAllowed(true);
    // Permission alone is not enough: rawimg is no display adapter, so it gets a different error
    // from the one for the wrong moment.
    EXPECT_EQ(HostAPI()->gfx->SetDisplayAdapter(raw->handle->record, 0, nullptr), ERR_WRONGUSAGE);
    // The plug-in installs itself from within its require function, so the permission has to be on
    // during this call, and it is taken back right after.
    ASSERT_EQ(LoadRequiredPlugin(libs::PluginScript(L), "dispad", 0, 0, false, nullptr, nullptr), 0u);
    SetAdapterInstallAllowed(false);
    EXPECT_TRUE(log.Has("dispad: setdisplayadapter 0"));
    EXPECT_EQ(InstalledDisplayAdapter(), node->handle->record);
    // The platform knows the adapter owns the event loop: the wake-pipe
    // reader will run beside the main chunk.
    EXPECT_TRUE(platform::DisplayAdapterLoaded());
    EXPECT_EQ(gfx::QueryAdapterFeatures(255), 8u | 4u);
    // The display library's windows go to the adapter now.
    ASSERT_TRUE(display::HasDisplayAdapter());
    const display::DisplayAdapter* windows = display::ActiveAdapter();
    ASSERT_NE(windows->OpenDisplay, nullptr);
    void* window = windows->OpenDisplay("Adapter", 0, 0, 320, 200, 0, nullptr);
    EXPECT_NE(window, nullptr);
    // What the plug-in answers to a resize or a fill comes back from the
    // window back-end; a fill of a window not open reaches no plug-in.
    const platform::WindowBackend& backend = display::AdapterWindowBackend();
    // The test plug-in refuses a width of 13 and accepts 12, so each pair of calls shows that its
    // answer, and not a fixed value, comes back.
    EXPECT_EQ(backend.SizeMove(window, 4, 5, 13, 7), ERR_WINDOW);
    EXPECT_EQ(backend.SizeMove(window, 4, 5, 12, 7), ERR_NONE);
    EXPECT_EQ(backend.FillRect(window, display::DISPSTATE_OPEN, 1, 2, 13, 3, 0), ERR_WINDOW);
    EXPECT_EQ(backend.FillRect(window, display::DISPSTATE_OPEN, 1, 2, 12, 3, 0), ERR_NONE);
    // A width of 13 would be refused if the plug-in saw it. ERR_NONE therefore shows that the call
    // ended in the back-end, because the window is minimised.
    EXPECT_EQ(backend.FillRect(window, display::DISPSTATE_MINIMIZED, 1, 2, 13, 3, 0), ERR_NONE);
    EXPECT_TRUE(log.Has("dispad: sizemovedisplay 4,5 13x7")) << log.Text();
    EXPECT_TRUE(log.Has("dispad: rectfill 1,2 13x3")) << log.Text();
    EXPECT_EQ(windows->CloseDisplay(window), 0u);
    EXPECT_TRUE(log.Has("dispad: opendisplay Adapter 320x200")) << log.Text();
    EXPECT_TRUE(log.Has("dispad: closedisplay"));

    // Pixels become an adapter bitmap; the key colour makes alpha 0.
    const uint32_t pixels[8] = {0x00112233, 0xFFFFFFFF, 0x00112233, 0, 0, 0, 0, 0};
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    // Starts at -1 so that the check can tell a written 0 (the adapter took the pixels) from a
    // variable that was left alone.
    int fallback = -1;
    ASSERT_EQ(BuildARGBBitmap(pixels, 0xFFFFFF, 4, 2, 4, 0, 0, &bitmap, &alpha, &fallback), ERR_NONE);
    EXPECT_EQ(fallback, 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(gfx::QueryBitmapAttr(bitmap, gfx::kAttrVideo), 1u);
    // The source pixel 0x00112233 arrives as ff112233: a pixel that doesn't have the key colour is
    // made opaque, whatever its top byte was.
    EXPECT_TRUE(log.Has("allocvideobitmap 4x2 flags 9 first ff112233")) << log.Text();
    gfx::FreeColorBitmap(bitmap);
    EXPECT_TRUE(log.Has("freevideobitmap"));

    // With an alpha channel: kept when the adapter refuses (the caller makes
    // a software bitmap from it), freed once the adapter took it.
    std::vector<uint32_t> wide(13 * 2, 0xFF445566);
    gfx::BitmapHandle* channel = gfx::AllocAlphaChannel(13, 2, true, nullptr, 0);
    ASSERT_NE(channel, nullptr);
    // The call may take the channel and clear the pointer, so it gets a second variable; channel
    // keeps the address for the comparison and for freeing it at the end.
    alpha = channel;
    ASSERT_EQ(BuildARGBBitmap(wide.data(), -1, 13, 2, 13, 0, 0, &bitmap, &alpha, &fallback), ERR_NONE);
    EXPECT_EQ(fallback, 1);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(alpha, channel);
    gfx::BitmapHandle* small = gfx::AllocAlphaChannel(4, 2, true, nullptr, 0);
    alpha = small;
    // Four pixels are used from each row of 13, so width and row length differ here. The adapter
    // takes the bitmap, and with it the channel, so small must not be freed again.
    ASSERT_EQ(BuildARGBBitmap(wide.data(), -1, 4, 2, 13, 0, 0, &bitmap, &alpha, &fallback), ERR_NONE);
    EXPECT_EQ(alpha, nullptr);
    // The channel's alpha replaces the one in the pixels: 0xFF445566 with a channel value of 0
    // becomes 00445566.
    EXPECT_TRUE(log.Has("allocvideobitmap 4x2 flags 9 first 00445566")) << log.Text();
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeAlphaChannel(channel);

    // The graphics core's own path reaches the adapter too.
    gfx::BitmapHandle* mask = nullptr;
    ASSERT_EQ(gfx::BitmapFromARGB(pixels, -1, 2, 1, 4, true, 0, 0, &bitmap, &mask, &alpha), 0);
    EXPECT_TRUE(log.Has("allocvideobitmap 2x1 flags 8 first ff112233")) << log.Text();
    gfx::FreeColorBitmap(bitmap);

    // The installed adapter did not ask to stay: a later require step may
    // replace it, but not outside one.
    EXPECT_EQ(HostAPI()->gfx->SetDisplayAdapter(node->handle->record, 1, nullptr), ERR_SETADAPTER);
    ClearAdapters();
    EXPECT_FALSE(platform::DisplayAdapterLoaded());
}

TEST_F(PluginHostTest, RequesterAdapterOnlyDuringTheRequireStep) {
    ASSERT_EQ(LoadPluginFile(PluginFile("requester", "reqad").c_str(), false, nullptr), 0u);
    // Installation was not allowed, so the plug-in's attempt fails with 1518. Its require function
    // hands this on, and the whole require step fails with it.
    EXPECT_EQ(LoadRequiredPlugin(libs::PluginScript(L), "reqad", 0, 0, false, nullptr, nullptr), ERR_SETADAPTER);
    EXPECT_TRUE(log.Has("reqad: setrequesteradapter 1518")) << log.Text();
}

// A requester adapter answers every kind it offers; the dispatch builds its
// flags and tags and turns its answers into the callers' results.
TEST_F(PluginHostTest, RequesterAdapterAnswersRequesters) {
    ASSERT_EQ(LoadPluginFile(PluginFile("requester", "reqad").c_str(), false, nullptr), 0u);
    SetAdapterInstallAllowed(true);
    ASSERT_EQ(LoadRequiredPlugin(libs::PluginScript(L), "reqad", 0, 0, false, nullptr, nullptr), 0u);
    SetAdapterInstallAllowed(false);
    ASSERT_TRUE(display::RequesterAdapterOffers(display::kReqAdapterColor));

    // Message: the button sets by their texts in any case, or a text of its own.
    struct Message {
        const char* buttons;
        uint32_t icon;
        const char* logged;
    };
    // A known button set reaches the adapter as a number alone, whatever its case. Only "Go|Stop"
    // is sent along as text, in tag 2. Null for the buttons and an icon as high as 9 are accepted
    // as well.
    for (const Message& m : {Message{"yes|NO", 2, "system Title 132"}, Message{nullptr, 0, "system Title 33"},
                             Message{"OK|Cancel", 9, "system Title 34"},
                             Message{"Go|Stop", 1, "system Title 80 2=Go|Stop"}}) {
        uint32_t choice = 0;
        EXPECT_EQ(display::ShowMessageRequester(nullptr, "Title", "Body", m.buttons, m.icon, 0, &choice), 0u);
        EXPECT_EQ(choice, 2u);
        EXPECT_TRUE(log.Has(std::string("reqad: ") + m.logged + "\n")) << m.logged << "\n" << log.Text();
    }
    EXPECT_TRUE(log.Has("reqad: system text Body"));

    // File: several files give a count and their file parts; "#?" sends no
    // pattern; the answer goes back to the adapter.
    platform::FileRequestResult r;
    // Tags are sent only for what the caller gave: here 1 and 3 are there, while the pattern and
    // the file name are missing.
    ASSERT_EQ(display::ShowFileRequester(nullptr, "Pick", "#?", 1, "/init", nullptr, 0, 7, &r), 0u);
    EXPECT_TRUE(log.Has("reqad: file Pick 1 1=7 3=/init\n")) << log.Text();
    EXPECT_EQ(r.ok, 1u);
    EXPECT_EQ(r.count, 3u);
    EXPECT_STREQ(r.directory, "/a/b");
    // The names follow each other with a NUL after each, so a plain string comparison would stop
    // after the first. The 22 characters are 8 + 8 + 6, with each terminator counted.
    EXPECT_EQ(std::string(r.names, 22), std::string("one.txt\0two.png\0three\0\0", 22));
    // Directory and names are copies that belong to the caller and have to be freed here. The
    // adapter's own answer has been returned to it separately, as the next check shows.
    platform::OSFree(r.directory);
    platform::OSFree(r.names);
    EXPECT_TRUE(log.Has("reqad: free 0 /a/b/one.txt"));
    ASSERT_EQ(display::ShowFileRequester(nullptr, "Save", "*.png", 2, nullptr, "x.png", 0, 0, &r), 0u);
    EXPECT_TRUE(log.Has("reqad: file Save 2 2=*.png 4=x.png\n")) << log.Text();
    EXPECT_EQ(r.count, 1u);
    EXPECT_STREQ(r.directory, "/home/user");
    EXPECT_STREQ(r.names, "pic.png");
    platform::OSFree(r.directory);
    platform::OSFree(r.names);
    // The test plug-in takes the title "cancel" as its cue. A cancel is no error: the call gives
    // 0, ok is 0, and there is nothing to free.
    ASSERT_EQ(display::ShowFileRequester(nullptr, "cancel", "*", 0, nullptr, nullptr, 0, 0, &r), 0u);
    EXPECT_EQ(r.ok, 0u);
    EXPECT_EQ(r.directory, nullptr);

    // Path: save mode is 1 for the adapter; a copy of the answer comes back.
    char* path = nullptr;
    ASSERT_EQ(display::ShowPathRequester(nullptr, "Dir", 2, "/start", 0, &path), 0u);
    EXPECT_STREQ(path, "/tmp/chosen");
    platform::OSFree(path);
    EXPECT_TRUE(log.Has("reqad: path Dir 1 2=/start\n"));
    EXPECT_TRUE(log.Has("reqad: free 1 /tmp/chosen"));

    // String: cut to the caller's buffer; no answer is a cancel.
    char text[8];
    // The buffer of 8 holds seven characters and the NUL, so the longer answer is cut to "a long
    // ". The limit of 40 only goes to the adapter as tag 3 and doesn't protect the buffer.
    ASSERT_EQ(display::ShowStringRequester(nullptr, "Ask", "Name?", "def", 2, 40, 1, 0, text, sizeof text), 0u);
    EXPECT_STREQ(text, "a long ");
    EXPECT_TRUE(log.Has("reqad: string Ask 18 2=def 3=40\n")) << log.Text();
    // Here a cancel does come back as an error, unlike in the file requester, and the buffer is
    // emptied so that the previous answer can't be taken for a new one.
    EXPECT_EQ(display::ShowStringRequester(nullptr, "cancel", "", nullptr, 1, 0, 0, 0, text, sizeof text),
              uint32_t(ERR_USERABORT));
    EXPECT_STREQ(text, "");

    // List, font and colour.
    int32_t index = -5;
    // The entries are separated by NULs and ended by an empty one, for which the literal's own
    // final NUL serves. The index counts from 0, so 1 is "b"; -5 beforehand shows that it was
    // really written.
    ASSERT_EQ(display::ShowListRequester(nullptr, "L", "Choose", "a\0b\0", 0, 0, &index), 0u);
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(log.Has("reqad: list L 0 2=0\n"));
    EXPECT_TRUE(log.Has("reqad: list Choose first a"));
    platform::FontRequestResult font;
    ASSERT_EQ(display::ShowFontRequester(nullptr, "F", "Sans", 12, 0, &font), 0u);
    EXPECT_STREQ(font.name, "Serif");
    EXPECT_EQ(font.size, 14);
    EXPECT_EQ(font.weight, 180);
    EXPECT_EQ(font.slant, 100);
    EXPECT_EQ(font.reserved1, 1);  // underline
    EXPECT_EQ(font.reserved3, 0xFF0000);  // colour
    EXPECT_TRUE(log.Has("reqad: font F 0 2=Sans 3=12\n"));
    EXPECT_TRUE(log.Has("reqad: free 3 Serif|14|16711680"));
    int32_t colour = 0;
    // -1 stands for no initial colour and sends no tag, while 0xFF below arrives as 2=255.
    ASSERT_EQ(display::ShowColorRequester(nullptr, "C", -1, 0, &colour), 0u);
    EXPECT_EQ(colour, 0x123456);
    EXPECT_TRUE(log.Has("reqad: color C 0\n"));
    EXPECT_EQ(display::ShowColorRequester(nullptr, "fail", 0xFF, 0, &colour), ERR_WRONGUSAGE);
    EXPECT_TRUE(log.Has("reqad: color fail 0 2=255\n"));

    ClearAdapters();
    EXPECT_FALSE(display::RequesterAdapterOffers(display::kReqAdapterColor));
}

// The old drawing plug-in gets ":::chunk" names in their older form, and
// the host's open slot opens the name the image was asked for meanwhile.
TEST_F(PluginHostTest, OldDrawingPluginReadsChunksThroughTheKeptName) {
    const std::string data = dir.file("pack.dat");
    tb::test::WriteFile(data, "0123456789WXYZrest");
    // Describes the four bytes at offset 10 of the pack file, "WXYZ", as a picture of its own.
    const std::string chunk = kernel::MakeFileChunkName("pics/draw.lum", 10, 4, 0, data.c_str());
    // The older form has offset, length, the bare file name and then the container's path. The
    // directory "pics/" is dropped, because there the slash separates the name from the container.
    EXPECT_EQ(OldChunkName(chunk.c_str()), ":::chunk10:4*draw.lum/" + data);
    EXPECT_EQ(OldChunkName("plain.png"), "plain.png");

    PluginNode* node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("olddraw", "drawlumen").c_str(), false, &node), 0u);
    EXPECT_TRUE(IsOldDrawingPlugin(node->handle->record));
    const Loaded l = LoadThroughChain(chunk, "drawlumen");
    ASSERT_EQ(l.code, 0u) << log.Text();
    EXPECT_TRUE(log.Has("drawlumen: oldload :::chunk10:4*draw.lum/" + data)) << log.Text();
    EXPECT_TRUE(log.Has("drawlumen: oldread 4 WXYZ")) << log.Text();
    // The name is kept only while the plug-in is loading; left behind, it would redirect a later
    // open that has nothing to do with this picture.
    EXPECT_EQ(KeptOpenName(), nullptr);
    // Plain names reach it unchanged.
    EXPECT_EQ(LoadThroughChain(data, "drawlumen").code, 0u);
    EXPECT_TRUE(log.Has("drawlumen: oldread 4 0123"));

    // Only version 1.0 and 1.1 of exactly that module name.
    tbPluginRecord r{};
    r.modulename = "drawlumen";
    r.version = 1;
    r.revision = 2;
    EXPECT_FALSE(IsOldDrawingPlugin(&r));
    r.revision = 0;
    EXPECT_TRUE(IsOldDrawingPlugin(&r));
    r.modulename = "DrawLumen";
    EXPECT_FALSE(IsOldDrawingPlugin(&r));
}

TEST_F(PluginHostTest, ScriptNamedPluginsComeOnlyFromThePluginAndAppletFolders) {
    const std::string program = PluginDir({{"rawimg", "rawimg"}});
    ASSERT_EQ(ScanPlugins(program.c_str(), nullptr, nullptr), 0u);
    mkdir(dir.file("applet").c_str(), 0755);
    CopyFile(PluginFile("plain", "plain"), dir.file("applet/plain.tbp"));
    const std::string applet = dir.file("applet/game.tba");
    // Directories in the name are not followed; the current directory is
    // never searched.
    EXPECT_EQ(ResolvePluginPath("../../elsewhere/rawimg", applet.c_str()), dir.file("prog/rawimg.tbp"));
    EXPECT_EQ(ResolvePluginPath("plain.tbp", applet.c_str()), dir.file("applet/plain.tbp"));
    // A name found in neither folder still gives a path, the one in the plug-in folder, so a
    // result here doesn't mean that the file exists.
    EXPECT_EQ(ResolvePluginPath("none", applet.c_str()), dir.file("prog/none.tbp"));
    // The current directory belongs to the whole process, so it is remembered here and restored at
    // the end for the tests that follow. The checks in between are EXPECTs, which let the test run
    // on to that point.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Now plain.tbp lies in the current directory. Without an applet path it still has to resolve
    // to the plug-in folder, where there is no such file.
    ASSERT_EQ(chdir(dir.file("applet").c_str()), 0);
    EXPECT_EQ(ResolvePluginPath("plain", nullptr), dir.file("prog/plain.tbp"));
    EXPECT_NE(LoadPlugin("plain"), 0u);  // not in the plug-in folder: refused
    EXPECT_EQ(HavePlugin("plain"), (std::vector<double>{0, 0}));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(PluginHostTest, TimerAdapterInstallsDuringTheRequireStep) {
    ASSERT_EQ(LoadPluginFile(PluginFile("timer", "timerad").c_str(), false, nullptr), 0u);
    SetAdapterInstallAllowed(true);
    EXPECT_EQ(LoadRequiredPlugin(libs::PluginScript(L), "timerad", 0, 0, false, nullptr, nullptr), 0u);
    SetAdapterInstallAllowed(false);
    EXPECT_TRUE(log.Has("timerad: settimeradapter 0")) << log.Text();
    ASSERT_NE(display::InstalledTimerAdapter(), nullptr);
    // The 5 is the test plug-in's own answer, handed through unchanged.
    EXPECT_EQ(display::InstalledTimerAdapter()->RegisterTimer(reinterpret_cast<display::ScriptHandle*>(L), 20, 1), 5u);
    EXPECT_TRUE(log.Has("timerad: registertimer 20 1"));
    // An expiry nobody asked for is ignored.
    EXPECT_EQ(HostAPI()->sys->FireAdapterTimer(reinterpret_cast<tbScriptState*>(L), 77), 0u);
    // This also takes the timer adapter away, without a call to ClearAdapters.
    display::CloseIntervals();
    EXPECT_EQ(display::InstalledTimerAdapter(), nullptr);
}

}  // namespace
}  // namespace tb::plugin
