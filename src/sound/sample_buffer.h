// PCM format codes and whole samples held in memory.
//
// Format codes (bytes per frame in brackets): 0 8-bit unsigned mono [1],
// 1 8-bit unsigned stereo [2], 2 8-bit signed mono [1], 3 8-bit signed
// stereo [2], 4 16-bit mono [2], 5 16-bit stereo [4]. 16-bit data is always
// signed; flags bit 0 marks it big-endian. A SampleBuffer holds 8-bit data
// unsigned (codes 0 and 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/error_codes.h"

namespace tb::sound {

enum PcmFlags : uint32_t { kPcmBigEndian = 1, kPcmSigned = 2 };

enum PcmFormat : int32_t {
    kPcmU8Mono = 0,
    kPcmU8Stereo = 1,
    kPcmS8Mono = 2,
    kPcmS8Stereo = 3,
    kPcm16Mono = 4,
    kPcm16Stereo = 5,
};

// The layout of PCM data: what ConfigureAlsaPcm and the converters need.
struct PcmLayout {
    uint32_t bits = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channels = 0;
    uint32_t flags = 0;
};

// Bytes of one frame of a format code; 0 for codes outside 0..5.
uint32_t BytesPerFrame(int32_t formatCode);
// The format code of a layout; -1 for bit depths other than 8 and 16.
int32_t GetSampleFormatCode(const PcmLayout& layout);
// The layout a format code stands for (16-bit: signed, little-endian unless
// bigEndian).
PcmLayout LayoutOfFormat(int32_t formatCode, bool bigEndian = false);
inline bool IsStereoFormat(int32_t code) { return code == 1 || code == 3 || code == 5; }
inline bool Is16BitFormat(int32_t code) { return code == 4 || code == 5; }

struct SampleBuffer {
    std::vector<uint8_t> data;  // interleaved PCM, frames * bytesPerFrame bytes
    uint32_t bits = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channels = 0;
    uint32_t flags = 0;
    uint32_t frames = 0;
    uint32_t reserved = 0;
    uint32_t formatCode = 0;
    uint32_t rate = 0;

    PcmLayout Layout() const { return {bits, bytesPerFrame, channels, flags}; }
    size_t Bytes() const { return data.size(); }
};

using SampleBufferPtr = std::unique_ptr<SampleBuffer>;

// Wraps caller data (adopted) of codes 2 to 5 into a buffer: 8-bit signed
// data is made unsigned. The data must hold frames whole frames. The
// resulting code (0, 1, 4 or 5) goes to *outCode. ERR_WRONGUSAGE for other
// codes or a size that does not match.
ErrorCode MakeSampleBuffer(std::vector<uint8_t> data, uint32_t frames, uint32_t rate,
                                        int32_t formatCode, SampleBufferPtr* out, int32_t* outCode);
// A copy with its own data; ERR_MEM.
ErrorCode CopySampleBuffer(const SampleBuffer& sample, SampleBufferPtr* out);
// Takes new data, frame count and rate (the format code is not used).
void ReplaceSampleData(SampleBuffer* sample, int32_t formatCode, std::vector<uint8_t> data,
                       uint32_t frames, uint32_t rate);

// Milliseconds of one pass through frames at pitch, truncated; 0 for pitch 0.
int32_t FramesToMs(uint32_t frames, uint32_t pitch);

}  // namespace tb::sound
