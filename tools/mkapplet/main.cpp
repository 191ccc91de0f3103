// mkapplet: wraps a compiled chunk (tbasm output) into an applet container.
//
//   mkapplet [options] CHUNK.tbc -o OUT
//
//   -packed                 write a packed ("TBZ") applet
//   -version M.m            the applet version section (default 6.0)
//   -noversion              write no version section
//   -title T, -versiontext T, -copyright T, -author T, -description T
//   -label NAME=VALUE       a label (registry table "labels")
//   -include F:L:O:FILE:SRC an include record (two-name form)
//   -scrambled F:L:O:FILE:SRC  the same in the scrambled form
//   -link NAME=PATH         a linked file, its data inline
//   -constant NAME=NUMBER | NAME="TEXT"   a user constant
//   -display ID:TITLE:W:H[:COLOUR]  a display preload (version 6.0 record)
//   -preload TYPE:ID:NAME   a preload of another type (no type record data
//                           beyond zeros)
//   -keepdisplays           section 29
//   -section TAG:HEX        a raw section (tag byte and payload bytes)
//   -trailer HEX            bytes written after the main chunk
//   -exe PLAYER             link the applet into a copy of PLAYER (OUT is
//                           then an executable)
//
// Exit status 0 on success, 1 with a message otherwise.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/files/packed.h"
#include "player/applet_loader.h"

namespace {

using Bytes = std::vector<uint8_t>;

void U8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
void U16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void U32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void CStr(Bytes& b, const std::string& s, uint8_t mask = 0) {
    for (char c : s) b.push_back(uint8_t(c) ^ mask);
    b.push_back(mask);
}
void PStr(Bytes& b, const std::string& s) {
    U16(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
void F64(Bytes& b, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int s = 56; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

bool ReadAll(const std::string& path, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}
bool WriteAll(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out.flush());
}

std::vector<std::string> Split(const std::string& s, char sep, size_t maxParts) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < maxParts) {
        size_t p = s.find(sep, start);
        if (p == std::string::npos) break;
        parts.push_back(s.substr(start, p - start));
        start = p + 1;
    }
    parts.push_back(s.substr(start));
    return parts;
}

Bytes Hex(const std::string& s) {
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return b;
}

int Fail(const char* message, const std::string& arg = {}) {
    std::fprintf(stderr, "mkapplet: %s%s\n", message, arg.c_str());
    return 1;
}

struct Preload {
    uint32_t type;
    uint32_t id;
    std::string name;
    std::string title;
    int32_t width = 640, height = 480;
    uint32_t colour = 0;
};

void DisplayRecord(Bytes& b, const Preload& p) {
    U32(b, 0);                         // background picture id
    U32(b, uint32_t(-100000));         // x
    U32(b, uint32_t(-100000));         // y
    U32(b, uint32_t(p.width));
    U32(b, uint32_t(p.height));
    U32(b, p.colour);                  // colour
    U32(b, 0x400);                     // flags: active
    U32(b, 0);
    U32(b, 0);                         // scale width
    U32(b, 0);                         // scale height
    U32(b, 0);                         // drag regions
    U32(b, 0);                         // size regions
    U16(b, uint32_t(p.title.size()));
    b.insert(b.end(), p.title.begin(), p.title.end());
    U8(b, 1);                          // fill style
    U32(b, 0);
    U16(b, 0);
    U32(b, 0); U32(b, 0); U32(b, 0);   // texture
    U8(b, 0); U32(b, 0); U32(b, 500000); U32(b, 500000); U32(b, 500000); U8(b, 0);  // gradient
    PStr(b, "");                       // reserved (5.2)
    U8(b, 0);                          // orientation
    U8(b, 0); U8(b, 0); U32(b, 0);     // monitor, menu flag, menu id
    U8(b, 1); U8(b, 0);                // mode, desktop
    U16(b, 0); U16(b, 0); U8(b, 0);    // screen size, depth
    U8(b, 0);                          // hide title bar
    U8(b, 0);                          // backfill: none
    PStr(b, ""); PStr(b, ""); PStr(b, "");
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output, exe, title, versionText, copyright, author, description;
    bool packed = false, keepDisplays = false, writeVersion = true;
    int major = 6, minor = 0;
    Bytes trailer;
    std::vector<std::pair<std::string, uint32_t>> labels;
    std::vector<std::pair<int, std::vector<std::string>>> includes;
    std::vector<std::pair<std::string, std::string>> links, constants;
    std::vector<Preload> preloads;
    std::vector<Bytes> rawSections;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "-o") output = next();
        else if (a == "-packed") packed = true;
        else if (a == "-version") {
            auto v = Split(next(), '.', 2);
            major = std::atoi(v[0].c_str());
            minor = v.size() > 1 ? std::atoi(v[1].c_str()) : 0;
        } else if (a == "-noversion") writeVersion = false;
        else if (a == "-title") title = next();
        else if (a == "-versiontext") versionText = next();
        else if (a == "-copyright") copyright = next();
        else if (a == "-author") author = next();
        else if (a == "-description") description = next();
        else if (a == "-label") {
            auto kv = Split(next(), '=', 2);
            if (kv.size() != 2) return Fail("bad -label");
            labels.push_back({kv[0], uint32_t(std::strtoul(kv[1].c_str(), nullptr, 0))});
        } else if (a == "-include" || a == "-scrambled") {
            auto parts = Split(next(), ':', 5);
            if (parts.size() != 5) return Fail("bad ", a);
            includes.push_back({a == "-include" ? 27 : 33, parts});
        } else if (a == "-link") {
            auto kv = Split(next(), '=', 2);
            if (kv.size() != 2) return Fail("bad -link");
            links.push_back({kv[0], kv[1]});
        } else if (a == "-constant") {
            auto kv = Split(next(), '=', 2);
            if (kv.size() != 2) return Fail("bad -constant");
            constants.push_back({kv[0], kv[1]});
        } else if (a == "-display") {
            auto parts = Split(next(), ':', 5);
            Preload p{10, uint32_t(std::atoi(parts[0].c_str())), {}, parts.size() > 1 ? parts[1] : ""};
            if (parts.size() > 3) {
                p.width = std::atoi(parts[2].c_str());
                p.height = std::atoi(parts[3].c_str());
            }
            if (parts.size() > 4) p.colour = uint32_t(std::strtoul(parts[4].c_str(), nullptr, 0));
            preloads.push_back(p);
        } else if (a == "-preload") {
            auto parts = Split(next(), ':', 3);
            if (parts.size() != 3) return Fail("bad -preload");
            preloads.push_back({uint32_t(std::atoi(parts[0].c_str())), uint32_t(std::atoi(parts[1].c_str())), parts[2], {}});
        } else if (a == "-keepdisplays") keepDisplays = true;
        else if (a == "-section") {
            auto parts = Split(next(), ':', 2);
            Bytes s{uint8_t(std::atoi(parts[0].c_str()))};
            if (parts.size() > 1) {
                Bytes payload = Hex(parts[1]);
                s.insert(s.end(), payload.begin(), payload.end());
            }
            rawSections.push_back(s);
        } else if (a == "-trailer") trailer = Hex(next());
        else if (a == "-exe") exe = next();
        else if (!a.empty() && a[0] != '-' && input.empty()) input = a;
        else return Fail("unknown argument ", a);
    }
    if (input.empty() || output.empty()) return Fail("usage: mkapplet [options] CHUNK.tbc -o OUT");
    Bytes chunk;
    if (!ReadAll(input, &chunk)) return Fail("cannot read ", input);

    Bytes b = {'T', 'B', 'A', 0};
    // Preload names live in a skipped section at the front.
    Bytes names;
    std::vector<uint32_t> nameOffsets;
    for (const Preload& p : preloads) {
        nameOffsets.push_back(9 + uint32_t(names.size()));
        names.insert(names.end(), p.name.begin(), p.name.end());
        names.push_back(0);
    }
    U8(b, 0);
    U32(b, uint32_t(names.size()));
    b.insert(b.end(), names.begin(), names.end());
    if (writeVersion) {
        U8(b, 10);
        U8(b, uint32_t(major));
        U8(b, uint32_t(minor));
    }
    for (auto [tag, text] : {std::pair{11, &title}, std::pair{12, &versionText}, std::pair{13, &copyright},
                             std::pair{14, &author}, std::pair{15, &description}}) {
        if (text->empty()) continue;
        U8(b, uint32_t(tag));
        CStr(b, *text);
    }
    for (const Bytes& s : rawSections) b.insert(b.end(), s.begin(), s.end());
    if (keepDisplays) U8(b, 29);
    if (!labels.empty()) {
        U8(b, 9);
        U32(b, uint32_t(labels.size()));
        for (auto& [name, value] : labels) {
            U32(b, value);
            CStr(b, name);
        }
    }
    for (auto& [tag, parts] : includes) {
        U8(b, uint32_t(tag));
        U32(b, 1);
        U32(b, uint32_t(std::strtoul(parts[0].c_str(), nullptr, 10)));
        U32(b, uint32_t(std::strtoul(parts[1].c_str(), nullptr, 10)));
        U32(b, uint32_t(std::strtoul(parts[2].c_str(), nullptr, 10)));
        const uint8_t mask = tag == 33 ? tb::kernel::kIncludeScrambleMask : 0;
        CStr(b, parts[3], mask);
        CStr(b, parts[4], mask);
    }
    if (!links.empty()) {
        U8(b, 26);
        U32(b, uint32_t(links.size()));
        U32(b, 0);
        for (auto& [name, path] : links) {
            Bytes data;
            if (!ReadAll(path, &data)) return Fail("cannot read ", path);
            CStr(b, name);
            U32(b, uint32_t(data.size()));
            b.insert(b.end(), data.begin(), data.end());
        }
    }
    if (!constants.empty()) {
        U8(b, 31);
        for (auto& [name, value] : constants) {
            CStr(b, name);
            if (!value.empty() && value[0] == '"') {
                U8(b, 1);
                CStr(b, value.substr(1, value.size() >= 2 ? value.size() - 2 : 0));
            } else {
                U8(b, 0);
                F64(b, std::strtod(value.c_str(), nullptr));
            }
        }
        U8(b, 0);
    }
    if (!preloads.empty()) {
        U8(b, 2);
        U32(b, uint32_t(preloads.size()));
        for (size_t i = 0; i < preloads.size(); ++i) {
            const Preload& p = preloads[i];
            U8(b, p.type);
            U32(b, p.id);
            U32(b, nameOffsets[i]);
            U32(b, p.name.empty() ? 0 : uint32_t(p.name.size() + 1));
            U32(b, 0);  // data offset
            U32(b, 0);  // data size
            U32(b, uint32_t(-1));  // word A
            U32(b, 0);  // word B
            U32(b, 0);  // source line
            if (major * 1000 + minor > 5000) {
                PStr(b, "");
                PStr(b, "");
            }
            switch (p.type) {
            case 0: if (major * 1000 + minor >= 4007) { U8(b, 0); U32(b, 0); U32(b, 0); U16(b, 0); U32(b, 0); U32(b, 0); U32(b, 0); }
                    if (major >= 5) { U8(b, 0); U32(b, 0); U32(b, 0); U32(b, 0); U32(b, 0); U8(b, 0); }
                    if (major * 1000 + minor >= 5003) { U32(b, 0); U32(b, 0); U32(b, 0); }
                    break;
            case 1: for (int k = 0; k < 5; ++k) U16(b, 0);
                    if (major >= 5) U8(b, 0);
                    if (major * 1000 + minor >= 5003) { U32(b, 0); U32(b, 0); U32(b, 0); }
                    if (major >= 6) U32(b, 0);
                    break;
            case 5: for (int k = 0; k < 4; ++k) U16(b, 0); break;
            case 7: for (int k = 0; k < 6; ++k) U16(b, 0); break;
            case 10: DisplayRecord(b, p); break;
            default: break;
            }
        }
    }
    U8(b, 1);
    U32(b, uint32_t(chunk.size()));
    b.insert(b.end(), chunk.begin(), chunk.end());
    b.insert(b.end(), trailer.begin(), trailer.end());

    Bytes applet = b;
    if (packed) {
        const std::string plain = output + ".plain";
        if (!WriteAll(plain, b)) return Fail("cannot write ", plain);
        uint64_t size = 0;
        uint32_t err = tb::kernel::PackFile(tb::kernel::kPackedAppletMagic, plain.c_str(), output.c_str(), &size);
        std::remove(plain.c_str());
        if (err) return Fail("cannot pack ", output);
        if (!ReadAll(output, &applet)) return Fail("cannot read ", output);
    }
    if (exe.empty()) return WriteAll(output, applet) ? 0 : Fail("cannot write ", output);

    Bytes program;
    if (!ReadAll(exe, &program)) return Fail("cannot read ", exe);
    const uint8_t* markerA = tb::kernel::kLinkedBlockMarkerA;
    size_t at = SIZE_MAX;
    for (size_t i = 0; i + 400 < program.size(); ++i) {
        if (std::memcmp(&program[i], markerA, 8) != 0) continue;
        const size_t block = i - tb::kernel::kLinkedBlockMarkerAAt;
        if (i < tb::kernel::kLinkedBlockMarkerAAt ||
            block + tb::kernel::kLinkedBlockMarkerBAt + 12 > program.size() ||
            std::memcmp(&program[block + tb::kernel::kLinkedBlockMarkerBAt], tb::kernel::kLinkedBlockMarkerB, 12) != 0)
            continue;
        at = block;
        break;
    }
    if (at == SIZE_MAX) return Fail("no linked-applet block in ", exe);
    const uint32_t offset = uint32_t(program.size());
    uint8_t* field = &program[at + tb::kernel::kLinkedBlockOffsetField];
    field[0] = uint8_t(offset >> 24);
    field[1] = uint8_t(offset >> 16);
    field[2] = uint8_t(offset >> 8);
    field[3] = uint8_t(offset);
    program.insert(program.end(), applet.begin(), applet.end());
    if (!WriteAll(output, program)) return Fail("cannot write ", output);
    chmod(output.c_str(), 0755);
    return 0;
}
