/*
 * Keeps one process-wide list of the fonts found in a set of directories and searches it by name
 * or by family, weight and slant. BuildFontList walks the directories, ScanFontFile picks a parser
 * by extension, and the names it reads end up in AddFontListEntry. The list is built once and kept
 * until FreeFontList; directories added with AddFontPath outlive it. FindTrueTypeFont builds the
 * list when needed and can copy a face of a collection into a temporary file.
 */
#include "text/font_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/byteorder.h"
#include "kernel/errors.h"
#include "platform/files/stream.h"
#include "platform/process.h"
#include "text/disk_font.h"
#include "text/font_file.h"
#include "text/text_util.h"

namespace tb::text {

namespace {

// `built` with no entries is a finished scan that found nothing and isn't repeated.
struct FontListState {
    bool built = false;
    ErrorCode lastScan = ERR_NONE;
    std::vector<FontListEntry> entries;
    std::vector<std::string> paths;
};

FontListState& State() {
    static FontListState state;
    return state;
}

struct WordValue {
    const char* word;
    int32_t value;
};

// Matched against whole words, so hyphenated spellings need rows of their own; "Semi Bold" matches
// "Semi", then "Bold", and ends at 200.
constexpr WordValue kWeightWords[] = {
    {"Thin", 0},        {"Extralight", 40},  {"Extra-light", 40}, {"Ultralight", 40},
    {"Ultra-light", 40}, {"Light", 50},      {"Book", 75},        {"Normal", 80},
    {"Regular", 80},    {"Medium", 100},     {"Semibold", 180},   {"Semi-bold", 180},
    {"Semi", 180},      {"Demibold", 180},   {"Demi-bold", 180},  {"Demi", 180},
    {"Bold", 200},      {"Extrabold", 205},  {"Extra-bold", 205}, {"Ultrabold", 205},
    {"Ultra-bold", 205}, {"Heavy", 210},     {"Black", 210},      {"Extrablack", 215},
    {"Extra-black", 215}, {"Ultrablack", 215}, {"Ultra-black", 215},
};
constexpr WordValue kSlantWords[] = {{"Roman", 0}, {"Italic", 100}, {"Oblique", 110}};

bool IsPlainStyle(const std::string& style) {
    for (const char* plain : {"regular", "plain", "normal", "book", "roman"})
        if (EqualNoCase(style, plain)) return true;
    return false;
}

// Adds a font unless its full name is already listed, ignoring case, so the font found first wins.
// Family "Foo" with style "Bold" gets the name "Foo Bold", weight 200 and slant 0; with an empty
// style the family is the name.
void AddFontListEntry(const std::string& path, const std::string& family, const std::string& style,
                      bool isBitmap, uint32_t offset, uint32_t size, uint32_t faceOffset,
                      std::vector<uint8_t> sizes) {
    FontListEntry e;
    e.family = family;
    e.name = style.empty() ? family : family + " " + style;
    for (const FontListEntry& other : State().entries)
        if (EqualNoCase(other.name, e.name)) return;
    e.path = path;
    StyleWeightSlant(style, &e.weight, &e.slant);
    e.offset = offset;
    e.size = size;
    e.faceOffset = faceOffset;
    e.isBitmap = isBitmap;
    e.sizes = std::move(sizes);
    State().entries.push_back(std::move(e));
}

// Lists a plain face under the family alone as well, so "Foo Regular" and "Foo" both find it. The
// alias has no style and so weight 80: a "Book" face is listed with 75 and again with 80.
void AddSfntEntry(const std::string& path, const std::string& family, const std::string& style,
                  uint32_t offset, uint32_t size, uint32_t faceOffset, bool noAliases) {
    AddFontListEntry(path, family, style, false, offset, size, faceOffset, {});
    if (!noAliases && IsPlainStyle(style))
        AddFontListEntry(path, family, "", false, offset, size, faceOffset, {});
}

void ScanContentsFile(const FontFile& file, const std::string& path, const std::string& fileName) {
    uint16_t id, count;
    if (!file.ReadBE16(0, &id) || !file.ReadBE16(2, &count)) return;
    std::string family = fileName.substr(0, fileName.size() - 5);
    if (id == kContentsFileIdOutline) {
        AddFontListEntry(path, family, "", false, 0, 0, 0, {});
        return;
    }
    if (id != kContentsFileId && id != kContentsFileIdScaled) return;
    std::vector<uint8_t> sizes;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t ySize;
        // Entries of 260 bytes follow a 4-byte header, each with its size at byte 256: file offset
        // 260 for the first, 520 for the second. A file that ends early adds no font at all.
        if (!file.ReadBE16(4 + uint64_t(i) * 260 + 256, &ySize)) return;
        uint8_t s = uint8_t(ySize);
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    }
    AddFontListEntry(path, family, "", true, 0, 0, 0, std::move(sizes));
}

void ScanFontFile(const std::string& path, const std::string& fileName, bool noAliases) {
    FontFile file;
    if (!file.Open(path)) return;
    std::string family, style;
    if (EndsWithNoCase(fileName, ".font")) {
        ScanContentsFile(file, path, fileName);
    } else if (EndsWithNoCase(fileName, ".ttf") || EndsWithNoCase(fileName, ".otf")) {
        if (ReadSfntNames(file, 0, 0, &family, &style))
            AddSfntEntry(path, family, style, 0, 0, 0, noAliases);
    } else if (EndsWithNoCase(fileName, ".ttc")) {
        uint32_t tag, faces;
        if (!file.ReadBE32(0, &tag) || tag != 0x74746366 || !file.ReadBE32(8, &faces)) return;
        // Each face needs a 4-byte offset, so a count too large for the file is rejected before
        // the loop runs on it.
        if (uint64_t(faces) * 4 > file.Size()) return;
        for (uint32_t i = 0; i < faces; ++i) {
            uint32_t faceOffset;
            if (!file.ReadBE32(12 + uint64_t(i) * 4, &faceOffset)) return;
            // ReadSfntNames stops once both strings are filled, so names left from the previous
            // face would end its search early and be mixed into this one.
            family.clear();
            style.clear();
            if (ReadSfntNames(file, faceOffset, 0, &family, &style))
                AddSfntEntry(path, family, style, 0, 0, faceOffset, noAliases);
        }
    } else if (EndsWithNoCase(fileName, ".dfont")) {
        uint64_t pos = 0x100;
        uint32_t length;
        // Each block sits behind its 4-byte length. With a length of 1000 at 256, the font starts
        // at 260 and the next length is at 1260. Every step moves at least 4 bytes, so a zero
        // length can't stall the loop, which ends when a read fails.
        while (file.ReadBE32(pos, &length)) {
            uint64_t p = pos + 4;
            family.clear();
            style.clear();
            // Entries hold 32-bit offsets, hence the limit on p. Table offsets count from the
            // block's own start, so p is both header and base; blocks that aren't fonts are passed
            // over.
            if (p <= UINT32_MAX && ReadSfntNames(file, p, p, &family, &style))
                AddSfntEntry(path, family, style, uint32_t(p), length, 0, noAliases);
            pos = p + length;
        }
    }
}

// Copies the face at `faceOffset` of a collection into a standalone font file.
bool ExtractCollectionFace(const FontFile& file, uint32_t faceOffset, std::string* tempPath) {
    // The directory takes 12 bytes plus 16 per table, and the tables are packed behind it with
    // their offsets rewritten. With two tables it takes 44 bytes, so a first table of 100 bytes
    // goes to 44 and the second to 144.
    uint16_t count;
    if (!file.ReadBE16(uint64_t(faceOffset) + 4, &count)) return false;
    size_t dirBytes = 12 + 16 * size_t(count);
    std::vector<uint8_t> dir(dirBytes);
    if (!file.ReadAt(faceOffset, dir.data(), dirBytes)) return false;

    char tempName[1024];
    if (platform::MakeTempName(tempName) != ERR_NONE) return false;
    std::string path = tempName;
    // Without O_CREAT, this relies on MakeTempName having created the file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        unlink(path.c_str());
        return false;
    }
    auto writeAll = [fd](const void* data, size_t n, off_t at) {
        const auto* p = static_cast<const uint8_t*>(data);
        size_t done = 0;
        while (done < n) {
            ssize_t w = pwrite(fd, p + done, n - done, at + off_t(done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += size_t(w);
        }
        return true;
    };
    bool ok = writeAll(dir.data(), dirBytes, 0);
    uint64_t end = dirBytes;
    std::vector<uint8_t> buffer;
    for (size_t i = 0; ok && i < count; ++i) {
        uint8_t* rec = &dir[12 + 16 * i];
        uint32_t offset = LoadBE32(rec + 8), length = LoadBE32(rec + 12);
        // Checked before the buffer grows, so a corrupt length can't ask for more memory than the
        // file's size. New offsets must fit the directory's 32-bit fields.
        if (length > file.Size() || end + length > UINT32_MAX) {
            ok = false;
            break;
        }
        buffer.resize(length);
        ok = file.ReadAt(offset, buffer.data(), length) && writeAll(buffer.data(), length, off_t(end));
        StoreBE32(rec + 8, uint32_t(end));
        end += length;
    }
    ok = ok && writeAll(dir.data(), dirBytes, 0);
    ::close(fd);
    if (!ok) {
        unlink(path.c_str());  // a failed extraction leaves nothing behind
        return false;
    }
    *tempPath = path;
    return true;
}

}  // namespace

// Looks up each space-separated word in both tables; unknown words are ignored and a later match
// replaces an earlier one. "Bold Italic" gives 200 and 100, and a style without known words keeps
// 80 and 0, like "Regular".
void StyleWeightSlant(const std::string& style, int32_t* weight, int32_t* slant) {
    *weight = 80;
    *slant = 0;
    size_t pos = 0;
    while (pos < style.size()) {
        size_t end = style.find(' ', pos);
        if (end == std::string::npos) end = style.size();
        std::string_view word(style.data() + pos, end - pos);
        for (const WordValue& w : kWeightWords)
            if (EqualNoCase(word, w.word)) *weight = w.value;
        for (const WordValue& w : kSlantWords)
            if (EqualNoCase(word, w.word)) *slant = w.value;
        pos = end + 1;
    }
}

// Reads the names of the font whose table directory is at `header`. `base` is added to the table
// offsets found there: 0 where they count from the file start, as in a collection, or the font's
// position where they count from that. True means the records were read; either string may still
// be empty.
bool ReadSfntNames(const FontFile& file, uint64_t header, uint64_t base, std::string* family,
                   std::string* style) {
    uint16_t v1, v2, numTables;
    if (!file.ReadBE16(header, &v1) || !file.ReadBE16(header + 2, &v2) ||
        !file.ReadBE16(header + 4, &numTables))
        return false;
    bool trueType = v1 == 0x0001 && v2 == 0x0000;
    bool openType = v1 == 0x4F54 && v2 == 0x544F;  // "OTTO"
    bool appleTrue = v1 == 0x7472 && v2 == 0x7565;  // "true"
    if (!trueType && !openType && !appleTrue) return false;

    uint64_t nameOffset = 0;
    bool found = false;
    for (uint32_t i = 0; i < numTables && !found; ++i) {
        uint8_t rec[16];
        if (!file.ReadAt(header + 12 + uint64_t(i) * 16, rec, 16)) return false;
        if (EqualNoCase(std::string_view(reinterpret_cast<char*>(rec), 4), "name")) {
            nameOffset = uint64_t(LoadBE32(rec + 8)) + base;
            found = true;
        }
    }
    if (!found) return false;

    uint16_t count, stringOffset;
    if (!file.ReadBE16(nameOffset + 2, &count) || !file.ReadBE16(nameOffset + 4, &stringOffset))
        return false;
    static constexpr uint16_t kEnglish[] = {0x0409, 0x0809, 0x0C09, 0x1009,
                                            0x1409, 0x1809, 0x1C09, 0x4009};
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t rec[12];
        if (!file.ReadAt(nameOffset + 6 + uint64_t(i) * 12, rec, 12)) return false;
        uint16_t platform = LoadBE16(rec), language = LoadBE16(rec + 4), nameId = LoadBE16(rec + 6);
        uint16_t length = LoadBE16(rec + 8), offset = LoadBE16(rec + 10);
        if (nameId != 1 && nameId != 2) continue;
        if (platform == 1 && language != 0) continue;
        if (platform == 3 && std::find(std::begin(kEnglish), std::end(kEnglish), language) ==
                                 std::end(kEnglish))
            continue;
        if (length > 511) return false;
        char raw[512];
        if (!file.ReadAt(nameOffset + stringOffset + offset, raw, length)) return false;
        std::string text;
        // Dropping zero bytes turns two-byte characters below 256 into single bytes: 00 41 00 62
        // becomes "Ab".
        for (size_t k = 0; k < length; ++k)
            if (raw[k] != 0) text += raw[k];
        (nameId == 1 ? *family : *style) = text;
        // Until both are filled, a later matching record overwrites an earlier one.
        if (!family->empty() && !style->empty()) break;
    }
    return true;
}

namespace {

// Opens a directory through the stream layer; nullptr unless it is one.
platform::DirHandle* OpenDirectory(const std::string& path) {
    platform::DirHandle* dh = platform::DirOpen(path.c_str(), platform::kDirRead | platform::kDirTryAdapters, nullptr);
    if (!dh) return nullptr;
    int32_t isDir = 0;
    if (platform::DirRequireDirectory(dh, &isDir) != 0 || !isDir) {
        platform::DirClose(dh);
        return nullptr;
    }
    return dh;
}

}  // namespace

// Takes the directory's own files, not its subdirectories. It fails when the directory can't be
// opened; a font that can't be read just adds no entry.
ErrorCode ScanFontDirectory(const std::string& path, bool noAliases) {
    platform::DirHandle* dh = OpenDirectory(path);
    if (!dh) {
        kernel::SetErrorArg(path.c_str());
        return ERR_LOCK2;
    }
    std::vector<std::string> names;
    const char* entry = nullptr;
    int32_t isDir = 0;
    while (platform::DirNextEntry(dh, 0, &entry, &isDir, nullptr))
        if (!isDir && entry) names.emplace_back(entry);
    platform::DirClose(dh);
    for (const std::string& name : names) {
        if (name.size() <= 5) continue;
        bool wanted = false;
        for (const char* ext : {".font", ".ttf", ".otf", ".ttc", ".dfont"})
            wanted = wanted || EndsWithNoCase(name, ext);
        if (!wanted) continue;
        std::string full;
        if (!JoinFontPath(path, name, &full)) continue;
        ScanFontFile(full, name, noAliases);
    }
    return ERR_NONE;
}

// Later calls return the stored result until FreeFontList, so `noAliases` matters only to the call
// that builds. The result is that of the last directory scanned, not a summary of all.
ErrorCode BuildFontList(bool noAliases) {
    FontListState& s = State();
    if (s.built) return s.lastScan;
    s.built = true;
    // Order is priority, since the first font of a name is kept: added paths come before the
    // system and home directories.
    std::vector<std::string> dirs = s.paths;
    dirs.push_back("/usr/share/fonts/truetype");
    dirs.push_back("/usr/local/share/fonts/truetype");
    if (const char* home = std::getenv("HOME")) {
        std::string joined;
        if (JoinFontPath(home, ".fonts/truetype", &joined)) dirs.push_back(joined);
    }
    dirs.push_back("Fonts");
    dirs.push_back("FONTS");
    dirs.push_back("fonts");
    for (const std::string& d : dirs) s.lastScan = ScanFontDirectory(d, noAliases);
    return s.lastScan;
}

void FreeFontList() {
    State().entries.clear();
    State().built = false;
}

const std::vector<FontListEntry>& FontList() { return State().entries; }

kernel::ValueTable AvailableFontsTable() {
    // An existing list may hold aliases, which would show plain faces twice. Freeing the list
    // again at the end lets FindTrueTypeFont build its own with aliases.
    FreeFontList();
    (void)BuildFontList(true);  // folders that are missing just add no fonts
    kernel::ValueTable list;
    for (const FontListEntry& e : FontList()) {
        kernel::ValueTable& font = list.ItemTable();
        font.Text("name", e.name.c_str());
        font.Text("family", e.family.c_str());
        font.Number("bitmap", e.isBitmap ? 1 : 0);
        font.Number("weight", e.weight);
        font.Number("slant", e.slant);
        kernel::ValueTable& sizes = font.Table("sizes");
        for (const uint8_t size : e.sizes) sizes.ItemNumber(size);
    }
    FreeFontList();
    return list;
}

// Weight -1 compares the full name and ignores `slant`; otherwise family, weight and slant must
// all match. "Foo Bold" with -1 and "Foo" with 200 and 0 can find the same face. The first match
// decides: if its file can't be opened or extracted, the search ends with false.
bool FindTrueTypeFont(const std::string& name, int weight, int slant, bool wholeFilesOnly,
                      FoundFont* out) {
    (void)BuildFontList(false);  // folders that are missing just add no fonts
    for (const FontListEntry& e : State().entries) {
        if (e.isBitmap) continue;
        if (wholeFilesOnly && (e.offset != 0 || e.faceOffset != 0)) continue;
        bool match = weight == -1 ? EqualNoCase(e.name, name)
                                  : EqualNoCase(e.family, name) && e.weight == weight && e.slant == slant;
        if (!match) continue;
        if (e.faceOffset == 0) {
            out->path = e.path;
            out->offset = e.offset;
            out->size = e.size;
            out->isTemp = false;
            return true;
        }
        FontFile file;
        if (!file.Open(e.path)) return false;
        if (!ExtractCollectionFace(file, e.faceOffset, &out->path)) return false;
        // The extracted face is a whole file, hence offset 0. `isTemp` tells the caller that the
        // path names a temporary file, which isn't deleted here.
        out->offset = 0;
        out->size = 0;
        out->isTemp = true;
        return true;
    }
    return false;
}

const std::vector<std::string>& FontPaths() { return State().paths; }

// Stores the path that DirGetPath reports, not the one passed in; a path already stored succeeds
// without a rescan.
ErrorCode AddFontPath(const std::string& path, std::string* errorArg) {
    FontListState& s = State();
    for (const std::string& p : s.paths)
        if (EqualNoCase(p, path)) return ERR_NONE;
    platform::DirHandle* dh = OpenDirectory(path);
    std::string full;
    bool ok = dh && platform::DirGetPath(dh, &full) && !full.empty();
    if (dh) platform::DirClose(dh);
    if (!ok) {
        if (errorArg) *errorArg = path;
        kernel::SetErrorArg(path.c_str());
        return ERR_LOCK2;
    }
    s.paths.push_back(std::move(full));
    // Drops the list built without this directory, so the next search scans again.
    FreeFontList();
    return ERR_NONE;
}

// A list already built keeps its fonts until FreeFontList.
void FreeFontPaths() { State().paths.clear(); }

}  // namespace tb::text
