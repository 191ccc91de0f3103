// The video engine's entries into the display engine. Videos play in the
// anim engine (anim/video/), which sits above scene/ and replaces what a
// VIDEO layer or a display shows while a video plays; this table is how the
// records, layers, compositor, presenting and DisplayImageObject reach it.
//
// Its one filler is the video engine (anim/video/video_objects.cpp,
// SetVideoHooks): every entry is set while the video objects are open and
// cleared when they close. Without it no VIDEO layer and no video on a
// display can exist, so an empty table means "no videos": callers test each
// entry and then answer "no", skip the step, or fail a lookup
// (ERR_WRONGUSAGE, ERR_FINDVIDEO).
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

namespace tb::layers {

struct tbLayer;

struct VideoHooks {
    // ---- videos on a display, directly or as a layer
    // A video plays or is paused on the display.
    bool (*hasAttachedVideos)(const display::DisplayRecord* display) = nullptr;
    // Stops every video playing on the display (its window closes or its
    // record goes), so that no video thread draws into it afterwards.
    void (*stopVideos)(display::DisplayRecord* display) = nullptr;

    // ---- videos drawn straight onto a display
    // Placed again after the display's scale changed (refreshing the
    // display unless told not to).
    void (*scaleVideos)(display::DisplayRecord* display, bool refresh) = nullptr;
    // Their last frames drawn again after a refresh.
    void (*redrawVideos)(display::DisplayRecord* display) = nullptr;
    // Their rectangles as a 1-bit mask of the display's size for the blit
    // hooks (null: none; freed by the caller).
    gfx::BitmapHandle* (*videoOverlayMask)(gfx::BitmapHandle* displayBitmap,
                                           const display::DisplayRecord* display) = nullptr;
    // Whether one covers a point of the display.
    bool (*isVideoAtPoint)(const display::DisplayRecord* display, int32_t x, int32_t y) = nullptr;

    // ---- VIDEO layers
    // Stops the video a VIDEO layer plays and detaches it from the layer.
    void (*stopVideoLayer)(tbLayer* layer) = nullptr;
    // Stops the video a VIDEO layer plays; the layer keeps showing it.
    void (*haltVideoLayer)(tbLayer* layer) = nullptr;
    // A VIDEO layer was replaced by a new record (restyled, or a new frame).
    void (*videoLayerReplaced)(const tbLayer* old, tbLayer* fresh) = nullptr;
    // A copy of the picture a VIDEO layer's video shows now (the caller
    // owns it), or null.
    gfx::BitmapHandle* (*videoLayerPicture)(const tbLayer* layer) = nullptr;
    // Inserts the frame of a video at the position as a layer (InsertLayer).
    ErrorCode (*insertVideoLayer)(const kernel::ObjectID* id, int32_t x, int32_t y, int32_t position,
                                  int32_t hidden) = nullptr;

    // ---- video records
    // Frees the hidden videos no layer shows (the purge of hidden objects,
    // after brushes, BGPics, text objects and anims, before clip regions).
    void (*purgeVideos)() = nullptr;
    // The frame size of a video (DisplayImageObject); ERR_FINDVIDEO.
    ErrorCode (*videoFrameSize)(const kernel::ObjectID* id, uint32_t findFlags, int32_t* width,
                                int32_t* height) = nullptr;
};

// The one table (empty until the video engine opens).
VideoHooks& GetVideoHooks();

}  // namespace tb::layers
