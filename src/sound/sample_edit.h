// Building and saving samples: mixing sources into a new sample, inserting
// one sample into another, the values of a sample as numbers, and the RIFF
// WAVE writer.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "sound/sample_buffer.h"
#include "sound/script_stream.h"

namespace tb::sound {

struct MixSource {
    const SampleBuffer* sample = nullptr;
    double pitch = 0;       // playing rate of this source
    double offset = 0;      // starting source frame (fractional allowed)
    double threshold = 0;   // output frame before which it is silent
    int64_t length = -1;    // frames to mix, -1 = unlimited
    bool loop = true;
    double scale = 1.0;
};

// Mixes the sources at 24 bits into frames frames of scriptFormat (MONO8 0,
// MONO16 1, STEREO8 2, STEREO16 3), clamped; the result is in the layout of
// the format's PCM code (8-bit signed, 16-bit native). ERR_MEM.
ErrorCode MixSamples(const std::vector<MixSource>& sources, uint32_t frames, uint32_t rate,
                                  int32_t scriptFormat, std::vector<uint8_t>* out);

// A new buffer holding dest's frames before position, frames frames of
// source converted to dest's format (range options apply), then the rest of
// dest. ERR_MEM, ERR_SMPRANGE.
ErrorCode InsertSampleData(const SampleBuffer& source, SampleBuffer* dest, uint32_t position,
                                        uint32_t frames, const RangeOptions& options);

// One number per value: 8-bit as -128..127, 16-bit in native order.
std::vector<int32_t> SampleValues(const SampleBuffer& sample);

// The WAVE file of a sample played at pitch: 8-bit unsigned, 16-bit
// little-endian, data padded with zeros to a multiple of 4 while the data
// chunk gives the unpadded size.
ErrorCode BuildWaveFile(const SampleBuffer& sample, uint32_t pitch, std::vector<uint8_t>* out);
// Writes it through the file layer. ERR_WRITEFILE (path as argument),
// ERR_WRITE, ERR_CLOSEFILE, ERR_MEM.
ErrorCode SaveWaveFile(const char* path, const SampleBuffer& sample, uint32_t pitch);

}  // namespace tb::sound
