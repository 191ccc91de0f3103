#include "scene/layers/brush_argb_arrays.h"

#include <utility>

#include "scene/pictures/brush.h"
#include "scene/pictures/brush_create.h"
#include "scene/pictures/brush_edits.h"
#include "scene/layers/shown_objects.h"

namespace tb::image {

ErrorCode MakeBrushFromArgb(ArgbBrushRequest r) {
    if (r.width <= 0 || r.height <= 0) return ERR_BADDIMENSIONS;
    // A script table is indexed with int: no brush of more pixels can come from one.
    if (int64_t(r.width) * r.height > INT32_MAX) return ERR_BITMAP;
    if (!r.automatic)
        if (ErrorCode err = FreeBrushObject(r.id, 0)) return err;
    if (ErrorCode err = MakeBrush(r.id, r.width, r.height, 0, r.kind == kBrushMaskKind, r.kind == kBrushAlphaKind,
                                  1, 1, 0, nullptr))
        return err;
    BrushNode* node = FindLatestBrushNode(*r.id);
    if (!node) return ERR_INTERNAL;
    ErrorCode err = r.table.error;
    if (!err && r.table.words.size() < size_t(r.width) * size_t(r.height)) err = ERR_NOTENOUGHPIXELS;
    if (!err) err = WriteBrushARGB(node, r.table.words, r.invert);
    // The brush was made above, so removing it finds it.
    if (err) (void)RemoveBrushNode(r.id);
    return err;
}

ErrorCode ReadBrushArgbById(const kernel::ObjectID& id, bool invert, std::vector<uint32_t>* out) {
    BrushNode* node = nullptr;
    if (ErrorCode err = FindBrush(&id, &node, 0)) return err;
    if (!node->bitmap || int64_t(node->width) * node->height > INT32_MAX) return ERR_LOCKBMAP;
    return ReadBrushARGB(node, invert, out);
}

}  // namespace tb::image
