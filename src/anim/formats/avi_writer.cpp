/*
 * Writes a Motion JPEG AVI with a silent audio track, frame by frame, split into several RIFF
 * parts when it grows long. OpenAVIWriter puts down a header with provisional totals,
 * WriteAVIFrame appends one audio and one video chunk per call, and CloseAVIWriter goes back to
 * fill in sizes, indexes and totals. Append alone advances position, the end of the file; WriteAt
 * patches earlier bytes and returns there. Whatever is patched later must therefore be written at
 * its final length the first time. The target file is replaced only when the writer is closed
 * without an error.
 */
#include "anim/formats/avi_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "anim/formats/mjpeg.h"
#include "scene/codecs/jpeg.h"
#include "common/error_codes.h"
#include "kernel/files/error_arg.h"
#include "platform/files/stream.h"
#include "platform/files/whole_file.h"

namespace tb::anim {

namespace {

// The slot counts make both kinds of index chunk equally long: 24 + 2044 x 8 = 24 + 1022 x 16 =
// 16376 bytes, or 16384 with ID and size.
constexpr uint32_t kIndexSlots = 2044;       // entries of one standard index chunk
constexpr uint32_t kSuperSlots = 1022;       // entries of one super index
constexpr uint32_t kIndexChunkSize = 16376;  // 24 + 2044 x 8
constexpr uint32_t kSuperChunkSize = 16376;  // 24 + 1022 x 16
constexpr int32_t kAudioChannels = 2, kAudioBits = 16, kAudioBlockAlign = 4;
constexpr char kSoftware[] = "Tamberlyn by Brindle Quillcap";  // 29 characters and a zero byte
constexpr char kComment[] =
    "Written by Tamberlyn: Motion JPEG video with a silent 16-bit stereo PCM track, "
    "OpenDML indexes for long files, idx1 index for older readers.";
static_assert(sizeof kSoftware == 30);
// Header pads the comment to 144 bytes and its list size counts on that. A longer text would be
// cut by the resize.
static_assert(sizeof kComment - 1 <= 144);

// Values are built byte by byte, low byte first, as RIFF wants them, so the byte order of the
// machine does not matter.
void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++) s += char((v >> (8 * i)) & 0xFF);
}
void Put64(std::string& s, uint64_t v) {
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}
// Takes exactly 4 characters, so shorter codes need their trailing space, as in "AVI ".
void PutId(std::string& s, const char* id) { s.append(id, 4); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// One line of a super index. frames stays 0 from StartIndexPair until CompleteIndexPair knows how
// many frames the pair covers.
struct SuperEntry {
    uint64_t offset = 0;     // of the ix chunk
    uint32_t startFrame = 0; // frames written before it
    uint32_t frames = 0;     // frames it covers
};

}  // namespace

// State of one file being written. The offsets are absolute file positions, and the encoded JPEG
// is kept between calls so that a frame can be repeated.
struct AVIWriter {
    platform::FileHandle* out = nullptr;
    std::unique_ptr<std::FILE, FileCloser> indexFile;  // idx1 entries; an anonymous file, gone when closed
    AVIWriterLimits limits;
    // frames counts over the whole file and goes into the header; framesInPart restarts with each
    // RIFF part.
    uint32_t frames = 0, framesInPart = 0;
    int32_t width = 0, height = 0, fps = 0, usPerFrame = 0, quality = 90;
    uint64_t videoBytes = 0;
    uint32_t largestFrame = 0;
    int32_t audioRate = 0, samplesPerFrame = 0;
    uint64_t audioSamples = 0;
    // The zero samples for one frame, written unchanged with every frame.
    std::vector<uint8_t> audioBuffer;
    image::JPEGBuffer* jpeg = nullptr;  // the last encoded frame
    const uint8_t* jpegData = nullptr;
    size_t jpegSize = 0;
    // Holds a resized frame for Scale and is reused, so its contents last only until the next
    // resize.
    std::vector<uint32_t> scaled;
    std::vector<std::pair<uint32_t, uint32_t>> videoEntries, audioEntries;  // {offset from base, size}
    std::vector<SuperEntry> videoSuper, audioSuper;
    uint64_t indexBase = 0;  // base offset of the pending ix pair
    uint32_t ixPairsInPart = 0;
    // Where the "RIFF" and the movi "LIST" of the current part start; their size fields lie 4
    // bytes further on. threshold is the part length after which the next frame opens a new part.
    uint64_t riffStart = 0, moviStart = 0, threshold = 0;
    uint64_t position = 0;  // end of the file so far
    bool firstPart = true;
    bool failed = false;  // a write failed: nothing more is written
    std::string title;

    // Runs on each way out. A file still open here is closed without a commit, so an unfinished
    // one does not replace the target.
    ~AVIWriter() {
        image::FreeJPEGBuffer(jpeg);
        if (out) platform::FileClose(out);
    }
};

namespace {

// Overwrites bytes already in the file and seeks back to its end, because Append writes wherever
// the file stands. position itself does not change.
bool WriteAt(AVIWriter* w, uint64_t offset, const std::string& bytes) {
    if (w->failed) return false;
    if (platform::FileSeek(w->out, int64_t(offset), platform::kSeekStart) < 0 ||
        platform::FileWrite(w->out, bytes.data(), bytes.size()) != bytes.size() ||
        platform::FileSeek(w->out, int64_t(w->position), platform::kSeekStart) < 0) {
        w->failed = true;
        return false;
    }
    return true;
}

// A short write sets failed, which makes every later write return false at once: position would no
// longer match the file.
bool Append(AVIWriter* w, const void* data, size_t n) {
    if (w->failed) return false;
    if (n && platform::FileWrite(w->out, data, n) != n) {
        w->failed = true;
        return false;
    }
    w->position += n;
    return true;
}
bool Append(AVIWriter* w, const std::string& s) { return Append(w, s.data(), s.size()); }

// Builds the "indx" chunk of one stream from the pairs started so far. Its length is the same for
// any number of entries, so the header can be rewritten in place.
std::string SuperIndex(const AVIWriter* w, bool video) {
    std::string s;
    PutId(s, "indx");
    Put32(s, kSuperChunkSize);
    const auto& entries = video ? w->videoSuper : w->audioSuper;
    // Entry size in 32-bit units: 4 of them are the 16 bytes of offset, size and duration.
    Put16(s, 4);
    s += char(0);  // sub type
    s += char(0);  // index of indexes
    Put32(s, uint32_t(entries.size()));
    PutId(s, video ? "01dc" : "00wb");
    Put32(s, 0);
    Put32(s, 0);
    Put32(s, 0);
    // Unused slots are written as zeros to fill the chunk.
    for (uint32_t i = 0; i < kSuperSlots; i++) {
        const SuperEntry e = i < entries.size() ? entries[i] : SuperEntry{};
        Put64(s, e.offset);
        // Full length of an ix chunk, its 8-byte ID and size included.
        Put32(s, i < entries.size() ? 16384 : 0);
        // Durations: frames for video, samples for audio.
        Put32(s, video ? e.frames : uint32_t(uint64_t(e.frames) * uint64_t(w->samplesPerFrame)));
    }
    return s;
}

// Adds the closing zero byte and, if needed, one more to reach an even length: "abc" takes 4
// bytes, "abcd" takes 6.
std::string PaddedText(const std::string& text) {
    std::string s = text;
    s += '\0';
    if (s.size() & 1) s += '\0';
    return s;
}

// "LIST" "hdrl" with everything in it (33274 + a + b bytes).
std::string Header(const AVIWriter* w) {
    // The title does not change after opening, so a and b, and with them the header length, are
    // the same at open and at close.
    const std::string inam = PaddedText(w->title), isft = PaddedText(kSoftware);
    std::string comment = kComment;
    comment.resize(144, ' ');
    const uint32_t a = uint32_t(inam.size()), b = uint32_t(isft.size());
    std::string s;
    PutId(s, "LIST");
    // The list size leaves out its own ID and size field, hence 8 less than the 33274 bytes
    // produced. Adding or removing a field below means changing this sum and that of the list it
    // is in.
    Put32(s, 33266 + a + b);
    PutId(s, "hdrl");

    PutId(s, "avih");
    Put32(s, 56);
    Put32(s, uint32_t(w->usPerFrame));
    // Average frame size, turned into bytes per second below: 50000 bytes at 40000 microseconds
    // give 1250000. No frames exist when the file is opened, so the division is guarded.
    const uint64_t perFrame = w->frames ? w->videoBytes / w->frames : 0;
    Put32(s, uint32_t(std::min<uint64_t>(perFrame * 1000000 / uint64_t(w->usPerFrame), UINT32_MAX)));
    Put32(s, 0);
    Put32(s, 0x10);
    Put32(s, w->frames);
    Put32(s, 0);
    Put32(s, 2);
    Put32(s, 0);
    Put32(s, uint32_t(w->width));
    Put32(s, uint32_t(w->height));
    for (int i = 0; i < 4; i++) Put32(s, 0);

    // Audio stream.
    PutId(s, "LIST");
    // 4 for "strl", 64 for "strh", 24 for "strf" and 16384 for the super index.
    Put32(s, 16476);
    PutId(s, "strl");
    PutId(s, "strh");
    Put32(s, 56);
    PutId(s, "auds");
    Put32(s, 0);
    Put32(s, 0);
    Put16(s, 0);
    Put16(s, 0);
    Put32(s, 0);
    Put32(s, kAudioBlockAlign);
    Put32(s, uint32_t(kAudioBlockAlign * w->audioRate));
    Put32(s, 0);
    // The count is kept in 64 bits, but the field has 32, so it stops at the maximum instead of
    // wrapping.
    Put32(s, uint32_t(std::min<uint64_t>(w->audioSamples, UINT32_MAX)));
    Put32(s, uint32_t(kAudioBlockAlign * w->samplesPerFrame));
    Put32(s, 0xFFFFFFFFu);
    Put32(s, kAudioBlockAlign);
    for (int i = 0; i < 4; i++) Put16(s, 0);
    PutId(s, "strf");
    Put32(s, 16);
    Put16(s, 1);
    Put16(s, kAudioChannels);
    Put32(s, uint32_t(w->audioRate));
    Put32(s, uint32_t(kAudioBlockAlign * w->audioRate));
    Put16(s, kAudioBlockAlign);
    Put16(s, kAudioBits);
    s += SuperIndex(w, false);

    // Video stream.
    PutId(s, "LIST");
    // 24 more than the audio list, because the video format is 40 bytes long where the audio one
    // is 16.
    Put32(s, 16500);
    PutId(s, "strl");
    PutId(s, "strh");
    Put32(s, 56);
    PutId(s, "vids");
    PutId(s, "MJPG");
    Put32(s, 0);
    Put16(s, 0);
    Put16(s, 0);
    Put32(s, 0);
    // Scale and rate: 1000000 / usPerFrame is the frame rate, so 40000 means 25 frames per second.
    Put32(s, uint32_t(w->usPerFrame));
    Put32(s, 1000000);
    Put32(s, 0);
    Put32(s, w->frames);
    Put32(s, w->largestFrame);
    Put32(s, 0);
    Put32(s, 0);
    Put16(s, 0);
    Put16(s, 0);
    // OpenAVIWriter accepts sizes up to 65500, so width and height fit these 16-bit fields.
    Put16(s, uint32_t(w->width));
    Put16(s, uint32_t(w->height));
    PutId(s, "strf");
    Put32(s, 40);
    Put32(s, 40);
    Put32(s, uint32_t(w->width));
    Put32(s, uint32_t(w->height));
    Put16(s, 1);
    Put16(s, 24);
    PutId(s, "MJPG");
    Put32(s, uint32_t(w->width) * uint32_t(w->height) * 3);
    for (int i = 0; i < 4; i++) Put32(s, 0);
    s += SuperIndex(w, true);

    PutId(s, "LIST");
    Put32(s, 16);
    PutId(s, "odml");
    PutId(s, "dmlh");
    Put32(s, 4);
    // Frames of the whole file, all its parts together.
    Put32(s, w->frames);

    PutId(s, "LIST");
    Put32(s, 174 + a + b);
    PutId(s, "INFO");
    PutId(s, "INAM");
    // The size counts the text and its zero byte but not the padding byte that inam may end with.
    Put32(s, uint32_t(w->title.size() + 1));
    s += inam;
    PutId(s, "ISFT");
    Put32(s, uint32_t(sizeof kSoftware));
    s += isft;
    PutId(s, "ICMT");
    // 144 characters and a zero byte. The second zero written below is padding to an even length.
    Put32(s, 145);
    s += comment;
    s += '\0';
    s += '\0';
    return s;
}

// An "ix00" or "ix01" chunk with the given entries.
std::string StandardIndex(bool video, uint64_t base, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    // Used twice for each chunk: with no entries to reserve its place, then with the real ones.
    // The resize at the end gives both the same length.
    std::string s;
    s.reserve(8 + kIndexChunkSize);
    PutId(s, video ? "ix01" : "ix00");
    Put32(s, kIndexChunkSize);
    Put16(s, 2);
    s += char(0);
    s += char(1);  // index of chunks
    Put32(s, uint32_t(entries.size()));
    PutId(s, video ? "01dc" : "00wb");
    // Entry offsets have only 32 bits and count from this 64-bit base, the start of the RIFF part,
    // so parts beyond 4 GiB can be indexed.
    Put64(s, base);
    Put32(s, 0);
    for (auto [offset, size] : entries) {
        Put32(s, offset);
        Put32(s, size);
    }
    s.resize(8 + kIndexChunkSize, '\0');
    return s;
}

// Fills the pending ix pair in place and completes its super entries.
bool CompleteIndexPair(AVIWriter* w) {
    // Nothing is pending before the first frame, so a file closed without frames passes through
    // here.
    if (w->videoSuper.empty()) return true;
    SuperEntry& v = w->videoSuper.back();
    SuperEntry& a = w->audioSuper.back();
    // A pair started at frame 2044 and completed when 3000 frames are written covers 956. Audio
    // and video chunks are written in step, so both streams have the same count.
    v.frames = a.frames = w->frames - v.startFrame;
    // indexBase is used and not riffStart, which already belongs to the next part when StartPart
    // has just run.
    const bool ok = WriteAt(w, a.offset, StandardIndex(false, w->indexBase, w->audioEntries)) &&
                    WriteAt(w, v.offset, StandardIndex(true, w->indexBase, w->videoEntries));
    w->audioEntries.clear();
    w->videoEntries.clear();
    return ok;
}

// Reserves two empty index chunks ahead of the frames they will describe, audio first. The last
// pair must be completed before this is called, since new entries go on the back of both lists.
bool StartIndexPair(AVIWriter* w) {
    w->audioSuper.push_back({w->position, w->frames, 0});
    // The video chunk follows the audio chunk directly, 16384 bytes further on.
    w->videoSuper.push_back({w->position + 8 + kIndexChunkSize, w->frames, 0});
    w->indexBase = w->riffStart;
    w->ixPairsInPart++;
    return Append(w, StandardIndex(false, w->riffStart, {})) && Append(w, StandardIndex(true, w->riffStart, {}));
}

// Copies the entries collected in the temporary file behind the first movi list. It has to run
// before the first frame of a second part, as frames must still be the count of the first part.
bool AppendIdx1(AVIWriter* w) {
    std::string head;
    PutId(head, "idx1");
    // Two entries of 16 bytes for each frame: 100 frames make 3200 bytes.
    Put32(head, w->frames * 32);
    if (!Append(w, head)) return false;
    std::FILE* f = w->indexFile.get();
    // Flushing and seeking is required in C between writing a stream and reading it.
    if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
    std::vector<char> block(16384);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0)
        if (!Append(w, block.data(), n)) return false;
    // fread returns 0 both at the end and on an error; only the end counts as success.
    return !std::ferror(f);
}

// Writes the RIFF and movi sizes of the current part; moviEnd is where its
// movi list ends.
bool CompletePartSizes(AVIWriter* w, uint64_t moviEnd) {
    std::string riff, movi;
    // RIFF sizes leave out the 8 bytes of ID and size. The movi size ends at moviEnd, so an "idx1"
    // after it counts for the RIFF part but not for the list.
    Put32(riff, uint32_t(std::min<uint64_t>(w->position - w->riffStart - 8, UINT32_MAX)));
    Put32(movi, uint32_t(std::min<uint64_t>(moviEnd - w->moviStart - 8, UINT32_MAX)));
    w->framesInPart = 0;
    w->ixPairsInPart = 0;
    return WriteAt(w, w->riffStart + 4, riff) && WriteAt(w, w->moviStart + 4, movi);
}

// Finishes the current part and opens an "AVIX" part. The pending index pair is left to
// CompleteIndexPair, which WriteAVIFrame calls next.
bool StartPart(AVIWriter* w) {
    // Taken before AppendIdx1 moves position, because "idx1" lies outside the movi list.
    uint64_t moviEnd = w->position;
    if (w->firstPart) {
        if (!AppendIdx1(w)) return false;
        w->firstPart = false;
    }
    if (!CompletePartSizes(w, moviEnd)) return false;
    w->riffStart = w->position;
    // The movi list starts after "RIFF", the size and "AVIX", 4 bytes each.
    w->moviStart = w->position + 12;
    w->threshold = w->limits.partBytes;
    std::string s;
    PutId(s, "RIFF");
    Put32(s, 0);
    PutId(s, "AVIX");
    PutId(s, "LIST");
    Put32(s, 0);
    PutId(s, "movi");
    return Append(w, s);
}

// Nearest-neighbour scaling of a bitmap to the file's frame size.
const uint32_t* Scale(AVIWriter* w, const uint32_t* px, int32_t bw, int32_t bh) {
    // At equal size the caller's own pixels are returned and nothing is copied.
    if (bw == w->width && bh == w->height) return px;
    w->scaled.resize(size_t(w->width) * size_t(w->height));
    for (int32_t y = 0; y < w->height; y++) {
        // The product is made in 64 bits so that large sizes cannot overflow. Scaling 320 to 640,
        // output 5 takes source 5 * 320 / 640 = 2, and the last one, 639, takes 319, still inside.
        const uint32_t* row = px + size_t(int64_t(y) * bh / w->height) * size_t(bw);
        uint32_t* dst = w->scaled.data() + size_t(y) * size_t(w->width);
        for (int32_t x = 0; x < w->width; x++) dst[x] = row[size_t(int64_t(x) * bw / w->width)];
    }
    return w->scaled.data();
}

ErrorCode Encode(AVIWriter* w, const uint32_t* px) {
    image::JPEGEncodeJob job;
    job.pixels = px;
    job.rowBytes = size_t(w->width) * 4;
    job.width = w->width;
    job.height = w->height;
    job.quality = w->quality;
    image::EncodeJPEG(&job);
    // A result under 10 bytes counts as a failure too, reported as ERR_MEM when the encoder gave
    // no error.
    if (job.error || !job.data || job.size < 10) {
        image::FreeJPEGBuffer(job.buffer);
        return job.error ? job.error : ERR_MEM;
    }
    // The previous JPEG is freed only after the new one has succeeded, so a failed frame leaves
    // the last good one for repeating.
    image::FreeJPEGBuffer(w->jpeg);
    w->jpeg = job.buffer;
    w->jpegData = job.data;
    w->jpegSize = job.size;
    MarkAVI1(const_cast<uint8_t*>(w->jpegData), w->jpegSize);
    return ERR_NONE;
}

}  // namespace

void AVIAudioTiming(int32_t fps, int32_t* usPerFrame, int32_t* audioRate, int32_t* samplesPerFrame) {
    // A rate outside 1 to 1000 falls back to 40000 microseconds, 25 frames per second.
    const int32_t us = fps >= 1 && fps <= 1000 ? 1000000 / fps : 40000;
    const int32_t t = 1000000 / us;
    // The rate is lowered until each frame has a whole number of samples, so that sound and
    // picture do not drift apart. At 24 fps, 44100 % 24 is 12, which gives 44088 Hz and 1837
    // samples per frame.
    const int32_t rate = 44100 - 44100 % t;
    if (usPerFrame) *usPerFrame = us;
    if (audioRate) *audioRate = rate;
    if (samplesPerFrame) *samplesPerFrame = rate / t;
}

ErrorCode OpenAVIWriter(const char* path, int32_t fps, int32_t width, int32_t height, int32_t quality,
                       const char* title, AVIWriter** out, const AVIWriterLimits* limits) {
    if (out) *out = nullptr;
    if (!path || !out) return ERR_WRONGUSAGE;
    // Beyond 1000 fps the microseconds per frame reach zero.
    if (fps < 1 || fps > 1000 || width < 1 || height < 1 || width > 65500 || height > 65500) return ERR_WRONGUSAGE;
    // Held by a unique_ptr until the end, so each early return frees the writer and closes its
    // files.
    std::unique_ptr<AVIWriter> w(new (std::nothrow) AVIWriter);
    if (!w) return ERR_MEM;
    try {
        if (limits) w->limits = *limits;
        // The caller may lower the limits but not raise them past the slots the fixed-size chunks
        // have, nor set them to 0.
        w->limits.entriesPerIndexChunk = std::clamp<uint32_t>(w->limits.entriesPerIndexChunk, 1, kIndexSlots);
        w->limits.superIndexEntries = std::clamp<uint32_t>(w->limits.superIndexEntries, 1, kSuperSlots);
        w->fps = fps;
        w->width = width;
        w->height = height;
        w->quality = std::clamp(quality, 0, 100);
        AVIAudioTiming(fps, &w->usPerFrame, &w->audioRate, &w->samplesPerFrame);
        // At 25 fps this is 4 x 1764 = 7056 zero bytes.
        w->audioBuffer.assign(size_t(kAudioBlockAlign) * size_t(w->samplesPerFrame), 0);
        if (title) {
            w->title = title;
        } else {
            const char* slash = std::strrchr(path, '/');
            w->title = slash ? slash + 1 : path;
        }
        w->videoEntries.reserve(kIndexSlots);
        w->audioEntries.reserve(kIndexSlots);
        w->indexFile.reset(std::tmpfile());
        if (!w->indexFile) {
            kernel::SetFileErrorArg(path);
            return ERR_WRITEFILE;
        }
        w->out = platform::FileOpen(path, platform::kFileWrite | platform::kFileReplace, nullptr);
        if (!w->out) {
            kernel::SetFileErrorArg(path);
            return ERR_WRITEFILE;
        }
        w->threshold = w->limits.firstPartBytes;
        std::string s;
        PutId(s, "RIFF");
        Put32(s, 0);
        PutId(s, "AVI ");
        s += Header(w.get());
        // s starts at file offset 0, so its length at this point is the offset of the movi "LIST".
        // Both sizes are written as 0 and filled in by CompletePartSizes.
        w->moviStart = s.size();
        PutId(s, "LIST");
        Put32(s, 0);
        PutId(s, "movi");
        if (!Append(w.get(), s)) return ERR_WRITE;
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    *out = w.release();
    return ERR_NONE;
}

// Null pixels repeat the last frame. Limits are checked and the picture is encoded before any byte
// is written, so a refused frame leaves the file as it was.
ErrorCode WriteAVIFrame(AVIWriter* w, const uint32_t* pixels, int32_t bitmapWidth, int32_t bitmapHeight) {
    if (!w) return ERR_WRONGUSAGE;
    if (w->failed) return ERR_WRITE;
    try {
        // Measured before the frame is added, so a part can pass its threshold by what the last
        // frame took.
        const bool newPart = w->position - w->riffStart > w->threshold;
        const bool newPair =
            newPart || w->framesInPart == 0 || w->videoEntries.size() >= w->limits.entriesPerIndexChunk;
        // A full super index takes no more frames (the file stays valid).
        if (newPair && w->videoSuper.size() >= w->limits.superIndexEntries) return ERR_WRONGUSAGE;
        // Keeps frames * 32, the size of "idx1", within 32 bits.
        if (w->frames >= UINT32_MAX / 32) return ERR_WRONGUSAGE;

        if (pixels) {
            if (bitmapWidth < 1 || bitmapHeight < 1) return ERR_WRONGUSAGE;
            if (ErrorCode err = Encode(w, Scale(w, pixels, bitmapWidth, bitmapHeight))) return err;
        } else if (!w->jpegData) {
            // No previous frame to repeat: a black one.
            std::vector<uint32_t> black(size_t(w->width) * size_t(w->height), 0);
            if (ErrorCode err = Encode(w, black.data())) return err;
        }

        // The order matters: StartPart closes the old part, CompleteIndexPair fills the chunks
        // lying in it, and StartIndexPair puts the new pair into the new part, ahead of its
        // frames.
        if (newPart && !StartPart(w)) return ERR_WRITE;
        if (newPair && (!CompleteIndexPair(w) || !StartIndexPair(w))) return ERR_WRITE;

        const uint32_t audioSize = uint32_t(w->audioBuffer.size());
        const uint32_t videoSize = uint32_t(w->jpegSize);
        const uint64_t audioAt = w->position;
        std::string head;
        PutId(head, "00wb");
        Put32(head, audioSize);
        if (!Append(w, head) || !Append(w, w->audioBuffer.data(), audioSize)) return ERR_WRITE;
        // These entries point at the chunk's data, 8 bytes past its header, counted from the start
        // of the part. The "idx1" entries further down point at the header itself.
        w->audioEntries.push_back({uint32_t(audioAt + 8 - w->riffStart), audioSize});

        const uint64_t videoAt = w->position;
        head.clear();
        PutId(head, "01dc");
        Put32(head, videoSize);
        if (!Append(w, head) || !Append(w, w->jpegData, videoSize)) return ERR_WRITE;
        // Chunks start at even offsets and the size field leaves this byte out. Audio needs none,
        // as its size is a multiple of 4.
        if ((videoSize & 1) && !Append(w, "\0", 1)) return ERR_WRITE;
        w->videoEntries.push_back({uint32_t(videoAt + 8 - w->riffStart), videoSize});

        // "idx1" describes the first part only; later parts are reached through the ix chunks.
        if (w->firstPart) {
            std::string e;
            PutId(e, "00wb");
            Put32(e, 0x10);
            Put32(e, uint32_t(audioAt));
            Put32(e, audioSize);
            PutId(e, "01dc");
            Put32(e, 0x10);
            Put32(e, uint32_t(videoAt));
            Put32(e, videoSize);
            if (std::fwrite(e.data(), 1, e.size(), w->indexFile.get()) != e.size()) {
                w->failed = true;
                return ERR_WRITE;
            }
        }
        // The totals change only once both chunks are written, so they count complete frames.
        w->largestFrame = std::max(w->largestFrame, videoSize);
        w->videoBytes += videoSize + (videoSize & 1);
        w->frames++;
        w->framesInPart++;
        w->audioSamples += uint64_t(w->samplesPerFrame);
        return ERR_NONE;
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
}

// Frees the writer whatever the result, so the pointer must not be used again. Null counts as
// success.
ErrorCode CloseAVIWriter(AVIWriter* w) {
    if (!w) return ERR_NONE;
    bool ok = !w->failed;
    try {
        ok = ok && CompleteIndexPair(w);
        // Noted before "idx1" is appended, as in StartPart. When there are later parts, StartPart
        // has already written that index.
        const uint64_t moviEnd = w->position;
        if (ok && w->firstPart) ok = AppendIdx1(w);
        ok = ok && CompletePartSizes(w, moviEnd);
        if (ok) {
            // The first part's RIFF size and the header, now with the totals.
            ok = WriteAt(w, 12, Header(w));
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Only a complete file takes the target's place; 0: the last bytes did
    // not reach the disk.
    if (w->out && !(ok ? platform::FileCommit(w->out) : platform::FileClose(w->out))) ok = false;
    // The handle is finished with either way; clearing it keeps the destructor from closing it a
    // second time.
    w->out = nullptr;
    delete w;
    return ok ? ERR_NONE : ERR_WRITE;
}

void DropAVIWriter(AVIWriter* w) { delete w; }  // closing the file without a commit drops it

}  // namespace tb::anim
