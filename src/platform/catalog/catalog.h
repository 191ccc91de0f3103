// Message catalogs: translations of the player's built-in messages and of
// the texts of script catalogs, read from a file in a folder named after the
// user's language. Two formats: an IFF FORM of type CTLG whose STRS chunk
// holds numbered strings, or plain text with one string per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tb::platform {
struct FileHandle;
}

namespace tb::platform {

struct Catalog {
    // Text catalogs: the unescaped text, strings separated by NUL bytes.
    std::string text;
    // IFF catalogs: every well-formed record of the STRS chunk, by id (the
    // first record of an id wins), each text cut at its first NUL byte.
    bool iff = false;
    std::unordered_map<uint32_t, std::string> strings;
};

// The catalog folder name of a language index (as GetLanguageIndex gives
// it): native (native != 0, 8-bit text) or English name.
// nullptr for an index outside 0..17.
const char* CatalogLanguageName(uint32_t languageIndex, uint32_t native);

// Finds and reads the catalog file `name` for the user's language. nullptr
// when the language is English or unknown, when no file is found, or when
// the file cannot be read or is an unusable IFF file. Searched in order:
// Catalogs/<english>, Catalogs/<native>, catalogs/<english>, catalogs/<native>
// below the current folder, then the same four below the folder of the
// player's executable.
Catalog* LoadCatalog(const char* name);

// Same, for a given language index and executable folder (tests).
Catalog* LoadCatalogFor(const char* name, uint32_t languageIndex, const char* programDir);

// Parses a catalog file held in memory (size bytes). nullptr for an IFF file
// without "CTLGFVER" at byte 8 or without a STRS chunk.
Catalog* ParseCatalog(const uint8_t* data, size_t size);

// The catalog's string for id, or `fallback` (also for a null catalog).
const char* LookupCatalogString(const Catalog* catalog, int32_t id, const char* fallback);

void FreeCatalog(Catalog* catalog);

// Joins base (may be null), the catalog folder, the language folder and the
// file name (1024 bytes at most) and opens the result for reading, file
// adapters first. nullptr when it does not open.
platform::FileHandle* OpenCatalogFile(const char* base, const char* catalogDir, const char* name,
                                    uint32_t languageIndex, uint32_t native);

// True when `translated` has the same conversions ("%s", "%d", "%ld", ...,
// in the same order; "%%" does not count) as `builtin`. A translation that
// fails this stands back for the built-in text.
bool ConversionsMatch(const char* translated, const char* builtin);

// The player's own catalog "Tamberlyn.catalog": opened at start-up and
// installed as the kernel's message lookup; closed at shut-down.
void OpenPlayerCatalog();
void ClosePlayerCatalog();
// The lookup installed by OpenPlayerCatalog (exposed for tests): the
// catalog's text for a message id when its conversions match the built-in
// text's, else `builtin`.
const char* PlayerCatalogLookup(uint32_t id, const char* builtin);
// Installs a given catalog as the player's catalog (takes ownership; null
// removes it).
void SetPlayerCatalog(Catalog* catalog);

}  // namespace tb::platform
