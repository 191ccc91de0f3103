// Object registry: lists, lookups by number and handle, plug-in kinds, and
// the library registry.
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "kernel_fixture.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::kernel::test {
namespace {

// Tests a registry that reaches each library's objects through the address of its list head. The
// fixture registers two heads and Add appends records to them, after which the tests look objects
// up by number, handle and kind, count them, and list them into a script table. Others register
// plug-in kinds with handlers, library names, and compare data item keys. Brush serves as the
// record for both lists, timers included.
struct Brush : ObjectHeader {
    int width = 0;
};

class ObjectRegistryTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The address of the head is registered, not its value, so objects added later are found
        // without registering again.
        ASSERT_EQ(RegisterObjectList(&brushes), 0u);
        ASSERT_EQ(RegisterObjectList(&timers), 0u);
    }
    void TearDown() override {
        // The records are deleted before the runtime closes. FreeList leaves each head null, so
        // the registered addresses then name empty lists, not freed records.
        FreeList(brushes);
        FreeList(timers);
        KernelTest::TearDown();
    }
    static void FreeList(ObjectHeader*& head) {
        while (head) {
            ObjectHeader* next = head->next;
            // The cast is valid because Add creates each record as a Brush, whichever list it goes
            // to.
            delete static_cast<Brush*>(head);
            head = next;
        }
    }
    // Id 0 makes the record's own address its handle; a number such as 5 leaves the handle null.
    // The walk ends at the last null link, which is head itself for an empty list, so list order
    // is the order of the calls.
    Brush* Add(ObjectHeader*& head, uint32_t type, int32_t id) {
        Brush* b = new Brush;
        SetObjectIdentity(b, type, id);
        ObjectHeader** tail = &head;
        while (*tail) tail = &(*tail)->next;
        *tail = b;
        return b;
    }
    ObjectHeader* brushes = nullptr;
    ObjectHeader* timers = nullptr;
};

TEST_F(ObjectRegistryTest, NumbersAndHandlesNeverCross) {
    Brush* numbered = Add(brushes, OBJ_BRUSH, 5);
    Brush* automatic = Add(brushes, OBJ_BRUSH, 0);
    Brush* timer = Add(timers, OBJ_TIMER, 5);
    EXPECT_EQ(automatic->handle, automatic);
    EXPECT_EQ(numbered->handle, nullptr);

    ObjectID byNumber{5, nullptr};
    ObjectID byHandle{0, automatic};
    // Pairs id 0 with the address of a numbered record. That record's handle is null, so the
    // lookup must not accept the address.
    ObjectID numberedAddress{0, numbered};
    EXPECT_EQ(FindObject(OBJ_BRUSH, &byNumber), numbered);
    EXPECT_EQ(FindObject(OBJ_TIMER, &byNumber), timer);
    EXPECT_EQ(FindObject(OBJ_BRUSH, &byHandle), automatic);
    EXPECT_EQ(FindObject(OBJ_TIMER, &byHandle), nullptr);
    EXPECT_EQ(FindObject(OBJ_BRUSH, &numberedAddress), nullptr);
    // The automatic brush also has id 0, but its handle is set, so an id with neither number nor
    // handle matches nothing.
    ObjectID zero{0, nullptr};
    EXPECT_EQ(FindObject(OBJ_BRUSH, &zero), nullptr);

    EXPECT_EQ(CountObjectsOfType(OBJ_BRUSH), 2u);
    EXPECT_EQ(CountObjectsOfType(OBJ_TIMER), 1u);
    EXPECT_EQ(CountObjectsOfType(OBJ_ANIM), 0u);
    EXPECT_EQ(GetObjectTypeByHandle(automatic), int32_t(OBJ_BRUSH));
    EXPECT_EQ(GetObjectTypeByHandle(numbered), -1);
    EXPECT_EQ(GetObjectTypeByHandle(nullptr), -1);
    int local = 0;
    EXPECT_EQ(GetObjectTypeByHandle(&local), -1);

    // Lookups always see the library's current list.
    Brush* later = Add(brushes, OBJ_BRUSH, 9);
    ObjectID nine{9, nullptr};
    EXPECT_EQ(FindObject(OBJ_BRUSH, &nine), later);
}

// Passed to FindObjectInList to tell hidden objects. Width starts at 0, so a brush is visible
// until a test makes it negative.
bool IsHiddenBrush(const ObjectHeader* o) {
    return static_cast<const Brush*>(o)->width < 0;
}

// A hit returns 0 and sets out. A miss by number returns the error code the caller passed in,
// while a miss by handle returns ERR_FINDARRAY whatever code was passed.
TEST_F(ObjectRegistryTest, PerKindLookupConvention) {
    Brush* shown = Add(brushes, OBJ_BRUSH, 4);
    Brush* hidden = Add(brushes, OBJ_BRUSH, 5);
    hidden->width = -1;
    Brush* automatic = Add(brushes, OBJ_BRUSH, 0);
    ObjectHeader* out = nullptr;

    ObjectID four{4, nullptr}, five{5, nullptr}, nine{9, nullptr}, handle{0, automatic};
    EXPECT_EQ(FindObjectInList(brushes, OBJ_BRUSH, &four, 0, ERR_FINDBRUSH, IsHiddenBrush, &out), 0u);
    EXPECT_EQ(out, shown);
    EXPECT_EQ(FindObjectInList(brushes, OBJ_BRUSH, &handle, LOOKUP_MODIFY, ERR_FINDBRUSH, IsHiddenBrush, &out), 0u);
    EXPECT_EQ(out, automatic);

    // Hidden objects only with the hidden flag.
    EXPECT_EQ(FindObjectInList(brushes, OBJ_BRUSH, &five, 0, ERR_FINDBRUSH, IsHiddenBrush, &out),
              uint32_t(ERR_FINDBRUSH));
    // The miss must also clear out, which still held the automatic brush from the lookup before.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ErrorText(ERR_FINDBRUSH), "Could not find brush 5!");
    EXPECT_EQ(FindObjectInList(brushes, OBJ_BRUSH, &five, LOOKUP_HIDDEN | LOOKUP_MODIFY, ERR_FINDBRUSH,
                               IsHiddenBrush, &out),
              0u);
    EXPECT_EQ(out, hidden);

    // A missing number names itself; a missing handle is the generic miss.
    EXPECT_EQ(FindObjectInList(brushes, OBJ_BRUSH, &nine, 0, ERR_FINDBRUSH, nullptr, &out),
              uint32_t(ERR_FINDBRUSH));
    EXPECT_EQ(GetErrorNumArg(), 9);
    ObjectID stale{0, shown};  // the address of a numbered object is no handle
    // A marker value: a missed handle has no number to report, so -3 must still be there
    // afterwards, whereas the lookup before left 9.
    SetErrorNumArg(-3);
    EXPECT_EQ(FindObjectInList(brushes, OBJ_BRUSH, &stale, 0, ERR_FINDBRUSH, nullptr, &out),
              uint32_t(ERR_FINDARRAY));
    EXPECT_EQ(GetErrorNumArg(), -3);
    EXPECT_EQ(ErrorText(ERR_FINDARRAY), "Requested object not found!");
    // The type must match too.
    EXPECT_EQ(FindObjectInList(brushes, OBJ_ANIM, &four, 0, ERR_FINDANIM, nullptr, &out),
              uint32_t(ERR_FINDANIM));
}

uint32_t gHandlerCalls = 0;
// Echoes the argument through out and turns the context into the result, 1234 for non-null and 0
// for null, so a caller can see that all three pointers arrived.
uint32_t KindHandler(void* context, void* argument, void* out) {
    ++gHandlerCalls;
    *static_cast<void**>(out) = argument;
    return context ? 1234u : 0u;
}

TEST_F(ObjectRegistryTest, PluginKinds) {
    ObjectHeader* widgets = nullptr;
    ObjectHeader* gadgets = nullptr;
    uint32_t first = 0, second = 0;
    ASSERT_EQ(RegisterObjectType(&widgets, "Widget", KindHandler, &first, 0), 0u);
    ASSERT_EQ(RegisterObjectType(&gadgets, "Gadget", KindHandler, &second, 1), 0u);
    // Plug-in kinds are numbered from 58 in order of registration, so 60 is the first unused
    // number below.
    EXPECT_EQ(first, 58u);
    EXPECT_EQ(second, 59u);
    EXPECT_EQ(CountPluginObjectTypes(), 2u);
    EXPECT_STREQ(GetObjectTypeName(58), "Widget");
    EXPECT_STREQ(GetObjectTypeName(59), "Gadget");
    EXPECT_EQ(GetObjectTypeName(60), nullptr);
    EXPECT_EQ(GetObjectTypeName(0), nullptr);  // built-in lists have no name

    gHandlerCalls = 0;
    void* out = nullptr;
    int arg = 0;
    EXPECT_EQ(CallObjectTypeHandler(this, 58, &arg, &out), 1234u);
    EXPECT_EQ(out, &arg);
    // The 1 given when Gadget was registered makes the call return 0 without running KindHandler,
    // which would have returned 1234 for this context. The counter therefore stays at 1.
    EXPECT_EQ(CallObjectTypeHandler(this, 59, &arg, &out), 0u);  // foreign: not called
    EXPECT_EQ(gHandlerCalls, 1u);
    EXPECT_EQ(CallObjectTypeHandler(this, 60, &arg, &out), ERR_WRONGUSAGE);
    EXPECT_EQ(CallObjectTypeHandler(this, 0, &arg, &out), ERR_WRONGUSAGE);

    // The numbering restarts with a fresh runtime.
    CloseRuntimeState();
    ASSERT_EQ(InitRuntimeState(), 0u);
    EXPECT_EQ(CountPluginObjectTypes(), 0u);
    uint32_t again = 0;
    ASSERT_EQ(RegisterObjectType(&widgets, "Widget", nullptr, &again, 0), 0u);
    EXPECT_EQ(again, 58u);
    // Kind 58 exists again, but it was registered with a null handler, and that gives the same
    // error as an unknown kind.
    EXPECT_EQ(CallObjectTypeHandler(this, 58, &arg, &out), ERR_WRONGUSAGE);
    // Repeats the registrations made in SetUp, because the runtime was closed in between.
    ASSERT_EQ(RegisterObjectList(&brushes), 0u);
    ASSERT_EQ(RegisterObjectList(&timers), 0u);
}

TEST_F(ObjectRegistryTest, LibraryRegistry) {
    const std::string longName(100, 'x');
    ASSERT_EQ(RegisterLibraryName(nullptr, "graphics"), 0u);
    ASSERT_EQ(RegisterLibraryName(nullptr, longName.c_str()), 0u);
    const LibraryEntry* first = FirstLibrary();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "graphics");
    ASSERT_NE(first->next, nullptr);
    // An entry keeps at most 63 characters of a name, so the 100 given are cut without an error.
    EXPECT_EQ(std::string(first->next->name), std::string(63, 'x'));
    EXPECT_EQ(first->next->next, nullptr);
}

TEST_F(ObjectRegistryTest, ListObjectsOfType) {
    Brush* five = Add(brushes, OBJ_BRUSH, 5);
    Brush* automatic = Add(brushes, OBJ_BRUSH, 0);
    Add(timers, OBJ_TIMER, 1);
    (void)five;
    vm::ScriptState* L = vm::OpenState();
    vm::NewTable(L);
    EXPECT_EQ(ListObjectsOfType(L, OBJ_ANIM), 0u);
    vm::PushNil(L);
    // Next takes the nil key as the start of a walk. On an empty table it removes the key and
    // pushes nothing, which brings the stack back to 1.
    EXPECT_EQ(vm::Next(L, 1), 0);  // the table stays empty
    EXPECT_EQ(vm::GetStackTop(L), 1);
    EXPECT_EQ(ListObjectsOfType(L, OBJ_BRUSH), 2u);
    EXPECT_EQ(vm::GetStackTop(L), 1);
    // Entries count from 0: a numbered object is listed as its number, an automatic one as its
    // handle in light userdata. With two objects, index 2 is still nil.
    vm::RawGetIndex(L, 1, 0);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 5);
    vm::RawGetIndex(L, 1, 1);
    EXPECT_EQ(vm::GetValueType(L, -1), int(vm::TYPE_LIGHTUSERDATA));
    EXPECT_EQ(vm::GetUserdataAt(L, -1), automatic);
    vm::RawGetIndex(L, 1, 2);
    EXPECT_EQ(vm::GetValueType(L, -1), int(vm::TYPE_NIL));
    vm::CloseState(L);
}

TEST_F(ObjectRegistryTest, DataItemKeysIgnoreLatin1Case) {
    char keyA[] = "Farbe\xe4";
    char keyB[] = "Other";
    // The items are linked by hand on the stack, so there is nothing to free. b comes first
    // because a points to it.
    ObjectDataItem b{nullptr, keyB, 2};
    ObjectDataItem a{&b, keyA, 1};
    // In Latin-1, 0xE4 and 0xC4 are the small and capital form of the same umlaut, so the match
    // needs more than ASCII case folding.
    EXPECT_EQ(FindObjectDataItem(&a, "FARBE\xc4"), &a);
    EXPECT_EQ(FindObjectDataItem(&a, "other"), &b);
    EXPECT_EQ(FindObjectDataItem(&a, "farb"), nullptr);
    EXPECT_EQ(FindObjectDataItem(nullptr, "x"), nullptr);
}

}  // namespace
}  // namespace tb::kernel::test
