// GTK 2, GLib, GObject and Pango functions of the optional-library table
// (see optional_libs.h). Usable only while GtkUsable() is 1 (Pango: while
// OptionalLibraryLoaded(kLibPango)). All GTK calls of the player happen in
// the requester thread, except gtk_init (InitGTK).
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/optional_libs.h"

// X(name) is a required function, O(name) an optional one (no warning when
// missing, the slot may be NULL). The order is the lookup order.
#define TB_GTK_FUNCTIONS(X, O)                                                          \
    X(gtk_init) X(gtk_dialog_new) X(gtk_dialog_add_button)                              \
    X(gtk_dialog_set_default_response) X(gtk_dialog_run)                                \
    O(gtk_dialog_get_action_area) O(gtk_dialog_get_content_area)                        \
    X(gtk_window_set_title) X(gtk_window_set_modal) X(gtk_window_set_resizable)         \
    X(gtk_label_new) X(gtk_label_set_text) X(gtk_label_set_line_wrap)                   \
    X(gtk_misc_set_alignment) X(gtk_hbox_new) X(gtk_vbox_new) X(gtk_box_pack_start)     \
    X(gtk_box_set_spacing) X(gtk_container_set_border_width) X(gtk_widget_destroy)      \
    X(gtk_widget_show_all) X(gtk_file_filter_new) X(gtk_file_filter_set_name)           \
    X(gtk_file_filter_add_pattern) X(gtk_file_chooser_dialog_new)                       \
    X(gtk_file_chooser_set_select_multiple)                                             \
    X(gtk_file_chooser_set_do_overwrite_confirmation) X(gtk_file_chooser_add_filter)    \
    X(gtk_file_chooser_set_filter) X(gtk_file_chooser_get_filename)                     \
    X(gtk_file_chooser_set_filename) X(gtk_file_chooser_get_filenames)                  \
    X(gtk_file_chooser_set_current_folder) X(gtk_editable_insert_text)                  \
    X(gtk_entry_new) X(gtk_entry_set_visibility) X(gtk_entry_set_max_length)            \
    X(gtk_entry_set_text) X(gtk_entry_get_text) X(gtk_image_new_from_stock)             \
    X(gtk_dialog_get_type) X(gtk_window_get_type) X(gtk_label_get_type)                 \
    X(gtk_misc_get_type) X(gtk_entry_get_type) X(gtk_file_chooser_get_type)             \
    X(gtk_box_get_type) X(gtk_container_get_type) X(gtk_editable_get_type)              \
    X(gdk_drawable_get_type) X(gdk_window_object_get_type) X(gtk_widget_get_type)       \
    X(gdk_x11_drawable_get_xid) X(gtk_widget_realize) X(gtk_window_present)             \
    X(gtk_color_selection_dialog_get_type) X(gtk_color_selection_dialog_new)            \
    O(gtk_color_selection_dialog_get_color_selection)                                   \
    X(gtk_color_selection_get_type) X(gtk_color_selection_set_current_color)            \
    X(gtk_color_selection_get_current_color) X(gtk_scrolled_window_get_type)            \
    X(gtk_scrolled_window_new) X(gtk_scrolled_window_set_policy)                        \
    X(gtk_tree_view_get_type) X(gtk_tree_view_column_new_with_attributes)               \
    X(gtk_tree_view_new) X(gtk_cell_renderer_text_new) X(gtk_tree_view_append_column)   \
    X(gtk_list_store_newv) X(gtk_tree_view_set_model) X(gtk_tree_view_get_model)        \
    X(gtk_tree_model_get_type) X(gtk_widget_set_size_request) X(gtk_widget_show)        \
    X(gtk_container_add) X(gtk_list_store_insert) X(gtk_list_store_set)                 \
    X(gtk_tree_view_get_selection) X(gtk_tree_path_new_from_indices)                    \
    X(gtk_tree_selection_select_path) X(gtk_tree_path_free)                             \
    X(gtk_tree_view_scroll_to_cell) X(gtk_tree_selection_get_selected)                  \
    X(gtk_tree_model_get_path) X(gtk_tree_path_get_indices) X(gtk_list_store_get_type)  \
    X(gtk_tree_view_set_headers_visible) X(gtk_tree_selection_unselect_all)             \
    X(gtk_font_selection_dialog_new) X(gtk_font_selection_dialog_get_font_name)         \
    X(gtk_font_selection_dialog_set_font_name) X(gtk_font_selection_dialog_get_type)

// No entry uses O, so one missing name makes LookupAll fail for GLib, and OpenGroup then drops GTK
// and GObject with it.
#define TB_GLIB_FUNCTIONS(X, O)                                                         \
    X(g_free) X(g_slist_free) X(g_convert) X(g_main_loop_new)                           \
    X(g_main_context_iteration) X(g_markup_escape_text)

// The familiar g_signal_connect is a macro over g_signal_connect_data. Only real exported symbols
// can be found by dlsym, so the list has to name the underlying function.
#define TB_GOBJECT_FUNCTIONS(X, O)                                                      \
    X(g_type_check_instance_cast) X(g_object_unref) X(g_signal_handlers_block_matched)  \
    X(g_signal_handlers_unblock_matched) X(g_signal_stop_emission_by_name)              \
    X(g_signal_connect_data)

// Pango forms its own group: a missing name here empties only this table and leaves GtkUsable()
// unaffected. The family string belongs to its font description, so copy it before calling
// pango_font_description_free.
#define TB_PANGO_FUNCTIONS(X, O)                                                        \
    X(pango_font_description_from_string) X(pango_font_description_get_family)          \
    X(pango_font_description_free) X(pango_font_description_get_style)                  \
    X(pango_font_description_get_weight)

// X(g_free) becomes "decltype(&::g_free) g_free = nullptr;". The leading :: selects the global
// declaration rather than the member of the same name, and decltype does not evaluate its operand,
// so no link-time reference to the library arises. The ALSA header defines the same macro if it
// comes first; keep both bodies identical, because the preprocessor accepts a redefinition only
// then.
#define TB_OPTLIB_SLOT(name) decltype(&::name) name = nullptr;

namespace tb::platform {

// Required and optional names both become slots here; the difference matters only during lookup.
// The gdk_ names are looked up through the GTK handle too, which works because dlsym also searches
// a library's dependencies.
struct GtkFunctions { TB_GTK_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };
// Every slot starts as nullptr, so the loader clears a table by assigning a fresh value such as
// GlibFunctions{}.
struct GlibFunctions { TB_GLIB_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };
struct GobjectFunctions { TB_GOBJECT_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };
struct PangoFunctions { TB_PANGO_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };

// The first call may open the whole trio under the load lock; later calls cost one atomic load.
// The reference is to the shared table, so a caller that keeps it sees the slots turn NULL after
// UnloadOptionalLibraries.
const GtkFunctions& Gtk();
// Opens the same group as Gtk(), so fetching just g_free through it loads GTK as well.
const GlibFunctions& Glib();
const GobjectFunctions& Gobject();
// Opens only the Pango group and leaves the GTK tables untouched.
const PangoFunctions& Pango();

// gtk_init with the program's argument count and vector (as kept by the
// program entry). Only when GtkUsable().
void InitGTK(int* argc, char*** argv);

// Wrappers standing in for GTK's type-checking cast macros: each calls one
// table function. Cast<T>(object, type) is GTK's G_TYPE_CHECK_INSTANCE_CAST.
GType GtkDialogType();
// Like the other type wrappers, it reads its slot directly without opening the group. GtkUsable()
// must have returned 1 beforehand, otherwise the call goes through a NULL pointer.
GType GtkWindowType();
GType GtkLabelType();
GType GtkMiscType();
GType GtkEntryType();
// GtkFileChooser is an interface, not a widget class; a file chooser dialog passes the cast
// because it implements it.
GType GtkFileChooserType();
GType GtkBoxType();
GType GtkContainerType();
// Also an interface; GtkEntry implements it, which is how an entry reaches
// gtk_editable_insert_text.
GType GtkEditableType();
GType GdkDrawableType();
GType GdkWindowObjectType();
GType GtkWidgetType();
GType GtkColorSelectionDialogType();
GType GtkColorSelectionType();
GType GtkScrolledWindowType();
GType GtkTreeViewType();
// An interface implemented by GtkListStore, so a list store can be passed where a tree model is
// expected.
GType GtkTreeModelType();
GType GtkListStoreType();
GType GtkFontSelectionDialogType();
// Goes through the GObject table and has the same precondition as the type wrappers. On a mismatch
// GObject logs a warning but still returns the pointer, so a non-null result does not prove the
// type.
GTypeInstance* CheckInstanceCast(void* object, GType type);

// Nothing ties T to the type argument, so the caller must pair them, as in Cast<GtkWindow>(dialog,
// GtkWindowType()).
template <class T>
T* Cast(void* object, GType type) {
    // The address stays the same: GObject instance structs begin with their parent's struct, down
    // to GTypeInstance, so changing the pointer type is enough.
    return reinterpret_cast<T*>(CheckInstanceCast(object, type));
}

}  // namespace tb::platform
