// The table of loaded plug-ins that GetPlugins and GetVersion return.
#include "plugin/script_plugins.h"

namespace tb::plugin {

namespace {

// A text the plug-in left null is stored as an empty string, so the table's Text call never gets a
// null pointer.
void Text(kernel::ValueTable* t, const char* key, const char* value) { t->Text(key, value ? value : ""); }

}  // namespace

// Builds one item per loaded plug-in, in list order. LoadedPlugins returns only nodes that have a
// handle, which is why the handle is dereferenced without a check here; a deferred plug-in does
// not appear.
kernel::ValueTable LoadedPluginTable() {
    kernel::ValueTable list;
    for (const PluginNode* n : LoadedPlugins()) {
        const PluginRecord* r = n->handle->record;
        kernel::ValueTable& t = list.ItemTable();
        t.Number("version", r->version);
        t.Number("revision", r->revision);
        t.Number("capabilities", r->caps);
        Text(&t, "name", r->name);
        Text(&t, "modulename", r->modulename);
        Text(&t, "author", r->author);
        Text(&t, "description", r->description);
        Text(&t, "copyright", r->copyright);
        Text(&t, "url", r->url);
        Text(&t, "date", r->date);
        Text(&t, "settings", r->settings);
        Text(&t, "helpfile", r->helpfile);
        t.Number("disabled", int32_t(r->disabled));
        // Taken from the node, not the record, so it cannot be null and needs no Text helper.
        t.Text("path", n->path.c_str());
        kernel::ValueTable& types = t.Table("filetypes");
        // The filetypes table is requested before this loop, so a plug-in that declared no types
        // still gets one.
        for (const tbPluginFileType* f = r->fileTypes; f; f = f->next) {
            kernel::ValueTable& type = types.ItemTable();
            type.Number("type", f->type);
            Text(&type, "name", f->name);
            Text(&type, "extensions", f->extensions);
            Text(&type, "mimetype", f->mimetype);
            type.Number("formatid", f->formatid);
            type.Number("flags", f->flags);
        }
    }
    return list;
}

}  // namespace tb::plugin
