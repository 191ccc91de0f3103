// GetAttribute on displays, pictures, brushes, layers and event handlers.
#include <string>
#include <vector>

#include "scene/present/screen.h"
#include "gfx/adapter.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/records/attribute_numbers.h"
#include "scene/put/graphics_state.h"
#include "image/record_fixture.h"
#include "vm/auxlib.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
using namespace tb::libs;
namespace {

using kernel::ObjectID;
using tb::test::RecordTest;

// Fixture with display 1 and a 20 x 10 brush numbered 7. Tests set record fields directly and read
// them back through CmdGetAttribute, with Get collecting the results as text and One reducing them
// to a single string that a table of cases can compare.
class RecordAttributesTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        RegisterGraphicsAttributeRows();
        d = MakeDisplay(Num(1), true);
        MakeBrush(Num(7), 0x112233, 20, 10, &brush);
    }
    // GetAttribute's results as text.
    std::vector<std::string> Get(double type, const std::function<void()>& id, double attribute, uint32_t* code) {
        std::vector<std::string> out;
        struct Ctx {
            RecordAttributesTest* self;
            std::vector<std::string>* out;
        } ctx{this, &out};
        // The lambda handed to Call captures nothing, so it reaches the output vector through this
        // static pointer.
        static Ctx* current;
        // Set anew on each call, because ctx lives on this call's stack and an earlier address
        // would dangle.
        current = &ctx;
        *code = Call(
            [](vm::ScriptState* L) -> uint32_t {
                const uint32_t n = CmdGetAttribute(L);
                // Results below 1000 are a count of returned values, and larger ones are error
                // codes with nothing to collect. The values are the topmost n on the stack: with a
                // top of 5 and n = 3, indexes 3 to 5 are read in order.
                if (n < 1000)
                    for (int i = vm::GetStackTop(L) - int(n) + 1; i <= vm::GetStackTop(L); ++i)
                        current->out->push_back(vm::GetValueType(L, i) == vm::TYPE_LIGHTUSERDATA ? "ptr"
                                                                                                 : vm::GetStringAt(L, i));
                return n;
            },
            [&] {
                vm::PushNumber(L, type);
                // The callback must push exactly one value, since the command expects type, id and
                // attribute in that order. This lets a test name an object by number, string or
                // handle.
                id();
                vm::PushNumber(L, attribute);
            });
        return out;
    }
    // Errors become text such as "error 1344", so failing and succeeding lookups fit in the same
    // table. Further results are dropped, so attributes with several values need Get.
    std::string One(double type, const std::function<void()>& id, double attribute) {
        uint32_t code = 0;
        auto r = Get(type, id, attribute, &code);
        if (code >= 1000) return "error " + std::to_string(code);
        return r.empty() ? "none" : r[0];
    }
    display::DisplayRecord* d = nullptr;
    image::BrushNode* brush = nullptr;
};

TEST_F(RecordAttributesTest, DisplayBrushAndPicture) {
    // Number 0 reaches d although it was created as number 1, and the border row below names it by
    // 1 to cover both ways.
    auto zero = [&] { vm::PushNumber(L, 0); };
    auto seven = [&] { vm::PushNumber(L, 7); };
    // borderWidth is the total of both sides, so the right border is 10 - 3 = 7.
    d->win.borderLeft = 3, d->win.borderWidth = 10;
    std::strcpy(d->win.title, "Hello");
    d->flags = display::DISPF_SIZEABLE;
    // The error rows separate two failures: display 5 and brush 8 do not exist and give their own
    // lookup codes, while brush 7 exists but has no x position and gives 1080. Pictures are named
    // by handle, pushed as a pointer.
    struct Case {
        double type;
        std::function<void()> id;
        double attribute;
        std::string expected;
    } cases[] = {
        {kernel::OBJ_DISPLAY, zero, ATTRWIDTH, "16"},
        {kernel::OBJ_DISPLAY, zero, ATTRHEIGHT, "12"},
        {kernel::OBJ_DISPLAY, [&] { vm::PushNumber(L, 1); }, 26 /* ATTRBORDERRIGHT */, "7"},
        {kernel::OBJ_DISPLAY, zero, 51 /* ATTRTITLE */, "Hello"},
        {kernel::OBJ_DISPLAY, zero, 48 /* ATTRSIZEABLE */, "1"},
        {kernel::OBJ_DISPLAY, zero, 46 /* ATTRBORDERLESS */, "0"},
        {kernel::OBJ_DISPLAY, zero, ATTRPOINTER, "-1"},
        {kernel::OBJ_DISPLAY, zero, ATTRSTATE, "0"},
        {kernel::OBJ_DISPLAY, zero, 64 /* ATTRALPHAINTENSITY */, "128"},
        {kernel::OBJ_DISPLAY, zero, 87 /* ATTRADAPTER */, "inbuilt"},
        {kernel::OBJ_DISPLAY, [&] { vm::PushNumber(L, 5); }, ATTRWIDTH, "error 1344"},
        {kernel::OBJ_BRUSH, seven, ATTRWIDTH, "20"},
        {kernel::OBJ_BRUSH, seven, ATTRHEIGHT, "10"},
        {kernel::OBJ_BRUSH, seven, ATTRHASMASK, "0"},
        {kernel::OBJ_BRUSH, seven, 73 /* ATTRHARDWARE */, "0"},
        {kernel::OBJ_BRUSH, seven, ATTRXPOS, "error 1080"},
        {kernel::OBJ_BRUSH, seven, 91 /* ATTRLOADER */, "inbuilt"},
        {kernel::OBJ_BRUSH, [&] { vm::PushNumber(L, 8); }, ATTRWIDTH, "error 1174"},
        {kernel::OBJ_BGPIC, [&] { vm::PushPointer(L, d->bgpic->header.handle); }, ATTRWIDTH, "16"},
        {kernel::OBJ_BGPIC, [&] { vm::PushPointer(L, d->bgpic->header.handle); }, ATTRLAYERS, "0"},
        {kernel::OBJ_BGPIC, [&] { vm::PushPointer(L, d->bgpic->header.handle); }, ATTRCLIPREGION, "-1"},
        {kernel::OBJ_BGPIC, [&] { vm::PushPointer(L, d->bgpic->header.handle); }, 91 /* ATTRLOADER */, "inbuilt"},
    };
    // The type and attribute are printed on failure, because the loop would otherwise not tell
    // which row went wrong.
    for (const Case& c : cases) EXPECT_EQ(One(c.type, c.id, c.attribute), c.expected) << c.type << "/" << c.attribute;

    uint32_t code = 0;
    // This attribute returns three values, so Get is used to check their number and order too.
    auto three = Get(kernel::OBJ_DISPLAY, zero, 54 /* ATTROUTPUTDEVICE */, &code);
    EXPECT_EQ(three, (std::vector<std::string>{"21", "1", "0"}));
}

// The display driver is named by the window back-end the displays use: the
// player's own drawing until a display adapter takes over the windows, then
// the adapter plug-in's name (empty when it has none).
TEST_F(RecordAttributesTest, AdapterAttributeNamesTheBackEndsDriver) {
    auto zero = [&] { vm::PushNumber(L, 0); };
    // Both adapters are static because global state points to them while the loop runs.
    static display::DisplayAdapter windows;
    static gfx::DisplayAdapter bitmaps;
    bitmaps.kind = 2;  // its entry points are never called
    // The plug-in's name appears only in rows where both the window and the bitmap side are taken
    // over. With either one missing the answer stays "inbuilt", and a null name becomes an empty
    // string.
    struct Case {
        bool windowsTaken;
        bool bitmapsTaken;
        const char* name;
        std::string expected;
    } cases[] = {
        {false, false, nullptr, "inbuilt"},
        {false, true, "grid", "inbuilt"},
        {true, false, "grid", "inbuilt"},
        {true, true, "grid", "grid"},
        {true, true, nullptr, ""},
    };
    for (const Case& c : cases) {
        bitmaps.name = c.name;
        display::Displays().displayAdapter = c.windowsTaken ? &windows : nullptr;
        gfx::SetDisplayAdapter(c.bitmapsTaken ? &bitmaps : nullptr);
        EXPECT_EQ(One(kernel::OBJ_DISPLAY, zero, 87 /* ATTRADAPTER */), c.expected)
            << c.windowsTaken << c.bitmapsTaken << (c.name ? c.name : "-");
    }
    // Both globals outlive the test, and a leftover adapter would change the answers other tests
    // expect.
    display::Displays().displayAdapter = nullptr;
    gfx::SetDisplayAdapter(nullptr);
}

TEST_F(RecordAttributesTest, DisplayTextAreaResolutionAndMenu) {
    auto zero = [&] { vm::PushNumber(L, 0); };
    // The text cursor and margins live in clipState, each slot with a different value so that a
    // mixed-up index shows.
    d->clipState[display::kTextCursorX] = 12;
    d->clipState[display::kTextCursorY] = 34;
    d->clipState[display::kTextMarginLeft] = 10;
    d->clipState[display::kTextMarginRight] = 109;
    // The borders around a proportionally scaled picture are not the text
    // margins.
    d->scale.marginLeft = 77, d->scale.marginRight = 88;
    d->win.density = 2, d->win.keyboard = 1, d->win.orientation = 3;
    // Both values are exact in binary, so their text form has no rounding digits.
    d->win.xDpi = 96.5, d->win.yDpi = 72.25;
    kernel::ObjectHeader menu;
    // A bare header with type and number is enough here, as the attribute reports just the menu's
    // number.
    kernel::SetObjectIdentity(&menu, kernel::OBJ_MENU, 9);
    struct Case {
        double attribute;
        std::string expected;
    } cases[] = {
        {ATTRCURSORX, "12"}, {ATTRCURSORY, "34"}, {52 /* ATTRMARGINLEFT */, "10"}, {53 /* ATTRMARGINRIGHT */, "109"},
        {77 /* ATTRDENSITY */, "2"}, {71 /* ATTRKEYBOARD */, "1"}, {70 /* ATTRORIENTATION */, "3"},
        {78 /* ATTRXDPI */, "96.5"}, {79 /* ATTRYDPI */, "72.25"}, {88 /* ATTRMENU */, "-1"},
        {86 /* ATTRMONITOR */, "1"}, {69 /* ATTRLAYERSON */, "0"}, {55 /* ATTRDOUBLEBUFFER */, "0"},
        {56 /* ATTRHOSTDEPTH */, "32"}, {43 /* ATTRSCALEMODE */, "0"}, {44 /* ATTRSCALEWIDTH */, std::to_string(d->width)}, {42 /* ATTRMODE */, "1"},
        {76 /* ATTRPUBSCREEN */, "error 1080"},
    };
    for (const Case& c : cases) EXPECT_EQ(One(kernel::OBJ_DISPLAY, zero, c.attribute), c.expected) << c.attribute;
    d->win.menu = &menu;
    EXPECT_EQ(One(kernel::OBJ_DISPLAY, zero, 88 /* ATTRMENU */), "9");
    // The menu is a local variable, so the display must let go of it before the test returns.
    d->win.menu = nullptr;
}

TEST_F(RecordAttributesTest, EventHandlersByNameInAnyCase) {
    // Object type 40 stands for event handlers, which are named by string. A handler without a
    // function answers 0.
    EXPECT_EQ(One(40, [&] { vm::PushString(L, "onmousemove"); }, ATTRFUNCTION), "0");
    vm::PushNumber(L, 42);
    // Slot 2 belongs to onmousemove. The slot holds a registry reference to 42 rather than the
    // value, so the attribute has to resolve it.
    d->callbacks.handlers[2].userDataRef = vm::Ref(L, vm::REGISTRY_INDEX);  // onmousemove
    EXPECT_EQ(One(40, [&] { vm::PushString(L, "OnMouseMove"); }, ATTRUSERDATA), "42");
    EXPECT_EQ(One(40, [&] { vm::PushString(L, "onSampleEnd"); }, ATTRFUNCTION), "0");
    EXPECT_EQ(One(40, [&] { vm::PushString(L, "OnNothing"); }, ATTRFUNCTION), "error 1222");
    // The error argument keeps the spelling the script used, and a number given as name is
    // reported as text.
    EXPECT_EQ(std::string(tb::GetErrorArg()), "OnNothing");
    EXPECT_EQ(One(40, [&] { vm::PushNumber(L, 12); }, ATTRFUNCTION), "error 1222");
    EXPECT_EQ(std::string(tb::GetErrorArg()), "12");
    EXPECT_EQ(One(40, [&] { vm::PushString(L, "onkeydown"); }, ATTRWIDTH), "error 1080");
    // The reference is released and the slot set back to -1, so that nothing later uses or
    // releases it again.
    vm::Unref(L, vm::REGISTRY_INDEX, d->callbacks.handlers[2].userDataRef);
    d->callbacks.handlers[2].userDataRef = -1;

    // Without a current display a per-display handler has nothing stored,
    // and other attributes are still not answered.
    display::Displays().currentDisplay = nullptr;
    EXPECT_EQ(One(40, [&] { vm::PushString(L, "onmousemove"); }, ATTRFUNCTION), "0");
    EXPECT_EQ(One(40, [&] { vm::PushString(L, "onmousemove"); }, ATTRUSERDATA), "0");
    EXPECT_EQ(One(40, [&] { vm::PushString(L, "onmousemove"); }, ATTRWIDTH), "error 1080");
    // The name is checked before the attribute: an unknown handler gives 1222 even with an
    // attribute that would give 1080 for a known one.
    EXPECT_EQ(One(40, [&] { vm::PushString(L, "nosuch"); }, ATTRWIDTH), "error 1222");
    // The current display is global state, so it is put back before the teardown.
    display::Displays().currentDisplay = d;
}

TEST_F(RecordAttributesTest, LayersNeedLayersOn) {
    // With layers off the lookup stops at 1078, whatever position is asked for.
    EXPECT_EQ(One(kernel::OBJ_LAYER, [&] { vm::PushNumber(L, 1); }, ATTRWIDTH), "error 1078");
    d->output.layersOn = 1;
    // The layer shows brush 7, and ATTRID below returns that object's number, not the layer's
    // position.
    layers::tbLayer* layer = AddLayer(d->bgpic, 3, Num(7), "top", "grp");
    layer->current->width = 20;
    layer->current->x = 5;
    EXPECT_EQ(One(kernel::OBJ_LAYER, [&] { vm::PushNumber(L, 1); }, ATTRWIDTH), "20");
    EXPECT_EQ(One(kernel::OBJ_LAYER, [&] { vm::PushString(L, "top"); }, ATTRXPOS), "5");
    EXPECT_EQ(One(kernel::OBJ_LAYER, [&] { vm::PushNumber(L, 1); }, ATTRID), "7");
    EXPECT_EQ(One(kernel::OBJ_LAYER, [&] { vm::PushNumber(L, 1); }, 62 /* ATTRGROUP */), "grp");
    EXPECT_EQ(One(kernel::OBJ_LAYER, [&] { vm::PushNumber(L, 1); }, ATTRVISIBLE), "1");
    // The picture has one layer, so position 2 is out of range.
    EXPECT_EQ(One(kernel::OBJ_LAYER, [&] { vm::PushNumber(L, 2); }, ATTRWIDTH), "error 1081");
    RemoveLayer(layer);
}

TEST_F(RecordAttributesTest, LayerGeometryAndRowsByLayerType) {
    d->output.layersOn = 1;
    layers::tbLayer* box = AddLayer(d->bgpic, layers::LAYER_BOX, ObjectID{});
    layers::LayerFrame* f = box->current;
    // The shown geometry and the raw values below all differ from their counterparts, for example
    // x 50 against 45, so reading the wrong field fails a row.
    f->x = 50, f->y = 60, f->width = 40, f->height = 20;
    f->anchorLeft = 45, f->anchorTop = 55, f->srcWidth = 20, f->srcHeight = 10;
    auto one = [&] { vm::PushNumber(L, 1); };
    struct Case {
        double attribute;
        std::string expected;
    } cases[] = {
        {ATTRXPOS, "50"},
        {ATTRYPOS, "60"},
        {ATTRWIDTH, "40"},
        {ATTRHEIGHT, "20"},
        {65 /* ATTRRAWXPOS */, "45"},
        {66 /* ATTRRAWYPOS */, "55"},
        {67 /* ATTRRAWWIDTH */, "20"},
        {68 /* ATTRRAWHEIGHT */, "10"},
        {74 /* ATTRZPOS */, "1"},
        {ATTRLAYERID, "1"},
        {ATTRTYPE, "14"},
        // What a box layer does not have.
        {ATTRID, "error 1515"},
        {ATTRNUMFRAMES, "error 1515"},
        {ATTRCURFRAME, "error 1155"},
        {ATTRFRAMEDELAY, "error 1155"},
        {ATTRTEXT, "error 1311"},
        {ATTRFONTNAME, "error 1311"},
        {ATTRDURATION, "error 1515"},
        {83 /* ATTRPLAYING */, "error 1515"},
        {ATTRPOINTER, "error 1080"},
    };
    for (const Case& c : cases) EXPECT_EQ(One(kernel::OBJ_LAYER, one, c.attribute), c.expected) << c.attribute;
    // Any value but 1 shows that visibility tests for nonzero rather than comparing with 1.
    box->hidden = 2;
    EXPECT_EQ(One(kernel::OBJ_LAYER, one, ATTRVISIBLE), "0");
    RemoveLayer(box);

    // An anim layer reads its frame itself and asks the anim for the rest:
    // the anim library has no records yet.
    layers::tbLayer* anim = AddLayer(d->bgpic, layers::LAYER_ANIM, Num(3));
    // The stored frame counts from 0 and the attribute from 1, so 4 is reported as 5.
    anim->current->animFrame = 4;
    EXPECT_EQ(One(kernel::OBJ_LAYER, one, ATTRCURFRAME), "5");
    // The box was removed, so position 1 now means the anim layer. Frame count and delay need anim
    // 3 itself, which does not exist, and so they give its lookup error.
    EXPECT_EQ(One(kernel::OBJ_LAYER, one, ATTRNUMFRAMES), "error 1176");
    EXPECT_EQ(One(kernel::OBJ_LAYER, one, ATTRFRAMEDELAY), "error 1176");
    // The number comes from the layer, so it is answered even though the anim is missing.
    EXPECT_EQ(One(kernel::OBJ_LAYER, one, ATTRID), "3");
    RemoveLayer(anim);
}

}  // namespace
}  // namespace tb::output::test
