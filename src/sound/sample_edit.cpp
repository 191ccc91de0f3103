/*
 * Mixes samples, inserts one into another, lists their values and writes them as WAVE files.
 * Mixing brings source values to a common 24-bit scale before adding them, so sources of different
 * depth can be combined, and reduces the sum to the output format at the end. Inserting builds the
 * new data aside and replaces the destination last. Saving lays out the whole file in memory
 * before the path is opened.
 */
#include "sound/sample_edit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/stream.h"
#include "platform/files/whole_file.h"

namespace tb::sound {

namespace {

// A source value at 24 bits.
int32_t Value24(const SampleBuffer& s, uint64_t frame, uint32_t channel) {
    // The channel is limited to those present, so asking a mono sample for channel 1 yields its
    // only channel.
    const uint32_t chans = s.channels == 2 ? 2 : 1;
    const uint32_t ch = std::min(channel, chans - 1);
    if (s.bits == 16) {
        const uint8_t* p = s.data.data() + (frame * chans + ch) * 2;
        const uint16_t raw = (s.flags & kPcmBigEndian) ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        // 16-bit values are scaled by 256 and 8-bit ones by 65536, so both fill the same range:
        // 32767 becomes 8388352 and an 8-bit -128 becomes -8388608. Unsigned bytes are first
        // centred on 128.
        return int32_t(int16_t(raw)) * 256;
    }
    const uint8_t v = s.data[frame * chans + ch];
    if (s.flags & kPcmSigned) return int32_t(int8_t(v)) * 65536;
    return (int32_t(v) - 128) * 65536;
}

}  // namespace

ErrorCode MixSamples(const std::vector<MixSource>& sources, uint32_t frames, uint32_t rate, int32_t scriptFormat,
                    std::vector<uint8_t>* out) {
    const int32_t code = ScriptFormatToCode(scriptFormat);
    // A rate of 0 must be refused because the steps below divide by it.
    if (code < 0 || rate == 0) return ERR_WRONGUSAGE;
    const uint32_t bpf = BytesPerFrame(code);
    size_t bytes;
    if (!CheckedMul(frames, bpf, &bytes)) return ERR_MEM;
    try {
        out->assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // pos is the place in the source in source frames, step how far it moves per output frame, and
    // mixed how many output frames the source has contributed to. A pitch of 22050 mixed at 44100
    // gives a step of 0.5, so each source frame is used twice.
    struct State {
        double pos;
        double step;
        int64_t mixed = 0;
    };
    std::vector<State> st;
    st.reserve(sources.size());
    for (const MixSource& m : sources) st.push_back({m.offset, m.pitch / double(rate)});
    uint8_t* o = out->data();
    for (uint32_t i = 0; i < frames; ++i) {
        int64_t left = 0, right = 0;
        for (size_t k = 0; k < sources.size(); ++k) {
            const MixSource& m = sources[k];
            State& s = st[k];
            // Before its threshold, counted in output frames, a source does not advance, so it
            // starts late from its offset instead of having its beginning cut off.
            if (double(i) < m.threshold) continue;
            // A negative length means no limit.
            if (m.length >= 0 && s.mixed >= m.length) continue;
            const uint32_t n = m.sample->frames;
            if (n == 0) continue;
            // Takes the frame at or below the position, without interpolating between neighbours.
            double whole = std::floor(s.pos);
            if (whole >= double(n)) {
                if (!m.loop) {
                    s.pos += s.step;
                    continue;
                }
                // Only the index wraps; pos itself keeps growing. With 100 frames, a position of
                // 250.5 reads frame 50.
                whole = std::fmod(whole, double(n));
            }
            const uint64_t p = uint64_t(whole);
            int64_t l = Value24(*m.sample, p, 0);
            int64_t r = m.sample->channels == 2 ? Value24(*m.sample, p, 1) : l;
            if (m.scale != 1.0) {
                l = int64_t(double(l) * m.scale);
                r = int64_t(double(r) * m.scale);
            }
            left += l;
            right += r;
            s.pos += s.step;
            ++s.mixed;
        }
        // Clamped once after all sources are added, so loud sources that cancel each other out are
        // not clipped on the way. The 64-bit sums leave room for many sources.
        left = std::clamp<int64_t>(left, -8388608, 8388607);
        right = std::clamp<int64_t>(right, -8388608, 8388607);
        // Mono outputs average both sides, so their shifts are one bit larger than the stereo
        // ones: 17 against 16 for 8 bits, 9 against 8 for 16 bits. Two sides at 8388607 give 127
        // or 32767. The 8-bit results are signed.
        switch (scriptFormat) {
        case 0: *o++ = uint8_t(int8_t((left + right) >> 17)); break;
        case 2:
            *o++ = uint8_t(int8_t(left >> 16));
            *o++ = uint8_t(int8_t(right >> 16));
            break;
        case 1: {
            const int16_t v = int16_t((left + right) >> 9);
            std::memcpy(o, &v, 2);
            o += 2;
            break;
        }
        default: {
            const int16_t a = int16_t(left >> 8), b = int16_t(right >> 8);
            std::memcpy(o, &a, 2);
            std::memcpy(o + 2, &b, 2);
            o += 4;
            break;
        }
        }
    }
    return ERR_NONE;
}

ErrorCode InsertSampleData(const SampleBuffer& source, SampleBuffer* dest, uint32_t position, uint32_t frames,
                          const RangeOptions& options) {
    // A position beyond the end appends.
    position = std::min(position, dest->frames);
    const uint32_t bpf = dest->bytesPerFrame;
    uint64_t total = uint64_t(frames) + dest->frames;
    if (total > UINT32_MAX) return ERR_MEM;
    size_t bytes;
    if (!CheckedMul(size_t(total), bpf, &bytes)) return ERR_MEM;
    // dest is not touched until the new data is complete, so an error leaves it unchanged, and
    // source may even be the same sample as dest.
    std::vector<uint8_t> data;
    try {
        data.resize(bytes);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    const size_t before = size_t(position) * bpf;
    // An empty sample's vector may hold no storage at all: copies of no
    // bytes are skipped, never made from or to a null pointer.
    if (before) std::memcpy(data.data(), dest->data.data(), before);
    RangeSource src{source.data.data(), int32_t(source.formatCode), (source.flags & kPcmBigEndian) != 0,
                    source.frames};
    // 8-bit destinations hold unsigned data; 16-bit ones are written in
    // native order and keep the destination's byte order.
    if (ErrorCode err = SampleRangeCopy(src, options, data.data() + before, dest->bits, false, dest->channels, frames))
        return err;
    if (dest->bits == 16 && (dest->flags & kPcmBigEndian)) {
        uint8_t* p = data.data() + before;
        // Only the inserted part is swapped; the parts copied from dest are already in its byte
        // order.
        for (size_t i = 0; i + 1 < size_t(frames) * bpf; i += 2) std::swap(p[i], p[i + 1]);
    }
    // Moves the old tail behind the insertion. With 10 frames of 4 bytes, 3 frames inserted at
    // position 4 put the 24 tail bytes at offset 28, for 52 bytes in all.
    if (dest->data.size() > before)
        std::memcpy(data.data() + before + size_t(frames) * bpf, dest->data.data() + before,
                    dest->data.size() - before);
    dest->data = std::move(data);
    dest->frames = uint32_t(total);
    return ERR_NONE;
}

// Values keep the sample's own depth and interleaved order. Unsigned 8-bit data is centred, so a
// stored 128 is returned as 0.
std::vector<int32_t> SampleValues(const SampleBuffer& s) {
    const size_t values = size_t(s.frames) * (s.channels == 2 ? 2 : 1);
    std::vector<int32_t> out(values);
    for (size_t i = 0; i < values; ++i) {
        if (s.bits == 16) {
            const uint8_t* p = s.data.data() + 2 * i;
            const uint16_t raw = (s.flags & kPcmBigEndian) ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
            out[i] = int16_t(raw);
        } else {
            out[i] = (s.flags & kPcmSigned) ? int32_t(int8_t(s.data[i])) : int32_t(s.data[i]) - 128;
        }
    }
    return out;
}

ErrorCode BuildWaveFile(const SampleBuffer& s, uint32_t pitch, std::vector<uint8_t>* out) {
    const size_t size = s.data.size();
    // Leaves room for padding and header, so the 32-bit size fields below cannot wrap.
    if (size > UINT32_MAX - 64) return ERR_MEM;
    // Rounds the data up to a multiple of 4 with zero bytes. For 5 data bytes the file has 52
    // bytes: the RIFF size is 44, which leaves out the first 8 bytes, and the data size stays 5.
    const size_t padded = (size + 3) & ~size_t(3);
    const uint32_t channels = IsStereoFormat(int32_t(s.formatCode)) ? 2 : 1;
    const uint32_t bits = Is16BitFormat(int32_t(s.formatCode)) ? 16 : 8;
    const uint32_t bpf = channels * bits / 8;
    try {
        out->assign(44 + padded, 0);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    uint8_t* p = out->data();
    // Writes byte by byte, so the header is little-endian whatever the host's order.
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
    };
    auto le16 = [&](size_t at, uint32_t v) {
        p[at] = uint8_t(v);
        p[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(p, "RIFF", 4);
    le32(4, uint32_t(padded + 36));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    le32(16, 16);
    le16(20, 1);
    le16(22, channels);
    le32(24, pitch);
    // Bytes per second: 44100 Hz in 16-bit stereo gives 176400.
    le32(28, pitch * bpf);
    le16(32, bpf);
    le16(34, bits);
    std::memcpy(p + 36, "data", 4);
    le32(40, uint32_t(size));
    uint8_t* d = p + 44;
    if (size) std::memcpy(d, s.data.data(), size);
    // WAVE stores 8-bit data unsigned and 16-bit data little-endian. The conversion works on the
    // copy in the output, so the sample itself is unchanged.
    if (bits == 8 && (s.flags & kPcmSigned)) {
        for (size_t i = 0; i < size; ++i) d[i] = uint8_t(d[i] + 128);
    } else if (bits == 16 && (s.flags & kPcmBigEndian)) {
        for (size_t i = 0; i + 1 < size; i += 2) std::swap(d[i], d[i + 1]);
    }
    return ERR_NONE;
}

ErrorCode SaveWaveFile(const char* path, const SampleBuffer& sample, uint32_t pitch) {
    std::vector<uint8_t> bytes;
    if (ErrorCode err = BuildWaveFile(sample, pitch, &bytes)) return err;
    platform::FileHandle* fh = platform::FileOpen(path, platform::kFileWrite | platform::kFileReplace | platform::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetErrorArg(path ? path : "");
        return ERR_WRITEFILE;
    }
    const size_t n = platform::FileWrite(fh, bytes.data(), bytes.size());
    // A short write closes the file without committing it; only complete data reaches FileCommit,
    // whose result of 0 is reported as a failed close.
    if (n != bytes.size()) {
        platform::FileClose(fh);
        return ERR_WRITE;
    }
    const int closed = platform::FileCommit(fh);
    if (closed == 0) return ERR_CLOSEFILE;
    return ERR_NONE;
}

}  // namespace tb::sound
