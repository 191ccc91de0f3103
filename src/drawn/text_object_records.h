// Text objects as the commands make and change them: rendered from a text
// frame, rendered again at their scale and angle, looked up for a change
// (layers that show one keep a copy), copied, and freed or, while layers
// still show one, hidden. The records themselves are the display engine's
// (scene/layers/text_objects.h); the script values kept with an object go
// through the kernel's script-data table.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "text/text_layout.h"
#include "scene/layers/text_objects.h"

namespace tb::drawn {

// Lays the frame out in text-object mode and renders it into a new object
// under id (0: an automatic handle), appended to the list. The "#NAME" tag
// values come from constants. ERR_MEM and the rendering errors.
[[nodiscard]] ErrorCode CreateTextObject(const text::ConstantLookup& constants, std::unique_ptr<text::TextFrame> frame,
                                         int32_t id, text::TextObject** out);

// Renders the object again through its transform's size and rotation (a
// scalable font takes the scale). ERR_WRONGUSAGE for an object without a
// size, and the rendering errors; the object is unchanged on an error.
[[nodiscard]] ErrorCode RenderTextObjectAgain(const text::ConstantLookup& constants, text::TextObject* object);

// The lookup of the commands (see text::FindTextObjectRecord): with
// kernel::LOOKUP_MODIFY the layers that show the object get a copy first,
// so the object itself may change.
[[nodiscard]] ErrorCode FindTextObjectToEdit(const kernel::ObjectID& id, uint32_t flags, text::TextObject** out);

// A copy of the object with its script values under id (0: automatic).
[[nodiscard]] ErrorCode CopyTextObject(const text::TextObject& source, int32_t id, text::TextObject** out);

// Frees an object, or hides it (under its own address) while layers still
// show it. A locked object is ERR_LOCKEDOBJ; an unknown one is the lookup's
// error with report, else nothing.
[[nodiscard]] ErrorCode FreeTextObject(const kernel::ObjectID& id, bool report);

}  // namespace tb::drawn
