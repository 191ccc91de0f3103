// Sound files built byte by byte for the reader tests, including broken
// variants that no tool writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tb::test {

// Builds IFF and RIFF/WAVE files in memory as strings. The Put helpers append integers byte by
// byte in a fixed order, big-endian for IFF and little-endian for WAVE, whatever the host uses.
// The chunk helpers return pieces that MakeIff and MakeRiff wrap in an outer header whose size is
// counted from the bytes really there. Declared chunk lengths can differ from the data, which is
// how tests get files that lie about their contents.
inline void PutBE32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(char(v >> (i * 8)));
}
inline void PutBE16(std::string& s, uint32_t v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v));
}
inline void PutLE32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (i * 8)));
}
inline void PutLE16(std::string& s, uint32_t v) {
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}

struct IffChunk {
    std::string id;
    std::string data;
    int64_t declared = -1;  // a length other than data.size()
};

// FORM <type> with a VHDR (length vhdrLength, rate, compression) and chunks.
inline std::string MakeIff(const std::string& type, uint32_t rate, const std::vector<IffChunk>& chunks,
                           uint32_t vhdrLength = 20, uint8_t compression = 0) {
    // The 20 bytes of VHDR fields are written in full whatever vhdrLength says, so a length of 18
    // makes the header disagree with its contents.
    std::string body = type;
    body += "VHDR";
    PutBE32(body, vhdrLength);
    PutBE32(body, 0);
    PutBE32(body, 0);
    PutBE32(body, 0);
    PutBE16(body, rate);
    body.push_back(1);
    body.push_back(char(compression));
    PutBE32(body, 0x10000);
    for (const IffChunk& c : chunks) {
        body += c.id;
        PutBE32(body, c.declared >= 0 ? uint32_t(c.declared) : uint32_t(c.data.size()));
        body += c.data;
        // Padding goes by the real size, not the declared one: three bytes get one pad byte, and
        // six get none.
        if (c.data.size() & 1) body.push_back(0);
    }
    std::string out = "FORM";
    PutBE32(out, uint32_t(body.size()));
    return out + body;
}

inline IffChunk Chan(uint32_t value) {
    std::string d;
    PutBE32(d, value);
    return {"CHAN", d};
}

// A "fmt " chunk of the given length (16 is the valid one).
inline std::string WaveFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t length = 16) {
    std::string f = "fmt ";
    PutLE32(f, length);
    PutLE16(f, tag);
    PutLE16(f, channels);
    PutLE32(f, rate);
    // Two 16-bit channels at 8000 give 8000 * 2 * 16 / 8 = 32000 bytes a second and 4 bytes a
    // frame.
    PutLE32(f, rate * channels * bits / 8);
    PutLE16(f, channels * bits / 8);
    PutLE16(f, bits);
    for (uint32_t i = 16; i < length; ++i) f.push_back(0);
    return f;
}

inline std::string WaveData(const std::string& pcm, int64_t declared = -1) {
    std::string d = "data";
    PutLE32(d, declared >= 0 ? uint32_t(declared) : uint32_t(pcm.size()));
    d += pcm;
    if (pcm.size() & 1) d.push_back(0);
    return d;
}

inline std::string MakeRiff(const std::string& chunks) {
    std::string out = "RIFF";
    // The extra 4 counts the WAVE tag, which lies inside the RIFF size.
    PutLE32(out, uint32_t(chunks.size() + 4));
    return out + "WAVE" + chunks;
}

// The headers take 12 + 24 + 8 = 44 bytes, so the samples start at offset 44.
inline std::string MakeWave(uint16_t channels, uint32_t rate, uint16_t bits, const std::string& pcm) {
    return MakeRiff(WaveFmt(1, channels, rate, bits) + WaveData(pcm));
}

}  // namespace tb::test
