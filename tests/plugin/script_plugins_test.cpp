// The plug-in commands' side of the plug-in host without a script: finding
// a plug-in by file name and version, switching one by module name, and the
// loaded plug-ins in order.
#include <gtest/gtest.h>

#include <climits>

#include "common/error_arg.h"
#include "kernel/error_codes.h"
#include "kernel/runtime_state.h"
#include "plugin/script_plugins.h"
#include "plugin_test_support.h"

namespace tb::plugin {
namespace {

class ScriptPluginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
    }
    void TearDown() override {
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
    const PluginRecord* record = node->handle->record;

    struct Case {
        const char* name;
        int32_t version;
        bool found, loaded;
    };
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
    EXPECT_EQ(SetScriptPluginDisabled("nothing.tbp", true), ERR_FINDPLUGIN);
    EXPECT_STREQ(GetErrorArg(), "nothing");

    ASSERT_EQ(LoadedPlugins().size(), 1u);
    EXPECT_EQ(LoadedPlugins()[0], node);
}

}  // namespace
}  // namespace tb::plugin
