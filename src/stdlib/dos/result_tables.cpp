/*
 * Turns the dos library's attribute records and name lists into tables of named fields. The three
 * record tables start with the fields AddAttributeFields puts in and then add their own.
 */
#include "stdlib/dos/result_tables.h"

namespace tb::stdlib::dos {

void AddAttributeFields(const AttributeFields& fields, kernel::ValueTable* table) {
    table->Number("type", double(fields.type));
    // A record with a type other than 0 gets no "size" field at all, rather than a size of 0.
    if (fields.type == 0) table->Number("size", double(fields.size));
    table->Number("flags", double(fields.flags));
    table->Text("time", fields.time);
    table->Text("lastaccesstime", fields.lastAccessTime);
}

kernel::ValueTable FileAttributesTable(const FileAttributesResult& attributes) {
    kernel::ValueTable t;
    AddAttributeFields(attributes.fields, &t);
    t.Text("path", attributes.path);
    t.Number("streaming", attributes.streaming);
    t.Number("noseek", attributes.noSeek);
    return t;
}

kernel::ValueTable PathAttributesTable(const PathAttributes& attributes) {
    kernel::ValueTable t;
    AddAttributeFields(attributes.fields, &t);
    t.Text("path", attributes.path);
    t.Number("virtual", attributes.isVirtual ? 1 : 0);
    return t;
}

kernel::ValueTable DirectoryEntryTable(const DirectoryEntry& entry) {
    kernel::ValueTable t;
    AddAttributeFields(entry.fields, &t);
    t.Text("name", entry.name);
    return t;
}

kernel::ValueTable NameListTable(const std::vector<std::string>& names) {
    kernel::ValueTable t;
    for (const std::string& name : names) t.ItemText(name);
    // The closing item goes in even for an empty list, so the table then holds just that one item.
    t.ItemText("");
    return t;
}

}  // namespace tb::stdlib::dos
