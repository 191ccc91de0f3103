/*
 * Converts between PCM format codes and layouts, and creates, copies and refills whole samples in
 * memory. MakeSampleBuffer brings signed 8-bit input to the unsigned form that buffers hold, and
 * derives the buffer's layout fields from the format code. ReplaceSampleData later swaps the data
 * but keeps that layout.
 */
#include "sound/sample_buffer.h"

#include <new>

#include "common/error_codes.h"

namespace tb::sound {

uint32_t BytesPerFrame(int32_t formatCode) {
    // Indexed by format code, so the order must follow PcmFormat.
    static const uint8_t kBytes[6] = {1, 2, 1, 2, 2, 4};
    return formatCode >= 0 && formatCode <= 5 ? kBytes[formatCode] : 0;
}

// The signed flag matters only at 8 bits. Any channel count other than 2 is treated as mono.
int32_t GetSampleFormatCode(const PcmLayout& layout) {
    const bool stereo = layout.channels == 2;
    if (layout.bits == 8) {
        const bool isSigned = (layout.flags & kPcmSigned) != 0;
        if (stereo) return isSigned ? kPcmS8Stereo : kPcmU8Stereo;
        return isSigned ? kPcmS8Mono : kPcmU8Mono;
    }
    if (layout.bits == 16) return stereo ? kPcm16Stereo : kPcm16Mono;
    return -1;
}

PcmLayout LayoutOfFormat(int32_t code, bool bigEndian) {
    PcmLayout l;
    l.bits = Is16BitFormat(code) ? 16 : 8;
    l.channels = IsStereoFormat(code) ? 2 : 1;
    // A code outside 0 to 5 comes out as unsigned 8-bit mono with 0 bytes per frame; that 0 is the
    // only sign of it.
    l.bytesPerFrame = BytesPerFrame(code);
    if (code == kPcmS8Mono || code == kPcmS8Stereo || Is16BitFormat(code)) l.flags |= kPcmSigned;
    if (Is16BitFormat(code) && bigEndian) l.flags |= kPcmBigEndian;
    return l;
}

ErrorCode MakeSampleBuffer(std::vector<uint8_t> data, uint32_t frames, uint32_t rate,
                          int32_t formatCode, SampleBufferPtr* out, int32_t* outCode) {
    if (formatCode < 2 || formatCode > 5) return ERR_WRONGUSAGE;
    const uint32_t bpf = BytesPerFrame(formatCode);
    // For example, 100 frames of 16-bit stereo need exactly 400 bytes.
    if (data.size() != size_t(frames) * bpf) return ERR_WRONGUSAGE;
    auto s = std::unique_ptr<SampleBuffer>(new (std::nothrow) SampleBuffer);
    if (!s) return ERR_MEM;
    int32_t code = formatCode;
    if (formatCode == kPcmS8Mono || formatCode == kPcmS8Stereo) {
        // Adding 128 modulo 256 shifts the range: -128 becomes 0, 0 becomes 128 and 127 becomes
        // 255. The frame size stays the same.
        for (uint8_t& b : data) b = uint8_t(b + 128);
        code = formatCode == kPcmS8Mono ? kPcmU8Mono : kPcmU8Stereo;
        s->bits = 8;
        s->flags = 0;
    } else {
        s->bits = 16;
        s->flags = kPcmSigned;
    }
    s->channels = IsStereoFormat(formatCode) ? 2 : 1;
    s->bytesPerFrame = bpf;
    s->frames = frames;
    s->rate = rate;
    s->formatCode = uint32_t(code);
    s->data = std::move(data);
    *out = std::move(s);
    if (outCode) *outCode = code;
    return ERR_NONE;
}

ErrorCode CopySampleBuffer(const SampleBuffer& sample, SampleBufferPtr* out) {
    // Copying the data can throw; *out is assigned only after the copy has succeeded.
    try {
        auto s = std::make_unique<SampleBuffer>(sample);
        *out = std::move(s);
        return ERR_NONE;
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
}

// Bits, channels, flags and format code stay as they are, so the new data must already be in the
// sample's format. Nothing here checks that.
void ReplaceSampleData(SampleBuffer* sample, int32_t, std::vector<uint8_t> data, uint32_t frames,
                       uint32_t rate) {
    sample->data = std::move(data);
    sample->frames = frames;
    sample->rate = rate;
}

int32_t FramesToMs(uint32_t frames, uint32_t pitch) {
    if (pitch == 0) return 0;
    const double ms = double(frames) / double(pitch) * 1000.0;
    // 22050 frames at 44100 give 500. Results too large for 32 bits stop at INT32_MAX, as
    // converting them would be undefined.
    return ms >= 2147483647.0 ? INT32_MAX : int32_t(ms);
}

}  // namespace tb::sound
