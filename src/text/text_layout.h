// The text layout: a text with inline formatting tags is cut into runs of
// one style, placed on lines with word wrap, tab stops and alignment, and
// rendered into one image. Every text output, text object and text layer is
// laid out from a TextFrame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "text/fonts.h"
#include "text/glyph_render.h"

namespace tb::text {

enum LayoutMode : int32_t {
    LAYOUT_TEXTOBJECT = 8,
    LAYOUT_TEXTOUT = 9,
    LAYOUT_PRINT = 11,
};

inline constexpr int32_t kPrintMarker = -100000;
inline constexpr int kMaxTabStops = 32;

// The layout parameters and text of one output, text object or text layer.
struct TextFrame {
    int32_t x = 0, y = 0;           // TEXTOUT position; PRINT stores kPrintMarker in x
    int32_t width = 0, height = 0;  // size of the last rendering
    TextStyle style;
    std::string text;
    int32_t align = kAlignLeft;
    int32_t cursorX = 0, cursorY = 0;  // PRINT: the cursor the text was printed at
    int32_t leftMargin = 0;
    int32_t wrapWidth = 0;  // TEXTOUT, TEXTOBJECT: 0 = off; PRINT: the right margin
    int32_t tabStops[kMaxTabStops] = {};
    int32_t tabCount = 0;
    bool hasWrapTable = false;
    std::vector<int32_t> wrapTable;  // word indices that start a new line
    // The table holds every break of an earlier layout: lines break there
    // only, whatever the width (a rendering at another scale breaks alike).
    bool wrapTableComplete = false;
    bool hasTabTable = false;
    std::vector<int32_t> tabTable;   // per tab the stop index chosen, or -1
    int32_t encoding = ENCODING_ISO8859_1;
};

// Looks up a "#name" value of a tag: 0 and the value, or an error
// (ERR_VALUEEXPECTED for a string constant, the lookup's own error).
using ConstantLookup = std::function<ErrorCode(const std::string& name, uint32_t* value)>;

struct LayoutOptions {
    bool literal = false;       // single brackets are plain text
    bool recordTables = false;  // keep the wrap and tab tables in the frame
    ConstantLookup constants;   // unset: every "#name" is ERR_VALUEEXPECTED
    bool measureOnly = false;   // the image's geometry without its pixels
};

struct LayoutResult {
    TextImage image;
    int32_t finalX = 0;     // pen x after the text (relative to the layout start)
    int32_t lastLineY = 0;  // y of the last line
    int32_t lineCount = 1;
};

// Lays the frame out and renders it. PRINT starts at cursorX - leftMargin and
// wraps at wrapWidth (the right margin) - leftMargin + 1; the others start
// at 0 and wrap at wrapWidth. Errors: ERR_ANTIALIAS, ERR_UNKTEXTFMT,
// ERR_TEXTSYNTAX, ERR_TEXTARG, ERR_WRONGUSAGE, ERR_SQBRACKETCLOSE,
// ERR_VALUEEXPECTED, ERR_MEM and the constant lookup's errors.
[[nodiscard]] ErrorCode LayoutText(TextFrame* frame, int32_t mode, const LayoutOptions& options,
                                   LayoutResult* out);

// The runs of a layout before rendering (tests and measuring).
[[nodiscard]] ErrorCode LayoutRuns(TextFrame* frame, int32_t mode, const LayoutOptions& options,
                                   std::vector<TextRun>* runs, int32_t* startX, int32_t* wrapWidth,
                                   int32_t* finalX, int32_t* lastLineY);

// The fast path applies: plain text (no tag, no tab) in a style of NORMAL
// and/or ANTIALIAS, opaque colour, left aligned, without wrap table.
bool IsPlainText(const TextFrame& frame);

// Parses a tag value: "#name", or a number in decimal, "$" or "0x"
// hexadecimal or "%" binary with an optional "-", kept as 32 bits.
[[nodiscard]] ErrorCode ParseTagValue(const char* text, size_t length, size_t* pos, const ConstantLookup& lookup,
                                      uint32_t* value);

}  // namespace tb::text
