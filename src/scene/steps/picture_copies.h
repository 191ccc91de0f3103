// The background-picture commands' object steps: new blank, gradient and
// textured pictures under a target id (freeing its old holder first),
// copies between background pictures and brushes, and the checks before a
// background picture is scaled.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/raster/gradient.h"
#include "kernel/object_registry.h"

namespace tb::image {

struct BGPicNode;

// The id a new picture gets: automatic (id holds the placeholder handle and
// gets the new one) or a number whose holder is freed first (a missing one
// is no error).
struct NewPictureTarget {
    kernel::ObjectID* id = nullptr;
    bool automatic = false;
};

// CreateBGPic: ERR_WRONGUSAGE for a size below 1 x 1.
[[nodiscard]] ErrorCode CreateBlankPicture(const NewPictureTarget& target, int32_t width, int32_t height,
                                           uint32_t colour);

// A gradient or textured brush (brush) or background picture of a size
// already checked. A textured brush may not take the texture's own number
// (ERR_WRONGUSAGE).
struct FilledTarget {
    NewPictureTarget target;
    bool brush = false;
    int32_t width = 0, height = 0;
};
[[nodiscard]] ErrorCode CreateGradientObject(const FilledTarget& request, const gfx::GradientSpec& gradient);
[[nodiscard]] ErrorCode CreateTexturedObject(const FilledTarget& request, const kernel::ObjectID& texture,
                                             int32_t offsetX, int32_t offsetY);

// CopyBGPic: ERR_WRONGUSAGE when the copy would take the source's number.
[[nodiscard]] ErrorCode CopyBGPicObject(const kernel::ObjectID& source, const NewPictureTarget& target);
// BGPicToBrush: ERR_TFVBGPICBRUSH for a scaled vector picture,
// ERR_WRONGUSAGE for one without pixels.
[[nodiscard]] ErrorCode BGPicToBrushObject(const kernel::ObjectID& source, const NewPictureTarget& target);
// BrushToBGPic: ERR_TFVBRUSHBGPIC for a transformed vector brush,
// ERR_WRONGUSAGE for one without pixels.
[[nodiscard]] ErrorCode BrushToBGPicObject(const kernel::ObjectID& source, const NewPictureTarget& target);

// ScaleBGPic's lookup: ERR_SCALEBGPIC while a display shows the picture,
// ERR_MODIFYABGPIC while it is the output target.
[[nodiscard]] ErrorCode FindScalableBGPic(const kernel::ObjectID& id, BGPicNode** out);
// ERR_BADDIMENSIONS for a size below 1 x 1, then the resize.
[[nodiscard]] ErrorCode ScaleBGPicTo(BGPicNode* node, int32_t width, int32_t height, int32_t smooth);

}  // namespace tb::image
