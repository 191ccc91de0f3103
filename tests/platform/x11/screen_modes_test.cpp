/*
 * Checks how display modes are listed, chosen, switched and restored. The two list functions are
 * tested on plain data. The fixture then swaps the extension function table for one whose RandR
 * and XF86VidMode entries are fakes, so that switches are recorded and can be refused on demand.
 * The last test leaves the real table in place and asks the server itself.
 */
#include "x11_fixture.h"

#include <cstdlib>
#include <cstring>

#include "common/error_codes.h"
#include "platform/x11/screen_modes.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform::test {
namespace {

// In each case the same size is added twice with different rates, and one entry must remain. 59
// beats 75 because it is 1 away from 60 instead of 15, a rate of 0 loses to 50, and on a tie the
// earlier entry stays.
TEST(ModeList, SameSizeKeepsTheRateClosestToSixty) {
    struct Case {
        int32_t first, second, kept;
        uint32_t keptId;
    } cases[] = {{60, 75, 60, 1}, {75, 60, 60, 2}, {59, 75, 59, 1}, {60, 60, 60, 1}, {0, 50, 50, 2}};
    for (const Case& c : cases) {
        std::vector<ModeEntry> list;
        AddModeEntry(list, ModeEntry{1024, 768, c.first, 0, 1});
        AddModeEntry(list, ModeEntry{1024, 768, c.second, 1, 2});
        // Another size must not be merged, hence two entries in the list.
        AddModeEntry(list, ModeEntry{800, 600, 60, 0, 3});
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].refresh, c.kept) << c.first << "/" << c.second;
        EXPECT_EQ(list[0].modeId, c.keptId);
        // Just the second entry was added as current. The mark belongs to the entry that is kept
        // and is not carried over from the dropped one.
        EXPECT_EQ(list[0].current, c.keptId == 2 ? 1u : 0u);
    }
}

// The result is an index into the list, or -1 if nothing fits. A request for 700 by 500 gives 2,
// because 800 by 600 is smaller than 1024 by 768 and holds it.
TEST(ModeList, BestFitIsTheSmallestModeThatHoldsTheRequest) {
    std::vector<ModeSize> modes = {{640, 480}, {1024, 768}, {800, 600}, {800, 600}, {1920, 1080}};
    EXPECT_EQ(BestFitMode(modes, 800, 600), 2);    // the first of equal sizes
    EXPECT_EQ(BestFitMode(modes, 700, 500), 2);
    EXPECT_EQ(BestFitMode(modes, 100, 100), 0);
    EXPECT_EQ(BestFitMode(modes, 1920, 1080), 4);
    // Both dimensions have to fit: 1920 is wide enough here, but 1080 rows are too few for 1200.
    EXPECT_EQ(BestFitMode(modes, 1920, 1200), -1);
    EXPECT_EQ(BestFitMode({}, 1, 1), -1);
}

// A fake XRandR server: one CRTC driving one output, and a fake XF86VidMode.
struct FakeModes {
    struct Mode {
        RRMode id;
        unsigned w, h;
        int hz;
    };
    // The state is static because the extension table holds plain function pointers, which bring
    // no object along. It therefore outlives a test, and SetUp has to reset whatever a test may
    // change.
    static inline std::vector<Mode> modes;
    static inline RRMode currentMode = 0;
    // Every mode asked for, in order, including those that were refused.
    static inline std::vector<RRMode> setModes;
    static inline Status setStatus = RRSetConfigSuccess;
    static inline std::vector<std::pair<int, int>> vidLines;
    static inline std::vector<std::pair<int, int>> vidSwitches;
    // The fake replies point straight at these two ids, so the matching free functions must leave
    // the crtcs and outputs arrays alone.
    static inline RROutput outputId = 200;
    static inline RRCrtc crtcId = 100;

    static XRRScreenResources* Resources(Display*, Window) {
        auto* r = static_cast<XRRScreenResources*>(calloc(1, sizeof(XRRScreenResources)));
        r->ncrtc = 1;
        r->crtcs = &crtcId;
        r->noutput = 1;
        r->outputs = &outputId;
        r->nmode = static_cast<int>(modes.size());
        // The extra element keeps the request above zero when there are no modes, as calloc may
        // return null for an empty one.
        r->modes = static_cast<XRRModeInfo*>(calloc(modes.size() + 1, sizeof(XRRModeInfo)));
        for (size_t i = 0; i < modes.size(); ++i) {
            XRRModeInfo& m = r->modes[i];
            m.id = modes[i].id;
            m.width = modes[i].w;
            m.height = modes[i].h;
            m.hTotal = 1000;
            m.vTotal = 1000;
            // A refresh rate is the dot clock divided by the total columns and lines. With 1000 by
            // 1000 totals, 75 Hz needs 75000000.
            m.dotClock = static_cast<unsigned long>(modes[i].hz) * 1000000;
        }
        return r;
    }
    static void FreeResources(XRRScreenResources* r) {
        free(r->modes);
        free(r);
    }
    // The mode follows the last successful switch, but the reported size stays 640 by 480.
    static XRRCrtcInfo* Crtc(Display*, XRRScreenResources*, RRCrtc) {
        auto* c = static_cast<XRRCrtcInfo*>(calloc(1, sizeof(XRRCrtcInfo)));
        c->mode = currentMode;
        c->noutput = 1;
        c->outputs = &outputId;
        c->rotation = RR_Rotate_0;
        c->width = 640;
        c->height = 480;
        return c;
    }
    static void FreeCrtc(XRRCrtcInfo* c) { free(c); }
    // The single output is connected, driven by the single CRTC and able to show every fake mode.
    static XRROutputInfo* Output(Display*, XRRScreenResources*, RROutput) {
        auto* o = static_cast<XRROutputInfo*>(calloc(1, sizeof(XRROutputInfo)));
        o->connection = RR_Connected;
        o->crtc = crtcId;
        o->nmode = static_cast<int>(modes.size());
        o->modes = static_cast<RRMode*>(calloc(modes.size() + 1, sizeof(RRMode)));
        for (size_t i = 0; i < modes.size(); ++i) o->modes[i] = modes[i].id;
        return o;
    }
    static void FreeOutput(XRROutputInfo* o) {
        free(o->modes);
        free(o);
    }
    // The request is recorded before the status is looked at, and the current mode changes only on
    // success. A test can thus tell an attempt from a completed switch.
    static Status SetCrtc(Display*, XRRScreenResources*, RRCrtc, Time, int, int, RRMode mode,
                          Rotation, RROutput*, int) {
        setModes.push_back(mode);
        if (setStatus == RRSetConfigSuccess) currentMode = mode;
        return setStatus;
    }
    static Bool QueryExt(Display*, int* a, int* b) {
        *a = *b = 0;
        return True;
    }
    static Status QueryVersion(Display*, int* major, int* minor) {
        *major = 1;
        *minor = 3;
        return 1;
    }
    static Bool VidQuery(Display*, int* a, int* b) {
        *a = *b = 0;
        return True;
    }
    static Bool VidLines(Display*, int, int* count, XF86VidModeModeInfo*** out) {
        const size_t n = vidLines.size();
        // One block holds the pointer array followed by the mode lines it points to, so freeing
        // the returned array releases everything. The extra byte keeps the size above zero for an
        // empty list.
        auto* block = static_cast<char*>(
            calloc(1, n * sizeof(XF86VidModeModeInfo*) + n * sizeof(XF86VidModeModeInfo) + 1));
        auto** ptrs = reinterpret_cast<XF86VidModeModeInfo**>(block);
        auto* infos = reinterpret_cast<XF86VidModeModeInfo*>(block + n * sizeof(XF86VidModeModeInfo*));
        for (size_t i = 0; i < n; ++i) {
            infos[i].hdisplay = static_cast<unsigned short>(vidLines[i].first);
            infos[i].vdisplay = static_cast<unsigned short>(vidLines[i].second);
            ptrs[i] = &infos[i];
        }
        *count = static_cast<int>(n);
        *out = ptrs;
        return True;
    }
    static Bool VidSwitch(Display*, int, XF86VidModeModeInfo* m) {
        vidSwitches.emplace_back(m->hdisplay, m->vdisplay);
        return True;
    }
    static Bool VidViewPort(Display*, int, int, int) { return True; }

    // Starts from the real table, so the other extensions keep working, and clears these two
    // before filling in the wanted ones. The initialisers are positional and must follow the order
    // of the fields in X11Ext.
    static X11Ext Table(bool randr, bool vidmode) {
        X11Ext t = X11Extensions();
        t.randr = {};
        t.vidmode = {};
        if (randr)
            t.randr = {true, Resources, Output, Crtc, FreeResources, FreeOutput, FreeCrtc,
                       Resources, SetCrtc, QueryExt, QueryVersion};
        if (vidmode) t.vidmode = {true, VidQuery, VidLines, VidSwitch, VidViewPort};
        return t;
    }
};

class ScreenModes : public X11Test {
public:
    void SetUp() override {
        X11Test::SetUp();
        // The base SetUp can skip the test, but that does not end this function, so it has to
        // return before starting a server.
        if (IsSkipped()) return;
        StartServer();
        SetNoPointerThread(true);
        // 1024 by 768 appears twice, first at 75 Hz and then at 60, so the tests can see which of
        // the two is used.
        FakeModes::modes = {{11, 1024, 768, 75}, {12, 1024, 768, 60}, {13, 800, 600, 60},
                            {14, 640, 480, 60}};
        // Mode 14, 640 by 480, plays the desktop mode that a restore has to bring back.
        FakeModes::currentMode = 14;
        FakeModes::setModes.clear();
        FakeModes::setStatus = RRSetConfigSuccess;
        FakeModes::vidLines = {{1280, 1024}, {640, 480}, {1024, 768}};
        FakeModes::vidSwitches.clear();
        d_ = AddDisplay(640, 480, 0);
    }
    void TearDown() override {
        // The installed pointer leads to a member of this fixture, so it is taken out before the
        // fixture is destroyed.
        SetX11ExtensionsForTest(nullptr);
        X11Test::TearDown();
    }
    // Has to be called before the mode functions. The table is a member because its address is
    // handed over and must stay valid until TearDown.
    void Use(bool randr, bool vidmode) {
        table_ = FakeModes::Table(randr, vidmode);
        SetX11ExtensionsForTest(&table_);
    }
    X11Ext table_;
    PlatformDisplay* d_ = nullptr;
};

TEST_F(ScreenModes, RandRListsOneEntryPerSizeWithTheCurrentMarked) {
    Use(true, false);
    std::vector<ModeEntry> modes = OSListDisplayModes(d_);
    // Four modes give three entries, as the 60 Hz mode 12 takes the place of the 75 Hz mode 11.
    // The current mode 14 comes last.
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0].width, 1024);
    EXPECT_EQ(modes[0].refresh, 60);
    EXPECT_EQ(modes[0].modeId, 12u);
    EXPECT_EQ(modes[2].current, 1u);
    EXPECT_EQ(modes[1].current, 0u);
    std::vector<MonitorInfo> monitors = OSGetMonitors(d_);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 640);
}

TEST_F(ScreenModes, SwitchPicksTheBestFitAndSavesTheDesktopModeOnce) {
    Use(true, false);
    ASSERT_EQ(OSChangeDisplayMode(d_, 800, 600), 0u);
    EXPECT_EQ(FakeModes::setModes, std::vector<RRMode>{13});
    EXPECT_EQ(d_->window->savedRRMode, 14u);
    // From one full-screen mode to another the saved desktop mode stays.
    Desc(d_).fullScreen = 1;
    // 1000 by 700 does not fit 800 by 600, so 1024 by 768 is chosen, at 60 Hz. The saved mode must
    // still be 14: saving again would store 13, and the desktop would not come back.
    ASSERT_EQ(OSChangeDisplayMode(d_, 1000, 700), 0u);
    EXPECT_EQ(FakeModes::setModes.back(), 12u);
    EXPECT_EQ(d_->window->savedRRMode, 14u);
    EXPECT_EQ(OSChangeDisplayMode(d_, 1920, 1200), ERR_SCREEN);
    EXPECT_EQ(RestoreDesktopMode(d_), 0u);
    EXPECT_EQ(FakeModes::setModes.back(), 14u);
}

TEST_F(ScreenModes, RefusedCrtcConfigurationIsNotASwitch) {
    Use(true, false);
    FakeModes::setStatus = RRSetConfigFailed;
    // RandR was called, but its status reports a failure, so the returned rate is 0.
    EXPECT_EQ(SetXRandRMode(d_, 13, true), 0);
    // Without XF86VidMode to fall back on, the switch fails.
    EXPECT_EQ(OSChangeDisplayMode(d_, 800, 600), ERR_XF86VIDMODEEXT);
}

TEST_F(ScreenModes, MonitorBeyondTheCrtcsFallsBackToVidMode) {
    Use(true, true);
    // The fake RandR has a single CRTC, so there is none for this monitor number.
    Desc(d_).monitor = 3;
    std::vector<ModeEntry> modes = OSListDisplayModes(d_);
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0].width, 1280);
    ASSERT_EQ(OSChangeDisplayMode(d_, 800, 600), 0u);
    EXPECT_TRUE(FakeModes::setModes.empty());
    ASSERT_EQ(FakeModes::vidSwitches.size(), 1u);
    // 640 by 480 is too small for the request, and 1024 by 768 is the smaller of the two lines
    // that hold it.
    EXPECT_EQ(FakeModes::vidSwitches[0], std::make_pair(1024, 768));
    // The first mode line (the one in use) was saved and comes back.
    EXPECT_EQ(d_->window->savedVidMode.hdisplay, 1280);
    EXPECT_EQ(RestoreDesktopMode(d_), ERR_NONE);
    EXPECT_EQ(FakeModes::vidSwitches.back(), std::make_pair(1280, 1024));
}

TEST_F(ScreenModes, WithoutExtensionsNothingListsAndTheScreenIsOneMonitor) {
    Use(false, false);
    EXPECT_TRUE(OSListDisplayModes(d_).empty());
    EXPECT_EQ(OSChangeDisplayMode(d_, 640, 480), ERR_XF86VIDMODEEXT);
    std::vector<MonitorInfo> monitors = OSGetMonitors(d_);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 640);
    EXPECT_EQ(monitors[0].height, 480);
    // No mode was saved, so the restore succeeds without switching anything.
    EXPECT_EQ(RestoreDesktopMode(d_), 0u);
    EXPECT_TRUE(FakeModes::vidSwitches.empty());
}

// Uses the plain fixture, so no fake table is installed and the answers come from the server's own
// RandR.
TEST_F(X11Test, XvfbRandRListsItsScreenAsTheCurrentMode) {
    StartServer("800x600x24");
    SetNoPointerThread(true);
    PlatformDisplay* d = AddDisplay(100, 100, 0);
    std::vector<MonitorInfo> monitors = OSGetMonitors(d);
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors[0].width, 800);
    EXPECT_EQ(monitors[0].height, 600);
    std::vector<ModeEntry> modes = OSListDisplayModes(d);
    ASSERT_FALSE(modes.empty());
    bool current = false;
    // The place of the current mode in the list is not assumed, so every entry is looked at.
    for (const ModeEntry& m : modes) current |= m.current && m.width == 800 && m.height == 600;
    EXPECT_TRUE(current);
    EXPECT_EQ(OSChangeDisplayMode(d, 4000, 3000), ERR_SCREEN);
}

}  // namespace
}  // namespace tb::platform::test
