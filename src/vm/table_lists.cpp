/*
 * Builds new script tables from C++ vectors: both string overloads share one template, while
 * numbers go into a table sized beforehand.
 */
#include "vm/table_lists.h"

#include <algorithm>
#include <climits>

#include "vm/api.h"

namespace tb::vm {

namespace {

template <typename Text>
void PushTexts(ScriptState* L, const std::vector<Text>& items, int first) {
    NewTable(L);
    for (size_t i = 0; i < items.size(); ++i) {
        PushBytes(L, items[i].empty() ? "" : items[i].data(), items[i].size());  // an empty view may have no data
        // The value is on the top and the table just below it, at -2.
        RawSetIndex(L, -2, first + int(i));
    }
}

}  // namespace

void PushStringList(ScriptState* L, const std::vector<std::string_view>& items, int first) {
    PushTexts(L, items, first);
}

void PushStringList(ScriptState* L, const std::vector<std::string>& items, int first) { PushTexts(L, items, first); }

void PushNumberList(ScriptState* L, const std::vector<int32_t>& items, int first) {
    // Only the size hint is capped at INT_MAX, because it is passed as an int.
    NewSizedTable(L, int(std::min<size_t>(items.size(), INT_MAX)), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        PushNumber(L, items[i]);
        RawSetIndex(L, -2, first + int(i));
    }
}

}  // namespace tb::vm
