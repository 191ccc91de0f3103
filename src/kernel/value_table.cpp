/*
 * Builds a table value by appending entries, whose variant is then filled in place. Nothing
 * searches for an earlier entry, so adding the same key twice keeps both.
 */
#include "kernel/value_table.h"

namespace tb::kernel {

ValueTable::Entry& ValueTable::AddKey(std::string_view key) {
    Entry& e = entries_.emplace_back();
    e.key = key;
    return e;
}

ValueTable::Entry& ValueTable::AddItem() {
    Entry& e = entries_.emplace_back();
    // Keyed entries do not advance the counter: a key followed by two items gives the indices -1,
    // 0 and 1.
    e.index = items_++;
    return e;
}

void ValueTable::Number(std::string_view key, double value) { AddKey(key).value = value; }
void ValueTable::Text(std::string_view key, std::string_view value) { AddKey(key).value = std::string(value); }
void ValueTable::Id(std::string_view key, const ObjectID& id) { AddKey(key).value = id; }
ValueTable& ValueTable::Table(std::string_view key) { return AddKey(key).value.emplace<ValueTable>(); }

void ValueTable::ItemNumber(double value) { AddItem().value = value; }
void ValueTable::ItemText(std::string_view value) { AddItem().value = std::string(value); }
void ValueTable::ItemId(const ObjectID& id) { AddItem().value = id; }
ValueTable& ValueTable::ItemTable() { return AddItem().value.emplace<ValueTable>(); }

}  // namespace tb::kernel
