// Styled text measured and rendered into one image: the runs of a layout
// (text in one style at a place of the layout) become a colour plane plus a
// coverage plane (an alpha channel, or a mask kept as 0/255 bytes). Bold,
// italic and underline are made here where the font engine does not draw
// them; shadow and edge are stamped around the glyphs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "text/font.h"
#include "text/fonts.h"

namespace tb::text {

// Alignment values of layouts; any other value places like LEFT.
inline constexpr int32_t kAlignLeft = -90000;
inline constexpr int32_t kAlignCenter = -100000;
inline constexpr int32_t kAlignRight = -80000;

// A measured run: the font's extents plus the margins shadow and edge add.
struct TextMeasure {
    FontExtents ext;
    int32_t fullWidth = 0;  // max(width, maxX + 1)
    int32_t extraTop = 0, extraBottom = 0, extraLeft = 0, extraRight = 0;
};

void MeasureText(const uint8_t* text, size_t length, int encoding, const TextStyle& style, TextMeasure* out);
inline void MeasureText(const std::string& text, int encoding, const TextStyle& style, TextMeasure* out) {
    MeasureText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), encoding, style, out);
}

// The style's part of a measurement over the font's extents in out->ext:
// line height, synthetic bold and italic, full width, shadow and edge.
void ApplyStyleToMeasure(const TextStyle& style, TextMeasure* out);

struct TextRun {
    std::string text;
    int32_t x = 0, y = 0;
    TextMeasure m;
    TextStyle style;
};

// A rendered text. Pixels are 0x00RRGGBB; coverage holds the alpha channel
// (alphaImage) or the mask as 0 and 255. Offsets are those of the image from
// the pen position (0 or negative).
struct TextImage {
    int32_t width = 0, height = 0;
    int32_t xOffset = 0, yOffset = 0;
    int32_t startX = 0;  // single-line texts: where the image begins
    bool alphaImage = false;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> coverage;
};

// The offset of a shadow of size s in direction d (any value outside 0..7
// acts as south-east).
void ShadowOffset(int32_t direction, int32_t size, int32_t* dx, int32_t* dy);

// Aligns the runs' lines and renders them. startX is subtracted from every
// run of a single-line text; wrapWidth > 0 limits the image width. With
// measureOnly the geometry is filled without pixels. ERR_MEM when an image
// would not fit in memory.
[[nodiscard]] ErrorCode RenderGlyphs(std::vector<TextRun>* runs, int32_t align, int32_t startX, int32_t wrapWidth,
                                     int32_t encoding, bool antiAlias, bool measureOnly, TextImage* out);

// Widened coverage of an anti-aliased plane (the edge of an image with
// alpha): every cell the sum of the (2e + 1)² shifted copies, divided by
// 2e + 1 and limited to 255. src is w x h; the result (w + 2e) x (h + 2e).
// The sums are held in 32 bits, so no size can wrap them.
void WidenCoverage(const uint8_t* src, int32_t w, int32_t h, int32_t e, std::vector<uint8_t>* out);

// The same for one-bit coverage (0 or not): a cell is 255 when any of the
// (2e + 1)² shifted copies covers it.
void DilateCoverage(const uint8_t* src, int32_t w, int32_t h, int32_t e, std::vector<uint8_t>* out);

}  // namespace tb::text
