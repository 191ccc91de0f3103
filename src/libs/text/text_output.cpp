// Text output where drawing goes: the display, a selected brush, background
// picture or layer, or (layers on) a new text layer; the text cursor,
// margins and tab stops; the style and measuring commands.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "libs/support/display_tags.h"
#include "scene/records/display.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/layers/display_tags.h"
#include "scene/records/output_link.h"
#include "scene/compose/safe_blt.h"
#include "gfx/pixel_format.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/planes.h"
#include "scene/put/display_image.h"
#include "scene/present/screen.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "scene/compose/compositor.h"
#include "scene/compose/layer_engine.h"
#include "scene/compose/layer_image.h"
#include "scene/layers/filters.h"
#include "libs/text/text_planes.h"
#include "libs/text/text_bindings.h"
#include "text/fonts.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using display::DisplayRecord;
using gfx::BitmapHandle;
using text::TextFrame;

constexpr uint32_t kTextBltFlags = display::SBF_SPRITEPATH | display::SBF_RECOMPOSE | display::SBF_DOUBLEBUFFER;
constexpr size_t kWrapTableSize = 32768;

// PrintText copies the whole array into a frame and CmdAddTab checks against kMaxTabStops, so a
// display array of another size would be overrun or partly unused.
static_assert(sizeof(DisplayRecord::textTabStops) / sizeof(int32_t) == text::kMaxTabStops);

// Shared by the whole library. TextOut and the measuring commands start from this encoding;
// PrintText does not read it.
struct TextLibState {
    int32_t defaultEncoding = text::ENCODING_ISO8859_1;
};
TextLibState g_state;

// The cursor and margins live in words of the display's clipState. Widening through intptr_t keeps
// the sign, so a cursor at -5 is read back as -5.
int32_t Word(const DisplayRecord* d, int w) { return int32_t(intptr_t(d->clipState[w])); }
void SetWord(DisplayRecord* d, int w, int32_t v) { d->clipState[w] = uintptr_t(intptr_t(v)); }

int32_t OutputWidth(const DisplayRecord* d) {
    if (d->outputBitmap) return d->outputBitmap->width;
    int32_t w = 0, h = 0;
    if (display::CurrentPictureSize(&w, &h)) return w;
    return d->width;
}



const display::ClipRegion* ActiveClip(DisplayRecord* d) {
    display::OutputDisplayLink& link = display::GetOutputDisplayLink();
    return link.activeClipRegion ? link.activeClipRegion(d, false) : nullptr;
}

// The selected brush, mask or alpha channel gets its planes before the
// first drawing.
ErrorCode PrepareTarget(vm::ScriptState*, DisplayRecord* d) {
    if ((d->outputType == display::kOutputBrush || d->outputType == display::kOutputMask ||
         d->outputType == display::kOutputAlpha) &&
        display::Displays().outputBGPic && !display::Displays().outputBGPic->selectionPrepared)
        return display::PrepareOutputTarget();
    return ERR_NONE;
}

// Plain text drawn line by line straight into the output bitmap.
bool FastPathApplies(const DisplayRecord* d, const TextFrame& f, int32_t mode, bool literal,
                     const layers::TransformRecord& t, const layers::LayerStyle& s) {
    // These tests must hold because the direct path writes straight into one bitmap and has no
    // planes to transform, filter or blend. With layers on, the text has to become a layer
    // instead.
    if (literal || !text::IsPlainText(f) || !layers::IsIdentityMatrix(t) || d->layersOn || !d->outputBitmap)
        return false;
    // A symbolic x position or a wrap width depends on the laid-out width, which FastPath does not
    // work out. A symbolic y is allowed, as FastPath resolves it from the line count.
    if (mode == text::LAYOUT_TEXTOUT && (f.x == gfx::CENTER || f.x == gfx::LEFT || f.x == gfx::RIGHT ||
                                         f.wrapWidth > 0))
        return false;
    if (s.transparency || layers::HasLayerFilters(s.filters) || s.hidden) return false;
    if (d->outputType != display::kOutputDisplay && d->outputType != display::kOutputBrush) return false;
    // FastPath touches the output bitmap alone, so a target with a mask, an alpha channel, scaling
    // or a double buffer goes through the blit at the end of OutputText.
    if (d->outputMask || d->outputAlpha || d->doubleBuffer || d->scaleWidth || d->refreshHold) return false;
    if (ActiveClip(const_cast<DisplayRecord*>(d))) return false;
    return true;
}

// Gives at least one line and drops carriage returns: a\r\nb\n becomes a, b and an empty line.
// That empty last line is what moves the pen down after a closing newline.
void SplitLines(const std::string& text, std::vector<std::string>* lines) {
    lines->assign(1, std::string());
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n')
            lines->emplace_back();
        else
            lines->back() += c;
    }
}

// Draws the lines itself and sets done, or returns ERR_NONE with done still false so that
// OutputText goes on to the full path. Both such returns come before the first pixel is drawn, so
// nothing is drawn twice.
ErrorCode FastPath(vm::ScriptState*, DisplayRecord* d, TextFrame* f, int32_t mode, bool* done) {
    *done = false;
    text::PlatformFont* font = f->style.font ? f->style.font : text::TopazFont();
    if (!font) return ERR_NONE;
    if ((f->style.flags & text::STYLE_ANTIALIAS) && !font->antiAlias) return ERR_ANTIALIAS;
    std::vector<std::string> lines;
    SplitLines(f->text, &lines);
    const int32_t lh = font->lineHeight;
    std::vector<int32_t> widths(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        text::FontExtents e;
        text::MeasureFontText(font, reinterpret_cast<const uint8_t*>(lines[k].data()), lines[k].size(),
                              f->style.flags, f->encoding, &e);
        // The larger of the pen advance and the rightmost pixel, so overhanging glyphs count in
        // full: width 40 and maxX 42 give 43.
        widths[k] = std::max(e.width, e.maxX + 1);
    }
    int32_t x = 0, y = 0;
    if (mode == text::LAYOUT_PRINT) {
        x = Word(d, display::kTextCursorX);
        y = Word(d, display::kTextCursorY);
        // A line passing the right margin takes the full path.
        int64_t px = x;
        for (size_t k = 0; k < lines.size(); ++k) {
            // In a PRINT frame wrapWidth holds the right margin, an inclusive column. With margin
            // 319, a line of 320 pixels from column 0 still fits, as 320 is not above 320. Later
            // lines are tested from the left margin.
            if (px + widths[k] > int64_t(f->wrapWidth) + 1) return ERR_NONE;
            px = f->leftMargin;
        }
    } else {
        x = f->x;
        // A symbolic y needs the height of the whole block: three lines of 16 pixels are placed as
        // 48.
        y = gfx::ResolveY(f->y, int32_t(lh * int64_t(lines.size())), 0, 0.0);
    }
    *done = true;
    const text::ClipRect clip{0, 0, d->outputBitmap->width, d->outputBitmap->height};
    // The bounds start inverted, so a text of empty lines leaves maxX below minX and causes no
    // refresh.
    int64_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    int32_t penX = x, penY = y;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) {
            // PRINT continues at the left margin after a line break, while TEXTOUT lines up under
            // its first line. Empty lines still move the pen down.
            penX = mode == text::LAYOUT_PRINT ? f->leftMargin : x;
            penY += lh;
        }
        if (!lines[k].empty()) {
            text::DrawFontText(d->outputBitmap, nullptr,
                               {.font = font, .x = penX, .y = penY,
                                .text = reinterpret_cast<const uint8_t*>(lines[k].data()), .length = lines[k].size(),
                                .style = f->style.flags, .encoding = f->encoding, .clip = clip,
                                .colour = f->style.colour & 0xFFFFFF});
            minX = std::min<int64_t>(minX, penX);
            minY = std::min<int64_t>(minY, penY);
            maxX = std::max<int64_t>(maxX, int64_t(penX) + widths[k]);
            maxY = std::max<int64_t>(maxY, int64_t(penY) + lh);
        }
        text::FontExtents e;
        text::MeasureFontText(font, reinterpret_cast<const uint8_t*>(lines[k].data()), lines[k].size(),
                              f->style.flags, f->encoding, &e);
        // The cursor advances by the pen width, not by the widened value in widths, so the next
        // PRINT joins on without a gap.
        if (mode == text::LAYOUT_PRINT && k + 1 == lines.size()) penX += e.width;
    }
    if (mode == text::LAYOUT_PRINT) {
        SetWord(d, display::kTextCursorX, penX);
        SetWord(d, display::kTextCursorY, penY);
    }
    // A brush is not on screen, so the refresh is for displays. The drawn area is cut to the
    // bitmap: from -5 to 50 it becomes x 0 with width 50.
    if (d->outputType == display::kOutputDisplay && maxX > minX) {
        int32_t rx = int32_t(std::max<int64_t>(minX, 0)), ry = int32_t(std::max<int64_t>(minY, 0));
        int32_t rw = int32_t(std::min<int64_t>(maxX, d->outputBitmap->width) - rx);
        int32_t rh = int32_t(std::min<int64_t>(maxY, d->outputBitmap->height) - ry);
        if (rw > 0 && rh > 0) display::RefreshDisplayRect(rx, ry, d, rx, ry, rw, rh);
    }
    return ERR_NONE;
}

// The frame of a new PRINT or TEXTOUT layer.
layers::LayerFrame* MakeTextLayerFrame(const TextFrame& f, int32_t mode, bool literal) {
    layers::LayerFrame* frame = layers::NewTextLayerFrame();
    if (!frame) return nullptr;
    auto* rec = static_cast<layers::TextFrameRecord*>(frame->variant);
    // The new frame belongs to the caller. When the text cannot be stored, the half-made frame is
    // freed here, so null is the one failure sign the caller has to handle.
    if (!StoreTextFrame(f, mode, literal, rec)) {
        layers::FreeLayerFrame(frame);
        return nullptr;
    }
    return frame;
}

}  // namespace

int32_t DefaultTextEncoding() { return g_state.defaultEncoding; }

text::LayoutOptions MakeLayoutOptions(vm::ScriptState* L, bool literal) {
    text::LayoutOptions o;
    o.literal = literal;
    // Looks up a constant by name for the layout. The lambda keeps the script state pointer, so
    // the options must not be used after that state is closed.
    o.constants = [L](const std::string& name, uint32_t* value) -> ErrorCode {
        const std::string ref = "#" + name;
        uint32_t consumed = 0;
        const char* str = nullptr;
        double number = 0;
        if (ErrorCode err = kernel::ParseConstantRef(L, ref.c_str(), &consumed, &str, &number)) return err;
        if (str) return ERR_VALUEEXPECTED;
        *value = uint32_t(int64_t(number));
        return ERR_NONE;
    };
    return o;
}

// Draws one frame in one of three ways: directly through FastPath, as a new layer when layers are
// on, or as rendered planes blitted to the output. Null for transform or style means the defaults.
// The frame is changed on the way: its style is clamped, and for a layer its position and size are
// filled in.
ErrorCode OutputText(vm::ScriptState* L, TextFrame* f, int32_t mode, bool literal,
                     const layers::TransformRecord* transform, layers::LayerStyle* style) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    text::ClampTextStyle(&f->style);
    layers::TransformRecord t;
    layers::LayerStyle s;
    if (transform)
        t = *transform;
    else
        layers::CopyDefaultTransform(&t);
    if (style)
        s = *style;
    else
        layers::CopyDefaultLayerStyle(&s);
    if (const ErrorCode err = PrepareTarget(L, d)) return err;

    if (FastPathApplies(d, *f, mode, literal, t, s)) {
        bool done = false;
        if (const ErrorCode err = FastPath(L, d, f, mode, &done)) return err;
        if (done) return ERR_NONE;
    }

    // A text layer keeps where its lines broke and which stops its tabs
    // took, so that it is drawn again the same way at another scale.
    RenderedText r;
    if (const ErrorCode err = RenderTextFrame(L, f, mode, literal, &t, 0, d->layersOn != 0, &r)) return err;
    Planes& planes = r.planes;
    int32_t width = r.width, height = r.height;
    const bool identity = layers::IsIdentityMatrix(t);

    // Where the image goes: PRINT at the cursor, TEXTOUT at its position
    // resolved for the text's size without the transform, then placed as the
    // transform places an image of that size about its anchor.
    int32_t x = 0, y = 0;
    if (mode == text::LAYOUT_PRINT) {
        x = f->cursorX - r.layoutStart + r.startX;
        y = f->cursorY;
        // On the starting line the cursor moves by the distance laid out; on a later line finalX
        // counts from the left margin. Cursor 100, layoutStart 90 and finalX 150 give 160; left
        // margin 10 and finalX 60 on a later line give 70.
        const int32_t cx = r.lastLineY == 0 ? f->cursorX + (r.finalX - r.layoutStart) : f->leftMargin + r.finalX;
        SetWord(d, display::kTextCursorX, cx);
        SetWord(d, display::kTextCursorY, f->cursorY + r.lastLineY);
        // Added after the cursor is stored: the offsets place the image, while the cursor must
        // follow the text itself.
        x += r.xOffset + r.planeX;
        y += r.yOffset + r.planeY;
    } else {
        // Divides the font scale out again: a layout 200 wide made at scale 2 counts as 100. The
        // lower bound of 1 keeps the size positive for an empty text.
        const int32_t uw = std::max(1, int32_t(std::lrint(r.layoutWidth / r.fontScaleX)));
        const int32_t uh = std::max(1, int32_t(std::lrint(r.layoutHeight / r.fontScaleY)));
        x = gfx::ResolveX(f->x, uw, 0, t.anchorX) + int32_t(std::lrint(r.xOffset / r.fontScaleX));
        y = gfx::ResolveY(f->y, uh, 0, t.anchorY) + int32_t(std::lrint(r.yOffset / r.fontScaleY));
        // With layers on, AddLayer receives the transform together with the untransformed
        // position. Without them the planes are blitted as they are, so the transformed corner has
        // to be worked out here.
        if (!identity && !d->layersOn) {
            const double anchor[2] = {t.anchorX, t.anchorY};
            layers::ImageTransformResult out;
            if (ErrorCode err = layers::ApplyImageTransform({.mode = 2,
                                                          .x = x,
                                                          .y = y,
                                                          .width = uw,
                                                          .height = uh,
                                                          .anchor = anchor,
                                                          .transform = &t},
                                                         &out))
                return err;
            x = out.x, y = out.y;
        }
    }

    if (!d->layersOn) {
        if (layers::HasLayerFilters(s.filters))
            layers::ApplyLayerFilters(s.filters, planes.bitmap, planes.mask, planes.alpha, width, height, 0);
        // The setting runs opposite to alpha: transparency 55 becomes a global alpha of 200, and 0
        // skips the step. It is worked into the planes because no layer will carry the style.
        if (s.transparency > 0 && s.transparency <= 255)
            if (const ErrorCode err = image::ApplyGlobalAlpha(&planes.alpha, &planes.mask, width, height,
                                                              255 - s.transparency))
                return err;
    } else {
        f->x = mode == text::LAYOUT_PRINT ? text::kPrintMarker : x - r.xOffset;
        f->y = y - r.yOffset;
        f->width = width;
        f->height = height;
        // Made while planes still owns the bitmaps; they are handed over to AddLayer after this
        // has succeeded, so their pointers are read out before Release.
        layers::LayerFrame* frame = MakeTextLayerFrame(*f, mode, literal);
        if (!frame) return ERR_MEM;
        frame->x = x;
        frame->y = y;
        frame->srcWidth = width;
        frame->srcHeight = height;
        BitmapHandle* lb = planes.bitmap;
        BitmapHandle* lm = planes.mask;
        BitmapHandle* la = planes.alpha;
        planes.Release();
        const uint32_t type = mode == text::LAYOUT_PRINT ? layers::LAYER_PRINT : layers::LAYER_TEXTOUT;
        const kernel::ObjectID none{0, nullptr};
        if (const ErrorCode err = layers::AddLayer({.type = type, .id = &none, .x = x, .y = y, .w = width, .h = height,
                                                    .transform = &t, .style = &s, .bitmap = lb, .mask = lm, .alpha = la,
                                                    .frame = frame, .flags = layers::ADDLAYER_DISPLAYFRAME}, nullptr))
            return err;
        // The refresh below covers x, y, width and height, which describe the shown area for an
        // untransformed layer. A hidden layer has nothing to refresh.
        if (s.hidden || !identity) return ERR_NONE;
        image::BGPicNode* target = display::Displays().outputBGPic;
        if (d->outputType == display::kOutputBGPic) {
            // The new layer is the last one, so the layer count is its index. Its shown area is
            // put on the display's refresh list rather than drawn at once.
            if (target)
                if (layers::tbLayer* last = layers::GetLayerByIndex(target, layers::CountLayers(target)))
                    layers::AddLayerDirtyRect(&d->refreshList, last, last->shown);
            return ERR_NONE;
        }
        // The layer shows the planes; the refresh draws them.
        layers::RefreshDisplayRect(x, y, width, height);
        return ERR_NONE;
    }

    image::BGPicNode* target = display::Displays().outputBGPic;
    if (d->doubleBuffer && !d->hwDoubleBuffer) layers::AddDirtyRect(x, y, width, height);
    const int32_t dstW = target ? target->shownWidth : 0, dstH = target ? target->shownHeight : 0;
    display::SafeBlt({.src = planes.bitmap, .dst = d->outputBitmap, .dx = x, .dy = y, .w = width, .h = height,
                  .srcW = width, .srcH = height, .dstW = dstW, .dstH = dstH, .flags = kTextBltFlags,
                  .mask = planes.mask, .alpha = planes.alpha, .clipRegion = target ? target->clipRegion : nullptr});
    return ERR_NONE;
}

// Builds the frame from the display's cursor, margins and tab stops, and OutputText writes the new
// cursor back. The encoding is fixed to ISO 8859-1 whatever CmdSetDefaultEncoding has set.
ErrorCode PrintText(vm::ScriptState* L, const char* s, size_t length, bool literal) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    TextFrame f;
    f.style = *text::GetTextStyle();
    f.text.assign(s, length);
    f.align = text::kAlignLeft;
    f.x = text::kPrintMarker;
    f.encoding = text::ENCODING_ISO8859_1;
    f.cursorX = Word(d, display::kTextCursorX);
    f.cursorY = Word(d, display::kTextCursorY);
    f.leftMargin = Word(d, display::kTextMarginLeft);
    f.wrapWidth = Word(d, display::kTextMarginRight);
    std::copy(std::begin(d->textTabStops), std::end(d->textTabStops), f.tabStops);
    f.tabCount = std::clamp(d->textTabCount, 0, text::kMaxTabStops);
    return OutputText(L, &f, text::LAYOUT_PRINT, literal, nullptr, nullptr);
}

namespace {

ErrorCode PrintArgs(vm::ScriptState* L, bool newline) {
    kernel::CheckArgs(L, 1, -1, 0, 0);
    std::string line = kernel::ArgumentsAsText(L);
    if (newline) line += '\n';
    return PrintText(L, line.data(), line.size(), false);
}

}  // namespace

uint32_t CmdPrint(vm::ScriptState* L) { return PrintArgs(L, false); }
uint32_t CmdNPrint(vm::ScriptState* L) { return PrintArgs(L, true); }

uint32_t CmdTextOut(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    TextFrame f;
    f.style = *text::GetTextStyle();
    f.x = IntArg(L, 1);
    f.y = IntArg(L, 2);
    f.text = StringArg(L, 3);
    f.encoding = g_state.defaultEncoding;
    f.align = 0;
    layers::TransformRecord t;
    layers::LayerStyle s;
    layers::CopyDefaultTransform(&t);
    layers::CopyDefaultLayerStyle(&s);
    if (vm::GetValueType(L, 4) == vm::TYPE_TABLE) {
        // enc starts from the default encoding, so the assignment below still holds a usable value
        // when the table has no such field. The colour is copied only when its getter reports it.
        int32_t align = 0, wrap = 0, enc = f.encoding;
        uint32_t colour = 0;
        int32_t found = 0;
        kernel::GetFieldNum(L, 4, "align", &align, nullptr);
        kernel::GetFieldNum(L, 4, "wordwrap", &wrap, nullptr);
        kernel::GetFieldNum(L, 4, "encoding", &enc, nullptr);
        if (kernel::GetFieldInteger(L, 4, "color", &colour, &found)) f.style.colour = colour;
        f.align = align;
        f.wrapWidth = wrap;
        f.encoding = enc;
        vm::PushString(L, "wordwraptable");
        vm::GetTable(L, 4);
        if (vm::GetValueType(L, -1) == vm::TYPE_TABLE) {
            const int tbl = vm::GetStackTop(L);
            f.hasWrapTable = true;
            for (int k = 0;; ++k) {
                vm::RawGetIndex(L, tbl, k);
                const int type = vm::GetValueType(L, -1);
                if (type == vm::TYPE_NIL || type == vm::TYPE_NONE) {
                    vm::SetStackTop(L, -2);
                    break;
                }
                if (type != vm::TYPE_NUMBER) {
                    kernel::SetErrorArg("wordwraptable");
                    return ERR_NUMTABLEARG;
                }
                // Indexes 0 to 32766 are taken, so a table may hold 32767 numbers before its
                // closing nil.
                if (size_t(k) >= kWrapTableSize - 1) return ERR_INTERNAL;
                f.wrapTable.push_back(kernel::TruncateToInt32(vm::GetNumberAt(L, -1)));
                vm::SetStackTop(L, -2);
            }
        }
        vm::SetStackTop(L, 4);
        if (const ErrorCode err = libs::ParseDisplayTags(L, 4, 1, 1, 1, 1, (f.style.flags & text::STYLE_ANTIALIAS) ? 1 : 0,
                                                 &t, &s, layers::TAGS_INIT | layers::TAGS_TABLEONLY))
            return err;
    } else {
        if (vm::GetValueType(L, 4) != vm::TYPE_NONE) f.align = IntArg(L, 4);
        if (vm::GetValueType(L, 5) != vm::TYPE_NONE) f.wrapWidth = IntArg(L, 5);
    }
    // Tested after both forms of the call, so a value from the table and one from an argument meet
    // the same limits. A wrap width of 0 passes.
    if (f.wrapWidth < 0 || (f.encoding != 0 && f.encoding != 1)) return ERR_WRONGUSAGE;
    if (!t.hasCustom && (t.width > 0 || t.height > 0)) {
        // A width or height asks for a size of the text's own image: the
        // matrix follows from the size the text has without a transform.
        int32_t w = 0, h = 0;
        text::TextFrame plain = f;
        text::ClampTextStyle(&plain.style);
        if (const ErrorCode err = MeasureTextFrame(L, plain, text::LAYOUT_TEXTOUT, false, &w, &h)) return err;
        layers::UpdateLayerMatrix(&t, w, h);
    }
    // The transform is left whole when a layer will hold it. With no display this step still runs,
    // and OutputText then returns ERR_WRONGUSAGE.
    if (!display::CurrentDisplay() || !display::CurrentDisplay()->layersOn) layers::DecomposeTransform(&t);
    return OutputText(L, &f, text::LAYOUT_TEXTOUT, false, &t, &s);
}

uint32_t CmdLocate(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    // The cursor is stored as a plain pixel position with no text to measure, so symbolic
    // positions cannot be resolved and are refused.
    if (x == gfx::LEFT || x == gfx::RIGHT || x == gfx::CENTER || y == gfx::TOP || y == gfx::BOTTOM ||
        y == gfx::CENTER)
        return ERR_NOCOORDCST;
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    const int32_t left = Word(d, display::kTextMarginLeft), right = Word(d, display::kTextMarginRight);
    // An x outside the margins falls back to the left one: with margins 10 and 300, both 5 and 301
    // give 10, while 300 stays. y is stored as given.
    SetWord(d, display::kTextCursorX, (x < left || x > right) ? left : x);
    SetWord(d, display::kTextCursorY, y);
    return 0;
}

uint32_t CmdSetMargins(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // Clamped first, then checked: margins beyond the output could
    // otherwise leave left > right and a negative wrap width.
    const int32_t left = std::max(IntArg(L, 1), 0);
    // The margin is the last usable column, hence the minus 1: on an output 320 wide, 1000 becomes
    // 319.
    const int32_t right = std::min(IntArg(L, 2), OutputWidth(d) - 1);
    if (left >= right) return ERR_WRONGUSAGE;
    SetWord(d, display::kTextMarginLeft, left);
    SetWord(d, display::kTextMarginRight, right);
    // The old cursor may lie outside the new margins, so it returns to the left margin at the top.
    SetWord(d, display::kTextCursorX, left);
    SetWord(d, display::kTextCursorY, 0);
    return 0;
}

uint32_t CmdResetTabs(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // Clearing the count is enough: stops past it do not count, and CmdAddTab writes over them.
    d->textTabCount = 0;
    return 0;
}

uint32_t CmdAddTab(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, -1, 0, 0);
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    const int n = vm::GetStackTop(L);
    for (int i = 1; i <= n; ++i) {
        const int32_t pos = IntArg(L, i);
        // Checked before the shift, which writes to the slot at textTabCount. An error here or
        // below keeps the stops already added by this call.
        if (d->textTabCount >= text::kMaxTabStops) return ERR_INTERNAL;
        if (pos < 0) return ERR_NEGCOORDS;
        int32_t k = d->textTabCount;
        // Keeps the stops in rising order by insertion: adding 80 to 40 and 120 moves 120 to slot
        // 2 and puts 80 in slot 1. An equal stop goes after the one already there.
        while (k > 0 && d->textTabStops[k - 1] > pos) {
            d->textTabStops[k] = d->textTabStops[k - 1];
            --k;
        }
        d->textTabStops[k] = pos;
        ++d->textTabCount;
    }
    return 0;
}

uint32_t CmdSetFontStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    const uint32_t style = uint32_t(int64_t(vm::CheckNumber(L, 1)));
    const int n = vm::GetStackTop(L);
    text::TextStyle* ts = text::GetTextStyle();
    // The normal bit wins over whatever else is set: it clears the other styles and ignores
    // further arguments.
    if (style & text::STYLE_NORMAL) {
        ts->flags = text::STYLE_NORMAL;
        return 0;
    }
    // Settings are taken for a shadow alone, as the test is for equality: shadow combined with
    // edge reaches the last branch, where extra arguments are an error.
    if (style == text::STYLE_SHADOW) {
        if (n >= 2) ts->shadowColour = uint32_t(int64_t(vm::CheckNumber(L, 2)));
        if (n >= 3) ts->shadowSize = IntArg(L, 3);
        if (n >= 4) ts->shadowDirection = IntArg(L, 4);
    } else if (style == text::STYLE_EDGE) {
        // Tested before a field is written, so a refused call leaves the style as it was.
        if (n >= 4) return ERR_TOOMANYARGS;
        if (n >= 2) ts->edgeColour = uint32_t(int64_t(vm::CheckNumber(L, 2)));
        if (n >= 3) ts->edgeSize = IntArg(L, 3);
    } else if (n > 1) {
        return ERR_TOOMANYARGS;
    }
    ts->flags |= style;
    text::ClampTextStyle(ts);
    return 0;
}

uint32_t CmdSetFontColor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    text::GetTextStyle()->colour = uint32_t(int64_t(vm::CheckNumber(L, 1)));
    return 0;
}

uint32_t CmdSetDefaultEncoding(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t e = IntArg(L, 1);
    if (e != 0 && e != 1) return ERR_WRONGUSAGE;
    g_state.defaultEncoding = e;
    return 0;
}

namespace {

ErrorCode EncodingArg(vm::ScriptState* L, int index, int32_t* out) {
    *out = g_state.defaultEncoding;
    // The argument overrides the default, and both go through the same check, so callers get 0 or
    // 1 or an error.
    if (vm::GetValueType(L, index) != vm::TYPE_NONE) *out = IntArg(L, index);
    return (*out == 0 || *out == 1) ? ERR_NONE : ERR_WRONGUSAGE;
}

}  // namespace

uint32_t CmdTextWidth(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string s = StringArg(L, 1);
    int32_t enc = 0;
    if (const ErrorCode err = EncodingArg(L, 2, &enc)) return err;
    text::TextMeasure m;
    if (!s.empty()) text::MeasureText(s, enc, *text::GetTextStyle(), &m);
    vm::PushNumber(L, s.empty() ? 0 : m.ext.width);
    return 1;
}

uint32_t CmdTextHeight(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    (void)vm::CheckString(L, 1, nullptr);
    // Falls back to the Topaz font when none is set, and to a height of 0 when that is missing
    // too. The string argument has no influence.
    text::PlatformFont* f = text::GetCurrentFont();
    if (!f) f = text::TopazFont();
    vm::PushNumber(L, f ? f->lineHeight : 0);
    return 1;
}

uint32_t CmdTextExtent(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string s = StringArg(L, 1);
    int32_t enc = 0;
    if (const ErrorCode err = EncodingArg(L, 2, &enc)) return err;
    text::TextMeasure m;
    if (!s.empty()) text::MeasureText(s, enc, *text::GetTextStyle(), &m);
    const bool empty = s.empty();
    vm::NewTable(L);
    // The bounds include the extra space around the text, the width and height do not: maxX 39
    // with extraRight 4 gives maxx 43 and an unchanged width. An empty string gives zeros without
    // being measured.
    kernel::SetFieldInt(L, "minx", empty ? 0 : m.ext.minX + m.extraLeft);
    kernel::SetFieldInt(L, "maxx", empty ? 0 : m.ext.maxX + m.extraRight);
    kernel::SetFieldInt(L, "miny", empty ? 0 : m.ext.minY + m.extraTop);
    kernel::SetFieldInt(L, "maxy", empty ? 0 : m.ext.maxY + m.extraBottom);
    kernel::SetFieldInt(L, "width", empty ? 0 : m.ext.width);
    kernel::SetFieldInt(L, "height", empty ? 0 : m.ext.height);
    return 1;
}

uint32_t CmdGetKerningPair(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const std::string a = StringArg(L, 1), b = StringArg(L, 2);
    int32_t enc = 0;
    if (const ErrorCode err = EncodingArg(L, 3, &enc)) return err;
    int32_t k = 0;
    if (!a.empty() && !b.empty()) {
        // The two strings are joined, as the kerning lookup takes one run of bytes. Without both
        // parts there is no pair and the result is 0.
        const std::string pair = a + b;
        k = text::GetFontKerning(text::GetCurrentFont(), reinterpret_cast<const uint8_t*>(pair.data()), pair.size(),
                                 text::GetTextStyle()->flags, enc);
    }
    vm::PushNumber(L, k);
    return 1;
}

// Puts back the default encoding. The cursor, margins and tab stops belong to the display, so they
// stay as they are.
void ResetTextOutputState() { g_state = TextLibState{}; }

}  // namespace tb::libs
