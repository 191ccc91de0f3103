// X extension functions of the optional-library table (see optional_libs.h):
// XFixes, Xcursor, XF86VidMode, XScrnSaver and XRandR. Each usable only while
// OptionalLibraryLoaded() says so; XRandR while XRandRUsable().
#pragma once

#include <X11/Xlib.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/xf86vmode.h>

#include "platform/optional_libs.h"

#define TB_XFIXES_FUNCTIONS(X, O)                                                       \
    X(XFixesQueryVersion) X(XFixesQueryExtension) X(XFixesCreateRegion)                 \
    X(XFixesDestroyRegion) X(XFixesUnionRegion) X(XFixesSetWindowShapeRegion)           \
    X(XFixesSelectSelectionInput)

#define TB_XCURSOR_FUNCTIONS(X, O)                                                      \
    X(XcursorImageCreate) X(XcursorImageDestroy) X(XcursorImageLoadCursor)

#define TB_XVIDMODE_FUNCTIONS(X, O)                                                     \
    X(XF86VidModeQueryExtension) X(XF86VidModeGetAllModeLines)                          \
    X(XF86VidModeSwitchToMode) X(XF86VidModeSetViewPort)

#define TB_XSS_FUNCTIONS(X, O)                                                          \
    X(XScreenSaverQueryExtension) X(XScreenSaverQueryVersion) X(XScreenSaverSuspend)

#define TB_XRANDR_FUNCTIONS(X, O)                                                       \
    X(XRRGetScreenResourcesCurrent) X(XRRGetOutputInfo) X(XRRGetCrtcInfo)               \
    X(XRRFreeScreenResources) X(XRRFreeOutputInfo) X(XRRFreeCrtcInfo)                   \
    X(XRRGetScreenResources) X(XRRSetCrtcConfig) X(XRRQueryExtension)                   \
    X(XRRQueryVersion)

#ifndef TB_OPTLIB_SLOT
#define TB_OPTLIB_SLOT(name) decltype(&::name) name = nullptr;
#endif

namespace tb::platform {

struct XfixesFunctions { TB_XFIXES_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };
struct XcursorFunctions { TB_XCURSOR_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };
struct XvidmodeFunctions { TB_XVIDMODE_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };
struct XssFunctions { TB_XSS_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };
struct XrandrFunctions { TB_XRANDR_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };

const XfixesFunctions& Xfixes();
const XcursorFunctions& Xcursor();
const XvidmodeFunctions& Xvidmode();
const XssFunctions& Xss();
const XrandrFunctions& Xrandr();

// 1 when XRandRUsable() and the server of dpy offers RandR 1.3 or later.
// *randrChecked is the connection's remembered positive answer
// (DisplayConnection::randrChecked): when it is 1 the server is not asked
// again; a positive answer sets it to 1.
uint32_t HasXRandR13(Display* dpy, uint32_t* randrChecked);

}  // namespace tb::platform
