// Reading SetLayerStyle's arguments into values: each pair's layer
// argument and every key its option table may hold. Nothing is raised
// here: a key whose reading fails keeps the error for the engine, which
// meets it where the key's turn comes.
#include "libs/layers/layer_style_read.h"

#include <cmath>
#include <string>
#include <utility>

#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "libs/support/display_tags.h"
#include "libs/support/gradient_options.h"
#include "libs/support/polygon_args.h"
#include "libs/support/protected_read.h"
#include "libs/support/table_key_reader.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "text/text_layout.h"

namespace tb::libs {

namespace {

using drawn::KeyValue;
using layers::TagReadError;

TagReadError Reported(ErrorCode code) { return ReportedError(code); }

// A width or height: a number, or "n%" as a fraction (over 100% too).
void ReadPercent(const TableKeyReader& r, const char* key, KeyValue<drawn::PercentValue>* f) {
    // The lambda's return value is the error ReadKey works with; the number and the percent flag
    // are written straight into the value. Width and height share this reader, so both accept the
    // same forms.
    ReadKey(r.L, f, [&](drawn::PercentValue* v) {
        return kernel::GetFieldPercent(r.L, r.t, key, 0, 1, &v->value, &v->wasPercent, nullptr);
    });
}

// The name is read as plain text first, and its present flag and error are carried over. A missing
// or failed name returns before any file is resolved, so value keeps its defaults.
void ReadFont(const TableKeyReader& r, KeyValue<drawn::FontName>* f) {
    KeyValue<std::string> name;
    r.Text("font", &name);
    f->present = name.present;
    f->error = name.error;
    if (!name.present) return;
    // A font linked into the applet is opened from its chunk.
    uint32_t wasFont = 0;
    // Stored before the lookup, so the name as written stays in place when ResolveLinkedFile gives
    // null.
    f->value.name = name.value;
    if (const char* resolved = kernel::ResolveLinkedFile(r.L, name.value.c_str(), 1, &wasFont))
        f->value.name = resolved;
    f->value.linked = wasFont != 0;
}

// Reads the vertex list from the stack instead of through a TableKeyReader call, because the
// parser needs the index of the list itself. The key ends up in one of three states: present with
// a polygon, not present with an error, or not present without one when the value is nil.
void ReadVertices(const TableKeyReader& r, KeyValue<draw::PreparedPolygon>* f) {
    vm::ScriptState* L = r.L;
    vm::PushString(L, "vertices");
    // r.t has to be an absolute index here: the key just pushed has already moved every index
    // counted from the top.
    vm::GetTable(L, r.t);
    const int type = vm::GetValueType(L, -1);
    // Kept as an absolute index, so that it still names the list after the parser pushes values,
    // and so that the stack can be cut back to it at the end.
    const int list = vm::GetStackTop(L);
    if (type == vm::TYPE_TABLE) {
        ErrorCode err = ERR_NONE;
        // There are two ways to fail: an error raised inside the protected call lands in f->error,
        // a returned code lands in err. The returned code is used only when nothing was raised.
        f->error = ReadProtected(L, [&] { err = ReadPolygonVertices(L, list, 0, &f->value); });
        if (!f->error.code && err) f->error = Reported(err);
        f->present = f->error.code == ERR_NONE;
    } else if (type > vm::TYPE_NIL) {
        // This overwrites the shared error argument; ReadLayerStyleTable puts the earlier one back
        // once all keys are read.
        SetErrorArg("vertices");
        f->error = Reported(ERR_NUMTABLEARG);
    }
    // Cuts back to below the list, which also drops whatever an interrupted read left above it.
    // Popping a single value would not be enough after an error.
    vm::SetStackTop(L, list - 1);
}

// The gradient table keys as they read for a gradient of this type.
void ReadGradient(const TableKeyReader& r, uint32_t type, drawn::GradientKeysRead* out) {
    gfx::GradientSpec& g = out->spec;
    g.type = type;
    // NaN marks a field the table did not set. With 0 as the start value, a missing key would look
    // the same as a key given as 0.
    g.centreX = g.centreY = g.balance = g.border = NAN;
    g.stopCount = drawn::GradientKeysRead::kNoStops;
    ErrorCode err = ERR_NONE;
    // Parsed under protection like the vertices, so a raised error is kept in out->error and the
    // keys after this one are still read.
    out->error = ReadProtected(r.L, [&] {
        err = ParseGradientTable(r.L, r.t, &g, "gradientcenterx", "gradientcentery", "gradientbalance",
                                 "gradientborder", "gradientcolors", &out->hasStops);
    });
    if (!out->error.code && err) out->error = Reported(err);
}

// A position or a layer name (looked up when it is applied) at stack index
// idx; false for other types.
bool ReadNameOrPosition(vm::ScriptState* L, int idx, KeyValue<drawn::LayerNameOrPosition>* f) {
    // The type is compared exactly and nothing is converted: the string "3" is a layer name, the
    // number 3 a position.
    const int type = vm::GetValueType(L, idx);
    if (type == vm::TYPE_NUMBER)
        f->value.position = kernel::TruncateToInt32(vm::GetNumberAt(L, idx));
    else if (type == vm::TYPE_STRING)
        f->value = {.byName = true, .name = vm::GetStringAt(L, idx)};
    else
        return false;
    // Set for numbers and strings only. For other types f stays untouched, and the caller decides
    // whether that is an error.
    f->present = true;
    return true;
}

// "z": a value of another type than nil is wrong.
void ReadStackPlace(const TableKeyReader& r, KeyValue<drawn::LayerNameOrPosition>* f) {
    vm::ScriptState* L = r.L;
    vm::PushString(L, "z");
    vm::GetTable(L, r.t);
    // Nil means the key was left out and gives neither a value nor an error. A table or a boolean,
    // for example, reaches the error branch.
    if (!ReadNameOrPosition(L, -1, f) && vm::GetValueType(L, -1) != vm::TYPE_NIL) {
        f->error = Reported(ERR_WRONGUSAGE);
        f->error.raised = true;
    }
    // Index -2 becomes the new top, which removes exactly the one value GetTable left.
    vm::SetStackTop(L, -2);
}

// Reads the keys of all content types without asking what type the layer has, since only the
// arguments are known here. Choosing the keys that apply is left to the user of LayerStyleKeys.
void ReadContentKeys(const TableKeyReader& r, drawn::LayerStyleKeys* k) {
    r.Num("type", &k->type);
    r.ID("id", &k->id);
    r.Nums({{"partx", &k->partX}, {"party", &k->partY}, {"partwidth", &k->partWidth},
            {"partheight", &k->partHeight}, {"frame", &k->frame}});
    // These keys count as text keys for anyTextKey. The key fontcache is read below but is not in
    // this list, so on its own it does not set the flag.
    static constexpr const char* kTextKeys[] = {"color",    "fontstyle", "fontstyleclear", "encoding", "rightmargin",
                                                "align",    "leftmargin", "cursorx",       "cursory",  "tabs",
                                                "fontsize", "font",      "fontengine",     "text"};
    // Only presence is tested, so a key holding a value of the wrong type counts too. Once one key
    // is found, the short circuit skips the lookup for the rest.
    for (const char* key : kTextKeys) k->anyTextKey = k->anyTextKey || r.TypeOf(key) > vm::TYPE_NIL;
    r.Integers({{"color", &k->color}, {"fontstyle", &k->fontStyle}, {"fontstyleclear", &k->fontStyleClear}});
    r.Nums({{"encoding", &k->encoding}, {"rightmargin", &k->rightMargin}, {"align", &k->align},
            {"leftmargin", &k->leftMargin}, {"cursorx", &k->cursorX}, {"cursory", &k->cursorY}});
    r.Numbers("tabs", text::kMaxTabStops - 1, ERR_INTERNAL, &k->tabs);
    ReadFont(r, &k->font);
    r.Nums({{"fontsize", &k->fontSize}, {"fontengine", &k->fontEngine}, {"fontcache", &k->fontCache}});
    r.Text("text", &k->text);

    // The shape keys: size, corners, ellipse radii and arc angles, line ends.
    r.Nums({{"sizex", &k->sizeX}, {"sizey", &k->sizeY}, {"roundlevel", &k->roundLevel},
            {"cornera", &k->corners[0]}, {"cornerb", &k->corners[1]}, {"cornerc", &k->corners[2]},
            {"cornerd", &k->corners[3]}, {"radius", &k->radius}, {"radiusa", &k->radiusA}, {"radiusb", &k->radiusB},
            {"startangle", &k->startAngle}, {"endangle", &k->endAngle}, {"clockwise", &k->clockwise},
            {"x1", &k->lineEnds[0]}, {"y1", &k->lineEnds[1]}, {"x2", &k->lineEnds[2]}, {"y2", &k->lineEnds[3]},
            {"thickness", &k->thickness}});
    ReadVertices(r, &k->vertices);

    r.Integers({{"formstyle", &k->formStyle}, {"formstyleclear", &k->formStyleClear}, {"fillstyle", &k->fillStyle},
                {"gradientstyle", &k->gradientStyle}, {"gradientangle", &k->gradientAngle},
                {"gradientstartcolor", &k->gradientStartColor}, {"gradientendcolor", &k->gradientEndColor}});
    // The same table keys are read twice, once for each gradient type, because parsing takes the
    // type as input and gradientstyle is not consulted here. Each reading keeps its own error, so
    // a failure in one does not hide the other.
    ReadGradient(r, gfx::GradientSpec::RADIAL, &k->gradientCentred);
    ReadGradient(r, gfx::GradientSpec::LINEAR, &k->gradientPlain);
    r.ID("texturebrush", &k->textureBrush);
    r.Nums({{"texturex", &k->textureX}, {"texturey", &k->textureY}});

    r.Nums({{"linejoin", &k->lineJoin}, {"linecap", &k->lineCap}, {"fillrule", &k->fillRule}});
    r.Double("dashoffset", &k->dashOffset);
    r.Text("vectorengine", &k->vectorEngine);
    r.Numbers("dashes", 1 << 20, ERR_WRONGUSAGE, &k->dashes);
}

// Reads the keys that do not depend on the content type. Every block that pushes onto the stack
// pops it again before the next one starts, so the stack is level on return.
void ReadCommonKeys(const TableKeyReader& r, drawn::LayerStyleKeys* k) {
    vm::ScriptState* L = r.L;
    ReadKey(L, &k->transform, [&](std::array<double, 4>* v) {
        return kernel::GetFieldRect(L, r.t, "transform", v->data(), nullptr);
    });
    r.Doubles({{"scalex", &k->scaleX}, {"scaley", &k->scaleY}});
    ReadPercent(r, "width", &k->width);
    ReadPercent(r, "height", &k->height);
    r.Doubles({{"rotate", &k->rotate}, {"anchorx", &k->anchorX}, {"anchory", &k->anchorY}});
    r.Nums({{"translatex", &k->translateX}, {"translatey", &k->translateY}, {"x", &k->x}, {"y", &k->y},
            {"smoothscale", &k->smoothScale}});
    r.Level("transparency", 0, &k->transparency);
    r.Level("tint", 0, &k->tint);
    r.Integer("tintcolor", &k->tintColor);
    r.Nums({{"clearfilters", &k->clearFilters}, {"hidden", &k->hidden}});
    // The filter list, shadow and border groups as the display tags read
    // them (from a copy of the table on the stack top, where those look).
    vm::PushCopy(L, r.t);
    layers::DisplayTags tags;
    // The copy was pushed last, so the stack top is its absolute index.
    ReadDisplayTags(L, vm::GetStackTop(L), &tags);
    vm::SetStackTop(L, -2);
    k->filtersPresent = tags.filtersPresent;
    // The list is moved, not copied; tags is local and its filters are not used again. The other
    // fields are still read from tags below.
    k->filters = std::move(tags.filters);
    k->filtersError = tags.filtersError;
    k->shadow = tags.shadow;
    k->shadowColor = tags.shadowColor;
    k->shadowDir = tags.shadowDirection;
    k->shadowSize = tags.shadowSize;
    k->shadowRadius = tags.shadowRadius;
    k->shadowSigma = tags.shadowSigma;
    k->border = tags.border;
    k->borderColor = tags.borderColor;
    k->borderSize = tags.borderSize;
    r.Integer("edgecolor", &k->edgeColor);
    r.Num("edgesize", &k->edgeSize);
    r.Num("outlinethickness", &k->outlineThickness);
    vm::PushString(L, "clipregion");
    vm::GetTable(L, r.t);
    // Only the number -1 asks for the clip region to be removed; the string "-1" does not. The raw
    // value is tested here, apart from the reading of the same key as an ID just after.
    k->removeClip = vm::GetValueType(L, -1) == vm::TYPE_NUMBER && vm::GetNumberAt(L, -1) == -1.0;
    vm::SetStackTop(L, -2);
    r.ID("clipregion", &k->clipRegion);
    r.Num("nocliptransform", &k->noClipTransform);
    ReadStackPlace(r, &k->z);
}

}  // namespace

// Fills out from one option table and keeps the errors inside the keys. The index must be
// absolute, because the readers push values and then look up r.t again.
void ReadLayerStyleTable(vm::ScriptState* L, int32_t index, drawn::LayerStyleKeys* out) {
    *out = drawn::LayerStyleKeys{};
    out->argIndex = index;
    out->isTable = vm::GetValueType(L, index) == vm::TYPE_TABLE;
    // Everything except argIndex and isTable keeps its default here, so a caller must look at
    // isTable before using the keys.
    if (!out->isTable) return;
    vm::EnsureStackRoom(L, 10);
    // The errors kept for later leave the error arguments as they were.
    const std::string savedArg = GetErrorArg();
    // Readers such as ReadVertices set the error argument while they work. The string above is a
    // copy of its own, so it survives those calls.
    const int32_t savedNumArg = GetErrorNumArg();
    const TableKeyReader r{L, index};
    ReadContentKeys(r, out);
    ReadCommonKeys(r, out);
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
}

void ReadLayerStylePairs(vm::ScriptState* L, int32_t argCount, std::vector<drawn::LayerStylePair>* out) {
    out->clear();
    // k is the stack index of the table and k - 1 that of its layer. With 4 arguments k takes 2
    // and 4, giving two pairs; with 5 it also takes 6, and the third pair has a layer but no
    // table. Testing at the end of the body gives one pair even for 0 arguments.
    for (int32_t k = 2;; k += 2) {
        drawn::LayerStylePair& pair = out->emplace_back();
        // The result is ignored on purpose of the flow: a layer argument of another type just
        // leaves present false, and no error is recorded for it.
        ReadNameOrPosition(L, k - 1, &pair.layer);
        ReadLayerStyleTable(L, k, &pair.keys);
        if (k >= argCount) break;
    }
}

}  // namespace tb::libs
