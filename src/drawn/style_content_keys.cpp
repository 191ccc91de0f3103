// The content keys of each layer type: images, anims and text objects by
// id, printed text (TEXTOUT, PRINT), shapes (BOX, CIRCLE, ELLIPSE, LINE,
// POLYGON, ARC) and vector paths. Each fills the edit's frame record
// (converting the layer when the edit's type differs from the layer's) and
// leaves the frame ready for the layer to be made anew in place.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "draw/style.h"
#include "draw/vector/path_objects.h"
#include "drawn/drawn_layers.h"
#include "drawn/layer_edits.h"
#include "drawn/path_output.h"
#include "drawn/shape_output.h"
#include "drawn/style_key_walk.h"
#include "gfx/coords.h"
#include "kernel/numbers.h"
#include "scene/layering/layer_style_changes.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/shown_anims.h"
#include "scene/layers/shown_objects.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "text/fonts.h"
#include "text/text_layout.h"
#include "scene/layers/text_objects.h"

namespace tb::drawn {

// A named namespace around the file-local names keeps them apart from
// those of other files compiled in the same unity batch.
namespace content_keys {
namespace {

using layers::LayerFrame;
using layers::LayerStyleEdit;
using layers::tbLayer;

// Upper limit for box sides and curve radii. It also keeps a curve's frame size within int32: 2 *
// 16777216 + 1 = 33554433.
constexpr int32_t kMaxShapeSide = 1 << 24;

// The edit carries the type the layer is to become, the layer still has its present one. Ask this
// before ApplyImageKeys turns a brush edit into a brush part, because that changes the edit's type
// too.
bool Converting(const tbLayer* layer, const LayerStyleEdit* e) { return e->style.type != layer->type; }

// The shapes whose frame size follows from their radii; ApplyGeometry checks and sizes these three
// together after its switch.
bool IsCurved(uint32_t type) {
    return type == layers::LAYER_CIRCLE || type == layers::LAYER_ELLIPSE || type == layers::LAYER_ARC;
}

// Special position values are told apart per axis, with CENTER valid on both. Callers use these
// tests to refuse them where a real coordinate is needed.
bool IsCoordConstant(int32_t v) { return v == gfx::LEFT || v == gfx::RIGHT || v == gfx::CENTER; }
bool IsCoordConstantY(int32_t v) { return v == gfx::TOP || v == gfx::BOTTOM || v == gfx::CENTER; }

// Stores the key's name as the error argument before returning the code, so that the error can say
// which key was missing.
ErrorCode Missing(const char* key) {
    SetErrorArg(key);
    return ERR_MISSINGPARAMTR;
}

// ------------------------------------------------------------ images

// The size of the picture an image layer's object has.
ErrorCode ImageObjectSize(uint32_t type, const kernel::ObjectID* id, int32_t* w, int32_t* h) {
    if (type == layers::LAYER_BGPICPART) {
        image::BGPicNode* bg = nullptr;
        // Width and height are written only after a successful lookup, so a failure leaves the
        // caller's values as they were.
        if (ErrorCode err = image::FindBGPic(id, &bg, 2)) return err;
        *w = bg->shownWidth;
        *h = bg->shownHeight;
        return ERR_NONE;
    }
    image::BrushNode* brush = nullptr;
    if (ErrorCode err = image::FindBrush(id, &brush, 2 | 16)) return err;
    if (brush->kind == 1 && type == layers::LAYER_BRUSHPART) return ERR_BRUSHTYPE;
    *w = brush->width;
    *h = brush->height;
    return ERR_NONE;
}

// BRUSH, BRUSHPART, BGPICPART: "id", then the part keys.
ErrorCode ApplyImageKeys(const KeyWalk& w, const tbLayer* layer, LayerStyleEdit* e) {
    LayerFrame* f = e->frame;
    kernel::ObjectID id{};
    int32_t objectW = 0, objectH = 0;
    bool given = false;
    // The id is handled before the part keys because a new picture resets the part they then
    // adjust.
    if (ErrorCode err = w.Get(w.k.id, &id, &given)) return err;
    if (given) {
        if (ErrorCode err = ImageObjectSize(e->style.type, &id, &objectW, &objectH)) return err;
        e->style.source = e->style.origin = id;
        e->purge |= e->style.type == layers::LAYER_BGPICPART ? image::PURGE_BGPICS : image::PURGE_BRUSHES;
        // A new picture starts out shown whole. Part keys given in the same edit then change
        // single fields of this full rectangle, not of the old picture's part.
        f->srcX = f->srcY = 0;
        f->srcWidth = objectW;
        f->srcHeight = objectH;
        e->changes |= layers::STYLECHANGE_CONTENT;
    } else if (Converting(layer, e)) {
        // A converted layer has no picture of its new type to fall back on, so the id is required.
        return Missing("id");
    }
    const KeyValue<int32_t>* keys[4] = {&w.k.partX, &w.k.partY, &w.k.partWidth, &w.k.partHeight};
    int32_t* fields[4] = {&f->srcX, &f->srcY, &f->srcWidth, &f->srcHeight};
    bool part = false;
    for (int i = 0; i < 4; ++i) {
        // Each key writes straight into the frame, so a field without a key keeps its present
        // value and the checks below see the combined rectangle.
        if (ErrorCode err = w.Get(*keys[i], fields[i], &given)) return err;
        part = part || given;
    }
    if (!part) return ERR_NONE;
    // A zero width means no id was given in this edit; the limits then come from the picture the
    // layer already uses.
    if (!objectW)
        if (ErrorCode err = ImageObjectSize(e->style.type, &e->style.source, &objectW, &objectH)) return err;
    e->changes |= layers::STYLECHANGE_CONTENT;
    // The part must lie in the picture, as when it is first displayed.
    if (f->srcWidth < 1 || f->srcHeight < 1) return ERR_BADDIMENSIONS;
    if (f->srcX < 0 || f->srcY < 0) return ERR_NEGCOORDS;
    // The start must lie inside the picture. This also guarantees that the differences in the next
    // two steps are at least 1.
    if (f->srcX >= objectW || f->srcY >= objectH) return ERR_COORDSRANGE;
    // A part reaching past the edge is cut, not refused: in a picture 100 wide, srcX 80 with width
    // 50 becomes width 20. Subtracting avoids the overflow that srcX + srcWidth could cause.
    if (f->srcWidth > objectW - f->srcX) f->srcWidth = objectW - f->srcX;
    if (f->srcHeight > objectH - f->srcY) f->srcHeight = objectH - f->srcY;
    // A part of a brush layer makes it a brush part layer; the whole brush
    // (as GetLayerStyle reports it) leaves it a brush layer.
    const bool whole = f->srcX == 0 && f->srcY == 0 && f->srcWidth == objectW && f->srcHeight == objectH;
    // The change goes one way: a brush part layer whose part covers the whole brush stays a brush
    // part layer.
    if (e->style.type == layers::LAYER_BRUSH && !whole) {
        e->style.type = layers::LAYER_BRUSHPART;
        e->typeChanged = true;
    }
    return ERR_NONE;
}

// Takes the anim first and the frame second, because the frame number is resolved against the
// frame count and current frame the id step may have replaced.
ErrorCode ApplyAnimKeys(const KeyWalk& w, const tbLayer* layer, LayerStyleEdit* e) {
    LayerFrame* f = e->frame;
    kernel::ObjectID id{};
    bool given = false;
    if (ErrorCode err = w.Get(w.k.id, &id, &given)) return err;
    if (given) {
        anim::AnimObject* shown = nullptr;
        if (const ErrorCode err = anim::FindAnim(&id, &shown, kernel::LOOKUP_HIDDEN)) return err;
        e->style.source = e->style.origin = id;
        e->purge |= image::PURGE_ANIMS;
        f->srcX = f->srcY = 0;
        f->srcWidth = shown->width;
        f->srcHeight = shown->height;
        // Both values must be set before the "frame" key is resolved below; otherwise the old
        // anim's position and count would be used for the new one.
        f->animFrame = 0;
        f->animFrameCount = shown->frameCount;
        e->changes |= layers::STYLECHANGE_CONTENT;
    } else if (Converting(layer, e)) {
        return Missing("id");
    }
    int32_t frame = 0;
    if (ErrorCode err = w.Get(w.k.frame, &frame, &given)) return err;
    if (given) {
        // The current frame goes in by value and the result comes back into the same field, so the
        // requested number can be judged against where the layer stands.
        if (ErrorCode err = layers::ResolveAnimLayerFrame(f->animFrameCount, f->animFrame, frame, &f->animFrame))
            return err;
        e->changes |= layers::STYLECHANGE_CONTENT;
    }
    return ERR_NONE;
}

// Replaces the layer's text object by id; there are no further keys to combine, so an edit without
// an id leaves the frame as it is.
ErrorCode ApplyTextObjectKeys(const KeyWalk& w, const tbLayer* layer, LayerStyleEdit* e) {
    kernel::ObjectID id{};
    bool given = false;
    if (ErrorCode err = w.Get(w.k.id, &id, &given)) return err;
    if (given) {
        gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
        int32_t width = 0, height = 0;
        // The planes are looked up for the size alone; the three bitmap pointers are not used
        // afterwards.
        if (const ErrorCode err = text::TextObjectPlanes(&id, &bitmap, &mask, &alpha, &width, &height)) return err;
        e->style.source = e->style.origin = id;
        e->purge |= image::PURGE_TEXTOBJECTS;
        e->frame->srcWidth = width;
        e->frame->srcHeight = height;
        e->changes |= layers::STYLECHANGE_CONTENT;
    } else if (Converting(layer, e)) {
        return Missing("id");
    }
    return ERR_NONE;
}

// ------------------------------------------------------------ text layers

// The current font of a text frame reloaded with what the keys give.
ErrorCode ReloadFont(const KeyWalk& w, text::TextStyle* style, bool* changed) {
    FontName name;
    int32_t size = 0, engine = 0, cache = 1;
    bool nameGiven = false, sizeGiven = false, engineGiven = false, cacheGiven = false;
    if (ErrorCode err = w.Get(w.k.font, &name, &nameGiven)) return err;
    if (ErrorCode err = w.Get(w.k.fontSize, &size, &sizeGiven)) return err;
    if (ErrorCode err = w.Get(w.k.fontEngine, &engine, &engineGiven)) return err;
    // The cache key does not cause a reload by itself. It is read only when a name, size or engine
    // asks for one.
    if (!nameGiven && !sizeGiven && !engineGiven) return ERR_NONE;
    if (ErrorCode err = w.Get(w.k.fontCache, &cache, &cacheGiven)) return err;
    // What the keys leave out is taken from the font in use, or from the Topaz font when the style
    // has none. Changing only the size thus keeps the name and engine.
    text::PlatformFont* current = style->font ? style->font : text::TopazFont();
    // The name the font was asked for goes before the name it reports, so that the reload repeats
    // the original request.
    if (!nameGiven && current)
        name.name = current->requestedName.empty() ? current->name : current->requestedName;
    // Without any current font the size falls back to 8.
    if (!sizeGiven) size = current ? current->size : 8;
    // Kinds from FONTENGINE_INBUILT upwards are all requested as the inbuilt engine; lower kinds
    // are requested as 0.
    if (!engineGiven) engine = current && current->kind >= text::FONTENGINE_INBUILT ? text::FONTENGINE_INBUILT : 0;
    // The search is anchored at position 0, so this tests for a prefix: such a name counts as
    // linked even if the key did not mark it so.
    const bool linked = name.linked || name.name.rfind(":::chunk", 0) == 0;
    text::PlatformFont* font = nullptr;
    if (ErrorCode err = text::LoadFontByName(name.name, size, engine, cache, linked, &font)) return err;
    // The style is touched only after the load succeeded; on an error it still holds its previous
    // font.
    style->font = font;
    *changed = true;
    return ERR_NONE;
}

// "fontstyle" and "fontstyleclear": SHADOW and EDGE switch the layer's
// shadow and border; the other bits change the text style.
ErrorCode ApplyFontStyleKeys(const KeyWalk& w, text::TextStyle* style, LayerStyleEdit* e, bool* changed) {
    uint32_t bits = 0;
    bool given = false;
    if (ErrorCode err = w.Get(w.k.fontStyle, &bits, &given)) return err;
    if (given) {
        // The normal bit wins over all others given with it: they are dropped, and the layer's
        // shadow and border stay as they are.
        if (bits & text::STYLE_NORMAL) {
            style->flags = text::STYLE_NORMAL;
            *changed = true;
        } else {
            if (bits & text::STYLE_SHADOW) e->style.shadowOn = 1, e->changes |= layers::STYLECHANGE_STYLE;
            if (bits & text::STYLE_EDGE) e->style.borderOn = 1, e->changes |= layers::STYLECHANGE_STYLE;
            // Shadow and border live in the layer style, so their bits must not reach the text
            // flags. If nothing else remains, the changed flag stays as it was and these bits
            // alone cause no new layout.
            bits &= ~uint32_t(text::STYLE_SHADOW | text::STYLE_EDGE);
            if (bits) {
                style->flags |= bits;
                *changed = true;
            }
        }
    }
    bits = 0;
    // Clearing comes after setting, so a bit given in both keys ends up off.
    if (ErrorCode err = w.Get(w.k.fontStyleClear, &bits, &given)) return err;
    if (given) {
        if (bits & text::STYLE_SHADOW) e->style.shadowOn = 0, e->changes |= layers::STYLECHANGE_STYLE;
        if (bits & text::STYLE_EDGE) e->style.borderOn = 0, e->changes |= layers::STYLECHANGE_STYLE;
        bits &= ~uint32_t(text::STYLE_SHADOW | text::STYLE_EDGE);
        if (bits) {
            style->flags &= ~bits;
            *changed = true;
        }
    }
    return ERR_NONE;
}

// Collects all text keys in a local text frame and lays it out once at the end. Two flags record
// what is needed: a full new layout, or a change of colour alone.
ErrorCode ApplyTextLayerKeys(const KeyWalk& w, const text::ConstantLookup& constants, const tbLayer* layer,
                             LayerStyleEdit* e) {
    const LayerStyleKeys& k = w.k;
    const uint32_t type = e->style.type;
    const int32_t mode = type == layers::LAYER_PRINT ? text::LAYOUT_PRINT : text::LAYOUT_TEXTOUT;
    // Without a text key or a change of type there is nothing to lay out, so the text frame is not
    // even built.
    if (type == layer->type && !k.anyTextKey) return ERR_NONE;
    text::TextFrame tf;
    bool literal = false, fresh = false;
    if (ErrorCode err = StartTextFrame(layer, e, mode, &tf, &literal, &fresh)) return err;
    // Any key but the colour lays the text out anew, without the line
    // breaks and tab stops the layout kept.
    bool changed = type != layer->type, colourChanged = false, given = false;
    // The colour has its own flag because a colour change alone can keep the existing line breaks
    // and tab stops.
    if (ErrorCode err = w.Get(k.color, &tf.style.colour, &colourChanged)) return err;
    if (ErrorCode err = ApplyFontStyleKeys(w, &tf.style, e, &changed)) return err;
    int32_t v = 0;
    if (ErrorCode err = w.Get(k.encoding, &v, &given)) return err;
    if (given) {
        if (v != 0 && v != 1) return ERR_WRONGUSAGE;
        tf.encoding = v;
        changed = true;
    }
    if (ErrorCode err = w.Get(k.rightMargin, &v, &given)) return err;
    if (given) {
        if (v < 0) return ERR_WRONGUSAGE;
        tf.wrapWidth = v;
        changed = true;
    }
    // Alignment is read for TEXTOUT layers only; margins on the left, cursor and tabs below are
    // for PRINT layers only.
    if (mode == text::LAYOUT_TEXTOUT) {
        if (ErrorCode err = w.Get(k.align, &tf.align, &given)) return err;
        changed = changed || given;
    }
    if (mode == text::LAYOUT_PRINT) {
        if (ErrorCode err = w.Get(k.leftMargin, &v, &given)) return err;
        if (given) {
            if (v < 0) return ERR_WRONGUSAGE;
            tf.leftMargin = v;
            changed = true;
        }
        // Starting from the present cursor lets an edit give one axis and keep the other.
        int32_t cx = tf.cursorX, cy = tf.cursorY;
        bool xGiven = false, yGiven = false;
        if (ErrorCode err = w.Get(k.cursorX, &cx, &xGiven)) return err;
        if (ErrorCode err = w.Get(k.cursorY, &cy, &yGiven)) return err;
        if (xGiven || yGiven) {
            if (IsCoordConstant(cx) || IsCoordConstantY(cy)) return ERR_NOCOORDCST;
            // Both margins must be read before this. With margins 20 and 300, a cursor x of 10 or
            // 400 goes to 20, while 300 itself is accepted.
            if (cx < tf.leftMargin || cx > tf.wrapWidth) cx = tf.leftMargin;
            tf.cursorX = cx;
            tf.cursorY = cy;
            e->changes |= layers::STYLECHANGE_CURSOR;
            changed = true;
        }
        std::vector<double> tabs;
        if (ErrorCode err = w.Get(k.tabs, &tabs, &given)) return err;
        if (given) {
            // The count is checked before the copy because the stops go into a fixed array of
            // kMaxTabStops entries.
            if (tabs.size() > size_t(text::kMaxTabStops)) return ERR_INTERNAL;
            // The stops are stored in ascending order whatever order was given: 40, 8 becomes 8,
            // 40. An empty list passes too and sets the count to 0.
            std::sort(tabs.begin(), tabs.end());
            tf.tabCount = int32_t(tabs.size());
            for (size_t i = 0; i < tabs.size(); ++i) tf.tabStops[i] = kernel::TruncateToInt32(tabs[i]);
            changed = true;
        }
    }
    if (ErrorCode err = ReloadFont(w, &tf.style, &changed)) return err;
    std::string textValue;
    if (ErrorCode err = w.Get(k.text, &textValue, &given)) return err;
    if (given) {
        tf.text = std::move(textValue);
        changed = true;
    } else if (fresh) {
        // A frame started fresh has no earlier text to keep, so the text must be given.
        return Missing("text");
    }
    // The margins are checked once more because they may come from the started frame and not from
    // a key, in which case the checks above did not see them.
    if (mode == text::LAYOUT_PRINT && (tf.leftMargin < 0 || tf.wrapWidth < 0)) return ERR_WRONGUSAGE;
    // Shadow or border bits may already have marked a style change in the edit; that mark stands
    // although no content is laid out.
    if (!changed && !colourChanged) return ERR_NONE;
    text::ClampTextStyle(&tf.style);
    if (fresh) {
        // Printed text has no source object, so the old one is cleared. The purge kinds are those
        // of the layer's former type, not of the new one.
        e->style.source = e->style.origin = kernel::ObjectID{};
        e->purge |= layers::LayerPurgeKinds(layer->type);
    }
    e->changes |= layers::STYLECHANGE_CONTENT;
    // The last argument is true only when the colour is the sole change, which lets the layout be
    // kept.
    return LayOutTextFrame(constants, e, &tf, mode, literal, !changed);
}

// ------------------------------------------------------------ shapes

// "vertices": the polygon the key gave, moved to 0/0.
ErrorCode ApplyVertices(const KeyWalk& w, layers::ShapeFrameRecord* r, LayerFrame* f, LayerStyleEdit* e,
                        bool* given) {
    *given = false;
    // A failure in reading the key is reported before its value is looked at.
    if (ErrorCode err = w.Check(w.k.vertices)) return err;
    if (!w.k.vertices.present) return ERR_NONE;
    *given = true;
    const draw::PreparedPolygon& poly = w.k.vertices.value;
    // Two points at least, as the Polygon command asks.
    if (poly.points.size() < 2) return ERR_WRONGUSAGE;
    // The new array is complete before the old one is freed, so running out of memory leaves the
    // record's polygon intact. It comes from malloc because the record's points are released with
    // free.
    auto* points = static_cast<layers::ShapePoint*>(std::malloc(poly.points.size() * sizeof(layers::ShapePoint)));
    if (!points) return ERR_MEM;
    for (size_t i = 0; i < poly.points.size(); ++i) points[i] = {poly.points[i].x, poly.points[i].y};
    std::free(r->points);
    r->points = points;
    r->pointCount = int32_t(poly.points.size());
    f->srcWidth = poly.width;
    f->srcHeight = poly.height;
    // The points no longer say where the polygon was, so its original top left corner is handed on
    // in the edit.
    e->verticesGiven = true;
    e->verticesX = poly.minX;
    e->verticesY = poly.minY;
    return ERR_NONE;
}

// The shape's own keys of its type, in the order of the key table.
ErrorCode ApplyGeometry(const KeyWalk& w, uint32_t from, LayerStyleEdit* e, layers::ShapeFrameRecord* r,
                        ShapeLayerParams* p, bool* found) {
    const LayerStyleKeys& k = w.k;
    LayerFrame* f = e->frame;
    const uint32_t type = e->style.type;
    // Compares with the layer's former type, which decides what may be kept and which keys become
    // required.
    const bool converting = from != type;
    int32_t v = 0;
    // The shape is checked (and sized) again only when its own keys were
    // given or it is new: a move or a new colour takes it as it is.
    bool geometry = converting;
    ErrorCode err = ERR_NONE;
    // Takes a key; false when it is absent or its reading failed (err set).
    auto get = [&](const KeyValue<int32_t>& key, int32_t* out) {
        bool given = false;
        // An earlier failure makes all later calls do nothing. Several keys can therefore be read
        // in a row and err checked once afterwards, with the first error preserved.
        if (err) return false;
        err = w.Get(key, out, &given);
        if (!given) return false;
        *found = true;
        geometry = true;
        return true;
    };
    switch (type) {
        case layers::LAYER_BOX: {
            const bool wGiven = get(k.sizeX, &f->srcWidth);
            const bool hGiven = get(k.sizeY, &f->srcHeight);
            if (err) return err;
            // From another shape the size is kept, as ApplyShapeLayerKeys has copied it from the
            // original frame. Other layer types have no shape size, so both keys are required.
            if (converting && !layers::IsShapeType(from)) {
                if (!wGiven) return Missing("sizex");
                if (!hGiven) return Missing("sizey");
            }
            // A shape turned into a box starts with square corners, whatever levels its record
            // held.
            if (converting && from != layers::LAYER_BOX) std::fill(p->corners, p->corners + 4, 0);
            // The common level goes first and the single corners override it: round level 20 with
            // 5 for the first corner gives 5, 20, 20, 20.
            if (get(k.roundLevel, &v)) std::fill(p->corners, p->corners + 4, v);
            for (int i = 0; i < 4; ++i) get(k.corners[i], &p->corners[i]);
            if (err) return err;
            if (geometry && (f->srcWidth < 1 || f->srcHeight < 1)) return ERR_WRONGUSAGE;
            // Oversized boxes are limited, not refused; sides below 1 were refused just before if
            // the geometry was touched.
            f->srcWidth = std::min(f->srcWidth, kMaxShapeSide);
            f->srcHeight = std::min(f->srcHeight, kMaxShapeSide);
            break;
        }
        case layers::LAYER_CIRCLE:
            if (get(k.radius, &v)) {
                p->radiusX = p->radiusY = v;
            } else if (err) {
                // A reading error must be told apart from an absent key, or it would be reported
                // as a missing radius.
                return err;
            } else if (converting && from != layers::LAYER_ELLIPSE && from != layers::LAYER_ARC) {
                return Missing("radius");
            } else {
                // With no key the horizontal radius decides: an ellipse with radii 40 and 25
                // becomes a circle of radius 40.
                p->radiusY = p->radiusX;
            }
            break;
        case layers::LAYER_ELLIPSE:
        case layers::LAYER_ARC: {
            // An existing curve supplies its own radii. From any other type both are required.
            const bool keepRadii = !converting || IsCurved(from);
            // The key is read first and err tested next, so a failed reading is returned as itself
            // below and not as a missing key.
            if (!get(k.radiusA, &p->radiusX) && !err && !keepRadii) return Missing("radiusa");
            if (!get(k.radiusB, &p->radiusY) && !err && !keepRadii) return Missing("radiusb");
            if (err) return err;
            if (type == layers::LAYER_ELLIPSE) {
                // An ellipse is always the full turn; angles left over from an arc are overwritten
                // here.
                p->startAngle = 0;
                p->endAngle = 360;
                p->clockwise = 1;
                break;
            }
            const bool arcBefore = from == layers::LAYER_ARC;
            // Only a layer that already was an arc has angles worth keeping, so a circle or
            // ellipse turned into an arc must be given both.
            if (!get(k.startAngle, &p->startAngle) && !err && !arcBefore) return Missing("startangle");
            if (!get(k.endAngle, &p->endAngle) && !err && !arcBefore) return Missing("endangle");
            if (err) return err;
            // A new arc runs clockwise unless the key below says otherwise; an existing one keeps
            // its direction.
            if (!arcBefore) p->clockwise = 1;
            get(k.clockwise, &p->clockwise);
            if (err) return err;
            // Equal angles are refused, so 0 to 0 is not a way to ask for a full circle. The check
            // is skipped when no geometry key was given.
            if (geometry && (p->startAngle < 0 || p->endAngle < 0 || p->startAngle == p->endAngle))
                return ERR_WRONGUSAGE;
            break;
        }
        case layers::LAYER_LINE: {
            // The order x1, y1, x2, y2 matters: even indexes are x and odd ones y, which the shift
            // below relies on.
            int32_t* ends[4] = {&r->lineX1, &r->lineY1, &r->lineX2, &r->lineY2};
            static constexpr const char* kEndKeys[4] = {"x1", "y1", "x2", "y2"};
            // The stored end points are where the line was made; the layer
            // may have moved since. An end not given moves with the layer:
            // the shift is taken from the stored ends before any key changes
            // them.
            const int64_t shiftX = int64_t(f->x) - std::min(r->lineX1, r->lineX2);
            // The differences are taken in 64 bits because two int32 positions can lie further
            // apart than int32 holds.
            const int64_t shiftY = int64_t(f->y) - std::min(r->lineY1, r->lineY2);
            bool any = false;
            for (int i = 0; i < 4; ++i) {
                if (get(k.lineEnds[i], ends[i])) {
                    any = true;
                } else if (err) {
                    return err;
                } else if (converting) {
                    return Missing(kEndKeys[i]);
                } else {
                    // Stored ends 10/20 and 50/60 with the layer now at 30/20 give a shift of
                    // 20/0; if only x1 = 100 is given, x2 becomes 70. Without any end key all four
                    // values move, so the record catches up with the layer.
                    const int64_t moved = int64_t(*ends[i]) + (i % 2 ? shiftY : shiftX);
                    *ends[i] = int32_t(std::clamp<int64_t>(moved, INT32_MIN, INT32_MAX));
                }
            }
            if (get(k.thickness, &p->thickness) && p->thickness < 1) return ERR_WRONGUSAGE;
            if (err) return err;
            if (any) {
                // All four ends are tested, the kept ones included, because the position and size
                // below need real coordinates.
                for (int i = 0; i < 4; ++i)
                    if (IsCoordConstant(*ends[i]) || IsCoordConstantY(*ends[i])) return ERR_NOCOORDCST;
                e->lineEndsGiven = true;
                // The layer's new position is the top left of the two ends, whichever end comes
                // first, and it is absolute.
                e->x = std::min(r->lineX1, r->lineX2);
                e->y = std::min(r->lineY1, r->lineY2);
                e->relative = 0;
                // Both end pixels count: x from 70 to 100 gives a width of 31, and a vertical line
                // is 1 wide. The 64-bit difference is capped to fit the field.
                f->srcWidth = int32_t(std::min<int64_t>(std::llabs(int64_t(r->lineX2) - r->lineX1) + 1, INT32_MAX));
                f->srcHeight = int32_t(std::min<int64_t>(std::llabs(int64_t(r->lineY2) - r->lineY1) + 1, INT32_MAX));
            }
            break;
        }
        case layers::LAYER_POLYGON: {
            bool given = false;
            if (ErrorCode e2 = ApplyVertices(w, r, f, e, &given)) return e2;
            if (given) *found = true;
            // Points are required even when another polygon-free shape is converted, since radii
            // or a size cannot supply them.
            if (!given && converting) return Missing("vertices");
            break;
        }
        default: break;
    }
    // Done after the switch so that keys and kept radii get the same check. The centre pixel adds
    // one: radius 40 gives a side of 81.
    if (IsCurved(type) && geometry) {
        if (p->radiusX <= 0 || p->radiusY <= 0) return ERR_WRONGUSAGE;
        p->radiusX = std::min(p->radiusX, kMaxShapeSide);
        p->radiusY = std::min(p->radiusY, kMaxShapeSide);
        f->srcWidth = 2 * p->radiusX + 1;
        f->srcHeight = 2 * p->radiusY + 1;
    }
    return ERR_NONE;
}

// Works on the frame's shape record and a local copy of its parameters. The keys change both, and
// WriteShapeLayerParams then brings the parameters back into the record.
ErrorCode ApplyShapeLayerKeys(const KeyWalk& w, const tbLayer* layer, LayerStyleEdit* e) {
    const uint32_t type = e->style.type;
    LayerFrame* f = e->frame;
    const bool fromShape = layers::IsShapeType(layer->type);
    const bool converting = type != layer->type;
    // One shape turned into another starts from a copy of the original's record and size, so its
    // colour, fill and geometry carry over. The frame gets its own copy together with the routine
    // that frees it.
    if (converting && fromShape) {
        if (!layer->original->variant) return ERR_WRONGUSAGE;
        void* copy = layers::CloneShapeFrameRecord(layer->original->variant);
        if (!copy) return ERR_MEM;
        SetVariant(f, copy, layers::FreeShapeFrameRecord);
        f->srcWidth = layer->original->srcWidth;
        f->srcHeight = layer->original->srcHeight;
    }
    // Fetched only now because the conversion above may have replaced the frame's record.
    auto* r = static_cast<layers::ShapeFrameRecord*>(f->variant);
    if (!r) return ERR_WRONGUSAGE;
    ShapeLayerParams p;
    // Remembered before the fill keys can overwrite them; the texture decision further down
    // compares old with new.
    const kernel::ObjectID oldTexture = r->fill.textureBrush;
    const uint32_t oldFill = r->fill.fillStyle;
    // A layer that was no shape has no settings to carry over: fill and stroke come from the
    // current draw style, the colour starts at 0 and the geometry at the defaults of
    // ShapeLayerParams.
    if (converting && !fromShape) {
        const draw::DrawStyle& style = *draw::GetDrawStyle();
        FillFromDrawStyle(style, &r->fill);
        CopyStroke(style, &p);
        r->color = 0;
        e->style.source = e->style.origin = kernel::ObjectID{};
        e->purge |= layers::LayerPurgeKinds(layer->type);
    } else {
        ReadShapeLayerParams(r, &p);
    }
    // A conversion counts as a change by itself, so the new record is written even if no further
    // key is given.
    bool found = converting, given = false, fillFound = false, switched = false;
    if (ErrorCode err = w.Get(w.k.color, &r->color, &given)) return err;
    found = found || given;
    layers::TagReadError fillError;
    // A failure with details goes through the key walk's error report; one without details is
    // returned as the plain code.
    if (ErrorCode err = ApplyFillKeys(w.k, &e->style, &r->fill, &fillFound, &switched, &fillError))
        return fillError.code ? w.Fail(fillError) : err;
    found = found || fillFound;
    if (switched) e->changes |= layers::STYLECHANGE_STYLE;
    if (ErrorCode err = ApplyGeometry(w, layer->type, e, r, &p, &found)) return err;
    // No key of this layer was given, so the content is not marked as changed and the parameters
    // are not written.
    if (!found) return ERR_NONE;
    // The stored texture copy may be reused only if the old fill was a texture and the brush is
    // the same in both id and handle; otherwise it would show the former brush.
    const bool keepTexture = fromShape && oldFill == layers::FILLTEXTURE && r->fill.textureBrush.id == oldTexture.id &&
                             r->fill.textureBrush.handle == oldTexture.handle;
    if (ErrorCode err = WriteShapeLayerParams(type, r, p, keepTexture)) return err;
    // A polygon turned into another shape brought its points along in the copied record. Pointer
    // and count are cleared together so that they keep agreeing.
    if (type != layers::LAYER_POLYGON && r->points) {
        std::free(r->points);
        r->points = nullptr;
        r->pointCount = 0;
    }
    e->changes |= layers::STYLECHANGE_CONTENT;
    return ERR_NONE;
}

// ------------------------------------------------------------ paths

ErrorCode ApplyPathLayerKeys(const KeyWalk& w, const tbLayer* layer, LayerStyleEdit* e) {
    const LayerStyleKeys& k = w.k;
    LayerFrame* f = e->frame;
    const bool converting = e->style.type != layer->type;
    // The record must already be in the frame, also for a conversion; unlike the shape keys,
    // nothing here creates it.
    auto* r = static_cast<layers::PathFrameRecord*>(f->variant);
    if (!r) return ERR_WRONGUSAGE;
    PathLayerParams p;
    bool found = converting;
    if (converting) {
        // A conversion fills the record and parameters with starting values first, so that the
        // keys below only override them.
        if (ErrorCode err = StartPathRecord(layer, r, &p)) return err;
        e->style.source = e->style.origin = kernel::ObjectID{};
        e->purge |= layers::LayerPurgeKinds(layer->type);
    } else {
        ReadPathLayerParams(r, &p);
    }
    kernel::ObjectID id{};
    bool given = false;
    if (ErrorCode err = w.Get(k.id, &id, &given)) return err;
    // A path layer drawn without a path object reports the id 0: handed
    // back, it keeps the path it shows.
    const bool sameNone =
        given && !converting && id.id == 0 && !id.handle && layer->source.id == 0 && !layer->source.handle;
    // Handing back the id 0 of a layer without a path object therefore skips the lookup and the
    // copy, and does not count as a change.
    if (given && !sameNone) {
        // The source is replaced only after the path was copied, so an unknown id leaves it as it
        // was.
        if (ErrorCode err = CopyPathIntoRecord(id, r)) return err;
        e->style.source = e->style.origin = id;
        found = true;
    } else if (converting) {
        return Missing("id");
    }
    if (ErrorCode err = w.Get(k.color, &r->color, &given)) return err;
    found = found || given;
    bool fillFound = false, switched = false;
    layers::TagReadError fillError;
    if (ErrorCode err = ApplyFillKeys(k, &e->style, &r->fill, &fillFound, &switched, &fillError))
        return fillError.code ? w.Fail(fillError) : err;
    found = found || fillFound;
    if (switched) e->changes |= layers::STYLECHANGE_STYLE;
    // The two arrays run in parallel: each key and its parameter must stay at the same index.
    const KeyValue<int32_t>* numbers[3] = {&k.lineJoin, &k.lineCap, &k.fillRule};
    int32_t* fields[3] = {&p.join, &p.cap, &p.fillRule};
    for (int i = 0; i < 3; ++i) {
        if (ErrorCode err = w.Get(*numbers[i], fields[i], &given)) return err;
        found = found || given;
    }
    double d = 0.0;
    if (ErrorCode err = w.Get(k.dashOffset, &d, &given)) return err;
    if (given) {
        // Infinity and NaN are refused here, before the offset can reach the record.
        if (!std::isfinite(d)) return ERR_WRONGUSAGE;
        p.dashOffset = d;
        found = true;
    }
    std::string name;
    if (ErrorCode err = w.Get(k.vectorEngine, &name, &given)) return err;
    if (given) {
        draw::vector::VectorEngine* engine = draw::vector::FindVectorEngine(name);
        if (!engine) {
            // The error names the engine that was asked for, not the key.
            SetErrorArg(name.c_str());
            return ERR_FINDPLUGIN;
        }
        p.engine = engine;
        found = true;
    }
    if (ErrorCode err = w.Check(k.dashes)) return err;
    if (k.dashes.present) {
        const std::vector<double>& dashes = k.dashes.value;
        if (ErrorCode err = SetDashes(r, dashes.data(), dashes.size())) return err;
        // An empty list resets the offset as well, even one given in the same edit. This works
        // because the offset is read earlier.
        if (dashes.empty()) p.dashOffset = 0.0;
        found = true;
    }
    if (!found) return ERR_NONE;
    int32_t width = 0, height = 0;
    // Written last, when path, stroke and dashes are all final, because the layer's size comes
    // back from this call.
    if (ErrorCode err = WritePathLayerParams(r, p, &width, &height)) return err;
    f->srcWidth = width;
    f->srcHeight = height;
    e->changes |= layers::STYLECHANGE_CONTENT;
    return ERR_NONE;
}

// ------------------------------------------------------------ the table

enum class ContentKeys { None, Image, Anim, TextObject, Text, Shape, Path };

// Pairs a layer type with the group of keys it takes; types that share a group share one function.
struct ContentKeyRow {
    uint32_t type;
    ContentKeys keys;
};

// The content keys of each layer type.
constexpr ContentKeyRow kContentKeys[] = {
    {layers::LAYER_BRUSH, ContentKeys::Image},
    {layers::LAYER_BRUSHPART, ContentKeys::Image},
    {layers::LAYER_BGPICPART, ContentKeys::Image},
    {layers::LAYER_VIDEO, ContentKeys::None},
    {layers::LAYER_ANIM, ContentKeys::Anim},
    {layers::LAYER_TEXTOBJECT, ContentKeys::TextObject},
    {layers::LAYER_TEXTOUT, ContentKeys::Text},
    {layers::LAYER_PRINT, ContentKeys::Text},
    {layers::LAYER_BOX, ContentKeys::Shape},
    {layers::LAYER_CIRCLE, ContentKeys::Shape},
    {layers::LAYER_ELLIPSE, ContentKeys::Shape},
    {layers::LAYER_LINE, ContentKeys::Shape},
    {layers::LAYER_POLYGON, ContentKeys::Shape},
    {layers::LAYER_ARC, ContentKeys::Shape},
    {layers::LAYER_VECTORPATH, ContentKeys::Path},
};

// Returns null for a type without a row. A row with None is something else: the type is known but
// has no content keys to apply.
const ContentKeyRow* RowOf(uint32_t type) {
    for (const ContentKeyRow& row : kContentKeys)
        if (row.type == type) return &row;
    return nullptr;
}

}  // namespace
}  // namespace content_keys

// Also true for a video layer, which has a row although ApplyContentKeys does nothing for it.
bool HasContentKeys(uint32_t type) { return content_keys::RowOf(type) != nullptr; }

// Chooses by the edit's type and not the layer's, so that a conversion reads the keys of the type
// the layer is to become.
ErrorCode ApplyContentKeys(const KeyWalk& w, const text::ConstantLookup& constants, const layers::tbLayer* layer,
                           layers::LayerStyleEdit* e) {
    const content_keys::ContentKeyRow* row = content_keys::RowOf(e->style.type);
    // A type without a row is treated like None and succeeds without changing the edit.
    switch (row ? row->keys : content_keys::ContentKeys::None) {
        case content_keys::ContentKeys::Image: return content_keys::ApplyImageKeys(w, layer, e);
        case content_keys::ContentKeys::Anim: return content_keys::ApplyAnimKeys(w, layer, e);
        case content_keys::ContentKeys::TextObject: return content_keys::ApplyTextObjectKeys(w, layer, e);
        case content_keys::ContentKeys::Text: return content_keys::ApplyTextLayerKeys(w, constants, layer, e);
        case content_keys::ContentKeys::Shape: return content_keys::ApplyShapeLayerKeys(w, layer, e);
        case content_keys::ContentKeys::Path: return content_keys::ApplyPathLayerKeys(w, layer, e);
        case content_keys::ContentKeys::None: break;
    }
    return ERR_NONE;
}

}  // namespace tb::drawn
