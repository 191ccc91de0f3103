// A script table as a typed value: what an engine answers when a command
// returns a table (information records, lists of objects, the message table
// of an event handler). Keys are texts or list indices; values are numbers,
// texts (any bytes), object ids (the handle when set, else the number) or
// tables. The bindings push it as it is, in the order of its entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/object_registry.h"

namespace tb::kernel {

class ValueTable {
public:
    struct Entry;

    void Number(std::string_view key, double value);
    void Text(std::string_view key, std::string_view value);
    void Id(std::string_view key, const ObjectID& id);
    // A nested table under key; the reference stays valid until the next
    // entry is added to this table.
    ValueTable& Table(std::string_view key);

    // List items under the keys 0, 1, 2, ... in the order they are added.
    void ItemNumber(double value);
    void ItemText(std::string_view value);
    void ItemId(const ObjectID& id);
    ValueTable& ItemTable();

    const std::vector<Entry>& Entries() const { return entries_; }
    // The number of list items added.
    int32_t ItemCount() const { return items_; }

private:
    Entry& AddKey(std::string_view key);
    Entry& AddItem();

    std::vector<Entry> entries_;
    int32_t items_ = 0;
};

struct ValueTable::Entry {
    std::string key;     // the key, unless index >= 0
    int32_t index = -1;  // a list item's key
    std::variant<double, std::string, ObjectID, ValueTable> value;
};

}  // namespace tb::kernel
