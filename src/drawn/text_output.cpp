// Text output where drawing goes: the display, a selected brush, background
// picture or layer, or (layers on) a new text layer that keeps its text,
// style and the constants its tags used; the text cursor, margins and tab
// stops.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drawn/text_output.h"
#include "scene/records/display.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/layers/display_tags.h"
#include "scene/target/output_target.h"
#include "scene/compositor/safe_blt.h"
#include "gfx/pixel_format.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/planes.h"
#include "scene/put/display_image.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/filters.h"
#include "drawn/text_planes.h"
#include "text/fonts.h"

namespace tb::drawn {

namespace {

using display::DisplayRecord;
using gfx::BitmapHandle;
using text::TextFrame;

constexpr uint32_t kTextBltFlags = display::SBF_SPRITEPATH | display::SBF_RECOMPOSE | display::SBF_DOUBLEBUFFER;

// PrintText copies the display's whole array of stops and clamps their count to kMaxTabStops, so
// the two lengths must stay equal.
static_assert(sizeof(DisplayRecord::textTabStops) / sizeof(int32_t) == text::kMaxTabStops);

struct TextLibState {
    int32_t defaultEncoding = text::ENCODING_ISO8859_1;
};
// One per process: the text library's default encoding is the script's.
TextLibState g_state;

int32_t Word(const DisplayRecord* d, int w) { return TextWord(d, w); }
void SetWord(DisplayRecord* d, int w, int32_t v) { SetTextWord(d, w, v); }




const display::ClipRegion* ActiveClip(DisplayRecord* d) { return display::ActiveClipRegion(d, false); }

// The selected brush, mask or alpha channel gets its planes before the
// first drawing.
ErrorCode PrepareTarget(DisplayRecord* d) {
    if ((d->output.outputType == display::kOutputBrush || d->output.outputType == display::kOutputMask ||
         d->output.outputType == display::kOutputAlpha) &&
        display::Displays().outputBGPic && !display::Displays().outputBGPic->selectionPrepared)
        return display::PrepareOutputTarget();
    return ERR_NONE;
}

// Plain text drawn line by line straight into the output bitmap.
bool FastPathApplies(const DisplayRecord* d, const TextFrame& f, int32_t mode, bool literal,
                     const layers::TransformRecord& t, const layers::LayerStyle& s) {
    // The direct path writes glyphs into the bitmap and has no planes to work on, so whatever
    // needs an image in between is refused here: tags, transforms, layers, filters and
    // transparency.
    if (literal || !text::IsPlainText(f) || !layers::IsIdentityMatrix(t) || d->output.layersOn || !d->output.outputBitmap)
        return false;
    // A special x needs the width of the text and wrapping needs line breaks, both left to the
    // full layout. A special y is fine, as the height is just the line count times the line
    // height.
    if (mode == text::LAYOUT_TEXTOUT && (f.x == gfx::CENTER || f.x == gfx::LEFT || f.x == gfx::RIGHT ||
                                         f.wrapWidth > 0))
        return false;
    if (s.transparency || layers::HasLayerFilters(s.filters) || s.hidden) return false;
    if (d->output.outputType != display::kOutputDisplay && d->output.outputType != display::kOutputBrush) return false;
    // The direct path writes neither mask nor alpha channel, and draws at unscaled coordinates, so
    // such targets are left to the full path.
    if (d->output.outputMask || d->output.outputAlpha || d->output.doubleBuffer || d->scale.scaleWidth || d->output.refreshHold) return false;
    // FastPath clips to the bitmap's edges alone; an active clip region needs the full path.
    if (ActiveClip(const_cast<DisplayRecord*>(d))) return false;
    return true;
}

// Carriage returns are dropped and a final newline yields an empty last line: "A\r\nB\n" becomes
// "A", "B" and "". PRINT needs that last entry to move its cursor to the next line.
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

// With done false and no error, nothing has been drawn and the caller must take the full path.
ErrorCode FastPath(DisplayRecord* d, TextFrame* f, int32_t mode, bool* done) {
    *done = false;
    text::PlatformFont* font = f->style.font ? f->style.font : text::TopazFont();
    if (!font) return ERR_NONE;
    // A font that cannot be anti-aliased is an error here, not a reason to fall back to plain
    // glyphs.
    if ((f->style.flags & text::STYLE_ANTIALIAS) && !font->antiAlias) return ERR_ANTIALIAS;
    std::vector<std::string> lines;
    SplitLines(f->text, &lines);
    const int32_t lh = font->lineHeight;
    std::vector<int32_t> widths(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        text::FontExtents e;
        text::MeasureFontText(font, reinterpret_cast<const uint8_t*>(lines[k].data()), lines[k].size(),
                              f->style.flags, f->encoding, &e);
        // Slanted glyphs can reach past their advance, so the wider of the two counts. maxX is a
        // column index: an advance of 50 with maxX 52 gives 53.
        widths[k] = std::max(e.width, e.maxX + 1);
    }
    int32_t x = 0, y = 0;
    if (mode == text::LAYOUT_PRINT) {
        x = Word(d, display::kTextCursorX);
        y = Word(d, display::kTextCursorY);
        // A line passing the right margin takes the full path.
        int64_t px = x;
        // The first line starts at the cursor, the others at the left margin. The right margin is
        // the last usable column: with a margin of 639, a line of 40 pixels at 600 ends at 640 and
        // still fits. One pixel more returns before anything is drawn.
        for (size_t k = 0; k < lines.size(); ++k) {
            if (px + widths[k] > int64_t(f->wrapWidth) + 1) return ERR_NONE;
            px = f->leftMargin;
        }
    } else {
        x = f->x;
        // Three lines of 16 pixels resolve a special y with a height of 48. The product is formed
        // in 64 bits.
        y = gfx::ResolveY(f->y, int32_t(lh * int64_t(lines.size())), 0, 0.0);
    }
    *done = true;
    // Done is set by now, ahead of the first glyph, so the text cannot be drawn a second time by
    // the full path.
    const text::ClipRect clip{0, 0, d->output.outputBitmap->width, d->output.outputBitmap->height};
    // The box of drawn pixels starts inside out. If all lines are empty it stays so, and the test
    // before the refresh fails.
    int64_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    int32_t penX = x, penY = y;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) {
            // Later PRINT lines go back to the left margin; TEXTOUT lines stay under the first
            // one.
            penX = mode == text::LAYOUT_PRINT ? f->leftMargin : x;
            penY += lh;
        }
        if (!lines[k].empty()) {
            text::DrawFontText(d->output.outputBitmap, nullptr,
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
        // The cursor moves by the advance of the last line, not by its wider ink width, so the
        // next PRINT joins on without a gap.
        if (mode == text::LAYOUT_PRINT && k + 1 == lines.size()) penX += e.width;
    }
    if (mode == text::LAYOUT_PRINT) {
        SetWord(d, display::kTextCursorX, penX);
        SetWord(d, display::kTextCursorY, penY);
    }
    // The refresh is for the display; a brush has nothing on screen to update.
    if (d->output.outputType == display::kOutputDisplay && maxX > minX) {
        // The box is cut to the bitmap: minX -5 and maxX 40 give rx 0 and rw 40. Text wholly
        // outside leaves no positive size and no refresh.
        int32_t rx = int32_t(std::max<int64_t>(minX, 0)), ry = int32_t(std::max<int64_t>(minY, 0));
        int32_t rw = int32_t(std::min<int64_t>(maxX, d->output.outputBitmap->width) - rx);
        int32_t rh = int32_t(std::min<int64_t>(maxY, d->output.outputBitmap->height) - ry);
        if (rw > 0 && rh > 0) display::RefreshDisplayRect(rx, ry, d, rx, ry, rw, rh);
    }
    return ERR_NONE;
}

}  // namespace

// For a selected background picture, the newest layer's shown rectangle goes on the refresh list
// instead of being drawn at once. Layer indexes start at 1, so the count is also the index of the
// last layer. Without a picture nothing happens.
void ShowNewTextLayer(DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height) {
    image::BGPicNode* target = display::Displays().outputBGPic;
    if (d->output.outputType == display::kOutputBGPic) {
        if (target)
            if (layers::tbLayer* last = layers::GetLayerByIndex(target, layers::CountLayers(target)))
                layers::AddLayerDirtyRect(&d->refreshList, last, last->shown);
        return;
    }
    // The layer shows the planes; the refresh draws them.
    layers::RefreshDisplayRect(x, y, width, height);
}

// The planes are borrowed for the call and stay with the caller.
void BlitTextPlanes(DisplayRecord* d, const Planes& planes, int32_t x, int32_t y, int32_t width, int32_t height) {
    image::BGPicNode* target = display::Displays().outputBGPic;
    // A software double buffer must be told which area changed; a hardware one is left out of
    // this.
    if (d->output.doubleBuffer && !d->output.hwDoubleBuffer) layers::AddDirtyRect(x, y, width, height);
    // Without a selected background picture the target size is passed as zero and there is no clip
    // region.
    const int32_t dstW = target ? target->shownWidth : 0, dstH = target ? target->shownHeight : 0;
    display::SafeBlt({.src = planes.bitmap, .dst = d->output.outputBitmap, .dx = x, .dy = y, .w = width, .h = height,
                  .srcW = width, .srcH = height, .dstW = dstW, .dstH = dstH, .flags = kTextBltFlags,
                  .mask = planes.mask, .alpha = planes.alpha, .clipRegion = target ? target->clipRegion : nullptr});
}

namespace {

// The frame of a new PRINT or TEXTOUT layer.
layers::LayerFrame* MakeTextLayerFrame(const TextFrame& f, int32_t mode, bool literal,
                                       const TextConstants& constants) {
    layers::LayerFrame* frame = layers::NewTextLayerFrame();
    if (!frame) return nullptr;
    auto* rec = static_cast<layers::TextFrameRecord*>(frame->variant);
    // The record lives inside the frame, so freeing the frame covers a failed store as well. Null
    // stands for both failures.
    if (!StoreTextFrame(f, mode, literal, constants, rec)) {
        layers::FreeLayerFrame(frame);
        return nullptr;
    }
    return frame;
}

}  // namespace

int32_t DefaultTextEncoding() { return g_state.defaultEncoding; }

// The text words sit in pointer-sized slots of clipState. Going through intptr_t keeps the sign,
// so a cursor of -5 is read back as -5.
int32_t TextWord(const DisplayRecord* d, int w) { return int32_t(intptr_t(d->clipState[w])); }
void SetTextWord(DisplayRecord* d, int w, int32_t v) { d->clipState[w] = uintptr_t(intptr_t(v)); }

ErrorCode SetDefaultTextEncoding(int32_t encoding) {
    if (encoding != 0 && encoding != 1) return ERR_WRONGUSAGE;
    g_state.defaultEncoding = encoding;
    return ERR_NONE;
}

// The value is written even when it is out of range, so callers must check the error before using
// it.
ErrorCode TextEncodingOf(bool given, int32_t value, int32_t* encoding) {
    *encoding = given ? value : g_state.defaultEncoding;
    return (*encoding == 0 || *encoding == 1) ? ERR_NONE : ERR_WRONGUSAGE;
}

void ResetTextOutputState() { g_state = TextLibState{}; }

// Plain text tries the direct path first; the rest is laid out into planes that are blitted, or
// become a layer with layers on. The frame is changed on the way: its style is clamped, and for a
// layer its position and size are overwritten before it is stored.
ErrorCode OutputText(const text::ConstantLookup& constants, TextFrame* f, int32_t mode, bool literal,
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
    // The target is prepared before the choice of path, since both paths and the test itself use
    // the output bitmap.
    if (const ErrorCode err = PrepareTarget(d)) return err;

    if (FastPathApplies(d, *f, mode, literal, t, s)) {
        bool done = false;
        // A PRINT line that would pass the right margin comes back undone and goes on to the full
        // layout below.
        if (const ErrorCode err = FastPath(d, f, mode, &done)) return err;
        if (done) return ERR_NONE;
    }

    // A text layer keeps where its lines broke and which stops its tabs
    // took, so that it is drawn again the same way at another scale.
    // It also keeps the constants its tags used.
    RenderedText r;
    TextConstants used;
    if (const ErrorCode err =
            RenderTextFrame(RecordingLookup(constants, &used), f, mode, literal, &t, 0, d->output.layersOn != 0, &r))
        return err;
    Planes& planes = r.planes;
    int32_t width = r.width, height = r.height;
    const bool identity = layers::IsIdentityMatrix(t);

    // Where the image goes: PRINT at the cursor, TEXTOUT at its position
    // resolved for the text's size without the transform, then placed as the
    // transform places an image of that size about its anchor.
    int32_t x = 0, y = 0;
    if (mode == text::LAYOUT_PRINT) {
        // Layout positions are turned into target positions by the difference between cursor and
        // layoutStart. With the cursor at 120, layoutStart 110 and startX 0, the image begins at
        // 10.
        x = f->cursorX - r.layoutStart + r.startX;
        y = f->cursorY;
        // On the first line the cursor moves on by the distance laid out: 120 + (150 - 110) = 160.
        // On a later line the end counts from the left margin: 10 + 40 = 50.
        const int32_t cx = r.lastLineY == 0 ? f->cursorX + (r.finalX - r.layoutStart) : f->leftMargin + r.finalX;
        SetWord(d, display::kTextCursorX, cx);
        SetWord(d, display::kTextCursorY, f->cursorY + r.lastLineY);
        // These offsets move the image alone; the cursor was stored without them.
        x += r.xOffset + r.planeX;
        y += r.yOffset + r.planeY;
    } else {
        // Dividing by the font scale gives the size without the transform: a layout 300 wide at a
        // scale of 1.5 counts as 200. At least one pixel is kept, so rounding cannot leave an
        // empty size.
        const int32_t uw = std::max(1, int32_t(std::lrint(r.layoutWidth / r.fontScaleX)));
        const int32_t uh = std::max(1, int32_t(std::lrint(r.layoutHeight / r.fontScaleY)));
        x = gfx::ResolveX(f->x, uw, 0, t.anchorX) + int32_t(std::lrint(r.xOffset / r.fontScaleX));
        y = gfx::ResolveY(f->y, uh, 0, t.anchorY) + int32_t(std::lrint(r.yOffset / r.fontScaleY));
        // With layers on, the position stays untransformed here because AddLayer is given the
        // transform together with it.
        if (!identity && !d->output.layersOn) {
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

    if (!d->output.layersOn) {
        // The planes were made for this call, so filters and transparency can work on them
        // directly, without the copy DisplayTextObject needs.
        if (layers::HasLayerFilters(s.filters))
            layers::ApplyLayerFilters(s.filters, planes.bitmap, planes.mask, planes.alpha, width, height, 0);
        if (s.transparency > 0 && s.transparency <= 255)
            if (const ErrorCode err = image::ApplyGlobalAlpha(&planes.alpha, &planes.mask, width, height,
                                                              255 - s.transparency))
                return err;
    } else {
        // The frame stores the position without the glyph offsets, while the layer gets it with
        // them. A PRINT text stores the marker in place of an x.
        f->x = mode == text::LAYOUT_PRINT ? text::kPrintMarker : x - r.xOffset;
        f->y = y - r.yOffset;
        f->width = width;
        f->height = height;
        layers::LayerFrame* frame = MakeTextLayerFrame(*f, mode, literal, used);
        // The planes still belong to r at this point and go with it.
        if (!frame) return ERR_MEM;
        frame->x = x;
        frame->y = y;
        frame->srcWidth = width;
        frame->srcHeight = height;
        BitmapHandle* lb = planes.bitmap;
        BitmapHandle* lm = planes.mask;
        BitmapHandle* la = planes.alpha;
        // The planes are let go before the call, so this function does not free them even when
        // AddLayer fails.
        planes.Release();
        const uint32_t type = mode == text::LAYOUT_PRINT ? layers::LAYER_PRINT : layers::LAYER_TEXTOUT;
        // A PRINT or TEXTOUT layer comes from no numbered object, so its id is empty.
        const kernel::ObjectID none{0, nullptr};
        if (const ErrorCode err = layers::AddLayer({.type = type, .id = &none, .x = x, .y = y, .w = width, .h = height,
                                                    .transform = &t, .style = &s, .bitmap = lb, .mask = lm, .alpha = la,
                                                    .frame = frame, .flags = layers::ADDLAYER_DISPLAYFRAME}, nullptr))
            return err;
        if (!s.hidden && identity) ShowNewTextLayer(d, x, y, width, height);
        return ERR_NONE;
    }
    BlitTextPlanes(d, planes, x, y, width, height);
    return ERR_NONE;
}

// Collects the cursor, margins and tab stops of the current display into a frame; OutputText
// writes the new cursor back. The encoding is fixed to ISO 8859-1 and does not follow
// SetDefaultTextEncoding.
ErrorCode PrintText(const text::ConstantLookup& constants, const char* s, size_t length, bool literal) {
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
    // The whole array is copied, but the layout reads tabCount stops, so a negative or too large
    // count is brought into range.
    f.tabCount = std::clamp(d->textTabCount, 0, text::kMaxTabStops);
    // Null for transform and style makes OutputText use the defaults.
    return OutputText(constants, &f, text::LAYOUT_PRINT, literal, nullptr, nullptr);
}

}  // namespace tb::drawn
