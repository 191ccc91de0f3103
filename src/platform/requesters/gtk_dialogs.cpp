/*
 * Builds and runs the GTK 2 dialogs behind the requesters. RunRequesterDialog picks one function
 * by kind; that function reads its parameters from the mailbox, builds the dialog, runs it until
 * the user answers, stores the answer in the mailbox and destroys the dialog. A return of 0 means
 * cancelled or closed and -1 means that the dialog or its result could not be made; the message
 * dialog returns the number of the button. Texts enter GTK through Utf8 and come back through
 * ToLatin1, since the mailbox holds ISO-8859-1.
 */
#include "platform/requesters/gtk_dialogs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/errors.h"
#include "kernel/files/path_helpers.h"
#include "kernel/messages.h"
#include "platform/memory.h"
#include "platform/optional_libs_gtk.h"

namespace tb::platform {

namespace {

// GTK is reached through this table of function pointers instead of linked symbols, so a GTK call
// added here needs a slot in the table.
const GtkFunctions& G() { return Gtk(); }

// A mailbox text in UTF-8 for GTK; the unconverted text when the conversion
// fails.
class Utf8 {
public:
    // Only the pointer is kept, so the source text must outlive the object. Null is treated as an
    // empty text.
    explicit Utf8(const char* latin1) : original_(latin1 ? latin1 : "") {
        converted_ = Glib().g_convert(original_, -1, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
    }
    // GLib allocated the text, so it has to go back through g_free.
    ~Utf8() {
        if (converted_) Glib().g_free(converted_);
    }
    // A copy would hold the same converted_ pointer and free it a second time.
    Utf8(const Utf8&) = delete;
    Utf8& operator=(const Utf8&) = delete;
    // The pointer dies with the object, so callers keep the Utf8 in a local variable until GTK has
    // taken the text.
    const char* get() const { return converted_ ? converted_ : original_; }

private:
    const char* original_;
    gchar* converted_ = nullptr;
};

// A GTK text back in ISO-8859-1; unconverted when that fails.
std::string ToLatin1(const char* utf8) {
    if (!utf8) return {};
    gchar* c = Glib().g_convert(utf8, -1, "ISO-8859-1", "UTF-8", nullptr, nullptr, nullptr);
    // This happens for characters that ISO-8859-1 lacks, Greek letters for example: the caller
    // then gets the UTF-8 bytes as they are.
    if (!c) return utf8;
    std::string s = c;
    Glib().g_free(c);
    return s;
}

GtkWindow* AsWindow(GtkWidget* w) { return Cast<GtkWindow>(w, GtkWindowType()); }
GtkDialog* AsDialog(GtkWidget* w) { return Cast<GtkDialog>(w, GtkDialogType()); }
GtkBox* AsBox(GtkWidget* w) { return Cast<GtkBox>(w, GtkBoxType()); }
GtkContainer* AsContainer(GtkWidget* w) { return Cast<GtkContainer>(w, GtkContainerType()); }
GtkMisc* AsMisc(GtkWidget* w) { return Cast<GtkMisc>(w, GtkMiscType()); }
GtkFileChooser* AsChooser(GtkWidget* w) { return Cast<GtkFileChooser>(w, GtkFileChooserType()); }
GtkEntry* AsEntry(GtkWidget* w) { return Cast<GtkEntry>(w, GtkEntryType()); }

gboolean OnMapEvent(GtkWidget* widget, GdkEvent*, gpointer) {
    // The GDK window, and with it the X window id, exists only once the widget is realized. That
    // is why the parent relation is set up from the map event and not when the dialog is created.
    if (widget->window) {
        auto* drawable = Cast<GdkDrawable>(widget->window, GdkDrawableType());
        SetTransientForParent(G().gdk_x11_drawable_get_xid(drawable));
    }
    // FALSE lets GTK's own handling of the event go on.
    return FALSE;
}

// Must be called before RunDialog, which shows the dialog; a handler connected later would miss
// the first map event.
void AttachParent(GtkWidget* dialog, const RequesterMailbox& m) {
    if (!m.parentWindow) return;
    Gobject().g_signal_connect_data(dialog, "map-event", G_CALLBACK(OnMapEvent), nullptr, nullptr,
                                    static_cast<GConnectFlags>(0));
}

// The common start of the message, string and list dialogs; the others use ready-made GTK dialogs.
// The caller must destroy the result, and a null result becomes the -1 of the dialog function.
GtkWidget* NewDialog(const RequesterMailbox& m) {
    GtkWidget* d = G().gtk_dialog_new();
    if (!d) return nullptr;
    Utf8 title(m.title);
    G().gtk_window_set_title(AsWindow(d), title.get());
    G().gtk_window_set_modal(AsWindow(d), TRUE);
    G().gtk_window_set_resizable(AsWindow(d), FALSE);
    AttachParent(d, m);
    return d;
}

GtkWidget* ContentArea(GtkWidget* d) {
    // The slot is null when the loaded GTK does not have this accessor; the field of the dialog
    // structure then gives the same box. ActionArea does likewise.
    if (G().gtk_dialog_get_content_area) return G().gtk_dialog_get_content_area(AsDialog(d));
    return AsDialog(d)->vbox;
}

GtkWidget* ActionArea(GtkWidget* d) {
    if (G().gtk_dialog_get_action_area) return G().gtk_dialog_get_action_area(AsDialog(d));
    return AsDialog(d)->action_area;
}

// The common layout: [icon] [label above `below`] with the spacings of the
// message dialog.
void LayOut(GtkWidget* d, GtkWidget* icon, const char* text, GtkWidget* below) {
    Utf8 utf8(text);
    GtkWidget* label = G().gtk_label_new(utf8.get());
    // Without wrapping, the dialog becomes as wide as the longest line; line breaks within the
    // text still apply.
    G().gtk_label_set_line_wrap(Cast<GtkLabel>(label, GtkLabelType()), FALSE);
    G().gtk_misc_set_alignment(AsMisc(label), 0.0f, 0.0f);
    GtkWidget* hbox = G().gtk_hbox_new(FALSE, 12);
    GtkWidget* vbox = G().gtk_vbox_new(FALSE, 12);
    if (icon) {
        G().gtk_misc_set_alignment(AsMisc(icon), 0.5f, 0.0f);
        G().gtk_box_pack_start(AsBox(hbox), icon, FALSE, FALSE, 0);
    }
    G().gtk_box_pack_start(AsBox(vbox), label, FALSE, FALSE, 0);
    // The widget below the label takes up the spare room while the label keeps its natural size.
    // Once packed, the widgets belong to their containers, so destroying the dialog frees them
    // too.
    if (below) G().gtk_box_pack_start(AsBox(vbox), below, TRUE, TRUE, 0);
    G().gtk_box_pack_start(AsBox(hbox), vbox, TRUE, TRUE, 0);
    G().gtk_container_set_border_width(AsContainer(d), 5);
    G().gtk_container_set_border_width(AsContainer(hbox), 5);
    GtkWidget* content = ContentArea(d);
    G().gtk_box_set_spacing(AsBox(content), 14);
    G().gtk_box_pack_start(AsBox(content), hbox, FALSE, FALSE, 0);
    GtkWidget* action = ActionArea(d);
    G().gtk_container_set_border_width(AsContainer(action), 5);
    G().gtk_box_set_spacing(AsBox(action), 6);
}

int32_t RunDialog(GtkWidget* d) {
    // New widgets start hidden, so the whole tree must be shown. gtk_dialog_run then blocks in a
    // main loop of its own until a response arrives, while the dialog itself stays alive for
    // reading the answer.
    G().gtk_widget_show_all(d);
    return G().gtk_dialog_run(AsDialog(d));
}

// GTK_RESPONSE_NONE is -1 and would look like "dialog could not be made"; callers therefore turn
// both of these responses into 0.
bool Closed(int32_t response) {
    return response == GTK_RESPONSE_DELETE_EVENT || response == GTK_RESPONSE_NONE;
}

int32_t MessageDialog(RequesterMailbox& m) {
    GtkWidget* d = NewDialog(m);
    if (!d) return -1;
    GtkDialog* dialog = AsDialog(d);
    // The response numbers given to the buttons are the requester's results. The last button in
    // each set has 0, which is also what closing the window returns.
    switch (m.type) {
    case kButtonsOkCancel:
        G().gtk_dialog_add_button(dialog, "gtk-ok", 1);
        G().gtk_dialog_add_button(dialog, "gtk-cancel", 0);
        break;
    case kButtonsYesNo:
        G().gtk_dialog_add_button(dialog, "gtk-yes", 1);
        G().gtk_dialog_add_button(dialog, "gtk-no", 0);
        break;
    case kButtonsYesNoCancel:
        G().gtk_dialog_add_button(dialog, "gtk-yes", 1);
        G().gtk_dialog_add_button(dialog, "gtk-no", 2);
        G().gtk_dialog_add_button(dialog, "gtk-cancel", 0);
        break;
    case kButtonsOk:
        G().gtk_dialog_add_button(dialog, "gtk-ok", 0);
        break;
    default: {
        std::vector<std::string> parts;
        std::string all = m.buttons ? m.buttons : "";
        size_t start = 0;
        for (;;) {
            // Splits the text at each bar; the part after the last bar is added before the loop
            // ends, so even an empty text gives one part.
            const size_t bar = all.find('|', start);
            parts.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].empty()) continue;  // still counts for the numbering
            Utf8 label(parts[i].c_str());
            // "Save|Discard|Cancel" gives 1, 2 and 0. An empty part keeps its number: in "A||B|C"
            // the buttons return 1, 3 and 0.
            const int response = i + 1 == parts.size() ? 0 : static_cast<int>(i + 1);
            G().gtk_dialog_add_button(dialog, label.get(), response);
        }
        break;
    }
    }
    static const char* const kIcons[] = {nullptr, "gtk-dialog-info", "gtk-dialog-error",
                                         "gtk-dialog-warning", "gtk-dialog-question"};
    GtkWidget* icon = nullptr;
    // The range test guards the index into kIcons; 0 and unknown values show no icon.
    if (m.icon >= 1 && m.icon <= 4)
        icon = G().gtk_image_new_from_stock(kIcons[m.icon], static_cast<GtkIconSize>(6));
    LayOut(d, icon, m.text, nullptr);
    const int32_t r = RunDialog(d);
    G().gtk_widget_destroy(d);
    return Closed(r) ? 0 : r;
}

// The list owns both its nodes and the names they point to, so each name is freed before the nodes
// go.
void FreeNameList(GSList* list) {
    for (GSList* l = list; l; l = l->next) Glib().g_free(l->data);
    Glib().g_slist_free(list);
}

// A chooser given no folder opens in the current one. Left alone, GTK 2
// opens it on its "Recently Used" list, whose location field has no folder
// to complete names in: typing into it fails GTK's own tree-model
// assertions on every key.
void OpenInCurrentFolder(GtkFileChooser* chooser) {
    // With a null buffer getcwd allocates the string with malloc, hence free and not g_free. If
    // the folder cannot be determined, the chooser stays as it is.
    if (char* cwd = getcwd(nullptr, 0)) {
        G().gtk_file_chooser_set_current_folder(chooser, cwd);
        std::free(cwd);
    }
}

int32_t FileDialog(RequesterMailbox& m) {
    Utf8 title(m.title);
    const bool save = m.saveMode != 0;
    // Button labels and responses are passed in pairs, and a null pointer ends the list.
    GtkWidget* d = G().gtk_file_chooser_dialog_new(
        title.get(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        "gtk-cancel", GTK_RESPONSE_CANCEL, save ? "gtk-save" : "gtk-open", GTK_RESPONSE_ACCEPT,
        static_cast<const char*>(nullptr));
    if (!d) return -1;
    AttachParent(d, m);
    GtkFileChooser* chooser = AsChooser(d);
    // GTK then asks before an existing file is replaced, like the y/n question of the console
    // requester.
    if (save) G().gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (m.multiSelect) G().gtk_file_chooser_set_select_multiple(chooser, TRUE);
    // Two filters are offered, one for all files and one for the given extensions, and the second
    // is preselected. The chooser takes over both filter objects, so they are not released here.
    if (m.filter && *m.filter) {
        GtkFileFilter* all = G().gtk_file_filter_new();
        Utf8 allName(kernel::GetLocaleMessage(kernel::MSG_ALL));
        G().gtk_file_filter_set_name(all, allName.get());
        G().gtk_file_filter_add_pattern(all, "*");
        G().gtk_file_filter_add_pattern(all, "*.*");
        G().gtk_file_chooser_add_filter(chooser, all);
        GtkFileFilter* own = G().gtk_file_filter_new();
        Utf8 ownName(kernel::GetLocaleMessage(kernel::MSG_FILTER));
        G().gtk_file_filter_set_name(own, ownName.get());
        std::string list = m.filter;
        size_t start = 0;
        for (;;) {
            const size_t bar = list.find('|', start);
            std::string ext = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            // Extensions may come with or without their dot: ".txt|png" gives the patterns "*.txt"
            // and "*.png".
            if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
            const std::string pattern = "*." + ext;
            Utf8 p(pattern.c_str());
            G().gtk_file_filter_add_pattern(own, p.get());
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        G().gtk_file_chooser_add_filter(chooser, own);
        G().gtk_file_chooser_set_filter(chooser, own);
    }
    std::string initial = m.initialDir ? m.initialDir : "";
    if (m.initialFile && *m.initialFile) kernel::AddPart(initial, m.initialFile, kernel::kPathBufferSize);
    if (!initial.empty()) {
        Utf8 name(initial.c_str());
        // This both opens the folder of the given path and selects the entry in it.
        G().gtk_file_chooser_set_filename(chooser, name.get());
    } else {
        OpenInCurrentFolder(chooser);
    }
    const int32_t r = RunDialog(d);
    int32_t result = 0;
    if (r == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> names;
        if (m.multiSelect) {
            GSList* list = G().gtk_file_chooser_get_filenames(chooser);
            for (GSList* l = list; l; l = l->next) names.push_back(ToLatin1(static_cast<char*>(l->data)));
            FreeNameList(list);
        } else if (gchar* name = G().gtk_file_chooser_get_filename(chooser)) {
            names.push_back(ToLatin1(name));
            Glib().g_free(name);
        }
        // From here on the user has accepted, so a missing name or a failed allocation must be
        // told apart from cancelling.
        result = -1;
        if (!names.empty()) {
            const char* first = names[0].c_str();
            // The directory is taken from the first name and stands for all of them, because only
            // the file parts of the names are put into the block.
            const size_t dirLength = static_cast<size_t>(kernel::PathLastPart(first) - first);
            std::string block;
            for (const std::string& n : names) {
                // x.txt and y.txt give a block of 12 bytes, each name with its terminator; the
                // allocation of 13 adds the empty name that ends the list.
                block += kernel::FilePartEx(n.c_str());
                block.push_back('\0');
            }
            char* dir = static_cast<char*>(OSAlloc(dirLength + 1, 0));
            char* files = static_cast<char*>(OSAlloc(block.size() + 1, 0));
            if (dir && files) {
                std::memcpy(dir, first, dirLength);
                dir[dirLength] = '\0';
                std::memcpy(files, block.data(), block.size());
                files[block.size()] = '\0';
                // The mailbox fields are set only after both allocations have succeeded, so a
                // failed request leaves no half result. Whoever reads the mailbox then owns the
                // blocks.
                m.resultPath = dir;
                m.resultNames = files;
                m.resultCount = static_cast<uint32_t>(names.size());
                result = 1;
            } else {
                OSFree(dir);
                OSFree(files);
            }
        }
    }
    G().gtk_widget_destroy(d);
    return result;
}

int32_t PathDialog(RequesterMailbox& m) {
    Utf8 title(m.title);
    GtkWidget* d = G().gtk_file_chooser_dialog_new(
        title.get(), nullptr,
        m.saveMode ? GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "gtk-cancel", GTK_RESPONSE_CANCEL, "gtk-open", GTK_RESPONSE_ACCEPT,
        static_cast<const char*>(nullptr));
    if (!d) return -1;
    AttachParent(d, m);
    GtkFileChooser* chooser = AsChooser(d);
    if (m.initialDir && *m.initialDir) {
        Utf8 dir(m.initialDir);
        G().gtk_file_chooser_set_current_folder(chooser, dir.get());
    } else {
        OpenInCurrentFolder(chooser);
    }
    const int32_t r = RunDialog(d);
    int32_t result = 0;
    if (r == GTK_RESPONSE_ACCEPT) {
        // Stays -1 when the chooser has no name to give or the copy cannot be allocated.
        result = -1;
        if (gchar* name = G().gtk_file_chooser_get_filename(chooser)) {
            const std::string path = ToLatin1(name);
            Glib().g_free(name);
            if (char* copy = static_cast<char*>(OSAlloc(path.size() + 1, 0))) {
                std::memcpy(copy, path.c_str(), path.size() + 1);
                m.resultPath = copy;
                result = 1;
            }
        }
    }
    G().gtk_widget_destroy(d);
    return result;
}

// Numbers-only entries: re-insert the accepted characters with this
// handler blocked and drop the insertion as given.
void OnNumericInsert(GtkEditable* editable, gchar* text, gint length, gint* position, gpointer) {
    std::string accepted;
    // GTK passes a negative length for text that runs to its terminator.
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    for (size_t i = 0; i < n; ++i)
        if (NumericEntryChar(text[i])) accepted.push_back(text[i]);
    const GobjectFunctions& o = Gobject();
    const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC);
    auto* handler = reinterpret_cast<gpointer>(&OnNumericInsert);
    // The insertion below emits "insert-text" again; without the block this handler would call
    // itself endlessly. The match is by function alone, so the zero and null arguments are
    // ignored.
    o.g_signal_handlers_block_matched(editable, match, 0, 0, nullptr, handler, nullptr);
    if (!accepted.empty())
        G().gtk_editable_insert_text(editable, accepted.c_str(), static_cast<gint>(accepted.size()), position);
    o.g_signal_handlers_unblock_matched(editable, match, 0, 0, nullptr, handler, nullptr);
    // Stops the original insertion, which would otherwise add the unfiltered text as well.
    // position has already been advanced by the accepted characters, so the cursor lands after
    // them.
    o.g_signal_stop_emission_by_name(editable, "insert-text");
}

int32_t StringDialog(RequesterMailbox& m) {
    GtkWidget* d = NewDialog(m);
    if (!d) return -1;
    G().gtk_dialog_add_button(AsDialog(d), "gtk-ok", 1);
    G().gtk_dialog_add_button(AsDialog(d), "gtk-cancel", 0);
    GtkWidget* entry = G().gtk_entry_new();
    {
        Utf8 initial(m.defaultText);
        // The entry copies the text, so the converted string can be released at the end of this
        // block. The numeric handler is connected later, so it does not filter the default text.
        G().gtk_entry_set_text(AsEntry(entry), initial.get());
    }
    // The limit counts characters. After conversion to ISO-8859-1 each is one byte, so it also
    // bounds the length of the result.
    if (m.maxLength > 0) G().gtk_entry_set_max_length(AsEntry(entry), static_cast<gint>(m.maxLength));
    if (m.hidden) G().gtk_entry_set_visibility(AsEntry(entry), FALSE);
    if (m.type == kInputNumerical)
        Gobject().g_signal_connect_data(entry, "insert-text", G_CALLBACK(OnNumericInsert), nullptr,
                                        nullptr, static_cast<GConnectFlags>(0));
    LayOut(d, nullptr, m.text, entry);
    G().gtk_dialog_set_default_response(AsDialog(d), 1);
    const int32_t r = RunDialog(d);
    int32_t result = Closed(r) ? 0 : r;
    if (r == 1) {
        // GTK returns a pointer into the entry, so the text is copied before the dialog is
        // destroyed.
        const std::string text = ToLatin1(G().gtk_entry_get_text(AsEntry(entry)));
        if (m.outBuffer && m.outSize > 0) {
            // One byte is kept for the terminator: with outSize 8, at most 7 characters are
            // stored.
            const size_t n = text.size() < m.outSize ? text.size() : m.outSize - 1;
            std::memcpy(m.outBuffer, text.data(), n);
            m.outBuffer[n] = '\0';
            result = 1;
        } else {
            // There is nowhere to put the text, so the request counts as failed although OK was
            // pressed.
            result = -1;
        }
    }
    G().gtk_widget_destroy(d);
    return result;
}

int32_t ListDialog(RequesterMailbox& m) {
    // Set first, so that each way out without a chosen row reports -1.
    m.resultIndex = -1;
    GtkWidget* d = NewDialog(m);
    if (!d) return -1;
    G().gtk_dialog_add_button(AsDialog(d), "gtk-ok", 1);
    G().gtk_dialog_add_button(AsDialog(d), "gtk-cancel", 0);
    GtkWidget* scrolled = G().gtk_scrolled_window_new(nullptr, nullptr);
    G().gtk_scrolled_window_set_policy(Cast<GtkScrolledWindow>(scrolled, GtkScrolledWindowType()),
                                       GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
    GType column = G_TYPE_STRING;
    GtkListStore* store = G().gtk_list_store_newv(1, &column);
    GtkWidget* treeWidget = G().gtk_tree_view_new();
    GtkTreeView* tree = Cast<GtkTreeView>(treeWidget, GtkTreeViewType());
    G().gtk_tree_view_set_model(tree, Cast<GtkTreeModel>(store, GtkTreeModelType()));
    // The tree view holds its own reference. Dropping this one lets the store die with the view,
    // and it stays usable below for as long as the dialog exists.
    Gobject().g_object_unref(store);
    GtkCellRenderer* renderer = G().gtk_cell_renderer_text_new();
    // Column 0 is bound to the "markup" property, so the cell renderer parses each entry as Pango
    // markup. The entries must be escaped for that reason.
    GtkTreeViewColumn* col = G().gtk_tree_view_column_new_with_attributes(
        "unnamed", renderer, "markup", 0, static_cast<const char*>(nullptr));
    G().gtk_tree_view_append_column(tree, col);
    G().gtk_tree_view_set_headers_visible(tree, FALSE);
    G().gtk_widget_set_size_request(treeWidget, 250, 200);
    G().gtk_container_add(AsContainer(scrolled), treeWidget);
    int32_t count = 0;
    if (m.entries) {
        // An empty string ends the list, so an entry cannot itself be empty. count is the row to
        // insert at and, after the loop, the number of rows.
        for (const char* p = m.entries; *p; p += std::strlen(p) + 1, ++count) {
            Utf8 text(p);
            // An ampersand or angle bracket in an entry would otherwise be read as markup, and the
            // text would not appear as given.
            gchar* escaped = Glib().g_markup_escape_text(text.get(), -1);
            GtkTreeIter iter;
            G().gtk_list_store_insert(store, &iter, count);
            // The store copies the string, so it can be freed at once; -1 ends the list of column
            // and value pairs.
            G().gtk_list_store_set(store, &iter, 0, escaped, -1);
            Glib().g_free(escaped);
        }
    }
    LayOut(d, nullptr, m.text, scrolled);
    GtkTreeSelection* selection = G().gtk_tree_view_get_selection(tree);
    // Compared with the rows really added, so an index past the end selects nothing rather than
    // naming a row that does not exist.
    if (m.initialSelection >= 0 && m.initialSelection < count) {
        GtkTreePath* path = G().gtk_tree_path_new_from_indices(m.initialSelection, -1);
        G().gtk_tree_selection_select_path(selection, path);
        G().gtk_tree_view_scroll_to_cell(tree, path, nullptr, FALSE, 0.0f, 0.0f);
        G().gtk_tree_path_free(path);
    } else {
        G().gtk_tree_selection_unselect_all(selection);
    }
    const int32_t r = RunDialog(d);
    if (r == 1) {
        GtkTreeModel* model = nullptr;
        GtkTreeIter iter;
        // Fails when no row is selected; OK then still returns 1, but resultIndex remains -1.
        if (G().gtk_tree_selection_get_selected(selection, &model, &iter)) {
            GtkTreePath* path = G().gtk_tree_model_get_path(model, &iter);
            if (path) {
                // The list is flat, so the first index of the path is the row number. The array
                // belongs to the path and must be read before the path is freed.
                if (gint* indices = G().gtk_tree_path_get_indices(path)) m.resultIndex = indices[0];
                G().gtk_tree_path_free(path);
            }
        }
    }
    G().gtk_widget_destroy(d);
    return Closed(r) ? 0 : r;
}

int32_t FontDialog(RequesterMailbox& m) {
    Utf8 title(m.title);
    GtkWidget* d = G().gtk_font_selection_dialog_new(title.get());
    if (!d) return -1;
    AttachParent(d, m);
    auto* fsd = Cast<GtkFontSelectionDialog>(d, GtkFontSelectionDialogType());
    if (m.fontName && *m.fontName) {
        char preset[320];
        // GTK expects the family followed by the size, as in "Sans 12". A name too long for the
        // buffer is cut.
        std::snprintf(preset, sizeof preset, "%s %d", m.fontName, static_cast<int>(m.fontSize));
        Utf8 name(preset);
        G().gtk_font_selection_dialog_set_font_name(fsd, name.get());
    }
    const int32_t r = RunDialog(d);
    int32_t result = 0;
    // Apply ends the dialog and counts as acceptance, like OK.
    if ((r == GTK_RESPONSE_OK || r == GTK_RESPONSE_APPLY) && m.fontResult) {
        gchar* chosen = G().gtk_font_selection_dialog_get_font_name(fsd);
        if (chosen) {
            FontRequestResult& f = *m.fontResult;
            const std::string full = chosen;
            // A first reading without Pango: "DejaVu Sans Bold 12" splits at the last blank into
            // "DejaVu Sans Bold" and 12. The style word stays in the family, and slant and weight
            // keep their plain values.
            const size_t blank = full.rfind(' ');
            std::string family = blank == std::string::npos ? full : full.substr(0, blank);
            f.size = blank == std::string::npos ? 0 : std::atoi(full.c_str() + blank + 1);
            f.slant = 0;
            f.weight = MapPangoWeight(400);
            if (OptionalLibraryLoaded(kLibPango)) {
                const PangoFunctions& p = Pango();
                // Pango separates the style words: the same example gives the family "DejaVu Sans"
                // and weight 700, which maps to 200. The size from the first reading is kept.
                if (PangoFontDescription* desc = p.pango_font_description_from_string(chosen)) {
                    // The family text belongs to desc, so it is copied into the string before desc
                    // is freed.
                    if (const char* fam = p.pango_font_description_get_family(desc)) family = fam;
                    const PangoStyle style = p.pango_font_description_get_style(desc);
                    f.slant = style == PANGO_STYLE_ITALIC ? 100 : style == PANGO_STYLE_OBLIQUE ? 110 : 0;
                    f.weight = MapPangoWeight(p.pango_font_description_get_weight(desc));
                    p.pango_font_description_free(desc);
                }
            }
            const std::string latin1 = ToLatin1(family.c_str());
            std::snprintf(f.name, sizeof f.name, "%s", latin1.c_str());
            f.reserved1 = f.reserved2 = f.reserved3 = 0;
            // Derived from the mapped values, not Pango's own: 180, 200 and 205 come from the
            // Pango weights 600, 700 and 800.
            f.bold = (f.weight == 180 || f.weight == 200 || f.weight == 205) ? 1 : 0;
            f.italic = (f.slant == 100 || f.slant == 110) ? 1 : 0;
            Glib().g_free(chosen);
            result = 1;
        }
    }
    G().gtk_widget_destroy(d);
    return result;
}

int32_t ColourDialog(RequesterMailbox& m) {
    Utf8 title(m.title);
    GtkWidget* d = G().gtk_color_selection_dialog_new(title.get());
    if (!d) return -1;
    AttachParent(d, m);
    auto* csd = Cast<GtkColorSelectionDialog>(d, GtkColorSelectionDialogType());
    // As in ContentArea, a null slot means that the loaded GTK has no accessor, and the structure
    // field is used.
    GtkWidget* selWidget = G().gtk_color_selection_dialog_get_color_selection
                               ? G().gtk_color_selection_dialog_get_color_selection(csd)
                               : csd->colorsel;
    auto* sel = Cast<GtkColorSelection>(selWidget, GtkColorSelectionType());
    if (m.initialColour != -1) {
        const uint32_t c = static_cast<uint32_t>(m.initialColour);
        // GDK has 16 bits per channel, so each 8-bit value moves to the high byte: 0xFF8000
        // becomes red 0xFF00, green 0x8000 and blue 0.
        GdkColor colour{0, static_cast<guint16>(((c >> 16) & 0xFF) << 8),
                        static_cast<guint16>(((c >> 8) & 0xFF) << 8), static_cast<guint16>((c & 0xFF) << 8)};
        G().gtk_color_selection_set_current_color(sel, &colour);
    }
    const int32_t r = RunDialog(d);
    int32_t result = 0;
    if (r == GTK_RESPONSE_OK) {
        GdkColor colour{};
        G().gtk_color_selection_get_current_color(sel, &colour);
        // Takes the high byte of each channel, the reverse of the step above, so a starting colour
        // the user leaves alone comes back unchanged.
        m.resultColour = static_cast<int32_t>(((colour.red >> 8) << 16) | ((colour.green >> 8) << 8) |
                                              (colour.blue >> 8));
        result = 1;
    }
    G().gtk_widget_destroy(d);
    return result;
}

}  // namespace

int32_t MapPangoWeight(int32_t weight) {
    switch (weight) {
    case 100: return 0;
    case 200: return 40;
    case 300: return 50;
    case 380: return 75;
    case 500: return 100;
    case 600: return 180;
    case 700: return 200;
    case 800: return 205;
    case 900: return 210;
    case 1000: return 215;
    // Covers 400 and each value without a case of its own. There is no rounding to the nearest
    // weight: 750 gives 80, not 200.
    default: return 80;
    }
}

int32_t RunRequesterDialog(uint32_t kind, RequesterMailbox& m) {
    switch (kind) {
    case kReqMessage: return MessageDialog(m);
    case kReqFile: return FileDialog(m);
    case kReqPath: return PathDialog(m);
    case kReqString: return StringDialog(m);
    case kReqList: return ListDialog(m);
    case kReqFont: return FontDialog(m);
    case kReqColour: return ColourDialog(m);
    // An unknown kind is reported like a dialog that could not be made, and the mailbox stays
    // untouched.
    default: return -1;
    }
}

}  // namespace tb::platform
