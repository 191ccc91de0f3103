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
// gLibs.loadLock by the thread that opens (or closes) the group, before its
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

// The optional libraries: their functions, whether each group was opened,
// what the groups open and where their warnings go.
struct OptionalLibraries {
    OptionalLibraryTable table;
    std::mutex loadLock;
    // Set once the group was opened (or found missing, or closed for good);
    // cleared only by LoadOptionalLibrariesFrom.
    std::atomic<bool> opened[kGroupCount] = {};
    // What the groups open and where their warnings go (under loadLock).
    OptionalLibraryNames names = kDefaultNames;
    std::FILE* warnings = stdout;
};
// One per process: a library is mapped once into the process, whoever opens it.
OptionalLibraries gLibs;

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
    if (gLibs.table.handles[lib]) dlclose(gLibs.table.handles[lib]);
    gLibs.table.handles[lib] = nullptr;
    gLibs.table.usable[lib] = false;
}

// Looks one library up; a library that lacks a required function is closed
// and its slots cleared, so that no caller ever reaches a NULL pointer.
template <class Fns>
bool LoadFunctions(OptionalLibrary lib, Fns& fns, const char* label, std::FILE* warnings) {
    if (!gLibs.table.handles[lib]) return true;
    Lookup lookup(gLibs.table.handles[lib], label, warnings);
    if (LookupAll(fns, lookup)) {
        gLibs.table.usable[lib] = true;
        return true;
    }
    fns = Fns{};
    CloseHandle(lib);
    return false;
}

// The last message of libasound; its handler may run on any thread.
struct AudioLibraryMessage {
    // The last message of libasound; its handler may run on any thread.
    std::mutex lock;
    char text[512] = {};
};
// One per process: libasound has one error handler for the process.
AudioLibraryMessage gAudioMessages;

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
    std::lock_guard<std::mutex> lock(gAudioMessages.lock);
    if (why)
        std::snprintf(gAudioMessages.text, sizeof gAudioMessages.text, "%s:%d:(%s) %s: %s", file ? file : "?", line,
                      function ? function : "?", text, why);
    else
        std::snprintf(gAudioMessages.text, sizeof gAudioMessages.text, "%s:%d:(%s) %s", file ? file : "?", line,
                      function ? function : "?", text);
}

// RTLD_NODELETE: closing a handle never unmaps the code. GTK, GLib and
// their dependencies register types, exit handlers and thread-local
// destructors that must stay callable until the process ends.
void* OpenLibrary(OptionalLibrary lib) {
    return gLibs.names[lib] ? dlopen(gLibs.names[lib], RTLD_LAZY | RTLD_NODELETE) : nullptr;
}

// Opens one group and fills its slots (under gLibs.loadLock). Missing required
// functions are reported as they are found, then the closing warning.
void OpenGroup(LibraryGroup group) {
    std::FILE* warnings = gLibs.warnings;
    bool complete = true;
    switch (group) {
    case kGroupGtk:
        for (OptionalLibrary lib : {kLibGtk, kLibGlib, kLibGobject}) gLibs.table.handles[lib] = OpenLibrary(lib);
        // GTK needs all three of GTK, GLib and GObject.
        if (!gLibs.table.handles[kLibGtk] || !gLibs.table.handles[kLibGlib] || !gLibs.table.handles[kLibGobject]) {
            CloseHandle(kLibGtk);
            CloseHandle(kLibGlib);
            CloseHandle(kLibGobject);
            break;
        }
        complete &= LoadFunctions(kLibGtk, gLibs.table.gtk, "gtk_base", warnings);
        complete &= LoadFunctions(kLibGlib, gLibs.table.glib, "glib_base", warnings);
        complete &= LoadFunctions(kLibGobject, gLibs.table.gobject, "gobject_base", warnings);
        // A GTK trio with a hole is unusable as a whole.
        if (gLibs.table.usable[kLibGtk] && gLibs.table.usable[kLibGlib] && gLibs.table.usable[kLibGobject]) {
            gLibs.table.gtkUsable = 1;
        } else {
            gLibs.table.gtk = GtkFunctions{};
            gLibs.table.glib = GlibFunctions{};
            gLibs.table.gobject = GobjectFunctions{};
            CloseHandle(kLibGtk);
            CloseHandle(kLibGlib);
            CloseHandle(kLibGobject);
        }
        break;
    case kGroupPango:
        gLibs.table.handles[kLibPango] = OpenLibrary(kLibPango);
        complete = LoadFunctions(kLibPango, gLibs.table.pango, "pango_base", warnings);
        break;
    case kGroupAlsa:
        gLibs.table.handles[kLibAsound] = OpenLibrary(kLibAsound);
        complete = LoadFunctions(kLibAsound, gLibs.table.alsa, "alsa_base", warnings);
        if (gLibs.table.alsa.snd_lib_error_set_handler)
            gLibs.table.alsa.snd_lib_error_set_handler(AudioLibraryErrorHandler);
        break;
    case kGroupXfixes:
        gLibs.table.handles[kLibXfixes] = OpenLibrary(kLibXfixes);
        complete = LoadFunctions(kLibXfixes, gLibs.table.xfixes, "xfixes_base", warnings);
        break;
    case kGroupXcursor:
        gLibs.table.handles[kLibXcursor] = OpenLibrary(kLibXcursor);
        complete = LoadFunctions(kLibXcursor, gLibs.table.xcursor, "xcursor_base", warnings);
        break;
    case kGroupXvidmode:
        gLibs.table.handles[kLibXxf86vm] = OpenLibrary(kLibXxf86vm);
        complete = LoadFunctions(kLibXxf86vm, gLibs.table.xvidmode, "xvidmode_base", warnings);
        break;
    case kGroupXss:
        gLibs.table.handles[kLibXss] = OpenLibrary(kLibXss);
        complete = LoadFunctions(kLibXss, gLibs.table.xss, "xscrnsaver_base", warnings);
        break;
    case kGroupXrandr:
        // XRandR: no warnings; any missing function only clears the usable
        // flag. The library stays open until the process ends.
        gLibs.table.handles[kLibXrandr] = OpenLibrary(kLibXrandr);
        if (gLibs.table.handles[kLibXrandr]) {
            Lookup lookup(gLibs.table.handles[kLibXrandr], "xrandr_base", nullptr);
            if (LookupAll(gLibs.table.xrandr, lookup)) {
                gLibs.table.xrandrUsable = 1;
                gLibs.table.usable[kLibXrandr] = true;
            } else {
                gLibs.table.xrandr = XrandrFunctions{};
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
    if (gLibs.opened[group].load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(gLibs.loadLock);
    if (gLibs.opened[group].load(std::memory_order_relaxed)) return;
    OpenGroup(group);
    gLibs.opened[group].store(true, std::memory_order_release);
}

// Closes the groups that shut-down closes and clears their slots (under
// gLibs.loadLock).
void CloseGroups() {
    const OptionalLibrary order[] = {kLibGtk,    kLibGlib,    kLibGobject, kLibAsound,
                                     kLibXfixes, kLibXcursor, kLibPango,   kLibXss};
    for (OptionalLibrary lib : order) CloseHandle(lib);
    gLibs.table.gtkUsable = 0;
    gLibs.table.gtk = GtkFunctions{};
    gLibs.table.glib = GlibFunctions{};
    gLibs.table.gobject = GobjectFunctions{};
    gLibs.table.pango = PangoFunctions{};
    gLibs.table.alsa = AlsaFunctions{};
    gLibs.table.xfixes = XfixesFunctions{};
    gLibs.table.xcursor = XcursorFunctions{};
    gLibs.table.xss = XssFunctions{};
}

}  // namespace

std::string LastAudioLibraryMessage() {
    std::lock_guard<std::mutex> lock(gAudioMessages.lock);
    return gAudioMessages.text;
}

const OptionalLibraryNames& DefaultOptionalLibraryNames() { return kDefaultNames; }

void LoadOptionalLibraries() { LoadOptionalLibrariesFrom(kDefaultNames, stdout); }

void LoadOptionalLibrariesFrom(const OptionalLibraryNames& names, std::FILE* warnings) {
    std::lock_guard<std::mutex> lock(gLibs.loadLock);
    CloseGroups();
    CloseHandle(kLibXxf86vm);
    CloseHandle(kLibXrandr);
    gLibs.table = OptionalLibraryTable{};
    gLibs.names = names;
    gLibs.warnings = warnings;
    for (auto& opened : gLibs.opened) opened.store(false, std::memory_order_release);
}

void OpenAllOptionalLibraries() {
    // The order of the full table: GTK's trio, Pango, ALSA, the X extensions.
    for (int group = 0; group < kGroupCount; ++group) Ensure(static_cast<LibraryGroup>(group));
}

void UnloadOptionalLibraries() {
    std::lock_guard<std::mutex> lock(gLibs.loadLock);
    CloseGroups();
    // Closed for good: nothing reopens them until the next Load.
    for (LibraryGroup group : {kGroupGtk, kGroupPango, kGroupAlsa, kGroupXfixes, kGroupXcursor, kGroupXss})
        gLibs.opened[group].store(true, std::memory_order_release);
}

bool OptionalLibraryLoaded(OptionalLibrary lib) {
    if (lib < 0 || lib >= kOptionalLibraryCount) return false;
    Ensure(kGroupOf[lib]);
    return gLibs.table.usable[lib];
}

bool OptionalLibraryOpened(OptionalLibrary lib) {
    if (lib < 0 || lib >= kOptionalLibraryCount) return false;
    if (!gLibs.opened[kGroupOf[lib]].load(std::memory_order_acquire)) return false;
    return gLibs.table.usable[lib];
}

uint32_t GtkUsable() {
    Ensure(kGroupGtk);
    return gLibs.table.gtkUsable;
}
uint32_t XRandRUsable() {
    Ensure(kGroupXrandr);
    return gLibs.table.xrandrUsable;
}

// Each table opens its group on first use.
const GtkFunctions& Gtk() { return Ensure(kGroupGtk), gLibs.table.gtk; }
const GlibFunctions& Glib() { return Ensure(kGroupGtk), gLibs.table.glib; }
const GobjectFunctions& Gobject() { return Ensure(kGroupGtk), gLibs.table.gobject; }
const PangoFunctions& Pango() { return Ensure(kGroupPango), gLibs.table.pango; }
const AlsaFunctions& Alsa() { return Ensure(kGroupAlsa), gLibs.table.alsa; }
const XfixesFunctions& Xfixes() { return Ensure(kGroupXfixes), gLibs.table.xfixes; }
const XcursorFunctions& Xcursor() { return Ensure(kGroupXcursor), gLibs.table.xcursor; }
const XvidmodeFunctions& Xvidmode() { return Ensure(kGroupXvidmode), gLibs.table.xvidmode; }
const XssFunctions& Xss() { return Ensure(kGroupXss), gLibs.table.xss; }
const XrandrFunctions& Xrandr() { return Ensure(kGroupXrandr), gLibs.table.xrandr; }

void InitGTK(int* argc, char*** argv) {
    if (GtkUsable()) gLibs.table.gtk.gtk_init(argc, argv);
}

GType GtkDialogType() { return gLibs.table.gtk.gtk_dialog_get_type(); }
GType GtkWindowType() { return gLibs.table.gtk.gtk_window_get_type(); }
GType GtkLabelType() { return gLibs.table.gtk.gtk_label_get_type(); }
GType GtkMiscType() { return gLibs.table.gtk.gtk_misc_get_type(); }
GType GtkEntryType() { return gLibs.table.gtk.gtk_entry_get_type(); }
GType GtkFileChooserType() { return gLibs.table.gtk.gtk_file_chooser_get_type(); }
GType GtkBoxType() { return gLibs.table.gtk.gtk_box_get_type(); }
GType GtkContainerType() { return gLibs.table.gtk.gtk_container_get_type(); }
GType GtkEditableType() { return gLibs.table.gtk.gtk_editable_get_type(); }
GType GdkDrawableType() { return gLibs.table.gtk.gdk_drawable_get_type(); }
GType GdkWindowObjectType() { return gLibs.table.gtk.gdk_window_object_get_type(); }
GType GtkWidgetType() { return gLibs.table.gtk.gtk_widget_get_type(); }
GType GtkColorSelectionDialogType() { return gLibs.table.gtk.gtk_color_selection_dialog_get_type(); }
GType GtkColorSelectionType() { return gLibs.table.gtk.gtk_color_selection_get_type(); }
GType GtkScrolledWindowType() { return gLibs.table.gtk.gtk_scrolled_window_get_type(); }
GType GtkTreeViewType() { return gLibs.table.gtk.gtk_tree_view_get_type(); }
GType GtkTreeModelType() { return gLibs.table.gtk.gtk_tree_model_get_type(); }
GType GtkListStoreType() { return gLibs.table.gtk.gtk_list_store_get_type(); }
GType GtkFontSelectionDialogType() { return gLibs.table.gtk.gtk_font_selection_dialog_get_type(); }

GTypeInstance* CheckInstanceCast(void* object, GType type) {
    return gLibs.table.gobject.g_type_check_instance_cast(static_cast<GTypeInstance*>(object), type);
}

uint32_t HasXRandR13(Display* dpy, uint32_t* randrChecked) {
    if (!XRandRUsable()) return 0;
    if (randrChecked && *randrChecked) return 1;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!gLibs.table.xrandr.XRRQueryExtension(dpy, &eventBase, &errorBase)) return 0;
    if (!gLibs.table.xrandr.XRRQueryVersion(dpy, &major, &minor)) return 0;
    if (major >= 2 || (major == 1 && minor >= 3)) {
        if (randrChecked) *randrChecked = 1;
        return 1;
    }
    return 0;
}

}  // namespace tb::platform
