/*
 * Turns a typed value table into a script table. PushValueTable makes an empty table and
 * FillValueTable stores the entries in it; a nested table goes back through PushValueTable, so the
 * recursion is as deep as the nesting.
 */
#include "libs/support/value_table.h"

#include <type_traits>

#include "vm/api.h"

namespace tb::libs {

void PushValueTable(vm::ScriptState* L, const kernel::ValueTable& t) {
    vm::NewTable(L);
    FillValueTable(L, -1, t);
}

void FillValueTable(vm::ScriptState* L, int idx, const kernel::ValueTable& t) {
    // The pushes below would shift a relative index, so it is made absolute first: with three
    // slots in use, -1 becomes 3 - 1 + 1 = 3. Indices at or below REGISTRY_INDEX do not count from
    // the top and stay as they are.
    if (idx < 0 && idx > vm::REGISTRY_INDEX) idx = vm::GetStackTop(L) + idx + 1;
    vm::EnsureStackRoom(L, 4);
    for (const kernel::ValueTable::Entry& e : t.Entries()) {
        // A negative index marks an entry stored under its string key. The key must lie below the
        // value when RawSetKey runs, so it is pushed first.
        if (e.index < 0) vm::PushBytes(L, e.key.data(), e.key.size());
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, double>) {
                    vm::PushNumber(L, v);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    vm::PushBytes(L, v.data(), v.size());
                } else if constexpr (std::is_same_v<T, kernel::ObjectID>) {
                    // An object with a handle goes out as a pointer, one without as its number.
                    if (v.handle) vm::PushPointer(L, v.handle);
                    else vm::PushNumber(L, v.id);
                } else {
                    PushValueTable(L, v);
                }
            },
            e.value);
        if (e.index < 0) vm::RawSetKey(L, idx);
        else vm::RawSetIndex(L, idx, e.index);
    }
}

}  // namespace tb::libs
