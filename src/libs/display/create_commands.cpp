// CreateDisplay and SetDisplayAttributes: the display option table and its
// readers (flags, regions, the screen and backfill tables), which the
// window commands share.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "scene/records/display.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/display_library.h"
#include "scene/present/menu/menu.h"
#include "scene/present/display_options.h"
#include "scene/present/screen.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "libs/support/gradient_options.h"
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

namespace {

struct FlagKey {
    const char* key;
    uint32_t flag;
};
constexpr FlagKey kFlagKeys[] = {
    {"borderless", DISPF_BORDERLESS}, {"sizeable", DISPF_SIZEABLE},
    {"fixed", DISPF_FIXED},           {"nohide", DISPF_NOHIDE},
    {"nomodeswitch", DISPF_NOMODESWITCH}, {"smoothscale", DISPF_SMOOTHSCALE},
    {"active", DISPF_ACTIVE},         {"hidepointer", DISPF_HIDEPOINTER},
    {"usequartz", DISPF_USEQUARTZ},   {"noclose", DISPF_NOCLOSE},
    {"keepproportions", DISPF_KEEPPROPORTIONS}, {"fitscale", DISPF_FITSCALE},
    {"keepscreenon", DISPF_KEEPSCREENON}, {"hidefromtaskbar", DISPF_HIDEFROMTASKBAR},
    {"hideoptionsmenu", DISPF_HIDEOPTIONSMENU}, {"nohardwarescale", DISPF_NOHARDWARESCALE},
    {"disableblanker", DISPF_DISABLEBLANKER},
};

bool HasGradientKey(vm::ScriptState* L, int32_t t) {
    static const char* const kKeys[] = {"gradientstyle",   "gradientstartcolor", "gradientendcolor",
                                        "gradientangle",   "gradientcenterx",    "gradientcentery",
                                        "gradientbalance", "gradientborder",     "gradientcolors"};
    for (const char* key : kKeys) {
        vm::PushString(L, key);
        vm::GetTable(L, t);
        const bool present = vm::GetValueType(L, -1) != vm::TYPE_NIL;
        vm::SetStackTop(L, -2);
        if (present) return true;
    }
    return false;
}

}  // namespace

int32_t ParseModeName(const char* name) {
    struct Mode {
        const char* name;
        int32_t value;
    };
    static const Mode kModes[] = {
        {"windowed", 1}, {"fullscreen", 2}, {"ask", 3}, {"fakefullscreen", 6}, {"moderequester", 4}};
    for (const Mode& m : kModes)
        if (strcasecmp(name, m.name) == 0) return m.value;
    return 0;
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

ErrorCode ParseScreenTable(vm::ScriptState* L, int32_t t, ScreenSpec* screen) {
    char name[32] = {};
    bool got = false;
    if (ErrorCode err = GetFieldName(L, t, "mode", name, sizeof name, &got)) return err;
    if (got) {
        const int32_t mode = ParseModeName(name);
        if (!mode) return ERR_WRONGUSAGE;
        screen->mode = mode;
    }
    kernel::GetFieldNum(L, t, "scrwidth", &screen->width, nullptr);
    kernel::GetFieldNum(L, t, "scrheight", &screen->height, nullptr);
    kernel::GetFieldNum(L, t, "scrdepth", &screen->depth, nullptr);
    if (int32_t v = GetFieldFlag(L, t, "desktop"); v >= 0) screen->desktop = v;
    screen->backfill = BackfillSpec{};
    screen->backfill.type = 0;
    return ParseBackfillTable(L, t, screen);
}

namespace {

ErrorCode ParseDisplayOptions(vm::ScriptState* L, int32_t t, DisplayOptions* o, DisplayRecord* self, bool creating,
                              bool* scaleGiven) {
    *scaleGiven = false;
    if (ErrorCode err = ParseRegionList(L, t, "dragregion", o->dragRegions, &o->dragRegionCount, &o->hasDragRegions))
        return err;
    if (ErrorCode err = ParseRegionList(L, t, "sizeregion", o->sizeRegions, &o->sizeRegionCount, &o->hasSizeRegions))
        return err;
    std::memcpy(o->dragRegionsGiven, o->dragRegions, sizeof o->dragRegions);
    std::memcpy(o->sizeRegionsGiven, o->sizeRegions, sizeof o->sizeRegions);
    for (const FlagKey& k : kFlagKeys) {
        const int32_t v = GetFieldFlag(L, t, k.key);
        if (v == 1) o->flags |= k.flag;
        else if (v == 0) o->flags &= ~k.flag;
    }
    int32_t found = 0;
    if (kernel::GetFieldNum(L, t, "x", &o->x, nullptr)) o->xGiven = true;
    if (kernel::GetFieldNum(L, t, "y", &o->y, nullptr)) o->yGiven = true;
    int32_t v = 0;
    if (kernel::GetFieldNumOrPercent(L, t, "scalewidth", &v, 1, &found)) {
        if (v == 0) return ERR_WRONGUSAGE;
        o->scaleWidth = v;
        *scaleGiven = true;
    }
    if (kernel::GetFieldNumOrPercent(L, t, "scaleheight", &v, 1, nullptr)) {
        if (v == 0) return ERR_WRONGUSAGE;
        o->scaleHeight = v;
        *scaleGiven = true;
    }
    if (kernel::GetFieldNum(L, t, "scalemode", &v, nullptr)) {
        o->flags &= ~(DISPF_AUTOSCALE | DISPF_LAYERSCALE);
        if (v == 1) o->flags |= DISPF_AUTOSCALE;
        else if (v == 2) o->flags |= DISPF_LAYERSCALE;
        else if (v != 0) return ERR_WRONGUSAGE;
        if (v == 0) {
            if (self && self->scale.autoScale && IsScaled(self) && (self->output.doubleBuffer || self->output.doubleBufferSuspended))
                self->refreshList.count = self->refreshList.capacity;
            o->scaleWidth = o->scaleHeight = 0;
            if (self) self->scale.marginLeft = self->scale.marginTop = self->scale.marginRight = self->scale.marginBottom = 0;
        }
    }
    kernel::GetFieldNum(L, t, "orientation", &o->orientation, nullptr);
    vm::PushString(L, "menu");
    vm::GetTable(L, t);
    const bool menuGiven = vm::GetValueType(L, -1) != vm::TYPE_NIL;
    vm::SetStackTop(L, -2);
    if (menuGiven) {
        if (WindowBackendNow().Caps() & platform::kBackendNoMenus) return ERR_DISPLAYADAPTERSUPPORT;
        ObjectID menuId;
        kernel::GetFieldID(L, t, "menu", &menuId, nullptr);
        if (ErrorCode err = FindMenu(&menuId, &o->menu)) return err;
    }
    if (kernel::GetFieldNum(L, t, "monitor", &v, nullptr)) {
        if (v > 1 && !kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
        if (v < 1) return ERR_MONITORRANGE;
        o->monitor = v - 1;
        o->monitorGiven = true;
        if (!creating) {
            if (!o->xGiven) { o->x = kCenter; o->xAuto = 1; }
            if (!o->yGiven) { o->y = kCenter; o->yAuto = 1; }
        }
    }
    ObjectID bgId;
    if (kernel::GetFieldID(L, t, "bgpic", &bgId, &found)) {
        image::BGPicNode* bg = nullptr;
        if (ErrorCode err = image::FindBGPic(&bgId, &bg, 0)) return err;
        if (ErrorCode err = TakeBGPicOptions(o, bg, creating ? nullptr : self)) return err;
    }
    if (!o->bgpic || !creating) {
        kernel::GetFieldNum(L, t, "width", &o->width, nullptr);
        kernel::GetFieldNum(L, t, "height", &o->height, nullptr);
        const image::BGPicNode* shown = o->bgpic ? o->bgpic : (self ? self->bgpic : nullptr);
        if (creating || (shown && shown->fill.regenerable)) {
            if (creating) o->fillStyle = 1;
            found = 0;
            kernel::GetFieldNum(L, t, "fillstyle", &v, &found);
            if (found) {
                if (v < 1 || v > 3) return ERR_WRONGUSAGE;
                o->fillStyle = uint32_t(v);
            }
            // A gradient is read anew when the table names it; otherwise a
            // display keeps the gradient it has.
            if (o->fillStyle == 2 && ((found && v == 2) || HasGradientKey(L, t)))
                if (ErrorCode err = libs::ParseDisplayGradientTags(L, t, &o->gradient)) return err;
            kernel::GetFieldInteger(L, t, "color", &o->fillColor, nullptr);
            int32_t textureGiven = 0;
            kernel::GetFieldID(L, t, "texturebrush", &o->textureBrush, &textureGiven);
            kernel::GetFieldNum(L, t, "texturex", &o->textureX, nullptr);
            kernel::GetFieldNum(L, t, "texturey", &o->textureY, nullptr);
            // A picture that tiles its own copy of a texture needs the brush
            // no longer; only a brush named now, or a texture the picture
            // does not have yet, is looked up.
            const bool ownTexture = shown && shown->fill.style == image::FILL_TEXTURE && shown->fill.textureBitmap;
            if (o->fillStyle == 3 && (textureGiven || !ownTexture)) {
                image::BrushNode* brush = nullptr;
                if (ErrorCode err = image::FindBrush(&o->textureBrush, &brush, 0)) return err;
            }
        }
    }
    if (o->width < 1 || o->height < 1) return ERR_WRONGUSAGE;
    bool got = false;
    if (ErrorCode err = GetFieldName(L, t, "title", o->title, sizeof o->title, &got)) return err;
    char server[kXServerNameSize] = {};
    if (ErrorCode err = GetFieldName(L, t, "xserver", server, sizeof server, &got)) return err;
    if (got) {
        if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
        std::memcpy(o->xServer, server, sizeof server);
    }
    return FinishDisplayOptions(o, self);
}

}  // namespace

DisplayOptionsReader DisplayTableReader(vm::ScriptState* L, int32_t t, DisplayRecord* d) {
    return [L, t, d](DisplayOptions* o, bool* scaleGiven) { return ParseDisplayOptions(L, t, o, d, false, scaleGiven); };
}

uint32_t CmdCreateDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    if (vm::GetValueType(L, 1) == vm::TYPE_NIL) {
        id.handle = reinterpret_cast<void*>(1);  // automatic
    } else {
        kernel::GetObjectIDArg(&id, L, 1);
        if (ErrorCode err = RemoveDisplay(&id, 0)) return err;
    }
    const bool hasTable = vm::GetStackTop(L) >= 2 && vm::GetValueType(L, 2) != vm::TYPE_NIL;
    auto read = [&](DisplayRecord* d, DisplayOptions* o) -> ErrorCode {
        if (!hasTable) return ERR_NONE;
        if (vm::GetValueType(L, 2) != vm::TYPE_TABLE) return ERR_TABEXPECTED;
        bool scaleGiven = false;
        if (ErrorCode err = ParseDisplayOptions(L, 2, o, d, true, &scaleGiven)) return err;
        if (int32_t v = GetFieldFlag(L, 2, "hidden"); v >= 0)
            o->flags = v ? (o->flags | DISPF_HIDDEN) : (o->flags & ~DISPF_HIDDEN);
        if (int32_t v = GetFieldFlag(L, 2, "layers"); v >= 0)
            o->flags = v ? (o->flags | DISPF_LAYERS) : (o->flags & ~DISPF_LAYERS);
        if (GetFieldFlag(L, 2, "__backfill") == 1) o->isBackfill = 1;
        if (GetFieldFlag(L, 2, "__resourcemonitor") == 1) o->isResourceMonitor = 1;
        if (o->isBackfill || o->isResourceMonitor) o->flags |= DISPF_HIDEFROMTASKBAR;
        return ParseScreenTable(L, 2, &o->screen);
    };
    DisplayRecord* d = nullptr;
    if (ErrorCode err = CreateDisplay(id, read, &d)) return err;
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
    return ApplyDisplayAttributes(d, DisplayTableReader(L, 1, d), 0);
}

}  // namespace tb::libs
