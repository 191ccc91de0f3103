// The text commands' steps beyond reading their arguments: TextOut's
// checks, sizing and output, the text cursor and tab stops of the current
// display, and the measures of a line in the current text style.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "kernel/value_table.h"
#include "text/text_layout.h"

namespace tb::layers {
struct TransformRecord;
struct LayerStyle;
}  // namespace tb::layers

namespace tb::drawn {

// TextOut of a frame read from the arguments: ERR_WRONGUSAGE for a negative
// wrap width or an unknown encoding; a width or height without a matrix
// sizes the text's own image; the transform is decomposed when layers are
// off; then the text is output.
struct TextOutRequest {
    const text::ConstantLookup* constants = nullptr;
    text::TextFrame* frame = nullptr;
    layers::TransformRecord* transform = nullptr;
    layers::LayerStyle* style = nullptr;
};
[[nodiscard]] ErrorCode TextOut(const TextOutRequest& request);

// Locate: ERR_NOCOORDCST for a special position, ERR_WRONGUSAGE without a
// display; a cursor x outside the margins goes to the left margin.
[[nodiscard]] ErrorCode LocateTextCursor(int32_t x, int32_t y);

// ResetTabs: ERR_WRONGUSAGE without a display.
[[nodiscard]] ErrorCode ResetTextTabs();

// The extent of a line in the current text style and an encoding (0 or 1);
// all 0 for an empty line.
struct LineExtent {
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;  // with the style's extra room
    int32_t width = 0, height = 0;
};
LineExtent MeasureLine(const std::string& line, int32_t encoding);
// TextExtent's table of an extent: minx, maxx, miny, maxy, width, height.
kernel::ValueTable LineExtentTable(const LineExtent& extent);
// The kerning of the pair a + b in the current font (0 when either is empty).
int32_t KerningPair(const std::string& a, const std::string& b, int32_t encoding);
// The line height of the current font (or the built-in one; 0 without).
int32_t CurrentLineHeight();

}  // namespace tb::drawn
