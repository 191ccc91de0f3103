// IFF ILBM pictures: the reader of the inbuilt image loader, the writer of
// saved pictures (24 planes, ByteRun1), and the bitplane helpers that the IFF
// ANIM and CDXL readers share.
//
// Plane buffers: a row of one plane is ILBMRowBytes(width) bytes. For 1 to 8
// planes the buffer is plane-major (plane p at p * height * rowBytes, row r
// of it at + r * rowBytes); for more planes it is in file order (row r at
// r * depth * rowBytes, plane p of it at + p * rowBytes). Within a byte the
// leftmost pixel is bit 7.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"

namespace tb::platform {
struct FileHandle;
}

namespace tb::image {

// ((width + 15) >> 4) * 2: one plane row, padded to 16 pixels.
inline size_t ILBMRowBytes(size_t width) { return ((width + 15) >> 4) * 2; }

// Slides a four-byte window over the stream from the current position. At
// the end of the file the search starts once more at offset 12 (behind
// "FORM", its size and "ILBM"); meeting "BODY" while another tag is
// searched counts like that end, and the second such event ends the search.
// Returns 1 with the stream just behind the tag (at the chunk's size), else 0.
int FindIFFChunk(platform::FileHandle* fh, const char* tag);

// Reads an ILBM picture from the start of the stream. paletteIn (256 entries
// 0x00RRGGBB, or nullptr) replaces the file's first colours up to its first
// entry -1. keyIn (a colour or -1), mode1 and mode2 (the picture's own
// transparency is asked for) choose the key colour as the loader wants it.
// Out: width, height; unless sizeOnly, pixels 0x00RRGGBB (malloc, release
// with free), keyOut (-1 or the colour that stands for transparency), and
// when paletteOut is given and the picture has a palette (1 to 8 planes, not
// hold-and-modify) a malloc copy of its 256 entries, else nullptr there.
// Returns 0, ERR_MEM or ERR_LOADPICTURE2.
ErrorCode ReadILBM(platform::FileHandle* fh, bool sizeOnly, const uint32_t* paletteIn, int32_t keyIn, bool mode1,
                   bool mode2, int32_t* keyOut, int32_t* width, int32_t* height, uint32_t** pixels,
                   uint32_t** paletteOut);

// Body rows into a plane buffer; with masking 1 each row's mask row is read
// and dropped. Raw: plane-major up to 8 planes, file order above. ByteRun1:
// always plane-major; a count that passes the end of a row is corrupt.
// Return 1, or 0 on a short read or a corrupt row.
int ReadILBMRowsRaw(platform::FileHandle* fh, uint8_t* planes, int32_t width, int32_t height, int32_t depth,
                    int32_t masking);
int ReadILBMRowsByteRun1(platform::FileHandle* fh, uint8_t* planes, int32_t width, int32_t height, int32_t depth,
                         int32_t masking);

// Hold-and-modify chunky values to 0x00RRGGBB; each row starts from black.
// HAM6 uses 6 bits of each value (palette index below 16), HAM8 8 bits
// (palette index below 64).
void DecodeHAM6Rows(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height);
void DecodeHAM8Rows(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height);

// Depth 1 to 8: writes every pixel's index, bit p from plane p, into out
// (one byte per pixel, rows width bytes apart; the bits above depth are 0). Depth 24 (file
// order planes): four bytes {0, planes 0-7, 8-15, 16-23} per pixel, plane k
// giving bit k % 8, rows outStride bytes apart. Other depths write nothing.
void PlanarToChunky(const uint8_t* planes, int32_t width, int32_t height, int32_t depth, size_t rowBytes,
                    uint8_t* out, size_t outStride);

// out[i] = palette[chunky[i]] for width * height pixels.
void PaletteToRGBRows(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height);

// Writes pixels 0xAARRGGBB (alpha dropped) as a 24-plane ByteRun1 ILBM.
// Returns 0, ERR_WRITEFILE (the path is the error argument), ERR_MEM,
// ERR_WRITE (also for a size beyond 65535, before any file is made) or
// ERR_CLOSEFILE; a partly written file stays on disk.
ErrorCode WriteILBM(const char* path, const uint32_t* pixels, int32_t width, int32_t height);

}  // namespace tb::image
