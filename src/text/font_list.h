// The font list: font names mapped to files, built on demand by scanning the
// font directories, and the script's extra font paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/value_table.h"

namespace tb::text {

struct FontListEntry {
    std::string name;    // "family style", or the family alone
    std::string family;
    std::string path;
    int32_t weight = 80;
    int32_t slant = 0;
    uint32_t offset = 0;      // sfnt data inside a resource file (0 = whole file)
    uint32_t size = 0;
    uint32_t faceOffset = 0;  // face inside a collection (0 = none)
    bool isBitmap = false;
    std::vector<uint8_t> sizes;  // bitmap sizes of a ".font" file
};

// Weight and slant of a style name ("Bold Italic" -> 200, 100); a later word
// overrides an earlier one. Unknown words leave the defaults 80 and 0.
void StyleWeightSlant(const std::string& style, int32_t* weight, int32_t* slant);

// Builds the list unless it exists; returns the result of the last scan.
ErrorCode BuildFontList(bool noAliases);
void FreeFontList();
const std::vector<FontListEntry>& FontList();
// GetAvailableFonts: the list scanned afresh and described as a table of one
// record per font (name, family, bitmap, weight, slant and the list of its
// sizes), then freed again.
kernel::ValueTable AvailableFontsTable();
ErrorCode ScanFontDirectory(const std::string& path, bool noAliases);

class FontFile;
// Family (name id 1) and style (name id 2) of the sfnt whose header lies at
// `header` in `file`; its table offsets count from `base`.
bool ReadSfntNames(const FontFile& file, uint64_t header, uint64_t base, std::string* family,
                   std::string* style);

struct FoundFont {
    std::string path;
    uint32_t offset = 0;
    uint32_t size = 0;
    bool isTemp = false;  // an extracted collection face; the caller deletes it
};

// With weight -1: by full name; else by family, weight and slant. A face of a
// collection is extracted into a temporary file unless wholeFilesOnly.
bool FindTrueTypeFont(const std::string& name, int weight, int slant, bool wholeFilesOnly,
                      FoundFont* out);

// Extra font directories of the script (AddFontPath), scanned first.
const std::vector<std::string>& FontPaths();
// Adds a directory (ignored when listed already, case-insensitively);
// ERR_LOCK2 with the path as error argument when it is no directory.
ErrorCode AddFontPath(const std::string& path, std::string* errorArg);
void FreeFontPaths();

}  // namespace tb::text
