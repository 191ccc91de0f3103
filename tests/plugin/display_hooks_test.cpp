// Display hooks and display input fed by plug-ins through the host table.
#include "image/record_fixture.h"

#include <vector>

#include "scene/records/display.h"
#include "scene/present/display_library.h"
#include "kernel/error_codes.h"
#include "events/event_queue.h"
#include "kernel/player_state.h"
#include "plugin/display_hooks.h"
#include "plugin/host_api.h"

namespace tb::test {
namespace {

void IgnoreMessage(display::DisplayHook*, uint32_t, const void*, void*) {}

class PluginDisplayTest : public RecordTest {
protected:
    std::vector<display::EventOut> Events() {
        std::vector<display::EventOut> out;
        display::EventOut e;
        for (uint32_t i = 0; display::PeekEvent(i, &e, 0); ++i) out.push_back(e);
        return out;
    }
    void Input(display::DisplayHook* hook, uint32_t kind, int32_t a, int32_t b, int32_t c) {
        const int32_t data[3] = {a, b, c};
        plugin::HostAPI()->sys->InjectDisplayInput(reinterpret_cast<tbDisplayHook*>(hook), kind, data);
    }
};

TEST_F(PluginDisplayTest, NoDisplayMeansNothingHappens) {
    Input(nullptr, 1, 5, 6, 1);
    Input(nullptr, 5, 65, 1, 0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(PluginDisplayTest, HooksAttachReportTheSizeAndReceiveInput) {
    display::DisplayRecord* first = MakeDisplay(Num(1));
    display::DisplayRecord* second = MakeDisplay(Num(2));
    const ObjectID id = Num(2);
    int32_t width = 0, height = 0;
    const tbTag tags[] = {{1, reinterpret_cast<uintptr_t>(&width)}, {2, reinterpret_cast<uintptr_t>(&height)},
                          {3, 1}, {0, 0}};
    display::DisplayHook* hook = plugin::AddDisplayHookForPlugin(&id, IgnoreMessage, nullptr, tags, 0);
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(second->callbacks.hooks, hook);
    EXPECT_EQ(hook->wantsFrames, 1u);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 12);
    const ObjectID missing = Num(9);
    EXPECT_EQ(plugin::AddDisplayHookForPlugin(&missing, IgnoreMessage, nullptr, nullptr, 0), nullptr);

    // Input goes to the hook's display; a null hook means the first display.
    Input(hook, 1, 3, 4, 1);
    Input(hook, 5, 65, 1, 8);
    Input(hook, 5, 300, 1, 0);    // beyond the key table: dropped
    Input(hook, 5, 100000, 1, 0);
    Input(nullptr, 4, 7, 8, 1);
    Input(hook, 0, 11, 12, 0);
    const std::vector<display::EventOut> events = Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].display, second);
    EXPECT_EQ(events[0].type, 1u);
    EXPECT_EQ(events[0].words[0] * 100 + events[0].words[1] * 10 + events[0].words[2], 341u);
    EXPECT_EQ(events[1].type, 3u);
    EXPECT_EQ(events[1].words[2], 65u);
    EXPECT_EQ(events[2].display, first);
    EXPECT_EQ(events[2].type, 12u);
    EXPECT_EQ(second->input.keyStates[65], 1);
    EXPECT_EQ(second->input.mouseButtons[0], 1);
    EXPECT_EQ(second->input.lastQualifiers, 8u);
    EXPECT_EQ(second->input.pointerMoved, 1);
    EXPECT_EQ(second->input.lastMouseX, 11);

    // A display with a hook cannot be freed; removing the hook lets it go.
    EXPECT_NE(display::RemoveDisplay(&id, 1), 0u);
    plugin::RemoveDisplayHookForPlugin(hook);
    plugin::RemoveDisplayHookForPlugin(hook);  // unknown now: ignored
    EXPECT_EQ(second->callbacks.hooks, nullptr);
}

// Graphics slots 11 and 18: resizing the display of a hook, and reading a
// display's geometry by its window.
TEST_F(PluginDisplayTest, ResizeAndAttributesThroughTheTable) {
    display::DisplayRecord* d = MakeDisplay(Num(1));
    const ObjectID id = Num(1);
    display::DisplayHook* hook = plugin::AddDisplayHookForPlugin(&id, IgnoreMessage, nullptr, nullptr, 0);
    ASSERT_NE(hook, nullptr);
    auto resize = reinterpret_cast<uint32_t (*)(void*, int32_t, int32_t)>(plugin::HostAPI()->gfx->slot10[1]);
    auto attrs = reinterpret_cast<int32_t (*)(const void*, const tbTag*)>(plugin::HostAPI()->gfx->slot16[2]);

    EXPECT_EQ(resize(hook, 40, 30), 0u);
    EXPECT_EQ(d->width, 40);
    EXPECT_EQ(d->height, 30);
    const std::vector<display::EventOut> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 5u);  // SizeWindow
    EXPECT_EQ(events[0].display, d);
    for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{display::kMaxDisplaySide + 1, 10}})
        EXPECT_EQ(resize(hook, w, h), ERR_WRONGUSAGE) << w << "x" << h;
    int other = 0;
    EXPECT_EQ(resize(&other, 40, 30), ERR_FINDDISPLAY);

    int window = 0;
    d->win.window = &window;
    d->scale.scaleWidth = 80;
    d->scale.smoothScale = 1;
    int32_t values[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    tbTag tags[10];
    for (int i = 0; i < 8; ++i) tags[i] = {uintptr_t(i + 1), reinterpret_cast<uintptr_t>(&values[i + 1])};
    tags[8] = {99, 0};  // unknown: skipped
    tags[9] = {0, 0};
    EXPECT_EQ(attrs(&window, tags), 8);
    EXPECT_EQ(values[1], 40);
    EXPECT_EQ(values[2], 30);
    EXPECT_EQ(values[3], d->bgpic->shownWidth);
    EXPECT_EQ(values[4], d->bgpic->shownHeight);
    EXPECT_EQ(values[6], 80);
    EXPECT_EQ(values[8], 1);
    EXPECT_EQ(attrs(&other, tags), -1);
    d->win.window = nullptr;
    plugin::RemoveDisplayHookForPlugin(hook);
    EXPECT_EQ(resize(hook, 40, 30), ERR_FINDDISPLAY);  // a removed hook has no display
}

// While event delivery is suspended (shut-down) the event slots do nothing.
TEST_F(PluginDisplayTest, SuspendedEventDeliveryMakesTheEventSlotsReturnAtOnce) {
    MakeDisplay(Num(1));
    const tbSysTable* sys = plugin::HostAPI()->sys;
    auto* state = reinterpret_cast<tbScriptState*>(L);
    kernel::SetPlayerShuttingDown(true);
    Input(nullptr, 1, 5, 6, 1);
    EXPECT_EQ(sys->ServiceEventLoop(nullptr, 3), 0u);  // no state: would be a usage error
    EXPECT_EQ(sys->CheckEventsForPlugin(nullptr, 0, nullptr), 0u);
    EXPECT_EQ(sys->WaitEventsForPlugin(nullptr, 0), 0u);
    EXPECT_EQ(sys->FireAdapterTimer(state, 1), 0u);
    kernel::SetPlayerShuttingDown(false);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(sys->ServiceEventLoop(nullptr, 0), ERR_WRONGUSAGE);
    Input(nullptr, 1, 5, 6, 1);
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(PluginDisplayTest, PicturesWithTransparencyTakeNoHook) {
    display::DisplayRecord* d = MakeDisplay(Num(1));
    d->bgpic->transparentColor = 0xFF00FF;
    const ObjectID id = Num(1);
    EXPECT_EQ(plugin::AddDisplayHookForPlugin(&id, IgnoreMessage, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(d->callbacks.hooks, nullptr);
}

TEST_F(PluginDisplayTest, IconListCopiesTheWindowIcons) {
    tbIconImage* list = plugin::HostAPI()->gfx->GetIconList();
    int count = 0;
    for (tbIconImage* i = list; i; i = i->next) {
        EXPECT_GT(i->width, 0);
        EXPECT_NE(i->pixels, nullptr);
        ++count;
    }
    EXPECT_EQ(count, 5);
    plugin::HostAPI()->gfx->FreeIconList(list);
}

}  // namespace
}  // namespace tb::test
