// RIFF AVI builders and patchers of the AVI tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anim_fixtures.h"
#include "support/test_support.h"

namespace tb::test::anim {

inline std::string RiffChunk(const std::string& id, const std::string& body) {
    std::string s = id;
    PutLE(s, uint32_t(body.size()), 4);
    s += body;
    if (body.size() & 1) s += '\0';
    return s;
}
inline std::string RiffList(const std::string& type, const std::string& body) { return RiffChunk("LIST", type + body); }

// A minimal AVI with one video stream of Motion JPEG frames (or raw BGR
// frames with handler "DIB "), and an idx1 index with movi-relative
// offsets.
inline std::string BuildAvi(int32_t w, int32_t h, const std::vector<std::string>& frames, bool mjpeg) {
    std::string avih;
    for (uint32_t v : {40000u, 0u, 0u, 0x10u, uint32_t(frames.size()), 0u, 1u, 0u, uint32_t(w), uint32_t(h), 0u, 0u,
                       0u, 0u})
        PutLE(avih, v, 4);
    std::string strh = "vids";
    strh += mjpeg ? "MJPG" : "DIB ";
    for (uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, uint32_t(frames.size()), 0u, 0xFFFFFFFFu, 0u}) PutLE(strh, v, 4);
    PutLE(strh, 0, 4);
    PutLE(strh, uint32_t(w) | uint32_t(h) << 16, 4);
    std::string strf;
    PutLE(strf, 40, 4);
    PutLE(strf, uint32_t(w), 4);
    PutLE(strf, uint32_t(h), 4);
    PutLE(strf, 1, 2);
    PutLE(strf, 24, 2);
    strf += mjpeg ? "MJPG" : std::string(4, '\0');
    PutLE(strf, uint32_t(w * h * 3), 4);
    strf += std::string(16, '\0');
    std::string hdrl = RiffList("hdrl", RiffChunk("avih", avih) + RiffList("strl", RiffChunk("strh", strh) + RiffChunk("strf", strf)));
    std::string movi, idx1;
    for (const std::string& f : frames) {
        idx1 += "00dc";
        PutLE(idx1, 0x10, 4);
        PutLE(idx1, uint32_t(4 + movi.size()), 4);
        PutLE(idx1, uint32_t(f.size()), 4);
        movi += RiffChunk("00dc", f);
    }
    return RiffChunk("RIFF", "AVI " + hdrl + RiffList("movi", movi) + RiffChunk("idx1", idx1));
}

// Removes the DHT segments of a JPEG (before its SOS).
inline std::string StripDHT(const std::string& jpeg) {
    std::string out = jpeg.substr(0, 2);
    size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        const uint8_t marker = uint8_t(jpeg[pos + 1]);
        if (marker == 0xDA) break;
        const size_t len = size_t(uint8_t(jpeg[pos + 2])) << 8 | uint8_t(jpeg[pos + 3]);
        if (marker != 0xC4) out += jpeg.substr(pos, 2 + len);
        pos += 2 + len;
    }
    return out + jpeg.substr(pos);
}

}  // namespace tb::test::anim
