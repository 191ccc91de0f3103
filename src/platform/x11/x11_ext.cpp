#include "platform/x11/x11_ext.h"

#include <dlfcn.h>

#include "platform/optional_libs_xext.h"

namespace tb::platform {

namespace {

// One per process: the extension table a test puts in place of the loaded one.
const X11Ext* g_override = nullptr;

template <typename Fn>
bool Lookup(void* lib, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(lib, name));
    return slot != nullptr;
}

// MIT-SHM is not one of the optional libraries; libXext is opened here and
// stays open for the life of the process.
void LoadShm(X11Ext& t) {
    static void* lib = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto& m = t.shm;
    m.loaded = Lookup(lib, "XShmQueryExtension", m.QueryExtension) &
               Lookup(lib, "XShmAttach", m.Attach) & Lookup(lib, "XShmDetach", m.Detach) &
               Lookup(lib, "XShmPutImage", m.PutImage);
}

// Whether the group's library is usable: opened now when the caller needs
// it, otherwise only as far as it was opened before.
bool Usable(OptionalLibrary lib, uint32_t open, uint32_t group) {
    return (open & group) ? OptionalLibraryLoaded(lib) : OptionalLibraryOpened(lib);
}

// The extension groups of the optional-library table that are usable now.
void FromOptionalLibraries(X11Ext& t, uint32_t open) {
    if (Usable(kLibXfixes, open, kX11ExtFixes)) {
        const XfixesFunctions& f = Xfixes();
        t.fixes = {true, f.XFixesQueryVersion, f.XFixesQueryExtension, f.XFixesCreateRegion,
                   f.XFixesDestroyRegion, f.XFixesUnionRegion, f.XFixesSetWindowShapeRegion,
                   f.XFixesSelectSelectionInput};
    }
    if (Usable(kLibXcursor, open, kX11ExtCursor)) {
        const XcursorFunctions& c = Xcursor();
        t.cursor = {true, c.XcursorImageCreate, c.XcursorImageDestroy, c.XcursorImageLoadCursor};
    }
    if (Usable(kLibXxf86vm, open, kX11ExtVidMode)) {
        const XvidmodeFunctions& v = Xvidmode();
        t.vidmode = {true, v.XF86VidModeQueryExtension, v.XF86VidModeGetAllModeLines,
                     v.XF86VidModeSwitchToMode, v.XF86VidModeSetViewPort};
    }
    if (Usable(kLibXss, open, kX11ExtSaver)) {
        const XssFunctions& s = Xss();
        t.saver = {true, s.XScreenSaverQueryExtension, s.XScreenSaverQueryVersion,
                   s.XScreenSaverSuspend};
    }
    // XRandR counts as usable only with all ten of its functions.
    if (Usable(kLibXrandr, open, kX11ExtRandR)) {
        const XrandrFunctions& r = Xrandr();
        t.randr = {true, r.XRRGetScreenResourcesCurrent, r.XRRGetOutputInfo, r.XRRGetCrtcInfo,
                   r.XRRFreeScreenResources, r.XRRFreeOutputInfo, r.XRRFreeCrtcInfo,
                   r.XRRGetScreenResources, r.XRRSetCrtcConfig, r.XRRQueryExtension,
                   r.XRRQueryVersion};
    }
}

}  // namespace

const X11Ext& X11Extensions(uint32_t open) {
    if (g_override) return *g_override;
    // Rebuilt on each call (main thread): the optional libraries may be
    // opened or unloaded between calls.
    static X11Ext current;
    current = X11Ext{};
    FromOptionalLibraries(current, open);
    LoadShm(current);
    return current;
}

void SetX11ExtensionsForTest(const X11Ext* table) { g_override = table; }

}  // namespace tb::platform
