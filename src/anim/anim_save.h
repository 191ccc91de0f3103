// Writing anims to files: a whole anim object (SaveAnim), or frame by frame
// from brushes through an anim stream. Format 0 is GIF (every frame reduced
// to at most 256 colours), format 1 AVI with Motion JPEG.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/pictures/anim_records.h"
#include "common/error_codes.h"

namespace tb::anim {

enum AnimSaveFormat : int32_t { ANMFMT_GIF = 0, ANMFMT_MJPEG = 1 };

struct AnimSaveOptions {
    int32_t quality = 90, fps = 25;
    bool useAlpha = false;
};

struct AnimFrameOptions {
    int32_t delay = 0;
    bool dither = false;
    int32_t colours = 256;
    uint32_t transparency = kNoKeyColour;
    bool optimize = true;
};

struct AnimStream;

// ERR_WRONGUSAGE for "colors" outside 2..256, ERR_MASKNALPHA for
// "usealpha" with a transparent colour.
[[nodiscard]] ErrorCode CheckAnimSaveOptions(const AnimSaveOptions& save, const AnimFrameOptions& frame);

// Writes every frame of the anim (disk-based frames are decoded one at a
// time) with its delay; the file is always closed. ERR_UNKNOWNANMOUT for a
// format no writer serves.
[[nodiscard]] ErrorCode SaveAnimObject(AnimObject* anim, const char* fileName, int32_t format,
                                      const AnimSaveOptions& save, const AnimFrameOptions& frame);

// Anim streams (object type 52).
ErrorCode RegisterAnimStreamList();
[[nodiscard]] ErrorCode BeginAnimStream(kernel::ObjectID* id, const char* fileName, int32_t width, int32_t height,
                                       int32_t format, const AnimSaveOptions& options);
// ERR_FINDANIMSTREAM (number as argument) or ERR_FINDARRAY.
[[nodiscard]] ErrorCode FindAnimStream(const kernel::ObjectID* id, AnimStream** out);
void GetAnimStreamSize(const AnimStream* stream, int32_t* width, int32_t* height);
// Writes a picture placed at (x, y) of a frame of the stream's size; the
// rest of the frame is the transparent colour (black without one).
[[nodiscard]] ErrorCode WriteAnimStreamFrame(AnimStream* stream, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
                                            gfx::BitmapHandle* alpha, int32_t width, int32_t height, int32_t x,
                                            int32_t y, const AnimFrameOptions& options);
// Closes the stream's file and frees it.
[[nodiscard]] ErrorCode FinishAnimStream(const kernel::ObjectID* id);
void FreeAllAnimStreams();

}  // namespace tb::anim
