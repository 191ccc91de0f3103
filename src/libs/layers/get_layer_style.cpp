// GetLayerStyle: everything SetLayerStyle can set, as one table.
#include "scene/records/display.h"
#include "scene/pictures/bgpic.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "scene/layers/filters.h"
#include "libs/support/layer_args.h"
#include "libs/layers/layer_style_keys.h"
#include "libs/layers/layers_bindings.h"
#include "scene/records/clip_region.h"
#include "scene/layers/display_tags.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using layers::tbLayer;

void PushFilters(vm::ScriptState* L, const tbLayer* layer) {
    vm::PushString(L, "filters");
    vm::NewTable(L);
    int32_t entry = 0;
    for (int32_t n = 0; n < layers::kFilterCount; ++n) {
        const layers::FilterSlot& slot = layer->filters[n];
        if (!slot.active) continue;
        vm::NewTable(L);
        kernel::SetFieldStr(L, "name", layers::FilterName(n));
        kernel::SetFieldInt(L, "priority", slot.priority);
        vm::PushString(L, "args");
        vm::NewTable(L);
        for (int32_t i = 0; i < layers::FilterArgCount(n); ++i) {
            vm::PushNumber(L, layers::FilterSlotArg(slot, n, i));
            vm::RawSetIndex(L, -2, i);
        }
        vm::SetTable(L, -3);
        vm::RawSetIndex(L, -2, entry++);
    }
    vm::SetTable(L, -3);
}

void PushCommonKeys(vm::ScriptState* L, tbLayer* layer, int32_t position) {
    const layers::LayerFrame* f = layer->original;
    const layers::TransformRecord& t = layer->transform;
    kernel::SetFieldUInt(L, "type", layer->type);
    kernel::SetFieldInt(L, "x", f->x);
    kernel::SetFieldInt(L, "y", f->y);
    kernel::SetFieldInt(L, "width", t.width);
    kernel::SetFieldInt(L, "height", t.height);
    kernel::SetFieldDouble(L, "rotate", t.rotation);
    kernel::SetFieldDouble(L, "scalex", t.scaleX);
    kernel::SetFieldDouble(L, "scaley", t.scaleY);
    kernel::SetFieldDouble(L, "anchorx", layer->anchorX);
    kernel::SetFieldDouble(L, "anchory", layer->anchorY);
    kernel::SetFieldInt(L, "smoothscale", t.smooth);
    vm::PushString(L, "transform");
    vm::NewTable(L);
    static constexpr double kIdentity[4] = {1.0, 0.0, 0.0, 1.0};
    for (int32_t i = 0; i < 4; ++i) {
        vm::PushNumber(L, t.hasCustom ? t.custom[i] : kIdentity[i]);
        vm::RawSetIndex(L, -2, i);
    }
    vm::SetTable(L, -3);
    kernel::SetFieldInt(L, "transparency", layer->transparency);
    const layers::FilterSlot& tint = layer->filters[layers::kTintSlot];
    kernel::SetFieldInt(L, "tint", tint.intArgs[1]);
    kernel::SetFieldUInt(L, "tintcolor", uint32_t(tint.intArgs[0]));
    kernel::SetFieldInt(L, "hidden", layer->hidden);
    if (const display::ClipRegion* clip = f->clipRegion) {
        const kernel::ObjectID id{clip->header.id, clip->header.handle};
        kernel::SetFieldID(L, "clipregion", &id);
    } else {
        kernel::SetFieldInt(L, "clipregion", -1);
    }
    kernel::SetFieldInt(L, "shadow", layer->shadowOn);
    if (layer->shadowOn) {
        kernel::SetFieldUInt(L, "shadowcolor", layer->shadowColor);
        kernel::SetFieldInt(L, "shadowdir", layer->shadowDir);
        kernel::SetFieldInt(L, "shadowsize", layer->shadowSize);
        kernel::SetFieldDouble(L, "shadowradius", layer->shadowRadius);
        kernel::SetFieldDouble(L, "shadowsigma", layer->shadowSigma);
    }
    kernel::SetFieldInt(L, "border", layer->borderOn);
    kernel::SetFieldUInt(L, "bordercolor", layer->borderColor);
    kernel::SetFieldInt(L, "bordersize", layer->borderSize);
    kernel::SetFieldInt(L, "outlinethickness", layer->borderSize);
    kernel::SetFieldUInt(L, "edgecolor", layer->borderColor);
    kernel::SetFieldInt(L, "edgesize", layer->borderSize);
    PushFilters(L, layer);
    kernel::SetFieldStr(L, "group", layer->group);
    kernel::SetFieldStr(L, "name", layer->name ? layer->name : "");
    kernel::SetFieldInt(L, "z", position);
}

}  // namespace

uint32_t CmdGetLayerStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const display::DisplayRecord* d = display::CurrentDisplay();
    image::BGPicNode* bg = nullptr;
    if (d && (d->outputType == display::kOutputBrush || d->outputType == display::kOutputMask ||
              d->outputType == display::kOutputAlpha)) {
        if (!d->savedLayersOn) return ERR_NOLAYERS;
        bg = d->bgpic;
    } else {
        if (!d || !d->layersOn) return ERR_NOLAYERS;
        bg = layers::CurrentBGPic();
    }
    const int32_t position = CheckLayerArg(L, 1, bg);
    tbLayer* layer = layers::GetLayerByIndex(bg, position);
    if (!layer || !layer->original) return ERR_LAYERRANGE;
    vm::EnsureStackRoom(L, 8);
    vm::NewTable(L);
    PushContentKeys(L, layer);
    PushCommonKeys(L, layer, position);
    return 1;
}

}  // namespace tb::libs
