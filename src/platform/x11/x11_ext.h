// Function table of the X extension libraries the X11 back-end uses. The
// libraries are opened by name at run time so that the player starts on a
// system where any of them is missing; an absent library leaves its group
// of pointers null and its `loaded` flag false.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/xf86vmode.h>
#include <X11/Xcursor/Xcursor.h>

#include <cstdint>

namespace tb::platform {

struct X11Ext {
    struct {
        bool loaded = false;
        Bool (*QueryVersion)(Display*, int*, int*) = nullptr;
        Bool (*QueryExtension)(Display*, int*, int*) = nullptr;
        XserverRegion (*CreateRegion)(Display*, XRectangle*, int) = nullptr;
        void (*DestroyRegion)(Display*, XserverRegion) = nullptr;
        void (*UnionRegion)(Display*, XserverRegion, XserverRegion, XserverRegion) = nullptr;
        void (*SetWindowShapeRegion)(Display*, Window, int, int, int, XserverRegion) = nullptr;
        void (*SelectSelectionInput)(Display*, Window, Atom, unsigned long) = nullptr;
    } fixes;
    struct {
        bool loaded = false;
        XcursorImage* (*ImageCreate)(int, int) = nullptr;
        void (*ImageDestroy)(XcursorImage*) = nullptr;
        Cursor (*ImageLoadCursor)(Display*, const XcursorImage*) = nullptr;
    } cursor;
    struct {
        bool loaded = false;
        Bool (*QueryExtension)(Display*, int*, int*) = nullptr;
        Bool (*GetAllModeLines)(Display*, int, int*, XF86VidModeModeInfo***) = nullptr;
        Bool (*SwitchToMode)(Display*, int, XF86VidModeModeInfo*) = nullptr;
        Bool (*SetViewPort)(Display*, int, int, int) = nullptr;
    } vidmode;
    struct {
        bool loaded = false;
        Bool (*QueryExtension)(Display*, int*, int*) = nullptr;
        Status (*QueryVersion)(Display*, int*, int*) = nullptr;
        void (*Suspend)(Display*, Bool) = nullptr;
    } saver;
    struct {
        // Usable only when every one of the ten functions was found.
        bool usable = false;
        XRRScreenResources* (*GetScreenResourcesCurrent)(Display*, Window) = nullptr;
        XRROutputInfo* (*GetOutputInfo)(Display*, XRRScreenResources*, RROutput) = nullptr;
        XRRCrtcInfo* (*GetCrtcInfo)(Display*, XRRScreenResources*, RRCrtc) = nullptr;
        void (*FreeScreenResources)(XRRScreenResources*) = nullptr;
        void (*FreeOutputInfo)(XRROutputInfo*) = nullptr;
        void (*FreeCrtcInfo)(XRRCrtcInfo*) = nullptr;
        XRRScreenResources* (*GetScreenResources)(Display*, Window) = nullptr;
        Status (*SetCrtcConfig)(Display*, XRRScreenResources*, RRCrtc, Time, int, int, RRMode,
                                Rotation, RROutput*, int) = nullptr;
        Bool (*QueryExtension)(Display*, int*, int*) = nullptr;
        Status (*QueryVersion)(Display*, int*, int*) = nullptr;
    } randr;
    // MIT-SHM from libXext: only used to present frame buffers that live in
    // shared memory; XPutImage stays the path when it is missing.
    struct {
        bool loaded = false;
        Bool (*QueryExtension)(Display*) = nullptr;
        Bool (*Attach)(Display*, XShmSegmentInfo*) = nullptr;
        Bool (*Detach)(Display*, XShmSegmentInfo*) = nullptr;
        Bool (*PutImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned int,
                         unsigned int, Bool) = nullptr;
    } shm;
};

// The groups of the table that a caller needs opened.
enum X11ExtGroup : uint32_t {
    kX11ExtFixes = 1u << 0,    // shapes and selection events: every connection
    kX11ExtCursor = 1u << 1,   // colour pointers
    kX11ExtVidMode = 1u << 2,  // XF86VidMode screen modes
    kX11ExtSaver = 1u << 3,    // screen-saver suspension
    kX11ExtRandR = 1u << 4,    // XRandR screen modes and monitors
    kX11ExtScreenModes = kX11ExtVidMode | kX11ExtRandR,
};

// The table in use. The libraries open when first needed: the groups named
// in `open` are opened now if they were not yet (XFixes by default, which
// every connection uses); the others are present once something opened
// them. MIT-SHM is looked up on the first call.
const X11Ext& X11Extensions(uint32_t open = kX11ExtFixes);

// Replaces the table (tests use this to stand in fakes); nullptr goes back
// to the libraries of the system.
void SetX11ExtensionsForTest(const X11Ext* table);

}  // namespace tb::platform
