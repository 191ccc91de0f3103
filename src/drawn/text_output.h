// Text drawn where drawing goes (the display, a selected brush, background
// picture or layer) or kept as a PRINT or TEXTOUT layer, and the text
// layers' drawing routines, which lay a layer's text out again from its
// record alone. "#NAME" values in a text's tags are answered by the
// caller's constant lookup; a text layer keeps the ones its text used.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"
#include "text/text_layout.h"

namespace tb::display {
struct DisplayRecord;
}
namespace tb::text {
struct TextObject;
}
namespace tb::layers {
struct TransformRecord;
struct LayerStyle;
}  // namespace tb::layers

namespace tb::drawn {

// Lays a frame out and puts the result where drawing goes (display, selected
// target, or a new text layer while layers are on); PRINT and TEXTOUT only.
[[nodiscard]] ErrorCode OutputText(const text::ConstantLookup& constants, text::TextFrame* frame, int32_t mode,
                                   bool literal, const layers::TransformRecord* transform, layers::LayerStyle* style);
// Print's core: the text at the display's cursor, which it advances.
[[nodiscard]] ErrorCode PrintText(const text::ConstantLookup& constants, const char* text, size_t length,
                                  bool literal);

// The default encoding of TextOut, TextWidth and the text objects.
int32_t DefaultTextEncoding();
// SetDefaultEncoding: ERR_WRONGUSAGE for anything but 0 and 1.
[[nodiscard]] ErrorCode SetDefaultTextEncoding(int32_t encoding);
// The encoding a measuring command was given (given: else the default):
// ERR_WRONGUSAGE for anything but 0 and 1.
[[nodiscard]] ErrorCode TextEncodingOf(bool given, int32_t value, int32_t* encoding);
void ResetTextOutputState();

// The display's text cursor, margins and tab words (display::kTextCursorX
// and the others).
int32_t TextWord(const display::DisplayRecord* d, int word);
void SetTextWord(display::DisplayRecord* d, int word, int32_t value);

// A text object drawn where drawing goes (through the transform, with the
// style's filters and transparency) or, layers on, shown by a new text
// object layer; placed at (x, y) (special positions allowed) by the
// transform's anchor. The transform is decomposed when layers are off.
struct TextObjectDraw {
    const text::TextObject* object = nullptr;
    int32_t x = 0, y = 0;
    layers::TransformRecord* transform = nullptr;
    layers::LayerStyle* style = nullptr;
};
[[nodiscard]] ErrorCode DisplayTextObject(const TextObjectDraw& request);

// Installs the drawing routines and border images of the text layers
// (PRINT, TEXTOUT, and text objects' borders) into the layer engine.
void InstallTextLayerRenderers();

}  // namespace tb::drawn
