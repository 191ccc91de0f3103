// Packed files: a 4-byte magic ("TBPK" for script files, "TBZ\0" for packed
// applets), 4 reserved bytes, then one zlib stream of the whole content.
// And the linked-applet block that tells start-up whether an applet was
// appended to the executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error_codes.h"

namespace tb::platform {

inline constexpr char kPackedScriptMagic[4] = {'T', 'B', 'P', 'K'};
inline constexpr char kPackedAppletMagic[4] = {'T', 'B', 'Z', '\0'};
inline constexpr size_t kPackedHeaderSize = 8;

// The byte every character of an applet's scrambled include record is
// combined with (the applet builder writes them, the loader reads them).
inline constexpr uint8_t kIncludeScrambleMask = 0x5A;

// Inflates the packed file at sourceOffset of source into destination, or,
// when memory is given, into memory[0..memorySize) (stopping as soon as it is
// full, which counts as success). unpackedSize receives the bytes produced,
// packedSize 8 + the compressed bytes the stream took. Returns 0 or
// ERR_READFILE / ERR_WRITEFILE (path as error argument), ERR_READ, ERR_WRITE,
// ERR_PAKFORMAT, ERR_MEM or a zlib error (ERR_ZLIBDATA for a cut-off stream).
ErrorCode UnpackFile(const char magic[4], const char* source, const char* destination,
                     uint64_t sourceOffset, uint64_t* unpackedSize, uint64_t* packedSize,
                     uint8_t* memory, size_t memorySize);

// Deflates the whole of source into a new packed file at destination;
// packedSize receives the size of that file, header included.
ErrorCode PackFile(const char magic[4], const char* source, const char* destination,
                   uint64_t* packedSize);

// Deflates data[0..size) into *packed, which then holds the whole packed
// file as PackFile writes it. Returns 0, ERR_MEM or a zlib error (with
// *packed empty).
ErrorCode PackMemory(const char magic[4], const uint8_t* data, size_t size, std::vector<uint8_t>* packed);

// zlib result (-6..-1) -> ERR_ code; a dictionary request is a data error.
ErrorCode ZlibError(int zlibResult);

// The linked-applet block. Offset 32 holds the big-endian file offset of an
// applet appended to the executable, 0xDEADC0DE when there is none.
inline constexpr uint32_t kNoLinkedApplet = 0xDEADC0DE;
inline constexpr size_t kLinkedBlockSize = 420;
inline constexpr size_t kLinkedBlockOffsetField = 32;
inline constexpr uint8_t kLinkedBlockMarkerA[8] = {0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A};
inline constexpr size_t kLinkedBlockMarkerAAt = 36;
inline constexpr uint8_t kLinkedBlockMarkerB[12] = {0xDE, 0xAD, 0xBE, 0xEF, 0xFE, 0xED,
                                                    0xF0, 0x0D, 0xBE, 0xEF, 0xF0, 0x0D};
inline constexpr size_t kLinkedBlockMarkerBAt = 304;

// The offset field as stored in this executable.
uint32_t LinkedAppletOffset();
// True (and the offset) when an applet is linked into the executable.
bool HasLinkedApplet(uint32_t* offset);

}  // namespace tb::platform
