// GetAttribute on the kinds built so far, and the dispatch for types without
// a row.
#include "libs/support/attribute_table.h"
#include "output_fixture.h"
#include "text/fonts.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
namespace {

using libs::AttributeQuery;
using libs::RegisterAttributeHandler;

// Answers the two frame queries with different non-zero numbers, so a mixed-up event shows in the
// result; other events get 0.
intptr_t Frames(int32_t event, uintptr_t, void*) { return event == ADQ_NUMFRAMES ? 12 : event == ADQ_CURFRAME ? 3 : 0; }
ErrorCode NoStep(void*, int32_t*) { return ERR_NONE; }
void NoFree(void*, int32_t) {}

class GetAttributeTest : public OutputTest {
protected:
    // Pushes type, id and attribute in the order the command takes them. The id comes as a
    // callback because tests pass numbers, handles and strings. Success returns the result count,
    // here 1, with the value left for Result(); failure returns the error code.
    uint32_t Get(double type, const std::function<void()>& id, double attribute) {
        return Call(CmdGetAttribute, [&] {
            Num(type);
            id();
            Num(attribute);
        });
    }
};

TEST_F(GetAttributeTest, ClipRegionAttributesAndCount) {
    // The numbers after the shape are x, y, width and height, all different so that a swapped
    // field fails. Creation leaves no results, hence 0.
    ASSERT_EQ(Call(CmdCreateClipRegion, [&] { Num(2); Num(kClipBox); Num(10); Num(20); Num(30); Num(40); }), 0u);
    struct Case {
        int32_t attribute;
        double value;
    } cases[] = {{ATTRWIDTH, 30}, {ATTRHEIGHT, 40}, {ATTRXPOS, 10}, {ATTRYPOS, 20}};
    for (const Case& c : cases) {
        ASSERT_EQ(Get(kernel::OBJ_CLIPREGION, [&] { Num(2); }, c.attribute), 1u) << c.attribute;
        EXPECT_EQ(Result(), c.value);
    }
    // Region 2 exists, so this error comes from the attribute. The next line asks for a supported
    // attribute of an absent id, so that error comes from the lookup.
    EXPECT_EQ(Get(kernel::OBJ_CLIPREGION, [&] { Num(2); }, ATTRTYPE), ERR_UNKNOWNATTR);
    EXPECT_EQ(Get(kernel::OBJ_CLIPREGION, [&] { Num(3); }, ATTRWIDTH), ERR_FINDCLIPREGION);
    // ATTRCOUNT does not look the id up.
    ASSERT_EQ(Get(kernel::OBJ_CLIPREGION, [&] { Num(99); }, ATTRCOUNT), 1u);
    // One region was created above; the unknown id 99 neither fails the call nor changes the
    // count.
    EXPECT_EQ(Result(), 1);
}

TEST_F(GetAttributeTest, AsyncDrawAttributesAskTheQueryCallback) {
    void* withQuery = nullptr;
    void* without = nullptr;
    ASSERT_EQ(AddAsyncDraw(ADF_ANIM, NoStep, nullptr, NoFree, Frames, nullptr, &withQuery), ERR_NONE);
    // No query callback here: the type still answers with the flag given, while both frame
    // attributes fall back to -1.
    ASSERT_EQ(AddAsyncDraw(ADF_MOVEOBJECT, NoStep, nullptr, NoFree, nullptr, nullptr, &without), ERR_NONE);
    struct Case {
        void* handle;
        int32_t attribute;
        double value;
    } cases[] = {
        {withQuery, ATTRTYPE, ADF_ANIM}, {withQuery, ATTRNUMFRAMES, 12}, {withQuery, ATTRCURFRAME, 3},
        {without, ATTRTYPE, ADF_MOVEOBJECT}, {without, ATTRNUMFRAMES, -1}, {without, ATTRCURFRAME, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Get(kernel::OBJ_ASYNCDRAW, [&] { Ptr(c.handle); }, c.attribute), 1u);
        EXPECT_EQ(Result(), c.value) << c.attribute;
    }
    ASSERT_EQ(Get(kernel::OBJ_ASYNCDRAW, [&] { Num(0); }, ATTRCOUNT), 1u);
    EXPECT_EQ(Result(), 2);
    EXPECT_EQ(Get(kernel::OBJ_ASYNCDRAW, [&] { Ptr(without); }, ATTRXPOS), ERR_UNKNOWNATTR);
}

TEST_F(GetAttributeTest, FontAttributes) {
    // OutputTest's SetUp does not start the text library itself, so this test starts it and closes
    // it again at the end.
    ASSERT_EQ(text::InitTextLibrary(), ERR_NONE);
    ASSERT_EQ(text::RegisterFontObjects(), ERR_NONE);
    text::PlatformFont* topaz = text::TopazFont();
    ASSERT_NE(topaz, nullptr);
    text::FontNode* node = nullptr;
    ASSERT_EQ(text::AddFontNode(4, topaz, &node), ERR_NONE);
    // Values are compared as text because Call stores each result as a string. The descender is
    // what the line height leaves below the baseline: height 8 with baseline 6 would give "2".
    struct Case {
        int32_t attribute;
        std::string value;
    } cases[] = {
        {ATTRFONTASCENDER, std::to_string(topaz->baseline)},
        {ATTRFONTDESCENDER, std::to_string(topaz->lineHeight - topaz->baseline)},
        {ATTRFONTNAME, topaz->name},
        {ATTRFONTSIZE, std::to_string(topaz->size)},
        {ATTRFONTSCALABLE, std::to_string(topaz->scalable)},
        {ATTRFONTAA, std::to_string(topaz->antiAlias)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Get(kernel::OBJ_FONT, [&] { Num(4); }, c.attribute), 1u);
        EXPECT_EQ(lastResults[0], c.value) << c.attribute;
    }
    EXPECT_EQ(Get(kernel::OBJ_FONT, [&] { Num(4); }, ATTRTEXT), ERR_UNKNOWNATTR);
    EXPECT_EQ(text::CloseFontNode(kernel::ObjectID{4, nullptr}), ERR_NONE);
    text::CloseTextLibrary();
}

TEST_F(GetAttributeTest, TypesWithoutARow) {
    // Count-only types answer ATTRCOUNT and nothing else.
    ASSERT_EQ(Get(kernel::OBJ_MENU, [&] { Num(1); }, ATTRCOUNT), 1u);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(Get(kernel::OBJ_MENU, [&] { Num(1); }, ATTRWIDTH), ERR_UNKNOWNATTR);
    // A type without a row: counts, else the plug-in kind handler, which
    // does not exist.
    ASSERT_EQ(Get(5, [&] { Num(1); }, ATTRCOUNT), 1u);
    EXPECT_EQ(Get(5, [&] { Num(1); }, ATTRWIDTH), ERR_WRONGUSAGE);
    // Unlike type 5, type 99 is refused even for the count, so ATTRCOUNT is not answered for
    // arbitrary type numbers.
    EXPECT_EQ(Get(99, [&] { Num(1); }, ATTRCOUNT), ERR_WRONGUSAGE);
    EXPECT_EQ(Get(0, [&] { Num(1); }, ATTRWIDTH), ERR_WRONGUSAGE);
    // The id must be a number or a handle.
    EXPECT_EQ(Get(kernel::OBJ_CLIPREGION, [&] { Str("x"); }, ATTRWIDTH), ERR_NUMEXPECTED);
}

TEST_F(GetAttributeTest, KindsWithoutRecordsAnswerTheirLookupError) {
    struct Case {
        uint32_t type;
        uint32_t notFound;
    } cases[] = {
        {kernel::OBJ_SAMPLE, ERR_FINDSAMPLE},       {kernel::OBJ_ANIM, ERR_FINDANIM},
        {kernel::OBJ_TEXTOBJECT, ERR_FINDTEXTOBJECT}, {kernel::OBJ_SPRITE, ERR_FINDSPRITE},
        {kernel::OBJ_MUSIC, ERR_FINDMUSIC},         {kernel::OBJ_MEMORY, ERR_FINDMEMBLK},
        {kernel::OBJ_INTERVAL, ERR_FINDINTERVAL},   {kernel::OBJ_TIMEOUT, ERR_FINDTIMEOUT},
        {kernel::OBJ_FILE, ERR_FINDFILE},           {kernel::OBJ_DIRECTORY, ERR_FINDDIR},
        {kernel::OBJ_VIDEO, ERR_FINDVIDEO},
    };
    // Only its address is used, as a handle that no object owns.
    int handle = 0;
    for (const Case& c : cases) {
        // Any attribute, listed or not: the object is missing first.
        for (int32_t attribute : {int32_t(ATTRWIDTH), int32_t(ATTRXPOS), 91 /* ATTRLOADER */}) {
            EXPECT_EQ(Get(c.type, [&] { Num(6); }, attribute), c.notFound) << c.type;
            EXPECT_EQ(tb::GetErrorNumArg(), 6) << c.type;
        }
        // A handle that matches nothing gives the same error for all these kinds, not the kind's
        // own one used for numeric ids.
        EXPECT_EQ(Get(c.type, [&] { Ptr(&handle); }, ATTRWIDTH), ERR_FINDARRAY) << c.type;
        ASSERT_EQ(Get(c.type, [&] { Num(6); }, ATTRCOUNT), 1u);
        EXPECT_EQ(Result(), 0);
    }
    // A library that keeps records replaces the row.
    RegisterAttributeHandler(kernel::OBJ_SAMPLE,
                             [](vm::ScriptState* L, const AttributeQuery&, uint32_t* results) -> ErrorCode {
                                 // A handler pushes its values and reports how many through
                                 // results; that number is what the command returns, so one push
                                 // gives the 1 expected below.
                                 vm::PushNumber(L, 44100);
                                 *results = 1;
                                 return ERR_NONE;
                             },
                             0);
    // Id 6 failed in the loop above and no sample was created since; the answer now comes from the
    // new handler.
    ASSERT_EQ(Get(kernel::OBJ_SAMPLE, [&] { Num(6); }, ATTRPITCH), 1u);
    EXPECT_EQ(Result(), 44100);
}

TEST_F(GetAttributeTest, RowsWithTheirOwnIdReadTheArgumentThemselves) {
    RegisterAttributeHandler(kernel::OBJ_LAYER,
                             [](vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) -> ErrorCode {
                                 // With ATTRROW_OWNID the id reaches the handler unconverted, at
                                 // stack index q.idIndex. A clip region, whose id must be a number
                                 // or a handle, answers a string with ERR_NUMEXPECTED instead.
                                 vm::PushString(L, vm::GetStringAt(L, q.idIndex));
                                 *results = 1;
                                 return ERR_NONE;
                             },
                             ATTRROW_OWNID);
    ASSERT_EQ(Get(kernel::OBJ_LAYER, [&] { Str("background"); }, ATTRWIDTH), 1u);
    EXPECT_EQ(lastResults[0], "background");
    // Takes the lambda out again, so the layer type does not keep this test's handler.
    RegisterAttributeHandler(kernel::OBJ_LAYER, nullptr, 0);
}

}  // namespace
}  // namespace tb::output::test
