// Text-object records: lookup by number or handle, and copies. The records
// hold the frame without knowing its type: the copy of a record leaves it to
// the text side (drawn::CopyTextObject), and the record frees it through the
// deleter it came with.
#include <gtest/gtest.h>

#include "kernel/errors.h"
#include "scene/layers/text_objects.h"

namespace tb::text::test {
namespace {

// A stand-in for the text engine's frames: the records only own them.
int g_framesFreed = 0;
void FreeFrame(TextFrame* frame) {
    ++g_framesFreed;
    ::operator delete(static_cast<void*>(frame));
}

TEST(TextObjectRecordTest, CopiesKeepBaseSizeAndTransformAndLeaveTheFrame) {
    auto* src = new TextObject;
    kernel::SetObjectIdentity(&src->header, kernel::OBJ_TEXTOBJECT, 7);
    src->width = 30;
    src->height = 12;
    src->baseWidth = 24;
    src->baseHeight = 9;
    src->xOffset = -2;
    src->transform.m11 = 2.0;
    src->transform.width = 48;
    src->frame = TextFramePtr(static_cast<TextFrame*>(::operator new(8)), FreeFrame);
    g_framesFreed = 0;
    AppendTextObject(src);

    TextObject* copy = nullptr;
    ASSERT_EQ(CloneTextObjectRecord(*src, 0, &copy), ERR_NONE);
    // A zeroed base size would divide by zero when the copy is scaled, and a
    // zeroed matrix would show nothing.
    EXPECT_EQ(copy->baseWidth, 24);
    EXPECT_EQ(copy->baseHeight, 9);
    EXPECT_EQ(copy->transform.m11, 2.0);
    EXPECT_EQ(copy->transform.width, 48);
    EXPECT_EQ(copy->xOffset, -2);
    EXPECT_FALSE(copy->frame);
    EXPECT_EQ(copy->header.handle, copy);

    TextObject* found = nullptr;
    EXPECT_EQ(FindTextObjectRecord(kernel::ObjectID{0, copy}, 0, &found), ERR_NONE);
    EXPECT_EQ(found, copy);
    EXPECT_EQ(FindTextObjectRecord(kernel::ObjectID{7, nullptr}, 0, &found), ERR_NONE);
    EXPECT_EQ(found, src);
    EXPECT_EQ(FindTextObjectRecord(kernel::ObjectID{8, nullptr}, 0, &found), ERR_FINDTEXTOBJECT);
    EXPECT_EQ(FindTextObjectRecord(kernel::ObjectID{0, src}, 0, &found), ERR_FINDARRAY);
    src->locked = 1;
    EXPECT_EQ(FindTextObjectRecord(kernel::ObjectID{7, nullptr}, kernel::LOOKUP_MODIFY, &found), ERR_LOCKEDOBJ);
    src->hidden = 1;
    EXPECT_EQ(FindTextObjectRecord(kernel::ObjectID{7, nullptr}, 0, &found), ERR_FINDTEXTOBJECT);
    EXPECT_EQ(FindTextObjectRecord(kernel::ObjectID{7, nullptr}, kernel::LOOKUP_HIDDEN, &found), ERR_NONE);
    DestroyAllTextObjects();
    EXPECT_EQ(g_framesFreed, 1) << "the source's frame, through its deleter";
    EXPECT_EQ(*TextObjectListHead(), nullptr);
}

}  // namespace
}  // namespace tb::text::test
