// IFF ANIM files: frame 0 is a full ILBM picture, every further frame a
// delta (ANHD operations 5, 7, 8, 100 and 101) applied to bitplane buffers.
// Frames are decoded in order; asking for an earlier frame replays the
// deltas from frame 0.
#pragma once

#include <cstdint>

namespace tb::platform {
struct FileHandle;
}

namespace tb::anim {

enum : int32_t { DEINTERLACE_DEFAULT = 0, DEINTERLACE_DOUBLE = 1 };

struct IFFAnimReader;

// Opens an anim from the start of `file`, which the reader then owns (it is
// closed on failure too). Returns nullptr when the file is not a usable
// anim.
IFFAnimReader* OpenIFFAnim(platform::FileHandle* file, int32_t deinterlace, bool loadTransparency, int32_t* width,
                           int32_t* height, int32_t* frameCount);

// Frame `index` as width * height pixels 0xAARRGGBB (std::malloc; release
// with free), or nullptr when it cannot be decoded. Without transparency
// the alpha byte is 0; with it (loadTransparency and a transparent colour
// in the file) pixels get alpha 0 or 0xFF and *transparency is set to 1.
uint32_t* GetIFFAnimFrame(IFFAnimReader* reader, int32_t index, int32_t* transparency);

// Frame `index` handed to `sink` as palette indices instead of pixels:
// width * height bytes in rows of `width`, with the 256 colours they index
// (0x00RRGGBB), both valid only during the call. The pixels GetIFFAnimFrame
// would return are exactly palette[index] for such frames. 0 when the sink
// was called; 1 when the frame's pixels are not plain palette colours (HAM,
// or transparency requested from a file with a transparent colour): ask
// GetIFFAnimFrame instead; -1 when the frame cannot be decoded.
using IFFIndexSink = void (*)(void* context, const uint8_t* indices, const uint32_t* palette, int32_t width,
                              int32_t height);
int32_t GetIFFAnimFrameIndices(IFFAnimReader* reader, int32_t index, IFFIndexSink sink, void* context);

// The delay of frame `index` in milliseconds (1/60 s units from the file),
// 0 for a frame whose delta has not been read yet.
int32_t GetIFFAnimFrameDelay(const IFFAnimReader* reader, int32_t index);

// How many deltas the reader has decoded since it was opened.
uint64_t GetIFFAnimDeltaCount(const IFFAnimReader* reader);

void CloseIFFAnim(IFFAnimReader* reader);

}  // namespace tb::anim
