#include "libs/support/display_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "libs/support/layer_args.h"
#include "scene/layers/filters.h"
#include "scene/layers/layer.h"
#include "scene/layers/tag_defaults.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::libs {

using layers::LayerStyle;
using layers::TransformRecord;

namespace {

// Pushes t[key] (t at absolute index tableIndex).
void PushField(vm::ScriptState* L, int tableIndex, const char* key) {
    vm::PushString(L, key);
    vm::GetTable(L, tableIndex);
}

bool FieldPresent(vm::ScriptState* L, int tableIndex, const char* key) {
    PushField(L, tableIndex, key);
    const bool present = vm::GetValueType(L, -1) != vm::TYPE_NIL;
    vm::SetStackTop(L, -2);
    return present;
}

bool IsNumberValue(vm::ScriptState* L, int idx) {
    const int type = vm::GetValueType(L, idx);
    return type == vm::TYPE_NUMBER || (type == vm::TYPE_STRING && vm::IsNumber(L, idx));
}

}  // namespace

namespace {

// Runs one read of a tag field protected: an error it raises is kept, with
// the error arguments it set, instead of unwinding the command.
template <class Read>
layers::TagReadError ReadProtected(vm::ScriptState* L, Read&& read) {
    const int top = vm::GetStackTop(L);
    auto body = [](vm::ScriptState*, void* data) { (*static_cast<Read*>(data))(); };
    const uint32_t code = vm::RunProtected(L, body, &read, vm::SaveStack(L, L->top), 0);
    layers::TagReadError e;
    if (code) {
        vm::SetStackTop(L, top);
        e.code = static_cast<ErrorCode>(code);
        e.arg = tb::GetErrorArg();
        e.numArg = tb::GetErrorNumArg();
        e.raised = true;
    }
    return e;
}

// A field read by a kernel option-table reader (it returns 1 when present).
template <class T, class Reader>
void ReadField(vm::ScriptState* L, layers::TagField<T>* field, Reader&& reader) {
    field->error = ReadProtected(L, [&] { field->present = reader(&field->value) != 0; });
    if (field->error.code) field->present = false;
}

void ReadNum(vm::ScriptState* L, int tab, const char* key, layers::TagField<int32_t>* f) {
    ReadField(L, f, [&](int32_t* v) { return kernel::GetFieldNum(L, tab, key, v, nullptr); });
}
void ReadInteger(vm::ScriptState* L, int tab, const char* key, layers::TagField<uint32_t>* f) {
    ReadField(L, f, [&](uint32_t* v) { return kernel::GetFieldInteger(L, tab, key, v, nullptr); });
}
void ReadDouble(vm::ScriptState* L, int tab, const char* key, layers::TagField<double>* f) {
    ReadField(L, f, [&](double* v) { return kernel::GetFieldDouble(L, tab, key, v, nullptr); });
}
void ReadLevel(vm::ScriptState* L, int tab, const char* key, layers::TagField<double>* f) {
    ReadField(L, f, [&](double* v) {
        int32_t wasPercent = 0;
        return kernel::GetFieldPercent(L, tab, key, 255, 1, v, &wasPercent, nullptr);
    });
}

// One entry of the filters table (at absolute index e) appended to the
// list: 0 or the error that ends the list (raised ones come through
// ReadProtected).
ErrorCode ReadFilterEntry(vm::ScriptState* L, int e, int entryIndex, std::vector<layers::FilterTagEntry>* list) {
    PushField(L, e, "name");
    const int nameIdx = vm::GetStackTop(L);
    if (vm::GetValueType(L, nameIdx) == vm::TYPE_NIL) {
        kernel::SetErrorArg(std::to_string(entryIndex).c_str());
        return ERR_NOFILTERNAME;
    }
    if (vm::GetValueType(L, nameIdx) != vm::TYPE_STRING) {
        kernel::SetErrorArg("name");
        return ERR_STRTABLEARG;
    }
    const char* name = vm::GetStringAt(L, nameIdx);
    const int32_t number = layers::FindFilterByName(name);
    if (number < 0) {
        kernel::SetErrorArg(name);
        return ERR_UNKNOWNFILTER;
    }
    list->push_back({.number = number, .complete = false});
    const size_t at = list->size() - 1;
    const int32_t count = std::min(layers::FilterArgCount(number), layers::kMaxFilterArgs);

    PushField(L, e, "disable");
    const int disableIdx = vm::GetStackTop(L);
    if (vm::GetValueType(L, disableIdx) != vm::TYPE_NIL) {
        if (!IsNumberValue(L, disableIdx)) {
            kernel::SetErrorArg("disable");
            return ERR_NUMTABLEARG;
        }
        if (kernel::TruncateToInt32(vm::GetNumberAt(L, disableIdx)) != 0) {
            (*list)[at].disable = true;
            (*list)[at].complete = true;
            return ERR_NONE;
        }
    }

    PushField(L, e, "priority");
    const int priorityIdx = vm::GetStackTop(L);
    if (vm::GetValueType(L, priorityIdx) != vm::TYPE_NIL) {
        if (!IsNumberValue(L, priorityIdx)) {
            kernel::SetErrorArg("priority");
            return ERR_NUMTABLEARG;
        }
        (*list)[at].priority = kernel::TruncateToInt32(vm::GetNumberAt(L, priorityIdx));
    }

    PushField(L, e, "args");
    const int argsIdx = vm::GetStackTop(L);
    const int argsType = vm::GetValueType(L, argsIdx);
    if (argsType != vm::TYPE_NIL) {
        if (argsType != vm::TYPE_TABLE) {
            kernel::SetErrorArg("args");
            vm::RaiseError(L, ERR_TABEXPECTED2);
        }
        for (int given = 0; given < count; ++given) {
            vm::RawGetIndex(L, argsIdx, given);
            const int v = vm::GetStackTop(L);
            if (vm::GetValueType(L, v) == vm::TYPE_NIL) {
                vm::SetStackTop(L, -2);
                break;
            }
            double value;
            if (layers::FilterArgIsLevel(number, given)) {
                value = kernel::GetNumOrPercentArg(L, v, 255, 0, nullptr);
            } else {
                if (!IsNumberValue(L, v)) {
                    kernel::SetErrorArg("args");
                    return ERR_NUMTABLEARG;
                }
                value = vm::GetNumberAt(L, v);
            }
            (*list)[at].values[given] = value;
            (*list)[at].given = given + 1;
            vm::SetStackTop(L, -2);
        }
    }
    (*list)[at].complete = true;
    return ERR_NONE;
}

// The "filters" key of the tag table: the entries in order, up to the first
// that fails, and that failure.
void ReadFilterList(vm::ScriptState* L, int tab, layers::DisplayTags* out) {
    vm::EnsureStackRoom(L, 10);
    const int top = vm::GetStackTop(L);
    PushField(L, tab, "filters");
    const int ft = vm::GetStackTop(L);
    const int type = vm::GetValueType(L, ft);
    if (type == vm::TYPE_NIL) {
        vm::SetStackTop(L, top);
        return;
    }
    out->filtersPresent = true;
    ErrorCode err = ERR_NONE;
    if (type != vm::TYPE_TABLE) {
        kernel::SetErrorArg("filters");
        err = ERR_TABEXPECTED2;
    }
    for (int entry = 0; !err; ++entry) {
        vm::RawGetIndex(L, ft, entry);
        const int e = vm::GetStackTop(L);
        const int entryType = vm::GetValueType(L, e);
        if (entryType == vm::TYPE_NIL) break;
        if (entryType != vm::TYPE_TABLE) {
            kernel::SetErrorArg("filters");
            err = ERR_TABEXPECTED2;
            break;
        }
        layers::TagReadError raised = ReadProtected(L, [&] { err = ReadFilterEntry(L, e, entry, &out->filters); });
        if (raised.code) {
            out->filtersError = raised;
            vm::SetStackTop(L, top);
            return;
        }
        vm::SetStackTop(L, ft);
    }
    vm::SetStackTop(L, top);
    if (err) out->filtersError = {.code = err, .arg = tb::GetErrorArg(), .numArg = tb::GetErrorNumArg()};
}

}  // namespace

int32_t ParseFilterTags(vm::ScriptState* L, int32_t tableIndex, layers::FilterSlot* slots, int32_t* found, ErrorCode* error) {
    *error = ERR_NONE;
    layers::DisplayTags tags;
    ReadFilterList(L, tableIndex, &tags);
    if (!tags.filtersPresent) return 0;
    layers::ApplyFilterTagEntries(tags.filters, slots);
    const layers::TagReadError& e = tags.filtersError;
    if (e.code) {
        tb::SetErrorArg(e.arg.c_str());
        tb::SetErrorNumArg(e.numArg);
        if (e.raised) vm::RaiseError(L, e.code);
        *error = e.code;
        return 0;
    }
    if (found) *found = 1;
    return 1;
}

void ReadDisplayTags(vm::ScriptState* L, int argIndex, layers::DisplayTags* out) {
    *out = layers::DisplayTags{};
    out->argIndex = argIndex;
    const int top = vm::GetStackTop(L);
    out->isTable = top == argIndex && argIndex >= 1 && vm::GetValueType(L, argIndex) == vm::TYPE_TABLE;
    out->notTable = top >= argIndex && argIndex >= 1 && vm::GetValueType(L, argIndex) != vm::TYPE_TABLE;
    if (!out->isTable) return;
    vm::EnsureStackRoom(L, 8);
    const int tab = argIndex;
    // The errors kept for later leave the error arguments as they were.
    const std::string savedArg = tb::GetErrorArg();
    const int32_t savedNumArg = tb::GetErrorNumArg();

    ReadField(L, &out->transform, [&](std::array<double, 4>* v) {
        return kernel::GetFieldRect(L, tab, "transform", v->data(), nullptr);
    });
    ReadDouble(L, tab, "scalex", &out->scaleX);
    ReadDouble(L, tab, "scaley", &out->scaleY);
    ReadNum(L, tab, "width", &out->width);
    ReadNum(L, tab, "height", &out->height);
    ReadDouble(L, tab, "rotate", &out->rotate);
    ReadNum(L, tab, "smoothscale", &out->smoothScale);
    ReadDouble(L, tab, "anchorx", &out->anchorX);
    ReadDouble(L, tab, "anchory", &out->anchorY);
    ReadNum(L, tab, "hidden", &out->hidden);
    ReadLevel(L, tab, "transparency", &out->transparency);
    ReadLevel(L, tab, "tint", &out->tint);
    ReadInteger(L, tab, "tintcolor", &out->tintColor);
    ReadField(L, &out->insertPosition, [&](int32_t* v) {
        uint32_t insert = 0;
        const int32_t found = GetFieldLayer(L, tab, "insertpos", &insert, nullptr);
        *v = static_cast<int32_t>(insert);
        return found;
    });
    ReadNum(L, tab, "shadow", &out->shadow);
    ReadInteger(L, tab, "shadowcolor", &out->shadowColor);
    ReadNum(L, tab, "shadowdir", &out->shadowDirection);
    ReadNum(L, tab, "shadowsize", &out->shadowSize);
    ReadDouble(L, tab, "shadowradius", &out->shadowRadius);
    ReadDouble(L, tab, "shadowsigma", &out->shadowSigma);
    ReadNum(L, tab, "border", &out->border);
    ReadInteger(L, tab, "bordercolor", &out->borderColor);
    ReadNum(L, tab, "bordersize", &out->borderSize);
    ReadFilterList(L, tab, out);
    if (FieldPresent(L, tab, "name")) {
        ReadField(L, &out->name, [&](std::string* v) {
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
    if (err && tags.reported.raised && tags.reported.code == err) vm::RaiseError(L, err);
    return err;
}

ErrorCode ParseDisplayTags(vm::ScriptState* L, int argIndex, int32_t sourceWidth, int32_t sourceHeight,
                           int32_t width, int32_t height, int32_t smoothDefault, TransformRecord* t, LayerStyle* s,
                           uint32_t flags) {
    layers::DisplayTags tags;
    ReadDisplayTags(L, argIndex, &tags);
    const ErrorCode err = layers::ResolveDisplayTags(
        tags, {sourceWidth, sourceHeight, width, height, smoothDefault, flags}, t, s);
    return static_cast<ErrorCode>(FinishDisplayTags(L, tags, err));
}

uint32_t CmdSetDrawTagsDefault(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::CheckTable(L, 1);
    layers::DisplayTags tags;
    ReadDisplayTags(L, 1, &tags);
    return FinishDisplayTags(L, tags, layers::SetDisplayTagDefaults(tags));
}

}  // namespace tb::libs
