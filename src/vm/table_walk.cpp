/*
 * Turns a script table into a flat list of steps and builds a table back from a tree. The walk
 * recurses between Entries, which loops over one table, and Entry, which appends the steps of one
 * pair; they share the step list and the set of tables now open. A failure is recorded in the last
 * step, and false then unwinds every level. Building recurses in the same way between PushTree and
 * PushItem, and PushTableTree clears what a failed build left on the stack.
 */
#include "vm/table_walk.h"

#include <set>

#include "vm/api.h"
#include "vm/chunk.h"

namespace tb::vm {

namespace {

int AppendChunk(ScriptState*, const void* p, size_t size, void* data) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(p), size);
    return 0;
}

TableItem ItemAt(ScriptState* L, int idx) {
    TableItem item;
    if (GetValueType(L, idx) == TYPE_STRING) {
        item.kind = TableItem::kString;
        item.bytes.assign(GetStringAt(L, idx), StringLength(L, idx));
    } else if (GetValueType(L, idx) == TYPE_NUMBER) {
        item.number = GetNumberAt(L, idx);
    }
    return item;  // anything else: the number 0
}

class Walker {
public:
    Walker(ScriptState* L, int maxDepth, std::vector<TableStep>* steps) : L_(L), maxDepth_(maxDepth), steps_(steps) {}

    // The entries of the table at the absolute index idx and its kClose;
    // false when the walk stopped inside.
    bool Entries(int idx, int depth) {
        const void* self = GetPointerAt(L_, idx);
        // path_ holds the tables from the root down to this one. Each is taken out again once it
        // is closed, so a table shared by two keys is walked twice and not taken for a cycle.
        path_.insert(self);
        EnsureStackRoom(L_, 4);
        PushNil(L_);
        while (Next(L_, idx)) {
            const bool ok = Entry(depth);
            // On success the key stays for Next; on failure it goes as well, since the loop ends.
            SetStackTop(L_, ok ? -2 : -3);
            if (!ok) return false;
        }
        path_.erase(self);
        Add(TableStep::kClose);
        return true;
    }

private:
    // The entry with its key at -2 and value at -1.
    bool Entry(int depth) {
        const int keyType = GetValueType(L_, -2), valueType = GetValueType(L_, -1);
        // The key is tested first, so an unusable one ends the walk even when its value would be
        // left out.
        if (keyType != TYPE_NUMBER && keyType != TYPE_STRING) return Stop();
        if (valueType == TYPE_NIL || valueType == TYPE_BOOLEAN || valueType == TYPE_THREAD) return true;
        // The root has depth 0: with maxDepth 1 a table in it is walked, but one inside that stops
        // the walk. No kKey is added for a refused table.
        if (valueType == TYPE_TABLE && (depth + 1 > maxDepth_ || path_.count(GetPointerAt(L_, -1)) != 0))
            return Stop();
        Add(TableStep::kKey).item = ItemAt(L_, -2);
        if (valueType == TYPE_TABLE) {
            Add(TableStep::kOpen);
            return Entries(GetStackTop(L_), depth + 1);
        }
        if (valueType == TYPE_FUNCTION) {
            // The reference holds because nothing is added to the steps until the dump is done; a
            // further Add could move them.
            TableStep& step = Add(TableStep::kFunction);
            step.item.kind = TableItem::kFunction;
            step.error = DumpFunctionBytes(L_, -1, &step.item.bytes);
            return !step.error;
        }
        Add(TableStep::kValue).item = ItemAt(L_, -1);
        return true;
    }

    bool Stop() {
        Add(TableStep::kStop).error = ERR_WRONGUSAGE;
        return false;
    }

    TableStep& Add(TableStep::Kind kind) {
        TableStep& step = steps_->emplace_back();
        step.kind = kind;
        return step;
    }

    ScriptState* L_;
    int maxDepth_;
    std::vector<TableStep>* steps_;
    std::set<const void*> path_;
};

ErrorCode PushItem(ScriptState* L, const TableItem& item, const char* chunkName);

ErrorCode PushTree(ScriptState* L, const TableTree& tree, const char* chunkName) {
    EnsureStackRoom(L, 4);
    NewTable(L);
    for (const auto& [key, value] : tree.entries) {
        ErrorCode err = PushItem(L, key, chunkName);
        if (!err) err = PushItem(L, value, chunkName);
        if (err) return err;
        RawSetKey(L, -3);
    }
    return ERR_NONE;
}

ErrorCode PushItem(ScriptState* L, const TableItem& item, const char* chunkName) {
    switch (item.kind) {
    case TableItem::kNumber: PushNumber(L, item.number); return ERR_NONE;
    case TableItem::kString: PushBytes(L, item.bytes.data(), item.bytes.size()); return ERR_NONE;
    case TableItem::kTable:
        // A null table pointer stands for an empty table.
        if (!item.table) {
            NewTable(L);
            return ERR_NONE;
        }
        return PushTree(L, *item.table, chunkName);
    case TableItem::kFunction:
        // The loader's status is the error it raised.
        return static_cast<ErrorCode>(LoadChunkFromMemory(L, item.bytes.data(), item.bytes.size(), chunkName));
    }
    return ERR_NONE;
}

}  // namespace

void WalkTable(ScriptState* L, int idx, int maxDepth, std::vector<TableStep>* steps) {
    const int top = GetStackTop(L);
    if (idx < 0) idx = top + idx + 1;
    Walker(L, maxDepth, steps).Entries(idx, 0);
    SetStackTop(L, top);
}

ErrorCode PushTableTree(ScriptState* L, const TableTree& tree, const char* chunkName) {
    const int top = GetStackTop(L);
    const ErrorCode err = PushTree(L, tree, chunkName);
    if (err) SetStackTop(L, top);
    return err;
}

ErrorCode DumpFunctionBytes(ScriptState* L, int idx, std::string* out) {
    // Cleared first, because AppendChunk only adds to it and a refused value must leave it empty.
    out->clear();
    if (GetValueType(L, idx) != TYPE_FUNCTION || IsCFunction(L, idx)) return ERR_NOTBFUNC;
    // The dumper's status is the error it raised.
    return DumpFunction(L, idx, AppendChunk, out);
}

}  // namespace tb::vm
