/*
 * Passes the content keys of a layer style table to the reader for the wanted layer type, and
 * holds the readers for layers that show an existing object: pictures, animations and text
 * objects. ReadContentKeys finds the row for e->style.type in kContentKeys and calls its reader.
 * The object readers turn "id" into a size, store the object as source and origin, mark its kind
 * for purging and flag the content as changed. The same table answers which types can be converted
 * to and which have a row at all.
 */
#include "libs/layers/layer_style_keys.h"

#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/layers/shown_objects.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "scene/compose/layer_style_changes.h"
#include "scene/layers/frame_records.h"
#include "libs/layers/layer_style_drawn_keys.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using layers::LayerFrame;
using layers::LayerStyleEdit;
using layers::tbLayer;

// Must be asked before ReadImageKeys reaches its end, where a BRUSH edit can itself become
// BRUSHPART.
bool Converting(const tbLayer* layer, const LayerStyleEdit* e) { return e->style.type != layer->type; }

// The size of the picture an image layer's object has.
ErrorCode ImageObjectSize(vm::ScriptState*, uint32_t type, const kernel::ObjectID* id, int32_t* w, int32_t* h) {
    // Only BGPICPART looks for a background picture; the other image types are taken as brushes.
    if (type == layers::LAYER_BGPICPART) {
        image::BGPicNode* bg = nullptr;
        if (ErrorCode err = image::FindBGPic(id, &bg, 2)) return err;
        *w = bg->shownWidth;
        *h = bg->shownHeight;
        return ERR_NONE;
    }
    image::BrushNode* brush = nullptr;
    if (ErrorCode err = image::FindBrush(id, &brush, 2 | 16)) return err;
    // Depends on the type wanted: a brush of kind 1 is refused for a brush part but accepted for a
    // BRUSH layer.
    if (brush->kind == 1 && type == layers::LAYER_BRUSHPART) return ERR_BRUSHTYPE;
    *w = brush->width;
    *h = brush->height;
    return ERR_NONE;
}

// BRUSH, BRUSHPART, BGPICPART: "id", then the part keys.
ErrorCode ReadImageKeys(vm::ScriptState* L, int32_t t, const tbLayer* layer, LayerStyleEdit* e) {
    LayerFrame* f = e->frame;
    kernel::ObjectID id{};
    int32_t objectW = 0, objectH = 0;
    if (kernel::GetFieldID(L, t, "id", &id, nullptr)) {
        if (ErrorCode err = ImageObjectSize(L, e->style.type, &id, &objectW, &objectH)) return err;
        e->style.source = e->style.origin = id;
        e->purge |= e->style.type == layers::LAYER_BGPICPART ? image::PURGE_BGPICS : image::PURGE_BRUSHES;
        // A new object starts out shown whole. Part keys in the same table then apply to this
        // picture and not to the rectangle of the former one.
        f->srcX = f->srcY = 0;
        f->srcWidth = objectW;
        f->srcHeight = objectH;
        e->changes |= layers::STYLECHANGE_CONTENT;
    } else if (Converting(layer, e)) {
        kernel::SetErrorArg("id");
        return ERR_MISSINGPARAMTR;
    }
    const char* keys[4] = {"partx", "party", "partwidth", "partheight"};
    // Each key writes straight into the frame, so a part value not given keeps the one the frame
    // has.
    int32_t* fields[4] = {&f->srcX, &f->srcY, &f->srcWidth, &f->srcHeight};
    bool part = false;
    for (int i = 0; i < 4; ++i) {
        if (kernel::GetFieldNum(L, t, keys[i], fields[i], nullptr)) part = true;
    }
    if (!part) return ERR_NONE;
    // A width of 0 means no "id" was given, so the size is taken from the object the edit already
    // names as its source.
    if (!objectW)
        if (ErrorCode err = ImageObjectSize(L, e->style.type, &e->style.source, &objectW, &objectH)) return err;
    e->changes |= layers::STYLECHANGE_CONTENT;
    // The part must lie in the picture, as when it is first displayed.
    if (f->srcWidth < 1 || f->srcHeight < 1) return ERR_BADDIMENSIONS;
    if (f->srcX < 0 || f->srcY < 0) return ERR_NEGCOORDS;
    if (f->srcX >= objectW || f->srcY >= objectH) return ERR_COORDSRANGE;
    // The start lies inside the picture by now, so at least one pixel remains. In a picture 100
    // wide, partx 80 with partwidth 50 is cut to 20, while partx 100 was refused above.
    // Subtracting instead of adding start and width avoids an overflow.
    if (f->srcWidth > objectW - f->srcX) f->srcWidth = objectW - f->srcX;
    if (f->srcHeight > objectH - f->srcY) f->srcHeight = objectH - f->srcY;
    // A part of a brush layer makes it a brush part layer; the whole brush
    // (as GetLayerStyle reports it) leaves it a brush layer.
    const bool whole = f->srcX == 0 && f->srcY == 0 && f->srcWidth == objectW && f->srcHeight == objectH;
    if (e->style.type == layers::LAYER_BRUSH && !whole) {
        e->style.type = layers::LAYER_BRUSHPART;
        e->typeChanged = true;
    }
    return ERR_NONE;
}

// Reads "id" before "frame", because a frame number has to be resolved against the animation the
// layer will show.
ErrorCode ReadAnimKeys(vm::ScriptState* L, int32_t t, const tbLayer* layer, LayerStyleEdit* e) {
    LayerFrame* f = e->frame;
    const layers::LayerServices& svc = layers::GetLayerServices();
    kernel::ObjectID id{};
    if (kernel::GetFieldID(L, t, "id", &id, nullptr)) {
        layers::LayerAnimInfo info;
        // The lookup is a service that may not be set; any id then counts as not found.
        if (!svc.findAnim) {
            kernel::SetErrorNumArg(id.id);
            return ERR_FINDANIM;
        }
        if (const ErrorCode err = svc.findAnim(&id, &info)) return err;
        e->style.source = e->style.origin = id;
        e->purge |= image::PURGE_ANIMS;
        f->srcX = f->srcY = 0;
        f->srcWidth = info.width;
        f->srcHeight = info.height;
        // Frame 0 and the new count replace the old animation's values before "frame" is resolved
        // with them.
        f->animFrame = 0;
        f->animFrameCount = info.frameCount;
        e->changes |= layers::STYLECHANGE_CONTENT;
    } else if (Converting(layer, e)) {
        kernel::SetErrorArg("id");
        return ERR_MISSINGPARAMTR;
    }
    int32_t frame = 0;
    if (kernel::GetFieldNum(L, t, "frame", &frame, nullptr)) {
        if (ErrorCode err = layers::ResolveAnimLayerFrame(f->animFrameCount, f->animFrame, frame, &f->animFrame))
            return err;
        e->changes |= layers::STYLECHANGE_CONTENT;
    }
    return ERR_NONE;
}

// Text objects have "id" as their only content key. The planes are requested just for the width
// and height; the bitmaps themselves are not used here.
ErrorCode ReadTextObjectKeys(vm::ScriptState* L, int32_t t, const tbLayer* layer, LayerStyleEdit* e) {
    kernel::ObjectID id{};
    if (kernel::GetFieldID(L, t, "id", &id, nullptr)) {
        const layers::LayerServices& svc = layers::GetLayerServices();
        gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
        int32_t w = 0, h = 0;
        if (!svc.textObjectPlanes) {
            kernel::SetErrorNumArg(id.id);
            return ERR_FINDTEXTOBJECT;
        }
        if (const ErrorCode err = svc.textObjectPlanes(&id, &bitmap, &mask, &alpha, &w, &h)) return err;
        e->style.source = e->style.origin = id;
        e->purge |= image::PURGE_TEXTOBJECTS;
        e->frame->srcWidth = w;
        e->frame->srcHeight = h;
        e->changes |= layers::STYLECHANGE_CONTENT;
    } else if (Converting(layer, e)) {
        kernel::SetErrorArg("id");
        return ERR_MISSINGPARAMTR;
    }
    return ERR_NONE;
}

// One row for each layer type that can be edited. A null read means that the type is known but has
// no content keys, as with LAYER_VIDEO.
struct ContentKeyRow {
    uint32_t type;
    // A layer of another type can be converted to this one.
    bool convertible;
    ErrorCode (*read)(vm::ScriptState* L, int32_t t, const tbLayer* layer, LayerStyleEdit* e);
};

// The content keys of each layer type.
constexpr ContentKeyRow kContentKeys[] = {
    {layers::LAYER_BRUSH, true, ReadImageKeys},
    {layers::LAYER_BRUSHPART, true, ReadImageKeys},
    {layers::LAYER_BGPICPART, true, ReadImageKeys},
    {layers::LAYER_VIDEO, false, nullptr},
    {layers::LAYER_ANIM, true, ReadAnimKeys},
    {layers::LAYER_TEXTOBJECT, true, ReadTextObjectKeys},
    {layers::LAYER_TEXTOUT, true, ReadTextLayerKeys},
    {layers::LAYER_PRINT, true, ReadTextLayerKeys},
    {layers::LAYER_BOX, true, ReadShapeLayerKeys},
    {layers::LAYER_CIRCLE, true, ReadShapeLayerKeys},
    {layers::LAYER_ELLIPSE, true, ReadShapeLayerKeys},
    {layers::LAYER_LINE, true, ReadShapeLayerKeys},
    {layers::LAYER_POLYGON, true, ReadShapeLayerKeys},
    {layers::LAYER_ARC, true, ReadShapeLayerKeys},
    {layers::LAYER_VECTORPATH, true, ReadPathLayerKeys},
};

// Returns null for a type without a row, which the callers treat differently, so each tests for
// it.
const ContentKeyRow* RowOf(uint32_t type) {
    for (const ContentKeyRow& row : kContentKeys)
        if (row.type == type) return &row;
    return nullptr;
}

}  // namespace

// Only the target type counts, the source type is ignored. A listed type that is not convertible
// is refused; a type without a row passes and gives ERR_NONE.
ErrorCode CheckLayerConversion(uint32_t, uint32_t to) {
    const ContentKeyRow* row = RowOf(to);
    return row && !row->convertible ? ERR_UNIMPLCMD : ERR_NONE;
}

// Tells whether the type has a row, so it is true for LAYER_VIDEO although that row has no reader.
bool HasContentKeys(uint32_t type) { return RowOf(type) != nullptr; }

// Chosen by the type the edit wants, not the one the layer has, so a conversion runs the target's
// reader. Without a reader the keys are ignored and the call succeeds.
ErrorCode ReadContentKeys(vm::ScriptState* L, int32_t t, const tbLayer* layer, LayerStyleEdit* e) {
    const ContentKeyRow* row = RowOf(e->style.type);
    return row && row->read ? row->read(L, t, layer, e) : ERR_NONE;
}

}  // namespace tb::libs
