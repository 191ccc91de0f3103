// CreateDisplay and SetDisplayAttributes: the display option table read
// into a value for the display engine, and the readers of flags, names,
// regions and the backfill table, which the window commands share.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "scene/records/display.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/display_library.h"
#include "scene/present/menu/menu.h"
#include "scene/present/display_option_keys.h"
#include "scene/present/display_options.h"
#include "scene/present/screen.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "libs/support/gradient_options.h"
#include "libs/support/protected_read.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "libs/display/display_bindings.h"
#include "libs/display/display_options.h"
#include "platform/window_backend.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using namespace display;

// A boolean option: -1 absent, else 0 or 1 (numbers count as booleans).
int32_t GetFieldFlag(vm::ScriptState* L, int32_t t, const char* key) {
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

// A string option of at most 255 characters; 0 absent, 1 read, or an error.
ErrorCode GetFieldName(vm::ScriptState* L, int32_t t, const char* key, char* out, size_t outSize, bool* found) {
    *found = false;
    vm::PushString(L, key);
    vm::GetTable(L, t);
    ErrorCode err = ERR_NONE;
    if (vm::GetValueType(L, -1) != vm::TYPE_NIL) {
        if (!vm::IsString(L, -1)) {
            err = ERR_STRINGEXPECTED;
        } else if (vm::StringLength(L, -1) >= outSize) {
            err = ERR_WRONGUSAGE;
        } else {
            std::snprintf(out, outSize, "%s", vm::GetStringAt(L, -1));
            *found = true;
        }
    }
    vm::SetStackTop(L, -2);
    return err;
}

ErrorCode ParseRegionList(vm::ScriptState* L, int32_t t, const char* key, ScreenRegion* regions, int32_t* count,
                         int32_t* given) {
    vm::PushString(L, key);
    vm::GetTable(L, t);
    const int32_t list = vm::GetStackTop(L);
    if (vm::GetValueType(L, list) == vm::TYPE_NIL) {
        vm::SetStackTop(L, list - 1);
        return ERR_NONE;
    }
    if (vm::GetValueType(L, list) != vm::TYPE_TABLE) {
        vm::SetStackTop(L, list - 1);
        kernel::SetErrorNumArg(t);  // the message names the option table's argument
        return ERR_TABEXPECTED;
    }
    ScreenRegion parsed[kMaxScreenRegions];
    int32_t n = 0;
    ErrorCode err = ERR_NONE;
    for (;; ++n) {
        vm::RawGetIndex(L, list, n);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_NIL) {
            vm::SetStackTop(L, -2);
            break;
        }
        // The arrays hold 64 regions; a longer list is refused rather than
        // written past them.
        if (n >= kMaxScreenRegions) err = ERR_WRONGUSAGE;
        else if (type != vm::TYPE_TABLE) err = ERR_TABEXPECTED;
        if (!err) {
            const int32_t e = vm::GetStackTop(L);
            ScreenRegion r;
            int32_t regionType = 14;
            kernel::GetFieldNum(L, e, "type", &regionType, nullptr);
            int32_t fx = 0, fy = 0, fw = 0, fh = 0;
            kernel::GetFieldNum(L, e, "x", &r.x, &fx);
            kernel::GetFieldNum(L, e, "y", &r.y, &fy);
            kernel::GetFieldNum(L, e, "width", &r.width, &fw);
            kernel::GetFieldNum(L, e, "height", &r.height, &fh);
            if (regionType != 14) err = ERR_WRONGUSAGE;
            else if (!fx || !fy || !fw || !fh) err = ERR_MISSINGPARAMTR;
            else if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1) err = ERR_WRONGUSAGE;
            parsed[n] = r;
        }
        vm::SetStackTop(L, -2);
        if (err) break;
    }
    vm::SetStackTop(L, list - 1);
    if (err) return err;
    std::memcpy(regions, parsed, sizeof(ScreenRegion) * size_t(n));
    *count = n;
    *given = n > 0 ? 1 : 0;
    return ERR_NONE;
}

ErrorCode ParseBackfillTable(vm::ScriptState* L, int32_t t, ScreenSpec* screen) {
    vm::PushString(L, "backfill");
    vm::GetTable(L, t);
    if (vm::GetValueType(L, -1) == vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return ERR_NONE;
    }
    if (vm::GetValueType(L, -1) != vm::TYPE_TABLE) {
        vm::SetStackTop(L, -2);
        kernel::SetErrorNumArg(t);
        return ERR_TABEXPECTED;
    }
    const int32_t b = vm::GetStackTop(L);
    BackfillSpec& f = screen->backfill;
    // A table without "type" describes no backfill (the record's default
    // type is colour).
    f = BackfillSpec{};
    f.type = 0;
    char name[32] = {};
    bool got = false;
    ErrorCode err = GetFieldName(L, b, "type", name, sizeof name, &got);
    if (!err && got) {
        static const char* const kTypes[] = {"color", "gradient", "texture", "picture"};
        f.type = 0;
        for (int i = 0; i < 4; ++i)
            if (strcasecmp(name, kTypes[i]) == 0) f.type = i + 1;
        if (!f.type) err = ERR_WRONGUSAGE;
    }
    if (!err) {
        kernel::GetFieldInteger(L, b, "color", &f.startColor, nullptr);
        kernel::GetFieldInteger(L, b, "startcolor", &f.startColor, nullptr);
        kernel::GetFieldInteger(L, b, "endcolor", &f.endColor, nullptr);
        kernel::GetFieldNum(L, b, "x", &f.pictureX, nullptr);
        kernel::GetFieldNum(L, b, "y", &f.pictureY, nullptr);
        kernel::GetFieldNum(L, b, "brush", &f.brushId, nullptr);
        if (int32_t v = GetFieldFlag(L, b, "scalepicture"); v >= 0) f.scale = v;
        if (int32_t v = GetFieldFlag(L, b, "hidetitlebar"); v >= 0) f.hideTitleBar = v;
        if (int32_t v = GetFieldFlag(L, b, "smoothscale"); v >= 0) f.smooth = v;
    }
    vm::SetStackTop(L, b - 1);
    return err;
}

void ReadBackfillKey(vm::ScriptState* L, int32_t t, BackfillKey* out) {
    vm::PushString(L, "backfill");
    vm::GetTable(L, t);
    out->touched = vm::GetValueType(L, -1) == vm::TYPE_TABLE;
    vm::SetStackTop(L, -2);
    ScreenSpec screen;
    ErrorCode err = ERR_NONE;
    out->error = ReadProtected(L, [&] { err = ParseBackfillTable(L, t, &screen); });
    if (!out->error.code && err) out->error = ReportedError(err);
    out->value = screen.backfill;
}

namespace {

// A name key: the text, or the error GetFieldName reports.
void ReadName(vm::ScriptState* L, int32_t t, const char* key, size_t size, OptionKey<std::string>* out) {
    std::string buffer(size, '\0');
    bool got = false;
    if (const ErrorCode err = GetFieldName(L, t, key, buffer.data(), size, &got)) {
        out->error = ReportedError(err);
        return;
    }
    out->present = got;
    if (got) out->value = buffer.c_str();
}

void ReadRegions(vm::ScriptState* L, int32_t t, const char* key, RegionListKey* out) {
    int32_t given = 0;
    out->count = -1;
    ErrorCode err = ERR_NONE;
    out->error = ReadProtected(L, [&] { err = ParseRegionList(L, t, key, out->regions, &out->count, &given); });
    if (!out->error.code && err) out->error = ReportedError(err);
    out->present = !out->error.code && out->count >= 0;
}

// Every key of a CreateDisplay or SetDisplayAttributes table at t.
void ReadDisplayOptionKeys(vm::ScriptState* L, int32_t t, DisplayOptionKeys* k) {
    k->isTable = vm::GetValueType(L, t) == vm::TYPE_TABLE;
    if (!k->isTable) return;
    vm::EnsureStackRoom(L, 10);
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    auto num = [&](const char* key, OptionKey<int32_t>* f) {
        ReadKey(L, f, [&](int32_t* v) { return kernel::GetFieldNum(L, t, key, v, nullptr); });
    };
    auto id = [&](const char* key, OptionKey<kernel::ObjectID>* f) {
        ReadKey(L, f, [&](kernel::ObjectID* v) { return kernel::GetFieldID(L, t, key, v, nullptr); });
    };
    auto present = [&](const char* key) {
        vm::PushString(L, key);
        vm::GetTable(L, t);
        const bool given = vm::GetValueType(L, -1) != vm::TYPE_NIL;
        vm::SetStackTop(L, -2);
        return given;
    };
    ReadRegions(L, t, "dragregion", &k->dragRegions);
    ReadRegions(L, t, "sizeregion", &k->sizeRegions);
    for (int i = 0; i < 17; ++i) k->flags.values[i] = GetFieldFlag(L, t, kDisplayFlagKeys[i]);
    num("x", &k->x);
    num("y", &k->y);
    ReadKey(L, &k->scaleWidth, [&](int32_t* v) { return kernel::GetFieldNumOrPercent(L, t, "scalewidth", v, 1, nullptr); });
    ReadKey(L, &k->scaleHeight, [&](int32_t* v) { return kernel::GetFieldNumOrPercent(L, t, "scaleheight", v, 1, nullptr); });
    num("scalemode", &k->scaleMode);
    num("orientation", &k->orientation);
    k->menuGiven = present("menu");
    id("menu", &k->menu);
    num("monitor", &k->monitor);
    id("bgpic", &k->bgpic);
    num("width", &k->width);
    num("height", &k->height);
    num("fillstyle", &k->fillStyle);
    static const char* const kGradientKeys[] = {"gradientstyle",   "gradientstartcolor", "gradientendcolor",
                                                "gradientangle",   "gradientcenterx",    "gradientcentery",
                                                "gradientbalance", "gradientborder",     "gradientcolors"};
    for (const char* key : kGradientKeys) k->anyGradientKey = k->anyGradientKey || present(key);
    ErrorCode gradientErr = ERR_NONE;
    k->gradientError = ReadProtected(L, [&] { gradientErr = ParseDisplayGradientTags(L, t, &k->gradient); });
    if (!k->gradientError.code && gradientErr) k->gradientError = ReportedError(gradientErr);
    ReadKey(L, &k->color, [&](uint32_t* v) { return kernel::GetFieldInteger(L, t, "color", v, nullptr); });
    id("texturebrush", &k->textureBrush);
    num("texturex", &k->textureX);
    num("texturey", &k->textureY);
    ReadName(L, t, "title", sizeof DisplayOptions{}.title, &k->title);
    ReadName(L, t, "xserver", kXServerNameSize, &k->xServer);
    // CreateDisplay's own keys.
    k->hidden = GetFieldFlag(L, t, "hidden");
    k->layers = GetFieldFlag(L, t, "layers");
    k->backfillDisplay = GetFieldFlag(L, t, "__backfill");
    k->resourceMonitor = GetFieldFlag(L, t, "__resourcemonitor");
    ReadName(L, t, "mode", 32, &k->mode);
    num("scrwidth", &k->scrWidth);
    num("scrheight", &k->scrHeight);
    num("scrdepth", &k->scrDepth);
    k->desktop = GetFieldFlag(L, t, "desktop");
    ScreenSpec screen;
    screen.backfill.type = 0;
    ErrorCode backfillErr = ERR_NONE;
    k->backfill.error = ReadProtected(L, [&] { backfillErr = ParseBackfillTable(L, t, &screen); });
    if (!k->backfill.error.code && backfillErr) k->backfill.error = ReportedError(backfillErr);
    k->backfill.present = !k->backfill.error.code;
    k->backfill.value = screen.backfill;
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
}

}  // namespace

uint32_t CmdCreateDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    if (vm::GetValueType(L, 1) == vm::TYPE_NIL) {
        id.handle = reinterpret_cast<void*>(1);  // automatic
    } else {
        kernel::GetObjectIDArg(&id, L, 1);
        if (ErrorCode err = RemoveDisplay(&id, 0)) return err;
    }
    DisplayOptionKeys keys;
    keys.given = vm::GetStackTop(L) >= 2 && vm::GetValueType(L, 2) != vm::TYPE_NIL;
    if (keys.given) ReadDisplayOptionKeys(L, 2, &keys);
    layers::TagReadError readError;
    DisplayRecord* d = nullptr;
    if (ErrorCode err = CreateDisplayFromKeys(id, keys, &d, &readError)) return RaiseIfRead(L, err, readError);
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
    d->win.savedValid = 0;
    DisplayOptionKeys keys;
    ReadDisplayOptionKeys(L, 1, &keys);
    layers::TagReadError readError;
    return RaiseIfRead(L, ApplyDisplayAttributeKeys(d, keys, &readError), readError);
}

}  // namespace tb::libs
