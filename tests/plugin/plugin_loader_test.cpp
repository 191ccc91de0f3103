// Loading single plug-in files through the real loader: the good ones and
// every refusal, with the error argument and what is left behind.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/error_arg.h"
#include "scene/codecs/loader_plugins.h"
#include "common/error_codes.h"
#include "plugin/plugin_loader.h"
#include "plugin_test_support.h"

namespace tb::plugin {
namespace {

using test::PluginFile;
using test::PluginLog;

// The variant is the folder and the file the base name, so a row can pair a built folder with a
// name that is not in it, as plain with missing does for ERR_DLOPEN.
struct LoadCase {
    const char* variant;
    const char* file;
    uint32_t code;
    const char* argument;  // expected error argument (null: not checked)
    // Looked at only when the load is refused. The rows that succeed leave it false, and the test
    // expects a close from them after the unload.
    bool closeRuns;        // ClosePlugin ran (the plug-in was dropped after InitPlugin)
};

class PluginLoaderTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PluginLoaderTest, LoadsOrRefusesLeavingNothingBehind) {
    const LoadCase& c = GetParam();
    tb::test::TempDir dir;
    // Must exist before the load: the plug-in finds its log through TP_LOG, which this constructor
    // sets.
    PluginLog log(dir);
    // The error argument outlives a test, so it is cleared here and the check below sees what this
    // load stored.
    SetErrorArg("");
    PluginHandle* handle = nullptr;
    // A marker value, so that the zero expected after a refusal shows that the loader wrote to it.
    uint32_t caps = 0xDEAD;
    const uint32_t code = LoadPluginModule(PluginFile(c.variant, c.file).c_str(), &caps, &handle);
    EXPECT_EQ(code, c.code) << GetErrorArg();
    if (c.argument) {
        EXPECT_STREQ(GetErrorArg(), c.argument);
    }
    if (code == 0) {
        // Stops the test here, because the lines below read through the handle.
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(caps, handle->record->caps);
        EXPECT_EQ(GetPluginRecord(handle), handle->record);
        UnloadPluginModule(handle);
        EXPECT_TRUE(log.Has("close")) << log.Text();
    } else {
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(caps, 0u);
        // The colon and space tie the search to the message itself. A bare "close" would also
        // match a module name that contains the word, as the file name noclose does.
        EXPECT_EQ(log.Has(": close"), c.closeRuns) << log.Text();
    }
    // Holds on both paths: a loaded image plug-in must leave the list when it is unloaded, a
    // refused one must not remain on it.
    EXPECT_TRUE(image::ImageLoaderPlugins().empty());
}

// Some expected arguments mirror what InitPlugin sets in the record: caps 0x40000 is reported as
// the hexadecimal text "40000", and host version 6 with revision 1 as "6.1".
INSTANTIATE_TEST_SUITE_P(
    Files, PluginLoaderTest,
    ::testing::Values(LoadCase{"plain", "plain", 0, nullptr, false},
                      LoadCase{"mixedcase", "abc", 0, nullptr, false},       // module ABC: case-insensitive
                      LoadCase{"underscore", "_native", 0, nullptr, false},  // reserved names only without "_"
                      LoadCase{"extonly", "extonly", 0, nullptr, false},
                      LoadCase{"reserved", "native", ERR_LOADPLUGIN, "native.tbp", true},
                      LoadCase{"wrongname", "x", ERR_LOADPLUGIN, "x.tbp", true},
                      LoadCase{"noclose", "noclose", ERR_LOADPLUGIN, "noclose.tbp", false},
                      LoadCase{"initfail", "initfail", ERR_LOADPLUGIN, "initfail.tbp", false},
                      LoadCase{"newer", "newer", ERR_NEWTBPLUGIN, "6.1", true},
                      LoadCase{"nosym", "nosym", ERR_PLUGINSYMBOL, "GetBitMapAttr", true},
                      LoadCase{"badtype", "badtype", ERR_PLUGINTYPE, "40000", true},
                      // Its image entry points are found first: it must not stay on the list.
                      LoadCase{"imgnosym", "imgnosym", ERR_PLUGINSYMBOL, "HandleEvents", true},
                      LoadCase{"badabi", "badabi", ERR_PLUGINARCH, "badabi.tbp", true},
                      LoadCase{"plain", "missing", ERR_DLOPEN, nullptr, false}),
    [](const ::testing::TestParamInfo<LoadCase>& info) {
        // Test names must be unique, and a leading underscore of the file is spelled "u":
        // underscore with _native becomes underscore_unative. Keeping the variant in front tells
        // apart rows that share a file name.
        return std::string(info.param.variant) + "_" + (info.param.file[0] == '_' ? "u" : "") +
               std::string(info.param.file + (info.param.file[0] == '_' ? 1 : 0));
    });

// Files the dynamic loader must never see: a plug-in cut after its program
// headers (its segments lie past the end: mapping them faults), cut one
// byte short of its last segment, built for another machine or word size, no
// ELF object at all, a FIFO. Each is refused with ERR_DLOPEN and the reason.
TEST(PluginLoader, CutOrForeignFilesAreRefusedBeforeTheDynamicLoader) {
    tb::test::TempDir dir;
    PluginLog log(dir);
    // The starting point is a plug-in that loads, so each changed copy below is refused for its
    // one difference.
    const std::string good = tb::test::ReadFile(PluginFile("plain", "plain"));
    Elf64_Ehdr eh;
    ASSERT_GE(good.size(), sizeof eh);
    std::memcpy(&eh, good.data(), sizeof eh);
    // One past the program header table. With a 64-byte file header and 9 entries of 56 bytes that
    // is 64 + 504 = 568.
    const size_t headersEnd = size_t(eh.e_phoff) + size_t(eh.e_phnum) * eh.e_phentsize;
    // Where the last loadable segment ends in the file.
    size_t loadEnd = 0;
    for (size_t i = 0; i < eh.e_phnum; i++) {
        Elf64_Phdr ph;
        ASSERT_LE(size_t(eh.e_phoff) + (i + 1) * sizeof ph, good.size());
        std::memcpy(&ph, good.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        // Counts the bytes held in the file, not the size in memory, because zero-filled data
        // takes no room in the file.
        if (ph.p_type == PT_LOAD) loadEnd = std::max(loadEnd, size_t(ph.p_offset + ph.p_filesz));
    }
    // Makes sure that cutting at headersEnd really removes segment bytes; otherwise the "cut" file
    // could still be a whole plug-in.
    ASSERT_LT(headersEnd, loadEnd);
    // Works on a fresh copy and replaces n bytes by n bytes, so all offsets after the patch stay
    // valid.
    auto patched = [&](size_t at, const void* bytes, size_t n) {
        std::string s = good;
        s.replace(at, n, static_cast<const char*>(bytes), n);
        return s;
    };
    const uint16_t otherMachine = EM_AARCH64;
    const uint8_t otherClass = ELFCLASS32;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"cut", good.substr(0, headersEnd)},
        {"lastsegment", good.substr(0, loadEnd - 1)},
        {"machine", patched(offsetof(Elf64_Ehdr, e_machine), &otherMachine, 2)},
        {"class", patched(EI_CLASS, &otherClass, 1)},
        {"text", "not a plug-in\n"},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : files) {
        const std::string path = dir.file(name + ".tbp");
        tb::test::WriteFile(path, bytes);
        SetErrorArg("");
        PluginHandle* handle = nullptr;
        EXPECT_EQ(LoadPluginModule(path.c_str(), nullptr, &handle), ERR_DLOPEN) << name;
        EXPECT_EQ(handle, nullptr);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // argument begins with the path, a colon and a space.
        EXPECT_EQ(std::string(GetErrorArg()).rfind(path + ": ", 0), 0u) << name << ": " << GetErrorArg();
    }
    // A plain blocking open of a FIFO for reading waits for a writer. None comes here, so a loader
    // that opened it that way would hang the test.
    const std::string fifo = dir.file("fifo.tbp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    PluginHandle* handle = nullptr;
    EXPECT_EQ(LoadPluginModule(fifo.c_str(), nullptr, &handle), ERR_DLOPEN);
    EXPECT_EQ(log.Text(), "");  // no InitPlugin ran
}

TEST(PluginLoader, InitPluginSeesTheHostTableAndAnAbsolutePath) {
    tb::test::TempDir dir;
    PluginLog log(dir);
    PluginHandle* handle = nullptr;
    ASSERT_EQ(LoadPluginModule(PluginFile("plain", "plain").c_str(), nullptr, &handle), 0u);
    // InitPlugin logs this before it changes the record, so "preset" shows the host version that
    // the loader had filled in.
    EXPECT_TRUE(log.Has("plain: init host 6.0 preset 6.0 absolute 1")) << log.Text();
    UnloadPluginModule(handle);
}

// Both plug-ins load images, but imgexplicit answers GetExtensions with TB_EXT_EXPLICIT_ONLY, so
// just rawimg may show up in the list while both are loaded.
TEST(PluginLoader, ImageLoaderJoinsItsListUnlessItMustBeNamed) {
    tb::test::TempDir dir;
    PluginLog log(dir);
    PluginHandle* raw = nullptr;
    PluginHandle* explicitOnly = nullptr;
    ASSERT_EQ(LoadPluginModule(PluginFile("rawimg", "rawimg").c_str(), nullptr, &raw), 0u);
    ASSERT_EQ(LoadPluginModule(PluginFile("imgexplicit", "rawx").c_str(), nullptr, &explicitOnly), 0u);
    ASSERT_EQ(image::ImageLoaderPlugins().size(), 1u);
    EXPECT_EQ(image::ImageLoaderPlugins()[0]->record, raw->record);
    EXPECT_STREQ(image::ImageLoaderPlugins()[0]->moduleName, "rawimg");
    // GetExtensions was asked once per other capability.
    EXPECT_EQ(explicitOnly->record->extension[2], 1u);
    EXPECT_TRUE(log.Has("rawx: extensions 4")) << log.Text();
    EXPECT_NE(explicitOnly->record->entry[kGetExtensions], nullptr);
    UnloadPluginModule(explicitOnly);
    UnloadPluginModule(raw);
    EXPECT_TRUE(image::ImageLoaderPlugins().empty());
}

TEST(PluginLoader, EntryPointsLandInTheirSlots) {
    PluginHandle* handle = nullptr;
    ASSERT_EQ(LoadPluginModule(PluginFile("dispad", "dispad").c_str(), nullptr, &handle), 0u);
    const PluginRecord* r = handle->record;
    // The 43 slots match the dispad exports: 31 shared stubs, 4 window and fill functions, 5
    // double-buffer and read-back stubs, GetBitMapAttr, and the 2 video bitmap functions.
    for (uint32_t i = 0; i < 43; ++i) EXPECT_NE(r->entry[DisplayEntry(i)], nullptr) << i;
    EXPECT_NE(r->entry[kRequirePlugin], nullptr);
    // A capability that the plug-in does not claim leaves its slots null.
    EXPECT_EQ(r->entry[kIsImage], nullptr);
    UnloadPluginModule(handle);
}

}  // namespace
}  // namespace tb::plugin
