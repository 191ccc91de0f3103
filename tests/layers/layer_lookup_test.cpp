// Layer lists: lookup by position and by name, naming, moving, the group
// walk, the common check and switching layers on.
#include "image/record_fixture.h"

#include <string>

#include "kernel/args.h"
#include "libs/support/layer_args.h"
#include "scene/drawing/async_draw.h"

namespace tb::test {
namespace {

using layers::tbLayer;

// Builds a display with a picture for each test, appends layers to that picture and compares what
// the layer functions report with known positions, names and error codes. Positions count from 1
// at the bottom of the list, and the lookup functions answer 0, -1 or null when there is no match.
// Functions that read script arguments run inside Protected on an emptied stack, so a raised error
// comes back as a return value. The list starts empty, and the order of AddLayer calls fixes the
// positions expected later.
class LayerTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        display = MakeDisplay(Num(1), true);
        // The flag is set directly instead of through EnableDisplayLayers, so none of that
        // function's refusals come into play here.
        display->output.layersOn = 1;
        bgpic = display->bgpic;
    }
    // The layer names in list order, bottom first.
    std::string Order() {
        // With one-letter names the place of a letter in the string is the layer's position; an
        // unnamed layer appears as a dash, so it still takes up its place.
        std::string s;
        for (tbLayer* l = layers::FirstLayer(bgpic); l; l = layers::NextLayer(l)) s += l->name ? l->name : "-";
        return s;
    }
    // Both pointers are borrowed: the picture hangs off the display, and this class frees neither.
    display::DisplayRecord* display = nullptr;
    image::BGPicNode* bgpic = nullptr;
};

TEST_F(LayerTest, ByIndexAndByName) {
    EXPECT_EQ(layers::CountLayers(bgpic), 0);
    // On an empty list even position 1 is out of range and gives null.
    EXPECT_EQ(layers::GetLayerByIndex(bgpic, 1), nullptr);
    tbLayer* a = AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "Alpha");
    // The unnamed layer still counts as position 2, which is why the next one must be found at 3.
    tbLayer* b = AddLayer(bgpic, layers::LAYER_BOX, ObjectID{});
    tbLayer* c = AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "\xC4rger");  // Latin-1 capital A umlaut
    EXPECT_EQ(layers::CountLayers(bgpic), 3);
    // The rows probe both ends: 0 and -1 lie below the first position, 4 lies just above the last.
    const struct {
        int32_t index;
        tbLayer* expected;
    } byIndex[] = {{-1, nullptr}, {0, nullptr}, {1, a}, {2, b}, {3, c}, {4, nullptr}};
    for (const auto& t : byIndex) EXPECT_EQ(layers::GetLayerByIndex(bgpic, t.index), t.expected) << t.index;
    EXPECT_EQ(layers::GetLayerIndex(c), 3);
    // A layer that was never linked has no position and gives -1, not 0.
    tbLayer stray;
    EXPECT_EQ(layers::GetLayerIndex(&stray), -1);
    // Case is ignored beyond ASCII as well: E4 is the small form of C4 in Latin-1, so the third
    // layer matches. A miss gives 0, which is no valid position.
    const struct {
        const char* name;
        int32_t expected;
    } byName[] = {{"alpha", 1}, {"ALPHA", 1}, {"\xE4RGER", 3}, {"", 0}, {"beta", 0}};
    for (const auto& t : byName) EXPECT_EQ(layers::FindLayerByName(bgpic, t.name), t.expected) << t.name;
}

TEST_F(LayerTest, NamesAreBoundedAndUnique) {
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "fOO");
    // This layer has no name, only a group. Group names and layer names share one set, so a new
    // layer may not be called "team" either.
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, nullptr, "Team");
    // The new layer stays out of the list during the loop, so a refusal can come only from the two
    // layers above or from the length.
    tbLayer* fresh = layers::NewLayer(layers::LAYER_BOX, ObjectID{});
    // The longest name accepted is 255 characters. That row has to stay last, because the rows
    // before it expect the layer to be still unnamed.
    const struct {
        std::string name;
        uint32_t expected;
    } cases[] = {
        {"Foo", ERR_NAMEUSED},
        {"team", ERR_NAMEUSED},
        {std::string(256, 'x'), ERR_NAMETOOLONG},
        {std::string(255, 'x'), ERR_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layers::AssignLayerName(fresh, c.name.c_str()), c.expected) << c.name.size();
        if (c.expected) {
            EXPECT_EQ(fresh->name, nullptr) << "a refused name leaves the layer as it was";
        }
    }
    EXPECT_EQ(std::string(fresh->name), std::string(255, 'x'));
    // A layer in the list never collides with itself.
    kernel::ListAddTail(&bgpic->layers, &fresh->node);
    // The layer owns its name as a malloc block. The old one is released and the pointer cleared
    // before the new name is assigned, so no stale pointer is left in the linked layer.
    std::free(fresh->name);
    fresh->name = nullptr;
    EXPECT_EQ(layers::AssignLayerName(fresh, "other"), 0u);
}

TEST_F(LayerTest, MoveLayerInList) {
    // The position is where the layer ends up, counted after it has been taken out: moving 2 to 4
    // turns ABCDE into ACDBE. Zero, negative and too large positions all mean the top. The result
    // is 1 for a move and 0 when the layer was already there, as for 5 to 0.
    const struct {
        int32_t layer;  // 1-based position of the layer moved
        int32_t position;
        int32_t result;
        const char* order;
    } cases[] = {
        {1, 1, 0, "ABCDE"}, {5, 0, 0, "ABCDE"}, {2, 0, 1, "ACDEB"}, {4, 2, 1, "ADBCE"},
        {2, 4, 1, "ACDBE"}, {2, 9, 1, "ACDEB"}, {3, 3, 0, "ABCDE"}, {5, 1, 1, "EABCD"},
        {3, -2, 1, "ABDEC"},
    };
    for (const auto& c : cases) {
        while (tbLayer* l = layers::FirstLayer(bgpic)) RemoveLayer(l);
        for (const char* n : {"A", "B", "C", "D", "E"}) AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, n);
        // The layer is fetched before the move, since its number refers to the untouched order
        // that every row starts from.
        tbLayer* moved = layers::GetLayerByIndex(bgpic, c.layer);
        EXPECT_EQ(layers::MoveLayerInList(moved, c.position), c.result) << c.layer << " to " << c.position;
        EXPECT_EQ(Order(), c.order) << c.layer << " to " << c.position;
    }
}

TEST_F(LayerTest, NextSelectedLayerWalksAGroupBottomToTop) {
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "a", "g");
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "b");
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "c", "G");
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "d", "g");
    std::string seen;
    uint32_t err = 0;
    // Runs one whole walk for the argument that push leaves on the stack, keeping the visited
    // names in seen and the last error in err.
    auto select = [&](std::function<void()> push) {
        seen.clear();
        err = 0;
        // The walk reports a bad argument through its return value, so Protected gives 0 even in
        // the cases that fail.
        ASSERT_EQ(Protected([&] {
                      vm::SetStackTop(L, 0);
                      push();
                      // The walk keeps its place in state between calls, beginning at 0, and sets
                      // it to -1 once the layer just returned was the last.
                      int32_t state = 0, byGroup = -1;
                      do {
                          tbLayer* out = nullptr;
                          err = layers::NextSelectedLayer(libs::ReadLayerRef(L, 1), bgpic, &out, &state, &byGroup);
                          if (err) break;
                          seen += out->name;
                          // A plus marks a layer reached through its group, a dot one picked by
                          // itself. Two characters per step and the limit of 20 end a faulty walk
                          // after ten steps.
                          seen += byGroup ? "+" : ".";
                      } while (state != -1 && seen.size() < 20);
                  }),
                  0u);
    };
    // The group matches in any case, and the ungrouped layer b in the middle is passed over.
    select([&] { vm::PushString(L, "G"); });
    EXPECT_EQ(seen, "a+c+d+");
    select([&] { vm::PushString(L, "B"); });
    EXPECT_EQ(seen, "b.");
    // The fraction is dropped, so 3.9 picks layer 3. A number selects that one layer although c
    // belongs to a group.
    select([&] { vm::PushNumber(L, 3.9); });
    EXPECT_EQ(seen, "c.");
    select([&] { vm::PushNumber(L, 5); });
    EXPECT_EQ(err, ERR_LAYERRANGE);
    select([&] { vm::PushString(L, "nothing"); });
    EXPECT_EQ(err, ERR_FINDLAYER);
    EXPECT_EQ(kernel::ErrorText(ERR_FINDLAYER), "Cannot find layer \"nothing\" in current BGPic!");
    select([&] { vm::PushBoolean(L, 1); });
    EXPECT_EQ(err, ERR_STRORNUM);
    EXPECT_EQ(kernel::ErrorText(ERR_STRORNUM), "String or number expected in argument 1!");
}

TEST_F(LayerTest, CheckLayerArgRaises) {
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "Top");
    int32_t position = 0;
    // Unlike the group walk, CheckLayerArg raises its errors, so here they arrive as the result of
    // Protected.
    auto check = [&](std::function<void()> push) {
        return Protected([&] {
            vm::SetStackTop(L, 0);
            push();
            position = libs::CheckLayerArg(L, 1, bgpic);
        });
    };
    EXPECT_EQ(check([&] { vm::PushString(L, "top"); }), 0u);
    EXPECT_EQ(position, 1);
    // Truncation goes towards zero: -7.5 becomes -7, where rounding down would give -8.
    EXPECT_EQ(check([&] { vm::PushNumber(L, -7.5); }), 0u);
    EXPECT_EQ(position, -7) << "numbers are returned unchecked";
    EXPECT_EQ(check([&] { vm::PushString(L, "missing"); }), ERR_FINDLAYER);
    EXPECT_EQ(check([&] { vm::NewTable(L); }), ERR_STRORNUM);
}

TEST_F(LayerTest, OptionTableLayerFields) {
    // Option tables name layers the same way, in the current picture.
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "Top");
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "sky");
    uint32_t out = 0;
    int32_t found = 0;
    auto field = [&](std::function<void()> push) {
        // Both results are cleared before each call, so a field that is absent cannot pass with
        // values from the call before.
        out = 0;
        found = 0;
        return Protected([&] {
            vm::SetStackTop(L, 0);
            vm::NewTable(L);
            vm::PushString(L, "layer");
            push();
            vm::SetTable(L, 1);
            libs::GetFieldLayer(L, 1, "layer", &out, &found);
        });
    };
    EXPECT_EQ(field([&] { vm::PushString(L, "TOP"); }), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(field([&] { vm::PushString(L, "sky"); }), 0u);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(field([&] { vm::PushNumber(L, 7); }), 0u);
    EXPECT_EQ(out, 7u) << "numbers are returned unchecked";
    // Storing nil leaves the table without the key, so the field counts as absent: no error, and
    // found stays 0.
    EXPECT_EQ(field([&] { vm::PushNil(L); }), 0u);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(field([&] { vm::PushString(L, "sea"); }), uint32_t(ERR_FINDLAYER));
    EXPECT_EQ(kernel::ErrorText(ERR_FINDLAYER), "Cannot find layer \"sea\" in current BGPic!");
    // A value of the wrong type gives another code here than the ERR_STRORNUM of a direct
    // argument.
    EXPECT_EQ(field([&] { vm::PushBoolean(L, 1); }), uint32_t(ERR_WRONGUSAGE));
}

TEST_F(LayerTest, CommonCheckAndSwitchingLayersOn) {
    AddLayer(bgpic, layers::LAYER_BOX, ObjectID{});
    image::BGPicNode* selection = image::NewTemporaryBGPicNode();
    display->output.selectionBGPic = selection;
    // The mask row has layers off and still reports the mask, so the output type is judged before
    // the layer switch.
    const struct {
        uint32_t outputType;
        uint32_t selectionType;
        int32_t layersOn;
        uint32_t expected;
    } cases[] = {
        {display::kOutputBrush, kernel::OBJ_ANIM, 1, ERR_SELECTANIM},
        {display::kOutputBrush, kernel::OBJ_BRUSH, 1, ERR_SELECTBRUSH},
        {display::kOutputMask, 0, 0, ERR_SELECTMASK},
        {display::kOutputAlpha, 0, 1, ERR_SELECTALPHACHANNEL},
        {display::kOutputDisplay, 0, 0, ERR_NOLAYERS},
        {display::kOutputDisplay, 0, 1, ERR_NONE},
    };
    for (const auto& c : cases) {
        display->output.outputType = c.outputType;
        display->output.layersOn = c.layersOn;
        selection->selectionType = c.selectionType;
        display::Displays().outputBGPic = c.outputType == display::kOutputDisplay ? bgpic : selection;
        EXPECT_EQ(layers::CheckLayerOutput(), c.expected) << c.outputType;
    }
    // The last row left the output on the picture with its single layer, so position 1 is the only
    // one accepted.
    EXPECT_EQ(layers::CheckLayerPosition(1), 0u);
    EXPECT_EQ(layers::CheckLayerPosition(2), ERR_LAYERRANGE);
    EXPECT_EQ(layers::CheckLayerPosition(0), ERR_LAYERRANGE);

    // Refusals of EnableDisplayLayers in order, removed one at a time.
    // A real asynchronous drawing object on the display, freed when its
    // refusal has been seen.
    ASSERT_EQ(display::AddAsyncDraw(display::ADF_FX, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    display::FirstAsyncDraw()->display = display;
    // Every reason to refuse is set up at once, so each call shows which of the remaining ones is
    // tested first.
    display->output.layersOn = 0;
    display->output.doubleBuffer = 1;
    display->output.outputType = display::kOutputBrush;
    // The address of a plain int serves as a non-null sprite list. It has to be cleared before
    // anything walks that list.
    int sprite = 0;
    bgpic->onScreenSprites = &sprite;
    EXPECT_EQ(layers::EnableDisplayLayers(display), ERR_LAYERSWITCH);
    display::FreeAsyncDraws();
    EXPECT_EQ(layers::EnableDisplayLayers(display), ERR_ENDDOUBLEBUFFER);
    display->output.doubleBuffer = 0;
    // A suspended double buffer refuses just as a running one does.
    display->output.doubleBufferSuspended = 1;
    EXPECT_EQ(layers::EnableDisplayLayers(display), ERR_ENDDOUBLEBUFFER);
    display->output.doubleBufferSuspended = 0;
    EXPECT_EQ(layers::EnableDisplayLayers(display), ERR_LAYERSON);
    display->output.outputType = display::kOutputDisplay;
    EXPECT_EQ(layers::EnableDisplayLayers(display), ERR_NOSPRITES);
    bgpic->onScreenSprites = nullptr;
    EXPECT_EQ(layers::EnableDisplayLayers(display), 0u);
    EXPECT_EQ(display->output.layersOn, 1);
    // With layers already on the call succeeds before the drawing object can refuse it, although
    // the same object gave ERR_LAYERSWITCH above.
    ASSERT_EQ(display::AddAsyncDraw(display::ADF_FX, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    display::FirstAsyncDraw()->display = display;
    EXPECT_EQ(layers::EnableDisplayLayers(display), 0u) << "already on";
    display::FreeAsyncDraws();
}

TEST_F(LayerTest, StyleFieldsCopyAndFramesFreeOnce) {
    tbLayer* from = AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "from");
    from->shadowOn = 1;
    from->shadowColor = 0x80112233;
    from->shadowRadius = 2.5;
    from->borderSize = 4;
    from->transparency = 99;
    from->filters[7].active = 1;
    from->filters[7].priority = 3;
    from->geometryFilters = 1;
    tbLayer* to = AddLayer(bgpic, layers::LAYER_BOX, ObjectID{}, "to");
    layers::CopyLayerStyleFields(to, from);
    EXPECT_EQ(to->shadowColor, 0x80112233u);
    EXPECT_EQ(to->shadowRadius, 2.5);
    EXPECT_EQ(to->borderSize, 4);
    EXPECT_EQ(to->transparency, 99);
    EXPECT_EQ(to->filters[7].priority, 3);
    EXPECT_EQ(to->geometryFilters, 1);
    EXPECT_STREQ(to->name, "to") << "the name is not style";

    // Three distinct frames with planes, and a layer whose frames are one
    // record: each is freed once (checked by the sanitizer build).
    to->current = layers::NewLayerFrame();
    to->shown = layers::NewLayerFrame();
    to->shown->workBitmap = gfx::AllocColorBitmap(4, 4, 0, nullptr);
    to->current->fxAlpha = gfx::AllocAlphaChannel(4, 4, true, nullptr, 0);
    from->original->bitmap = gfx::AllocColorBitmap(4, 4, 0, nullptr);
    RemoveLayer(to);
    RemoveLayer(from);
    EXPECT_EQ(layers::CountLayers(bgpic), 0);
}

}  // namespace
}  // namespace tb::test
