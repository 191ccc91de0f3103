// mkapplet: wraps a compiled chunk (tbasm output) into an applet container.
//
//   mkapplet [options] CHUNK.tbc -o OUT
//
//   -packed                 write a packed ("TBZ") applet
//   -version M.m            the applet version section (default 6.0)
//   -noversion              write no version section
//   -title T, -versiontext T, -copyright T, -author T, -description T
//   -label NAME=VALUE       a label (registry table "labels")
//   -sourceinclude          an include record (two-name form) for every line
//                           of the chunk, named from its source ("@NAME")
//   -include F:L:O:FILE:SRC an include record (two-name form)
//   -scrambled F:L:O:FILE:SRC  the same in the scrambled form
//   -link NAME=PATH         a linked file, its data inline
//   -constant NAME=NUMBER | NAME="TEXT"   a user constant
//   -display ID[:TITLE[:W:H[:COLOUR]]]  a display preload (version 6.0 record)
//   -preload TYPE:ID:NAME   a preload of another type (no type record data
//                           beyond zeros)
//   -keepdisplays           section 29
//   -section TAG:HEX        a raw section (tag byte and payload bytes)
//   -icon WxH[:FLAGS]=PATH  a window icon of W x H pixels read from PATH
//                           (FLAGS: 1 the second set, 2 the default icon)
//   -trailer HEX            bytes written after the main chunk
//   -exe PLAYER             link the applet into a copy of PLAYER without
//                           its debugging sections and static symbol table
//                           (OUT is then an executable)
//
//   -h, --help              the usage text
//
// Every value is checked before anything is written, and CHUNK must be a
// compiled chunk. Exit status 0 on success, 1 with a message otherwise.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elf_strip.h"
#include "platform/files/packed.h"
#include "platform/files/replace_file.h"
#include "vm/api.h"
#include "vm/chunk.h"
#include "vm/object.h"
#include "vm/state.h"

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
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) {  // not seekable: read it as it comes
        in.clear();
        out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !in.bad();
    }
    out->resize(size_t(size));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(out->data()), size));
}
// Writes `data` as the whole new content of `path`: the old file is
// replaced in one rename once everything is on the disk, and stays as it
// was when anything fails.
bool ReplaceWhole(const std::string& path, const Bytes& data) {
    tb::platform::FileReplacement out;
    if (!out.Begin(path.c_str())) return false;
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), out.stream()) != data.size()) return false;
    return out.Commit();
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

// Hexadecimal digits, two per byte; false for an odd count or another
// character.
bool Hex(const std::string& s, Bytes* out) {
    if (s.size() % 2) return false;
    Bytes b;
    for (size_t i = 0; i < s.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i])) || !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
            return false;
        b.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    }
    *out = std::move(b);
    return true;
}

// A whole unsigned number of at most 32 bits (base 0: decimal, or 0x hex).
bool ParseUnsigned(const std::string& s, int base, uint32_t* out) {
    if (s.empty() || !std::isxdigit(static_cast<unsigned char>(s[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, base);
    if (errno || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

// A whole finite decimal number ("-2.5", "1e3"; no hex, inf or nan).
bool ParseDouble(const std::string& s, double* out) {
    if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (errno || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

constexpr uint32_t kMaxDisplaySide = 16384;

// The highest source line of a prototype and the ones nested in it.
int32_t HighestLine(const tb::vm::FunctionProto* p, int depth = 0) {
    int32_t line = 0;
    for (int32_t i = 0; i < p->sizelineinfo; ++i) line = std::max(line, p->lineinfo[i]);
    if (depth < 200)
        for (int32_t i = 0; i < p->sizep; ++i) line = std::max(line, HighestLine(p->p[i], depth + 1));
    return line;
}

// The include record (first:last:offset:file:source) that maps every line of
// the chunk to the same line of the source file its main function names
// ("@demo.script" gives the file "demo.script").
bool SourceIncludeRecord(const Bytes& chunk, std::vector<std::string>* record, std::string* problem) {
    tb::vm::ScriptState* L = tb::vm::OpenState();
    if (!L) {
        *problem = "out of memory";
        return false;
    }
    bool ok = false;
    if (tb::vm::LoadChunkFromMemory(L, chunk.data(), chunk.size(), "chunk") != 0) {
        *problem = "a chunk that does not load";
    } else {
        const auto* closure = static_cast<const tb::vm::ScriptClosure*>(tb::vm::GetPointerAt(L, -1));
        const tb::vm::FunctionProto* p = closure ? closure->proto : nullptr;
        const std::string source = p && p->source ? std::string(p->source->Data(), p->source->length) : "";
        const int32_t last = p ? HighestLine(p) : 0;
        if (source.size() < 2 || source[0] != '@') {
            *problem = "no source file name (\"@NAME\") for -sourceinclude";
        } else if (last <= 0) {
            *problem = "no line information for -sourceinclude";
        } else {
            *record = {"1", std::to_string(last), "0", source.substr(1), source};
            ok = true;
        }
    }
    tb::vm::CloseState(L);
    return ok;
}

constexpr const char* kUsage =
    "usage: mkapplet [options] CHUNK.tbc -o OUT\n"
    "Wraps a compiled chunk (tbasm's output) into an applet the player runs.\n"
    "\n"
    "  -o OUT                  the applet (or, with -exe, the program) to write\n"
    "  -packed                 write a packed (\"TBZ\") applet\n"
    "  -version M.m            the applet's version (default 6.0)\n"
    "  -noversion              write no version section\n"
    "  -title T, -versiontext T, -copyright T, -author T, -description T\n"
    "                          the applet's information texts\n"
    "  -sourceinclude          an include record from the chunk's source name, so\n"
    "                          run-time errors name the script file and line\n"
    "  -include F:L:O:FILE:SRC an include record: chunk lines F..L of source SRC\n"
    "                          are lines from O+1 on of FILE\n"
    "  -scrambled F:L:O:FILE:SRC  the same in the scrambled form\n"
    "  -link NAME=PATH         a linked file: the script's NAME opens PATH's data,\n"
    "                          stored in the applet\n"
    "  -constant NAME=NUMBER | NAME=\"TEXT\"   a user constant\n"
    "  -display ID[:TITLE[:W:H[:COLOUR]]]   a display opened before the script\n"
    "                          runs (sizes 1 to 16384, COLOUR 0xRRGGBB)\n"
    "  -preload TYPE:ID:NAME   a preload of another type\n"
    "  -label NAME=NUMBER      a label\n"
    "  -keepdisplays           keep the displays as the applet declares them\n"
    "  -section TAG:HEX        a raw section (tag byte and payload bytes)\n"
    "  -icon WxH[:FLAGS]=PATH  a window icon of W x H pixels read from PATH (FLAGS: 1 the\n"
    "                          second set, 2 the default icon)\n"
    "  -trailer HEX            bytes written after the main chunk\n"
    "  -exe PLAYER             link the applet into a copy of PLAYER, without its\n"
    "                          debugging information (OUT is then a program that\n"
    "                          runs the applet)\n"
    "  -h, --help              this text\n"
    "\n"
    "Exit status 0 on success, 1 with a message otherwise.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "mkapplet: %s\n", message.c_str());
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
    bool packed = false, keepDisplays = false, writeVersion = true, sourceInclude = false;
    int major = 6, minor = 0;
    Bytes trailer;
    Bytes icons;  // the icon block's entries
    std::vector<std::pair<std::string, uint32_t>> labels;
    std::vector<std::pair<int, std::vector<std::string>>> includes;
    std::vector<std::pair<std::string, std::string>> links, constants;
    std::vector<Preload> preloads;
    std::vector<Bytes> rawSections;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The value of an option that takes one; a missing value fails.
        std::string value;
        auto take = [&]() {
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        static const char* const kWithValue[] = {"-o", "-version", "-title", "-versiontext", "-copyright",
                                                 "-author", "-description", "-label", "-include", "-scrambled",
                                                 "-link", "-constant", "-display", "-preload", "-section",
                                                 "-trailer", "-exe", "-icon"};
        bool wantsValue = false;
        for (const char* name : kWithValue) wantsValue = wantsValue || a == name;
        if (wantsValue && !take()) return Fail(a + " needs a value");
        if (a == "-o") output = value;
        else if (a == "-packed") packed = true;
        else if (a == "-version") {
            auto v = Split(value, '.', 2);
            uint32_t ma = 0, mi = 0;
            if (v.size() != 2 || !ParseUnsigned(v[0], 10, &ma) || !ParseUnsigned(v[1], 10, &mi) || ma > 255 || mi > 255)
                return Fail("-version wants MAJOR.MINOR (numbers up to 255), not " + value);
            major = int(ma);
            minor = int(mi);
        } else if (a == "-noversion") writeVersion = false;
        else if (a == "-title") title = value;
        else if (a == "-versiontext") versionText = value;
        else if (a == "-copyright") copyright = value;
        else if (a == "-author") author = value;
        else if (a == "-description") description = value;
        else if (a == "-label") {
            auto kv = Split(value, '=', 2);
            uint32_t number = 0;
            if (kv.size() != 2 || kv[0].empty() || !ParseUnsigned(kv[1], 0, &number))
                return Fail("-label wants NAME=NUMBER, not " + value);
            labels.push_back({kv[0], number});
        } else if (a == "-include" || a == "-scrambled") {
            auto parts = Split(value, ':', 5);
            uint32_t first = 0, last = 0, offset = 0;
            if (parts.size() != 5 || !ParseUnsigned(parts[0], 10, &first) || !ParseUnsigned(parts[1], 10, &last) ||
                !ParseUnsigned(parts[2], 10, &offset) || first > last || parts[3].empty())
                return Fail(a + " wants FIRST:LAST:OFFSET:FILE:SOURCE (FIRST <= LAST), not " + value);
            includes.push_back({a == "-include" ? 27 : 33, parts});
        } else if (a == "-sourceinclude") sourceInclude = true;
        else if (a == "-link") {
            auto kv = Split(value, '=', 2);
            if (kv.size() != 2 || kv[0].empty() || kv[1].empty()) return Fail("-link wants NAME=PATH, not " + value);
            links.push_back({kv[0], kv[1]});
        } else if (a == "-constant") {
            auto kv = Split(value, '=', 2);
            double number = 0;
            const bool text = kv.size() == 2 && kv[1].size() >= 2 && kv[1].front() == '"' && kv[1].back() == '"';
            if (kv.size() != 2 || kv[0].empty() || (!text && !ParseDouble(kv[1], &number)))
                return Fail("-constant wants NAME=NUMBER or NAME=\"TEXT\", not " + value);
            constants.push_back({kv[0], kv[1]});
        } else if (a == "-display") {
            auto parts = Split(value, ':', 5);
            uint32_t id = 0, width = 0, height = 0, colour = 0;
            const bool sized = parts.size() >= 4;
            if (parts.size() == 3 || !ParseUnsigned(parts[0], 10, &id) || id == 0 ||
                (sized && (!ParseUnsigned(parts[2], 10, &width) || !ParseUnsigned(parts[3], 10, &height) ||
                           width == 0 || height == 0 || width > kMaxDisplaySide || height > kMaxDisplaySide)) ||
                (parts.size() == 5 && (!ParseUnsigned(parts[4], 0, &colour) || colour > 0xFFFFFF)))
                return Fail("-display wants ID[:TITLE[:WIDTH:HEIGHT[:COLOUR]]] (ID from 1, sizes 1 to 16384, "
                            "COLOUR up to 0xFFFFFF), not " + value);
            Preload p{10, id, {}, parts.size() > 1 ? parts[1] : ""};
            if (sized) {
                p.width = int32_t(width);
                p.height = int32_t(height);
            }
            p.colour = colour;
            preloads.push_back(p);
        } else if (a == "-preload") {
            auto parts = Split(value, ':', 3);
            uint32_t type = 0, id = 0;
            if (parts.size() != 3 || !ParseUnsigned(parts[0], 10, &type) || type > 255 ||
                !ParseUnsigned(parts[1], 10, &id))
                return Fail("-preload wants TYPE:ID:NAME, not " + value);
            preloads.push_back({type, id, parts[2], {}});
        } else if (a == "-keepdisplays") keepDisplays = true;
        else if (a == "-section") {
            auto parts = Split(value, ':', 2);
            uint32_t tag = 0;
            Bytes payload;
            if (!ParseUnsigned(parts[0], 10, &tag) || tag > 255 || (parts.size() > 1 && !Hex(parts[1], &payload)))
                return Fail("-section wants TAG[:HEX] (TAG up to 255, HEX of even length), not " + value);
            Bytes s{uint8_t(tag)};
            s.insert(s.end(), payload.begin(), payload.end());
            rawSections.push_back(s);
        } else if (a == "-icon") {
            auto kv = Split(value, '=', 2);
            auto size = Split(kv[0], ':', 2);
            auto wh = Split(size[0], 'x', 2);
            uint32_t width = 0, height = 0, flags = 0;
            if (kv.size() != 2 || kv[1].empty() || wh.size() != 2 || !ParseUnsigned(wh[0], 10, &width) ||
                !ParseUnsigned(wh[1], 10, &height) || width == 0 || height == 0 || width > 32767 ||
                height > 32767 || (size.size() == 2 && (!ParseUnsigned(size[1], 10, &flags) || flags > 255)))
                return Fail("-icon wants WIDTHxHEIGHT[:FLAGS]=PATH (sizes 1 to 32767, FLAGS up to 255), not " +
                            value);
            Bytes data;
            if (!ReadAll(kv[1], &data)) return Fail("cannot read " + kv[1]);
            U16(icons, width);
            U16(icons, height);
            U8(icons, flags);
            U32(icons, uint32_t(data.size()));
            icons.insert(icons.end(), data.begin(), data.end());
        } else if (a == "-trailer") {
            if (!Hex(value, &trailer)) return Fail("-trailer wants HEX of even length, not " + value);
        } else if (a == "-exe") exe = value;
        else if (!a.empty() && a[0] != '-' && input.empty()) input = a;
        else if (!a.empty() && a[0] != '-') return Fail("one chunk only: " + input + " and " + a);
        else return Fail("unknown option " + a + " (mkapplet --help lists them)");
    }
    if (input.empty() || output.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    Bytes chunk;
    if (!ReadAll(input, &chunk)) return Fail("cannot read " + input);
    if (chunk.size() < sizeof tb::vm::kChunkSignature ||
        std::memcmp(chunk.data(), tb::vm::kChunkSignature, sizeof tb::vm::kChunkSignature) != 0)
        return Fail(input + " is not a compiled chunk (tbasm writes them)");
    if (sourceInclude) {
        std::vector<std::string> record;
        std::string problem;
        if (!SourceIncludeRecord(chunk, &record, &problem)) return Fail(problem + " in " + input);
        includes.push_back({27, record});
    }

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
        const uint8_t mask = tag == 33 ? tb::platform::kIncludeScrambleMask : 0;
        CStr(b, parts[3], mask);
        CStr(b, parts[4], mask);
    }
    if (!links.empty()) {
        U8(b, 26);
        U32(b, uint32_t(links.size()));
        U32(b, 0);
        for (auto& [name, path] : links) {
            Bytes data;
            if (!ReadAll(path, &data)) return Fail("cannot read " + path);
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
            case 12: if (major >= 6) U32(b, 0);  // no tags
                     break;
            default: break;
            }
        }
    }
    U8(b, 1);
    U32(b, uint32_t(chunk.size()));
    b.insert(b.end(), chunk.begin(), chunk.end());
    // The icon block follows the script: 'I', two bytes, the entries and an
    // entry of width 0. A packed applet keeps it after the packed stream.
    Bytes iconBlock;
    if (!icons.empty()) {
        iconBlock = {'I', 0, 0};
        iconBlock.insert(iconBlock.end(), icons.begin(), icons.end());
        U16(iconBlock, 0);
    }
    if (!packed) b.insert(b.end(), iconBlock.begin(), iconBlock.end());
    b.insert(b.end(), trailer.begin(), trailer.end());

    // The player is read (and its debugging sections dropped) before
    // anything is written, so a player that cannot be used leaves no file.
    Bytes program;
    if (!exe.empty()) {
        if (!ReadAll(exe, &program)) return Fail("cannot read " + exe);
        if (mkapplet::LooksLikeElf(program)) {
            Bytes stripped;
            std::string problem;
            if (!mkapplet::StripElf(program, &stripped, &problem)) return Fail(exe + ": " + problem);
            program = std::move(stripped);
        }
    }

    // A packed applet is packed in memory: the output is the one file written.
    Bytes applet;
    if (packed) {
        if (tb::platform::PackMemory(tb::platform::kPackedAppletMagic, b.data(), b.size(), &applet))
            return Fail("cannot pack " + output);
        applet.insert(applet.end(), iconBlock.begin(), iconBlock.end());
    } else {
        applet = std::move(b);
    }
    if (exe.empty()) return ReplaceWhole(output, applet) ? 0 : Fail("cannot write " + output);
    const uint8_t* markerA = tb::platform::kLinkedBlockMarkerA;
    size_t at = SIZE_MAX;
    for (size_t i = 0; i + 400 < program.size(); ++i) {
        const void* found = memmem(program.data() + i, program.size() - i, markerA, 8);
        if (!found) break;
        i = size_t(static_cast<const uint8_t*>(found) - program.data());
        const size_t block = i - tb::platform::kLinkedBlockMarkerAAt;
        if (i < tb::platform::kLinkedBlockMarkerAAt ||
            block + tb::platform::kLinkedBlockMarkerBAt + 12 > program.size() ||
            std::memcmp(&program[block + tb::platform::kLinkedBlockMarkerBAt], tb::platform::kLinkedBlockMarkerB, 12) != 0)
            continue;
        at = block;
        break;
    }
    if (at == SIZE_MAX) return Fail("no linked-applet block in " + exe);
    // The block holds the applet's offset in 32 bits, one value of which
    // means "none".
    if (program.size() >= tb::platform::kNoLinkedApplet) return Fail(exe + " is too large to link an applet into");
    const uint32_t offset = uint32_t(program.size());
    uint8_t* field = &program[at + tb::platform::kLinkedBlockOffsetField];
    field[0] = uint8_t(offset >> 24);
    field[1] = uint8_t(offset >> 16);
    field[2] = uint8_t(offset >> 8);
    field[3] = uint8_t(offset);
    program.insert(program.end(), applet.begin(), applet.end());
    if (!ReplaceWhole(output, program)) return Fail("cannot write " + output);
    chmod(output.c_str(), 0755);
    return 0;
}
