// TextOut and CreateTextObject as the script wrote them. TextOut: the
// position, the text, and either its option table (the keys it gave, its
// word-wrap table and its display tags, unresolved) or the align and wrap
// numbers. The engine makes the text frame in the current text style,
// judges the word-wrap table, resolves the tags for a one-pixel source and
// outputs the text. CreateTextObject: the text and its frame values.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "scene/layers/display_tags.h"
#include "text/text_layout.h"

namespace tb::text {
struct TextObject;
}

namespace tb::drawn {

// The text frame's values a script gave beyond the current text style;
// absent ones keep the defaults (left-aligned, no wrapping, the default
// encoding, the style's colour).
struct TextFrameKeys {
    std::string text;
    std::optional<int32_t> align, wrapWidth, encoding;
    std::optional<uint32_t> colour;
};

struct TextOutTagsRequest {
    const text::ConstantLookup* constants = nullptr;
    int32_t x = 0, y = 0;
    TextFrameKeys frame;
    bool table = false;  // the options came as a table
    // "wordwraptable": whether it was a table, its entries up to the first
    // nil, or the error that ended them (reported).
    bool hasWrapTable = false;
    std::vector<int32_t> wrapTable;
    layers::TagReadError wrapTableError;
    const layers::DisplayTags* tags = nullptr;  // read from the table
};

// The word-wrap table's error, the tags' error (a tag's read error is kept
// in tags->reported), then TextOut's.
[[nodiscard]] ErrorCode TextOutWithTags(const TextOutTagsRequest& request);

// CreateTextObject: the frame in the current text style, then the object
// made (or replacing the numbered one).
struct TextObjectKeysRequest {
    const text::ConstantLookup* constants = nullptr;
    TextFrameKeys frame;
    int32_t number = 0;      // the object's number, unless automatic
    bool automatic = false;  // an automatic handle
};
[[nodiscard]] ErrorCode MakeTextObjectFromKeys(const TextObjectKeysRequest& request, text::TextObject** out);

}  // namespace tb::drawn
