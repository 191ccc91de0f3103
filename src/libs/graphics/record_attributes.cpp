// GetAttribute rows of the display, background picture, brush, layer and
// event-handler kinds, read from their records.
#include <cstring>

#include "scene/records/display.h"
#include "events/events.h"
#include "scene/present/screen.h"
#include "gfx/bitmap.h"
#include "libs/graphics/graphics_bindings.h"
#include "libs/support/layer_args.h"
#include "scene/records/clip_region.h"
#include "libs/support/attribute_table.h"
#include "scene/put/graphics_state.h"
#include "scene/records/output_link.h"
#include "scene/put/pointer_image.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/codecs/image_loaders.h"
#include "kernel/errors.h"
#include "scene/layers/layer.h"
#include "platform/window_backend.h"
#include "platform/startup.h"
#include "text/fonts.h"
#include "vm/api.h"
#include "common/latin1.h"
#include "libs/support/script_values.h"

namespace tb::libs {

using namespace gfx;
using namespace display;
using namespace output;

namespace {

// Pushes the id of a record (-1 for none).
void PushHeaderID(vm::ScriptState* L, const kernel::ObjectHeader* h) {
    if (!h) {
        vm::PushNumber(L, -1);
        return;
    }
    kernel::ObjectID id{h->id, h->handle};
    PushObjectID(L, &id);
}

ErrorCode Num(vm::ScriptState* L, uint32_t* results, double v) { return AnswerNumber(L, results, v); }
ErrorCode Str(vm::ScriptState* L, uint32_t* results, const char* s) { return AnswerString(L, results, s); }

ErrorCode Id(vm::ScriptState* L, uint32_t* results, const kernel::ObjectHeader* h) {
    PushHeaderID(L, h);
    *results = 1;
    return ERR_NONE;
}

// The platform's display attribute that answers the screen depth.
constexpr uint32_t kDisplayAttrScreenDepth = 5;

int32_t TextAreaWord(const display::DisplayRecord* d, int word) {
    return static_cast<int32_t>(static_cast<intptr_t>(d->clipState[word]));
}

ErrorCode BGPicAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    image::BGPicNode* bg = nullptr;
    if (ErrorCode err = image::FindBGPic(&q.id, &bg, 0)) return err;
    switch (q.attribute) {
    case ATTRWIDTH: return Num(L, results, bg->ownWidth);
    case ATTRHEIGHT: return Num(L, results, bg->ownHeight);
    case ATTRTRANSPARENTCOLOR: return Num(L, results, bg->transparentColor);
    case ATTRLAYERS: return Num(L, results, layers::CountLayers(bg));
    case ATTRTYPE: return Num(L, results, bg->kind);
    case ATTRHASMASK: return Num(L, results, bg->own.mask != nullptr);
    case ATTRHASALPHA: return Num(L, results, bg->own.alpha != nullptr);
    case ATTRCLIPREGION: {
        const image::BGPicNode* owner = display::Displays().outputBGPic;
        return Id(L, results, owner && owner->clipRegion ? &owner->clipRegion->header : nullptr);
    }
    case ATTRLOADER: return Str(L, results, image::GetLoaderName(static_cast<uintptr_t>(bg->loaderWord)));
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode BrushAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    image::BrushNode* b = nullptr;
    if (ErrorCode err = image::FindBrush(&q.id, &b, kernel::LOOKUP_HIDDEN | image::BRUSH_HARDWAREOK)) return err;
    switch (q.attribute) {
    case ATTRWIDTH: return Num(L, results, b->width);
    case ATTRHEIGHT: return Num(L, results, b->height);
    case ATTRTRANSPARENTCOLOR: return Num(L, results, b->transparentColor);
    case ATTRTYPE: return Num(L, results, b->kind);
    case ATTRHASMASK: return Num(L, results, b->hardware ? (b->hardwarePlanes & 1) != 0 : b->mask != nullptr);
    case ATTRHASALPHA: return Num(L, results, b->hardware ? (b->hardwarePlanes & 2) != 0 : b->alpha != nullptr);
    case ATTRHARDWARE: return Num(L, results, b->hardware);
    case ATTRDISPLAY:
        if (!b->hardware) return Num(L, results, -1);
        PushObjectID(L, &b->hardwareDisplayId);
        *results = 1;
        return ERR_NONE;
    case ATTRLOADER: return Str(L, results, image::GetLoaderName(reinterpret_cast<uintptr_t>(b->loader)));
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode DisplayAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    display::DisplayRecord* d = nullptr;
    if (q.id.id == 0 && !q.id.handle) {
        d = display::CurrentDisplay();
        if (!d) {
            kernel::SetErrorNumArg(0);
            return ERR_FINDDISPLAY;
        }
    } else if (ErrorCode err = display::FindDisplay(&q.id, &d)) {
        return err;
    }
    const uint32_t f = d->flags;
    switch (q.attribute) {
    case ATTRWIDTH: return Num(L, results, d->bgpic ? d->bgpic->ownWidth : d->width);
    case ATTRHEIGHT: return Num(L, results, d->bgpic ? d->bgpic->ownHeight : d->height);
    case ATTRMAXWIDTH:
    case ATTRMAXHEIGHT:
    case ATTRHOSTWIDTH:
    case ATTRHOSTHEIGHT: {
        display::MonitorRect m;
        if (ErrorCode err = display::GetDisplayMonitorGeometry(d, &m)) return err;
        if (q.attribute == ATTRMAXWIDTH) return Num(L, results, m.width - d->borderWidth);
        if (q.attribute == ATTRMAXHEIGHT) return Num(L, results, m.height - d->borderHeight);
        return Num(L, results, q.attribute == ATTRHOSTWIDTH ? m.width : m.height);
    }
    case ATTRBGPIC: return Id(L, results, d->bgpic ? &d->bgpic->header : nullptr);
    case ATTRLAYERS: return Num(L, results, layers::CountLayers(d->bgpic));
    case ATTRXPOS: return Num(L, results, d->x);
    case ATTRYPOS: return Num(L, results, d->y);
    case ATTRCURSORX: return Num(L, results, TextAreaWord(d, display::kTextCursorX));
    case ATTRCURSORY: return Num(L, results, TextAreaWord(d, display::kTextCursorY));
    case ATTRBORDERLEFT: return Num(L, results, d->borderLeft);
    case ATTRBORDERTOP: return Num(L, results, d->borderTop);
    case ATTRBORDERRIGHT: return Num(L, results, d->borderWidth - d->borderLeft);
    case ATTRBORDERBOTTOM: return Num(L, results, d->borderHeight - d->borderTop);
    case ATTRFONTASCENDER:
    case ATTRFONTDESCENDER:
    case ATTRFONTNAME:
    case ATTRFONTSIZE:
    case ATTRFONTSCALABLE:
    case ATTRFONTAA: return PushFontAttribute(L, q.attribute, text::GetCurrentFont(), results);
    case ATTRPOINTER: return Id(L, results, d->pointer ? &static_cast<PointerImage*>(d->pointer)->header : nullptr);
    case ATTRSTATE: return Num(L, results, d->state);
    case ATTRACTIVE: return Num(L, results, d->activated);
    case ATTRMODE: return Num(L, results, d->fullScreen ? 2 : 1);
    case ATTRSCALEMODE: return Num(L, results, d->autoScale ? 1 : d->layerScale ? 2 : 0);
    case ATTRSCALEWIDTH: return Num(L, results, d->scaleWidth ? d->scaleWidth : d->width);
    case ATTRSCALEHEIGHT: return Num(L, results, d->scaleHeight ? d->scaleHeight : d->height);
    case ATTRBORDERLESS: return Num(L, results, (f & 1) != 0);
    case ATTRSIZEABLE: return Num(L, results, (f & 2) != 0);
    case ATTRFIXED: return Num(L, results, (f & 4) != 0);
    case ATTRNOMODESWITCH: return Num(L, results, (f & 8) != 0);
    case ATTRNOHIDE: return Num(L, results, (f & 32) != 0);
    case ATTRNOCLOSE: return Num(L, results, (f & 0x4000) != 0);
    case ATTRTITLE: return Str(L, results, d->title);
    case ATTRMARGINLEFT: return Num(L, results, TextAreaWord(d, display::kTextMarginLeft));
    case ATTRMARGINRIGHT: return Num(L, results, TextAreaWord(d, display::kTextMarginRight));
    case ATTROUTPUTDEVICE: {
        // Three values: the type and id of the output target and its kind.
        *results = 3;
        if (d->doubleBuffer) {
            vm::PushNumber(L, 38), vm::PushNumber(L, 0), vm::PushNumber(L, 0);
            return ERR_NONE;
        }
        if (d->outputType == kOutDisplay) {
            vm::PushNumber(L, kernel::OBJ_DISPLAY), PushHeaderID(L, &d->header), vm::PushNumber(L, 0);
            return ERR_NONE;
        }
        const image::BGPicNode* owner = display::Displays().outputBGPic;
        if (d->outputType == kOutBGPic) {
            vm::PushNumber(L, kernel::OBJ_BGPIC), PushHeaderID(L, owner ? &owner->header : nullptr),
                vm::PushNumber(L, 0);
            return ERR_NONE;
        }
        vm::PushNumber(L, owner ? owner->selectionType : 0);
        if (owner) {
            PushObjectID(L, &owner->selectionId);
        } else {
            vm::PushNumber(L, -1);
        }
        vm::PushNumber(L, d->outputType);
        return ERR_NONE;
    }
    case ATTRDOUBLEBUFFER: return Num(L, results, d->doubleBuffer || d->doubleBufferSuspended);
    case ATTRHOSTDEPTH:
        return Num(L, results, static_cast<double>(platform::OSGetDisplayAttribute(nullptr, kDisplayAttrScreenDepth)));
    case ATTRMASKMODE: return Num(L, results, Graphics().maskMode);
    case ATTRALPHAINTENSITY: return Num(L, results, Graphics().alphaIntensity);
    case ATTRLAYERSON: return Num(L, results, d->layersOn);
    case ATTRORIENTATION: return Num(L, results, d->orientation);
    case ATTRDENSITY: return Num(L, results, d->density);
    case ATTRKEYBOARD: return Num(L, results, d->keyboard);
    case ATTRXDPI: return Num(L, results, d->xDpi);
    case ATTRYDPI: return Num(L, results, d->yDpi);
    case ATTRMONITOR: return Num(L, results, d->monitor + 1);
    case ATTRADAPTER: {
        const platform::WindowBackend& backend = display::WindowBackendNow();
        const char* driver = backend.DriverName ? backend.DriverName() : nullptr;
        return Str(L, results, driver ? driver : "inbuilt");
    }
    case ATTRMENU: return Id(L, results, static_cast<const kernel::ObjectHeader*>(d->menu));
    case ATTRHOSTMONITORS: return Num(L, results, display::CountMonitors(d));
    case ATTRXSERVER: return Str(L, results, d->xServer);
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode PushHandlerValue(vm::ScriptState* L, uint32_t* results, int32_t ref) {
    if (ref < 0) return Num(L, results, 0);
    vm::RawGetIndex(L, vm::REGISTRY_INDEX, ref);
    *results = 1;
    return ERR_NONE;
}

ErrorCode EventHandlerAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    // A number names no event but is reported as written.
    const int type = vm::GetValueType(L, q.idIndex);
    const char* name = type == vm::TYPE_STRING || type == vm::TYPE_NUMBER ? vm::GetStringAt(L, q.idIndex) : nullptr;
    if (!name) {
        kernel::SetErrorArg("");
        return ERR_UNKNOWNTAG;
    }
    const display::HandlerSlot* slot = nullptr;
    bool found = false;
    display::DisplayRecord* d = display::CurrentDisplay();
    for (int i = 0; i < display::kHandlerSlots && !found; ++i)
        if (tb::StrICmp(name, display::kDisplayHandlerNames[i]) == 0) {
            found = true;
            slot = d ? &d->handlers[i] : nullptr;
        }
    for (int i = 0; i < display::kGlobalHandlerSlots && !found; ++i)
        if (tb::StrICmp(name, display::kGlobalHandlerNames[i]) == 0) {
            found = true;
            slot = &display::GlobalHandlers()[i];
        }
    if (!found) {
        kernel::SetErrorArg(name);
        return ERR_UNKNOWNTAG;
    }
    if (q.attribute != ATTRFUNCTION && q.attribute != ATTRUSERDATA) return ERR_UNKNOWNATTR;
    // Without a current display a per-display handler has nothing stored.
    if (!slot) return Num(L, results, 0);
    return PushHandlerValue(L, results, q.attribute == ATTRFUNCTION ? slot->functionRef : slot->userDataRef);
}

// Asks the row of the object a layer shows, as if the script had named it.
ErrorCode AskShownObject(vm::ScriptState* L, uint32_t type, const layers::tbLayer* layer, int32_t attribute,
                         int32_t extraIndex, uint32_t* results) {
    AttributeQuery shown;
    shown.type = type;
    shown.id = layer->source;
    shown.attribute = attribute;
    shown.extraIndex = extraIndex;
    return AskAttributeRow(L, shown, results);
}

ErrorCode AnimLayerAttribute(vm::ScriptState* L, const layers::tbLayer* layer, const layers::LayerFrame* frame,
                             int32_t attribute, uint32_t* results) {
    switch (attribute) {
    case ATTRNUMFRAMES: return AskShownObject(L, kernel::OBJ_ANIM, layer, ATTRNUMFRAMES, 0, results);
    case ATTRCURFRAME: return Num(L, results, frame ? frame->animFrame + 1 : 1);
    case ATTRFRAMEDELAY: {
        // The delay of the frame the layer shows now.
        vm::PushNumber(L, frame ? frame->animFrame + 1 : 1);
        const int extra = vm::GetStackTop(L);
        if (ErrorCode err = AskShownObject(L, kernel::OBJ_ANIM, layer, ATTRFRAMEDELAY, extra, results)) return err;
        vm::RemoveSlot(L, extra);
        return ERR_NONE;
    }
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode LayerAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_NOLAYERS;
    image::BGPicNode* owner = nullptr;
    if (d->outputType == kOutBrush || d->outputType == kOutMask || d->outputType == kOutAlphaChannel) {
        if (d->doubleBuffer ? !d->layersOn : !d->savedLayersOn) return ERR_NOLAYERS;
        owner = d->doubleBuffer ? display::Displays().outputBGPic : d->bgpic;
    } else {
        if (!d->layersOn) return ERR_NOLAYERS;
        owner = display::Displays().outputBGPic;
    }
    const int32_t index = CheckLayerArg(L, q.idIndex, owner);
    layers::tbLayer* layer = layers::GetLayerByIndex(owner, index);
    if (!layer) return ERR_LAYERRANGE;
    const layers::LayerFrame* frame = layer->current;
    const bool anim = layer->type == layers::LAYER_ANIM;
    const bool video = layer->type == layers::LAYER_VIDEO;
    const bool text = layer->type == layers::LAYER_TEXTOUT || layer->type == layers::LAYER_PRINT;
    switch (q.attribute) {
    case ATTRWIDTH: return Num(L, results, frame ? frame->width : 0);
    case ATTRHEIGHT: return Num(L, results, frame ? frame->height : 0);
    case ATTRXPOS: return Num(L, results, frame ? frame->x : 0);
    case ATTRYPOS: return Num(L, results, frame ? frame->y : 0);
    case ATTRRAWXPOS: return Num(L, results, frame ? frame->anchorLeft : 0);
    case ATTRRAWYPOS: return Num(L, results, frame ? frame->anchorTop : 0);
    case ATTRRAWWIDTH: return Num(L, results, frame ? frame->srcWidth : 0);
    case ATTRRAWHEIGHT: return Num(L, results, frame ? frame->srcHeight : 0);
    case ATTRLAYERS: return Num(L, results, image::CountAllLayers());
    case ATTRTYPE: return Num(L, results, layer->type);
    case ATTRVISIBLE: return Num(L, results, layer->hidden == 0 || layer->hidden == 1 ? 1 - layer->hidden : 0);
    case ATTRLAYERID:
    case ATTRZPOS: return Num(L, results, index);
    case ATTRGROUP: return Str(L, results, layer->group);
    case ATTRID:
        switch (layer->type) {
        case 3: case 4: case 8: case 12: case 13: case 49: case 50:
            // The object whose pixels the layer shows: after copy-on-write
            // or freeing that is the hidden copy's handle, never a number
            // that may name another object by now.
            PushObjectID(L, &layer->source);
            *results = 1;
            return ERR_NONE;
        default: return ERR_BADLAYERTYPE;
        }
    case ATTRNUMFRAMES:
        if (anim) return AnimLayerAttribute(L, layer, frame, q.attribute, results);
        if (video) return AskShownObject(L, kernel::OBJ_VIDEO, layer, q.attribute, 0, results);
        return ERR_BADLAYERTYPE;
    case ATTRCURFRAME:
    case ATTRFRAMEDELAY:
        if (!anim) return ERR_NOANMLAYER;
        return AnimLayerAttribute(L, layer, frame, q.attribute, results);
    case ATTRFONTASCENDER:
    case ATTRFONTDESCENDER:
    case ATTRFONTNAME:
    case ATTRFONTSIZE:
    case ATTRFONTSCALABLE:
    case ATTRFONTAA:
    case ATTRTEXT: {
        if (!text) return ERR_NOTXTLAYER;
        LayerTextAttributeFn textAttribute = GetLayerTextAttribute();
        return textAttribute ? textAttribute(L, layer, q.attribute, results) : ERR_UNKNOWNATTR;
    }
    case ATTRDURATION:
    case ATTRPOSITION:
    case ATTRFORMAT:
    case ATTRCANSEEK:
    case ATTRPLAYING:
    case ATTRPAUSED:
        if (!video) return ERR_BADLAYERTYPE;
        return AskShownObject(L, kernel::OBJ_VIDEO, layer, q.attribute, 0, results);
    default: return ERR_UNKNOWNATTR;
    }
}

}  // namespace

void RegisterRecordAttributeRows() {
    RegisterAttributeHandler(kernel::OBJ_BGPIC, BGPicAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_BRUSH, BrushAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_DISPLAY, DisplayAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_LAYER, LayerAttribute, ATTRROW_OWNID);
    RegisterAttributeHandler(40, EventHandlerAttribute, ATTRROW_OWNID);
}

}  // namespace tb::libs
