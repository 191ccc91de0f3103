// Reading the standard display tags: the optional table that every command
// putting an image on the screen takes as its last argument, with its
// filter, shadow and border groups (which the layer style commands read on
// their own too), and SetDrawTagsDefault, which replaces the templates the
// tags start from. What the tags mean is layers/display_tags.h.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/layers/display_tags.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// Reads the tags at argIndex (when that is the last argument and a table)
// into a value for an engine that learns the image's size first. Raises
// nothing: an error reading a field is kept in the value and comes when the
// engine resolves the tags (layers::ResolveDisplayTags).
void ReadDisplayTags(vm::ScriptState* L, int argIndex, layers::DisplayTags* out);
// What a command returns after an engine resolved the tags and ended with
// err: an error that reading a field raised is raised again here, as the
// reading would have done; anything else is returned.
uint32_t FinishDisplayTags(vm::ScriptState* L, const layers::DisplayTags& tags, ErrorCode err);

// The tags at argIndex (the last argument) into the records. 0 or ERR_; the
// option-table readers raise for values of the wrong type. Fields written
// before an error stay written.
[[nodiscard]] ErrorCode ParseDisplayTags(vm::ScriptState* L, int argIndex, int32_t sourceWidth, int32_t sourceHeight,
                                        int32_t width, int32_t height, int32_t smoothDefault, layers::TransformRecord* t,
                                        layers::LayerStyle* s, uint32_t flags);

}  // namespace tb::libs
