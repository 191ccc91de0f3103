// The plug-in commands' side of the plug-in host without a script: finding
// a plug-in by file name and version, switching one by module name, and the
// loaded plug-ins in order.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <variant>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "plugin/script_plugins.h"
#include "plugin_test_support.h"

namespace tb::plugin {
namespace {

// Checks the plug-in host's C++ calls against a probe plug-in loaded from disk. The first test
// loads it with LoadPluginFile, then looks it up, switches it and lists it through the same node
// and record. The second hands LoadScriptPlugin bad options and expects nothing loaded. Loaded
// plug-ins and the runtime state outlive a single call, so the fixture resets both around each
// test.
class ScriptPluginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops any state an earlier test in this process left, so that Init starts from nothing.
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
    }
    void TearDown() override {
        // Plug-ins go first, while the runtime state they were loaded under still exists.
        FreePlugins();
        kernel::CloseRuntimeState();
    }
};

TEST_F(ScriptPluginsTest, FindsSwitchesAndListsLoadedPlugins) {
    tb::test::TempDir dir;
    test::PluginLog log(dir);
    PluginNode* node = nullptr;
    ASSERT_EQ(LoadPluginFile(test::PluginFile("probe", "probe").c_str(), false, &node), ERR_NONE) << GetErrorArg();
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->handle, nullptr);
    // Borrowed from the loaded plug-in; the disabled checks below read it again to see the switch
    // take effect.
    const PluginRecord* record = node->handle->record;

    struct Case {
        const char* name;
        int32_t version;
        bool found, loaded;
    };
    // Case and the .tbp suffix make no difference to a match. Version is a minimum: 0 accepts the
    // probe, and so does its own version exactly.
    const Case cases[] = {
        {"probe", 0, true, true},
        {"PROBE.TBP", 0, true, true},
        {"probe.tbp", record->version, true, true},
        // A loaded plug-in older than asked for counts as not there.
        {"probe", INT32_MAX, false, false},
        {"other", 0, false, false},
    };
    for (const Case& c : cases) {
        const PluginPresence p = FindScriptPlugin(c.name, c.version, 0);
        EXPECT_EQ(p.found, c.found) << c.name << " " << c.version;
        EXPECT_EQ(p.loaded, c.loaded) << c.name << " " << c.version;
    }

    EXPECT_EQ(SetScriptPluginDisabled("Probe.tbp", true), ERR_NONE);
    EXPECT_EQ(record->disabled, 1u);
    EXPECT_EQ(SetScriptPluginDisabled("probe", false), ERR_NONE);
    EXPECT_EQ(record->disabled, 0u);
    // The error argument lacks the suffix: the name is cut to its module name before the lookup
    // fails.
    EXPECT_EQ(SetScriptPluginDisabled("nothing.tbp", true), ERR_FINDPLUGIN);
    EXPECT_STREQ(GetErrorArg(), "nothing");

    ASSERT_EQ(LoadedPlugins().size(), 1u);
    EXPECT_EQ(LoadedPlugins()[0], node);

    // GetPlugins' table: one row per loaded plug-in from key 0, its record's
    // fields, its path and its file types.
    const kernel::ValueTable table = LoadedPluginTable();
    ASSERT_EQ(table.ItemCount(), 1);
    const auto& row = std::get<kernel::ValueTable>(table.Entries()[0].value).Entries();
    // Gives null for a missing key, so the ASSERT_NE checks can stop the test before a
    // dereference.
    auto field = [&](const char* key) -> const kernel::ValueTable::Entry* {
        for (const auto& e : row)
            if (e.key == key) return &e;
        return nullptr;
    };
    ASSERT_NE(field("modulename"), nullptr);
    EXPECT_EQ(std::get<std::string>(field("modulename")->value), "probe");
    EXPECT_EQ(std::get<double>(field("version")->value), record->version);
    EXPECT_EQ(std::get<double>(field("disabled")->value), 0);
    EXPECT_EQ(std::get<std::string>(field("path")->value), node->path);
    ASSERT_NE(field("filetypes"), nullptr);
    EXPECT_EQ(row.back().key, "filetypes");
}

TEST_F(ScriptPluginsTest, LoadOptionsThatMustBeNumbersAreCheckedBeforeLoading) {
    tb::test::TempDir dir;
    test::PluginLog log(dir);
    for (const char* key : {"version", "REVISION", "SkipRequire"}) {
        LoadPluginRequest r;
        r.name = test::PluginFile("probe", "probe");
        r.options.push_back({.key = "mode", .isNumber = false, .number = 0, .text = "fast"});
        // The text "2" would read as a number, but isNumber is false and that alone decides.
        r.options.push_back({.key = key, .isNumber = false, .number = 0, .text = "2"});
        EXPECT_EQ(LoadScriptPlugin(r), ERR_WRONGUSAGE) << key;
        // The first test loads this same file, so an empty list means the options stopped the
        // load, not a missing plug-in.
        EXPECT_TRUE(LoadedPlugins().empty()) << key;
    }
}

}  // namespace
}  // namespace tb::plugin
