/*
 * Echoes typed characters so that each can be taken back. The constructor notes the cursor and,
 * without layers, copies the pixels of the text line; Echo then records the cursor and the
 * character before printing. TakeBack and Finish remove echoes by undoing layers or by restoring
 * that copy. The layer setting is read once at the start and decides the way for the object's
 * whole life. shown_, xs_ and ys_ grow and shrink together, one entry for each echoed character.
 */
#include "drawn/typed_echo.h"

#include <algorithm>
#include <utility>

#include "drawn/text_output.h"
#include "gfx/raster/geometry.h"
#include "scene/compositor/safe_blt.h"
#include "scene/layering/layer_engine.h"
#include "text/fonts.h"

namespace tb::drawn {

namespace {

int32_t Word(const display::DisplayRecord* d, int w) { return int32_t(intptr_t(d->clipState[w])); }

}  // namespace

TypedLineEcho::TypedLineEcho(display::DisplayRecord* display, text::ConstantLookup constants)
    : d_(display),
      constants_(std::move(constants)),
      layers_(display->output.layersOn != 0),
      startX_(Word(display, display::kTextCursorX)),
      startY_(Word(display, display::kTextCursorY)) {
    // The copy has to be made before the first Echo, or it would already hold echoed text.
    SaveLine();
}

TypedLineEcho::~TypedLineEcho() { gfx::FreeColorBitmap(saved_); }

void TypedLineEcho::SetCursor(int32_t x, int32_t y) {
    // Widening through intptr_t keeps the sign, so a negative position comes back unchanged from
    // Word.
    d_->clipState[display::kTextCursorX] = uintptr_t(intptr_t(x));
    d_->clipState[display::kTextCursorY] = uintptr_t(intptr_t(y));
}

void TypedLineEcho::SaveLine() {
    if (layers_ || !d_->output.outputBitmap) return;
    text::PlatformFont* f = text::GetCurrentFont() ? text::GetCurrentFont() : text::TopazFont();
    const int32_t lh = f ? f->lineHeight : 8;
    // The copied strip is cut to the bitmap. With a line height of 8, startY_ = -3 gives rows 0 to
    // 4; startY_ = 195 on a bitmap 200 high gives 5 rows from 195. A line wholly outside gives a
    // height of 0 or less and no copy.
    savedY_ = std::max(startY_, 0);
    savedH_ = std::min(startY_ + lh, d_->output.outputBitmap->height) - savedY_;
    if (savedH_ <= 0) return;
    // Without a copy (saved_ stays null) the line is simply not restored.
    (void)gfx::CopyImageRect({.bitmap = d_->output.outputBitmap, .y = savedY_, .width = d_->output.outputBitmap->width,
                              .height = savedH_, .outBitmap = &saved_});
}

// The copy survives a restore, so each TakeBack and the final Finish can use it again.
void TypedLineEcho::RestoreLine() {
    if (!saved_) return;
    const int32_t w = d_->output.outputBitmap->width;
    display::SafeBlt({.src = saved_, .dst = d_->output.outputBitmap, .dy = savedY_, .w = w, .h = savedH_, .srcW = w,
                      .srcH = savedH_, .dstW = 0, .dstH = 0,
                      .flags = display::SBF_NOCLIP | display::SBF_SPRITEPATH});
}

ErrorCode TypedLineEcho::Echo(char shown) {
    // The position is recorded before printing moves the cursor, and even when printing fails, so
    // the three lists stay equally long.
    xs_.push_back(Word(d_, display::kTextCursorX));
    ys_.push_back(Word(d_, display::kTextCursorY));
    shown_ += shown;
    return PrintText(constants_, &shown, 1, true);
}

ErrorCode TypedLineEcho::TakeBack() {
    if (shown_.empty()) return ERR_NONE;
    ErrorCode result = ERR_NONE;
    if (layers_) {
        const kernel::ObjectID none{0, nullptr};
        result = layers::UndoObjectLayer(layers::LAYER_PRINT, &none, 1, 0, nullptr, nullptr, nullptr, nullptr);
    } else {
        // The line as it was, and the characters before the last again.
        RestoreLine();
        SetCursor(startX_, startY_);
        // For "abc" this prints "a" and "b" again from the start, and the cursor then goes to
        // where "c" began. An error ends the reprint, but the last character still leaves the
        // lists.
        for (size_t k = 0; k + 1 < shown_.size() && !result; ++k) result = PrintText(constants_, &shown_[k], 1, true);
    }
    SetCursor(xs_.back(), ys_.back());
    shown_.pop_back();
    xs_.pop_back();
    ys_.pop_back();
    return result;
}

// shown_ is kept, so Shown() still gives the line afterwards. It holds the characters as echoed,
// so a password is printed here as its asterisks.
ErrorCode TypedLineEcho::Finish() {
    if (layers_) {
        const kernel::ObjectID none{0, nullptr};
        // An echo layer already gone leaves nothing to undo.
        for (size_t k = 0; k < shown_.size(); ++k)
            (void)layers::UndoObjectLayer(layers::LAYER_PRINT, &none, 1, 0, nullptr, nullptr, nullptr, nullptr);
    } else {
        RestoreLine();
    }
    SetCursor(startX_, startY_);
    if (shown_.empty()) return ERR_NONE;
    return PrintText(constants_, shown_.data(), shown_.size(), true);
}

}  // namespace tb::drawn
