// The path objects of the vector engine without a script or a library:
// made by number and by handle, found, and freed with the script values
// kept with them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/error_codes.h"
#include "draw/vector/path_objects.h"
#include "draw/vector/path_stream.h"
#include "kernel/runtime_state.h"
#include "kernel/script_data.h"

namespace tb::draw::vector {
namespace {

// Exercises making, finding, copying and freeing paths with the script side replaced by hooks:
// freeObjectData records the pointer it is given in freed_, and dupObjectData forwards to copy_,
// which a test can swap. SetUp starts from a newly initialised runtime state and registers the
// path list before any path is made. The data pointers attached by the tests are addresses of
// static ints, which these hooks never read through.
class PathObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(kernel::RegisterObjectList(PathListHead()), 0u);
        kernel::SetScriptDataRelease({
            .freeObjectData = [this](kernel::ObjectDataItem* head) { freed_.push_back(head); },
            .dupObjectData = [this](const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out) {
                return copy_(source, out);
            },
            .releaseRef = nullptr,
        });
    }
    void TearDown() override {
        // Freeing a path that holds data calls freeObjectData, so the paths go first. The hooks
        // capture this and must be cleared before the fixture is destroyed.
        FreeAllPaths();
        kernel::SetScriptDataRelease({});
        kernel::CloseRuntimeState();
    }
    std::vector<kernel::ObjectDataItem*> freed_;
    // Reports an error by default, so a test that copies script data has to install its own
    // function.
    std::function<ErrorCode(const kernel::ObjectDataItem*, kernel::ObjectDataItem**)> copy_ =
        [](const kernel::ObjectDataItem*, kernel::ObjectDataItem**) { return ERR_INTERNAL; };
};

TEST_F(PathObjectsTest, PathsAreMadeFoundAndFreedWithTheirData) {
    PathObject* numbered = nullptr;
    PathObject* automatic = nullptr;
    ASSERT_EQ(NewPath(5, &numbered), 0u);
    // Number 0 asks for a path known by its handle; the lookup below passes 0 together with that
    // handle.
    ASSERT_EQ(NewPath(0, &automatic), 0u);
    ASSERT_NE(automatic->header.handle, nullptr);

    PathObject* found = nullptr;
    ASSERT_EQ(FindPath({5, nullptr}, &found), 0u);
    EXPECT_EQ(found, numbered);
    ASSERT_EQ(FindPath({0, automatic->header.handle}, &found), 0u);
    EXPECT_EQ(found, automatic);
    EXPECT_EQ(FindPath({6, nullptr}, &found), ERR_FINDPATH);
    // found still held the automatic path, so null here shows that a failed lookup clears its
    // output.
    EXPECT_EQ(found, nullptr);

    static int marker;
    numbered->header.data = reinterpret_cast<kernel::ObjectDataItem*>(&marker);
    ASSERT_EQ(FreePathByID({5, nullptr}), 0u);
    ASSERT_EQ(freed_.size(), 1u);
    EXPECT_EQ(freed_[0], reinterpret_cast<kernel::ObjectDataItem*>(&marker));
    EXPECT_EQ(FreePathByID({5, nullptr}), ERR_FINDPATH);

    // No data was attached to the automatic path, so freeing it must not add to freed_ and the
    // count stays 1.
    FreeAllPaths();
    EXPECT_EQ(*PathListHead(), nullptr);
    EXPECT_EQ(freed_.size(), 1u);
}

TEST_F(PathObjectsTest, CopiesTakeTheCommandsAndDataBeforeReplacingATarget) {
    static int marker, copied;
    copy_ = [](const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out) {
        EXPECT_EQ(source, reinterpret_cast<const kernel::ObjectDataItem*>(&marker));
        *out = reinterpret_cast<kernel::ObjectDataItem*>(&copied);
        return ERR_NONE;
    };
    PathObject *source = nullptr, *old = nullptr, *copy = nullptr;
    ASSERT_EQ(NewPath(1, &source), 0u);
    ASSERT_EQ(NewPath(2, &old), 0u);
    const PathOperand ops[] = {PathOperand::Int(0), PathOperand::Double(3), PathOperand::Double(4)};
    ASSERT_EQ(source->stream.Append(PATH_MOVETO, ops, 3), 0u);
    source->header.data = reinterpret_cast<kernel::ObjectDataItem*>(&marker);

    // Its own number, or a source that is not there, changes nothing.
    EXPECT_EQ(CopyPathObject({1, nullptr}, 1, false, &copy), ERR_WRONGUSAGE);
    // The target number 2 is in use here, so the lookup below proves that a missing source leaves
    // the old path in place.
    EXPECT_EQ(CopyPathObject({7, nullptr}, 2, false, &copy), ERR_FINDPATH);
    PathObject* found = nullptr;
    ASSERT_EQ(FindPath({2, nullptr}, &found), 0u);
    EXPECT_EQ(found, old);

    ASSERT_EQ(CopyPathObject({1, nullptr}, 2, false, &copy), 0u);
    ASSERT_EQ(FindPath({2, nullptr}, &found), 0u);
    EXPECT_EQ(found, copy);
    EXPECT_EQ(copy->stream.Used(), source->stream.Used());
    EXPECT_EQ(copy->header.data, reinterpret_cast<kernel::ObjectDataItem*>(&copied));
    // Target number 0 with the flag set yields a path with a handle, as NewPath does for 0.
    ASSERT_EQ(CopyPathObject({1, nullptr}, 0, true, &copy), 0u);
    EXPECT_NE(copy->header.handle, nullptr);
    copy->header.data = nullptr;
}

}  // namespace
}  // namespace tb::draw::vector
