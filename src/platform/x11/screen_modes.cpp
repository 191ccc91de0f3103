/*
 * Lists the monitors and screen modes of an X server, switches a monitor to a mode that fits a
 * wanted size, and puts the desktop mode back. Listing and switching try XRandR first and turn to
 * XF86VidMode when XRandR is too old, gives no modes or refuses the switch. A switch made with
 * saving on stores the mode it replaces in the display's window record, and the restore functions
 * read it from there, so a save has to come before a restore. Extension answers are remembered in
 * the connection, and only when they are positive.
 */
#include "platform/x11/screen_modes.h"

#include <cstdlib>
#include <cstring>

#include "common/error_codes.h"
#include "platform/x11/window.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform {

namespace {

// The connection of the display's window, else one to the server named
// (null: the display's own, or the default one).
DisplayConnection* ConnectionFor(PlatformDisplay* d, const char* server = nullptr) {
    // A window's own connection wins even when a server is named. Null comes back when the
    // connection cannot be opened, so callers check before using it.
    DisplayConnection* c = nullptr;
    if (d && d->window && d->window->connection) return d->window->connection;
    const WindowDescription w = Described(d);
    if (OpenDisplayConnection(server ? server : d ? w.server : nullptr, &c) != 0) return nullptr;
    return c;
}

// Negative numbers become monitor 0. The upper bound is left to FindCrtcOutput, which knows the
// number of CRTCs.
int MonitorIndex(int32_t monitor) { return monitor > 0 ? monitor : 0; }

// The first output of the display's monitor's CRTC, with its CRTC.
struct CrtcOutput {
    // Both pointers are owned until FreeCrtcOutput. They can be null separately: a monitor number
    // past the last CRTC leaves both null, and a CRTC that drives no output leaves only output
    // null.
    XRRCrtcInfo* crtc = nullptr;
    XRROutputInfo* output = nullptr;
    RRCrtc crtcId = 0;
};

CrtcOutput FindCrtcOutput(Display* dpy, XRRScreenResources* res, int monitor) {
    const X11Ext& ext = X11Extensions(kX11ExtRandR);
    CrtcOutput co;
    if (monitor >= res->ncrtc) return co;
    co.crtcId = res->crtcs[monitor];
    co.crtc = ext.randr.GetCrtcInfo(dpy, res, co.crtcId);
    if (co.crtc && co.crtc->noutput > 0) co.output = ext.randr.GetOutputInfo(dpy, res, co.crtc->outputs[0]);
    return co;
}

// Accepts a partly filled or empty result. Clearing it afterwards makes a second call harmless.
void FreeCrtcOutput(CrtcOutput& co) {
    const X11Ext& ext = X11Extensions(kX11ExtRandR);
    if (co.output) ext.randr.FreeOutputInfo(co.output);
    if (co.crtc) ext.randr.FreeCrtcInfo(co.crtc);
    co = CrtcOutput{};
}

bool VidModeAnswers(DisplayConnection* c) {
    const X11Ext& ext = X11Extensions(kX11ExtVidMode);
    if (!ext.vidmode.loaded) return false;
    if (c->vidModeChecked) return true;
    int eventBase = 0, errorBase = 0;
    if (!ext.vidmode.QueryExtension(c->display, &eventBase, &errorBase)) return false;
    // Set only on success, so a server that said no is asked again next time.
    c->vidModeChecked = 1;
    return true;
}

// An output lists its modes only by id, so each id is looked up in the screen resources' mode
// table for its size and timings. The list stays empty when the monitor has no CRTC or its CRTC
// has no output.
std::vector<ModeEntry> ListRandRModes(DisplayConnection* c, int monitor) {
    const X11Ext& ext = X11Extensions(kX11ExtRandR);
    std::vector<ModeEntry> list;
    XRRScreenResources* res = ext.randr.GetScreenResources(c->display, c->root);
    if (!res) return list;
    CrtcOutput co = FindCrtcOutput(c->display, res, monitor);
    if (co.output) {
        for (int i = 0; i < co.output->nmode; ++i) {
            const RRMode id = co.output->modes[i];
            for (int m = 0; m < res->nmode; ++m) {
                const XRRModeInfo& info = res->modes[m];
                if (info.id != id) continue;
                ModeEntry e;
                e.width = static_cast<int32_t>(info.width);
                e.height = static_cast<int32_t>(info.height);
                const double total = static_cast<double>(info.hTotal) * info.vTotal;
                // Pixel clock divided by the pixels of a whole frame, blanking included: 148500000
                // / (2200 * 1125) = 60. The fraction is cut off, so 59.94 becomes 59. Zero totals
                // give 0 instead of a division by zero.
                e.refresh = total > 0 ? static_cast<int32_t>(info.dotClock / total) : 0;
                e.current = co.crtc->mode == id ? 1 : 0;
                e.modeId = static_cast<uint32_t>(id);
                AddModeEntry(list, e);
                break;
            }
        }
    }
    FreeCrtcOutput(co);
    ext.randr.FreeScreenResources(res);
    return list;
}

// Fills in only width and height; the other fields keep their ModeEntry defaults. The first line
// of a given size is kept and later ones are dropped.
std::vector<ModeEntry> ListVidModes(DisplayConnection* c) {
    const X11Ext& ext = X11Extensions(kX11ExtVidMode);
    std::vector<ModeEntry> list;
    if (!VidModeAnswers(c)) return list;
    int count = 0;
    XF86VidModeModeInfo** lines = nullptr;
    if (!ext.vidmode.GetAllModeLines(c->display, c->screen, &count, &lines) || !lines) return list;
    for (int i = 0; i < count; ++i) {
        bool seen = false;
        for (const ModeEntry& e : list)
            seen |= e.width == lines[i]->hdisplay && e.height == lines[i]->vdisplay;
        if (!seen) {
            ModeEntry e;
            e.width = lines[i]->hdisplay;
            e.height = lines[i]->vdisplay;
            list.push_back(e);
        }
    }
    XFree(lines);
    return list;
}

}  // namespace

bool HasXRandR13(DisplayConnection* c) {
    const X11Ext& ext = X11Extensions(kX11ExtRandR);
    if (!ext.randr.usable || !c) return false;
    if (c->randrChecked) return true;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!ext.randr.QueryExtension(c->display, &eventBase, &errorBase)) return false;
    if (!ext.randr.QueryVersion(c->display, &major, &minor)) return false;
    // GetScreenResourcesCurrent, which OSGetMonitors calls, arrived with version 1.3.
    if (major >= 2 || (major == 1 && minor >= 3)) {
        c->randrChecked = 1;
        return true;
    }
    return false;
}

void AddModeEntry(std::vector<ModeEntry>& list, const ModeEntry& mode) {
    for (ModeEntry& e : list) {
        if (e.width != mode.width || e.height != mode.height) continue;
        // With 75 Hz listed, a 60 Hz mode replaces it (0 < 15), and a later 59 Hz one does not (1
        // < 0 fails). Rate, current mark and id are replaced together so the entry always
        // describes one real mode.
        if (std::abs(mode.refresh - 60) < std::abs(e.refresh - 60)) {
            e.refresh = mode.refresh;
            e.current = mode.current;
            e.modeId = mode.modeId;
        }
        return;
    }
    list.push_back(mode);
}

int BestFitMode(const std::vector<ModeSize>& candidates, int32_t width, int32_t height) {
    int32_t bestW = 100000, bestH = 100000;
    int best = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ModeSize& m = candidates[i];
        // A candidate must cover the request and be no larger than the best so far in either
        // direction. For 800x600 among 1920x1080, 1024x768 and 1280x720, the first is taken, the
        // second replaces it, and the third is skipped because 1280 > 1024. When neither of two
        // sizes fits inside the other, the earlier one stays. The starting 100000 is also the
        // upper limit.
        if (m.width < width || m.height < height || m.width > bestW || m.height > bestH) continue;
        if (best >= 0 && m.width == bestW && m.height == bestH) continue;
        bestW = m.width;
        bestH = m.height;
        best = static_cast<int>(i);
    }
    return best;
}

std::vector<MonitorInfo> OSGetMonitors(PlatformDisplay* d) {
    std::vector<MonitorInfo> list;
    DisplayConnection* c = ConnectionFor(d);
    if (!c) return list;
    const X11Ext& ext = X11Extensions(kX11ExtRandR);
    if (HasXRandR13(c)) {
        // Reads the configuration the server already holds, without the hardware probe that
        // GetScreenResources can cause.
        if (XRRScreenResources* res = ext.randr.GetScreenResourcesCurrent(c->display, c->root)) {
            for (int i = 0; i < res->noutput; ++i) {
                XRROutputInfo* out = ext.randr.GetOutputInfo(c->display, res, res->outputs[i]);
                if (!out) continue;
                // An output whose connection state is unknown still counts, provided a CRTC drives
                // it.
                if (out->connection != RR_Disconnected && out->crtc) {
                    if (XRRCrtcInfo* crtc = ext.randr.GetCrtcInfo(c->display, res, out->crtc)) {
                        list.push_back(MonitorInfo{crtc->x, crtc->y,
                                                   static_cast<int32_t>(crtc->width),
                                                   static_cast<int32_t>(crtc->height)});
                        ext.randr.FreeCrtcInfo(crtc);
                    }
                }
                ext.randr.FreeOutputInfo(out);
            }
            ext.randr.FreeScreenResources(res);
        }
    }
    if (list.empty())
        list.push_back(MonitorInfo{0, 0, DisplayWidth(c->display, c->screen),
                                   DisplayHeight(c->display, c->screen)});
    return list;
}

std::vector<ModeEntry> OSListDisplayModesOn(PlatformDisplay* d, const char* server, int32_t monitor) {
    DisplayConnection* c = ConnectionFor(d, server);
    if (!c) return {};
    std::vector<ModeEntry> list;
    if (HasXRandR13(c)) list = ListRandRModes(c, MonitorIndex(monitor));
    // Also reached when XRandR works but the monitor yields no modes. These modes belong to the
    // connection's screen, whatever monitor was asked for.
    if (list.empty()) list = ListVidModes(c);
    return list;
}

std::vector<ModeEntry> OSListDisplayModes(PlatformDisplay* d) {
    return OSListDisplayModesOn(d, nullptr, d ? Described(d).monitor : 0);
}

int SetXRandRMode(PlatformDisplay* d, uint32_t modeId, bool save) {
    return SetXRandRModeOn(d, d ? Described(d).monitor : 0, modeId, save);
}

int SetXRandRModeOn(PlatformDisplay* d, int32_t monitor, uint32_t modeId, bool save) {
    DisplayConnection* c = ConnectionFor(d);
    if (!c) return 0;
    const X11Ext& ext = X11Extensions(kX11ExtRandR);
    XRRScreenResources* res = ext.randr.GetScreenResources(c->display, c->root);
    if (!res) return 0;
    int result = 0;
    CrtcOutput co = FindCrtcOutput(c->display, res, MonitorIndex(monitor));
    if (co.crtc && co.crtc->noutput > 0) {
        // Read before the switch, since the CRTC information describes the mode about to be
        // replaced. It stays stored even if the server then refuses.
        if (save && d && d->window) d->window->savedRRMode = co.crtc->mode;
        // A refused configuration (or a mode the screen cannot hold) is a
        // failure, not a switch.
        X11ErrorTrap trap(c->display);
        // Position, rotation and outputs are handed back as they were read, so only the mode
        // changes.
        Status s = ext.randr.SetCrtcConfig(c->display, res, co.crtcId, CurrentTime, co.crtc->x,
                                           co.crtc->y, modeId, co.crtc->rotation,
                                           co.crtc->outputs, co.crtc->noutput);
        result = (s == RRSetConfigSuccess && trap.Check()) ? 1 : 0;
    }
    FreeCrtcOutput(co);
    ext.randr.FreeScreenResources(res);
    return result;
}

ErrorCode OSChangeDisplayMode(PlatformDisplay* d, int32_t width, int32_t height) {
    const WindowDescription w = Described(d);
    DisplayConnection* c = nullptr;
    if (ErrorCode err = OpenDisplayConnection(w.server, &c)) return err;
    // Once the display is full screen, a further switch must not overwrite the saved desktop mode
    // with an earlier full-screen one.
    const bool save = !w.fullScreen;
    const X11Ext& ext = X11Extensions(kX11ExtScreenModes);
    if (ext.randr.usable && HasXRandR13(c)) {
        std::vector<ModeEntry> modes = OSListDisplayModes(d);
        if (modes.empty()) return ERR_NODISPMODES;
        std::vector<ModeSize> sizes;
        // Built in the same order as modes, so the index from BestFitMode is valid for both.
        for (const ModeEntry& m : modes) sizes.push_back(ModeSize{m.width, m.height});
        int best = BestFitMode(sizes, width, height);
        if (best < 0) return ERR_SCREEN;
        // A refusal falls through to XF86VidMode, whereas an empty list or no fitting size has
        // already returned an error.
        if (SetXRandRMode(d, modes[best].modeId, save)) return ERR_NONE;
    }
    if (!VidModeAnswers(c)) return ERR_XF86VIDMODEEXT;
    int count = 0;
    XF86VidModeModeInfo** lines = nullptr;
    if (!ext.vidmode.GetAllModeLines(c->display, c->screen, &count, &lines) || !lines)
        return ERR_SCREEN;
    std::vector<ModeSize> sizes;
    for (int i = 0; i < count; ++i) sizes.push_back(ModeSize{lines[i]->hdisplay, lines[i]->vdisplay});
    int best = BestFitMode(sizes, width, height);
    if (best < 0) {
        XFree(lines);
        return ERR_SCREEN;
    }
    // Copied by value because the array is freed below.
    if (save && d->window) d->window->savedVidMode = *lines[0];
    ext.vidmode.SwitchToMode(c->display, c->screen, lines[best]);
    // XF86VidMode leaves the root window's size alone, so a smaller mode shows only part of it;
    // this moves the visible part to the top left corner.
    ext.vidmode.SetViewPort(c->display, c->screen, 0, 0);
    XFlush(c->display);
    XFree(lines);
    return ERR_NONE;
}

ErrorCode RestoreDesktopMode(PlatformDisplay* d) { return RestoreDesktopModeOn(d, Described(d).monitor); }

// d must not be null. The result is ERR_NONE on every path, including when nothing was saved. The
// saved modes are not cleared, so another call applies them again.
ErrorCode RestoreDesktopModeOn(PlatformDisplay* d, int32_t monitor) {
    X11WindowRecord* rec = d->window;
    DisplayConnection* c = ConnectionFor(d);
    if (!c || !rec) return ERR_NONE;
    const X11Ext& ext = X11Extensions(kX11ExtScreenModes);
    // Saving is off here so that the stored desktop mode is not replaced by the mode being left. A
    // saved mode of 0 counts as none, and a refused switch goes on to the XF86VidMode record.
    if (ext.randr.usable && HasXRandR13(c) && rec->savedRRMode &&
        SetXRandRModeOn(d, monitor, static_cast<uint32_t>(rec->savedRRMode), false))
        return ERR_NONE;
    static const XF86VidModeModeInfo kNone{};
    // A record of all zero bytes means no XF86VidMode mode was saved, and the screen is left as it
    // is.
    if (ext.vidmode.loaded && std::memcmp(&rec->savedVidMode, &kNone, sizeof kNone) != 0) {
        ext.vidmode.SwitchToMode(c->display, c->screen, &rec->savedVidMode);
        ext.vidmode.SetViewPort(c->display, c->screen, 0, 0);
        XFlush(c->display);
    }
    return ERR_NONE;
}

}  // namespace tb::platform
