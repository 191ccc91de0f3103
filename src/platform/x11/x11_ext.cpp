#include "platform/x11/x11_ext.h"

#include <dlfcn.h>

#include <mutex>

namespace tb::platform {

namespace {

const X11Ext* g_override = nullptr;

template <typename Fn>
bool Lookup(void* lib, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(lib, name));
    return slot != nullptr;
}

// The handles stay open for the life of the process: cursors, regions and
// mode lines made through them may be freed as late as shut-down.
X11Ext LoadFromSystem() {
    X11Ext t;
    if (void* lib = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL)) {
        auto& f = t.fixes;
        f.loaded = Lookup(lib, "XFixesQueryVersion", f.QueryVersion) &
                   Lookup(lib, "XFixesQueryExtension", f.QueryExtension) &
                   Lookup(lib, "XFixesCreateRegion", f.CreateRegion) &
                   Lookup(lib, "XFixesDestroyRegion", f.DestroyRegion) &
                   Lookup(lib, "XFixesUnionRegion", f.UnionRegion) &
                   Lookup(lib, "XFixesSetWindowShapeRegion", f.SetWindowShapeRegion) &
                   Lookup(lib, "XFixesSelectSelectionInput", f.SelectSelectionInput);
    }
    if (void* lib = dlopen("libXcursor.so.1", RTLD_NOW | RTLD_LOCAL)) {
        auto& c = t.cursor;
        c.loaded = Lookup(lib, "XcursorImageCreate", c.ImageCreate) &
                   Lookup(lib, "XcursorImageDestroy", c.ImageDestroy) &
                   Lookup(lib, "XcursorImageLoadCursor", c.ImageLoadCursor);
    }
    if (void* lib = dlopen("libXxf86vm.so.1", RTLD_NOW | RTLD_LOCAL)) {
        auto& v = t.vidmode;
        v.loaded = Lookup(lib, "XF86VidModeQueryExtension", v.QueryExtension) &
                   Lookup(lib, "XF86VidModeGetAllModeLines", v.GetAllModeLines) &
                   Lookup(lib, "XF86VidModeSwitchToMode", v.SwitchToMode) &
                   Lookup(lib, "XF86VidModeSetViewPort", v.SetViewPort);
    }
    if (void* lib = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL)) {
        auto& s = t.saver;
        s.loaded = Lookup(lib, "XScreenSaverQueryExtension", s.QueryExtension) &
                   Lookup(lib, "XScreenSaverQueryVersion", s.QueryVersion) &
                   Lookup(lib, "XScreenSaverSuspend", s.Suspend);
    }
    if (void* lib = dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL)) {
        auto& r = t.randr;
        r.usable = Lookup(lib, "XRRGetScreenResourcesCurrent", r.GetScreenResourcesCurrent) &
                   Lookup(lib, "XRRGetOutputInfo", r.GetOutputInfo) &
                   Lookup(lib, "XRRGetCrtcInfo", r.GetCrtcInfo) &
                   Lookup(lib, "XRRFreeScreenResources", r.FreeScreenResources) &
                   Lookup(lib, "XRRFreeOutputInfo", r.FreeOutputInfo) &
                   Lookup(lib, "XRRFreeCrtcInfo", r.FreeCrtcInfo) &
                   Lookup(lib, "XRRGetScreenResources", r.GetScreenResources) &
                   Lookup(lib, "XRRSetCrtcConfig", r.SetCrtcConfig) &
                   Lookup(lib, "XRRQueryExtension", r.QueryExtension) &
                   Lookup(lib, "XRRQueryVersion", r.QueryVersion);
    }
    if (void* lib = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL)) {
        auto& m = t.shm;
        m.loaded = Lookup(lib, "XShmQueryExtension", m.QueryExtension) &
                   Lookup(lib, "XShmAttach", m.Attach) & Lookup(lib, "XShmDetach", m.Detach) &
                   Lookup(lib, "XShmPutImage", m.PutImage);
    }
    return t;
}

}  // namespace

const X11Ext& X11Extensions() {
    if (g_override) return *g_override;
    static const X11Ext system = LoadFromSystem();
    return system;
}

void SetX11ExtensionsForTest(const X11Ext* table) { g_override = table; }

}  // namespace tb::platform
