// The path objects of the vector engine without a script or a library:
// made by number and by handle, found, and freed with the script values
// kept with them.
#include <gtest/gtest.h>

#include <vector>

#include "draw/vector/path_objects.h"
#include "kernel/error_codes.h"
#include "kernel/runtime_state.h"

namespace tb::draw::vector {
namespace {

class PathObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(kernel::RegisterObjectList(PathListHead()), 0u);
        SetPathObjectDataFree([this](kernel::ObjectDataItem* head) { freed_.push_back(head); });
    }
    void TearDown() override {
        FreeAllPaths();
        SetPathObjectDataFree(nullptr);
        kernel::CloseRuntimeState();
    }
    std::vector<kernel::ObjectDataItem*> freed_;
};

TEST_F(PathObjectsTest, PathsAreMadeFoundAndFreedWithTheirData) {
    PathObject* numbered = nullptr;
    PathObject* automatic = nullptr;
    ASSERT_EQ(NewPath(5, &numbered), 0u);
    ASSERT_EQ(NewPath(0, &automatic), 0u);
    ASSERT_NE(automatic->header.handle, nullptr);

    PathObject* found = nullptr;
    ASSERT_EQ(FindPath({5, nullptr}, &found), 0u);
    EXPECT_EQ(found, numbered);
    ASSERT_EQ(FindPath({0, automatic->header.handle}, &found), 0u);
    EXPECT_EQ(found, automatic);
    EXPECT_EQ(FindPath({6, nullptr}, &found), ERR_FINDPATH);
    EXPECT_EQ(found, nullptr);

    static int marker;
    numbered->header.data = reinterpret_cast<kernel::ObjectDataItem*>(&marker);
    ASSERT_EQ(FreePathByID({5, nullptr}), 0u);
    ASSERT_EQ(freed_.size(), 1u);
    EXPECT_EQ(freed_[0], reinterpret_cast<kernel::ObjectDataItem*>(&marker));
    EXPECT_EQ(FreePathByID({5, nullptr}), ERR_FINDPATH);

    FreeAllPaths();
    EXPECT_EQ(*PathListHead(), nullptr);
    EXPECT_EQ(freed_.size(), 1u);
}

}  // namespace
}  // namespace tb::draw::vector
