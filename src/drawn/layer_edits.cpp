// What the layer style keys of drawn layers change in the engine's records:
// a text layer's frame started from its record (or from the current text
// style) and laid out again, and a path layer started from another layer.
#include "drawn/layer_edits.h"

#include <cstdlib>
#include <cstring>

#include "scene/records/display.h"
#include "draw/style.h"
#include "draw/vector/path_objects.h"
#include "drawn/drawn_layers.h"
#include "drawn/path_output.h"
#include "drawn/shape_output.h"
#include "drawn/text_output.h"
#include "drawn/text_planes.h"
#include "common/error_codes.h"
#include "scene/layering/layer_engine.h"
#include "text/fonts.h"

namespace tb::drawn {

using layers::LayerFrame;
using layers::LayerStyleEdit;
using layers::tbLayer;

namespace {

bool IsTextType(uint32_t type) { return type == layers::LAYER_TEXTOUT || type == layers::LAYER_PRINT; }

int32_t DisplayWord(const display::DisplayRecord* d, int w) { return TextWord(d, w); }

}  // namespace

// Gives the edit's frame a new variant record (the one it had is freed).
void SetVariant(LayerFrame* f, void* record, void (*destroy)(void*)) {
    if (f->variant && f->freeVariant) f->freeVariant(f->variant);
    f->variant = record;
    f->freeVariant = destroy;
}

// The text layer's frame as a text frame: the edit's record, the record of
// the text layer it converts from, or (from another type) the current text
// style at the display's cursor and margins.
ErrorCode StartTextFrame(const tbLayer* layer, LayerStyleEdit* e, int32_t mode, text::TextFrame* tf, bool* literal,
                         bool* fresh) {
    *fresh = false;
    LayerFrame* f = e->frame;
    const bool fromText = IsTextType(layer->type);
    if (fromText && layer->type != e->style.type) {
        if (!layer->original->variant) return ERR_WRONGUSAGE;
        void* copy = layers::CloneTextFrameRecord(layer->original->variant);
        if (!copy) return ERR_MEM;
        SetVariant(f, copy, layers::FreeTextFrameRecord);
    }
    const display::DisplayRecord* d = display::CurrentDisplay();
    int32_t storedMode = mode;
    if (fromText) {
        if (!LoadTextFrame(static_cast<const layers::TextFrameRecord*>(f->variant), tf, &storedMode, literal))
            return ERR_WRONGUSAGE;
        if (storedMode == mode) return ERR_NONE;
        // A text printed at the cursor wraps at the right margin; a text
        // drawn at a position wraps only when asked to.
        if (mode == text::LAYOUT_TEXTOUT) {
            tf->wrapWidth = 0;
            tf->leftMargin = 0;
        } else if (d) {
            tf->cursorX = DisplayWord(d, display::kTextCursorX);
            tf->cursorY = DisplayWord(d, display::kTextCursorY);
            tf->leftMargin = DisplayWord(d, display::kTextMarginLeft);
            tf->wrapWidth = DisplayWord(d, display::kTextMarginRight);
        }
        return ERR_NONE;
    }
    *fresh = true;
    *literal = false;
    tf->style = *text::GetTextStyle();
    tf->encoding = DefaultTextEncoding();
    tf->align = mode == text::LAYOUT_PRINT ? text::kAlignLeft : 0;
    if (mode == text::LAYOUT_PRINT && d) {
        tf->cursorX = DisplayWord(d, display::kTextCursorX);
        tf->cursorY = DisplayWord(d, display::kTextCursorY);
        tf->leftMargin = DisplayWord(d, display::kTextMarginLeft);
        tf->wrapWidth = DisplayWord(d, display::kTextMarginRight);
    }
    if (!f->variant) {
        layers::TextFrameRecord* r = layers::NewTextFrameRecord();
        if (!r) return ERR_MEM;
        SetVariant(f, r, layers::FreeTextFrameRecord);
    }
    return ERR_NONE;
}

// The text laid out again into the edit's frame: its record, its planes
// and its size (and, printed at a new cursor, its position). keepTables:
// the line breaks and tab stops of the last layout still hold.
ErrorCode LayOutTextFrame(const text::ConstantLookup& constants, LayerStyleEdit* e, text::TextFrame* tf,
                          int32_t mode, bool literal, bool keepTables) {
    LayerFrame* f = e->frame;
    if (!keepTables) {
        tf->hasWrapTable = false;
        tf->wrapTable.clear();
        tf->hasTabTable = false;
        tf->tabTable.clear();
    }
    TextConstants used;
    text::LayoutOptions options;
    options.literal = literal;
    options.constants = RecordingLookup(constants, &used);
    options.recordTables = true;
    text::LayoutResult res;
    if (ErrorCode err = text::LayoutText(tf, mode, options, &res)) return err;
    const text::TextImage& img = res.image;
    Planes planes;
    if (ErrorCode err = MakePlanes(img, &planes)) return err;
    if (e->changes & layers::STYLECHANGE_CURSOR) {
        f->x = tf->leftMargin + img.startX + img.xOffset;
        f->y = tf->cursorY + img.yOffset;
    }
    tf->x = mode == text::LAYOUT_PRINT ? text::kPrintMarker : f->x - img.xOffset;
    tf->y = f->y - img.yOffset;
    tf->width = img.width;
    tf->height = img.height;
    if (!StoreTextFrame(*tf, mode, literal, used, static_cast<layers::TextFrameRecord*>(f->variant))) return ERR_MEM;
    gfx::FreeColorBitmap(f->bitmap);
    gfx::FreeMask(f->mask);
    gfx::FreeAlphaChannel(f->alpha);
    f->bitmap = planes.bitmap;
    f->mask = planes.mask;
    f->alpha = planes.alpha;
    planes.Release();
    f->srcWidth = img.width;
    f->srcHeight = img.height;
    return ERR_NONE;
}

ErrorCode SetDashes(layers::PathFrameRecord* r, const double* dashes, size_t count) {
    double* copy = nullptr;
    if (count) {
        copy = static_cast<double*>(std::malloc(count * sizeof(double)));
        if (!copy) return ERR_MEM;
        std::memcpy(copy, dashes, count * sizeof(double));
    }
    std::free(r->dashes);
    r->dashes = copy;
    r->dashCount = int32_t(count);
    return ERR_NONE;
}

// A path layer made from another layer: the current vector settings, and
// the fill and colour of a shape or text layer, else the current draw
// style.
ErrorCode StartPathRecord(const tbLayer* layer, layers::PathFrameRecord* r, PathLayerParams* p) {
    const draw::vector::VectorSettings& v = draw::vector::CurrentVectorSettings();
    p->engine = draw::vector::CurrentVectorEngine();
    p->join = v.join;
    p->cap = v.cap;
    p->fillRule = v.fillRule;
    p->dashOffset = v.dashOffset;
    if (ErrorCode err = SetDashes(r, v.dashes.data(), v.dashes.size())) return err;
    const draw::DrawStyle& style = *draw::GetDrawStyle();
    FillFromDrawStyle(style, &r->fill);
    CopyStroke(style, p);
    r->color = 0;
    if (const layers::ShapeFrameRecord* s = layers::ShapeRecordOf(layer->type, layer->original)) {
        r->fill = s->fill;
        r->color = s->color;
        ShapeLayerParams sp;
        ReadShapeLayerParams(s, &sp);
        static_cast<StrokeParams&>(*p) = sp;
    } else if (IsTextType(layer->type)) {
        text::TextFrame tf;
        int32_t mode = 0;
        bool literal = false;
        if (LoadTextFrame(static_cast<const layers::TextFrameRecord*>(layer->original->variant), &tf, &mode,
                          &literal))
            r->color = tf.style.colour;
    }
    return ERR_NONE;
}

}  // namespace tb::drawn
