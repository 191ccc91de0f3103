// Small sfnt fixtures for the font-list tests: a face with only a name
// table, renamed copies of real faces, collections and resource files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/byteorder.h"

namespace tb::text::test {

struct NameRecord {
    uint16_t platform, encoding, language, nameId;
    std::string text;  // written as it is (UTF-16 callers pass the zero bytes)
};

inline std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

inline void Put16(std::string& s, uint16_t v) {
    s += char(v >> 8);
    s += char(v & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
    Put16(s, uint16_t(v >> 16));
    Put16(s, uint16_t(v));
}

// An sfnt holding only a "name" table.
inline std::string NameOnlySfnt(const std::vector<NameRecord>& records, uint32_t version = 0x00010000) {
    std::string name;
    Put16(name, 0);
    Put16(name, uint16_t(records.size()));
    Put16(name, uint16_t(6 + 12 * records.size()));
    std::string strings;
    for (const NameRecord& r : records) {
        Put16(name, r.platform);
        Put16(name, r.encoding);
        Put16(name, r.language);
        Put16(name, r.nameId);
        Put16(name, uint16_t(r.text.size()));
        Put16(name, uint16_t(strings.size()));
        strings += r.text;
    }
    name += strings;
    std::string out;
    Put32(out, version);
    Put16(out, 1);
    Put16(out, 16);
    Put16(out, 0);
    Put16(out, 0);
    out += "name";
    Put32(out, 0);
    Put32(out, 28);
    Put32(out, uint32_t(name.size()));
    return out + name;
}

inline std::vector<NameRecord> MacNames(const std::string& family, const std::string& style) {
    return {{1, 0, 0, 1, family}, {1, 0, 0, 2, style}};
}

// A real face with every "Bitstream" in its names (Macintosh and UTF-16)
// replaced by a nine-letter word of the same length.
inline std::string RenamedFace(std::string face, const std::string& word) {
    auto replaceAll = [&face](const std::string& from, const std::string& to) {
        for (size_t p = face.find(from); p != std::string::npos; p = face.find(from, p + to.size()))
            face.replace(p, from.size(), to);
    };
    replaceAll("Bitstream", word);
    replaceAll(Utf16("Bitstream"), Utf16(word));
    return face;
}

// A collection of whole sfnt files: each face is copied behind the header
// and its table offsets moved to count from the start of the collection.
inline std::string Collection(const std::vector<std::string>& faces) {
    std::string out = "ttcf";
    Put32(out, 0x00010000);
    Put32(out, uint32_t(faces.size()));
    size_t pos = 12 + 4 * faces.size();
    std::vector<size_t> starts;
    for (const std::string& f : faces) {
        pos = (pos + 3) & ~size_t(3);
        starts.push_back(pos);
        Put32(out, uint32_t(pos));
        pos += f.size();
    }
    for (size_t i = 0; i < faces.size(); ++i) {
        out.resize(starts[i], '\0');
        std::string f = faces[i];
        auto* p = reinterpret_cast<uint8_t*>(f.data());
        uint16_t tables = LoadBE16(p + 4);
        for (uint16_t t = 0; t < tables; ++t) {
            uint8_t* rec = p + 12 + 16 * t;
            StoreBE32(rec + 8, uint32_t(LoadBE32(rec + 8) + starts[i]));
        }
        out += f;
    }
    return out;
}

// A resource-file font: 0x100 bytes of header, then length-prefixed sfnts.
inline std::string ResourceFont(const std::vector<std::string>& faces) {
    std::string out(0x100, '\0');
    for (const std::string& f : faces) {
        Put32(out, uint32_t(f.size()));
        out += f;
    }
    return out;
}

}  // namespace tb::text::test
