// The path-building steps of the drawn engine without a script library:
// each command lands as one record with its operands in order, a box's
// corner levels are cut to 0..100, and a missing path fails its lookup
// without touching any other path.
#include <gtest/gtest.h>

#include <vector>

#include "common/error_codes.h"
#include "draw/vector/path_objects.h"
#include "draw/vector/path_stream.h"
#include "drawn/path_edits.h"
#include "kernel/runtime_state.h"
#include "support/scoped_script_data.h"

namespace tb::drawn {
namespace {

namespace dv = draw::vector;

// Each test starts with one empty path under id 1 in a freshly initialised runtime. The path
// functions are given an ObjectID and find the path themselves, while path_ lets the checks look
// straight at the bytes they wrote.
class PathBuildingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // State left by an earlier test in the same process is closed first, so that initialising
        // and registering the path list start clean.
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(kernel::RegisterObjectList(dv::PathListHead()), 0u);
        ASSERT_EQ(dv::NewPath(1, &path_), 0u);
    }
    void TearDown() override {
        // The paths go while the runtime they were created under is still up.
        dv::FreeAllPaths();
        kernel::CloseRuntimeState();
    }
    // The records are read through their at pointer after the reader is gone, so take them again
    // after any further command on the path.
    std::vector<dv::PathRecord> Records() const {
        std::vector<dv::PathRecord> out;
        dv::PathReader reader(path_->stream.Data(), path_->stream.Used() + 4);
        for (dv::PathRecord r; reader.Next(&r);) out.push_back(r);
        return out;
    }
    dv::PathObject* path_ = nullptr;
    const kernel::ObjectID id_{1, nullptr};
};

TEST_F(PathBuildingTest, EachCommandIsOneRecordWithItsOperandsInOrder) {
    ASSERT_EQ(AddPathPoint(id_, dv::PATH_MOVETO, 1, 2.5, -3.0), ERR_NONE);
    ASSERT_EQ(AddPathCurve(id_, 0, {1, 2, 3, 4, 5, 6}), ERR_NONE);
    ASSERT_EQ(AddPathArc(id_, {10, 20, 5, 6, 0, 90, 0}), ERR_NONE);
    ASSERT_EQ(AddPathMark(id_, dv::PATH_CLOSEPATH), ERR_NONE);
    const std::vector<dv::PathRecord> r = Records();
    ASSERT_EQ(r.size(), 4u);

    EXPECT_EQ(r[0].opcode, dv::PATH_MOVETO);
    // Operands follow a four-byte opcode without padding: the int sits at 4 and the doubles at 8
    // and 16, hence the ReadI32 and ReadF64 helpers.
    EXPECT_EQ(dv::ReadI32(r[0].at + 4), 1);
    EXPECT_EQ(dv::ReadF64(r[0].at + 8), 2.5);
    EXPECT_EQ(dv::ReadF64(r[0].at + 16), -3.0);

    EXPECT_EQ(r[1].opcode, dv::PATH_CURVETO);
    EXPECT_EQ(dv::ReadI32(r[1].at + 4), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dv::ReadF64(r[1].at + 8 + 8 * i), i + 1.0);

    EXPECT_EQ(r[2].opcode, dv::PATH_ARC);
    // An arc has its six doubles first, at 4 to 44, and its int last, at 52.
    EXPECT_EQ(dv::ReadF64(r[2].at + 4), 10.0);
    EXPECT_EQ(dv::ReadF64(r[2].at + 4 + 8 * 5), 90.0);
    EXPECT_EQ(dv::ReadI32(r[2].at + 4 + 8 * 6), 0) << "counter-clockwise";

    EXPECT_EQ(r[3].opcode, dv::PATH_CLOSEPATH);
    EXPECT_EQ(r[3].size, 4u);
}

TEST_F(PathBuildingTest, BoxCornerLevelsAreCutToAHundred) {
    ASSERT_EQ(AddPathBox(id_, {1, 2, 30, 40}, {-5, 0, 100, 250}), ERR_NONE);
    const std::vector<dv::PathRecord> r = Records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].opcode, dv::PATH_BOX);
    EXPECT_EQ(dv::ReadF64(r[0].at + 4 + 8 * 3), 40.0);
    // Four doubles after the opcode end at 4 + 32 = 36, where the four int corner levels begin. Of
    // the levels given, -5 is raised to 0 and 250 lowered to 100.
    const uint8_t* corners = r[0].at + 4 + 8 * 4;
    EXPECT_EQ(dv::ReadI32(corners), 0);
    EXPECT_EQ(dv::ReadI32(corners + 4), 0);
    EXPECT_EQ(dv::ReadI32(corners + 8), 100);
    EXPECT_EQ(dv::ReadI32(corners + 12), 100);
}

TEST_F(PathBuildingTest, AMissingPathFailsItsLookup) {
    const kernel::ObjectID missing{2, nullptr};
    EXPECT_EQ(AddPathPoint(missing, dv::PATH_LINETO, 0, 1, 1), ERR_FINDPATH);
    EXPECT_EQ(AddPathCurve(missing, 0, {}), ERR_FINDPATH);
    EXPECT_EQ(AddPathArc(missing, {}), ERR_FINDPATH);
    EXPECT_EQ(AddPathBox(missing, {}, {}), ERR_FINDPATH);
    EXPECT_EQ(AddPathMark(missing, dv::PATH_STARTSUBPATH), ERR_FINDPATH);
    // The fixture's path has had no command yet, so a buffer here would mean a failed lookup had
    // written to path 1.
    EXPECT_FALSE(path_->stream.HasBuffer()) << "no other path was written";
}

// The library's closer: paths freed with their data (once) and the vector
// settings back to their defaults.
TEST_F(PathBuildingTest, ClosingFreesThePathsWithTheirDataAndResetsTheSettings) {
    static int marker;
    std::vector<kernel::ObjectDataItem*> freed;
    // Declared after freed, so the hook that fills the vector is destroyed before it.
    tb::test::ScopedScriptData table(tb::test::RecordingRelease(&freed));
    // Only the address of marker counts. It is no real data item and must not be followed.
    path_->header.data = reinterpret_cast<kernel::ObjectDataItem*>(&marker);
    dv::CurrentVectorSettings().join = 2;
    dv::CurrentVectorSettings().dashes = {4.0, 2.0};
    ClosePathObjects();
    EXPECT_EQ(freed, (std::vector<kernel::ObjectDataItem*>{reinterpret_cast<kernel::ObjectDataItem*>(&marker)}));
    // path_ dangles from here on, and TearDown frees an already empty list.
    EXPECT_EQ(*dv::PathListHead(), nullptr);
    EXPECT_EQ(dv::CurrentVectorSettings().join, dv::VectorSettings{}.join);
    EXPECT_TRUE(dv::CurrentVectorSettings().dashes.empty());
}

}  // namespace
}  // namespace tb::drawn
