// Optional system libraries, opened by name when first needed.
//
// The player links only libc, libpthread, librt, libdl, libm and libX11.
// ALSA, GTK 2 (with GLib, GObject, Pango) and the X extensions XFixes,
// Xcursor, XF86VidMode, XScrnSaver and XRandR are opened with dlopen, and
// every function the player calls in them is reached through the function
// tables declared in optional_libs_*.h. Nothing is opened at start: each
// library (GTK, GLib and GObject as one group) opens on the first use of its
// table or of a query about it (OptionalLibraryLoaded, GtkUsable,
// XRandRUsable, HasXRandR13, InitGTK), from any thread, exactly once. An
// applet that shows no requester and plays no sound never maps GTK, Pango
// or ALSA.
//
// Rule for users: a library's functions may be called only while
// OptionalLibraryLoaded() says the library is usable (for GTK, GLib and
// GObject: GtkUsable(); for XRandR: XRandRUsable()). A library that opened
// but lacks a required function is not usable: its handle is closed and all
// its slots stay NULL. Functions marked optional in the lists may be NULL in
// a usable library; test them before calling.
//
//   optional_libs_gtk.h   GTK 2, GLib, GObject, Pango, the type-cast wrappers
//   optional_libs_alsa.h  ALSA
//   optional_libs_xext.h  XFixes, Xcursor, XF86VidMode, XScrnSaver, XRandR
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace tb::platform {

// The ten libraries, in table order.
enum OptionalLibrary : int {
    kLibAsound = 0,     // "libasound.so.2"
    kLibXfixes,         // "libXfixes.so.3"
    kLibXcursor,        // "libXcursor.so.1"
    kLibXxf86vm,        // "libXxf86vm.so.1"
    kLibPango,          // "libpango-1.0.so.0"
    kLibXrandr,         // "libXrandr.so.2"
    kLibXss,            // "libXss.so.1"
    kLibGtk,            // "libgtk-x11-2.0.so.0"
    kLibGlib,           // "libglib-2.0.so.0"
    kLibGobject,        // "libgobject-2.0.so.0"
    kOptionalLibraryCount
};

using OptionalLibraryNames = std::array<const char*, kOptionalLibraryCount>;

// The sonames above.
const OptionalLibraryNames& DefaultOptionalLibraryNames();

// Sets the table up for opening the default sonames on first use, with
// warnings on standard output; called once by InitPlatform before anything
// uses the tables. Opens nothing. A missing required function is reported
// when its library is first opened, with "WARNING: Library function %s not
// found in %s!" and one final warning.
void LoadOptionalLibraries();

// The same with other file names (NULL or a name that does not open counts
// as missing) and another stream for the warnings (NULL: none); for tests.
// The stream must stay open while libraries may still be opened. Closes
// whatever an earlier set-up had opened. Not to be called while other
// threads use the tables.
void LoadOptionalLibrariesFrom(const OptionalLibraryNames& names, std::FILE* warnings);

// Opens every library that is not open yet, in table order (GTK, GLib,
// GObject, Pango, ALSA, XFixes, Xcursor, XF86VidMode, XScrnSaver, XRandR).
void OpenAllOptionalLibraries();

// Closes GTK, GLib, GObject, ALSA, XFixes, Xcursor, Pango and XScrnSaver
// (XF86VidMode and XRandR stay open until the process ends) and clears their
// tables; they are not opened again until the next LoadOptionalLibraries.
// Called at shut-down, when no other thread uses the tables.
void UnloadOptionalLibraries();

// True when the library opened and all its required functions were found;
// opens it when it was not tried yet.
bool OptionalLibraryLoaded(OptionalLibrary lib);
// The same without opening anything: false for a library not tried yet.
bool OptionalLibraryOpened(OptionalLibrary lib);

// 1 only when GTK, GLib and GObject are all usable (opens them).
uint32_t GtkUsable();
// 1 only when libXrandr opened and all ten of its functions were found
// (opens it).
uint32_t XRandRUsable();

}  // namespace tb::platform
