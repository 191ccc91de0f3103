// CDXL files: fixed-size chunks, each a 32-byte header, a 12-bit palette, a
// picture in bitplanes (palette, HAM6 or HAM8) and optional 8-bit mono sound.
#pragma once

#include <cstdint>
#include <memory>

#include "anim/video/video_source.h"

namespace tb::anim {

// The size of the header at the start of every chunk.
inline constexpr size_t kCDXLHeaderSize = 32;

// The fields of a chunk header.
struct CDXLHeader {
    uint8_t type = 0;
    uint8_t info = 0;
    uint32_t chunkSize = 0;
    uint32_t previousSize = 0;
    uint32_t frame = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t planes = 0;
    uint16_t paletteBytes = 0;
    uint16_t soundBytes = 0;
};

// Parses 32 header bytes (no checks).
CDXLHeader ParseCDXLHeader(const uint8_t* b);

// Bytes of picture data of a header: planes x rowBytes x height.
size_t CDXLVideoBytes(const CDXLHeader& h);

// True when the header describes a chunk that fits its own size: type 1,
// width and height at least 1, 1 to 8 planes, an even palette of at most 256
// entries, and header + palette + picture + sound within the chunk size.
bool CDXLHeaderValid(const CDXLHeader& h);

// Frames per second of a chunk size (the data rates of single, double and
// quad speed drives); 0 for a chunk size of 0.
double CDXLFramesPerSecond(uint32_t chunkSize);

// Opens a CDXL file (file adapters and seek emulation allowed). Null when
// the file is not a fixed-size CDXL; info is filled on success.
std::unique_ptr<VideoSource> OpenCDXL(const char* path, const char* adapters, VideoInfo* info);

}  // namespace tb::anim
