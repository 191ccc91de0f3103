// The echo of a line typed at the text cursor: each character printed as it
// is typed, taken back one by one, and in the end the whole line printed
// once from where it started. With layers on an echo is a PRINT layer that
// is undone; without layers the line's pixels as they were before the input
// are kept and put back.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "scene/records/display.h"
#include "text/text_layout.h"

namespace tb::drawn {

class TypedLineEcho {
public:
    // Starts at the display's text cursor; the text tags' "#NAME" values
    // come from constants.
    TypedLineEcho(display::DisplayRecord* display, text::ConstantLookup constants);
    ~TypedLineEcho();
    TypedLineEcho(const TypedLineEcho&) = delete;
    TypedLineEcho& operator=(const TypedLineEcho&) = delete;

    // Prints one character at the cursor.
    [[nodiscard]] ErrorCode Echo(char shown);
    // Takes the last echo back; the cursor returns to where it was before
    // that character. Nothing when nothing is echoed.
    [[nodiscard]] ErrorCode TakeBack();
    // Takes every echo back and prints the echoed line once from the start.
    [[nodiscard]] ErrorCode Finish();

    // What is echoed now.
    const std::string& Shown() const { return shown_; }

private:
    void SaveLine();
    void RestoreLine();
    void SetCursor(int32_t x, int32_t y);

    display::DisplayRecord* d_;
    text::ConstantLookup constants_;
    bool layers_;
    int32_t startX_, startY_;
    gfx::BitmapHandle* saved_ = nullptr;
    int32_t savedY_ = 0, savedH_ = 0;
    std::string shown_;
    std::vector<int32_t> xs_, ys_;  // the cursor before each echoed character
};

}  // namespace tb::drawn
