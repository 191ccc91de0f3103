// Keys of the display option tables that hold more than one value (a region
// list, the backfill table) or a string of limited length, as the script
// wrote them: read before the engine runs, checked here. A key whose check
// fails reports the error arguments as they stood when it was read, and the
// checks come in the order in which walking the table meets them.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "scene/layers/display_tags.h"
#include "scene/records/display.h"

namespace tb::display {

// The type of an optional argument.
enum class ArgKind { kAbsent, kNumber, kTable, kOther };

// The error arguments as they stood when a key was read.
struct ReadArgs {
    std::string arg;
    int32_t numArg = 0;
};

// A string key. given: not nil. The text runs up to the first NUL; length
// is the whole string's.
struct NameKey {
    bool given = false;
    bool isString = false;
    std::string text;
    size_t length = 0;
    ReadArgs args;
};

// One entry of a region list: a table with "type", "x", "y", "width" and
// "height".
struct RegionEntryKey {
    bool isTable = false;
    layers::TagField<int32_t> type, x, y, width, height;
};

// A "dragregion" or "sizeregion" list: its entries up to the first nil, at
// most kMaxScreenRegions of them; tooLong when another follows them.
struct RegionListKey {
    bool given = false;  // not nil
    bool isTable = false;
    int32_t argIndex = 0;  // the option table's argument, named when the list is no table
    std::vector<RegionEntryKey> entries;
    bool tooLong = false;
    ReadArgs args;
    layers::TagReadError error;  // looking the key up raised
};

// A "backfill" table.
struct BackfillKey {
    bool given = false;  // not nil
    bool isTable = false;
    int32_t argIndex = 0;  // the option table's argument, named when the key is no table
    NameKey type;          // "color", "gradient", "texture" or "picture"
    layers::TagField<uint32_t> color, startColor, endColor;
    layers::TagField<int32_t> x, y, brush;
    int32_t scale = -1, hideTitleBar = -1, smooth = -1;  // -1 absent, else 0 or 1
    ReadArgs args;
    layers::TagReadError error;  // looking the key up raised
};

// A check of a key that failed: code with the key's error arguments set
// again (and kept in *failed when given), as a reported error.
[[nodiscard]] ErrorCode RefuseKey(ErrorCode code, const ReadArgs& args, layers::TagReadError* failed);

// The key's value into *out when present (*given); its read error otherwise.
template <class T, class U>
[[nodiscard]] ErrorCode TakeKey(const layers::TagField<T>& key, U* out, bool* given, layers::TagReadError* failed) {
    *given = false;
    if (key.error.code) return layers::ReplayReadError(key.error, failed);
    if (!key.present) return ERR_NONE;
    *out = key.value;
    *given = true;
    return ERR_NONE;
}

// A string key shorter than size: ERR_STRINGEXPECTED for another value,
// ERR_WRONGUSAGE when too long.
[[nodiscard]] ErrorCode TakeName(const NameKey& k, size_t size, std::string* out, bool* given,
                                 layers::TagReadError* failed);

// A region list into regions (written only when the whole list is good).
// ERR_TABEXPECTED for a list or an entry that is no table, then per entry
// the errors of reading its keys, ERR_WRONGUSAGE for a type other than 14,
// ERR_MISSINGPARAMTR for a missing position or size, ERR_WRONGUSAGE for a
// negative position or a size below 1; ERR_WRONGUSAGE for more than
// kMaxScreenRegions entries. An absent list leaves everything as it is.
[[nodiscard]] ErrorCode TakeRegionList(const RegionListKey& k, ScreenRegion* regions, int32_t* count,
                                       int32_t* given, layers::TagReadError* failed);

// The backfill into *out as far as it is good: a table (*touched) starts
// with no backfill, a "type" other than the four names is ERR_WRONGUSAGE
// and the keys after it are not taken; a key that failed to read ends it.
// ERR_TABEXPECTED for a value that is no table.
[[nodiscard]] ErrorCode TakeBackfillKey(const BackfillKey& k, BackfillSpec* out, bool* touched,
                                        layers::TagReadError* failed);

}  // namespace tb::display
