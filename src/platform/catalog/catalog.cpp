#include "platform/catalog/catalog.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/errors.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/stream.h"
#include "platform/time_locale.h"
#include "platform/startup.h"

namespace tb::platform {

namespace {

struct LanguageNames {
    const char* native;
    const char* english;
};

// The native names are 8-bit text: Latin-1, and ISO-8859-2 for Czech.
constexpr LanguageNames kLanguageNames[18] = {
    {"english", "english"},
    {"deutsch", "german"},
    {"nederlands", "dutch"},
    {"italiano", "italian"},
    {"fran\xE7" "ais", "french"},
    {"espa\xF1" "ol", "spanish"},
    {"portugu\xEA" "s", "portuguese"},
    {"svenska", "swedish"},
    {"dansk", "danish"},
    {"suomi", "finnish"},
    {"norsk", "norwegian"},
    {"polski", "polish"},
    {"magyar", "hungarian"},
    {"greek", "greek"},
    {"\xC8" "e\xB9" "tina", "czech"},
    {"t\xFC" "rk\xE7" "e", "turkish"},
    {"hrvatski", "croatian"},
    {"unknown", "unknown"},
};

constexpr size_t kTextCatalogMaxSize = 100;  // files this small are always text
constexpr uint32_t kEndOfTable = 0xFFFFFFFFu;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The STRS records, each bounded by the chunk: a record whose length runs
// past the chunk ends the table, and every text is cut at its first NUL or
// at its length, so no text can run into the next record or past the file.
bool ParseIff(const uint8_t* data, size_t size, Catalog* out) {
    if (std::memcmp(data + 8, "CTLGFVER", 8) != 0) return false;
    size_t chunk = 0;
    bool found = false;
    for (size_t off = 16; off + 2 < size; off += 2) {
        if (off + 4 <= size && std::memcmp(data + off, "STRS", 4) == 0) {
            chunk = off;
            found = true;
            break;
        }
    }
    if (!found) return false;
    out->iff = true;
    // The chunk's own length bounds the records; a chunk that claims more
    // than the file holds ends with the file.
    size_t pos = chunk + 4;
    size_t end = size;
    if (pos + 4 <= size) {
        const uint64_t declared = Be32(data + pos);
        pos += 4;
        if (declared < end - pos) end = pos + static_cast<size_t>(declared);
    } else {
        return true;  // no room for a length: an empty table
    }
    while (end - pos >= 8) {
        const uint32_t id = Be32(data + pos);
        if (id == kEndOfTable) break;
        const uint32_t length = Be32(data + pos + 4);
        pos += 8;
        if (length > end - pos) break;
        const uint8_t* text = data + pos;
        const void* nul = std::memchr(text, 0, length);
        const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : length;
        out->strings.emplace(id, std::string(reinterpret_cast<const char*>(text), n));
        const size_t padded = (static_cast<size_t>(length) + 3) & ~size_t{3};
        if (padded >= end - pos) break;
        pos += padded;
    }
    return true;
}

// Lines end at LF, CR LF or a lone CR; \n, \r and \t are unescaped and a
// backslash before any other character stands for a backslash alone.
void ParseText(const uint8_t* data, size_t size, Catalog* out) {
    std::string& t = out->text;
    t.reserve(size);
    size_t i = 0;
    while (i < size) {
        const uint8_t c = data[i];
        if (c == '\\') {
            const uint8_t next = i + 1 < size ? data[i + 1] : 0;
            t.push_back(next == 'r' ? '\r' : next == 't' ? '\t' : next == 'n' ? '\n' : '\\');
            i += 2;
        } else if (c == '\r') {
            t.push_back('\0');
            i += (i + 1 < size && data[i + 1] == '\n') ? 2 : 1;
        } else if (c == '\n') {
            t.push_back('\0');
            i += 1;
        } else {
            t.push_back(static_cast<char>(c));
            i += 1;
        }
    }
}

// The conversions of a message text, each as its length modifier and
// conversion character ("s", "d", "ld", ...).
std::string ConversionSignature(const char* text) {
    std::string sig;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0123456789.*", *p)) ++p;
        while (*p && std::strchr("hlLqjzt", *p)) sig.push_back(*p++);
        if (!*p) {
            sig.push_back('?');
            break;
        }
        sig.push_back(*p);
        sig.push_back(',');
    }
    return sig;
}

// One per process: the player's own catalog serves every message it prints.
Catalog* g_playerCatalog = nullptr;

}  // namespace

const char* CatalogLanguageName(uint32_t languageIndex, uint32_t native) {
    if (languageIndex >= 18) return nullptr;
    return native ? kLanguageNames[languageIndex].native : kLanguageNames[languageIndex].english;
}

platform::FileHandle* OpenCatalogFile(const char* base, const char* catalogDir, const char* name,
                                    uint32_t languageIndex, uint32_t native) {
    const char* language = CatalogLanguageName(languageIndex, native);
    if (!language || !catalogDir || !name) return nullptr;
    std::string path = base ? base : "";
    if (!kernel::AddPart(path, catalogDir, kernel::kPathBufferSize) ||
        !kernel::AddPart(path, language, kernel::kPathBufferSize) ||
        !kernel::AddPart(path, name, kernel::kPathBufferSize))
        return nullptr;
    return platform::FileOpen(path.c_str(), platform::kFileRead | platform::kFileTryAdapters, nullptr);
}

Catalog* ParseCatalog(const uint8_t* data, size_t size) {
    Catalog* catalog = new (std::nothrow) Catalog;
    if (!catalog) return nullptr;
    if (size > kTextCatalogMaxSize && std::memcmp(data, "FORM", 4) == 0) {
        if (!ParseIff(data, size, catalog)) {
            delete catalog;
            return nullptr;
        }
    } else {
        ParseText(data, size, catalog);
    }
    return catalog;
}

Catalog* LoadCatalogFor(const char* name, uint32_t languageIndex, const char* programDir) {
    if (languageIndex == LANGUAGE_ENGLISH || languageIndex >= 18 || !name) return nullptr;
    std::string exeDir;
    if (programDir && *programDir) {
        // The executable's folder: its path with the last component cut off.
        const char* last = kernel::PathLastPart(programDir);
        exeDir.assign(programDir, static_cast<size_t>(last - programDir));
    }
    platform::FileHandle* fh = nullptr;
    for (int place = 0; place < 8 && !fh; ++place) {
        const char* base = place < 4 ? nullptr : exeDir.c_str();
        if (place >= 4 && exeDir.empty()) break;
        const char* folder = (place % 4) < 2 ? "Catalogs" : "catalogs";
        const uint32_t native = place % 2;
        fh = OpenCatalogFile(base, folder, name, languageIndex, native);
    }
    if (!fh) return nullptr;
    void* data = nullptr;
    size_t size = 0;
    const ErrorCode err = platform::ReadFileToMemory(nullptr, nullptr, fh, &data, &size, 1, 8);
    platform::FileClose(fh);
    if (err) return nullptr;
    Catalog* catalog = ParseCatalog(static_cast<const uint8_t*>(data), size);
    std::free(data);
    return catalog;
}

Catalog* LoadCatalog(const char* name) {
    return LoadCatalogFor(name, GetLanguageIndex(), GetProgramDir().c_str());
}

const char* LookupCatalogString(const Catalog* catalog, int32_t id, const char* fallback) {
    if (!catalog) return fallback;
    if (catalog->iff) {
        auto it = catalog->strings.find(static_cast<uint32_t>(id));
        return it == catalog->strings.end() ? fallback : it->second.c_str();
    }
    const std::string& t = catalog->text;
    if (id < 1) return t.c_str();
    size_t pos = 0;
    for (int32_t n = 0; n < id; ++n) {
        const size_t zero = t.find('\0', pos);
        if (zero == std::string::npos) return fallback;
        pos = zero + 1;
    }
    return pos < t.size() ? t.c_str() + pos : fallback;
}

void FreeCatalog(Catalog* catalog) { delete catalog; }

bool ConversionsMatch(const char* translated, const char* builtin) {
    if (!translated || !builtin) return false;
    return ConversionSignature(translated) == ConversionSignature(builtin);
}

const char* PlayerCatalogLookup(uint32_t id, const char* builtin) {
    if (!g_playerCatalog || id > 0x7FFFFFFFu) return builtin;
    const char* text = LookupCatalogString(g_playerCatalog, static_cast<int32_t>(id), builtin);
    if (text == builtin || !ConversionsMatch(text, builtin)) return builtin;
    return text;
}

void SetPlayerCatalog(Catalog* catalog) {
    FreeCatalog(g_playerCatalog);
    g_playerCatalog = catalog;
    kernel::SetCatalogLookup(catalog ? PlayerCatalogLookup : nullptr);
}

void OpenPlayerCatalog() { SetPlayerCatalog(LoadCatalog("Tamberlyn.catalog")); }

void ClosePlayerCatalog() { SetPlayerCatalog(nullptr); }

}  // namespace tb::platform
