#include "libs/support/display_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "scene/layers/filters.h"
#include "scene/layers/layer.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using layers::BorderSpec;
using layers::LayerStyle;
using layers::ShadowSpec;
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

int32_t ClampByte(double v) {
    const int32_t i = kernel::TruncateToInt32(v);
    return std::clamp(i, 0, 255);
}

bool IsNumberValue(vm::ScriptState* L, int idx) {
    const int type = vm::GetValueType(L, idx);
    return type == vm::TYPE_NUMBER || (type == vm::TYPE_STRING && vm::IsNumber(L, idx));
}

// One entry of the filters table (at absolute index e). 0 or an error.
ErrorCode ParseFilterEntry(vm::ScriptState* L, int e, int entryIndex, layers::FilterSlot* slots) {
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
    layers::FilterSlot* slot = &slots[number];
    const int32_t count = layers::FilterArgCount(number);

    PushField(L, e, "disable");
    const int disableIdx = vm::GetStackTop(L);
    if (vm::GetValueType(L, disableIdx) != vm::TYPE_NIL) {
        if (!IsNumberValue(L, disableIdx)) {
            kernel::SetErrorArg("disable");
            return ERR_NUMTABLEARG;
        }
        if (kernel::TruncateToInt32(vm::GetNumberAt(L, disableIdx)) != 0) {
            slot->active = 0;
            return ERR_NONE;
        }
    }

    PushField(L, e, "priority");
    const int priorityIdx = vm::GetStackTop(L);
    int32_t priority = 0;
    if (vm::GetValueType(L, priorityIdx) != vm::TYPE_NIL) {
        if (!IsNumberValue(L, priorityIdx)) {
            kernel::SetErrorArg("priority");
            return ERR_NUMTABLEARG;
        }
        priority = kernel::TruncateToInt32(vm::GetNumberAt(L, priorityIdx));
    }

    int given = 0;
    double values[layers::kMaxFilterArgs] = {};
    PushField(L, e, "args");
    const int argsIdx = vm::GetStackTop(L);
    const int argsType = vm::GetValueType(L, argsIdx);
    if (argsType != vm::TYPE_NIL) {
        if (argsType != vm::TYPE_TABLE) {
            kernel::SetErrorArg("args");
            vm::RaiseError(L, ERR_TABEXPECTED2);
        }
        for (; given < count; ++given) {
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
            values[given] = value;
            layers::SetFilterSlotArg(number, given, value, slot);
            vm::SetStackTop(L, -2);
        }
    }
    layers::SetFilterArgs(number, values, given, priority, slot);
    return ERR_NONE;
}

}  // namespace

ErrorCode ParseShadowTags(vm::ScriptState* L, int tableIndex, ShadowSpec* shadow, int32_t* found) {
    kernel::GetFieldNum(L, tableIndex, "shadow", &shadow->on, found);
    if (!shadow->on) return ERR_NONE;
    kernel::GetFieldInteger(L, tableIndex, "shadowcolor", &shadow->color, found);
    kernel::GetFieldNum(L, tableIndex, "shadowdir", &shadow->direction, found);
    kernel::GetFieldNum(L, tableIndex, "shadowsize", &shadow->size, found);
    kernel::GetFieldDouble(L, tableIndex, "shadowradius", &shadow->radius, found);
    kernel::GetFieldDouble(L, tableIndex, "shadowsigma", &shadow->sigma, found);
    if (shadow->radius < 1.0 || shadow->size < 0 || !(shadow->sigma > 0.0)) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

ErrorCode ParseBorderTags(vm::ScriptState* L, int tableIndex, int32_t textFlag, BorderSpec* border, int32_t* found) {
    kernel::GetFieldNum(L, tableIndex, "border", &border->on, found);
    kernel::GetFieldInteger(L, tableIndex, "bordercolor", &border->color, found);
    kernel::GetFieldNum(L, tableIndex, "bordersize", &border->size, found);
    if (textFlag) {
        kernel::GetFieldInteger(L, tableIndex, "edgecolor", &border->color, found);
        kernel::GetFieldNum(L, tableIndex, "edgesize", &border->size, found);
        kernel::GetFieldNum(L, tableIndex, "outlinethickness", &border->size, found);
    }
    if (border->on && border->size < 1) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

int32_t ParseFilterTags(vm::ScriptState* L, int32_t tableIndex, layers::FilterSlot* slots, int32_t* found, ErrorCode* error) {
    *error = ERR_NONE;
    vm::EnsureStackRoom(L, 10);
    const int top = vm::GetStackTop(L);
    PushField(L, tableIndex, "filters");
    const int ft = vm::GetStackTop(L);
    const int type = vm::GetValueType(L, ft);
    if (type == vm::TYPE_NIL) {
        vm::SetStackTop(L, top);
        return 0;
    }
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
        err = ParseFilterEntry(L, e, entry, slots);
        vm::SetStackTop(L, ft);
    }
    vm::SetStackTop(L, top);
    if (err) {
        *error = err;
        return 0;
    }
    if (found) *found = 1;
    return 1;
}

ErrorCode ParseDisplayTags(vm::ScriptState* L, int argIndex, int32_t sourceWidth, int32_t sourceHeight,
                           int32_t width, int32_t height, int32_t smoothDefault, TransformRecord* t, LayerStyle* s,
                           uint32_t flags) {
    if (width == sourceWidth) width = 0;
    if (height == sourceHeight) height = 0;
    if (flags & layers::TAGS_INIT) layers::InitDisplayTags(t, s, width, height, smoothDefault, flags);

    const int top = vm::GetStackTop(L);
    const bool isTable = top == argIndex && vm::GetValueType(L, argIndex) == vm::TYPE_TABLE;
    if (!isTable) {
        if ((flags & layers::TAGS_TABLEONLY) && top >= argIndex && argIndex >= 1 &&
            vm::GetValueType(L, argIndex) != vm::TYPE_TABLE) {
            kernel::SetErrorNumArg(argIndex);
            return ERR_TABEXPECTED;
        }
        if (width || height)
            layers::BuildTransformMatrix(t, t->width, t->height, sourceWidth, sourceHeight, t->scaleX, t->scaleY,
                                 t->rotation);
        return ERR_NONE;
    }
    vm::EnsureStackRoom(L, 8);
    const int tab = argIndex;

    double custom[4];
    if (kernel::GetFieldRect(L, tab, "transform", custom, nullptr)) {
        std::copy(custom, custom + 4, t->custom);
        // A singular matrix has no inverse to resample with; m00 or m11 of 0
        // is refused as it always was.
        const double det = custom[0] * custom[3] - custom[1] * custom[2];
        if (custom[0] == 0.0 || custom[3] == 0.0 || !std::isfinite(det) || std::fabs(det) < 1e-12)
            return ERR_WRONGUSAGE;
        t->hasCustom = 1;
        t->m11 = custom[0];
        t->m12 = custom[1];
        t->m21 = custom[2];
        t->m22 = custom[3];
    } else {
        int32_t scaleFound = 0;
        kernel::GetFieldDouble(L, tab, "scalex", &t->scaleX, &scaleFound);
        kernel::GetFieldDouble(L, tab, "scaley", &t->scaleY, &scaleFound);
        // A factor that is no finite number (1/0 in a script) gives a matrix
        // nothing can be drawn with, like a factor of 0.
        if (t->scaleX == 0.0 || t->scaleY == 0.0 || !std::isfinite(t->scaleX) || !std::isfinite(t->scaleY))
            return ERR_WRONGUSAGE;
        bool changed = scaleFound != 0;
        if (!scaleFound) {
            int32_t sizeFound = 0;
            if (!(flags & layers::TAGS_NOSIZE)) {
                kernel::GetFieldNum(L, tab, "width", &t->width, &sizeFound);
                kernel::GetFieldNum(L, tab, "height", &t->height, &sizeFound);
            }
            if (sizeFound || t->width || t->height) changed = true;
        }
        if (!(flags & layers::TAGS_NOROTATE)) {
            double angle = 0.0;
            if (kernel::GetFieldDouble(L, tab, "rotate", &angle, nullptr)) {
                if (!std::isfinite(angle)) return ERR_WRONGUSAGE;
                t->rotation = std::fmod(angle, 360.0);
                changed = true;
            }
            if (t->rotation != 0.0 && (flags & layers::TAGS_SMOOTHROTATE)) t->smooth = smoothDefault;
        }
        if (changed)
            layers::BuildTransformMatrix(t, t->width, t->height, sourceWidth, sourceHeight, t->scaleX, t->scaleY,
                                 t->rotation);
        else
            t->hasCustom = 0;
    }

    kernel::GetFieldNum(L, tab, "smoothscale", &t->smooth, nullptr);
    kernel::GetFieldDouble(L, tab, "anchorx", &t->anchorX, nullptr);
    kernel::GetFieldDouble(L, tab, "anchory", &t->anchorY, nullptr);
    if (!(t->anchorX >= 0.0 && t->anchorX <= 1.0) || !(t->anchorY >= 0.0 && t->anchorY <= 1.0))
        return ERR_WRONGUSAGE;
    if (!s) return ERR_NONE;

    kernel::GetFieldNum(L, tab, "hidden", &s->hidden, nullptr);
    double level = 0.0;
    int32_t wasPercent = 0;
    if (kernel::GetFieldPercent(L, tab, "transparency", 255, 1, &level, &wasPercent, nullptr))
        s->transparency = ClampByte(level);
    layers::FilterSlot& tint = s->filters[layers::kTintSlot];
    if (kernel::GetFieldPercent(L, tab, "tint", 255, 1, &level, &wasPercent, nullptr)) {
        tint.intArgs[1] = ClampByte(level);
        tint.active = tint.intArgs[1] != 0;
    }
    uint32_t tintColour = 0;
    if (kernel::GetFieldInteger(L, tab, "tintcolor", &tintColour, nullptr))
        tint.intArgs[0] = static_cast<int32_t>(tintColour);

    uint32_t insert = 0;
    if (kernel::GetFieldLayer(L, tab, "insertpos", &insert, nullptr)) {
        const auto position = static_cast<int32_t>(insert);
        if (position < 0) return ERR_INVINSERT;
        const int32_t n = layers::CountLayers(layers::CurrentBGPic());
        s->insertPosition = n > 0 && position > n + 1 ? n + 1 : position;
    }

    if (const ErrorCode err = ParseShadowTags(L, tab, &s->shadow, nullptr)) return err;
    if (const ErrorCode err = ParseBorderTags(L, tab, 0, &s->border, nullptr)) return err;
    int32_t filtersFound = 0;
    ErrorCode filterError = ERR_NONE;
    ParseFilterTags(L, tab, s->filters, &filtersFound, &filterError);
    if (filterError) return filterError;

    s->needsStyle = s->hidden || s->transparency || layers::HasLayerFilters(s->filters) || s->shadow.on ||
                    s->border.on;

    if (FieldPresent(L, tab, "name")) {
        // One byte more than a name may have, to tell a long name from a
        // full one.
        char name[layers::kLayerStyleNameSize + 1];
        kernel::GetFieldStr(L, tab, "name", name, sizeof name, nullptr);
        if (std::strlen(name) > layers::kLayerStyleNameSize - 1) return ERR_NAMETOOLONG;
        std::memcpy(s->name, name, std::strlen(name) + 1);
    }
    return ERR_NONE;
}

layers::DisplayTagReader DisplayTagsAt(vm::ScriptState* L, int argIndex) {
    return [L, argIndex](const layers::DisplayTagSizes& z, TransformRecord* t, LayerStyle* s) {
        return ParseDisplayTags(L, argIndex, z.sourceWidth, z.sourceHeight, z.width, z.height, z.smoothDefault, t, s,
                                z.flags);
    };
}

uint32_t CmdSetDrawTagsDefault(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::CheckTable(L, 1);
    TransformRecord t;
    LayerStyle s;
    layers::CopyDefaultTransform(&t);
    layers::CopyDefaultLayerStyle(&s);
    if (const ErrorCode err = ParseDisplayTags(L, 1, 0, 0, 0, 0, t.smooth, &t, &s, layers::TAGS_NOSIZE)) return err;
    s.name[0] = '\0';
    layers::SetDisplayTagTemplates(t, s);
    return 0;
}

}  // namespace tb::libs
