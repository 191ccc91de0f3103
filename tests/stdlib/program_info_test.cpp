// LegacyControl's switches and the script's catalog of the system library,
// without a script.
#include <gtest/gtest.h>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "stdlib/system/program_info.h"
#include "stdlib/system/script_catalog.h"
#include "stdlib/system/system_library.h"

namespace tb::stdlib {
namespace {

// Checks that a switch set by name reaches the shared library state, and that catalog lookups
// answer nullptr when no catalog could be opened. The first test changes the state SystemState()
// hands out by reference, so it takes a copy first and puts both fields back at the end.
TEST(LegacyControl, KnownSwitchesInAnyCase) {
    SystemLibraryState& state = SystemState();
    const SystemLibraryState saved = state;
    EXPECT_EQ(SetLegacyControl("LineBasedShapes", 1), ERR_NONE);
    EXPECT_EQ(state.lineBasedShapes, 1);
    EXPECT_EQ(SetLegacyControl("singlemusic", 7), ERR_NONE);
    EXPECT_EQ(state.singleMusic, 7);
    // A known name with one character more is refused: the refused name becomes the error argument
    // and singleMusic keeps its 7.
    EXPECT_EQ(SetLegacyControl("singlemusic2", 1), ERR_UNKNOWNTAG);
    EXPECT_STREQ(tb::GetErrorArg(), "singlemusic2");
    EXPECT_EQ(state.singleMusic, 7);
    state.lineBasedShapes = saved.lineBasedShapes;
    state.singleMusic = saved.singleMusic;
}

TEST(ScriptCatalog, NoCatalogLeavesTheFallbackToTheCaller) {
    CloseScriptCatalog();
    EXPECT_EQ(ScriptCatalogString(0), nullptr);
    OpenScriptCatalog("no-such-catalog.catalog");
    EXPECT_EQ(ScriptCatalogString(3), nullptr);
    CloseScriptCatalog();
}

}  // namespace
}  // namespace tb::stdlib
