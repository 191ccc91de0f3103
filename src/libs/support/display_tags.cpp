/*
 * Reads the display tag table into a plain DisplayTags value, which the layer engine judges
 * afterwards. ReadDisplayTags collects the fields and keeps reading errors in the value instead of
 * raising them, with the filter list copied entry by entry through ReadFilterList, ReadFilterEntry
 * and ReadFilterArg. An engine call then resolves the value, and FinishDisplayTags, which has to
 * come last, raises or returns the outcome. ParseDisplayTags and CmdSetDrawTagsDefault run these
 * three steps in one go. The error argument and its number are shared state, so they are saved
 * before the reading and put back after it.
 */
#include "libs/support/display_tags.h"

#include <array>
#include <string>
#include <utility>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "libs/support/layer_args.h"
#include "libs/support/protected_read.h"
#include "libs/support/table_key_reader.h"
#include "scene/layers/filter_tag_entries.h"
#include "scene/layers/filters.h"
#include "scene/layers/layer.h"
#include "scene/layers/tag_defaults.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using layers::LayerStyle;
using layers::TransformRecord;

namespace {

// Pushes t[key] (t at absolute index tableIndex).
void PushField(vm::ScriptState* L, int tableIndex, const char* key) {
    // The key is replaced by its value, so the stack grows by one slot. The table index has to be
    // absolute because a negative one would point elsewhere once the key is pushed.
    vm::PushString(L, key);
    vm::GetTable(L, tableIndex);
}

// A string that converts to a number counts too, so "12" passes and "abc" does not.
bool IsNumberValue(vm::ScriptState* L, int idx) {
    const int type = vm::GetValueType(L, idx);
    return type == vm::TYPE_NUMBER || (type == vm::TYPE_STRING && vm::IsNumber(L, idx));
}

// A number value of an entry's key (left on the stack, as the name is: a
// level's error names the stack slot of the argument it reads).
layers::FilterEntryNumber ReadEntryNumber(vm::ScriptState* L, int e, const char* key) {
    PushField(L, e, key);
    const int idx = vm::GetStackTop(L);
    layers::FilterEntryNumber n;
    if (vm::GetValueType(L, idx) == vm::TYPE_NIL) n.kind = layers::FilterEntryNumber::kAbsent;
    else if (!IsNumberValue(L, idx)) n.kind = layers::FilterEntryNumber::kOther;
    else n = {layers::FilterEntryNumber::kNumber, vm::GetNumberAt(L, idx)};
    return n;
}

// One argument value (at absolute index v), read as a plain number and as
// a level; the level reading leaves the error arguments as they were.
layers::FilterArgValue ReadFilterArg(vm::ScriptState* L, int v) {
    layers::FilterArgValue a;
    a.isNumber = IsNumberValue(L, v);
    if (a.isNumber) a.plain = vm::GetNumberAt(L, v);
    // A failed level reading changes the shared error argument and number. Both are saved first,
    // the number the reading left is kept in levelNumArg, and only then are they restored;
    // restoring earlier would lose levelNumArg.
    const std::string savedArg = tb::GetErrorArg();
    const int32_t savedNumArg = tb::GetErrorNumArg();
    a.levelError = ReadProtected(L, [&] { a.level = kernel::GetNumOrPercentArg(L, v, 255, 0, nullptr); });
    a.levelNumArg = tb::GetErrorNumArg();
    tb::SetErrorArg(savedArg.c_str());
    tb::SetErrorNumArg(savedNumArg);
    return a;
}

// One entry of the filters table (at absolute index e) as it is written.
void ReadFilterEntry(vm::ScriptState* L, int e, layers::FilterEntryValues* out) {
    PushField(L, e, "name");
    const int nameIdx = vm::GetStackTop(L);
    const int nameType = vm::GetValueType(L, nameIdx);
    if (nameType == vm::TYPE_STRING) {
        out->nameKind = layers::FilterEntryValues::kName;
        out->name = vm::GetStringAt(L, nameIdx);
    } else if (nameType != vm::TYPE_NIL) {
        out->nameKind = layers::FilterEntryValues::kNotAString;
    }
    out->disable = ReadEntryNumber(L, e, "disable");
    out->priority = ReadEntryNumber(L, e, "priority");
    PushField(L, e, "args");
    const int argsIdx = vm::GetStackTop(L);
    const int argsType = vm::GetValueType(L, argsIdx);
    out->argsGiven = argsType != vm::TYPE_NIL;
    if (out->argsGiven && argsType != vm::TYPE_TABLE) {
        // Recorded rather than raised, so that the engine can report it when this entry's turn
        // comes.
        out->argsError = {.code = ERR_TABEXPECTED2, .arg = "args", .numArg = tb::GetErrorNumArg(), .raised = true};
    } else if (out->argsGiven) {
        // Arguments are numbered from 0 and end at the first nil or after kMaxFilterArgs. With
        // values at 0, 1 and 3 only the first two are taken. Each pass drops its own value, so
        // every argument is read from the same slot.
        for (int given = 0; given < layers::kMaxFilterArgs; ++given) {
            vm::RawGetIndex(L, argsIdx, given);
            const int v = vm::GetStackTop(L);
            if (vm::GetValueType(L, v) == vm::TYPE_NIL) {
                vm::SetStackTop(L, -2);
                break;
            }
            out->args.push_back(ReadFilterArg(L, v));
            vm::SetStackTop(L, -2);
        }
    }
}

// The "filters" key of the tag table: every entry as written, up to the
// first that is no table; the layer engine judges them in order.
void ReadFilterList(vm::ScriptState* L, int tab, layers::DisplayTags* out) {
    vm::EnsureStackRoom(L, 10);
    // Slots are counted from here: with top 3 the list is in slot 4, an entry in 5, its name,
    // disable, priority and args in 6 to 9, and a filter argument in 10.
    const int top = vm::GetStackTop(L);
    PushField(L, tab, "filters");
    const int ft = vm::GetStackTop(L);
    const int type = vm::GetValueType(L, ft);
    layers::FilterListValues list;
    list.numArg = tb::GetErrorNumArg();
    list.present = type != vm::TYPE_NIL;
    list.isTable = type == vm::TYPE_TABLE;
    for (int entry = 0; list.isTable; ++entry) {
        vm::RawGetIndex(L, ft, entry);
        const int e = vm::GetStackTop(L);
        const int entryType = vm::GetValueType(L, e);
        if (entryType == vm::TYPE_NIL) break;
        // Added before the type check so that a bad entry is still in the list, marked with
        // isTable false, and the engine meets it after the good ones before it.
        layers::FilterEntryValues& values = list.entries.emplace_back();
        if (entryType != vm::TYPE_TABLE) {
            values.isTable = false;
            break;
        }
        // The entry is filled through a reference, so what was read before an error stays in it.
        // The error ends the list, as entries after it are not looked at.
        values.readError = ReadProtected(L, [&] { ReadFilterEntry(L, e, &values); });
        if (values.readError.code) break;
        // Drops the entry and the values ReadFilterEntry left above it, so the next entry lands in
        // the same slot and the stack does not grow with the length of the list.
        vm::SetStackTop(L, ft);
    }
    vm::SetStackTop(L, top);
    if (!list.present) return;
    out->filtersPresent = true;
    layers::FilterJudgement j = layers::JudgeFilterEntries(list);
    out->filters = std::move(j.entries);
    out->filtersError = j.error;
    // The error arguments as reading the entries one by one left them.
    tb::SetErrorNumArg(j.error.code ? j.error.numArg : j.numArg);
    if (j.error.code) tb::SetErrorArg(j.error.arg.c_str());
}

}  // namespace

void ReadDisplayTags(vm::ScriptState* L, int argIndex, layers::DisplayTags* out) {
    *out = layers::DisplayTags{};
    out->argIndex = argIndex;
    const int top = vm::GetStackTop(L);
    // Tags count only as the last argument. For argIndex 3, a table with top 3 sets isTable, a
    // table with a fourth argument after it sets neither flag, and another value there sets
    // notTable even if more arguments follow. With top 2 both stay false.
    out->isTable = top == argIndex && argIndex >= 1 && vm::GetValueType(L, argIndex) == vm::TYPE_TABLE;
    out->notTable = top >= argIndex && argIndex >= 1 && vm::GetValueType(L, argIndex) != vm::TYPE_TABLE;
    if (!out->isTable) return;
    vm::EnsureStackRoom(L, 8);
    const int tab = argIndex;
    // The errors kept for later leave the error arguments as they were.
    const std::string savedArg = tb::GetErrorArg();
    const int32_t savedNumArg = tb::GetErrorNumArg();
    const TableKeyReader r{L, tab};

    ReadKey(L, &out->transform, [&](std::array<double, 4>* v) {
        return kernel::GetFieldRect(L, tab, "transform", v->data(), nullptr);
    });
    r.Doubles({{"scalex", &out->scaleX}, {"scaley", &out->scaleY}});
    r.Nums({{"width", &out->width}, {"height", &out->height}});
    r.Double("rotate", &out->rotate);
    r.Num("smoothscale", &out->smoothScale);
    r.Doubles({{"anchorx", &out->anchorX}, {"anchory", &out->anchorY}});
    r.Num("hidden", &out->hidden);
    r.Level("transparency", 1, &out->transparency);
    r.Level("tint", 1, &out->tint);
    r.Integer("tintcolor", &out->tintColor);
    ReadKey(L, &out->insertPosition, [&](int32_t* v) {
        uint32_t insert = 0;
        const int32_t found = GetFieldLayer(L, tab, "insertpos", &insert, nullptr);
        *v = static_cast<int32_t>(insert);
        return found;
    });
    r.Num("shadow", &out->shadow);
    r.Integer("shadowcolor", &out->shadowColor);
    r.Nums({{"shadowdir", &out->shadowDirection}, {"shadowsize", &out->shadowSize}});
    r.Doubles({{"shadowradius", &out->shadowRadius}, {"shadowsigma", &out->shadowSigma}});
    r.Num("border", &out->border);
    r.Integer("bordercolor", &out->borderColor);
    r.Num("bordersize", &out->borderSize);
    ReadFilterList(L, tab, out);
    // A nil name is skipped here, which leaves out->name as the reset at the start made it.
    if (r.TypeOf("name") != vm::TYPE_NIL) {
        ReadKey(L, &out->name, [&](std::string* v) {
            // One byte more than a name may have, to tell a long name from a
            // full one.
            char name[layers::kLayerStyleNameSize + 1];
            const int32_t found = kernel::GetFieldStr(L, tab, "name", name, sizeof name, nullptr);
            if (found) *v = name;
            return found;
        });
    }
    tb::SetErrorArg(savedArg.c_str());
    tb::SetErrorNumArg(savedNumArg);
}

uint32_t FinishDisplayTags(vm::ScriptState* L, const layers::DisplayTags& tags, ErrorCode err) {
    return RaiseIfRead(L, err, tags.reported);
}

ErrorCode ParseDisplayTags(vm::ScriptState* L, int argIndex, int32_t sourceWidth, int32_t sourceHeight,
                           int32_t width, int32_t height, int32_t smoothDefault, TransformRecord* t, LayerStyle* s,
                           uint32_t flags) {
    // The sizes are already known here, so reading, resolving and finishing follow each other
    // directly. The same tags object must go through all three, since FinishDisplayTags looks at
    // its reported member.
    layers::DisplayTags tags;
    ReadDisplayTags(L, argIndex, &tags);
    const ErrorCode err = layers::ResolveDisplayTags(
        tags, {sourceWidth, sourceHeight, width, height, smoothDefault, flags}, t, s);
    return static_cast<ErrorCode>(FinishDisplayTags(L, tags, err));
}

uint32_t CmdSetDrawTagsDefault(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // ReadDisplayTags only notes a value that is no table and raises nothing, so the type is
    // checked before it.
    vm::CheckTable(L, 1);
    layers::DisplayTags tags;
    ReadDisplayTags(L, 1, &tags);
    return FinishDisplayTags(L, tags, layers::SetDisplayTagDefaults(tags));
}

}  // namespace tb::libs
