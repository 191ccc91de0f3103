// GetAttribute answers of text: the font attributes of a platform font, and
// the attributes of text objects and of text layers (PRINT, TEXTOUT), read
// from their records as typed values.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/put/record_attributes.h"

namespace tb::text {
struct PlatformFont;
}

namespace tb::drawn {

// Ascender, descender, name, size, scalable and anti-aliasing of a font;
// ERR_UNKNOWNATTR for other attributes or no font.
[[nodiscard]] ErrorCode FontAttribute(const text::PlatformFont* font, int32_t attribute,
                                      display::AttributeAnswer* answer);

// A font object's font attributes; the lookup's errors.
[[nodiscard]] ErrorCode FontObjectAttribute(const display::RecordAttributeRequest& request,
                                            display::AttributeAnswer* answer);

// A text object's size, text and font attributes (its font, or the built-in
// one); the lookup's errors.
[[nodiscard]] ErrorCode TextObjectAttribute(const display::RecordAttributeRequest& request,
                                            display::AttributeAnswer* answer);

// A text layer's text and font attributes; ERR_UNKNOWNATTR when the layer
// keeps no text frame.
[[nodiscard]] ErrorCode TextLayerAttribute(const layers::tbLayer* layer, int32_t attribute,
                                           display::AttributeAnswer* answer);

}  // namespace tb::drawn
