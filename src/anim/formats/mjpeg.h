// Motion JPEG frames as AVI files carry them: the APP0 identifier "AVI1"
// in place of "JFIF", and often no Huffman tables (the decoder is then to
// use the typical tables of the JPEG standard, Annex K.3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tb::anim {

// The DHT segment with the four typical tables: marker, length 418, the
// luminance and chrominance DC and AC tables; 420 bytes in all.
inline constexpr size_t kStandardDHTSize = 420;
extern const uint8_t kStandardDHT[kStandardDHTSize];

// Turns a Motion JPEG frame into a JPEG a plain decoder reads: the frame
// must start with SOI; the standard tables are inserted before SOS when no
// DHT segment precedes it, and "AVI1" at offset 6 becomes "JFIF". `out` is
// sized from the frame (size + the tables). False for a frame that does not
// start with SOI or has no SOS.
[[nodiscard]] bool PrepareMJPEGFrame(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

// The other way, for writing: "JFIF" at offset 6 becomes "AVI1".
void MarkAVI1(uint8_t* data, size_t size);

}  // namespace tb::anim
