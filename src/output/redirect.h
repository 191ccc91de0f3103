// Output redirection: drawing of the current display goes to the display
// itself, to the colour pixels, mask or alpha channel of a selected brush,
// background picture, anim frame or layer, or (layers mode) into a picture
// that is not shown so that new drawings become its layers. A new selection
// ends the previous one; while double-buffered the double-buffer state is
// parked and comes back when the selection ends.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct DisplayRecord;
}

namespace tb::gfx {

enum SelectionMode : int32_t {
    SELMODE_NORMAL = 0,
    SELMODE_COMBO = 1,
    SELMODE_LAYERS = 2,
};

// The selection mode and combination value of the current selection (read
// by the blit code).
int32_t CurrentSelectionMode();
int32_t CurrentCombinationValue();

// What targets of other subsystems give a selection. Unset entries: no anim
// exists (ERR_FINDANIM), layers cannot be drawn into yet (ERR_WRONGUSAGE,
// after the layer's own checks).
struct RedirectServices {
    // The planes and size of frame (1-based) of an anim; its own lookup
    // errors, ERR_ANIMDISK, ERR_ANIMFRAME.
    ErrorCode (*animFrame)(const kernel::ObjectID* id, int32_t frame, BitmapHandle** bitmap, BitmapHandle** mask,
                           BitmapHandle** alpha, int32_t* width, int32_t* height) = nullptr;
    // The planes and size of the layer at a 1-based index of the current
    // layer owner (PrepareLayerAsOutput with its checks).
    ErrorCode (*layerTarget)(int32_t index, int32_t frame, BitmapHandle** bitmap, BitmapHandle** mask,
                             BitmapHandle** alpha, int32_t* width, int32_t* height) = nullptr;
    // After drawing into a layer ended: refresh or rebuild it.
    ErrorCode (*layerDrawn)(display::DisplayRecord* display, int32_t index, int32_t frame,
                            int32_t planesDrawn) = nullptr;
    // Layers mode ended on the shown picture: clear the deferred marks and,
    // unless noFlush, merge and refresh the recorded dirty rectangles.
    void (*layersModeEnded)(display::DisplayRecord* display, int32_t noFlush) = nullptr;
};
RedirectServices& GetRedirectServices();

ErrorCode SelectOutput(uint32_t targetType, const kernel::ObjectID* id, uint32_t outputType, int32_t frame,
                       int32_t mode, int32_t combination);
ErrorCode EndSelectOutput(display::DisplayRecord* display, int32_t noFlush);
// The layers mode of SelectBGPic; id nullptr means the picture shown.
ErrorCode SelectBGPicLayers(const kernel::ObjectID* id);

// Ends the selection of the current display (EndSelect): ERR_WRONGUSAGE
// without one, while double-buffered or when the output is the display.
ErrorCode EndCurrentSelection();

// Offers EndSelectOutput to the display records.
void InstallEndSelectService();

}  // namespace tb::gfx
