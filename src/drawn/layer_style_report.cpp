/*
 * Reads a layer's records and lists them as named values, then turns that list into the table
 * handed to the script side. ReportLayerStyle looks the layer up and lets the type's own reader
 * run before the reader of the common keys; both append through a small collector that writes
 * straight into the report. LayerStyleTable later walks the finished list and picks the table call
 * by the type each value holds. Nothing here changes a layer, and a missing content record just
 * leaves the keys read from it out.
 */
#include "drawn/layer_style_report.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "draw/vector/vector_engine.h"
#include "drawn/path_output.h"
#include "drawn/shape_output.h"
#include "drawn/text_planes.h"
#include "scene/drawing/clip_region.h"
#include "scene/layers/filters.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/layer.h"
#include "scene/records/display.h"
#include "text/fonts.h"
#include "text/text_layout.h"

namespace tb::drawn {

namespace {

using layers::LayerFrame;
using layers::tbLayer;

// Collects the keys in the order they are set.
class Keys {
public:
    // Binds to the report's own vector and does not clear it, so keys go after those already there
    // and the report must outlive this object.
    explicit Keys(LayerStyleReport* report) : keys_(report->keys) {}
    // The double parameter matters: integers and flags are converted here, so they reach the
    // variant as its number alternative. 32-bit values, signed or unsigned, fit a double exactly.
    void Num(const char* key, double value) { keys_.emplace_back(key, value); }
    void Text(const char* key, std::string value) { keys_.emplace_back(key, std::move(value)); }
    void Id(const char* key, const kernel::ObjectID& id) { keys_.emplace_back(key, id); }
    void Numbers(const char* key, std::vector<double> values) { keys_.emplace_back(key, std::move(values)); }
    void Filters(const char* key, std::vector<ReportedFilter> filters) { keys_.emplace_back(key, std::move(filters)); }

private:
    // The entries keep the key as a bare pointer, not a copy, which is why the callers here pass
    // string literals.
    std::vector<StyleKey>& keys_;
};

// The text style as "fontstyle" reports it, so that handing it back keeps
// the style: SHADOW and EDGE belong to the layer's "shadow" and "border",
// and NORMAL (which resets the style) is left out beside other bits. A text
// that is NORMAL apart from its own shadow or edge reports 0, which changes
// nothing.
uint32_t ReportedFontStyle(uint32_t flags) {
    // NORMAL with SHADOW first becomes NORMAL, then 0, because an effect was set. NORMAL alone
    // stays NORMAL. NORMAL with EDGE and some further bit leaves just the further bit.
    const uint32_t effects = text::STYLE_SHADOW | text::STYLE_EDGE;
    uint32_t reported = flags & ~effects;
    // The effects must be gone before this test, or a shadow alone would count as another style
    // bit and the result would differ for a plain text with a shadow.
    if (reported & ~uint32_t(text::STYLE_NORMAL))
        reported &= ~uint32_t(text::STYLE_NORMAL);
    else if (flags & effects)
        reported = 0;
    return reported;
}

// The values are read as the record holds them: gradient and texture keys are reported whatever
// the fill style is, so settings not in use at the moment are listed too.
void FormStyleKeys(const layers::FillRecord* fill, Keys* k) {
    // NORMAL is left out beside other bits: handed back, the value adds
    // those bits instead of resetting the style to NORMAL.
    uint32_t form = fill->formStyle;
    if (form & ~uint32_t(layers::FORMSTYLE_NORMAL)) form &= ~uint32_t(layers::FORMSTYLE_NORMAL);
    k->Num("formstyle", form);
    k->Num("fillstyle", fill->fillStyle);
    k->Num("gradientstyle", fill->gradient.type);
    k->Num("gradientangle", fill->gradient.angle);
    k->Num("gradientstartcolor", fill->gradient.startColour);
    k->Num("gradientendcolor", fill->gradient.endColour);
    k->Id("texturebrush", fill->textureBrush);
    k->Num("texturex", fill->textureX);
    k->Num("texturey", fill->textureY);
}

void ImageKeys(const tbLayer* layer, Keys* k) {
    const LayerFrame* f = layer->original;
    k->Id("id", layer->source);
    // The part comes from the original frame, so scaling or turning the layer does not change it;
    // the transformed size is reported by CommonKeys as width and height.
    k->Num("partx", f->srcX);
    k->Num("party", f->srcY);
    k->Num("partwidth", f->srcWidth);
    k->Num("partheight", f->srcHeight);
}

void TextKeys(const tbLayer* layer, Keys* k) {
    text::TextFrame tf;
    int32_t mode = 0;
    bool literal = false;
    // When the record cannot be loaded, no text key is set at all, but the layer still gets its
    // common keys.
    if (!LoadTextFrame(static_cast<const layers::TextFrameRecord*>(layer->original->variant), &tf, &mode, &literal))
        return;
    k->Num("color", tf.style.colour);
    k->Num("fontstyle", ReportedFontStyle(tf.style.flags));
    k->Num("align", tf.align);
    k->Num("leftmargin", tf.leftMargin);
    k->Num("rightmargin", tf.wrapWidth);
    // A style without a font is reported with the Topaz font. Should that be null as well, the
    // size is 0 and the font key is left out.
    const text::PlatformFont* font = tf.style.font ? tf.style.font : text::TopazFont();
    k->Num("fontsize", font ? font->size : 0);
    k->Num("encoding", tf.encoding);
    k->Text("text", tf.text);
    if (font) k->Text("font", (font->requestedName.empty() ? font->name : font->requestedName).c_str());
}

void ShapeKeys(const tbLayer* layer, Keys* k) {
    const LayerFrame* f = layer->original;
    const layers::ShapeFrameRecord* r = layers::ShapeRecordOf(layer->type, layer->original);
    // A layer without a shape record reports neither colour nor fill; this must come before the
    // reads through r below.
    if (!r) return;
    ShapeLayerParams p;
    ReadShapeLayerParams(r, &p);
    k->Num("color", r->color);
    FormStyleKeys(&r->fill, k);
    switch (layer->type) {
    case layers::LAYER_BOX:
        k->Num("sizex", f->srcWidth);
        k->Num("sizey", f->srcHeight);
        // Corners of 20, 20, 20 and 20 give the single key roundlevel 20, while 20, 20, 0 and 0
        // give the four corner keys. The two forms never appear together.
        if (p.corners[0] == p.corners[1] && p.corners[1] == p.corners[2] && p.corners[2] == p.corners[3]) {
            k->Num("roundlevel", p.corners[0]);
        } else {
            k->Num("cornera", p.corners[0]);
            k->Num("cornerb", p.corners[1]);
            k->Num("cornerc", p.corners[2]);
            k->Num("cornerd", p.corners[3]);
        }
        break;
    case layers::LAYER_CIRCLE: k->Num("radius", p.radiusX); break;
    case layers::LAYER_ELLIPSE:
        k->Num("radiusa", p.radiusX);
        k->Num("radiusb", p.radiusY);
        break;
    case layers::LAYER_LINE: {
        // Where the end points are now: the layer may have moved since the
        // line was drawn.
        const int32_t dx = f->x - std::min(r->lineX1, r->lineX2), dy = f->y - std::min(r->lineY1, r->lineY2);
        k->Num("thickness", p.thickness);
        // The layer's position is compared with the smaller x and y of the stored line. For a line
        // stored from 30/10 to 10/50 in a layer now at 15/10, dx is 15 - 10 = 5 and dy is 0, which
        // gives 35/10 and 15/50.
        k->Num("x1", int32_t(r->lineX1 + dx));
        k->Num("y1", int32_t(r->lineY1 + dy));
        k->Num("x2", int32_t(r->lineX2 + dx));
        k->Num("y2", int32_t(r->lineY2 + dy));
        break;
    }
    case layers::LAYER_POLYGON: {
        std::vector<double> vertices;
        // The count is cut at 0 before the cast, since a negative one would turn into a huge
        // size_t. The loop below does nothing for such a count.
        vertices.reserve(size_t(std::max(r->pointCount, 0)) * 2);
        for (int32_t i = 0; i < r->pointCount; ++i) {
            vertices.push_back(r->points[i].x);
            vertices.push_back(r->points[i].y);
        }
        // The list holds x and y in turn, so three points make six numbers while numvertices stays
        // 3.
        k->Numbers("vertices", std::move(vertices));
        k->Num("numvertices", r->pointCount);
        break;
    }
    case layers::LAYER_ARC:
        k->Num("startangle", p.startAngle);
        k->Num("endangle", p.endAngle);
        k->Num("clockwise", p.clockwise);
        k->Num("radiusa", p.radiusX);
        k->Num("radiusb", p.radiusY);
        break;
    default: break;
    }
}

void PathKeys(const tbLayer* layer, Keys* k) {
    // Set before the record is looked at, so a path layer without its record still names its
    // source.
    k->Id("id", layer->source);
    const layers::PathFrameRecord* r = layers::PathRecordOf(layer->type, layer->original);
    if (!r) return;
    PathLayerParams p;
    // Falls back to default settings when the record has no readable parameter block. The engine
    // may come back null, and the key then says "default".
    ReadPathLayerParams(r, &p);
    k->Num("color", r->color);
    FormStyleKeys(&r->fill, k);
    k->Num("linejoin", p.join);
    k->Num("linecap", p.cap);
    k->Num("fillrule", p.fillRule);
    k->Num("dashoffset", p.dashOffset);
    // Plug-in engines are reported by the module name they were found by.
    k->Text("vectorengine", p.engine ? draw::vector::VectorEngineName(p.engine).c_str() : "default");
    std::vector<double> dashes;
    for (int32_t i = 0; i < r->dashCount; ++i) dashes.push_back(r->dashes[i]);
    // A solid line gives an empty list here and not a missing key.
    k->Numbers("dashes", std::move(dashes));
}

// The keys of the layer's type.
void ContentKeys(const tbLayer* layer, Keys* k) {
    switch (layer->type) {
    case layers::LAYER_BRUSH:
    case layers::LAYER_BRUSHPART:
    case layers::LAYER_BGPICPART:
    case layers::LAYER_VIDEO: ImageKeys(layer, k); break;
    case layers::LAYER_ANIM:
        // The record counts frames from 0 and the key from 1, so stored frame 0 is reported as 1.
        k->Num("frame", layer->original->animFrame + 1);
        k->Id("id", layer->source);
        break;
    case layers::LAYER_TEXTOBJECT: k->Id("id", layer->source); break;
    case layers::LAYER_TEXTOUT:
    case layers::LAYER_PRINT: TextKeys(layer, k); break;
    case layers::LAYER_BOX:
    case layers::LAYER_CIRCLE:
    case layers::LAYER_ELLIPSE:
    case layers::LAYER_LINE:
    case layers::LAYER_POLYGON:
    case layers::LAYER_ARC: ShapeKeys(layer, k); break;
    case layers::LAYER_VECTORPATH: PathKeys(layer, k); break;
    // Other layer types have no keys of their own and get just the common ones.
    default: break;
    }
}

// The list follows the slot numbers, not the priorities; whoever needs the order of application
// has to sort by the priority of the entries.
std::vector<ReportedFilter> Filters(const tbLayer* layer) {
    std::vector<ReportedFilter> filters;
    for (int32_t n = 0; n < layers::kFilterCount; ++n) {
        const layers::FilterSlot& slot = layer->filters[n];
        if (!slot.active) continue;
        ReportedFilter entry;
        entry.name = layers::FilterName(n);
        entry.priority = slot.priority;
        for (int32_t i = 0; i < layers::FilterArgCount(n); ++i) entry.args.push_back(layers::FilterSlotArg(slot, n, i));
        filters.push_back(std::move(entry));
    }
    return filters;
}

// Position comes from the original frame, size and scale from the transform, and the rest from the
// layer itself. z repeats the index the caller asked for, so it is as valid as that index.
void CommonKeys(const tbLayer* layer, int32_t position, Keys* k) {
    const LayerFrame* f = layer->original;
    const layers::TransformRecord& t = layer->transform;
    k->Num("type", layer->type);
    k->Num("x", f->x);
    k->Num("y", f->y);
    k->Num("width", t.width);
    k->Num("height", t.height);
    k->Num("rotate", t.rotation);
    k->Num("scalex", t.scaleX);
    k->Num("scaley", t.scaleY);
    k->Num("anchorx", layer->anchorX);
    k->Num("anchory", layer->anchorY);
    k->Num("smoothscale", t.smooth);
    static constexpr double kIdentity[4] = {1.0, 0.0, 0.0, 1.0};
    // Without a custom matrix the identity is reported. Rotation and scale are not folded into it,
    // because they have keys of their own.
    const double* m = t.hasCustom ? t.custom : kIdentity;
    k->Numbers("transform", {m[0], m[1], m[2], m[3]});
    k->Num("transparency", layer->transparency);
    // Read straight from the tint slot whether or not it is active, unlike the filters list, which
    // skips inactive slots.
    const layers::FilterSlot& tint = layer->filters[layers::kTintSlot];
    k->Num("tint", tint.intArgs[1]);
    // The slot stores the colour as a signed integer. Without the cast a value such as 0xFF000000
    // would be reported as -16777216 instead of 4278190080.
    k->Num("tintcolor", uint32_t(tint.intArgs[0]));
    k->Num("hidden", layer->hidden);
    if (const display::ClipRegion* clip = f->clipRegion)
        k->Id("clipregion", kernel::ObjectID{clip->header.id, clip->header.handle});
    else
        k->Num("clipregion", -1);
    // The shadow's details are listed just while it is on, but the border's colour and size below
    // are listed even when the border is off.
    k->Num("shadow", layer->shadowOn);
    if (layer->shadowOn) {
        k->Num("shadowcolor", layer->shadowColor);
        k->Num("shadowdir", layer->shadowDir);
        k->Num("shadowsize", layer->shadowSize);
        k->Num("shadowradius", layer->shadowRadius);
        k->Num("shadowsigma", layer->shadowSigma);
    }
    k->Num("border", layer->borderOn);
    k->Num("bordercolor", layer->borderColor);
    k->Num("bordersize", layer->borderSize);
    // The one border size appears as bordersize, outlinethickness and edgesize, and the one colour
    // as bordercolor and edgecolor, so a change to either field shows under each of its names.
    k->Num("outlinethickness", layer->borderSize);
    k->Num("edgecolor", layer->borderColor);
    k->Num("edgesize", layer->borderSize);
    k->Filters("filters", Filters(layer));
    k->Text("group", layer->group);
    // An unnamed layer holds a null pointer here, from which a std::string must not be built.
    k->Text("name", layer->name ? layer->name : "");
    k->Num("z", position);
}

}  // namespace

void ReportFillKeys(const layers::FillRecord& fill, LayerStyleReport* report) {
    Keys keys(report);
    FormStyleKeys(&fill, &keys);
}

ErrorCode LayerStyleOwner(image::BGPicNode** owner) {
    *owner = nullptr;
    const display::DisplayRecord* d = display::CurrentDisplay();
    // While drawing goes into a brush, mask or alpha channel, the display's saved layer switch
    // counts and not the live one, and the display's own picture is the owner. On failure *owner
    // stays null.
    if (d && (d->output.outputType == display::kOutputBrush || d->output.outputType == display::kOutputMask ||
              d->output.outputType == display::kOutputAlpha)) {
        if (!d->output.savedLayersOn) return ERR_NOLAYERS;
        *owner = d->bgpic;
    } else {
        if (!d || !d->output.layersOn) return ERR_NOLAYERS;
        *owner = layers::CurrentBGPic();
    }
    return ERR_NONE;
}

ErrorCode ReportLayerStyle(const LayerStyleRequest& request, LayerStyleReport* report) {
    // Cleared before the lookup, so a reused report is empty after ERR_LAYERRANGE and does not
    // show the keys of an earlier layer.
    report->keys.clear();
    const tbLayer* layer = layers::GetLayerByIndex(request.owner, request.position);
    if (!layer || !layer->original) return ERR_LAYERRANGE;
    // Room taken up front so that the vector need not move its entries as the keys come in.
    report->keys.reserve(80);
    Keys keys(report);
    ContentKeys(layer, &keys);
    CommonKeys(layer, request.position, &keys);
    return ERR_NONE;
}

kernel::ValueTable LayerStyleTable(const LayerStyleReport& report) {
    kernel::ValueTable table;
    const auto numbers = [](kernel::ValueTable& list, const std::vector<double>& values) {
        for (double v : values) list.ItemNumber(v);
    };
    for (const StyleKey& key : report.keys) {
        // The visitor is compiled for each type the variant can hold. The last branch takes
        // whatever the tests before it did not name, which is the filter list; a type added to
        // StyleValue needs a branch before it.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, double>) {
                    table.Number(key.key, v);
                } else if constexpr (std::is_same_v<T, kernel::ObjectID>) {
                    table.Id(key.key, v);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    table.Text(key.key, v);
                } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                    // The subtable is created even when the list is empty, so a reader finds an
                    // empty table under the key.
                    numbers(table.Table(key.key), v);
                } else {
                    kernel::ValueTable& list = table.Table(key.key);
                    for (const ReportedFilter& filter : v) {
                        kernel::ValueTable& entry = list.ItemTable();
                        entry.Text("name", filter.name);
                        entry.Number("priority", filter.priority);
                        numbers(entry.Table("args"), filter.args);
                    }
                }
            },
            key.value);
    }
    return table;
}

}  // namespace tb::drawn
