// What the layer style keys of drawn layers (PRINT and TEXTOUT text, shapes,
// vector paths) change in the engine's records. The bindings read the keys
// of a style table; these start and finish the records they go into.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"
#include "draw/style.h"
#include "drawn/path_output.h"
#include "drawn/shape_output.h"
#include "scene/layering/layer_style.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/layer.h"
#include "text/text_layout.h"

namespace tb::drawn {

// Gives the frame a new variant record (the one it had is freed).
void SetVariant(layers::LayerFrame* f, void* record, void (*destroy)(void*));

// The text layer's frame as a text frame: the edit's record, the record of
// the text layer it converts from, or (from another type, *fresh set) the
// current text style at the display's cursor and margins.
[[nodiscard]] ErrorCode StartTextFrame(const layers::tbLayer* layer, layers::LayerStyleEdit* e, int32_t mode,
                                       text::TextFrame* tf, bool* literal, bool* fresh);
// The text laid out again into the edit's frame: its record (with the
// constants the text used, asked of `constants`), its planes and its size
// (and, printed at a new cursor, its position). keepTables: the line breaks
// and tab stops of the last layout still hold.
[[nodiscard]] ErrorCode LayOutTextFrame(const text::ConstantLookup& constants, layers::LayerStyleEdit* e,
                                        text::TextFrame* tf, int32_t mode, bool literal, bool keepTables);

// The record's own copy of a dash list. ERR_MEM.
[[nodiscard]] ErrorCode SetDashes(layers::PathFrameRecord* r, const double* dashes, size_t count);
// A path layer made from another layer: the current vector settings, and
// the fill and colour of a shape or text layer, else the current draw
// style.
[[nodiscard]] ErrorCode StartPathRecord(const layers::tbLayer* layer, layers::PathFrameRecord* r,
                                        PathLayerParams* p);

}  // namespace tb::drawn
