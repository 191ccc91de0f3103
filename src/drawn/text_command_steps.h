// The text commands' steps past their arguments that change the current
// display's text settings (margins, tab stops) or make text objects from a
// frame read off the script.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/transform.h"
#include "text/text_layout.h"
#include "scene/layers/text_objects.h"

namespace tb::drawn {

// SetMargins: the left margin clamped to 0 and the right one to the output's
// last column, then ERR_WRONGUSAGE unless left < right; the cursor goes to
// the left margin of the first line. ERR_WRONGUSAGE without a display.
[[nodiscard]] ErrorCode SetTextMargins(int32_t left, int32_t right);

// AddTab of one position, kept in ascending order: ERR_WRONGUSAGE without a
// display, ERR_INTERNAL when all stops are taken, ERR_NEGCOORDS below 0.
[[nodiscard]] ErrorCode AddTextTab(int32_t position);

// CreateTextObject: ERR_WRONGUSAGE for an unknown encoding or a negative
// wrap width; a numbered object is freed first (only a locked one stops
// the command); the frame's style is clamped and the object made.
struct TextObjectRequest {
    const text::ConstantLookup* constants = nullptr;
    std::unique_ptr<text::TextFrame> frame;
    int32_t number = 0;      // the object's number, unless automatic
    bool automatic = false;  // an automatic handle
};
[[nodiscard]] ErrorCode MakeTextObject(TextObjectRequest request, text::TextObject** out);

// CopyTextObject: the source's lookup, ERR_WRONGUSAGE for a numbered target
// that is the source's own number, the target's release (a locked one),
// then the copy.
[[nodiscard]] ErrorCode CopyTextObjectTo(const kernel::ObjectID& source, int32_t number, bool automatic,
                                         text::TextObject** out);

// ScaleTextObject and RotateTextObject of an object looked up for a change:
// the size (aspect kept for a KEEPASPRATIO side; ERR_WRONGUSAGE below 1) or
// the angle, then the object rendered again.
[[nodiscard]] ErrorCode ScaleTextObjectTo(const text::ConstantLookup& constants, text::TextObject* object,
                                          int32_t width, int32_t height);
[[nodiscard]] ErrorCode RotateTextObjectTo(const text::ConstantLookup& constants, text::TextObject* object,
                                           double degrees);

// DisplayTextObject: the planes hold the object's own scale and angle
// already, so the display tags start from its transform without them.
layers::TransformRecord PlacedTextTransform(const text::TextObject& object);

}  // namespace tb::drawn
