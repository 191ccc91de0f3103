// PNG in memory for clipboard images (libpng).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tb::platform {

// ARGB pixels (alpha in the top byte) of width x height. withAlpha writes an
// RGBA image, else RGB. false on failure.
bool EncodeClipboardPng(const uint32_t* argb, int32_t width, int32_t height, bool withAlpha,
                        std::vector<uint8_t>* out);

// Decodes into ARGB; *hasAlpha when the image carries transparency. Images
// above 16384 pixels on a side are refused. false on any error.
bool DecodeClipboardPng(const uint8_t* data, size_t size, std::vector<uint32_t>* argb, int32_t* width,
                        int32_t* height, bool* hasAlpha);

}  // namespace tb::platform
