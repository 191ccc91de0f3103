/*
 * Turns the keys of a script's layer style table into a changed frame record for layers whose
 * pixels are generated: text, shapes and vector paths. The three readers work on the edit e and
 * compare e->style.type with layer->type to tell a plain change from a conversion. They gather
 * start values, lay the given keys over them, check the result and write it back to the frame.
 * STYLECHANGE_CONTENT is set only near the end, so a table without relevant keys returns early and
 * leaves it unset. A conversion that lacks a required key fails through Missing.
 */
#include "libs/layers/layer_style_drawn_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scene/records/display.h"
#include "draw/geometry.h"
#include "draw/style.h"
#include "gfx/coords.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "libs/support/gradient_options.h"
#include "kernel/files/file_args.h"
#include "scene/compose/layer_engine.h"
#include "scene/layers/frame_records.h"
#include "draw/vector/path_objects.h"
#include "drawn/drawn_layers.h"
#include "drawn/layer_edits.h"
#include "drawn/path_output.h"
#include "drawn/shape_output.h"
#include "drawn/text_output.h"
#include "drawn/text_planes.h"
#include "libs/support/polygon_args.h"
#include "libs/support/text_constants.h"
#include "text/fonts.h"
#include "text/text_layout.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using drawn::LayOutTextFrame;
using drawn::PathLayerParams;
using drawn::SetDashes;
using drawn::SetVariant;
using drawn::ShapeLayerParams;
using drawn::StartPathRecord;
using drawn::StartTextFrame;
using drawn::CopyStroke;
using drawn::FillFromDrawStyle;

namespace {

using layers::LayerFrame;
using layers::LayerStyleEdit;
using layers::tbLayer;

// ReadTextLayerKeys copies up to this many tab stops into tf.tabStops with no further check, so
// that array must have room for at least 31 entries.
constexpr int32_t kMaxTabs = 31;
constexpr int32_t kMaxDashes = 1 << 20;
// Caps box sides and radii at 16777216. ReadGeometry computes 2 * radius + 1, which then reaches
// 33554433 at most and fits an int32_t.
constexpr int32_t kMaxShapeSide = 1 << 24;

// The types whose frame size follows from two radii. They can hand these radii to each other in a
// conversion, which is why ReadGeometry asks for radii only when the layer comes from outside this
// group.
bool IsCurved(uint32_t type) {
    return type == layers::LAYER_CIRCLE || type == layers::LAYER_ELLIPSE || type == layers::LAYER_ARC;
}

// Records the key as the error argument and returns the code, so a reader can leave with a single
// return statement.
ErrorCode Missing(const char* key) {
    kernel::SetErrorArg(key);
    return ERR_MISSINGPARAMTR;
}

// A text field of the table (any bytes), false when nil or absent.
bool GetFieldText(vm::ScriptState* L, int32_t t, const char* key, std::string* out) {
    // GetTable replaces the pushed key with its value, so one slot is in use from here on and both
    // ways out have to drop it.
    vm::PushString(L, key);
    vm::GetTable(L, t);
    if (vm::GetValueType(L, -1) <= vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return false;
    }
    size_t n = 0;
    const char* s = vm::CheckTableString(L, -1, &n, key);
    // The bytes belong to the script state, so they are copied before the value leaves the stack.
    // Copying by length keeps zero bytes inside the text.
    out->assign(s, n);
    vm::SetStackTop(L, -2);
    return true;
}

// The numbers of a table field from index 0 until the first nil; false
// when the field is absent. A non-number: ERR_NUMTABLEARG with the key;
// more than `limit` entries: `tooMany`.
ErrorCode GetFieldNumbers(vm::ScriptState* L, int32_t t, const char* key, int32_t limit, ErrorCode tooMany,
                          std::vector<double>* out, bool* present) {
    *present = false;
    out->clear();
    vm::PushString(L, key);
    vm::GetTable(L, t);
    const int type = vm::GetValueType(L, -1);
    if (type <= vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return ERR_NONE;
    }
    if (type != vm::TYPE_TABLE) {
        vm::SetStackTop(L, -2);
        kernel::SetErrorArg(key);
        return ERR_NUMTABLEARG;
    }
    *present = true;
    // An absolute index is needed because the entries pushed in the loop would shift a relative
    // one. Setting the top to table - 1 at the end drops the table itself.
    const int table = vm::GetStackTop(L);
    ErrorCode err = ERR_NONE;
    for (int32_t i = 0;; ++i) {
        vm::RawGetIndex(L, table, i);
        const int et = vm::GetValueType(L, -1);
        if (et <= vm::TYPE_NIL) {
            vm::SetStackTop(L, -2);
            break;
        }
        const double v = vm::GetNumberAt(L, -1);
        vm::SetStackTop(L, -2);
        // The type was taken before the number was read, so a string such as "5" is refused even
        // where it would convert. Infinities and NaN are refused as well; a NaN would break the
        // ordering that std::sort needs for the tabs.
        if (et != vm::TYPE_NUMBER || !std::isfinite(v)) {
            kernel::SetErrorArg(key);
            err = ERR_NUMTABLEARG;
            break;
        }
        // With a limit of 31 the indices 0 to 30 are stored and a number at index 31 gives
        // tooMany. A nil at index 31 has already ended the loop without error.
        if (i >= limit) {
            err = tooMany;
            break;
        }
        out->push_back(v);
    }
    vm::SetStackTop(L, table - 1);
    return err;
}

// ------------------------------------------------------------ text layers

// The current font of a text frame reloaded with what the keys give.
ErrorCode ReloadFont(vm::ScriptState* L, int32_t t, text::TextStyle* style, bool* changed) {
    std::string name;
    int32_t size = 0, engine = 0, cache = 1;
    const bool nameGiven = GetFieldText(L, t, "font", &name);
    const bool sizeGiven = kernel::GetFieldNum(L, t, "fontsize", &size, nullptr);
    const bool engineGiven = kernel::GetFieldNum(L, t, "fontengine", &engine, nullptr);
    // "fontcache" alone does not reload the font; it is read only once one of the other three keys
    // asks for it.
    if (!nameGiven && !sizeGiven && !engineGiven) return ERR_NONE;
    kernel::GetFieldNum(L, t, "fontcache", &cache, nullptr);
    // What the keys leave out comes from the current font, so {fontsize = 20} loads the same name
    // again at size 20. The name the font was requested under takes precedence over the one stored
    // as its name.
    text::PlatformFont* current = style->font ? style->font : text::TopazFont();
    if (!nameGiven && current) name = current->requestedName.empty() ? current->name : current->requestedName;
    if (!sizeGiven) size = current ? current->size : 8;
    if (!engineGiven) engine = current && current->kind >= text::FONTENGINE_INBUILT ? text::FONTENGINE_INBUILT : 0;
    // A font linked into the applet is opened from its chunk.
    uint32_t wasFont = 0;
    if (nameGiven)
        if (const char* resolved = kernel::ResolveLinkedFile(L, name.c_str(), 1, &wasFont)) name = resolved;
    // The prefix test matters when "font" was not given: wasFont is then still 0, but the name
    // taken over from the current font can itself be a linked one.
    const bool linked = wasFont != 0 || name.rfind(":::chunk", 0) == 0;
    text::PlatformFont* font = nullptr;
    // The style gets the new font only after the load succeeded, so on an error it still points to
    // the old one.
    if (ErrorCode err = text::LoadFontByName(name, size, engine, cache, linked, &font)) return err;
    style->font = font;
    *changed = true;
    return ERR_NONE;
}

// Some key of a text layer is in the table (moves of text layers carry
// none, and need not copy the text).
bool AnyTextKey(vm::ScriptState* L, int32_t t) {
    // A key that ReadTextLayerKeys should react to must be listed here. Otherwise a table holding
    // only that key returns before it is read. "fontcache" is left out because it has no effect
    // alone.
    static constexpr const char* kKeys[] = {"color",      "fontstyle", "fontstyleclear", "encoding", "rightmargin",
                                            "align",      "leftmargin", "cursorx",       "cursory",  "tabs",
                                            "fontsize",   "font",      "fontengine",     "text"};
    for (const char* key : kKeys) {
        vm::PushString(L, key);
        vm::GetTable(L, t);
        const bool present = vm::GetValueType(L, -1) > vm::TYPE_NIL;
        vm::SetStackTop(L, -2);
        if (present) return true;
    }
    return false;
}

// "fontstyle" and "fontstyleclear": SHADOW and EDGE switch the layer's
// shadow and border; the other bits change the text style.
void ReadFontStyleKeys(vm::ScriptState* L, int32_t t, text::TextStyle* style, LayerStyleEdit* e, bool* changed) {
    uint32_t bits = 0;
    if (kernel::GetFieldInteger(L, t, "fontstyle", &bits, nullptr)) {
        // STYLE_NORMAL replaces all text style flags and wins over the other bits of the same
        // value; SHADOW and EDGE given with it switch nothing.
        if (bits & text::STYLE_NORMAL) {
            style->flags = text::STYLE_NORMAL;
            *changed = true;
        } else {
            if (bits & text::STYLE_SHADOW) e->style.shadowOn = 1, e->changes |= layers::STYLECHANGE_STYLE;
            if (bits & text::STYLE_EDGE) e->style.borderOn = 1, e->changes |= layers::STYLECHANGE_STYLE;
            // The two layer switches are taken out so that they never reach the text flags. A
            // value of SHADOW alone therefore leaves *changed as it was, and the text need not be
            // laid out again.
            bits &= ~uint32_t(text::STYLE_SHADOW | text::STYLE_EDGE);
            if (bits) {
                style->flags |= bits;
                *changed = true;
            }
        }
    }
    bits = 0;
    // Clearing runs after setting, so a bit named in both keys ends up off.
    if (kernel::GetFieldInteger(L, t, "fontstyleclear", &bits, nullptr)) {
        if (bits & text::STYLE_SHADOW) e->style.shadowOn = 0, e->changes |= layers::STYLECHANGE_STYLE;
        if (bits & text::STYLE_EDGE) e->style.borderOn = 0, e->changes |= layers::STYLECHANGE_STYLE;
        bits &= ~uint32_t(text::STYLE_SHADOW | text::STYLE_EDGE);
        if (bits) {
            style->flags &= ~bits;
            *changed = true;
        }
    }
}

// ------------------------------------------------------------ shapes

bool IsCoordConstant(int32_t v) { return v == gfx::LEFT || v == gfx::RIGHT || v == gfx::CENTER; }
// CENTER counts for both axes. The cursor keys are each tested against their own axis, line end
// points against both.
bool IsCoordConstantY(int32_t v) { return v == gfx::TOP || v == gfx::BOTTOM || v == gfx::CENTER; }

// "vertices": {x1, y1, x2, y2, ...} read as the Polygon command's points
// are, up to the first nil; the polygon moved to 0/0.
ErrorCode ReadVertices(vm::ScriptState* L, int32_t t, layers::ShapeFrameRecord* r, LayerFrame* f,
                       LayerStyleEdit* e, bool* given) {
    *given = false;
    vm::PushString(L, "vertices");
    vm::GetTable(L, t);
    const int type = vm::GetValueType(L, -1);
    if (type <= vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return ERR_NONE;
    }
    if (type != vm::TYPE_TABLE) {
        vm::SetStackTop(L, -2);
        kernel::SetErrorArg("vertices");
        return ERR_NUMTABLEARG;
    }
    *given = true;
    draw::PreparedPolygon poly;
    // The vertex table is still on top of the stack here; it is dropped before the error is looked
    // at, so the stack is balanced on failure too.
    const ErrorCode err = ReadPolygonVertices(L, vm::GetStackTop(L), 0, &poly);
    vm::SetStackTop(L, -2);
    if (err) return err;
    // Two points at least, as the Polygon command asks.
    if (poly.points.size() < 2) return ERR_WRONGUSAGE;
    // Allocated with malloc because the point array of a record is released with std::free, here
    // and in ReadShapeLayerKeys.
    auto* points = static_cast<layers::ShapePoint*>(std::malloc(poly.points.size() * sizeof(layers::ShapePoint)));
    if (!points) return ERR_MEM;
    for (size_t i = 0; i < poly.points.size(); ++i) points[i] = {poly.points[i].x, poly.points[i].y};
    // The old points go only after the new array is complete, so the error returns above leave the
    // record with a valid array and count.
    std::free(r->points);
    r->points = points;
    r->pointCount = int32_t(poly.points.size());
    f->srcWidth = poly.width;
    f->srcHeight = poly.height;
    // The polygon's smallest x and y go into the edit, not into the record. verticesGiven tells
    // that they were set by this call.
    e->verticesGiven = true;
    e->verticesX = poly.minX;
    e->verticesY = poly.minY;
    return ERR_NONE;
}

// The shape's own keys of its type, in the order of the key table.
ErrorCode ReadGeometry(vm::ScriptState* L, int32_t t, uint32_t from, LayerStyleEdit* e, layers::ShapeFrameRecord* r,
                       ShapeLayerParams* p, bool* found) {
    // from is the type the layer has now, e->style.type the one it shall get. Keys write straight
    // into the frame, the record or p, and the checks follow afterwards, so on an error these may
    // already be partly changed and the edit must not be used.
    LayerFrame* f = e->frame;
    const uint32_t type = e->style.type;
    const bool converting = from != type;
    int32_t v = 0;
    // The shape is checked (and sized) again only when its own keys were
    // given or it is new: a move or a new colour takes it as it is.
    bool geometry = converting;
    // Marks the key as found and the shape as needing its checks. Calls that ignore the result
    // rely on the target keeping its value when the key is absent.
    auto get = [&](const char* key, int32_t* out) {
        if (!kernel::GetFieldNum(L, t, key, out, nullptr)) return false;
        *found = true;
        geometry = true;
        return true;
    };
    switch (type) {
        case layers::LAYER_BOX: {
            const bool wGiven = get("sizex", &f->srcWidth), hGiven = get("sizey", &f->srcHeight);
            // Another shape already has a width and height, which ReadShapeLayerKeys copied into
            // the frame, so only a layer that was no shape must give both sides.
            if (converting && !layers::IsShapeType(from)) {
                if (!wGiven) return Missing("sizex");
                if (!hGiven) return Missing("sizey");
            }
            if (converting && from != layers::LAYER_BOX) std::fill(p->corners, p->corners + 4, 0);
            // The common level comes before the single corners so that these can override it:
            // {roundlevel = 50, cornerb = 0} gives 50, 0, 50, 50.
            if (get("roundlevel", &v)) std::fill(p->corners, p->corners + 4, v);
            get("cornera", &p->corners[0]);
            get("cornerb", &p->corners[1]);
            get("cornerc", &p->corners[2]);
            get("cornerd", &p->corners[3]);
            if (geometry && (f->srcWidth < 1 || f->srcHeight < 1)) return ERR_WRONGUSAGE;
            // Too large a side is cut without an error, while a side below 1 was refused above.
            f->srcWidth = std::min(f->srcWidth, kMaxShapeSide);
            f->srcHeight = std::min(f->srcHeight, kMaxShapeSide);
            break;
        }
        case layers::LAYER_CIRCLE:
            // An ellipse or arc made into a circle without "radius" keeps its horizontal radius:
            // 30 and 20 become 30 and 30. Other types have no radius to offer and must give one.
            if (get("radius", &v)) {
                p->radiusX = p->radiusY = v;
            } else if (converting && from != layers::LAYER_ELLIPSE && from != layers::LAYER_ARC) {
                return Missing("radius");
            } else {
                p->radiusY = p->radiusX;
            }
            break;
        case layers::LAYER_ELLIPSE:
        case layers::LAYER_ARC: {
            // Radii may be left out if the layer already is an ellipse or arc, or comes from one
            // of the curved types.
            const bool keepRadii = !converting || IsCurved(from);
            if (!get("radiusa", &p->radiusX) && !keepRadii) return Missing("radiusa");
            if (!get("radiusb", &p->radiusY) && !keepRadii) return Missing("radiusb");
            if (type == layers::LAYER_ELLIPSE) {
                // An ellipse is kept as a full clockwise turn, which also replaces the angles left
                // over from an arc. The break leads to the radius checks after the switch.
                p->startAngle = 0;
                p->endAngle = 360;
                p->clockwise = 1;
                break;
            }
            // Angles carry over only from an arc to an arc. Even an ellipse, whose stored angles
            // are 0 and 360, has to give both when it becomes an arc.
            const bool arcBefore = from == layers::LAYER_ARC;
            if (!get("startangle", &p->startAngle) && !arcBefore) return Missing("startangle");
            if (!get("endangle", &p->endAngle) && !arcBefore) return Missing("endangle");
            if (!arcBefore) p->clockwise = 1;
            get("clockwise", &p->clockwise);
            // Equal angles are refused because they span nothing; 0 and 360 differ and pass.
            if (geometry && (p->startAngle < 0 || p->endAngle < 0 || p->startAngle == p->endAngle))
                return ERR_WRONGUSAGE;
            break;
        }
        case layers::LAYER_LINE: {
            // The pointers lead into the record itself. x ends sit at the even places and y ends
            // at the odd ones, which the choice of shift in the loop depends on.
            int32_t* ends[4] = {&r->lineX1, &r->lineY1, &r->lineX2, &r->lineY2};
            const char* keys[4] = {"x1", "y1", "x2", "y2"};
            // The stored end points are where the line was made; the layer
            // may have moved since. An end not given moves with the layer:
            // the shift is taken from the stored ends before any key changes
            // them.
            const int64_t shiftX = int64_t(f->x) - std::min(r->lineX1, r->lineX2);
            // Example: a line stored as 10/20 to 50/40 whose layer is now at 110/20 has shifts 100
            // and 0. With only x1 = 0 given, x2 becomes 150 and both y values stay. The 64-bit
            // type keeps the difference of two 32-bit values from overflowing.
            const int64_t shiftY = int64_t(f->y) - std::min(r->lineY1, r->lineY2);
            bool any = false;
            for (int i = 0; i < 4; ++i) {
                if (get(keys[i], ends[i])) {
                    any = true;
                } else if (converting) {
                    return Missing(keys[i]);
                } else {
                    const int64_t moved = int64_t(*ends[i]) + (i % 2 ? shiftY : shiftX);
                    *ends[i] = int32_t(std::clamp<int64_t>(moved, INT32_MIN, INT32_MAX));
                }
            }
            if (get("thickness", &p->thickness) && p->thickness < 1) return ERR_WRONGUSAGE;
            if (any) {
                // Runs over all four ends, moved ones included, before they are used: a smallest
                // value or a distance taken from a position constant would mean nothing.
                for (int i = 0; i < 4; ++i)
                    if (IsCoordConstant(*ends[i]) || IsCoordConstantY(*ends[i])) return ERR_NOCOORDCST;
                e->lineEndsGiven = true;
                // The layer goes to the upper left corner of the box around both ends, as an
                // absolute position.
                e->x = std::min(r->lineX1, r->lineX2);
                e->y = std::min(r->lineY1, r->lineY2);
                e->relative = 0;
                // Both end pixels count, so x from 10 to 50 gives a width of 41. The distance is
                // taken in 64 bits because it can exceed the 32-bit range.
                f->srcWidth = int32_t(std::min<int64_t>(std::llabs(int64_t(r->lineX2) - r->lineX1) + 1, INT32_MAX));
                f->srcHeight = int32_t(std::min<int64_t>(std::llabs(int64_t(r->lineY2) - r->lineY1) + 1, INT32_MAX));
            }
            break;
        }
        case layers::LAYER_POLYGON: {
            bool given = false;
            // ReadVertices checks the points and sets the frame size itself, so geometry need not
            // be raised for a polygon.
            if (ErrorCode err = ReadVertices(L, t, r, f, e, &given)) return err;
            if (given) *found = true;
            if (!given && converting) return Missing("vertices");
            break;
        }
        default: break;
    }
    // Shared by circle, ellipse and arc: a radius of 30 gives a side of 61, the centre pixel and
    // 30 on either side. Radii are capped before they are doubled.
    if (IsCurved(type) && geometry) {
        if (p->radiusX <= 0 || p->radiusY <= 0) return ERR_WRONGUSAGE;
        p->radiusX = std::min(p->radiusX, kMaxShapeSide);
        p->radiusY = std::min(p->radiusY, kMaxShapeSide);
        f->srcWidth = 2 * p->radiusX + 1;
        f->srcHeight = 2 * p->radiusY + 1;
    }
    return ERR_NONE;
}

}  // namespace

// ------------------------------------------------------------ readers

ErrorCode ReadTextLayerKeys(vm::ScriptState* L, int32_t t, const tbLayer* layer, LayerStyleEdit* e) {
    const uint32_t type = e->style.type;
    // The layout mode also decides which keys count: "align" is read for TEXTOUT only,
    // "leftmargin", the cursor keys and "tabs" for PRINT only.
    const int32_t mode = type == layers::LAYER_PRINT ? text::LAYOUT_PRINT : text::LAYOUT_TEXTOUT;
    if (type == layer->type && !AnyTextKey(L, t)) return ERR_NONE;
    text::TextFrame tf;
    bool literal = false, fresh = false;
    if (ErrorCode err = StartTextFrame(layer, e, mode, &tf, &literal, &fresh)) return err;
    // Any key but the colour lays the text out anew, without the line
    // breaks and tab stops the layout kept.
    bool changed = type != layer->type, colourChanged = false;
    uint32_t colour = 0;
    if (kernel::GetFieldInteger(L, t, "color", &colour, nullptr)) {
        tf.style.colour = colour;
        colourChanged = true;
    }
    ReadFontStyleKeys(L, t, &tf.style, e, &changed);
    int32_t v = 0;
    if (kernel::GetFieldNum(L, t, "encoding", &v, nullptr)) {
        if (v != 0 && v != 1) return ERR_WRONGUSAGE;
        tf.encoding = v;
        changed = true;
    }
    if (kernel::GetFieldNum(L, t, "rightmargin", &v, nullptr)) {
        if (v < 0) return ERR_WRONGUSAGE;
        tf.wrapWidth = v;
        changed = true;
    }
    if (mode == text::LAYOUT_TEXTOUT && kernel::GetFieldNum(L, t, "align", &v, nullptr)) {
        tf.align = v;
        changed = true;
    }
    if (mode == text::LAYOUT_PRINT) {
        if (kernel::GetFieldNum(L, t, "leftmargin", &v, nullptr)) {
            if (v < 0) return ERR_WRONGUSAGE;
            tf.leftMargin = v;
            changed = true;
        }
        // Starting from the frame's cursor lets a table give one coordinate and keep the other.
        int32_t cx = tf.cursorX, cy = tf.cursorY;
        const bool xGiven = kernel::GetFieldNum(L, t, "cursorx", &cx, nullptr);
        const bool yGiven = kernel::GetFieldNum(L, t, "cursory", &cy, nullptr);
        if (xGiven || yGiven) {
            if (IsCoordConstant(cx) || IsCoordConstantY(cy)) return ERR_NOCOORDCST;
            // The margins must have been read before this. With a left margin of 10 and a wrap
            // width of 200, a cursorx of 5 or 250 becomes 10, while 10 and 200 themselves are
            // kept.
            if (cx < tf.leftMargin || cx > tf.wrapWidth) cx = tf.leftMargin;
            tf.cursorX = cx;
            tf.cursorY = cy;
            e->changes |= layers::STYLECHANGE_CURSOR;
            changed = true;
        }
        std::vector<double> tabs;
        bool present = false;
        if (ErrorCode err = GetFieldNumbers(L, t, "tabs", kMaxTabs, ERR_INTERNAL, &tabs, &present)) return err;
        if (present) {
            // The script may list the stops in any order; they are stored ascending. An empty
            // table sets the count to 0 and so removes the stops.
            std::sort(tabs.begin(), tabs.end());
            tf.tabCount = int32_t(tabs.size());
            for (size_t i = 0; i < tabs.size(); ++i) tf.tabStops[i] = kernel::TruncateToInt32(tabs[i]);
            changed = true;
        }
    }
    if (ErrorCode err = ReloadFont(L, t, &tf.style, &changed)) return err;
    std::string text;
    if (GetFieldText(L, t, "text", &text)) {
        tf.text = std::move(text);
        changed = true;
    } else if (fresh) {
        // A fresh frame has no text to fall back on, so the key is required.
        return Missing("text");
    }
    // Tested again although the keys were checked above, because margins that no key gave come
    // from StartTextFrame.
    if (mode == text::LAYOUT_PRINT && (tf.leftMargin < 0 || tf.wrapWidth < 0)) return ERR_WRONGUSAGE;
    // A table that only switches shadow or border ends here; that change is already noted in
    // e->changes and needs no new layout.
    if (!changed && !colourChanged) return ERR_NONE;
    text::ClampTextStyle(&tf.style);
    if (fresh) {
        // The text no longer stems from the object the layer showed, so the link to it is cleared
        // and the old type's kinds are marked for purging.
        e->style.source = e->style.origin = kernel::ObjectID{};
        e->purge |= layers::LayerPurgeKinds(layer->type);
    }
    e->changes |= layers::STYLECHANGE_CONTENT;
    // The last argument is true only when the colour alone was given.
    return LayOutTextFrame(ScriptConstants(L), e, &tf, mode, literal, !changed);
}

// The start values have three sources: the record itself for a plain change, a clone of the
// layer's record when one shape becomes another, and the current draw style when the layer was no
// shape. The keys go over these and WriteShapeLayerParams puts the result back into the record.
ErrorCode ReadShapeLayerKeys(vm::ScriptState* L, int32_t t, const tbLayer* layer, LayerStyleEdit* e) {
    const uint32_t type = e->style.type;
    LayerFrame* f = e->frame;
    const bool fromShape = layers::IsShapeType(layer->type);
    const bool converting = type != layer->type;
    if (converting && fromShape) {
        if (!layer->original->variant) return ERR_WRONGUSAGE;
        // Cloned so that the keys change the edit's copy and not the record the layer still uses.
        // The frame receives the matching free function along with it.
        void* copy = layers::CloneShapeFrameRecord(layer->original->variant);
        if (!copy) return ERR_MEM;
        SetVariant(f, copy, layers::FreeShapeFrameRecord);
        f->srcWidth = layer->original->srcWidth;
        f->srcHeight = layer->original->srcHeight;
    }
    auto* r = static_cast<layers::ShapeFrameRecord*>(f->variant);
    if (!r) return ERR_WRONGUSAGE;
    ShapeLayerParams p;
    // Taken before any key can change the fill, for the texture comparison further down.
    const kernel::ObjectID oldTexture = r->fill.textureBrush;
    const uint32_t oldFill = r->fill.fillStyle;
    if (converting && !fromShape) {
        const draw::DrawStyle& style = *draw::GetDrawStyle();
        FillFromDrawStyle(style, &r->fill);
        CopyStroke(style, &p);
        r->color = 0;
        e->style.source = e->style.origin = kernel::ObjectID{};
        e->purge |= layers::LayerPurgeKinds(layer->type);
    } else {
        drawn::ReadShapeLayerParams(r, &p);
    }
    // A conversion has to be written even if no optional key is present.
    bool found = converting;
    uint32_t value = 0;
    if (kernel::GetFieldInteger(L, t, "color", &value, nullptr)) {
        r->color = value;
        found = true;
    }
    int32_t fillFound = 0, switched = 0;
    // The shadow and border switches go into e->style. They are reported apart from fillFound, so
    // switching them alone does not make the shape be written again.
    if (ErrorCode err = ParseFormStyleFields(L, &e->style, t, &r->fill, &fillFound, &switched)) return err;
    if (fillFound) found = true;
    if (switched) e->changes |= layers::STYLECHANGE_STYLE;
    if (ErrorCode err = ReadGeometry(L, t, layer->type, e, r, &p, &found)) return err;
    if (!found) return ERR_NONE;
    // True only if the shape was already filled with a texture and still names the same brush by
    // both id and handle. A new texturex alone keeps it; a changed brush or a former plain fill
    // does not.
    const bool keepTexture = fromShape && oldFill == layers::FILLTEXTURE && r->fill.textureBrush.id == oldTexture.id &&
                             r->fill.textureBrush.handle == oldTexture.handle;
    if (ErrorCode err = drawn::WriteShapeLayerParams(type, r, p, keepTexture)) return err;
    // Points are left over when a polygon becomes another shape. Pointer and count are cleared
    // together so that the record never refers to freed memory.
    if (type != layers::LAYER_POLYGON && r->points) {
        std::free(r->points);
        r->points = nullptr;
        r->pointCount = 0;
    }
    e->changes |= layers::STYLECHANGE_CONTENT;
    return ERR_NONE;
}

// Works like the shape reader, except that the outline comes from a path object named by "id". The
// path is copied into the record first, then colour, fill and stroke keys are applied, and the
// frame size is known only after WritePathLayerParams.
ErrorCode ReadPathLayerKeys(vm::ScriptState* L, int32_t t, const tbLayer* layer, LayerStyleEdit* e) {
    LayerFrame* f = e->frame;
    const bool converting = e->style.type != layer->type;
    auto* r = static_cast<layers::PathFrameRecord*>(f->variant);
    if (!r) return ERR_WRONGUSAGE;
    PathLayerParams p;
    bool found = converting;
    if (converting) {
        if (ErrorCode err = StartPathRecord(layer, r, &p)) return err;
        e->style.source = e->style.origin = kernel::ObjectID{};
        e->purge |= layers::LayerPurgeKinds(layer->type);
    } else {
        drawn::ReadPathLayerParams(r, &p);
    }
    kernel::ObjectID id{};
    const bool idGiven = kernel::GetFieldID(L, t, "id", &id, nullptr);
    // A path layer drawn without a path object reports the id 0: handed
    // back, it keeps the path it shows.
    const bool sameNone = idGiven && !converting && id.id == 0 && !id.handle && layer->source.id == 0 &&
                          !layer->source.handle;
    if (idGiven && !sameNone) {
        if (ErrorCode err = drawn::CopyPathIntoRecord(id, r)) return err;
        // A path is copied, yet its id is kept as source and origin; the test for id 0 above reads
        // that source back from the layer.
        e->style.source = e->style.origin = id;
        found = true;
    } else if (converting) {
        return Missing("id");
    }
    uint32_t value = 0;
    if (kernel::GetFieldInteger(L, t, "color", &value, nullptr)) {
        r->color = value;
        found = true;
    }
    int32_t fillFound = 0, switched = 0;
    if (ErrorCode err = ParseFormStyleFields(L, &e->style, t, &r->fill, &fillFound, &switched)) return err;
    if (fillFound) found = true;
    if (switched) e->changes |= layers::STYLECHANGE_STYLE;
    int32_t v = 0;
    if (kernel::GetFieldNum(L, t, "linejoin", &v, nullptr)) {
        p.join = v;
        found = true;
    }
    if (kernel::GetFieldNum(L, t, "linecap", &v, nullptr)) {
        p.cap = v;
        found = true;
    }
    if (kernel::GetFieldNum(L, t, "fillrule", &v, nullptr)) {
        p.fillRule = v;
        found = true;
    }
    double d = 0.0;
    if (kernel::GetFieldDouble(L, t, "dashoffset", &d, nullptr)) {
        if (!std::isfinite(d)) return ERR_WRONGUSAGE;
        p.dashOffset = d;
        found = true;
    }
    std::string name;
    if (GetFieldText(L, t, "vectorengine", &name)) {
        draw::vector::VectorEngine* engine = draw::vector::FindVectorEngine(name);
        if (!engine) {
            // The error names the engine that was asked for, not the key.
            kernel::SetErrorArg(name.c_str());
            return ERR_FINDPLUGIN;
        }
        p.engine = engine;
        found = true;
    }
    std::vector<double> dashes;
    bool present = false;
    if (ErrorCode err = GetFieldNumbers(L, t, "dashes", kMaxDashes, ERR_WRONGUSAGE, &dashes, &present)) return err;
    if (present) {
        // Dashes go straight into the record, while the other stroke values wait in p until the
        // final write.
        if (ErrorCode err = SetDashes(r, dashes.data(), dashes.size())) return err;
        // An empty table removes the dashes and also sets the offset to 0, even if "dashoffset"
        // was given in the same table.
        if (dashes.empty()) p.dashOffset = 0.0;
        found = true;
    }
    if (!found) return ERR_NONE;
    int32_t w = 0, h = 0;
    if (ErrorCode err = drawn::WritePathLayerParams(r, p, &w, &h)) return err;
    f->srcWidth = w;
    f->srcHeight = h;
    e->changes |= layers::STYLECHANGE_CONTENT;
    return ERR_NONE;
}

// found and changed are only ever raised here, so the caller sets both to 0 first. Later keys work
// on what earlier ones left in fill, which makes the order of the blocks matter.
ErrorCode ParseFormStyleFields(vm::ScriptState* L, layers::tbLayer* layer, int32_t t, layers::FillRecord* fill,
                               int32_t* found, int32_t* changed) {
    uint32_t flags = 0;
    if (kernel::GetFieldInteger(L, t, "formstyle", &flags, nullptr)) {
        // FORMSTYLE_NORMAL replaces the whole form style, and the other bits given with it are
        // ignored.
        if (flags & layers::FORMSTYLE_NORMAL) {
            fill->formStyle = layers::FORMSTYLE_NORMAL;
            *found = 1;
        } else {
            if (flags & layers::FORMSTYLE_SHADOW) {
                layer->shadowOn = 1;
                *changed = 1;
                flags &= ~uint32_t(layers::FORMSTYLE_SHADOW);
            }
            if (flags & layers::FORMSTYLE_EDGE) {
                layer->borderOn = 1;
                *changed = 1;
                flags &= ~uint32_t(layers::FORMSTYLE_EDGE);
            }
            if (flags) {
                fill->formStyle |= flags;
                *found = 1;
            }
        }
    }
    flags = 0;
    // Applied after "formstyle", so a bit present in both is off in the end.
    if (kernel::GetFieldInteger(L, t, "formstyleclear", &flags, nullptr)) {
        if (flags & layers::FORMSTYLE_SHADOW) {
            layer->shadowOn = 0;
            *changed = 1;
            flags &= ~uint32_t(layers::FORMSTYLE_SHADOW);
        }
        if (flags & layers::FORMSTYLE_EDGE) {
            layer->borderOn = 0;
            *changed = 1;
            flags &= ~uint32_t(layers::FORMSTYLE_EDGE);
        }
        if (flags) {
            fill->formStyle &= ~flags;
            *found = 1;
        }
    }
    uint32_t value = 0;
    if (kernel::GetFieldInteger(L, t, "fillstyle", &value, found)) fill->fillStyle = value;
    if (kernel::GetFieldInteger(L, t, "gradientstyle", &value, found)) fill->gradient.type = value;
    if (kernel::GetFieldInteger(L, t, "gradientangle", &value, found)) fill->gradient.angle = int32_t(value);
    if (kernel::GetFieldInteger(L, t, "gradientstartcolor", &value, found)) {
        fill->gradient.startColour = value;
        // A new start or end colour drops the list of colour stops. This must happen before
        // ParseGradientTable, which works on the same gradient.
        fill->gradient.stopCount = 0;
    }
    if (kernel::GetFieldInteger(L, t, "gradientendcolor", &value, found)) {
        fill->gradient.endColour = value;
        fill->gradient.stopCount = 0;
    }
    // Tests the fill style after "fillstyle" was applied, so it holds for a fill that was a
    // gradient before as well as for one just made so. With any other fill the centre, balance,
    // border and colour list keys are not read.
    if (fill->fillStyle == layers::FILLGRADIENT) {
        int32_t stops = 0;
        if (ErrorCode err = libs::ParseGradientTable(L, t, &fill->gradient, "gradientcenterx", "gradientcentery",
                                                      "gradientbalance", "gradientborder", "gradientcolors", &stops))
            return err;
        if (stops) *found = 1;
    }
    kernel::GetFieldID(L, t, "texturebrush", &fill->textureBrush, found);
    int32_t number = 0;
    if (kernel::GetFieldNum(L, t, "texturex", &number, found)) fill->textureX = number;
    if (kernel::GetFieldNum(L, t, "texturey", &number, found)) fill->textureY = number;
    return ERR_NONE;
}

}  // namespace tb::libs
