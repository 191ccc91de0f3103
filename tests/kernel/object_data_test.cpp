// Data items of objects: case-insensitive keys, values held in the registry.
#include <string>

#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "kernel_fixture.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::kernel::test {
namespace {

// Exercises linked lists of keyed items whose values are kept in a script state, which is why the
// calls that touch values need L. Set pushes a string, stores it and pops it; ValueOf pushes the
// stored value and turns it into text. Each test frees its lists itself, because
// FreeObjectDataList needs L and TearDown closes it.
class ObjectDataTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        L = vm::OpenState();
    }
    void TearDown() override {
        vm::CloseState(L);
        KernelTest::TearDown();
    }
    std::string ValueOf(const ObjectDataItem* item) {
        PushObjectDataValue(L, item);
        // The text is copied into s before the pop, since a string may be collected once it has
        // left the stack.
        std::string s = vm::GetValueType(L, -1) == vm::TYPE_NIL ? "nil" : vm::GetStringAt(L, -1);
        vm::SetStackTop(L, -2);
        return s;
    }
    void Set(ObjectDataItem** list, const char* key, const char* value) {
        vm::PushString(L, value);
        ASSERT_EQ(SetObjectDataItem(L, key, -1, list), 0u);
        vm::SetStackTop(L, -2);
    }
    vm::ScriptState* L = nullptr;
};

TEST_F(ObjectDataTest, KeysInAnyLetterCase) {
    ObjectDataItem* list = nullptr;
    Set(&list, "Foo", "first");
    Set(&list, "Bar", "other");
    // Matches "Foo", so the value is replaced in place: the list stays at two items and keeps the
    // first spelling of the key.
    Set(&list, "FOO", "second");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->key, "Foo");
    EXPECT_EQ(ValueOf(list), "second");
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->next, nullptr);
    EXPECT_EQ(FindObjectDataItem(list, "bAR"), list->next);
    EXPECT_EQ(vm::GetStackTop(L), 0);

    EXPECT_EQ(RemoveObjectDataItem(L, &list, "foo"), 1);
    EXPECT_EQ(RemoveObjectDataItem(L, &list, "fOO"), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->key, "Bar");
    EXPECT_EQ(ValueOf(list), "other");
    FreeObjectDataList(L, list);
}

TEST_F(ObjectDataTest, DuplicateIsDeepAndReferencesAreReleased) {
    ObjectDataItem* list = nullptr;
    Set(&list, "a", "1");
    Set(&list, "b", "2");
    vm::PushNil(L);
    ASSERT_EQ(SetObjectDataItem(L, "c", -1, &list), 0u);
    vm::SetStackTop(L, 0);

    ObjectDataItem* copy = nullptr;
    ASSERT_EQ(DupObjectDataList(L, list, &copy), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->key, "a");
    EXPECT_EQ(ValueOf(copy), "1");
    EXPECT_STREQ(copy->next->key, "b");
    EXPECT_EQ(ValueOf(copy->next), "2");
    EXPECT_EQ(ValueOf(copy->next->next), "nil");
    EXPECT_NE(copy->ref, list->ref);
    EXPECT_NE(copy->key, list->key);

    // Changing the copy leaves the original alone.
    Set(&copy, "A", "changed");
    EXPECT_EQ(ValueOf(list), "1");

    // Freed references are handed out again.
    const int32_t lastFreed = list->next->ref;
    // The next Set must get the reference b held. c follows b in the list, but it holds nil and is
    // expected to play no part in the reuse.
    FreeObjectDataList(L, list);
    ObjectDataItem* again = nullptr;
    Set(&again, "x", "y");
    EXPECT_EQ(again->ref, lastFreed);
    FreeObjectDataList(L, again);
    FreeObjectDataList(L, copy);

    // Starts as a non-null pointer, so the check below proves that copying an empty list writes
    // null to the output.
    ObjectDataItem* empty = reinterpret_cast<ObjectDataItem*>(this);
    EXPECT_EQ(DupObjectDataList(L, nullptr, &empty), 0u);
    EXPECT_EQ(empty, nullptr);
}

}  // namespace
}  // namespace tb::kernel::test
