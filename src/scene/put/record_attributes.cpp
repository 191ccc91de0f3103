/*
 * Answers attribute queries by finding the record and switching on the attribute number. Numbers,
 * texts and object ids are read from the record and placed in the AttributeAnswer at once.
 * Questions about fonts, text layers and the anim or video behind a layer are put there as small
 * request values instead, for the caller to resolve. Lookup errors are returned before the answer
 * is touched, and the functions change no record. For layers, LayerAttributeOwner picks the
 * picture first and LayerAttribute then reads one of its layers.
 */
#include "scene/put/record_attributes.h"
#include "scene/layers/shown_objects.h"

#include "kernel/errors.h"
#include "platform/startup.h"
#include "platform/window_backend.h"
#include "scene/codecs/image_loaders.h"
#include "scene/drawing/async_draw.h"
#include "scene/drawing/clip_region.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/present/screen.h"
#include "scene/put/graphics_state.h"
#include "scene/put/pointer_image.h"
#include "scene/records/attribute_numbers.h"
#include "scene/records/display.h"
#include "scene/records/pointer_record.h"
#include "scene/target/output_target.h"

namespace tb::display {

namespace {

// The platform's display attribute that answers the screen depth.
constexpr uint32_t kDisplayAttrScreenDepth = 5;

// Replaces whatever the answer held, so one answer object can be used again without clearing it.
ErrorCode One(AttributeAnswer* answer, AttributeValue value) {
    answer->values.assign(1, std::move(value));
    return ERR_NONE;
}

// Integers and conditions are converted on the way in, so true is answered as 1 and false as 0.
ErrorCode Num(AttributeAnswer* answer, double value) { return One(answer, value); }

// A text of a record: nil when the record has none.
ErrorCode Text(AttributeAnswer* answer, const char* text) {
    if (!text) return One(answer, std::monostate{});
    // The text is copied, so the answer stays good after the record changes or goes.
    return One(answer, std::string(text));
}

// A missing object becomes NoObject, which differs both from nil and from an object numbered 0.
// The handle goes along with the number because the number alone may be 0.
AttributeValue HeaderID(const kernel::ObjectHeader* h) {
    if (!h) return NoObject{};
    return kernel::ObjectID{h->id, h->handle};
}

ErrorCode Id(AttributeAnswer* answer, const kernel::ObjectHeader* h) { return One(answer, HeaderID(h)); }

int32_t TextAreaValue(const DisplayRecord* d, int word) {
    // The word passes through a signed integer of pointer size before it is cut to 32 bits, so a
    // negative coordinate stays negative.
    return static_cast<int32_t>(static_cast<intptr_t>(d->clipState[word]));
}

// Three values: the type and id of the output target and its kind.
ErrorCode OutputDevice(const DisplayRecord* d, AttributeAnswer* answer) {
    auto& v = answer->values;
    // The values below are appended, so leftovers would make the answer longer than three.
    v.clear();
    // Appended one by one: a braced list of these values makes GCC warn of
    // an uninitialised string in the variant at -O2.
    auto set = [&v](double type, AttributeValue id, double kind) {
        v.emplace_back(type);
        v.push_back(std::move(id));
        v.emplace_back(kind);
    };
    // Double buffering is tested first and hides the output type: whatever outputType says, the
    // answer is 38, 0, 0.
    if (d->output.doubleBuffer) {
        set(38.0, 0.0, 0.0);
        return ERR_NONE;
    }
    if (d->output.outputType == kOutDisplay) {
        set(double(kernel::OBJ_DISPLAY), HeaderID(&d->header), 0.0);
        return ERR_NONE;
    }
    // For outputs other than a display or a picture, this record also says what was selected: its
    // selectionType and selectionId become the first two values and outputType the third. Without
    // it the answer is 0 and NoObject.
    const image::BGPicNode* owner = Displays().outputBGPic;
    if (d->output.outputType == kOutBGPic) {
        set(double(kernel::OBJ_BGPIC), HeaderID(owner ? &owner->header : nullptr), 0.0);
        return ERR_NONE;
    }
    set(double(owner ? owner->selectionType : 0), owner ? AttributeValue(owner->selectionId) : AttributeValue(NoObject{}),
        double(d->output.outputType));
    return ERR_NONE;
}

// Stores a question, not a value: the layer knows only which object it shows, and the attribute
// has to be read from that object.
ErrorCode ShownObject(uint32_t type, const layers::tbLayer* layer, int32_t attribute, AttributeAnswer* answer) {
    ShownObjectAttribute ask;
    ask.type = type;
    ask.id = layer->source;
    ask.attribute = attribute;
    return One(answer, ask);
}

ErrorCode AnimLayer(const layers::tbLayer* layer, const layers::LayerFrame* frame, int32_t attribute,
                    AttributeAnswer* answer) {
    // animFrame counts from 0 and the script from 1, so a stored 4 is answered as 5. A layer
    // without a frame counts as showing frame 1.
    const int32_t shown = frame ? frame->animFrame + 1 : 1;
    switch (attribute) {
    case ATTRNUMFRAMES: return ShownObject(kernel::OBJ_ANIM, layer, ATTRNUMFRAMES, answer);
    case ATTRCURFRAME: return Num(answer, shown);
    case ATTRFRAMEDELAY: {
        // The delay of the frame the layer shows now.
        ShownObjectAttribute ask;
        ask.type = kernel::OBJ_ANIM;
        ask.id = layer->source;
        ask.attribute = ATTRFRAMEDELAY;
        // The delay belongs to a single frame, so the request names it. ShownObject cannot do
        // this, as it sets no frame.
        ask.withFrame = true;
        ask.frame = shown;
        return One(answer, ask);
    }
    default: return ERR_UNKNOWNATTR;
    }
}

}  // namespace

ErrorCode BGPicAttribute(const RecordAttributeRequest& q, AttributeAnswer* answer) {
    image::BGPicNode* bg = nullptr;
    if (ErrorCode err = image::FindBGPic(&q.id, &bg, 0)) return err;
    switch (q.attribute) {
    // The picture's own size, which can differ from the shown size when the display is scaled.
    case ATTRWIDTH: return Num(answer, bg->ownWidth);
    case ATTRHEIGHT: return Num(answer, bg->ownHeight);
    case ATTRTRANSPARENTCOLOR: return Num(answer, bg->transparentColor);
    case ATTRLAYERS: return Num(answer, layers::CountLayers(bg));
    case ATTRTYPE: return Num(answer, bg->kind);
    // Looks at the picture's own planes, in keeping with the own size answered above.
    case ATTRHASMASK: return Num(answer, bg->own.mask != nullptr);
    case ATTRHASALPHA: return Num(answer, bg->own.alpha != nullptr);
    case ATTRCLIPREGION: {
        const image::BGPicNode* owner = Displays().outputBGPic;
        return Id(answer, owner && owner->clipRegion ? &owner->clipRegion->header : nullptr);
    }
    case ATTRLOADER: return Text(answer, image::GetLoaderName(static_cast<uintptr_t>(bg->loaderWord)));
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode BrushAttribute(const RecordAttributeRequest& q, AttributeAnswer* answer) {
    image::BrushNode* b = nullptr;
    // The flags let hidden and hardware brushes be found as well, so both kinds can be asked for
    // their attributes.
    if (ErrorCode err = image::FindBrush(&q.id, &b, kernel::LOOKUP_HIDDEN | image::BRUSH_HARDWAREOK)) return err;
    switch (q.attribute) {
    case ATTRWIDTH: return Num(answer, b->width);
    case ATTRHEIGHT: return Num(answer, b->height);
    case ATTRTRANSPARENTCOLOR: return Num(answer, b->transparentColor);
    case ATTRTYPE: return Num(answer, b->kind);
    // For a hardware brush the plane bits decide and the mask and alpha pointers are not looked
    // at: hardwarePlanes 3 means both planes, 2 only the alpha channel.
    case ATTRHASMASK: return Num(answer, b->hardware ? (b->hardwarePlanes & 1) != 0 : b->mask != nullptr);
    case ATTRHASALPHA: return Num(answer, b->hardware ? (b->hardwarePlanes & 2) != 0 : b->alpha != nullptr);
    case ATTRHARDWARE: return Num(answer, b->hardware);
    case ATTRDISPLAY:
        // A brush that is not in hardware is tied to no display, and -1 says so, as 0 could be
        // read as a display number.
        if (!b->hardware) return Num(answer, -1);
        return One(answer, b->hardwareDisplayId);
    case ATTRLOADER: return Text(answer, image::GetLoaderName(reinterpret_cast<uintptr_t>(b->loader)));
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode DisplayAttribute(const RecordAttributeRequest& q, AttributeAnswer* answer) {
    DisplayRecord* d = nullptr;
    // Only id 0 without a handle means the current display; id 0 with a handle goes through the
    // normal lookup.
    if (q.id.id == 0 && !q.id.handle) {
        d = CurrentDisplay();
        if (!d) {
            // FindDisplay is not called on this path, so the number that goes with the error is
            // set here.
            kernel::SetErrorNumArg(0);
            return ERR_FINDDISPLAY;
        }
    } else if (ErrorCode err = FindDisplay(&q.id, &d)) {
        return err;
    }
    const uint32_t f = d->flags;
    switch (q.attribute) {
    // The attached picture's own size comes first; the display's size counts only when there is no
    // picture.
    case ATTRWIDTH: return Num(answer, d->bgpic ? d->bgpic->ownWidth : d->width);
    case ATTRHEIGHT: return Num(answer, d->bgpic ? d->bgpic->ownHeight : d->height);
    case ATTRMAXWIDTH:
    case ATTRMAXHEIGHT:
    case ATTRHOSTWIDTH:
    case ATTRHOSTHEIGHT: {
        // All four answers need the monitor, so one query serves them and its failure is returned
        // as it is. The maximum leaves room for the borders: a monitor 1920 wide with a
        // borderWidth of 16 gives 1904.
        MonitorRect m;
        if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
        if (q.attribute == ATTRMAXWIDTH) return Num(answer, m.width - d->win.borderWidth);
        if (q.attribute == ATTRMAXHEIGHT) return Num(answer, m.height - d->win.borderHeight);
        return Num(answer, q.attribute == ATTRHOSTWIDTH ? m.width : m.height);
    }
    case ATTRBGPIC: return Id(answer, d->bgpic ? &d->bgpic->header : nullptr);
    case ATTRLAYERS: return Num(answer, layers::CountLayers(d->bgpic));
    case ATTRXPOS: return Num(answer, d->win.x);
    case ATTRYPOS: return Num(answer, d->win.y);
    case ATTRCURSORX: return Num(answer, TextAreaValue(d, kTextCursorX));
    case ATTRCURSORY: return Num(answer, TextAreaValue(d, kTextCursorY));
    case ATTRBORDERLEFT: return Num(answer, d->win.borderLeft);
    case ATTRBORDERTOP: return Num(answer, d->win.borderTop);
    // borderWidth is the sum of both sides, so with 16 in all and 8 on the left, 8 remain for the
    // right. The bottom border is worked out the same way from borderHeight.
    case ATTRBORDERRIGHT: return Num(answer, d->win.borderWidth - d->win.borderLeft);
    case ATTRBORDERBOTTOM: return Num(answer, d->win.borderHeight - d->win.borderTop);
    case ATTRFONTASCENDER:
    case ATTRFONTDESCENDER:
    case ATTRFONTNAME:
    case ATTRFONTSIZE:
    case ATTRFONTSCALABLE:
    // The font is not read here; the answer only names the attribute, and the caller reads it from
    // the current font.
    case ATTRFONTAA: return One(answer, CurrentFontAttribute{q.attribute});
    // Read from the display, not through FindPointerImage, so an orphaned image is still answered
    // while it is shown.
    case ATTRPOINTER: return Id(answer, d->input.pointer ? &static_cast<PointerImage*>(d->input.pointer)->header : nullptr);
    case ATTRSTATE: return Num(answer, d->state);
    case ATTRACTIVE: return Num(answer, d->win.activated);
    case ATTRMODE: return Num(answer, d->win.fullScreen ? 2 : 1);
    // Auto scaling is tested first, so it answers 1 even if layerScale is set too; 2 means layer
    // scaling alone and 0 none.
    case ATTRSCALEMODE: return Num(answer, d->scale.autoScale ? 1 : d->scale.layerScale ? 2 : 0);
    // A scale size of 0 means none was set, and the display's plain size stands in for it. Width
    // and height fall back separately.
    case ATTRSCALEWIDTH: return Num(answer, d->scale.scaleWidth ? d->scale.scaleWidth : d->width);
    case ATTRSCALEHEIGHT: return Num(answer, d->scale.scaleHeight ? d->scale.scaleHeight : d->height);
    // Each of these tests one bit and answers 0 or 1: flags of 5 give 1 for borderless and for
    // fixed, and 0 for sizeable.
    case ATTRBORDERLESS: return Num(answer, (f & 1) != 0);
    case ATTRSIZEABLE: return Num(answer, (f & 2) != 0);
    case ATTRFIXED: return Num(answer, (f & 4) != 0);
    case ATTRNOMODESWITCH: return Num(answer, (f & 8) != 0);
    case ATTRNOHIDE: return Num(answer, (f & 32) != 0);
    case ATTRNOCLOSE: return Num(answer, (f & 0x4000) != 0);
    case ATTRTITLE: return Text(answer, d->win.title);
    case ATTRMARGINLEFT: return Num(answer, TextAreaValue(d, kTextMarginLeft));
    case ATTRMARGINRIGHT: return Num(answer, TextAreaValue(d, kTextMarginRight));
    case ATTROUTPUTDEVICE: return OutputDevice(d, answer);
    // A suspended double buffer still counts as on, so the script does not see the suspension.
    case ATTRDOUBLEBUFFER: return Num(answer, d->output.doubleBuffer || d->output.doubleBufferSuspended);
    case ATTRHOSTDEPTH:
        return Num(answer, static_cast<double>(platform::OSGetDisplayAttribute(nullptr, kDisplayAttrScreenDepth)));
    // Mask mode and alpha intensity come from the shared graphics state, so the answer is the same
    // whichever display is asked.
    case ATTRMASKMODE: return Num(answer, Graphics().maskMode);
    case ATTRALPHAINTENSITY: return Num(answer, Graphics().alphaIntensity);
    case ATTRLAYERSON: return Num(answer, d->output.layersOn);
    case ATTRORIENTATION: return Num(answer, d->win.orientation);
    case ATTRDENSITY: return Num(answer, d->win.density);
    case ATTRKEYBOARD: return Num(answer, d->win.keyboard);
    case ATTRXDPI: return Num(answer, d->win.xDpi);
    case ATTRYDPI: return Num(answer, d->win.yDpi);
    // Monitors are stored from 0 and answered from 1.
    case ATTRMONITOR: return Num(answer, d->win.monitor + 1);
    case ATTRADAPTER: {
        const platform::WindowBackend& backend = WindowBackendNow();
        // The back-end may lack this function, and the function may return no name; both end in
        // "inbuilt", so this attribute is never nil.
        const char* driver = backend.DriverName ? backend.DriverName() : nullptr;
        return Text(answer, driver ? driver : "inbuilt");
    }
    case ATTRMENU: return Id(answer, static_cast<const kernel::ObjectHeader*>(d->win.menu));
    case ATTRHOSTMONITORS: return Num(answer, CountMonitors(d));
    case ATTRXSERVER: return Text(answer, d->win.xServer);
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode ClipRegionAttribute(const RecordAttributeRequest& q, AttributeAnswer* answer) {
    ClipRegion* region = nullptr;
    if (ErrorCode err = FindClipRegion(&q.id, &region, 0)) return err;
    switch (q.attribute) {
    case ATTRWIDTH: return Num(answer, region->width);
    case ATTRHEIGHT: return Num(answer, region->height);
    case ATTRXPOS: return Num(answer, region->x);
    case ATTRYPOS: return Num(answer, region->y);
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode AsyncDrawAttribute(const RecordAttributeRequest& q, AttributeAnswer* answer) {
    AsyncDraw* node = nullptr;
    if (ErrorCode err = FindAsyncDraw(&q.id, &node)) return err;
    switch (q.attribute) {
    case ATTRTYPE: return Num(answer, node->kind);
    case ATTRNUMFRAMES: return Num(answer, static_cast<double>(QueryAsyncDrawCount(node, ADQ_NUMFRAMES)));
    case ATTRCURFRAME: return Num(answer, static_cast<double>(QueryAsyncDrawCount(node, ADQ_CURFRAME)));
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode PointerAttribute(const RecordAttributeRequest& q, AttributeAnswer* answer) {
    PointerImage* image = nullptr;
    // Orphaned images fail here with the lookup error, even while a display shows them. The size
    // answered below is the one the platform settled on when the pointer was made.
    if (ErrorCode err = output::FindPointerImage(&q.id, &image)) return err;
    switch (q.attribute) {
    case ATTRWIDTH: return Num(answer, image->width);
    case ATTRHEIGHT: return Num(answer, image->height);
    case ATTRTYPE: return Num(answer, image->type);
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode LayerAttributeOwner(image::BGPicNode** owner) {
    *owner = nullptr;
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_NOLAYERS;
    // Which flag and picture count depends on the double buffer. With a brush selected and no
    // double buffer, savedLayersOn and the display's own picture are used; with a double buffer,
    // layersOn and the output picture, as for every other output. On an error the owner stays
    // null.
    if (d->output.outputType == kOutBrush || d->output.outputType == kOutMask || d->output.outputType == kOutAlphaChannel) {
        if (d->output.doubleBuffer ? !d->output.layersOn : !d->output.savedLayersOn) return ERR_NOLAYERS;
        *owner = d->output.doubleBuffer ? Displays().outputBGPic : d->bgpic;
    } else {
        if (!d->output.layersOn) return ERR_NOLAYERS;
        *owner = Displays().outputBGPic;
    }
    return ERR_NONE;
}

ErrorCode LayerAttribute(const LayerAttributeRequest& q, AttributeAnswer* answer) {
    layers::tbLayer* layer = layers::GetLayerByIndex(q.owner, q.index);
    if (!layer) return ERR_LAYERRANGE;
    // May be null; the position and size answers below are then 0 instead of an error.
    const layers::LayerFrame* frame = layer->current;
    const bool anim = layer->type == layers::LAYER_ANIM;
    const bool video = layer->type == layers::LAYER_VIDEO;
    const bool text = layer->type == layers::LAYER_TEXTOUT || layer->type == layers::LAYER_PRINT;
    switch (q.attribute) {
    case ATTRWIDTH: return Num(answer, frame ? frame->width : 0);
    case ATTRHEIGHT: return Num(answer, frame ? frame->height : 0);
    case ATTRXPOS: return Num(answer, frame ? frame->x : 0);
    case ATTRYPOS: return Num(answer, frame ? frame->y : 0);
    case ATTRRAWXPOS: return Num(answer, frame ? frame->anchorLeft : 0);
    case ATTRRAWYPOS: return Num(answer, frame ? frame->anchorTop : 0);
    case ATTRRAWWIDTH: return Num(answer, frame ? frame->srcWidth : 0);
    case ATTRRAWHEIGHT: return Num(answer, frame ? frame->srcHeight : 0);
    // Counts through CountAllLayers, not only the layers of q.owner, unlike the same attribute of
    // a picture or display.
    case ATTRLAYERS: return Num(answer, image::CountAllLayers());
    case ATTRTYPE: return Num(answer, layer->type);
    // A hidden of 0 gives 1 and a hidden of 1 gives 0. Any other value counts as not visible,
    // where the bare subtraction could give a negative answer.
    case ATTRVISIBLE: return Num(answer, layer->hidden == 0 || layer->hidden == 1 ? 1 - layer->hidden : 0);
    case ATTRLAYERID:
    // A layer's id and its z position are the same number, its index, so both change when layers
    // are inserted or removed below it.
    case ATTRZPOS: return Num(answer, q.index);
    case ATTRGROUP: return Text(answer, layer->group);
    case ATTRID:
        switch (layer->type) {
        case 3: case 4: case 8: case 12: case 13: case 49: case 50:
            // The object whose pixels the layer shows: after copy-on-write
            // or freeing that is the hidden copy's handle, never a number
            // that may name another object by now.
            return One(answer, layer->source);
        default: return ERR_BADLAYERTYPE;
        }
    case ATTRNUMFRAMES:
        // An anim's frame count goes through AnimLayer and a video's through ShownObject; both end
        // as a question to the source object.
        if (anim) return AnimLayer(layer, frame, q.attribute, answer);
        if (video) return ShownObject(kernel::OBJ_VIDEO, layer, q.attribute, answer);
        return ERR_BADLAYERTYPE;
    case ATTRCURFRAME:
    case ATTRFRAMEDELAY:
        // This check comes before AnimLayer, which relies on the layer being an anim. The error
        // differs from the one for the frame count, as that one also applies to videos.
        if (!anim) return ERR_NOANMLAYER;
        return AnimLayer(layer, frame, q.attribute, answer);
    case ATTRFONTASCENDER:
    case ATTRFONTDESCENDER:
    case ATTRFONTNAME:
    case ATTRFONTSIZE:
    case ATTRFONTSCALABLE:
    case ATTRFONTAA:
    case ATTRTEXT:
        if (!text) return ERR_NOTXTLAYER;
        // The request carries the layer itself, so it must be resolved before the layer is
        // removed.
        return One(answer, TextLayerAttribute{layer, q.attribute});
    case ATTRDURATION:
    case ATTRPOSITION:
    case ATTRFORMAT:
    case ATTRCANSEEK:
    case ATTRPLAYING:
    case ATTRPAUSED:
        if (!video) return ERR_BADLAYERTYPE;
        return ShownObject(kernel::OBJ_VIDEO, layer, q.attribute, answer);
    default: return ERR_UNKNOWNATTR;
    }
}

}  // namespace tb::display
