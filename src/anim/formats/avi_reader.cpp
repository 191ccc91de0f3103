/*
 * Parses an AVI file's headers once, then finds and decodes single video frames on request. Open
 * fills an AVIReader with the stream data, the optional index and a bounded frame count, and
 * leaves the file at the first chunk inside "movi". GetAVIFrame then runs ReadFrame, which walks
 * the chunks from the current position, or has Position seek first when another frame is wanted.
 * The file position and nextFrame are shared state and must agree: code that moves one has to set
 * the other, or mark it unknown with -1.
 */
#include "anim/formats/avi_reader.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "anim/formats/chunk_io.h"
#include "anim/formats/mjpeg.h"
#include "common/checked.h"
#include "platform/files/stream.h"
#include "scene/codecs/decode_limits.h"
#include "scene/codecs/jpeg.h"

namespace tb::anim {

namespace {

// RIFF codes are read as bytes in file order: FourCC("RIFF") is "RIFF".
constexpr uint32_t kRiff = FourCC("RIFF");
constexpr uint32_t kAvi = FourCC("AVI ");
constexpr uint32_t kList = FourCC("LIST");
constexpr uint32_t kMovi = FourCC("movi");
constexpr uint32_t kAvih = FourCC("avih");
constexpr uint32_t kStrh = FourCC("strh");
constexpr uint32_t kStrf = FourCC("strf");
constexpr uint32_t kIdx1 = FourCC("idx1");
constexpr uint32_t kRec = FourCC("rec ");
constexpr uint32_t kVids = FourCC("vids");
constexpr uint32_t kAuds = FourCC("auds");

// Size of the per-stream arrays in AVIReader. Open refuses both a header that claims more streams
// and a file that holds more "strh" chunks.
constexpr int32_t kMaxStreams = 16;
// 256 MiB, handed to ReadBody as the limit for one chunk, because a chunk's own 32-bit size field
// could ask for almost 4 GiB.
constexpr uint64_t kMaxChunk = uint64_t(1) << 28;
// Start of image, a frame header with one component and a scan header.
constexpr uint64_t kSmallestJpeg = 2 + 13 + 10;

uint32_t LE32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint16_t LE16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }

// Handler codes are compared without regard to case: "MJPG" becomes "mjpg". Bytes go from high to
// low, so their order is kept, and anything outside A to Z passes unchanged.
uint32_t Lower(uint32_t code) {
    uint32_t out = 0;
    for (int i = 3; i >= 0; i--) {
        uint8_t c = uint8_t(code >> (8 * i));
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        out = out << 8 | c;
    }
    return out;
}

// Stream number of a chunk ID "NNxx", or -1; suffix gets "xx".
int32_t StreamOf(uint32_t id, uint32_t* suffix) {
    // The first two characters in file order are the two high bytes. "01dc" gives stream 1 with
    // suffix "dc"; for an ID without two digits the suffix is left untouched.
    const uint8_t a = uint8_t(id >> 24), b = uint8_t(id >> 16);
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    *suffix = id & 0xFFFF;
    return (a - '0') * 10 + (b - '0');
}

constexpr uint32_t kSuffixDb = 'd' << 8 | 'b';
constexpr uint32_t kSuffixDc = 'd' << 8 | 'c';
constexpr uint32_t kSuffixWb = 'w' << 8 | 'b';

// Position uses this to test whether an index offset really lands on a chunk of stream data.
bool IsDataChunkId(uint32_t id) {
    uint32_t s;
    return StreamOf(id, &s) >= 0 && (s == kSuffixDb || s == kSuffixDc || s == kSuffixWb);
}

// One video chunk as "idx1" records it. The offset is kept raw, since files count it either from
// the start of the file or from the "movi" code; Position decides which when it seeks.
struct IndexEntry {
    uint64_t offset;
    uint32_t length;
};

}  // namespace

// Everything known about one open file. The reader owns the file handle, and its two byte buffers
// are reused from frame to frame.
struct AVIReader {
    platform::FileHandle* file = nullptr;
    int32_t codec = AVI_CODEC_RAW;
    int32_t width = 0, height = 0, streamCount = 0;
    AVIAudioFormat audio;
    int32_t planes = 0, bitCount = 0;
    uint32_t compression = 0;
    // Offset just past the "movi" code, where the first chunk header starts. Scans begin here.
    uint64_t moviOffset = 0;
    // nextFrame is the number of the next video frame at or after the file position, or -1 when
    // the position is unknown. No valid index equals -1, so the next request has to seek.
    int32_t nextFrame = 0, totalFrames = 0;
    uint32_t flags = 0;
    uint32_t streamType[kMaxStreams] = {}, streamHandler[kMaxStreams] = {};
    // The first "vids" stream with a format chunk; -1 until one is found, and Open fails if it
    // stays so.
    int32_t videoStream = -1;
    std::vector<uint8_t> frameBuffer, jpeg;
    std::vector<IndexEntry> index;  // the video stream's chunks
    bool haveIndex = false;
    bool topDown = false;
};

namespace {

// Loads "idx1", whose entries are 16 bytes each: chunk ID, flags, offset, length. Needs
// streamCount and videoStream, so the headers must have been parsed before.
bool ReadIndex(AVIReader* r, uint32_t size) {
    platform::FileHandle* fh = r->file;
    std::vector<uint8_t> body;
    if (!ReadBody(fh, size, kMaxChunk, &body)) return false;
    // A trailing piece shorter than 16 bytes is dropped by the division.
    const size_t n = body.size() / 16;
    for (size_t i = 0; i < n; i++) {
        const uint8_t* e = body.data() + 16 * i;
        const uint32_t id = uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3];
        // "rec " entries describe groups of chunks and carry no stream number, so they are passed
        // over before the ID check that would reject the index.
        if (id == kRec) continue;
        uint32_t suffix = 0;
        const int32_t stream = StreamOf(id, &suffix);
        if (stream < 0 || stream >= r->streamCount ||
            (suffix != kSuffixDb && suffix != kSuffixDc && suffix != kSuffixWb)) {
            r->index.clear();
            return false;  // the whole index is discarded: the reader scans
        }
        // Audio and other streams may have any number of entries; only the
        // video stream's are kept.
        if (stream == r->videoStream) r->index.push_back({LE32(e + 8), LE32(e + 12)});
    }
    return true;
}

// The header's frame count is only a claim: no more frames are believed
// than the file can hold, each in a chunk of at least the smallest size a
// frame of this stream can have (a whole raw picture, or the few segments of
// the smallest JPEG). Everything sized by the count is sized by this bound.
bool BoundFrameCount(AVIReader* r, uint32_t moviListSize) {
    // The 8 bytes are the chunk's ID and size. A 320 x 240 raw frame needs at least 8 + 230400 =
    // 230408 bytes, so 1048576 bytes of room allow 4 frames; for JPEG the least is 8 + 25 = 33.
    // Row padding is left out because a file may store rows without it.
    uint64_t smallest = 8 + kSmallestJpeg;
    if (r->codec == AVI_CODEC_RAW) smallest = 8 + uint64_t(r->width) * 3 * uint64_t(r->height);
    uint64_t room = platform::FileGetSize(r->file);
    // Without a size from the file (some adapters), the movi list's own.
    if (room == platform::kSizeUnknown || room == 0) room = r->moviOffset + moviListSize;
    // Bytes before the movi data cannot hold frames. The comparison keeps the unsigned subtraction
    // from wrapping when the file ends before that point.
    room = room > r->moviOffset ? room - r->moviOffset : 0;
    const uint64_t most = room / smallest;
    if (most < 1) return false;
    if (uint64_t(r->totalFrames) > most) r->totalFrames = int32_t(most);
    return true;
}

// Walks the chunks up to the movi list, checks that the stream can be decoded, then reads the
// index and bounds the frame count. False refuses the file; OpenAVIReader does the cleaning up.
bool Open(AVIReader* r) {
    platform::FileHandle* fh = r->file;
    uint32_t tag, size, type;
    if (!SeekTo(fh, 0) || !ReadTag(fh, &tag) || !ReadU32LE(fh, &size) || !ReadTag(fh, &type)) return false;
    if (tag != kRiff || type != kAvi) return false;

    bool haveAvih = false, haveMovi = false;
    int32_t walkStreams = 0;
    uint32_t moviListSize = 0;
    std::vector<uint8_t> body;
    while (!haveMovi) {
        if (!ReadTag(fh, &tag) || !ReadU32LE(fh, &size)) return false;
        if (tag == kList) {
            // A list's size includes its 4-byte type, so a smaller one is malformed, and it would
            // make size - 4 wrap below.
            if (size < 4 || !ReadTag(fh, &type)) return false;
            if (type == kMovi) {
                const int64_t pos = Tell(fh);
                if (pos < 0) return false;
                r->moviOffset = uint64_t(pos);
                moviListSize = size - 4;
                // The list body is skipped so that "idx1", which comes after it, can be read next.
                // Chunks are padded to even length and the size field leaves that byte out, hence
                // the size & 1.
                if (!SkipBytes(fh, uint64_t(size - 4) + (size & 1))) return false;
                haveMovi = true;
            }
            continue;  // other lists are entered
        }
        if (tag == kAvih || tag == kStrh || tag == kStrf) {
            if (!ReadBody(fh, size, kMaxChunk, &body) || !SkipBytes(fh, size & 1)) return false;
        } else {
            if (!SkipBytes(fh, uint64_t(size) + (size & 1))) return false;
            continue;
        }
        const uint8_t* b = body.data();
        if (tag == kAvih) {
            // The exact size also guarantees that the fixed offsets read below, up to byte 39, lie
            // inside the body.
            if (size != 56) return false;
            r->flags = LE32(b + 12);
            const uint32_t total = LE32(b + 16);
            const uint32_t streams = LE32(b + 24);
            const uint32_t w = LE32(b + 32), h = LE32(b + 36);
            if (total == 0 || total > uint32_t(INT32_MAX) || streams > uint32_t(kMaxStreams)) return false;
            if (w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX)) return false;
            r->totalFrames = int32_t(total);
            r->streamCount = int32_t(streams);
            r->width = int32_t(w);
            r->height = int32_t(h);
            haveAvih = true;
        } else if (tag == kStrh) {
            if (size != 56) return false;
            // More "strh" chunks than the stream table holds: refused.
            if (walkStreams >= kMaxStreams) return false;
            r->streamType[walkStreams] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
            r->streamHandler[walkStreams] = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
            walkStreams++;
        } else {  // strf of the last strh
            // A format chunk belongs to the "strh" before it, and the video branch compares
            // against the size from "avih", so both must have come first.
            if (walkStreams == 0 || !haveAvih) return false;
            const int32_t s = walkStreams - 1;
            if (r->streamType[s] == kAuds) {
                if (size < 16) return false;
                if (LE16(b) != 1) return false;  // only PCM
                r->audio.channels = LE16(b + 2);
                r->audio.rate = int32_t(LE32(b + 4) & 0x7FFFFFFF);
                r->audio.blockAlign = LE16(b + 12);
                r->audio.bits = LE16(b + 14);
            } else if (r->streamType[s] == kVids) {
                if (size < 20) return false;
                // Read as signed values and widened to 64 bits, so that negating the lowest 32-bit
                // height cannot overflow.
                const int64_t w = int32_t(LE32(b + 4)), h = int32_t(LE32(b + 8));
                // A negative height marks rows stored top-down.
                if (w != r->width || (h != r->height && -h != r->height)) return false;
                r->topDown = h < 0;
                r->planes = LE16(b + 12);
                r->bitCount = LE16(b + 14);
                r->compression = LE32(b + 16);
                if (r->videoStream < 0) r->videoStream = s;
            }
        }
    }
    if (!haveAvih || r->streamCount < 1 || r->videoStream < 0) return false;
    // Width and height come straight from the file, so they are checked before BoundFrameCount
    // multiplies them and before a frame is allocated.
    if (!image::DecodablePixels(r->width, r->height)) return false;

    const uint32_t handler = Lower(r->streamHandler[r->videoStream]);
    // A zero handler counts as uncompressed. The codec has to be settled before BoundFrameCount,
    // which uses it to pick the smallest frame size.
    if (handler == 0 || handler == FourCC("dib ") || handler == FourCC("raw ")) {
        if (r->bitCount != 24) return false;
        r->codec = AVI_CODEC_RAW;
    } else if (handler == FourCC("mjpg")) {
        r->codec = AVI_CODEC_MJPEG;
    } else {
        return false;
    }

    // The index, when "idx1" follows the movi list.
    if (ReadTag(fh, &tag) && ReadU32LE(fh, &size) && tag == kIdx1) r->haveIndex = ReadIndex(r, size);
    if (!BoundFrameCount(r, moviListSize)) return false;
    r->nextFrame = 0;
    // The index lookup moved the file, or failed at its end, which is no error. Going back to the
    // first chunk makes the position match nextFrame = 0.
    return SeekTo(fh, r->moviOffset);
}

// BGR rows (bottom-up unless the header says otherwise; optionally padded
// to 4 bytes) to top-down pixels.
uint32_t* ConvertRaw(const AVIReader* r, const std::vector<uint8_t>& data) {
    const size_t w = size_t(r->width), h = size_t(r->height);
    // The two row lengths accepted: at width 5 a row is 15 bytes packed or 16 padded.
    const size_t packed = w * 3, padded = (packed + 3) & ~size_t(3);
    size_t stride;
    // The data size alone tells which layout was used. Any other size fails the frame, so the
    // loops below never read past the buffer.
    if (data.size() == packed * h)
        stride = packed;
    else if (data.size() == padded * h)
        stride = padded;
    else
        return nullptr;
    uint32_t* out = image::AllocPixels(w * h);
    if (!out) return nullptr;
    for (size_t y = 0; y < h; y++) {
        // For bottom-up data output row 0 comes from stored row h - 1, the last one in the file.
        const uint8_t* src = data.data() + (r->topDown ? y : h - 1 - y) * stride;
        uint32_t* dst = out + y * w;
        for (size_t x = 0; x < w; x++) dst[x] = uint32_t(src[3 * x + 2]) << 16 | uint32_t(src[3 * x + 1]) << 8 | src[3 * x];
    }
    return out;
}

// PrepareMJPEGFrame turns the chunk in frameBuffer into the JPEG that DecodeJPEG reads. The pixels
// returned belong to the caller.
uint32_t* DecodeMJPEG(AVIReader* r) {
    if (!PrepareMJPEGFrame(r->frameBuffer.data(), r->frameBuffer.size(), &r->jpeg)) return nullptr;
    int32_t w = 0, h = 0;
    uint32_t* px = nullptr;
    if (image::DecodeJPEG(r->jpeg.data(), r->jpeg.size(), 0, &w, &h, &px) != 0) return nullptr;
    // A frame of another size than the stream's would be read past its end.
    if (w != r->width || h != r->height) {
        std::free(px);
        return nullptr;
    }
    return px;
}

// Moves the file to frame n, or to the start of movi when the index has no entry for it. In the
// second case nextFrame is 0 and ReadFrame counts its way forward.
bool Position(AVIReader* r, int32_t n) {
    platform::FileHandle* fh = r->file;
    if (!r->haveIndex || size_t(n) >= r->index.size()) {
        r->nextFrame = 0;
        return SeekTo(fh, r->moviOffset);
    }
    const uint64_t offset = r->index[size_t(n)].offset;
    uint32_t id;
    // The offset is tried as absolute first. If no data chunk ID is there, it is taken as counted
    // from the "movi" code, 4 bytes before moviOffset: an offset of 4 then means the first chunk.
    if (SeekTo(fh, offset) && ReadTag(fh, &id) && IsDataChunkId(id)) {
        if (!SeekTo(fh, offset)) return false;
    } else if (!SeekTo(fh, r->moviOffset + offset - 4)) {
        return false;
    }
    r->nextFrame = n;
    return true;
}

uint32_t* ReadFrame(AVIReader* r, int32_t n) {
    platform::FileHandle* fh = r->file;
    // Frames asked for in order need no seek. Any other request does, including one a few frames
    // ahead.
    if (n != r->nextFrame && !Position(r, n)) return nullptr;
    uint32_t videoSuffixA = 0;
    for (;;) {
        uint32_t id, size;
        if (!ReadTag(fh, &id) || !ReadU32LE(fh, &size)) return nullptr;
        // Lists, and the further RIFF parts of OpenDML files, are entered.
        if (id == kList || id == kRiff) {
            // Only the type code is consumed, so the next pass reads the first chunk inside the
            // list.
            uint32_t type;
            if (!ReadTag(fh, &type)) return nullptr;
            continue;
        }
        // On -1 the suffix may be left from an earlier chunk. That does no harm, as videoStream is
        // never negative here and the stream comparison fails first.
        const int32_t stream = StreamOf(id, &videoSuffixA);
        const bool video = stream == r->videoStream && (videoSuffixA == kSuffixDb || videoSuffixA == kSuffixDc);
        // Audio and other chunks are skipped without counting, earlier video frames are skipped
        // and counted. With nextFrame 3 and n 5, two video chunks pass before the third is read.
        if (!video || r->nextFrame != n) {
            if (video) r->nextFrame++;
            if (!SkipBytes(fh, uint64_t(size) + (size & 1))) return nullptr;
            continue;
        }
        if (!ReadBody(fh, size, kMaxChunk, &r->frameBuffer) || !SkipBytes(fh, size & 1)) return nullptr;
        uint32_t* px = r->codec == AVI_CODEC_RAW ? ConvertRaw(r, r->frameBuffer) : DecodeMJPEG(r);
        // After the last frame the file goes back to the first chunk, so looped playback goes on
        // without a call to Position.
        if (++r->nextFrame >= r->totalFrames) {
            r->nextFrame = 0;
            if (!SeekTo(fh, r->moviOffset)) r->nextFrame = -1;  // forces a seek next time
        }
        return px;
    }
}

}  // namespace

AVIReader* OpenAVIReader(platform::FileHandle* file, int32_t* width, int32_t* height, int32_t* frameCount) {
    if (!file) return nullptr;
    auto* r = new (std::nothrow) AVIReader;
    if (!r) {
        platform::FileClose(file);
        return nullptr;
    }
    r->file = file;
    bool ok;
    // The vectors grow while headers and index are read, and running out of memory there is turned
    // into a failed open, which also closes the file.
    try {
        ok = Open(r);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        CloseAVIReader(r);
        return nullptr;
    }
    // Each output pointer may be null, and none is written when the open fails.
    if (width) *width = r->width;
    if (height) *height = r->height;
    if (frameCount) *frameCount = r->totalFrames;
    return r;
}

// The bound is the reduced totalFrames, which can be lower than the count in the file's header. No
// exception leaves this function.
uint32_t* GetAVIFrame(AVIReader* r, int32_t index) {
    if (!r || index < 0 || index >= r->totalFrames) return nullptr;
    try {
        uint32_t* px = ReadFrame(r, index);
        if (!px) r->nextFrame = -1;  // position unknown: seek next time
        return px;
    } catch (const std::bad_alloc&) {
        r->nextFrame = -1;
        return nullptr;
    }
}

int32_t GetAVICodec(const AVIReader* r) { return r ? r->codec : AVI_CODEC_RAW; }
AVIAudioFormat GetAVIAudioFormat(const AVIReader* r) { return r ? r->audio : AVIAudioFormat{}; }
bool AVIReaderHasIndex(const AVIReader* r) { return r && r->haveIndex; }

// Also the cleanup for a half-opened reader, so it must work whatever point Open reached. Null is
// accepted.
void CloseAVIReader(AVIReader* r) {
    if (!r) return;
    if (r->file) platform::FileClose(r->file);
    delete r;
}

}  // namespace tb::anim
