/*
 * Reads a video made of equal-sized chunks and hands it to a player as packets and decoded
 * pictures. OpenCDXL checks the first header, compares the second chunk's size with it and builds
 * a reader whose frame buffers are sized once. NextPacket then walks the file: a chunk gives one
 * video packet and, when it carries sound, an audio packet on the following call. The file
 * position, frame_ and phase_ describe one place together, so code that moves one must move the
 * others. Decoding works from the packet and does not touch the file.
 */
#include "anim/video/cdxl_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "platform/files/stream.h"
#include "scene/codecs/decode_limits.h"
#include "scene/codecs/ilbm.h"

namespace tb::anim {

namespace {

uint32_t BE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t BE16(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }

// Rows are padded to whole 16-bit words: width 16 gives 31 >> 4 = 1 word or 2 bytes, width 17
// gives 2 words or 4 bytes.
size_t RowBytesOf(uint16_t width) { return size_t((uint32_t(width) + 15) >> 4) * 2; }

struct FileCloser {
    void operator()(platform::FileHandle* fh) const {
        if (fh) platform::FileClose(fh);
    }
};
using FilePtr = std::unique_ptr<platform::FileHandle, FileCloser>;

// A video packet holds the expanded palette (256 entries) followed by the
// bitplanes.
constexpr size_t kPaletteEntries = 256;
constexpr size_t kPacketPaletteBytes = kPaletteEntries * sizeof(uint32_t);

class CDXLReader final : public VideoSource {
public:
    // Expects a header that CDXLHeaderValid accepted: a chunk size of 0 would make fps_ 0, and
    // NextPacket divides by it.
    CDXLReader(FilePtr file, const CDXLHeader& first, uint64_t frameCount, size_t pixels)
        : file_(std::move(file)),
          width_(first.width),
          height_(first.height),
          rowBytes_(RowBytesOf(first.width)),
          planes_(first.planes),
          frameCount_(frameCount),
          fps_(CDXLFramesPerSecond(first.chunkSize)),
          chunkSize_(first.chunkSize),
          videoBytes_(CDXLVideoBytes(first)),
          ham_((first.info & 15) == 1),
          pixels_(pixels) {}

    // Kept apart from the constructor so that running out of memory becomes a false result.
    // DecodeVideoFrame writes into these buffers without checking their sizes, so this must
    // succeed first.
    bool Allocate() {
        try {
            chunky_.resize(pixels_);
            rgb_.resize(pixels_);
            argb_.resize(pixels_ * 4);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Phase 0 reads the header, palette and picture. If the chunk has sound, the call stops with
    // the file standing at the sound bytes; the next call (phase 1) reads them, skips the unused
    // tail and then counts the frame. Both packets of a chunk therefore carry the same pts, frame_
    // / fps_. A short read ends the stream.
    int32_t NextPacket(VideoPacket* out) override {
        if (phase_ == 1) {
            out->kind = PacketKind::kAudio;
            out->pts = double(frame_) / fps_;
            if (!ReadInto(&out->data, pendingSound_)) return kPacketEnd;
            phase_ = 0;
            if (!Skip(pendingExtra_)) return kPacketEnd;
            frame_++;
            return kPacketOk;
        }
        if (frame_ >= frameCount_) return kPacketEnd;
        uint8_t raw[kCDXLHeaderSize];
        if (platform::FileRead(file_.get(), raw, sizeof raw) != sizeof raw) return kPacketEnd;
        const CDXLHeader h = ParseCDXLHeader(raw);
        // Every chunk must keep the geometry of the first: the frame buffers
        // are sized by it.
        if (!CDXLHeaderValid(h) || h.chunkSize != chunkSize_ || h.width != width_ || h.height != height_ ||
            h.planes != planes_)
            return kPacketEnd;
        try {
            out->data.assign(kPacketPaletteBytes + videoBytes_, 0);
        } catch (const std::bad_alloc&) {
            return kPacketNoMemory;
        }
        // 512 bytes is the most a valid header can ask for: 256 entries of 2 bytes, as checked by
        // CDXLHeaderValid above.
        uint8_t pal[512];
        if (h.paletteBytes && platform::FileRead(file_.get(), pal, h.paletteBytes) != h.paletteBytes) return kPacketEnd;
        uint32_t palette[kPaletteEntries] = {};
        for (size_t i = 0; i < size_t(h.paletteBytes) / 2; i++) {
            const uint16_t c = BE16(pal + 2 * i);
            const uint32_t r = (c >> 8) & 15, g = (c >> 4) & 15, b = c & 15;
            // Multiplying a 4-bit level by 17 spreads 0..15 over 0..255: 0x0F80 gives 255, 136 and
            // 0, so 0xFF8800. Entries the chunk does not supply stay 0.
            palette[i] = (r * 17) << 16 | (g * 17) << 8 | (b * 17);
        }
        std::memcpy(out->data.data(), palette, sizeof palette);
        if (platform::FileRead(file_.get(), out->data.data() + kPacketPaletteBytes, videoBytes_) != videoBytes_)
            return kPacketEnd;
        out->kind = PacketKind::kVideo;
        out->pts = double(frame_) / fps_;
        // Cannot drop below zero: CDXLHeaderValid made sure the parts fit the chunk, and
        // videoBytes_ is also this chunk's picture size because the geometry was compared above.
        const size_t extra = size_t(h.chunkSize) - kCDXLHeaderSize - h.paletteBytes - videoBytes_ - h.soundBytes;
        if (h.soundBytes) {
            phase_ = 1;
            pendingSound_ = h.soundBytes;
            pendingExtra_ = extra;
            return kPacketOk;
        }
        if (!Skip(extra)) return kPacketEnd;
        frame_++;
        return kPacketOk;
    }

    bool DecodeVideoFrame(const VideoPacket& packet, VideoFrame* out) override {
        // The size test protects the fixed offsets below: a shorter packet would be read past its
        // end.
        if (packet.kind != PacketKind::kVideo || packet.data.size() != kPacketPaletteBytes + videoBytes_) return false;
        uint32_t palette[kPaletteEntries];
        std::memcpy(palette, packet.data.data(), sizeof palette);
        image::PlanarToChunky(packet.data.data() + kPacketPaletteBytes, width_, height_, planes_, rowBytes_,
                              chunky_.data(), size_t(width_));
        if (ham_ && planes_ < 7)
            image::DecodeHAM6Rows(chunky_.data(), rgb_.data(), palette, width_, height_);
        else if (ham_)
            image::DecodeHAM8Rows(chunky_.data(), rgb_.data(), palette, width_, height_);
        else
            image::PaletteToRGBRows(chunky_.data(), rgb_.data(), palette, width_, height_);
        // Shifts give the same byte order in memory on every host: 0x00FF8800 is stored as 00 FF
        // 88 00.
        uint8_t* d = argb_.data();
        for (uint32_t v : rgb_) {
            d[0] = uint8_t(v >> 24);
            d[1] = uint8_t(v >> 16);
            d[2] = uint8_t(v >> 8);
            d[3] = uint8_t(v);
            d += 4;
        }
        // The frame points into argb_, which the next decoded frame overwrites, so the caller must
        // copy what it wants to keep.
        out->pixels = argb_.data();
        out->bytesPerRow = size_t(width_) * 4;
        out->pts = packet.pts;
        out->pts2 = -1.0;
        out->position = -1;
        out->repeat = 0;
        return true;
    }

    // Samples are appended, so clearing the vector is up to the caller. Byte 0x80 becomes -32768
    // and 0x7F becomes 32512.
    bool DecodeAudioFrame(const VideoPacket& packet, std::vector<int16_t>* out) override {
        if (packet.kind != PacketKind::kAudio) return false;
        // 8-bit samples scaled to 16 bits: s x 256 kept in a signed 16-bit
        // sample is the two's complement reading of the byte.
        try {
            out->reserve(out->size() + packet.data.size());
            for (uint8_t s : packet.data) out->push_back(int16_t(int8_t(s) * 256));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // A position is a byte offset or milliseconds and is rounded down to a whole chunk: 1000 ms at
    // 15 frames per second is frame 15. Places before the start go to frame 0 and places past the
    // end to the last frame.
    bool Seek(int64_t position, bool byBytes) override {
        uint64_t frame;
        if (byBytes) {
            frame = position <= 0 ? 0 : uint64_t(position) / chunkSize_;
        } else {
            const double f = position <= 0 ? 0.0 : double(position) / 1000.0 * fps_;
            frame = f >= double(frameCount_) ? frameCount_ : uint64_t(f);
        }
        frame = std::min(frame, frameCount_ - 1);
        const uint64_t offset = frame * chunkSize_;
        if (offset > uint64_t(INT64_MAX) || platform::FileSeek(file_.get(), int64_t(offset), platform::kSeekStart) < 0)
            return false;
        // Changed only after the file has moved, so a refused seek keeps the old count. Phase 0
        // forgets sound still pending from the old place.
        frame_ = frame;
        phase_ = 0;
        return true;
    }

    int64_t FrameCount() const override { return int64_t(frameCount_); }
    const char* FormatName() const override { return "CDXL"; }

private:
    bool ReadInto(std::vector<uint8_t>* buf, size_t n) {
        try {
            buf->resize(n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return n == 0 || platform::FileRead(file_.get(), buf->data(), n) == n;
    }
    bool Skip(size_t n) {
        return n == 0 || platform::FileSeek(file_.get(), int64_t(n), platform::kSeekCurrent) >= 0;
    }

    FilePtr file_;
    int32_t width_, height_;
    size_t rowBytes_;
    int32_t planes_;
    uint64_t frameCount_;
    double fps_;
    uint32_t chunkSize_;
    size_t videoBytes_;
    bool ham_;
    size_t pixels_;
    uint64_t frame_ = 0;
    int phase_ = 0;  // 0: a chunk is next; 1: its sound is pending
    size_t pendingSound_ = 0, pendingExtra_ = 0;
    std::vector<uint8_t> chunky_;
    std::vector<uint32_t> rgb_;
    std::vector<uint8_t> argb_;
};

}  // namespace

CDXLHeader ParseCDXLHeader(const uint8_t* b) {
    CDXLHeader h;
    h.type = b[0];
    h.info = b[1];
    h.chunkSize = BE32(b + 2);
    h.previousSize = BE32(b + 6);
    h.frame = BE32(b + 10);
    h.width = BE16(b + 14);
    h.height = BE16(b + 16);
    h.planes = b[19];
    h.paletteBytes = BE16(b + 20);
    h.soundBytes = BE16(b + 22);
    return h;
}

size_t CDXLVideoBytes(const CDXLHeader& h) {
    // At most 8 x 8192 x 65535 bytes: no overflow in size_t.
    return size_t(h.planes) * RowBytesOf(h.width) * size_t(h.height);
}

bool CDXLHeaderValid(const CDXLHeader& h) {
    if (h.type != 1 || h.width == 0 || h.height == 0 || h.planes < 1 || h.planes > 8) return false;
    if (h.paletteBytes > kPaletteEntries * 2 || (h.paletteBytes & 1)) return false;
    // Added up in size_t, so the 16-bit fields cannot wrap. A 160 x 100 picture in 5 planes needs
    // 5 x 20 x 100 = 10000 bytes; with a 64-byte palette and no sound the chunk must hold at least
    // 10096.
    const size_t need = kCDXLHeaderSize + h.paletteBytes + CDXLVideoBytes(h) + h.soundBytes;
    return need <= h.chunkSize;
}

double CDXLFramesPerSecond(uint32_t chunkSize) {
    if (chunkSize == 0) return 0.0;
    // The chunk size picks the data rate: 10240 bytes give 153600 / 10240 = 15 frames per second,
    // and 20480 bytes fall into the next band and give 307200 / 20480 = 15 as well.
    const double rate = chunkSize < 13001 ? 153600.0 : chunkSize < 40001 ? 307200.0 : 614400.0;
    return rate / double(chunkSize);
}

std::unique_ptr<VideoSource> OpenCDXL(const char* path, const char* adapters, VideoInfo* info) {
    FilePtr file(platform::FileOpen(path, platform::kFileRead | platform::kFileTryAdapters | platform::kFileSeekEmulation,
                                  adapters));
    if (!file) return nullptr;
    uint8_t raw[kCDXLHeaderSize];
    if (platform::FileRead(file.get(), raw, sizeof raw) != sizeof raw) return nullptr;
    const CDXLHeader h = ParseCDXLHeader(raw);
    if (!CDXLHeaderValid(h)) return nullptr;
    const uint64_t size = platform::FileGetSize(file.get());
    if (size == platform::kSizeUnknown || size < h.chunkSize) return nullptr;
    // Every chunk has the size of the first; a file of one chunk has no
    // second one to compare.
    if (size > h.chunkSize) {
        // The size field lies 2 bytes into a header, so this lands on the second chunk's copy of
        // it.
        if (platform::FileSeek(file.get(), int64_t(h.chunkSize) + 2, platform::kSeekStart) < 0) return nullptr;
        uint8_t b[4];
        // A tail of fewer than 6 bytes cannot hold that field and is let through; a longer one
        // that cannot be read refuses the file.
        if (platform::FileRead(file.get(), b, 4) == 4) {
            if (BE32(b) != h.chunkSize) return nullptr;
        } else if (size >= uint64_t(h.chunkSize) + 6) {
            return nullptr;
        }
    }
    // NextPacket reads the first header again, so the file must stand at its start.
    if (platform::FileSeek(file.get(), 0, platform::kSeekStart) < 0) return nullptr;
    const size_t pixels = image::DecodablePixels(h.width, h.height);
    if (pixels == 0) return nullptr;

    // Rounds down, so an incomplete last chunk is not counted: 25000 bytes in chunks of 10000 are
    // 2 frames. The size check above makes this at least 1, which Seek needs for frameCount_ - 1.
    const uint64_t frameCount = size / h.chunkSize;
    const double fps = CDXLFramesPerSecond(h.chunkSize);
    auto reader = std::unique_ptr<CDXLReader>(new (std::nothrow) CDXLReader(std::move(file), h, frameCount, pixels));
    if (!reader || !reader->Allocate()) return nullptr;

    VideoInfo vi;
    vi.width = h.width;
    vi.height = h.height;
    const double ms = double(frameCount) / fps * 1000.0;
    // Compared as a double before the cast, which is undefined for values beyond int32_t. 150
    // frames at 15 per second give 10000 ms.
    vi.duration = ms >= double(INT32_MAX) ? INT32_MAX : int32_t(ms);
    // A chunk's sound lasts one frame, so its byte count times the frame rate is the sample rate:
    // 735 bytes at 15 frames per second are 11025 Hz.
    vi.audioRate = h.soundBytes ? int32_t(fps * double(h.soundBytes)) : 0;
    vi.audioChannels = h.soundBytes ? 1 : 0;
    vi.seekByBytes = 0;
    vi.packedPixels = 1;
    vi.flags = kVideoSeekable;
    vi.frameDuration = 1.0 / fps;
    vi.streamSize = int64_t(size);
    *info = vi;
    return reader;
}

}  // namespace tb::anim
