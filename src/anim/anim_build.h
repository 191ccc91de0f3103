// Making anims: from an anim file (in memory or decoded from disk), from a
// picture file taken whole or cut into a grid of frames, and from the
// planes of a brush cut into a grid (CreateAnim); one frame of an anim file
// as planes (LoadAnimFrame).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "scene/pictures/anim_records.h"
#include "common/error_codes.h"

namespace tb::anim {

// A grid of frames cut from a picture: frames cells of frameWidth x
// frameHeight, framesPerRow to a row (< 1: all in one row), from (x, y).
struct AnimGrid {
    int32_t x = 0, y = 0;
    int32_t frameWidth = 0, frameHeight = 0;
    int32_t frames = 0, framesPerRow = 0;
};

// Cuts the grid out of the planes of a picture (sourceWidth x
// sourceHeight) into new frames. ERR_WRONGUSAGE (no cell size or frame
// count), ERR_NEGCOORDS, ERR_BRUSHSIZE (the grid leaves the picture; the
// bounds are computed in 64 bits), ERR_BITMAP.
[[nodiscard]] ErrorCode CutAnimGrid(gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha,
                                   int32_t sourceWidth, int32_t sourceHeight, const AnimGrid& grid,
                                   AnimFrames* out);

struct LoadAnimOptions {
    std::string loaders, adapters;
    uint32_t keyColour = kNoKeyColour;  // "transparency" or the third argument
    bool loadAlpha = false, loadTransparency = false;
    bool fromDisk = false, skipLoopFrames = false;
    int32_t deinterlace = 0;
    AnimGrid grid;           // "x", "y", "width", "height", "fpr", "frames"
    bool framesGiven = false;  // "frames" was given: the file is a picture
    // The graphics cache, used only while objects are preloaded: "cache"
    // stores the picture loaded under that name (with its alpha channel
    // when "cacheAlpha"), "cachedload" takes the picture from the entry of
    // that name instead of the file.
    std::string cache, cachedLoad;
    bool cacheAlpha = false;
};

// LoadAnim: opens the file as an anim source (unless "frames" is given) or
// loads it as a picture, and appends the anim under *id (an automatic id
// gets the record's address). Errors of the source, of the picture
// loaders (ERR_LOADPICTURE2 reads ERR_OPENANIM2), ERR_WRONGUSAGE,
// ERR_NOALPHA, ERR_LOADFRAME, ERR_NOTRANSPARENCY and of the grid.
[[nodiscard]] ErrorCode LoadAnimFile(const char* fileName, const LoadAnimOptions& options, kernel::ObjectID* id,
                                    AnimObject** out);

// The frames of an anim file or picture without making an anim (sprites
// are made of them): "fromdisk" still loads every frame into memory. The
// planes pass to the caller (AnimFrames::Free); delays are filled from the
// source (-1 unset).
struct LoadedAnimFrames {
    AnimFrames frames;
    int32_t width = 0, height = 0;
    uint32_t keyColour = kNoKeyColour;
    uintptr_t loader = 0;
};
[[nodiscard]] ErrorCode LoadAnimFileFrames(const char* fileName, const LoadAnimOptions& options,
                                          LoadedAnimFrames* out);

// LoadAnimFrame: frame `frame` (1-based, -1 the last) of an anim file as
// new planes. *keyColour gets the transparent colour to keep.
[[nodiscard]] ErrorCode LoadAnimFilePlanes(const char* fileName, const LoadAnimOptions& options, int32_t frame,
                                          FramePlanes* out);

}  // namespace tb::anim
