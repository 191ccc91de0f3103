// A small writer of 31-sample "M.K." modules for the module player tests:
// header, order table, patterns and signed 8-bit sample data, with knobs for
// the broken variants no tracker writes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tb::test {

struct ModSampleDef {
    std::vector<int8_t> data;
    uint8_t finetune = 0;
    uint8_t volume = 64;
    uint32_t repeatStart = 0;   // bytes (even)
    uint32_t repeatLength = 2;  // bytes (even); 2 = no loop
    int32_t declaredWords = -1; // a length other than data.size() / 2
};

struct ModCellDef {
    uint16_t period = 0;
    uint8_t sample = 0;  // up to 255: the writer splits it as the format does
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct ModWriter {
    std::string name = "test song";
    ModSampleDef samples[31];
    uint8_t songLength = 1;
    std::array<uint8_t, 128> order{};
    std::vector<std::array<ModCellDef, 256>> patterns = std::vector<std::array<ModCellDef, 256>>(1);
    size_t truncateTo = 0;  // cut the file to this many bytes when non-zero

    ModCellDef& Cell(int pattern, int row, int channel) {
        if (size_t(pattern) >= patterns.size()) patterns.resize(size_t(pattern) + 1);
        return patterns[size_t(pattern)][size_t(row) * 4 + size_t(channel)];
    }
    void Put(int pattern, int row, int channel, uint16_t period, uint8_t sample, uint8_t effect, uint8_t param) {
        Cell(pattern, row, channel) = {period, sample, effect, param};
    }

    std::string Bytes() const {
        std::string out(name.substr(0, 20));
        out.resize(20, '\0');
        for (const ModSampleDef& s : samples) {
            std::string h(22, '\0');
            const uint32_t words = s.declaredWords >= 0 ? uint32_t(s.declaredWords) : uint32_t(s.data.size() / 2);
            h.push_back(char(words >> 8));
            h.push_back(char(words));
            h.push_back(char(s.finetune));
            h.push_back(char(s.volume));
            h.push_back(char((s.repeatStart / 2) >> 8));
            h.push_back(char(s.repeatStart / 2));
            h.push_back(char((s.repeatLength / 2) >> 8));
            h.push_back(char(s.repeatLength / 2));
            out += h;
        }
        out.push_back(char(songLength));
        out.push_back(char(127));
        for (uint8_t o : order) out.push_back(char(o));
        out += "M.K.";
        int highest = 0;
        for (uint8_t o : order) highest = std::max<int>(highest, o);
        for (int p = 0; p <= highest; ++p) {
            for (int i = 0; i < 256; ++i) {
                ModCellDef c{};
                if (size_t(p) < patterns.size()) c = patterns[size_t(p)][size_t(i)];
                out.push_back(char((c.sample & 0xF0) | ((c.period >> 8) & 15)));
                out.push_back(char(c.period & 0xFF));
                out.push_back(char(((c.sample & 15) << 4) | (c.effect & 15)));
                out.push_back(char(c.param));
            }
        }
        for (const ModSampleDef& s : samples)
            for (int8_t b : s.data) out.push_back(char(b));
        if (truncateTo && truncateTo < out.size()) out.resize(truncateTo);
        return out;
    }
};

// A looped square wave of period bytes (half high, half low).
inline ModSampleDef SquareSample(int8_t level, uint32_t period = 32, uint8_t volume = 64) {
    ModSampleDef s;
    for (uint32_t i = 0; i < period; ++i) s.data.push_back(i < period / 2 ? level : int8_t(-level));
    s.volume = volume;
    s.repeatStart = 0;
    s.repeatLength = period;
    return s;
}

}  // namespace tb::test
