// RGBArrayToBrush and BrushToRGBArray past their arguments: a brush made
// from ARGB words read out of a script table, and a brush's pixels as ARGB
// words.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::image {

// The table's words as the reader found them: every number up to the first
// entry that is not one (or up to width x height), and the error that entry
// gives (ERR_NOTENOUGHPIXELS for a missing one, ERR_NUMCALLBACK for one of
// another type, ERR_MEM when the words did not fit), raised only after the
// brush was made, as the brush is made before its pixels are checked.
struct ArgbTable {
    std::vector<uint32_t> words;
    ErrorCode error = ERR_NONE;
};

struct ArgbBrushRequest {
    kernel::ObjectID* id = nullptr;  // the new brush's id (automatic: gets the handle)
    bool automatic = false;
    int32_t width = 0, height = 0;
    uint32_t kind = 0;  // MASK or ALPHACHANNEL: the words' top byte goes there
    bool invert = false;
    ArgbTable table;
};
// ERR_BADDIMENSIONS below 1, ERR_BITMAP beyond 2^31 - 1 pixels; then the
// brush of a numbered target is freed (ERR_LOCKEDOBJ for a locked one), the
// new brush is made, and the table's error (or the write's) removes it again.
[[nodiscard]] ErrorCode MakeBrushFromArgb(ArgbBrushRequest request);

// The brush's pixels (ERR_LOCKBMAP without a bitmap or beyond 2^31 - 1).
[[nodiscard]] ErrorCode ReadBrushArgbById(const kernel::ObjectID& id, bool invert, std::vector<uint32_t>* out);

}  // namespace tb::image
