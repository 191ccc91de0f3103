// The background picture as the display shows it: scaled to the display,
// composed with its layers, and the on-screen sprites over it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "scene/records/display.h"

namespace tb::image {
struct BGPicNode;
}

namespace tb::display {

struct ClipRegion;

// Layer scale flag, scale width and scale height all set.
bool IsLayerScaled(const DisplayRecord* d);
// The picture as shown: the background working bitmap when the BGPic has no
// layers and no on-screen sprites, else the composed working bitmap after
// recomposing all of it.
gfx::BitmapHandle* GetComposedBGPicBitmap(DisplayRecord* d, image::BGPicNode* bg);
// Makes the BGPic's shown planes the as-loaded picture at the display's
// scale size, sets the scale factors, rebuilds the working bitmaps when asked
// (the caller tells the window of the new picture size) and the display
// frames of the BGPic's layers.
ErrorCode ScaleBGPicToDisplay(DisplayRecord* d, image::BGPicNode* bg, int32_t rebuild);
// Brings a BGPic about to be shown in step with the display's scaling; an
// auto-scaling display gets the scaled mask and alpha channel for its window
// shape (owned by the caller, null when the picture has none).
ErrorCode UpdateDisplayScaleForBGPic(DisplayRecord* d, image::BGPicNode* bg, gfx::BitmapHandle** mask,
                                     gfx::BitmapHandle** alpha);

}  // namespace tb::display
