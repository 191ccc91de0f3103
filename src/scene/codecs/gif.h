// GIF pictures and anims: a frame decoder with random access (frames are
// composed on the logical screen as a viewer shows them) and a frame-by-frame
// GIF89a writer that can store only the changed rectangle of each frame.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::platform {
struct FileHandle;
}

namespace tb::image {

struct GIFDecoder;
struct GIFWriter;

// Opens a decoder on a stream positioned at the start of a GIF87a/GIF89a
// file; the decoder owns the stream from here (it is closed on failure, with
// sizeOnly, and by CloseGIFDecoder). All frames are decoded once to index
// them, so a corrupt frame anywhere fails the open. With sizeOnly the screen
// size is returned and the result is nullptr. stillPicture together with
// transparencyMode starts the screen fully transparent black instead of the
// background colour. Returns nullptr on failure.
GIFDecoder* OpenGIFDecoder(platform::FileHandle* fh, int32_t* width, int32_t* height, int32_t* frameCount,
                           bool sizeOnly, bool stillPicture, bool transparencyMode);

// The screen after frame `frame` (0-based), as width * height pixels
// 0xAARRGGBB (alpha 0xFF where a frame drew, 0 elsewhere) in a new malloc
// block (release with free), or nullptr when the data are corrupt or memory
// runs out. Decoding restarts at the nearest key frame (a full-screen frame
// without transparency that is not restored to its predecessor) unless the
// frame directly follows the last one decoded. transparency (optional)
// becomes 1 when transparencyMode is set and the frame has a transparent
// colour, else 0.
uint32_t* DecodeGIFFrame(GIFDecoder* decoder, int32_t frame, int32_t* transparency);

// A frame's delay in milliseconds (0 for a frame that does not exist).
int32_t GetGIFFrameDelay(GIFDecoder* decoder, int32_t frame);

// Closes the stream and frees the decoder (nullptr is ignored).
void CloseGIFDecoder(GIFDecoder* decoder);

// How many frames the decoder has decoded since it was opened, the scan at
// opening included (for tests and diagnostics).
uint64_t GIFFramesDecoded(const GIFDecoder* decoder);

// Creates the file and writes the GIF89a header with a 256-entry global
// colour table. Returns 0, ERR_MEM, ERR_WRITEFILE (the path is the error
// argument) or ERR_WRITE (a size beyond 65535, which the format cannot hold;
// no file is made).
ErrorCode BeginGIFWrite(const char* path, int32_t width, int32_t height, GIFWriter** out);

// Writes one frame of index bytes (width * height, the writer's size) with
// a local colour table of the first `colours` palette entries (1 to 256;
// entries from `colours` on are set to 0xFFFFFFFF). transparentIndex -1:
// none. delay in milliseconds. changedRect: store only the rectangle that
// differs from the previous frame (never with a transparent index);
// unchangedTransparent: pixels of that rectangle equal to the previous frame
// become index colours - 1, which is then marked transparent. data may be
// changed. Returns 0, ERR_MEM, ERR_WRITE or ERR_INTERNAL (a size other than
// the writer's).
ErrorCode WriteGIFFrame(GIFWriter* writer, uint8_t* data, int32_t width, int32_t height, int32_t delay,
                        uint32_t* palette, int32_t colours, int32_t transparentIndex, bool changedRect,
                        bool unchangedTransparent);

// Writes the trailer, closes the file and frees the writer. Returns 0,
// ERR_WRITE when any write of the file fell short, or ERR_CLOSEFILE.
ErrorCode EndGIFWrite(GIFWriter* writer);
// Frees the writer without keeping its file: the target stays as it was.
void DropGIFWrite(GIFWriter* writer);

}  // namespace tb::image
