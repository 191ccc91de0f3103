/*
 * Answers attribute queries about fonts, text objects and text layers by filling the answer with
 * one typed value. The object and layer functions find their record, handle the attributes that
 * are their own, and pass the rest with a font to FontAttribute. That switch is the last stop, so
 * an attribute it does not list ends as ERR_UNKNOWNATTR.
 */
#include "drawn/text_attributes.h"

#include <string>

#include "drawn/text_planes.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/layer.h"
#include "scene/records/attribute_numbers.h"
#include "text/font.h"
#include "text/fonts.h"
#include "scene/layers/text_objects.h"

namespace tb::drawn {

namespace {

// Replaces whatever the answer held, so it ends with exactly one value.
ErrorCode Num(display::AttributeAnswer* answer, double value) {
    answer->values.assign(1, value);
    return ERR_NONE;
}

ErrorCode Bytes(display::AttributeAnswer* answer, const std::string& text) {
    answer->values.assign(1, text);
    return ERR_NONE;
}

}  // namespace

ErrorCode FontAttribute(const text::PlatformFont* font, int32_t attribute, display::AttributeAnswer* answer) {
    if (!font) return ERR_UNKNOWNATTR;
    switch (attribute) {
    case display::ATTRFONTASCENDER: return Num(answer, font->baseline);
    // The part of the line below the baseline: a line height of 20 with a baseline of 15 gives 5.
    case display::ATTRFONTDESCENDER: return Num(answer, font->lineHeight - font->baseline);
    case display::ATTRFONTNAME: return Bytes(answer, font->name.c_str());
    case display::ATTRFONTSIZE: return Num(answer, font->size);
    case display::ATTRFONTSCALABLE: return Num(answer, font->scalable);
    case display::ATTRFONTAA: return Num(answer, font->antiAlias);
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode FontObjectAttribute(const display::RecordAttributeRequest& q, display::AttributeAnswer* answer) {
    text::FontNode* node = nullptr;
    if (ErrorCode err = text::FindFont(q.id, &node)) return err;
    return FontAttribute(node->font, q.attribute, answer);
}

ErrorCode TextObjectAttribute(const display::RecordAttributeRequest& q, display::AttributeAnswer* answer) {
    text::TextObject* o = nullptr;
    if (ErrorCode err = text::FindTextObjectRecord(q.id, 0, &o)) return err;
    switch (q.attribute) {
    case display::ATTRWIDTH: return Num(answer, o->width);
    case display::ATTRHEIGHT: return Num(answer, o->height);
    case display::ATTRTEXT: return Bytes(answer, o->frame ? o->frame->text : std::string());
    default: {
        // An object without a frame, or whose frame has no font, is answered from the built-in
        // font.
        const text::PlatformFont* f = o->frame && o->frame->style.font ? o->frame->style.font : text::TopazFont();
        return FontAttribute(f, q.attribute, answer);
    }
    }
}

ErrorCode TextLayerAttribute(const layers::tbLayer* layer, int32_t attribute, display::AttributeAnswer* answer) {
    text::TextFrame f;
    int32_t mode = 0;
    bool literal = false;
    // The null test must come first, as the variant is read through the pointer. The cast checks
    // nothing, so the caller must pass a layer whose record is a text one.
    if (!layer->original ||
        !LoadTextFrame(static_cast<const layers::TextFrameRecord*>(layer->original->variant), &f, &mode, &literal))
        return ERR_UNKNOWNATTR;
    if (attribute == display::ATTRTEXT) return Bytes(answer, f.text);
    return FontAttribute(f.style.font ? f.style.font : text::TopazFont(), attribute, answer);
}

}  // namespace tb::drawn
