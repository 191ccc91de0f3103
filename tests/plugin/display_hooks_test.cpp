// Display hooks and display input fed by plug-ins through the host table.
#include "image/record_fixture.h"

#include <vector>

#include "scene/records/display.h"
#include "scene/present/display_library.h"
#include "common/error_codes.h"
#include "events/event_queue.h"
#include "kernel/player_state.h"
#include "plugin/display_hooks.h"
#include "plugin/host_api.h"
#include "scene/present/screen.h"
#include "scene/present/window_icons.h"
#include "kernel/applet_info.h"
#include "common/error_arg.h"
#include "support/test_support.h"
#include <cstdio>
#include <string>

namespace tb::test {
namespace {

void IgnoreMessage(display::DisplayHook*, uint32_t, const void*, void*) {}

class PluginDisplayTest : public RecordTest {
protected:
    // Each test finds the player's one event queue empty and leaves it so:
    // events another test left would be counted here.
    void SetUp() override {
        RecordTest::SetUp();
        display::CloseEventQueue();
        display::OpenEventQueue();
    }
    void TearDown() override {
        kernel::SetPlayerShuttingDown(false);
        display::CloseEventQueue();
        display::OpenEventQueue();
        RecordTest::TearDown();
    }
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

// Counts the messages each hook receives, by message number.
struct MessageCounts {
    int counts[6] = {};
};
void CountMessage(display::DisplayHook*, uint32_t message, const void*, void* user) {
    if (message < 6) ++static_cast<MessageCounts*>(user)->counts[message];
}

// Graphics slot 10: a refresh a hook asks for reaches that hook only, and
// the display's own refreshes afterwards reach every hook again.
TEST_F(PluginDisplayTest, RefreshFromAHookGoesToThatHookOnly) {
    MakeDisplay(Num(1));
    const ObjectID id = Num(1);
    MessageCounts first, second;
    display::DisplayHook* a = plugin::AddDisplayHookForPlugin(&id, CountMessage, &first, nullptr, 0);
    display::DisplayHook* b = plugin::AddDisplayHookForPlugin(&id, CountMessage, &second, nullptr, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto refresh = reinterpret_cast<uint32_t (*)(void*)>(plugin::HostAPI()->gfx->slot10[0]);
    EXPECT_EQ(refresh(b), 0u);
    EXPECT_EQ(first.counts[0], 0);
    EXPECT_GE(second.counts[0], 1);
    display::DisplayRecord* d = nullptr;
    ASSERT_EQ(display::FindDisplay(&id, &d), 0u);
    EXPECT_EQ(d->callbacks.hookTarget, nullptr);
    const int secondBefore = second.counts[0];
    (void)display::RefreshDisplay(d, 2);
    EXPECT_GE(first.counts[0], 1);
    EXPECT_GT(second.counts[0], secondBefore);
    // A hook that is no longer attached has no display to refresh.
    plugin::RemoveDisplayHookForPlugin(b);
    EXPECT_EQ(refresh(b), ERR_WRONGUSAGE);
    plugin::RemoveDisplayHookForPlugin(a);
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

namespace tb::test {
namespace {

// The applet's icons: the built-in set takes the applet's icon of each of
// its sizes, and the applet's other icons (other sizes, the second set)
// follow with their flags.
TEST_F(PluginDisplayTest, IconListMergesTheAppletsIcons) {
    TempDir dir;
    const auto picture = [&](const std::string& name, const std::string& size, const std::string& colour) {
        const std::string path = dir.file(name);
        const RunResult r = RunProgram({"/usr/bin/convert", "-size", size, "xc:" + colour, path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path;
    };
    kernel::IconRow* rows = kernel::IconTable();
    rows[2].chunkName = picture("a.png", "32x32", "#102030");   // 32x32
    rows[2].standard = 1;
    rows[4].chunkName = picture("b.png", "64x64", "#405060");   // 64x64
    rows[11].chunkName = picture("c.png", "32x32", "#708090");  // 32x32, second set
    display::InstallScreenServices();  // the windows' view of the icons, as the display library installs it
    ASSERT_EQ(display::LoadIconList(false), 0u);
    tbIconImage* list = plugin::HostAPI()->gfx->GetIconList();
    std::vector<std::string> seen;
    for (tbIconImage* i = list; i; i = i->next) {
        char one[64];
        std::snprintf(one, sizeof one, "%dx%d/%u/%08x", i->width, i->height, i->flags, i->pixels[0]);
        seen.push_back(one);
    }
    plugin::HostAPI()->gfx->FreeIconList(list);
    ASSERT_EQ(seen.size(), 7u);
    // The built-in 32x32 took the applet's pixels (opaque: the picture has
    // no alpha); the default mark stays with the applet's own copy only.
    EXPECT_EQ(seen[2], "32x32/0/ff102030");
    EXPECT_EQ(seen[5], "64x64/0/ff405060");
    EXPECT_EQ(seen[6], "32x32/2/ff708090");
    EXPECT_EQ(display::WindowIcons()[0].flags, 1u);

    // A picture of the wrong size fails, names the slot's size and leaves
    // the icons loaded before.
    rows[0].chunkName = picture("d.png", "16x15", "red");
    EXPECT_EQ(display::LoadIconList(false), ERR_ICONDIMS);
    EXPECT_STREQ(GetErrorArg(), "16x16");
    EXPECT_EQ(display::WindowIcons().size(), 3u);
    display::FreeIconList();
    kernel::FreeIconTable();
    EXPECT_TRUE(display::WindowIcons().empty());
}

}  // namespace
}  // namespace tb::test
