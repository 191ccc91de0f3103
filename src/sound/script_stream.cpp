/*
 * Builds streams whose PCM comes from a queue of blocks instead of a file, and converts ranges of
 * sample data between PCM layouts. Blocks are appended at the tail under listLock; the reader
 * walks from the head, advances a block's used count and sets done, and a later append removes the
 * finished blocks at the head. Memory is thus released on the queueing side, not while reading.
 * The range copy shares no state with the queue and works on memory supplied by the caller.
 */
#include "sound/script_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/byteorder.h"
#include "common/error_codes.h"

namespace tb::sound {

ErrorCode CreateCustomStream(int32_t rate, int32_t scriptFormat, SoundStreamPtr* out) {
    const int32_t code = ScriptFormatToCode(scriptFormat);
    if (code < 0) return ERR_WRONGUSAGE;
    auto s = std::unique_ptr<SoundStream>(new (std::nothrow) SoundStream);
    if (!s) return ERR_MEM;
    s->feed.reset(new (std::nothrow) ScriptFeed);
    if (!s->feed) return ERR_MEM;
    const PcmLayout l = LayoutOfFormat(code);
    s->kind = kStreamScriptFed;
    s->bits = l.bits;
    s->bytesPerFrame = s->frameBytes = l.bytesPerFrame;
    s->channels = l.channels;
    s->flags = l.flags;
    s->rate = rate;
    s->formatCode = code;
    // The length is open, so the counts hold the largest value. Code that wants a duration has to
    // test the kind first, as StreamDurationMs does.
    s->frames = s->totalFrames = s->chunkLength = UINT32_MAX;
    s->seekable = 0;
    s->openFlags = 1;
    ScriptFeed& f = *s->feed;
    f.feedRate = rate;
    f.feedBits = int32_t(l.bits);
    f.feedChannels = int32_t(l.channels);
    f.feedFrameBytes = int32_t(l.bytesPerFrame);
    f.feedFormat = code;
    *out = std::move(s);
    return ERR_NONE;
}

uint32_t ReadScriptFeed(SoundStream* s, uint8_t* buffer, uint32_t frames, uint32_t* end) {
    ScriptFeed& f = *s->feed;
    const uint32_t bpf = uint32_t(f.feedFrameBytes);
    uint32_t delivered = 0;
    bool ended = false;
    {
        std::lock_guard<std::recursive_mutex> lock(f.listLock);
        for (MusicBufferNode& n : f.buffers) {
            if (delivered == frames) break;
            // Finished blocks stay in the list until the next append, so they are stepped over
            // here.
            if (n.done) continue;
            // The marker is not set done, so it stays queued and a later read ends here again
            // until DiscardFeedBuffers clears the list.
            if (n.endMarker) {
                ended = true;
                f.endReached = 1;
                break;
            }
            // With 100 frames wanted, 30 delivered and a block of 50 frames with 10 used, this
            // takes min(70, 40) = 40 and the block is done.
            const uint32_t take = std::min(frames - delivered, n.frames - n.used);
            std::memcpy(buffer + size_t(delivered) * bpf, n.data.data() + size_t(n.used) * bpf,
                        size_t(take) * bpf);
            n.used += take;
            delivered += take;
            if (n.used == n.frames) n.done = 1;
        }
    }
    // Underrun or end: the rest is silence.
    const uint8_t silence = f.feedFormat <= 1 ? 128 : 0;
    if (delivered < frames) std::memset(buffer + size_t(delivered) * bpf, silence, size_t(frames - delivered) * bpf);
    if (end) *end = ended ? 1 : 0;
    // An underrun counts its silence as played, the end does not: with 512 wanted and 200 queued,
    // an underrun returns 512 and an end returns 200.
    const uint32_t count = ended ? delivered : frames;
    s->position += count;
    s->lastFrames = count;
    s->lastBytes = count * bpf;
    return count;
}

namespace {

void FreeConsumedHead(ScriptFeed& f) {
    while (!f.buffers.empty() && f.buffers.front().done) f.buffers.pop_front();
}

// Frees and appends under one lock. When the push fails the block is dropped and queuedFrames
// keeps its value, because the count is raised afterwards.
ErrorCode Append(SoundStream* s, MusicBufferNode&& node, uint32_t frames) {
    ScriptFeed& f = *s->feed;
    std::lock_guard<std::recursive_mutex> lock(f.listLock);
    FreeConsumedHead(f);
    try {
        f.buffers.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    f.queuedFrames += frames;
    return ERR_NONE;
}

}  // namespace

ErrorCode QueueFeedBlock(SoundStream* s, std::vector<uint8_t> data, uint32_t frames) {
    // The product is formed in 64 bits, so a large frame count cannot wrap around and match a
    // small block.
    if (data.size() != uint64_t(frames) * uint32_t(s->feed->feedFrameBytes)) return ERR_WRONGUSAGE;
    MusicBufferNode n;
    n.data = std::move(data);
    n.frames = frames;
    // An empty block is born done, so the next append can free it at the head even if no read came
    // between.
    n.done = frames == 0 ? 1 : 0;
    return Append(s, std::move(n), frames);
}

ErrorCode QueueFeedEnd(SoundStream* s, uint32_t frames) {
    MusicBufferNode n;
    n.endMarker = true;
    // The frames given count towards queuedFrames although the marker carries none;
    // PendingFeedFrames adds 0 for it.
    return Append(s, std::move(n), frames);
}

void DiscardFeedBuffers(SoundStream* s) {
    ScriptFeed& f = *s->feed;
    std::lock_guard<std::recursive_mutex> lock(f.listLock);
    f.buffers.clear();
    f.endReached = 0;
}

uint64_t PendingFeedFrames(SoundStream* s) {
    ScriptFeed& f = *s->feed;
    std::lock_guard<std::recursive_mutex> lock(f.listLock);
    uint64_t n = 0;
    for (const MusicBufferNode& b : f.buffers) n += b.frames - b.used;
    return n;
}

namespace {

// One source value as a 16-bit quantity.
int32_t SourceValue(const RangeSource& src, uint64_t frame, uint32_t channel) {
    const bool stereo = IsStereoFormat(src.formatCode);
    const uint32_t ch = stereo ? channel : 0;
    const uint32_t chans = stereo ? 2 : 1;
    if (Is16BitFormat(src.formatCode)) {
        const uint8_t* p = src.data + (frame * chans + ch) * 2;
        const uint16_t raw = src.bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        return int16_t(raw);
    }
    const uint8_t v = src.data[frame * chans + ch];
    // Unsigned bytes are centred before widening: 0 gives -32768, 128 gives 0 and 255 gives 32512.
    if (src.formatCode == kPcmU8Mono || src.formatCode == kPcmU8Stereo) return (int32_t(v) - 128) * 256;
    return int32_t(int8_t(v)) * 256;
}

}  // namespace

ErrorCode SampleRangeCopy(const RangeSource& src, const RangeOptions& o, uint8_t* dest, uint32_t destBits,
                         bool destSigned, uint32_t destChannels, uint32_t frames) {
    if (o.offset < 0 || o.start < 0 || o.end < 0 || (o.end != 0 && o.end <= o.start) ||
        o.end > int64_t(src.frames))
        return ERR_SMPRANGE;
    const int64_t end = o.end == 0 ? int64_t(src.frames) : o.end;
    const int64_t span = end - o.start;
    int64_t offset = o.offset;
    const bool srcStereo = IsStereoFormat(src.formatCode);
    for (uint32_t i = 0; i < frames; ++i) {
        bool silent = false;
        // With end 0, a start at or past the source's last frame passes the range check. The span
        // is then not positive: the output is silence and the modulo is not reached with a zero
        // divisor.
        if (span <= 0) {
            silent = true;
        } else if (offset >= span) {
            if (o.loop) {
                // For start 100, end 300 and offset 450 the span is 200, so the offset becomes 50
                // and source frame 150 is read.
                offset %= span;
            } else {
                silent = true;
            }
        }
        for (uint32_t c = 0; c < destChannels; ++c) {
            int32_t v = 0;
            // A mono source feeds both destination channels; a stereo source going to mono gives
            // its first channel, without mixing.
            if (!silent) v = SourceValue(src, uint64_t(o.start + offset), srcStereo ? std::min(c, 1u) : 0);
            if (destBits == 16) {
                const int16_t w = int16_t(v);
                std::memcpy(dest, &w, 2);
                dest += 2;
            } else {
                const int32_t b = v / 256 + (destSigned ? 0 : 128);
                *dest++ = uint8_t(b);
            }
        }
        if (!silent) ++offset;
    }
    return ERR_NONE;
}

}  // namespace tb::sound
