#include "platform/optional_libs.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/optional_libs_alsa.h"
#include "platform/optional_libs_gtk.h"
#include "platform/optional_libs_xext.h"

namespace tb::platform {

namespace {

const OptionalLibraryNames kDefaultNames = {
    "libasound.so.2",    "libXfixes.so.3",      "libXcursor.so.1",     "libXxf86vm.so.1",
    "libpango-1.0.so.0", "libXrandr.so.2",      "libXss.so.1",         "libgtk-x11-2.0.so.0",
    "libglib-2.0.so.0",  "libgobject-2.0.so.0",
};

// The libraries are opened in groups, each on the first use of its table:
// GTK with GLib and GObject (usable only together), and every other library
// alone.
enum LibraryGroup : int {
    kGroupGtk = 0,
    kGroupPango,
    kGroupAlsa,
    kGroupXfixes,
    kGroupXcursor,
    kGroupXvidmode,
    kGroupXss,
    kGroupXrandr,
    kGroupCount
};

constexpr LibraryGroup kGroupOf[kOptionalLibraryCount] = {
    kGroupAlsa,  kGroupXfixes, kGroupXcursor, kGroupXvidmode, kGroupPango,
    kGroupXrandr, kGroupXss,   kGroupGtk,     kGroupGtk,      kGroupGtk,
};

// The whole table. A group's slots, handles and flags are written under
// gLoadLock by the thread that opens (or closes) the group, before its
// gOpened flag is set with release order; users read them only after
// seeing that flag (Ensure), so the slots need no lock of their own.
struct OptionalLibraryTable {
    void* handles[kOptionalLibraryCount] = {};
    bool usable[kOptionalLibraryCount] = {};
    uint32_t gtkUsable = 0;
    uint32_t xrandrUsable = 0;
    GtkFunctions gtk;
    GlibFunctions glib;
    GobjectFunctions gobject;
    PangoFunctions pango;
    AlsaFunctions alsa;
    XfixesFunctions xfixes;
    XcursorFunctions xcursor;
    XvidmodeFunctions xvidmode;
    XssFunctions xss;
    XrandrFunctions xrandr;
};

OptionalLibraryTable gTable;
std::mutex gLoadLock;
// Set once the group was opened (or found missing, or closed for good);
// cleared only by LoadOptionalLibrariesFrom.
std::atomic<bool> gOpened[kGroupCount] = {};
// What the groups open and where their warnings go (under gLoadLock).
OptionalLibraryNames gNames = kDefaultNames;
std::FILE* gWarnings = stdout;

// Looks the functions of one library up. Returns false when a required one
// is missing (after printing its warning when warnings is set).
class Lookup {
public:
    Lookup(void* handle, const char* label, std::FILE* warnings)
        : handle_(handle), label_(label), warnings_(warnings) {}

    template <class F>
    void operator()(F& slot, const char* name, bool optional) {
        void* sym = dlsym(handle_, name);
        slot = reinterpret_cast<F>(sym);
        if (!sym && !optional) {
            complete_ = false;
            if (warnings_) std::fprintf(warnings_, "WARNING: Library function %s not found in %s!\n", name, label_);
        }
    }
    bool complete() const { return complete_; }

private:
    void* handle_;
    const char* label_;
    std::FILE* warnings_;
    bool complete_ = true;
};

#define TB_LOOKUP_REQUIRED(name) lookup(fns.name, #name, false);
#define TB_LOOKUP_OPTIONAL(name) lookup(fns.name, #name, true);

template <class Fns>
bool LookupAll(Fns& fns, Lookup& lookup);

template <>
bool LookupAll(GtkFunctions& fns, Lookup& lookup) {
    TB_GTK_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}
template <>
bool LookupAll(GlibFunctions& fns, Lookup& lookup) {
    TB_GLIB_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}
template <>
bool LookupAll(GobjectFunctions& fns, Lookup& lookup) {
    TB_GOBJECT_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}
template <>
bool LookupAll(PangoFunctions& fns, Lookup& lookup) {
    TB_PANGO_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}
template <>
bool LookupAll(AlsaFunctions& fns, Lookup& lookup) {
    TB_ALSA_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}
template <>
bool LookupAll(XfixesFunctions& fns, Lookup& lookup) {
    TB_XFIXES_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}
template <>
bool LookupAll(XcursorFunctions& fns, Lookup& lookup) {
    TB_XCURSOR_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}
template <>
bool LookupAll(XvidmodeFunctions& fns, Lookup& lookup) {
    TB_XVIDMODE_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}
template <>
bool LookupAll(XssFunctions& fns, Lookup& lookup) {
    TB_XSS_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}
template <>
bool LookupAll(XrandrFunctions& fns, Lookup& lookup) {
    TB_XRANDR_FUNCTIONS(TB_LOOKUP_REQUIRED, TB_LOOKUP_OPTIONAL)
    return lookup.complete();
}

#undef TB_LOOKUP_REQUIRED
#undef TB_LOOKUP_OPTIONAL

void CloseHandle(OptionalLibrary lib) {
    if (gTable.handles[lib]) dlclose(gTable.handles[lib]);
    gTable.handles[lib] = nullptr;
    gTable.usable[lib] = false;
}

// Looks one library up; a library that lacks a required function is closed
// and its slots cleared, so that no caller ever reaches a NULL pointer.
template <class Fns>
bool LoadFunctions(OptionalLibrary lib, Fns& fns, const char* label, std::FILE* warnings) {
    if (!gTable.handles[lib]) return true;
    Lookup lookup(gTable.handles[lib], label, warnings);
    if (LookupAll(fns, lookup)) {
        gTable.usable[lib] = true;
        return true;
    }
    fns = Fns{};
    CloseHandle(lib);
    return false;
}

// The last message of libasound; its handler may run on any thread.
std::mutex gAudioMessageLock;
char gAudioMessage[512] = {};

void AudioLibraryErrorHandler(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[384] = {};
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    char reason[128] = {};
    const char* why = err ? strerror_r(err < 0 ? -err : err, reason, sizeof reason) : nullptr;
    std::lock_guard<std::mutex> lock(gAudioMessageLock);
    if (why)
        std::snprintf(gAudioMessage, sizeof gAudioMessage, "%s:%d:(%s) %s: %s", file ? file : "?", line,
                      function ? function : "?", text, why);
    else
        std::snprintf(gAudioMessage, sizeof gAudioMessage, "%s:%d:(%s) %s", file ? file : "?", line,
                      function ? function : "?", text);
}

// RTLD_NODELETE: closing a handle never unmaps the code. GTK, GLib and
// their dependencies register types, exit handlers and thread-local
// destructors that must stay callable until the process ends.
void* OpenLibrary(OptionalLibrary lib) {
    return gNames[lib] ? dlopen(gNames[lib], RTLD_LAZY | RTLD_NODELETE) : nullptr;
}

// Opens one group and fills its slots (under gLoadLock). Missing required
// functions are reported as they are found, then the closing warning.
void OpenGroup(LibraryGroup group) {
    std::FILE* warnings = gWarnings;
    bool complete = true;
    switch (group) {
    case kGroupGtk:
        for (OptionalLibrary lib : {kLibGtk, kLibGlib, kLibGobject}) gTable.handles[lib] = OpenLibrary(lib);
        // GTK needs all three of GTK, GLib and GObject.
        if (!gTable.handles[kLibGtk] || !gTable.handles[kLibGlib] || !gTable.handles[kLibGobject]) {
            CloseHandle(kLibGtk);
            CloseHandle(kLibGlib);
            CloseHandle(kLibGobject);
            break;
        }
        complete &= LoadFunctions(kLibGtk, gTable.gtk, "gtk_base", warnings);
        complete &= LoadFunctions(kLibGlib, gTable.glib, "glib_base", warnings);
        complete &= LoadFunctions(kLibGobject, gTable.gobject, "gobject_base", warnings);
        // A GTK trio with a hole is unusable as a whole.
        if (gTable.usable[kLibGtk] && gTable.usable[kLibGlib] && gTable.usable[kLibGobject]) {
            gTable.gtkUsable = 1;
        } else {
            gTable.gtk = GtkFunctions{};
            gTable.glib = GlibFunctions{};
            gTable.gobject = GobjectFunctions{};
            CloseHandle(kLibGtk);
            CloseHandle(kLibGlib);
            CloseHandle(kLibGobject);
        }
        break;
    case kGroupPango:
        gTable.handles[kLibPango] = OpenLibrary(kLibPango);
        complete = LoadFunctions(kLibPango, gTable.pango, "pango_base", warnings);
        break;
    case kGroupAlsa:
        gTable.handles[kLibAsound] = OpenLibrary(kLibAsound);
        complete = LoadFunctions(kLibAsound, gTable.alsa, "alsa_base", warnings);
        if (gTable.alsa.snd_lib_error_set_handler) gTable.alsa.snd_lib_error_set_handler(AudioLibraryErrorHandler);
        break;
    case kGroupXfixes:
        gTable.handles[kLibXfixes] = OpenLibrary(kLibXfixes);
        complete = LoadFunctions(kLibXfixes, gTable.xfixes, "xfixes_base", warnings);
        break;
    case kGroupXcursor:
        gTable.handles[kLibXcursor] = OpenLibrary(kLibXcursor);
        complete = LoadFunctions(kLibXcursor, gTable.xcursor, "xcursor_base", warnings);
        break;
    case kGroupXvidmode:
        gTable.handles[kLibXxf86vm] = OpenLibrary(kLibXxf86vm);
        complete = LoadFunctions(kLibXxf86vm, gTable.xvidmode, "xvidmode_base", warnings);
        break;
    case kGroupXss:
        gTable.handles[kLibXss] = OpenLibrary(kLibXss);
        complete = LoadFunctions(kLibXss, gTable.xss, "xscrnsaver_base", warnings);
        break;
    case kGroupXrandr:
        // XRandR: no warnings; any missing function only clears the usable
        // flag. The library stays open until the process ends.
        gTable.handles[kLibXrandr] = OpenLibrary(kLibXrandr);
        if (gTable.handles[kLibXrandr]) {
            Lookup lookup(gTable.handles[kLibXrandr], "xrandr_base", nullptr);
            if (LookupAll(gTable.xrandr, lookup)) {
                gTable.xrandrUsable = 1;
                gTable.usable[kLibXrandr] = true;
            } else {
                gTable.xrandr = XrandrFunctions{};
            }
        }
        break;
    case kGroupCount: break;
    }
    if (!complete && warnings) {
        std::fprintf(warnings, "WARNING: Could not import all symbols -- Tamberlyn might crash!\n");
        std::fflush(warnings);
    }
}

// Opens the group on its first use; afterwards one atomic load.
void Ensure(LibraryGroup group) {
    if (gOpened[group].load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(gLoadLock);
    if (gOpened[group].load(std::memory_order_relaxed)) return;
    OpenGroup(group);
    gOpened[group].store(true, std::memory_order_release);
}

// Closes the groups that shut-down closes and clears their slots (under
// gLoadLock).
void CloseGroups() {
    const OptionalLibrary order[] = {kLibGtk,    kLibGlib,    kLibGobject, kLibAsound,
                                     kLibXfixes, kLibXcursor, kLibPango,   kLibXss};
    for (OptionalLibrary lib : order) CloseHandle(lib);
    gTable.gtkUsable = 0;
    gTable.gtk = GtkFunctions{};
    gTable.glib = GlibFunctions{};
    gTable.gobject = GobjectFunctions{};
    gTable.pango = PangoFunctions{};
    gTable.alsa = AlsaFunctions{};
    gTable.xfixes = XfixesFunctions{};
    gTable.xcursor = XcursorFunctions{};
    gTable.xss = XssFunctions{};
}

}  // namespace

std::string LastAudioLibraryMessage() {
    std::lock_guard<std::mutex> lock(gAudioMessageLock);
    return gAudioMessage;
}

const OptionalLibraryNames& DefaultOptionalLibraryNames() { return kDefaultNames; }

void LoadOptionalLibraries() { LoadOptionalLibrariesFrom(kDefaultNames, stdout); }

void LoadOptionalLibrariesFrom(const OptionalLibraryNames& names, std::FILE* warnings) {
    std::lock_guard<std::mutex> lock(gLoadLock);
    CloseGroups();
    CloseHandle(kLibXxf86vm);
    CloseHandle(kLibXrandr);
    gTable = OptionalLibraryTable{};
    gNames = names;
    gWarnings = warnings;
    for (auto& opened : gOpened) opened.store(false, std::memory_order_release);
}

void OpenAllOptionalLibraries() {
    // The order of the full table: GTK's trio, Pango, ALSA, the X extensions.
    for (int group = 0; group < kGroupCount; ++group) Ensure(static_cast<LibraryGroup>(group));
}

void UnloadOptionalLibraries() {
    std::lock_guard<std::mutex> lock(gLoadLock);
    CloseGroups();
    // Closed for good: nothing reopens them until the next Load.
    for (LibraryGroup group : {kGroupGtk, kGroupPango, kGroupAlsa, kGroupXfixes, kGroupXcursor, kGroupXss})
        gOpened[group].store(true, std::memory_order_release);
}

bool OptionalLibraryLoaded(OptionalLibrary lib) {
    if (lib < 0 || lib >= kOptionalLibraryCount) return false;
    Ensure(kGroupOf[lib]);
    return gTable.usable[lib];
}

bool OptionalLibraryOpened(OptionalLibrary lib) {
    if (lib < 0 || lib >= kOptionalLibraryCount) return false;
    if (!gOpened[kGroupOf[lib]].load(std::memory_order_acquire)) return false;
    return gTable.usable[lib];
}

uint32_t GtkUsable() {
    Ensure(kGroupGtk);
    return gTable.gtkUsable;
}
uint32_t XRandRUsable() {
    Ensure(kGroupXrandr);
    return gTable.xrandrUsable;
}

// Each table opens its group on first use.
const GtkFunctions& Gtk() { return Ensure(kGroupGtk), gTable.gtk; }
const GlibFunctions& Glib() { return Ensure(kGroupGtk), gTable.glib; }
const GobjectFunctions& Gobject() { return Ensure(kGroupGtk), gTable.gobject; }
const PangoFunctions& Pango() { return Ensure(kGroupPango), gTable.pango; }
const AlsaFunctions& Alsa() { return Ensure(kGroupAlsa), gTable.alsa; }
const XfixesFunctions& Xfixes() { return Ensure(kGroupXfixes), gTable.xfixes; }
const XcursorFunctions& Xcursor() { return Ensure(kGroupXcursor), gTable.xcursor; }
const XvidmodeFunctions& Xvidmode() { return Ensure(kGroupXvidmode), gTable.xvidmode; }
const XssFunctions& Xss() { return Ensure(kGroupXss), gTable.xss; }
const XrandrFunctions& Xrandr() { return Ensure(kGroupXrandr), gTable.xrandr; }

void InitGTK(int* argc, char*** argv) {
    if (GtkUsable()) gTable.gtk.gtk_init(argc, argv);
}

GType GtkDialogType() { return gTable.gtk.gtk_dialog_get_type(); }
GType GtkWindowType() { return gTable.gtk.gtk_window_get_type(); }
GType GtkLabelType() { return gTable.gtk.gtk_label_get_type(); }
GType GtkMiscType() { return gTable.gtk.gtk_misc_get_type(); }
GType GtkEntryType() { return gTable.gtk.gtk_entry_get_type(); }
GType GtkFileChooserType() { return gTable.gtk.gtk_file_chooser_get_type(); }
GType GtkBoxType() { return gTable.gtk.gtk_box_get_type(); }
GType GtkContainerType() { return gTable.gtk.gtk_container_get_type(); }
GType GtkEditableType() { return gTable.gtk.gtk_editable_get_type(); }
GType GdkDrawableType() { return gTable.gtk.gdk_drawable_get_type(); }
GType GdkWindowObjectType() { return gTable.gtk.gdk_window_object_get_type(); }
GType GtkWidgetType() { return gTable.gtk.gtk_widget_get_type(); }
GType GtkColorSelectionDialogType() { return gTable.gtk.gtk_color_selection_dialog_get_type(); }
GType GtkColorSelectionType() { return gTable.gtk.gtk_color_selection_get_type(); }
GType GtkScrolledWindowType() { return gTable.gtk.gtk_scrolled_window_get_type(); }
GType GtkTreeViewType() { return gTable.gtk.gtk_tree_view_get_type(); }
GType GtkTreeModelType() { return gTable.gtk.gtk_tree_model_get_type(); }
GType GtkListStoreType() { return gTable.gtk.gtk_list_store_get_type(); }
GType GtkFontSelectionDialogType() { return gTable.gtk.gtk_font_selection_dialog_get_type(); }

GTypeInstance* CheckInstanceCast(void* object, GType type) {
    return gTable.gobject.g_type_check_instance_cast(static_cast<GTypeInstance*>(object), type);
}

uint32_t HasXRandR13(Display* dpy, uint32_t* randrChecked) {
    if (!XRandRUsable()) return 0;
    if (randrChecked && *randrChecked) return 1;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!gTable.xrandr.XRRQueryExtension(dpy, &eventBase, &errorBase)) return 0;
    if (!gTable.xrandr.XRRQueryVersion(dpy, &major, &minor)) return 0;
    if (major >= 2 || (major == 1 && minor >= 3)) {
        if (randrChecked) *randrChecked = 1;
        return 1;
    }
    return 0;
}

}  // namespace tb::platform
