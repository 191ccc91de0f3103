// Display commands run from C++ on a script machine: creating and opening
// displays with option tables, on a private X server when the test asks
// for one, and a display adapter table tests can fill.
#pragma once

#include "image/record_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <variant>
#include <vector>

#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "platform/optional_libs.h"
#include "platform/x11/connection.h"
#include "platform/display_link.h"
#include "platform/x11/window.h"
#include "support/test_support.h"
#include "libs/display/display_bindings.h"

namespace tb::test {

using ScreenValue = std::variant<double, std::string, bool>;
using ScreenFields = std::vector<std::pair<std::string, ScreenValue>>;

inline void PushScreenTable(vm::ScriptState* L, const ScreenFields& fields) {
    vm::NewTable(L);
    for (const auto& [key, value] : fields) {
        vm::PushString(L, key.c_str());
        if (auto* n = std::get_if<double>(&value)) vm::PushNumber(L, *n);
        else if (auto* s = std::get_if<std::string>(&value)) vm::PushString(L, s->c_str());
        else vm::PushBoolean(L, std::get<bool>(value) ? 1 : 0);
        vm::SetTable(L, -3);
    }
}

class ScreenFixture : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        display::InstallScreenServices();
        ASSERT_EQ(libs::OpenDisplayLibrary(L), 0u);
    }
    void TearDown() override {
        RecordTest::TearDown();
        display::Displays().displayAdapter = nullptr;
    }

    uint32_t Create(int32_t id, const ScreenFields& fields) {
        return Call(libs::CmdCreateDisplay, [&] {
            vm::PushNumber(L, id);
            PushScreenTable(L, fields);
        });
    }
    uint32_t Open(int32_t id, bool noSelect = false) {
        return Call(libs::CmdOpenDisplay, [&] {
            vm::PushNumber(L, id);
            vm::PushNumber(L, noSelect ? 1 : 0);
        });
    }
    display::DisplayRecord* Find(int32_t id) {
        ObjectID oid{id, nullptr};
        display::DisplayRecord* d = nullptr;
        (void)display::FindDisplay(&oid, &d);  // not found: d stays null
        return d;
    }
    static Window WindowOf(display::DisplayRecord* d) {
        auto* p = static_cast<platform::PlatformDisplay*>(d->win.window);
        return p && p->window ? p->window->window : 0;
    }
    // The number at index `index` of the table on top of the stack, field
    // `key`; -1 when missing.
    double TableField(int index, const char* key) {
        double value = -1;
        if (vm::GetValueType(L, -1) != vm::TYPE_TABLE) return value;
        vm::RawGetIndex(L, -1, index);
        if (vm::GetValueType(L, -1) == vm::TYPE_TABLE) {
            vm::PushString(L, key);
            vm::GetTable(L, -2);
            if (vm::GetValueType(L, -1) == vm::TYPE_NUMBER) value = vm::GetNumberAt(L, -1);
            vm::SetStackTop(L, -2);
        }
        vm::SetStackTop(L, -2);
        return value;
    }
};

// A display test on its own X server (DISPLAY points at it for the whole
// process: each test runs in a process of its own under CTest).
class ScreenX11Fixture : public ScreenFixture {
protected:
    explicit ScreenX11Fixture(const std::string& screen = "1024x768x24") : server(screen) {}
    XvfbServer server;
    Display* dpy = nullptr;

    void SetUp() override {
        TB_SKIP_WITHOUT_XVFB();
        ASSERT_TRUE(server.ok());
        setenv("DISPLAY", server.display().c_str(), 1);
        // XFixes (shapes), XRandR (screen modes) and the rest, as the
        // player loads them at start.
        platform::LoadOptionalLibraries();
        ScreenFixture::SetUp();
        dpy = XOpenDisplay(server.display().c_str());
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        if (!XvfbAvailable()) return;  // skipped before SetUp made anything
        if (dpy) XCloseDisplay(dpy);
        ScreenFixture::TearDown();
        platform::CloseAllDisplayConnections();
        platform::UnloadOptionalLibraries();
    }
    std::string Xwininfo(Window w) {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(w));
        RunResult r = RunProgram({"/usr/bin/xwininfo", "-display", server.display(), "-id", id});
        return r.out + r.err;
    }
    // The number after "name:" in xwininfo's output; -999999 when missing.
    static int Field(const std::string& info, const std::string& name) {
        const size_t at = info.find(name + ":");
        if (at == std::string::npos) return -999999;
        return std::atoi(info.c_str() + at + name.size() + 1);
    }
    uint32_t Pixel(Window w, int x, int y) {
        XSync(dpy, False);
        XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0xDEADBEEF;
        const uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }
    // The pixel once it shows the expected value, waiting up to a second
    // for the server (compositing of translucent windows runs later).
    uint32_t SettledPixel(Window w, int x, int y, uint32_t expected) {
        uint32_t p = Pixel(w, x, y);
        for (int i = 0; i < 50 && p != expected; ++i) {
            usleep(20000);
            p = Pixel(w, x, y);
        }
        return p;
    }
    int Xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, {"DISPLAY=" + server.display()}).exitCode;
    }
};

}  // namespace tb::test
