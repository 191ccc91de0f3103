// Script-fed music streams: a SoundStream without a file whose PCM the
// script queues block by block from its FillMusicBuffer handler, and the
// range copy that converts sample data between formats for it (and for
// InsertSample).
//
// The main thread queues and frees blocks; the output's thread reads them.
// listLock guards the block list; a reader leaves consumed blocks in place.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "common/error_codes.h"
#include "sound/sound_stream.h"

namespace tb::sound {

struct MusicBufferNode {
    std::vector<uint8_t> data;  // PCM in the stream's format
    bool endMarker = false;     // no data: the music ends here
    uint32_t frames = 0;
    uint32_t used = 0;          // frames already read
    uint32_t done = 0;          // 1 once every frame was read
};

struct ScriptFeed {
    std::recursive_mutex listLock;
    std::list<MusicBufferNode> buffers;
    int32_t feedRate = 0;
    int32_t feedBits = 0;
    int32_t feedChannels = 0;
    int32_t feedFrameBytes = 0;
    int32_t feedFormat = 0;
    uint32_t queuedFrames = 0;  // since the music was last started
    uint32_t needsData = 0;     // the next play asks for fresh data first
    uint32_t endReached = 0;    // a reader met the end marker
};

// The largest block FillMusicBuffer queues, in bytes.
inline constexpr uint64_t kMaxFeedBlockBytes = 64ull << 20;

// scriptFormat: MONO8 0, MONO16 1, STEREO8 2, STEREO16 3 (format codes 2, 4,
// 3, 5). ERR_WRONGUSAGE for other formats, ERR_MEM.
ErrorCode CreateCustomStream(int32_t rate, int32_t scriptFormat, SoundStreamPtr* out);
inline int32_t ScriptFormatToCode(int32_t scriptFormat) {
    static const int32_t kCodes[4] = {2, 4, 3, 5};
    return scriptFormat >= 0 && scriptFormat <= 3 ? kCodes[scriptFormat] : -1;
}

// Reading (any thread): copies queued frames; an underrun gives silence and
// end 0; the end marker ends the read (the rest of the buffer is silence)
// with *end = 1.
uint32_t ReadScriptFeed(SoundStream* stream, uint8_t* buffer, uint32_t frames, uint32_t* end);

// Main thread. Queues one block (bytes = frames * feedFrameBytes) or the end
// marker, after freeing the consumed blocks at the head. ERR_MEM.
ErrorCode QueueFeedBlock(SoundStream* stream, std::vector<uint8_t> data, uint32_t frames);
ErrorCode QueueFeedEnd(SoundStream* stream, uint32_t frames);
void DiscardFeedBuffers(SoundStream* stream);
// Frames queued and not yet read.
uint64_t PendingFeedFrames(SoundStream* stream);

// Where SampleRangeCopy reads from.
struct RangeSource {
    const uint8_t* data = nullptr;
    int32_t formatCode = 0;   // 0..5
    bool bigEndian = false;   // 16-bit data
    uint32_t frames = 0;
};

struct RangeOptions {
    bool loop = true;
    int64_t offset = 0;
    int64_t start = 0;
    int64_t end = 0;  // 0 = the source's end
};

// Writes frames frames into dest (destBits 8 or 16, destChannels 1 or 2,
// 8-bit destinations signed or unsigned). ERR_SMPRANGE for a bad range.
ErrorCode SampleRangeCopy(const RangeSource& source, const RangeOptions& options,
                                       uint8_t* dest, uint32_t destBits, bool destSigned,
                                       uint32_t destChannels, uint32_t frames);

}  // namespace tb::sound
