// CreateDisplay and SetDisplayAttributes: the display option table read
// into a value for the display engine (what the script wrote; the engine
// checks it), and the reader of the backfill table, which the window
// commands share.
#include <string>

#include "scene/records/display.h"
#include "scene/present/display_library.h"
#include "scene/present/display_option_keys.h"
#include "scene/present/display_options.h"
#include "libs/support/gradient_options.h"
#include "libs/support/protected_read.h"
#include "libs/support/table_key_reader.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "libs/display/display_bindings.h"
#include "libs/display/display_options.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using namespace display;

// A named namespace around the file-local names keeps them apart from
// those of other files compiled in the same unity batch.
namespace create_args {
namespace {

// A boolean option: -1 absent, else 0 or 1 (numbers count as booleans).
int32_t GetFieldFlag(vm::ScriptState* L, int32_t t, const char* key) {
    // t has to be an absolute index, because the key is pushed before the lookup and would shift
    // an index counted from the top.
    vm::PushString(L, key);
    vm::GetTable(L, t);
    int32_t result = -1;
    switch (vm::GetValueType(L, -1)) {
    case vm::TYPE_NIL: case vm::TYPE_NONE: break;
    case vm::TYPE_NUMBER: result = vm::GetNumberAt(L, -1) != 0 ? 1 : 0; break;
    default: result = vm::GetBooleanAt(L, -1) ? 1 : 0; break;
    }
    vm::SetStackTop(L, -2);
    return result;
}

// The error arguments as they stand, kept with a key checked later.
ReadArgs ArgsNow() { return {.arg = GetErrorArg(), .numArg = GetErrorNumArg()}; }

// A string key of the table at t, unchecked.
void ReadNameKey(vm::ScriptState* L, int32_t t, const char* key, NameKey* out) {
    // The error arguments are captured before the lookup, so a check made later can report with
    // the ones in force at this point.
    out->args = ArgsNow();
    vm::PushString(L, key);
    vm::GetTable(L, t);
    // A value of the wrong type leaves given set and isString clear, with text and length
    // untouched, which keeps it apart from a key that is missing.
    out->given = vm::GetValueType(L, -1) != vm::TYPE_NIL;
    out->isString = out->given && vm::IsString(L, -1);
    if (out->isString) {
        out->text = vm::GetStringAt(L, -1);
        out->length = vm::StringLength(L, -1);
    }
    vm::SetStackTop(L, -2);
}


// The entries of the region list at list, up to the first nil; one entry
// more than the display keeps is only noted.
void ReadRegionEntries(vm::ScriptState* L, int32_t list, RegionListKey* out) {
    // The list counts from 0, and n is both the index and the number of entries stored so far. At
    // n equal to kMaxScreenRegions the value is fetched only to see whether it is nil: nil means
    // the list fits exactly, anything else sets tooLong.
    for (int32_t n = 0;; ++n) {
        vm::RawGetIndex(L, list, n);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_NIL || n >= kMaxScreenRegions) {
            out->tooLong = type != vm::TYPE_NIL;
            vm::SetStackTop(L, -2);
            return;
        }
        // An entry is added even when the value is not a table, so entries[n] stands for list
        // index n.
        RegionEntryKey& entry = out->entries.emplace_back();
        entry.isTable = type == vm::TYPE_TABLE;
        if (entry.isTable) {
            // The value just fetched is on top, so the stack top is its absolute index and stays
            // right while the key reads push and pop above it.
            const int32_t e = vm::GetStackTop(L);
            const TableKeyReader keys{L, e};
            keys.Num("type", &entry.type);
            keys.Num("x", &entry.x);
            keys.Num("y", &entry.y);
            keys.Num("width", &entry.width);
            keys.Num("height", &entry.height);
        }
        vm::SetStackTop(L, -2);
    }
}

void ReadRegions(vm::ScriptState* L, int32_t t, const char* key, RegionListKey* out) {
    out->args = ArgsNow();
    out->argIndex = t;
    // The lookups run inside ReadProtected and its result is kept in out->error, so the key
    // carries its own read failure beside whatever was read before it.
    out->error = ReadProtected(L, [&] {
        vm::PushString(L, key);
        vm::GetTable(L, t);
        const int32_t list = vm::GetStackTop(L);
        out->given = vm::GetValueType(L, list) != vm::TYPE_NIL;
        out->isTable = vm::GetValueType(L, list) == vm::TYPE_TABLE;
        if (out->isTable) ReadRegionEntries(L, list, out);
        // Puts the stack back to its height before the lookup: with the list at index 5, the top
        // becomes 4.
        vm::SetStackTop(L, list - 1);
    });
}

void ReadBackfill(vm::ScriptState* L, int32_t t, BackfillKey* out) {
    out->args = ArgsNow();
    out->argIndex = t;
    out->error = ReadProtected(L, [&] {
        vm::PushString(L, "backfill");
        vm::GetTable(L, t);
        const int32_t b = vm::GetStackTop(L);
        out->given = vm::GetValueType(L, b) != vm::TYPE_NIL;
        out->isTable = vm::GetValueType(L, b) == vm::TYPE_TABLE;
        // The fields are read only from a table. For a missing value or one of another type, given
        // and isTable alone tell what was there, and the field members keep what they had.
        if (out->isTable) {
            ReadNameKey(L, b, "type", &out->type);
            const TableKeyReader keys{L, b};
            keys.Integer("color", &out->color);
            keys.Integer("startcolor", &out->startColor);
            keys.Integer("endcolor", &out->endColor);
            keys.Num("x", &out->x);
            keys.Num("y", &out->y);
            keys.Num("brush", &out->brush);
            // Each of these three stays -1 when its key is missing, so an option left out can be
            // told from one set to false.
            out->scale = GetFieldFlag(L, b, "scalepicture");
            out->hideTitleBar = GetFieldFlag(L, b, "hidetitlebar");
            out->smooth = GetFieldFlag(L, b, "smoothscale");
        }
        vm::SetStackTop(L, b - 1);
    });
}

// Every key of a CreateDisplay or SetDisplayAttributes table at t.
void ReadDisplayOptionKeys(vm::ScriptState* L, int32_t t, DisplayOptionKeys* k) {
    // For a value that is not a table, isTable stays false and no key is looked up.
    k->isTable = vm::GetValueType(L, t) == vm::TYPE_TABLE;
    if (!k->isTable) return;
    vm::EnsureStackRoom(L, 10);
    // The text is copied into a std::string because the reads that follow may replace the error
    // arguments; both saved values are put back at the end of the function.
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    const TableKeyReader keys{L, t};
    // Only nil counts as missing here, so a key written as false is present.
    auto present = [&](const char* key) { return keys.TypeOf(key) != vm::TYPE_NIL; };
    ReadRegions(L, t, "dragregion", &k->dragRegions);
    ReadRegions(L, t, "sizeregion", &k->sizeRegions);
    // The key names and flags.values run in parallel, entry i of one belonging to entry i of the
    // other. A flag added or moved in one must be added or moved in the other, and the bound of 17
    // must follow.
    for (int i = 0; i < 17; ++i) k->flags.values[i] = GetFieldFlag(L, t, kDisplayFlagKeys[i]);
    keys.Nums({{"x", &k->x}, {"y", &k->y}});
    ReadKey(L, &k->scaleWidth, [&](int32_t* v) { return kernel::GetFieldNumOrPercent(L, t, "scalewidth", v, 1, nullptr); });
    ReadKey(L, &k->scaleHeight, [&](int32_t* v) { return kernel::GetFieldNumOrPercent(L, t, "scaleheight", v, 1, nullptr); });
    keys.Num("scalemode", &k->scaleMode);
    keys.Num("orientation", &k->orientation);
    // Whether the key was written is recorded apart from the id, so it is known whatever the ID
    // read yields.
    k->menuGiven = present("menu");
    keys.ID("menu", &k->menu);
    keys.Num("monitor", &k->monitor);
    keys.ID("bgpic", &k->bgpic);
    keys.Num("width", &k->width);
    keys.Num("height", &k->height);
    keys.Num("fillstyle", &k->fillStyle);
    static const char* const kGradientKeys[] = {"gradientstyle",   "gradientstartcolor", "gradientendcolor",
                                                "gradientangle",   "gradientcenterx",    "gradientcentery",
                                                "gradientbalance", "gradientborder",     "gradientcolors"};
    // The lookup stops at the first key found. The result tells that some gradient key was
    // written, even if the parse below fails.
    for (const char* key : kGradientKeys) k->anyGradientKey = k->anyGradientKey || present(key);
    ErrorCode gradientErr = ERR_NONE;
    k->gradientError = ReadProtected(L, [&] { gradientErr = ParseDisplayGradientTags(L, t, &k->gradient); });
    // Two kinds of failure meet here: one raised during the parse, caught by ReadProtected, and
    // one returned by the parser in gradientErr. The caught one wins; the returned one is used
    // only if nothing was caught.
    if (!k->gradientError.code && gradientErr) k->gradientError = ReportedError(gradientErr);
    keys.Integer("color", &k->color);
    keys.ID("texturebrush", &k->textureBrush);
    keys.Num("texturex", &k->textureX);
    keys.Num("texturey", &k->textureY);
    ReadNameKey(L, t, "title", &k->title);
    ReadNameKey(L, t, "xserver", &k->xServer);
    // CreateDisplay's own keys.
    k->hidden = GetFieldFlag(L, t, "hidden");
    k->layers = GetFieldFlag(L, t, "layers");
    k->backfillDisplay = GetFieldFlag(L, t, "__backfill");
    k->resourceMonitor = GetFieldFlag(L, t, "__resourcemonitor");
    ReadNameKey(L, t, "mode", &k->mode);
    keys.Num("scrwidth", &k->scrWidth);
    keys.Num("scrheight", &k->scrHeight);
    keys.Num("scrdepth", &k->scrDepth);
    k->desktop = GetFieldFlag(L, t, "desktop");
    ReadBackfill(L, t, &k->backfill);
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
}

}  // namespace
}  // namespace create_args

void ReadBackfillKey(vm::ScriptState* L, int32_t t, BackfillKey* out) { create_args::ReadBackfill(L, t, out); }

uint32_t CmdCreateDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    if (vm::GetValueType(L, 1) == vm::TYPE_NIL) {
        // The value 1 serves as a non-null marker and not as an address. It also makes the test of
        // id.handle at the end succeed, so the script receives the handle of the new display.
        id.handle = reinterpret_cast<void*>(1);  // automatic
    } else {
        kernel::GetObjectIDArg(&id, L, 1);
        // Removal comes before the options are read, so an error here ends the command with
        // nothing read or created. FreeDisplay passes 1 where this call passes 0.
        if (ErrorCode err = RemoveDisplay(&id, 0)) return err;
    }
    DisplayOptionKeys keys;
    // An omitted second argument and an explicit nil are treated alike. Any other value is handed
    // to the reader, which notes whether it is a table.
    keys.given = vm::GetStackTop(L) >= 2 && vm::GetValueType(L, 2) != vm::TYPE_NIL;
    if (keys.given) create_args::ReadDisplayOptionKeys(L, 2, &keys);
    layers::TagReadError readError;
    DisplayRecord* d = nullptr;
    if (ErrorCode err = CreateDisplayFromKeys(id, keys, &d, &readError)) return RaiseIfRead(L, err, readError);
    // The return value is an error code on failure and the number of pushed results on success,
    // hence 1 with the handle and 0 without it.
    if (id.handle) {
        vm::PushPointer(L, d->header.handle);
        return 1;
    }
    return 0;
}

uint32_t CmdSetDisplayAttributes(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    if (vm::GetValueType(L, 1) != vm::TYPE_TABLE) return ERR_TABEXPECTED;
    // Cleared before the keys are read and applied, so this happens even when applying them then
    // returns an error.
    d->win.savedValid = 0;
    DisplayOptionKeys keys;
    create_args::ReadDisplayOptionKeys(L, 1, &keys);
    layers::TagReadError readError;
    return RaiseIfRead(L, ApplyDisplayAttributeKeys(d, keys, &readError), readError);
}

}  // namespace tb::libs
