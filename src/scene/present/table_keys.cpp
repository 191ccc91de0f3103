/*
 * Turns option keys that were read earlier into checked values for the display. Each function
 * first replays a stored read error, or refuses a wrong kind of value, and returns ERR_NONE for an
 * absent key without touching the value. A region list is gathered in a local array and handed
 * over whole, while a backfill is written field by field, so a late error leaves the earlier
 * fields set.
 */
#include "scene/present/table_keys.h"

#include <cstring>
#include <strings.h>

namespace tb::display {

ErrorCode RefuseKey(ErrorCode code, const ReadArgs& args, layers::TagReadError* failed) {
    // Failed checks leave by the same route as failed reads, so the caller gets both in one form.
    return layers::ReplayReadError({.code = code, .arg = args.arg, .numArg = args.numArg, .raised = false}, failed);
}

ErrorCode TakeName(const NameKey& k, size_t size, std::string* out, bool* given, layers::TagReadError* failed) {
    *given = false;
    if (!k.given) return ERR_NONE;
    if (!k.isString) return RefuseKey(ERR_STRINGEXPECTED, k.args, failed);
    // The limit applies to the whole length, including what follows a NUL. A size of 32 admits at
    // most 31 characters.
    if (k.length >= size) return RefuseKey(ERR_WRONGUSAGE, k.args, failed);
    *out = k.text;
    *given = true;
    return ERR_NONE;
}

ErrorCode TakeRegionList(const RegionListKey& k, ScreenRegion* regions, int32_t* count, int32_t* given,
                         layers::TagReadError* failed) {
    if (k.error.code) return layers::ReplayReadError(k.error, failed);
    if (!k.given) return ERR_NONE;
    // Names the option table's argument; errors inside the list below use the arguments stored
    // with the key.
    if (!k.isTable) return RefuseKey(ERR_TABEXPECTED, {.arg = k.args.arg, .numArg = k.argIndex}, failed);
    ScreenRegion parsed[kMaxScreenRegions];
    int32_t n = 0;
    for (const RegionEntryKey& e : k.entries) {
        if (n >= kMaxScreenRegions) break;
        if (!e.isTable) return RefuseKey(ERR_TABEXPECTED, k.args, failed);
        ScreenRegion r;
        // Preset to the one accepted value, so an entry without a type passes.
        int32_t regionType = 14;
        bool got = false, fx = false, fy = false, fw = false, fh = false;
        // All five keys are read before any value is judged: an unreadable height is reported
        // ahead of a wrong type.
        if (ErrorCode err = TakeKey(e.type, &regionType, &got, failed)) return err;
        if (ErrorCode err = TakeKey(e.x, &r.x, &fx, failed)) return err;
        if (ErrorCode err = TakeKey(e.y, &r.y, &fy, failed)) return err;
        if (ErrorCode err = TakeKey(e.width, &r.width, &fw, failed)) return err;
        if (ErrorCode err = TakeKey(e.height, &r.height, &fh, failed)) return err;
        if (regionType != 14) return RefuseKey(ERR_WRONGUSAGE, k.args, failed);
        if (!fx || !fy || !fw || !fh) return RefuseKey(ERR_MISSINGPARAMTR, k.args, failed);
        if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1) return RefuseKey(ERR_WRONGUSAGE, k.args, failed);
        parsed[n++] = r;
    }
    // The arrays hold kMaxScreenRegions regions; a longer list is refused
    // rather than written past them.
    if (k.tooLong || size_t(n) < k.entries.size()) return RefuseKey(ERR_WRONGUSAGE, k.args, failed);
    // An empty list is good: count and given both become 0.
    std::memcpy(regions, parsed, sizeof(ScreenRegion) * size_t(n));
    *count = n;
    *given = n > 0 ? 1 : 0;
    return ERR_NONE;
}

ErrorCode TakeBackfillKey(const BackfillKey& k, BackfillSpec* out, bool* touched, layers::TagReadError* failed) {
    *touched = false;
    if (k.error.code) return layers::ReplayReadError(k.error, failed);
    if (!k.given) return ERR_NONE;
    if (!k.isTable) return RefuseKey(ERR_TABEXPECTED, {.arg = k.args.arg, .numArg = k.argIndex}, failed);
    *touched = true;
    BackfillSpec& f = *out;
    // A table without "type" describes no backfill (the record's default
    // type is colour).
    f = BackfillSpec{};
    f.type = 0;
    std::string name;
    bool given = false;
    if (ErrorCode err = TakeName(k.type, 32, &name, &given, failed)) return err;
    if (given) {
        static const char* const kTypes[] = {"color", "gradient", "texture", "picture"};
        // Case is ignored, and the type is the position plus one: "Texture" gives 3. No match
        // leaves 0, which is refused below.
        for (int i = 0; i < 4; ++i)
            if (strcasecmp(name.c_str(), kTypes[i]) == 0) f.type = i + 1;
        if (!f.type) return RefuseKey(ERR_WRONGUSAGE, k.type.args, failed);
    }
    if (ErrorCode err = TakeKey(k.color, &f.startColor, &given, failed)) return err;
    // Written to the same field as color, so startColor wins when both are present.
    if (ErrorCode err = TakeKey(k.startColor, &f.startColor, &given, failed)) return err;
    if (ErrorCode err = TakeKey(k.endColor, &f.endColor, &given, failed)) return err;
    if (ErrorCode err = TakeKey(k.x, &f.pictureX, &given, failed)) return err;
    if (ErrorCode err = TakeKey(k.y, &f.pictureY, &given, failed)) return err;
    if (ErrorCode err = TakeKey(k.brush, &f.brushId, &given, failed)) return err;
    // A negative value means absent and keeps the default of BackfillSpec.
    if (k.scale >= 0) f.scale = k.scale;
    if (k.hideTitleBar >= 0) f.hideTitleBar = k.hideTitleBar;
    if (k.smooth >= 0) f.smooth = k.smooth;
    return ERR_NONE;
}

}  // namespace tb::display
