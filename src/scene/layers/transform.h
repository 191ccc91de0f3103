// The transform a layer (or an image drawn with the display tags) is placed
// with: a 2x2 matrix, the scale and size it came from, rotation, a custom
// matrix and the anchor point.
#pragma once

#include <cstdint>

namespace tb::layers {

struct TransformRecord {
    double m11 = 1.0, m12 = 0.0, m21 = 0.0, m22 = 1.0;  // storage order
    double scaleX = 1.0, scaleY = 1.0;
    int32_t width = 0, height = 0;  // requested size, 0 = none
    double rotation = 0.0;          // degrees
    double custom[4] = {1.0, 0.0, 0.0, 1.0};
    int32_t hasCustom = 0;
    int32_t smooth = 0;
    int32_t general = 0;  // the matrix is not a plain scale and rotation
    double decomposedScaleX = 1.0, decomposedScaleY = 1.0;
    double anchorX = 0.0, anchorY = 0.0;  // 0..1
};

// The default a layer or image starts from is the display-tag template
// (layers::CopyDefaultTransform), which SetDrawTagsDefault can change.

}  // namespace tb::layers
