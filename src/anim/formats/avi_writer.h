// Writes AVI files frame by frame in the OpenDML layout: a Motion JPEG
// video stream and a silent 16-bit stereo PCM stream, an "idx1" index for
// the first RIFF part, standard indexes ("ix00", "ix01") of up to 2044
// entries filled in place, super indexes in the stream headers, and further
// "AVIX" parts past 1,000,000,000 bytes (then every 2,000,000,000). Memory
// stays constant however long the file grows.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::anim {

struct AVIWriter;

// Where the writer starts new index chunks and parts. The defaults are the
// file format's; tests lower them to reach the boundaries quickly.
struct AVIWriterLimits {
    uint64_t firstPartBytes = 1000000000;  // a new part once the first grows past this
    uint64_t partBytes = 2000000000;       // ... and every later one
    uint32_t entriesPerIndexChunk = 2044;  // at most 2044
    uint32_t superIndexEntries = 1022;     // at most 1022
};

// fps 1 to 1000 (else ERR_WRONGUSAGE), width and height 1 to 65500,
// quality 0 to 100. title: the INAM text (nullptr: the file part of path).
// Returns 0, ERR_WRONGUSAGE, ERR_WRITEFILE (path as the error argument) or
// ERR_MEM.
[[nodiscard]] ErrorCode OpenAVIWriter(const char* path, int32_t fps, int32_t width, int32_t height, int32_t quality,
                                     const char* title, AVIWriter** out, const AVIWriterLimits* limits = nullptr);

// Appends one audio and one video chunk. pixels: bitmapWidth x bitmapHeight
// words 0xAARRGGBB (scaled to the file's size when they differ), or nullptr
// to repeat the previous frame. Returns 0, ERR_MEM, ERR_WRITE, or
// ERR_WRONGUSAGE when the index has no room for another frame (about two
// million frames); a refused frame leaves the file as it was.
[[nodiscard]] ErrorCode WriteAVIFrame(AVIWriter* writer, const uint32_t* pixels, int32_t bitmapWidth,
                                     int32_t bitmapHeight);

// Completes every size and index, rewrites the header and frees the
// writer. Returns 0 or ERR_WRITE.
ErrorCode CloseAVIWriter(AVIWriter* writer);
// Frees the writer without keeping its file: the target stays as it was.
void DropAVIWriter(AVIWriter* writer);

// Audio timing of a frame rate: the sample rate (the largest value up to
// 44100 that the frames per second divide) and samples per frame.
void AVIAudioTiming(int32_t fps, int32_t* usPerFrame, int32_t* audioRate, int32_t* samplesPerFrame);

}  // namespace tb::anim
