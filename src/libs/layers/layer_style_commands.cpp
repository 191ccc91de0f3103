// SetLayerStyle and its front ends (SetLayerTransparency, SetLayerTint,
// ScaleLayer, RotateLayer, TransformLayer, SetLayerAnchor, SetLayerFilter):
// the option table of a layer style read into an edit of the layer engine.
#include <cmath>
#include <cstring>
#include <vector>

#include "libs/support/display_tags.h"
#include "scene/records/display.h"
#include "scene/pictures/bgpic.h"
#include "scene/layers/shown_objects.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/latin1_case.h"
#include "scene/compose/compositor.h"
#include "scene/compose/layer_style.h"
#include "scene/compose/layer_style_changes.h"
#include "scene/layers/filters.h"
#include "libs/support/layer_args.h"
#include "libs/layers/layer_style_keys.h"
#include "libs/layers/layers_bindings.h"
#include "scene/compose/clip_region.h"
#include "scene/layers/display_tags.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using layers::LayerStyleEdit;
using layers::tbLayer;

// The keys that change the transform: a custom matrix, or scale, size and
// rotation.
ErrorCode ReadTransformKeys(vm::ScriptState* L, int32_t t, LayerStyleEdit* e) {
    layers::TransformRecord& tr = e->transform;
    double m[4];
    if (kernel::GetFieldRect(L, t, "transform", m, nullptr)) {
        if (ErrorCode err = layers::CheckCustomMatrix(m)) return err;
        std::memcpy(tr.custom, m, sizeof m);
        tr.hasCustom = 1;
        tr.scaleX = tr.scaleY = 1.0;
        tr.width = tr.height = 0;
        tr.rotation = 0.0;
        e->changes |= layers::STYLECHANGE_TRANSFORM;
        return ERR_NONE;
    }
    bool changed = false;
    double v = 0.0;
    if (kernel::GetFieldDouble(L, t, "scalex", &v, nullptr) && v != tr.scaleX) {
        tr.scaleX = v;
        tr.width = 0;
        changed = true;
    }
    if (kernel::GetFieldDouble(L, t, "scaley", &v, nullptr) && v != tr.scaleY) {
        tr.scaleY = v;
        tr.height = 0;
        changed = true;
    }
    int32_t percent = 0;
    if (kernel::GetFieldPercent(L, t, "width", 0, 1, &v, &percent, nullptr)) {
        if (percent) {
            tr.scaleX = v;
            tr.width = 0;
        } else {
            tr.width = kernel::TruncateToInt32(v);
            tr.scaleX = 1.0;
        }
        changed = true;
    }
    percent = 0;
    if (kernel::GetFieldPercent(L, t, "height", 0, 1, &v, &percent, nullptr)) {
        if (percent) {
            tr.scaleY = v;
            tr.height = 0;
        } else {
            tr.height = kernel::TruncateToInt32(v);
            tr.scaleY = 1.0;
        }
        changed = true;
    }
    if (kernel::GetFieldDouble(L, t, "rotate", &v, nullptr) && v != tr.rotation) {
        if (!std::isfinite(v)) return ERR_WRONGUSAGE;
        tr.rotation = std::fmod(v, 360.0);
        changed = true;
    }
    // Scale factors that are not finite are as unusable as 0.
    if (tr.width < 0 || tr.height < 0 || tr.scaleX == 0.0 || tr.scaleY == 0.0 || !std::isfinite(tr.scaleX) ||
        !std::isfinite(tr.scaleY))
        return ERR_BADDIMENSIONS;
    if (changed) {
        tr.hasCustom = 0;
        e->changes |= layers::STYLECHANGE_TRANSFORM;
    }
    return ERR_NONE;
}

// A percent of 255 clamped to 0..255.
bool ReadLevel(vm::ScriptState* L, int32_t t, const char* key, int32_t* out) {
    double v = 0.0;
    if (!kernel::GetFieldPercent(L, t, key, 255, 0, &v, nullptr, nullptr)) return false;
    *out = v < 0 ? 0 : v > 255 ? 255 : kernel::TruncateToInt32(v);
    return true;
}

// The keys read for every selected layer, in their documented order.
ErrorCode ReadCommonKeys(vm::ScriptState* L, tbLayer* layer, int32_t t, LayerStyleEdit* e) {
    tbLayer& s = e->style;
    if (ErrorCode err = ReadTransformKeys(L, t, e)) return err;
    double d = 0.0;
    for (int axis = 0; axis < 2; ++axis) {
        if (kernel::GetFieldDouble(L, t, axis ? "anchory" : "anchorx", &d, nullptr)) {
            if (!(d >= 0.0 && d <= 1.0)) return ERR_WRONGUSAGE;
            (axis ? e->transform.anchorY : e->transform.anchorX) = d;
            e->changes |= layers::STYLECHANGE_POSITION;
        }
    }
    int32_t v = 0;
    if (!e->lineEndsGiven) {
        bool translated[2] = {false, false};
        for (int axis = 0; axis < 2; ++axis) {
            if (kernel::GetFieldNum(L, t, axis ? "translatey" : "translatex", &v, nullptr)) {
                (axis ? e->y : e->x) = v;
                e->relative |= axis ? layers::PLACE_RELATIVEY : layers::PLACE_RELATIVEX;
                translated[axis] = true;
                e->changes |= layers::STYLECHANGE_POSITION;
            }
        }
        for (int axis = 0; axis < 2; ++axis) {
            if (translated[axis]) continue;
            // New polygon vertices are placed from x and y (from 0/0 when
            // these are not given).
            const int32_t offset = e->verticesGiven ? (axis ? e->verticesY : e->verticesX) : 0;
            if (kernel::GetFieldNum(L, t, axis ? "y" : "x", &v, nullptr)) {
                (axis ? e->y : e->x) = int32_t(int64_t{v} + offset);
                e->changes |= layers::STYLECHANGE_POSITION;
            } else if (e->verticesGiven) {
                (axis ? e->y : e->x) = offset;
                e->changes |= layers::STYLECHANGE_POSITION;
            }
        }
    }
    if ((e->changes & layers::STYLECHANGE_POSITION) && (e->changes & layers::STYLECHANGE_CURSOR))
        return ERR_WRONGUSAGE;
    if (kernel::GetFieldNum(L, t, "smoothscale", &v, nullptr)) e->transform.smooth = v ? 1 : 0;
    int32_t level = 0;
    if (ReadLevel(L, t, "transparency", &level) && level != s.transparency) {
        s.transparency = level;
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    layers::FilterSlot before[layers::kFilterCount];
    std::memcpy(before, s.filters, sizeof before);
    ErrorCode err = ERR_NONE;
    int32_t found = 0;
    libs::ParseFilterTags(L, t, s.filters, &found, &err);
    if (err) return err;
    if (std::memcmp(before, s.filters, sizeof before) != 0)
        e->changes |= layers::STYLECHANGE_STYLE | layers::STYLECHANGE_FILTERS;
    layers::FilterSlot& tint = s.filters[layers::kTintSlot];
    if (ReadLevel(L, t, "tint", &level)) {
        tint.active = level != 0;
        tint.intArgs[1] = level;
        e->changes |= layers::STYLECHANGE_FILTERS;
    }
    uint32_t colour = 0;
    if (kernel::GetFieldInteger(L, t, "tintcolor", &colour, nullptr)) {
        // The tinted picture is cached: a new colour needs it made again.
        if (uint32_t(tint.intArgs[0]) != colour) e->changes |= layers::STYLECHANGE_FILTERS;
        tint.intArgs[0] = int32_t(colour);
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    if (kernel::GetFieldNum(L, t, "clearfilters", &v, nullptr) && v) {
        for (layers::FilterSlot& slot : s.filters) slot = layers::FilterSlot{};
        e->changes |= layers::STYLECHANGE_STYLE | layers::STYLECHANGE_FILTERS;
    }
    if (kernel::GetFieldNum(L, t, "hidden", &v, nullptr)) {
        s.hidden = v ? 1 : 0;
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    layers::ShadowSpec shadow{s.shadowOn, s.shadowColor, s.shadowSize, s.shadowDir, s.shadowRadius, s.shadowSigma};
    found = 0;
    if (const ErrorCode e2 = libs::ParseShadowTags(L, t, &shadow, &found)) return e2;
    if (found) {
        s.shadowOn = shadow.on;
        s.shadowColor = shadow.color;
        s.shadowSize = shadow.size;
        s.shadowDir = shadow.direction;
        s.shadowRadius = shadow.radius;
        s.shadowSigma = shadow.sigma;
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    layers::BorderSpec border{s.borderOn, s.borderColor, s.borderSize};
    found = 0;
    if (const ErrorCode e2 = libs::ParseBorderTags(L, t, 1, &border, &found)) return e2;
    if (found) {
        s.borderOn = border.on;
        s.borderColor = border.color;
        s.borderSize = border.size;
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    vm::PushString(L, "clipregion");
    vm::GetTable(L, t);
    const bool removeClip = vm::GetValueType(L, -1) == vm::TYPE_NUMBER && vm::GetNumberAt(L, -1) == -1.0;
    vm::SetStackTop(L, -2);
    kernel::ObjectID clipId{};
    if (removeClip) {
        e->clip = nullptr;
        e->changes |= layers::STYLECHANGE_CLIP;
    } else if (kernel::GetFieldID(L, t, "clipregion", &clipId, nullptr)) {
        display::ClipRegion* region = nullptr;
        if (ErrorCode e2 = display::FindClipRegion(&clipId, &region, 0)) return e2;
        e->clip = region;
        e->changes |= layers::STYLECHANGE_CLIP;
    }
    // These two act at once, also when a later key fails.
    if (kernel::GetFieldNum(L, t, "nocliptransform", &v, nullptr)) {
        layer->noClipTransform = v ? 1 : 0;
        e->changes |= layers::STYLECHANGE_CLIP;
    }
    uint32_t z = 0;
    if (GetFieldLayer(L, t, "z", &z, nullptr)) {
        if (layers::MoveLayerInList(layer, int32_t(z))) e->changes |= layers::STYLECHANGE_STYLE;
    }
    return ERR_NONE;
}

// One layer (ApplyLayerStyle).
ErrorCode ApplyLayerStyle(vm::ScriptState* L, tbLayer* layer, int32_t t, bool byGroup, uint32_t* purge,
                          layers::RefreshList* list) {
    // Reported, not raised: the layers changed before are still refreshed.
    if (vm::GetValueType(L, t) != vm::TYPE_TABLE) {
        kernel::SetErrorNumArg(t);
        return ERR_TABEXPECTED;
    }
    uint32_t newType = layer->type;
    bool typeGiven = false;
    if (!byGroup) {
        int32_t type = 0;
        if (kernel::GetFieldNum(L, t, "type", &type, nullptr)) {
            typeGiven = true;
            if (uint32_t(type) != layer->type) {
                if (type == int32_t(layers::LAYER_VIDEO)) return ERR_WRONGUSAGE;
                if (ErrorCode err = CheckLayerConversion(layer->type, uint32_t(type))) return err;
                if (HasContentKeys(uint32_t(type))) newType = uint32_t(type);
            }
        }
    }
    LayerStyleEdit edit;
    if (ErrorCode err = layers::BeginLayerStyleEdit(layer, newType, &edit)) return err;
    struct EditGuard {
        LayerStyleEdit* e;
        ~EditGuard() { layers::EndLayerStyleEdit(e); }
    } guard{&edit};
    if (typeGiven) edit.changes |= layers::STYLECHANGE_CONTENT;
    if (!byGroup)
        if (ErrorCode err = ReadContentKeys(L, t, layer, &edit)) return err;
    if (ErrorCode err = ReadCommonKeys(L, layer, t, &edit)) return err;
    const ErrorCode err = layers::CommitLayerStyleEdit(&layer, &edit, list);
    *purge |= edit.purge;
    return err;
}

// The argument names a group, not a layer.
bool IsGroupArg(vm::ScriptState* L, int32_t arg, image::BGPicNode* bg) {
    return vm::GetValueType(L, arg) == vm::TYPE_STRING && !layers::FindLayerByName(bg, vm::GetStringAt(L, arg));
}

// The layers an argument selects: a position, a layer name, or every
// member of a group (found in one walk of the list, so that large groups
// cost no more per member than small ones).
ErrorCode SelectLayers(vm::ScriptState* L, int32_t arg, image::BGPicNode* bg, std::vector<tbLayer*>* out) {
    out->clear();
    if (!IsGroupArg(L, arg, bg)) {
        int32_t state = 0;
        tbLayer* layer = nullptr;
        if (ErrorCode err = NextSelectedLayer(L, arg, bg, &layer, &state, nullptr)) return err;
        if (layer) out->push_back(layer);
        return ERR_NONE;
    }
    const char* name = vm::GetStringAt(L, arg);
    for (tbLayer* l = layers::FirstLayer(bg); l; l = layers::NextLayer(l))
        if (l->group[0] && kernel::CompareLatin1NoCase(l->group, name) == 0) out->push_back(l);
    if (out->empty()) {
        kernel::SetErrorArg(name);
        return ERR_FINDLAYER;
    }
    return ERR_NONE;
}

// The front ends: the layer argument and a table built from the other
// arguments in the first two stack places, then the engine.
ErrorCode RunFrontEnd(vm::ScriptState* L) {
    // The table is on the stack top; the layer is argument 1.
    const int32_t table = vm::GetStackTop(L);
    vm::PushCopy(L, 1);
    vm::PushCopy(L, table);
    vm::InsertSlot(L, 1);
    vm::InsertSlot(L, 1);
    // Now: layer, table, the original arguments..., table.
    const ErrorCode err = SetLayerStyleCore(L, 2, 0);
    vm::RemoveSlot(L, 1);
    vm::RemoveSlot(L, 1);
    return err;
}

// Sets key of the options table on the stack top to the value of argument arg.
void SetKeyFromArg(vm::ScriptState* L, const char* key, int32_t arg) {
    vm::PushString(L, key);
    vm::PushCopy(L, arg);
    vm::SetTable(L, -3);
}

}  // namespace

ErrorCode SetLayerStyleCore(vm::ScriptState* L, int32_t argCount, int32_t noRefresh) {
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    image::BGPicNode* bg = layers::CurrentBGPic();
    layers::RefreshList* list = layers::BeginLayerStyleChanges();
    uint32_t purge = 0;
    ErrorCode result = ERR_NONE;
    std::vector<tbLayer*> members;
    for (int32_t k = 2; result == ERR_NONE; k += 2) {
        if ((result = SelectLayers(L, k - 1, bg, &members)) != ERR_NONE) break;
        const bool byGroup = members.size() > 1 || (members.size() == 1 && IsGroupArg(L, k - 1, bg));
        for (tbLayer* layer : members)
            if ((result = ApplyLayerStyle(L, layer, k, byGroup, &purge, list)) != ERR_NONE) break;
        if (k >= argCount) break;
    }
    // What was changed before a failure is refreshed as well.
    layers::EndLayerStyleChanges(list, noRefresh != 0, purge);
    return result;
}

uint32_t CmdSetLayerStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, -1, 0, 0);
    const int32_t n = vm::GetStackTop(L);
    // A missing options table of the last pair is found when its turn comes.
    return SetLayerStyleCore(L, n, 0);
}

uint32_t CmdSetLayerTransparency(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    vm::NewTable(L);
    SetKeyFromArg(L, "transparency", 2);
    return RunFrontEnd(L);
}

uint32_t CmdSetLayerTint(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    vm::NewTable(L);
    SetKeyFromArg(L, "tintcolor", 2);
    SetKeyFromArg(L, "tint", 3);
    return RunFrontEnd(L);
}

uint32_t CmdScaleLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const bool smooth = Present(L, 4);
    vm::NewTable(L);
    SetKeyFromArg(L, "width", 2);
    SetKeyFromArg(L, "height", 3);
    if (smooth) SetKeyFromArg(L, "smoothscale", 4);
    return RunFrontEnd(L);
}

uint32_t CmdRotateLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const bool smooth = Present(L, 3);
    vm::NewTable(L);
    SetKeyFromArg(L, "rotate", 2);
    if (smooth) SetKeyFromArg(L, "smoothscale", 3);
    return RunFrontEnd(L);
}

uint32_t CmdTransformLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 6, 0, 0);
    const bool smooth = Present(L, 6);
    vm::NewTable(L);
    vm::PushString(L, "transform");
    vm::NewTable(L);
    for (int32_t i = 0; i < 4; ++i) {
        vm::PushCopy(L, 2 + i);
        vm::RawSetIndex(L, -2, i);
    }
    vm::SetTable(L, -3);
    if (smooth) SetKeyFromArg(L, "smoothscale", 6);
    return RunFrontEnd(L);
}

uint32_t CmdSetLayerAnchor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    vm::NewTable(L);
    SetKeyFromArg(L, "anchorx", 2);
    SetKeyFromArg(L, "anchory", 3);
    return RunFrontEnd(L);
}

uint32_t CmdSetLayerFilter(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int type = vm::GetValueType(L, 2);
    vm::NewTable(L);
    if (type == vm::TYPE_TABLE) {
        vm::PushString(L, "filters");
        vm::PushCopy(L, 2);
        vm::SetTable(L, -3);
    } else if (type == vm::TYPE_NUMBER) {
        if (kernel::TruncateToInt32(vm::GetNumberAt(L, 2)) != 0) return ERR_WRONGUSAGE;
        kernel::SetFieldInt(L, "clearfilters", 1);
    } else {
        kernel::SetErrorNumArg(2);
        return ERR_NUMEXPECTED;
    }
    return RunFrontEnd(L);
}

}  // namespace tb::libs
