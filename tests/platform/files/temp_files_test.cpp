// Temporary files: their names from the platform and their deletion at exit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/files/temp_files.h"
#include "platform/process.h"
#include "support/test_support.h"

using namespace tb::platform;

TEST(TempFiles, NamesAndExtensions) {
    tb::test::TempDir dir;
    tb::platform::SetTempDir(dir.path().c_str());
    std::string made = MakeTempFile();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.rfind(dir.path() + "/tamberlyn.", 0), 0u);
    EXPECT_EQ(tb::test::ReadFile(made), "");
    ASSERT_FALSE(TempFiles().empty());
    EXPECT_EQ(TempFiles().back(), made);

    std::string out;
    EXPECT_TRUE(MakeTempNameWithExt(&out, "pics/photo.JPG"));
    EXPECT_EQ(out.substr(out.size() - 4), ".JPG");
    // In a ":::" name the extension comes from the part between '*' and '?': inner.png gives
    // ".png", and the ".tba" after the '?' is passed over.
    EXPECT_TRUE(MakeTempNameWithExt(&out, ":::chunk1:2*inner.png?/x.tba"));
    EXPECT_EQ(out.substr(out.size() - 4), ".png");
    EXPECT_TRUE(MakeTempNameWithExt(&out, ":::chunk1:2*noext?/x.tba"));
    EXPECT_EQ(out.find('.', out.rfind('/')), out.rfind('.'));  // only "tamberlyn." has a dot
    // The dot in "dir.d" belongs to a folder, so no extension is found. The call answers false,
    // yet out still receives a name under the temporary folder.
    EXPECT_FALSE(MakeTempNameWithExt(&out, "dir.d/plain"));
    EXPECT_EQ(out.rfind(dir.path() + "/tamberlyn.", 0), 0u);

    DeleteTempFiles();
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(access(made.c_str(), F_OK), -1);
    // The temporary folder is process-wide state, so later tests must not inherit this test's own.
    tb::platform::SetTempDir("/tmp");
}
