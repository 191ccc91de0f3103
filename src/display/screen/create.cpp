// CreateDisplay and SetDisplayAttributes: the option table parser, the
// display's own background picture and applying changed attributes.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "display/display_index.h"
#include "display/menu/menu.h"
#include "display/screen/double_buffer.h"
#include "display/screen/screen.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/gradient_options.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "layers/engine/dirty_rects.h"
#include "layers/engine/layer_output.h"
#include "layers/layer.h"
#include "gfx/coords.h"
#include "platform/x11/display_link.h"
#include "platform/x11/window.h"
#include "vm/api.h"

namespace tb::display {

namespace {

// What the option table can change, read from and written back to a record
// field by field: the record itself is shared with other threads (its
// pending video frames) and is never replaced wholesale.
struct DisplayOptions {
    int32_t x = kCenter, y = kCenter;
    int32_t width = 640, height = 480;
    uint32_t flags = 0;
    char title[kTitleSize] = "Tamberlyn";
    char xServer[kXServerNameSize] = {};
    // 0 means no scale size. While the table is parsed a negative value is a percentage;
    // ParseDisplayOptions turns it into pixels before it returns.
    int32_t scaleWidth = 0, scaleHeight = 0;
    int32_t orientation = 0;
    // Counted from 0, while the script's "monitor" option counts from 1.
    int32_t monitor = 0;
    // 1 while the coordinate is still as the script gave it, without the monitor's origin in it.
    // ApplyAttributeTable sets both to 0 once it has placed an open window.
    int32_t xAuto = 1, yAuto = 1;
    // Style 1 is a plain colour, 2 a gradient and 3 a texture.
    uint32_t fillStyle = 1, fillColor = 0;
    gfx::GradientSpec gradient{};
    ObjectID textureBrush;
    int32_t textureX = 0, textureY = 0;
    // The picture named by the table, not the one the display shows; null when the table names
    // none.
    image::BGPicNode* bgpic = nullptr;
    MenuRecord* menu = nullptr;
    ScreenRegion dragRegions[kMaxScreenRegions], dragRegionsGiven[kMaxScreenRegions];
    ScreenRegion sizeRegions[kMaxScreenRegions], sizeRegionsGiven[kMaxScreenRegions];
    int32_t dragRegionCount = 0, sizeRegionCount = 0;
    int32_t hasDragRegions = 0, hasSizeRegions = 0;
    int32_t isBackfill = 0, isResourceMonitor = 0;
    ScreenSpec screen;
    // Tell a coordinate named in the table from one merely carried over, so that a change of
    // monitor re-centres only the latter.
    bool xGiven = false, yGiven = false;
    bool monitorGiven = false;
};

// Fills every field except the three "given" marks, which keep their initial false. For that
// reason a second parse needs a fresh DisplayOptions rather than a used one.
void LoadOptions(const DisplayRecord* d, DisplayOptions* o) {
    o->x = d->x;
    o->y = d->y;
    o->width = d->width;
    o->height = d->height;
    o->flags = d->flags;
    std::memcpy(o->title, d->title, sizeof o->title);
    std::memcpy(o->xServer, d->xServer, sizeof o->xServer);
    o->scaleWidth = d->scaleWidth;
    o->scaleHeight = d->scaleHeight;
    o->orientation = d->orientation;
    o->monitor = d->monitor;
    o->xAuto = d->xAuto;
    o->yAuto = d->yAuto;
    o->fillStyle = d->fillStyle;
    o->fillColor = d->fillColor;
    o->gradient = d->gradient;
    o->textureBrush = d->textureBrush;
    o->textureX = d->textureX;
    o->textureY = d->textureY;
    // The display's present picture is deliberately not loaded: a non-null value here means that
    // the table named a picture.
    o->bgpic = nullptr;
    o->menu = static_cast<MenuRecord*>(d->menu);
    std::memcpy(o->dragRegions, d->dragRegions, sizeof o->dragRegions);
    std::memcpy(o->dragRegionsGiven, d->dragRegionsGiven, sizeof o->dragRegionsGiven);
    std::memcpy(o->sizeRegions, d->sizeRegions, sizeof o->sizeRegions);
    std::memcpy(o->sizeRegionsGiven, d->sizeRegionsGiven, sizeof o->sizeRegionsGiven);
    o->dragRegionCount = d->dragRegionCount;
    o->sizeRegionCount = d->sizeRegionCount;
    o->hasDragRegions = d->hasDragRegions;
    o->hasSizeRegions = d->hasSizeRegions;
    o->isBackfill = d->isBackfill;
    o->isResourceMonitor = d->isResourceMonitor;
    o->screen = d->screen;
}

// Writes back what LoadOptions read, apart from the picture. Swapping a picture takes more than an
// assignment, so both callers deal with o.bgpic themselves.
void StoreOptions(const DisplayOptions& o, DisplayRecord* d) {
    d->x = o.x;
    d->y = o.y;
    d->width = o.width;
    d->height = o.height;
    d->flags = o.flags;
    std::memcpy(d->title, o.title, sizeof d->title);
    std::memcpy(d->xServer, o.xServer, sizeof d->xServer);
    d->scaleWidth = o.scaleWidth;
    d->scaleHeight = o.scaleHeight;
    d->orientation = o.orientation;
    d->monitor = o.monitor;
    d->xAuto = o.xAuto;
    d->yAuto = o.yAuto;
    d->fillStyle = o.fillStyle;
    d->fillColor = o.fillColor;
    d->gradient = o.gradient;
    d->textureBrush = o.textureBrush;
    d->textureX = o.textureX;
    d->textureY = o.textureY;
    // The menu goes through AttachMenu and not through a plain assignment, because the platform
    // has to be told of it.
    AttachMenu(d, o.menu);
    std::memcpy(d->dragRegions, o.dragRegions, sizeof d->dragRegions);
    std::memcpy(d->dragRegionsGiven, o.dragRegionsGiven, sizeof d->dragRegionsGiven);
    std::memcpy(d->sizeRegions, o.sizeRegions, sizeof d->sizeRegions);
    std::memcpy(d->sizeRegionsGiven, o.sizeRegionsGiven, sizeof d->sizeRegionsGiven);
    d->dragRegionCount = o.dragRegionCount;
    d->sizeRegionCount = o.sizeRegionCount;
    d->hasDragRegions = o.hasDragRegions;
    d->hasSizeRegions = o.hasSizeRegions;
    d->isBackfill = o.isBackfill;
    d->isResourceMonitor = o.isResourceMonitor;
    d->screen = o.screen;
    // These three repeat bits of the flags as separate fields. They are set only from the flags
    // here, so the two forms agree after each store.
    d->autoScale = (o.flags & DISPF_AUTOSCALE) ? 1 : 0;
    d->layerScale = (o.flags & DISPF_LAYERSCALE) ? 1 : 0;
    d->smoothScale = (o.flags & DISPF_SMOOTHSCALE) ? 1 : 0;
}

// A boolean option: -1 absent, else 0 or 1 (numbers count as booleans).
int32_t GetFieldFlag(vm::ScriptState* L, int32_t t, const char* key) {
    vm::PushString(L, key);
    vm::GetTable(L, t);
    int32_t result = -1;
    switch (vm::GetValueType(L, -1)) {
    case vm::TYPE_NIL: case vm::TYPE_NONE: break;
    // Any number but zero counts as true, so 0.5 gives 1. CreateBackfillDisplay relies on this
    // when it passes its switches as the number 1.
    case vm::TYPE_NUMBER: result = vm::GetNumberAt(L, -1) != 0 ? 1 : 0; break;
    default: result = vm::GetBooleanAt(L, -1) ? 1 : 0; break;
    }
    // A negative top counts from the end of the stack, so -2 drops just the value that was read.
    vm::SetStackTop(L, -2);
    return result;
}

// A string option of at most 255 characters; 0 absent, 1 read, or an error.
uint32_t GetFieldName(vm::ScriptState* L, int32_t t, const char* key, char* out, size_t outSize, bool* found) {
    *found = false;
    vm::PushString(L, key);
    vm::GetTable(L, t);
    uint32_t err = ERR_NONE;
    if (vm::GetValueType(L, -1) != vm::TYPE_NIL) {
        if (!vm::IsString(L, -1)) {
            err = ERR_STRINGEXPECTED;
        } else if (vm::StringLength(L, -1) >= outSize) {
            // The terminator needs a place too, so a 32-byte buffer takes at most 31 characters. A
            // longer string is refused, not cut, and the buffer keeps its former content.
            err = ERR_WRONGUSAGE;
        } else {
            std::snprintf(out, outSize, "%s", vm::GetStringAt(L, -1));
            *found = true;
        }
    }
    vm::SetStackTop(L, -2);
    return err;
}

struct FlagKey {
    const char* key;
    uint32_t flag;
};
// Switches that can be changed at any time: 1 sets the bit, 0 clears it and an absent key leaves
// it alone. "hidden" and "layers" are missing here because CmdCreateDisplay reads them itself, at
// creation only.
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

// One present key is enough for the gradient to be read anew, even when the table does not repeat
// "fillstyle".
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

// Keeps the rule that a picture is shown by one display at a time. With self null, as at creation,
// any display showing it counts.
bool BGPicShownElsewhere(const image::BGPicNode* bg, const DisplayRecord* self) {
    for (DisplayRecord* d = Displays().displayList; d; d = d->Next())
        if (d != self && d->bgpic == bg) return true;
    return false;
}

// Reads the table over the values already in *o, so an absent key keeps what was loaded. On an
// error *o may be half changed and must not be stored. Later steps depend on earlier ones: the
// picture sets the size, width and height may then replace it, and the percentages and limits are
// worked out from the final size.
uint32_t ParseDisplayOptions(vm::ScriptState* L, int32_t t, DisplayOptions* o, DisplayRecord* self, bool creating,
                             bool* scaleGiven) {
    *scaleGiven = false;
    if (uint32_t err = ParseRegionList(L, t, "dragregion", o->dragRegions, &o->dragRegionCount, &o->hasDragRegions))
        return err;
    if (uint32_t err = ParseRegionList(L, t, "sizeregion", o->sizeRegions, &o->sizeRegionCount, &o->hasSizeRegions))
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
        // Zero is refused because a stored 0 already means that there is no scale size.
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
        // Both bits are cleared first, so the two kinds of scaling exclude each other: mode 1 sets
        // the first, 2 the second and 0 leaves both off.
        o->flags &= ~(DISPF_AUTOSCALE | DISPF_LAYERSCALE);
        if (v == 1) o->flags |= DISPF_AUTOSCALE;
        else if (v == 2) o->flags |= DISPF_LAYERSCALE;
        else if (v != 0) return ERR_WRONGUSAGE;
        if (v == 0) {
            if (self && self->autoScale && IsScaled(self) && (self->doubleBuffer || self->doubleBufferSuspended))
                self->refreshList.count = self->refreshList.capacity;
            // With scaling off there is nothing to scale to, so this also drops a "scalewidth" or
            // "scaleheight" read from the same table just above.
            o->scaleWidth = o->scaleHeight = 0;
            if (self) self->marginLeft = self->marginTop = self->marginRight = self->marginBottom = 0;
        }
    }
    kernel::GetFieldNum(L, t, "orientation", &o->orientation, nullptr);
    vm::PushString(L, "menu");
    vm::GetTable(L, t);
    // Presence is tested before the lookup so that a back-end without menus refuses the option
    // itself, whether or not the named menu exists.
    const bool menuGiven = vm::GetValueType(L, -1) != vm::TYPE_NIL;
    vm::SetStackTop(L, -2);
    if (menuGiven) {
        if (WindowBackendNow().Caps() & platform::kBackendNoMenus) return ERR_DISPLAYADAPTERSUPPORT;
        ObjectID menuId;
        kernel::GetFieldID(L, t, "menu", &menuId, nullptr);
        if (uint32_t err = FindMenu(&menuId, &o->menu)) return err;
    }
    if (kernel::GetFieldNum(L, t, "monitor", &v, nullptr)) {
        if (v > 1 && !kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
        // Only the lower bound is checked here; the upper one needs the number of monitors and is
        // checked at the end.
        if (v < 1) return ERR_MONITORRANGE;
        o->monitor = v - 1;
        o->monitorGiven = true;
        // An existing display has coordinates that belong to its old monitor. On the new one each
        // coordinate the table leaves out is centred, while one that it names is kept.
        if (!creating) {
            if (!o->xGiven) { o->x = kCenter; o->xAuto = 1; }
            if (!o->yGiven) { o->y = kCenter; o->yAuto = 1; }
        }
    }
    ObjectID bgId;
    if (kernel::GetFieldID(L, t, "bgpic", &bgId, &found)) {
        image::BGPicNode* bg = nullptr;
        if (uint32_t err = image::FindBGPic(&bgId, &bg, 0)) return err;
        if (BGPicShownElsewhere(bg, creating ? nullptr : self)) return ERR_MULTIBGPIC;
        // The display takes over the picture's size and fill, so its own description matches what
        // it shows.
        o->width = bg->ownWidth;
        o->height = bg->ownHeight;
        // A picture without a fill style counts as a plain colour, since a display's style runs
        // from 1 to 3.
        o->fillStyle = bg->fill.style ? bg->fill.style : 1;
        o->fillColor = bg->fill.color;
        o->gradient = bg->fill.gradient;
        o->textureBrush = bg->fill.textureBrush;
        o->textureX = bg->fill.textureX;
        o->textureY = bg->fill.textureY;
        o->bgpic = bg;
    }
    // At creation a named picture settles size and fill, and the keys below are not read. For an
    // existing display they are read even beside a new picture.
    if (!o->bgpic || !creating) {
        kernel::GetFieldNum(L, t, "width", &o->width, nullptr);
        kernel::GetFieldNum(L, t, "height", &o->height, nullptr);
        // The picture that fill options would apply to: the one just named, or else the one on
        // show.
        const image::BGPicNode* shown = o->bgpic ? o->bgpic : (self ? self->bgpic : nullptr);
        // Fill keys count only for a picture that was made from a fill and can be painted again.
        // For other pictures they are passed over without an error.
        if (creating || (shown && shown->fill.regenerable)) {
            if (creating) o->fillStyle = 1;
            // Earlier lookups have used this variable, so it is cleared before it has to tell
            // whether "fillstyle" was present.
            found = 0;
            kernel::GetFieldNum(L, t, "fillstyle", &v, &found);
            if (found) {
                if (v < 1 || v > 3) return ERR_WRONGUSAGE;
                o->fillStyle = uint32_t(v);
            }
            // A gradient is read anew when the table names it; otherwise a
            // display keeps the gradient it has.
            if (o->fillStyle == 2 && ((found && v == 2) || HasGradientKey(L, t)))
                if (uint32_t err = image::ParseDisplayGradientTags(L, t, &o->gradient)) return err;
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
                if (uint32_t err = image::FindBrush(&o->textureBrush, &brush, 0)) return err;
            }
        }
    }
    if (o->width < 1 || o->height < 1) return ERR_WRONGUSAGE;
    bool got = false;
    if (uint32_t err = GetFieldName(L, t, "title", o->title, sizeof o->title, &got)) return err;
    // Read into a buffer of its own, so that the version check comes before the display's server
    // name is replaced.
    char server[kXServerNameSize] = {};
    if (uint32_t err = GetFieldName(L, t, "xserver", server, sizeof server, &got)) return err;
    if (got) {
        if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
        std::memcpy(o->xServer, server, sizeof server);
    }
    // The display's own size is limited before the percentages are taken from it.
    if (o->width > kMaxDisplaySide || o->height > kMaxDisplaySide) return ERR_WRONGUSAGE;
    // A negative scale size is a percentage of the display's size.
    const auto scaled = [](int32_t size, int32_t scale) {
        // The product is formed in 64 bits so that a large percentage cannot overflow before the
        // limit check below. A width of 640 with -150 gives 640 * 150 / 100 = 960, while a
        // positive 800 stays 800.
        return scale < 0 ? size * -int64_t(scale) / 100 : int64_t(scale);
    };
    const int64_t scaleWidth = scaled(o->width, o->scaleWidth), scaleHeight = scaled(o->height, o->scaleHeight);
    // Checked while still 64 bits wide; narrowing first could turn an oversized value into one
    // that passes.
    if (scaleWidth > kMaxDisplaySide || scaleHeight > kMaxDisplaySide) return ERR_WRONGUSAGE;
    o->scaleWidth = int32_t(scaleWidth);
    o->scaleHeight = int32_t(scaleHeight);
    // The index is zero-based, so with two monitors 1 is the last valid one. The first monitor is
    // accepted without counting.
    if (o->monitor > 0 && o->monitor >= CountMonitors(self)) return ERR_MONITORRANGE;
    return ERR_NONE;
}

// Without the key the caller's backfill is left as it is. A table replaces it as a whole, so no
// setting of an earlier backfill survives.
uint32_t ParseBackfillTable(vm::ScriptState* L, int32_t t, ScreenSpec* screen) {
    vm::PushString(L, "backfill");
    vm::GetTable(L, t);
    if (vm::GetValueType(L, -1) == vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return ERR_NONE;
    }
    if (vm::GetValueType(L, -1) != vm::TYPE_TABLE) {
        vm::SetStackTop(L, -2);
        // The error names the argument that holds the option table, not the nested value.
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
    uint32_t err = GetFieldName(L, b, "type", name, sizeof name, &got);
    if (!err && got) {
        static const char* const kTypes[] = {"color", "gradient", "texture", "picture"};
        f.type = 0;
        // The position in the list plus one is the stored type, so "texture" gives 3.
        // BuildBackfillBGPic branches on these numbers, which ties it to the order of the names.
        for (int i = 0; i < 4; ++i)
            if (strcasecmp(name, kTypes[i]) == 0) f.type = i + 1;
        if (!f.type) err = ERR_WRONGUSAGE;
    }
    if (!err) {
        kernel::GetFieldInteger(L, b, "color", &f.startColor, nullptr);
        // "color" and "startcolor" fill the same field; read second, "startcolor" wins when both
        // are present.
        kernel::GetFieldInteger(L, b, "startcolor", &f.startColor, nullptr);
        kernel::GetFieldInteger(L, b, "endcolor", &f.endColor, nullptr);
        kernel::GetFieldNum(L, b, "x", &f.pictureX, nullptr);
        kernel::GetFieldNum(L, b, "y", &f.pictureY, nullptr);
        kernel::GetFieldNum(L, b, "brush", &f.brushId, nullptr);
        if (int32_t v = GetFieldFlag(L, b, "scalepicture"); v >= 0) f.scale = v;
        if (int32_t v = GetFieldFlag(L, b, "hidetitlebar"); v >= 0) f.hideTitleBar = v;
        if (int32_t v = GetFieldFlag(L, b, "smoothscale"); v >= 0) f.smooth = v;
    }
    // Cuts the stack back to below the backfill table, for success and failure alike.
    vm::SetStackTop(L, b - 1);
    return err;
}

// The mode keys stand directly in the display's option table. Absent ones keep the value in
// *screen, but the backfill always starts from none.
uint32_t ParseScreenTable(vm::ScriptState* L, int32_t t, ScreenSpec* screen) {
    char name[32] = {};
    bool got = false;
    if (uint32_t err = GetFieldName(L, t, "mode", name, sizeof name, &got)) return err;
    if (got) {
        const int32_t mode = ParseModeName(name);
        // ParseModeName answers 0 for an unknown name, which is why no mode may have that value.
        if (!mode) return ERR_WRONGUSAGE;
        screen->mode = mode;
    }
    kernel::GetFieldNum(L, t, "scrwidth", &screen->width, nullptr);
    kernel::GetFieldNum(L, t, "scrheight", &screen->height, nullptr);
    kernel::GetFieldNum(L, t, "scrdepth", &screen->depth, nullptr);
    if (int32_t v = GetFieldFlag(L, t, "desktop"); v >= 0) screen->desktop = v;
    screen->backfill = BackfillSpec{};
    // Type 0 means that no backfill was described; NeedsBackfill then decides by the mode and
    // CreateBackfillDisplay uses a black one.
    screen->backfill.type = 0;
    return ParseBackfillTable(L, t, screen);
}

// The display's fill description as a BGPic keeps it (the texture copy is
// the BGPic's own and is left alone).
void StoreDisplayFill(const DisplayRecord* d, image::BGPicFill* fill) {
    // Puts the fill into one normal form: a 24-bit colour, and a brush only for style 3. SameFill
    // builds the same form before it compares, so the two must be changed together.
    fill->style = d->fillStyle;
    fill->color = d->fillColor & 0xFFFFFFu;
    fill->gradient = d->gradient;
    fill->textureBrush = d->fillStyle == 3 ? d->textureBrush : ObjectID{};
    fill->textureX = d->textureX;
    fill->textureY = d->textureY;
    // Marks the picture as made from a fill, which lets later attribute changes repaint it.
    fill->regenerable = 1;
}

// Decides whether a repaint can be spared. The gradient matters only in style 2, so one left over
// from an earlier style does not force a repaint.
bool SameFill(const DisplayRecord* d, const image::BGPicFill& f) {
    const gfx::GradientSpec &a = d->gradient, &b = f.gradient;
    bool sameGradient = a.type == b.type && a.startColour == b.startColour && a.endColour == b.endColour &&
                        a.stopCount == b.stopCount && a.angle == b.angle && a.centreX == b.centreX &&
                        a.centreY == b.centreY && a.balance == b.balance && a.border == b.border;
    // Bounded by the array size as well as the count, and ended by the first difference.
    for (uint32_t i = 0; sameGradient && i < a.stopCount && i < uint32_t(gfx::kMaxGradientStops); ++i)
        sameGradient = a.stops[i].colour == b.stops[i].colour && a.stops[i].position == b.stops[i].position;
    // The brush is blanked outside style 3, as StoreDisplayFill does; otherwise a plain fill with
    // a leftover brush would differ each time.
    const ObjectID brush = d->fillStyle == 3 ? d->textureBrush : ObjectID{};
    return d->fillStyle == f.style && (d->fillColor & 0xFFFFFFu) == f.color &&
           (d->fillStyle != 2 || sameGradient) && brush.id == f.textureBrush.id &&
           brush.handle == f.textureBrush.handle && d->textureX == f.textureX && d->textureY == f.textureY;
}

// Paints every distinct plane set of a BGPic made from a fill with its fill.
uint32_t RepaintBGPicFill(vm::ScriptState* L, image::BGPicNode* bg, int32_t keepTexture) {
    // The three may point to the same bitmap. A repeat is skipped below: when shown and own are
    // one bitmap and loaded is another, the passes for 0 and 2 paint and the one for 1 does not.
    gfx::BitmapHandle* planes[3] = {bg->shown.bitmap, bg->own.bitmap, bg->loaded.bitmap};
    const int32_t sizes[3][2] = {{bg->shownWidth, bg->shownHeight}, {bg->ownWidth, bg->ownHeight},
                                 {bg->loadedWidth, bg->loadedHeight}};
    for (int i = 0; i < 3; ++i) {
        if (!planes[i] || (i > 0 && planes[i] == planes[0]) || (i == 2 && planes[2] == planes[1])) continue;
        // The passes after the first may reuse the texture copy that the first one fetched, so the
        // brush is not copied again for each bitmap.
        if (uint32_t err = RenderFill(L, &bg->fill, planes[i], sizes[i][0], sizes[i][1], keepTexture || i > 0))
            return err;
    }
    return ERR_NONE;
}

// The mutex is taken only when there is one, and is held just for the linking itself.
void LinkDisplay(DisplayRecord* d) {
    platform::Mutex* m = Displays().displayListMutex;
    if (m) platform::LockMutex(m);
    LinkIndexedDisplay(d);
    if (m) platform::UnlockMutex(m);
}

}  // namespace

// Paints a gradient or a texture by style, and anything else as a plain colour. A missing bitmap
// or an empty size counts as success with nothing drawn.
uint32_t RenderFill(vm::ScriptState* L, image::BGPicFill* fill, gfx::BitmapHandle* bitmap, int32_t width,
                    int32_t height, int32_t keepTexture) {
    if (!bitmap || width <= 0 || height <= 0) return ERR_NONE;
    if (fill->style == image::FILL_GRADIENT) {
        gfx::DrawGradient(bitmap, 0, 0, width, height, &fill->gradient);
        return ERR_NONE;
    }
    if (fill->style == image::FILL_TEXTURE) {
        // The brush is needed only when a new copy is wanted or none exists yet. Otherwise the
        // fill's own copy is tiled, even if the brush has since been freed.
        if (!keepTexture || !fill->textureBitmap) {
            image::BrushNode* brush = nullptr;
            if (uint32_t err = image::FindBrush(&fill->textureBrush, &brush, 0)) return err;
            gfx::BitmapHandle* copy = nullptr;
            if (int err = gfx::CopyImageRect(brush->bitmap, nullptr, nullptr, 0, 0, brush->width, brush->height, 0,
                                             nullptr, nullptr, &copy, nullptr, nullptr))
                return uint32_t(err);
            // The old copy goes only after the new one has been made, so a failed lookup or copy
            // leaves the fill as it was.
            gfx::FreeColorBitmap(fill->textureBitmap);
            fill->textureBitmap = copy;
            fill->textureWidth = brush->width;
            fill->textureHeight = brush->height;
        }
        gfx::TileBitmap(bitmap, 0, 0, width, height, fill->textureBitmap, fill->textureX, fill->textureY,
                        fill->textureWidth, fill->textureHeight);
        return ERR_NONE;
    }
    gfx::FillBitmapRect(bitmap, 0, 0, width, height, fill->color & 0xFFFFFFu);
    return ERR_NONE;
}

// Each result is computed from the given region and not from the last scaled one, so repeated
// scaling does not pile up rounding. The copy made first carries over fields that the scaling does
// not set.
void ScaleRegions(const DisplayRecord* d, const ScreenRegion* given, ScreenRegion* used, int32_t count) {
    for (int32_t i = 0; i < count && i < kMaxScreenRegions; ++i) {
        used[i] = given[i];
        layers::ScaleRect(given[i].x, given[i].y, given[i].width, given[i].height, &used[i].x, &used[i].y,
                          &used[i].width, &used[i].height, d->scaleFactorX, d->scaleFactorY);
    }
}

// The parser itself is private to this unit; this gives other code a way to call it.
uint32_t ParseBackfillOption(vm::ScriptState* L, int32_t t, ScreenSpec* screen) {
    return ParseBackfillTable(L, t, screen);
}

// Case does not matter, so "FullScreen" gives 2. NeedsBackfill tests for 2 and 6, the two
// full-screen modes here, so the numbers must not be changed on their own.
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

// The list is read into a local array and handed over only when all of it is valid, so an error
// leaves the caller's regions intact. A missing key leaves them alone too, while an empty table
// sets count and given to 0 and so removes them.
uint32_t ParseRegionList(vm::ScriptState* L, int32_t t, const char* key, ScreenRegion* regions, int32_t* count,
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
    uint32_t err = ERR_NONE;
    for (;; ++n) {
        // The list starts at index 0 and ends at the first nil; entries after a gap are not seen.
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
            // The found marks tell a missing key from a zero: x = 0 is a valid place, but it has
            // to be written out.
            int32_t fx = 0, fy = 0, fw = 0, fh = 0;
            kernel::GetFieldNum(L, e, "x", &r.x, &fx);
            kernel::GetFieldNum(L, e, "y", &r.y, &fy);
            kernel::GetFieldNum(L, e, "width", &r.width, &fw);
            kernel::GetFieldNum(L, e, "height", &r.height, &fh);
            // The checks run from the type over missing keys to the ranges, and the first that
            // fails gives the error. A region must lie at 0 or beyond and cover at least one
            // pixel.
            if (regionType != 14) err = ERR_WRONGUSAGE;
            else if (!fx || !fy || !fw || !fh) err = ERR_MISSINGPARAMTR;
            else if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1) err = ERR_WRONGUSAGE;
            // The index is in range here, since an entry past the limit has set err above and
            // skips this block.
            parsed[n] = r;
        }
        vm::SetStackTop(L, -2);
        if (err) break;
    }
    vm::SetStackTop(L, list - 1);
    if (err) return err;
    // Only the n entries read are copied. Later slots keep their old content, so the count says
    // how many are valid.
    std::memcpy(regions, parsed, sizeof(ScreenRegion) * size_t(n));
    *count = n;
    *given = n > 0 ? 1 : 0;
    return ERR_NONE;
}

// Builds the record away from the display list and links it as the last step, so a failed creation
// never shows up there. With an automatic id the command returns one result, the new handle; with
// a number it returns none.
uint32_t CmdCreateDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    if (vm::GetValueType(L, 1) == vm::TYPE_NIL) {
        id.handle = reinterpret_cast<void*>(1);  // automatic
    } else {
        kernel::GetObjectIDArg(&id, L, 1);
        // A display that already has this number is removed before the options are read, so it is
        // gone even if they are then refused.
        if (uint32_t err = RemoveDisplay(L, &id, 0)) return err;
    }
    auto* d = new (std::nothrow) DisplayRecord;
    if (!d) return ERR_MEM;
    d->xAuto = d->yAuto = 1;
    // Until it is linked nothing else knows of the record, so the error exits between here and the
    // linking have to free it through this.
    auto fail = [&](uint32_t err) {
        FreeDisplayResources(L, d, d->ownsBGPic ? 0 : 1);
        delete d;
        return err;
    };
    DisplayOptions o;
    LoadOptions(d, &o);
    // The record's default describes a colour backfill; a display created without an option table
    // should describe none.
    o.screen.backfill.type = 0;
    if (vm::GetStackTop(L) >= 2 && vm::GetValueType(L, 2) != vm::TYPE_NIL) {
        if (vm::GetValueType(L, 2) != vm::TYPE_TABLE) return fail(ERR_TABEXPECTED);
        bool scaleGiven = false;
        if (uint32_t err = ParseDisplayOptions(L, 2, &o, d, true, &scaleGiven)) return fail(err);
        if (int32_t v = GetFieldFlag(L, 2, "hidden"); v >= 0)
            o.flags = v ? (o.flags | DISPF_HIDDEN) : (o.flags & ~DISPF_HIDDEN);
        if (int32_t v = GetFieldFlag(L, 2, "layers"); v >= 0)
            o.flags = v ? (o.flags | DISPF_LAYERS) : (o.flags & ~DISPF_LAYERS);
        // Internal keys, not meant for scripts. "__backfill" comes from CreateBackfillDisplay and
        // keeps a backfill from being given a backfill of its own, as NeedsBackfill tests the
        // mark.
        if (GetFieldFlag(L, 2, "__backfill") == 1) o.isBackfill = 1;
        if (GetFieldFlag(L, 2, "__resourcemonitor") == 1) o.isResourceMonitor = 1;
        if (o.isBackfill || o.isResourceMonitor) o.flags |= DISPF_HIDEFROMTASKBAR;
        if (uint32_t err = ParseScreenTable(L, 2, &o.screen)) return fail(err);
    }
    StoreOptions(o, d);
    // A desktop display has the size of its monitor, whatever size the table gave. This has to
    // come before the bitmap is allocated with that size.
    if (d->screen.desktop) {
        MonitorRect m;
        if (uint32_t err = GetDisplayMonitorGeometry(d, &m)) return fail(err);
        d->width = m.width;
        d->height = m.height;
    }
    // Scaling by layers cannot work without layers, so it turns them on even when the table did
    // not.
    d->layersOn = (d->layerScale || (d->flags & DISPF_LAYERS)) ? 1 : 0;
    if (!d->autoScale && !d->layerScale) d->scaleWidth = d->scaleHeight = 0;

    kernel::AttrValue preloading = 0;
    kernel::GetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, &preloading);
    if (o.bgpic) {
        // A named picture belongs to the script, so ownsBGPic stays unset; only a picture made
        // below is the display's own.
        d->bgpic = o.bgpic;
    } else {
        ObjectID bgId;
        bgId.handle = reinterpret_cast<void*>(1);
        // While preloading, display 1 gets its picture under number 1 too, and a picture that
        // already has that number is freed first. In other cases the picture gets an automatic id.
        if (preloading && id.id == 1 && !id.handle) {
            bgId = ObjectID{1, nullptr};
            image::BGPicNode* existing = nullptr;
            if (image::FindBGPic(&bgId, &existing, kernel::LOOKUP_HIDDEN | kernel::LOOKUP_NOCOPYONWRITE) == 0) {
                if (d->screen.desktop) return fail(ERR_DISPLAYDESKTOP);
                // Not strict, as before: the new picture takes number 1 either way.
                (void)image::FreeBGPicObject(&bgId, 0);
            }
        }
        gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(d->width, d->height, 0, nullptr);
        if (!bitmap) return fail(ERR_BITMAP);
        image::BGPicFill fill;
        StoreDisplayFill(d, &fill);
        // For errors before the picture has been registered: until then the bitmap and the texture
        // copy are still held here. Once AddBGPic has succeeded they are the picture's, and later
        // errors use fail alone.
        auto dropPicture = [&](uint32_t err) {
            gfx::FreeColorBitmap(bitmap);
            gfx::FreeColorBitmap(fill.textureBitmap);
            return fail(err);
        };
        // A desktop display's picture is what the monitor shows once open.
        if (preloading && d->screen.desktop) gfx::FillBitmapRect(bitmap, 0, 0, d->width, d->height, 0);
        else if (uint32_t err = RenderFill(L, &fill, bitmap, d->width, d->height, 0)) return dropPicture(err);
        const uint32_t kind = fill.style == image::FILL_GRADIENT || fill.style == image::FILL_TEXTURE ? 1 : 0;
        if (uint32_t err = image::AddBGPic(&bgId, {.kind = kind,
                                                   .width = d->width,
                                                   .height = d->height,
                                                   .rowLength = d->width,
                                                   .bitmap = bitmap,
                                                   .fill = &fill}))
            return dropPicture(err);
        if (uint32_t err = image::FindBGPic(&bgId, &d->bgpic, kernel::LOOKUP_NOCOPYONWRITE)) return fail(err);
        d->ownsBGPic = 1;
    }
    // Comes after the picture was made, which must have the unscaled size. With a width of 640 and
    // a scale width of 1280 the picture is 640 wide and the display 1280.
    if ((d->autoScale || d->layerScale) && d->scaleWidth && d->scaleHeight) {
        d->width = d->scaleWidth;
        d->height = d->scaleHeight;
    }
    d->clipState[0] = d->clipState[1] = d->clipState[2] = 0;
    // The last visible column, so 639 for a picture 640 wide. The cast to a signed type comes
    // before the subtraction.
    d->clipState[3] = uintptr_t(intptr_t(d->bgpic->shownWidth) - 1);
    // A back-end may leave this entry empty, as the adapter's table does; the display then goes on
    // without a window handle from here.
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.NewWindow)
        if (uint32_t err = backend.NewWindow(d, &d->window)) return fail(err);
    if (!preloading)
        if (uint32_t err = SetupScalingAtCreate(L, d)) return fail(err);
    // The identity is set before the linking, so that a display found in the list already has its
    // number or handle.
    kernel::SetObjectIdentity(&d->header, kernel::OBJ_DISPLAY, id.id);
    LinkDisplay(d);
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
    d->savedValid = 0;
    return ApplyDisplayAttributes(L, 1, d, 0);
}

namespace {

uint32_t ApplyAttributeTable(vm::ScriptState* L, int32_t t, DisplayRecord* d, int32_t noRefresh);

}  // namespace

uint32_t ApplyDisplayAttributes(vm::ScriptState* L, int32_t t, DisplayRecord* d, int32_t noRefresh) {
    // The factors are kept from before the change, because the call below overwrites them in the
    // record.
    const double oldFactorX = d->scaleFactorX, oldFactorY = d->scaleFactorY;
    const uint32_t err = ApplyAttributeTable(L, t, d, noRefresh);
    // A picture of another size changes a scaling display's factors without
    // resizing its window: videos drawn straight onto it follow the new
    // scale (when the caller shows the picture itself, without a refresh).
    if (!err && (d->scaleFactorX != oldFactorX || d->scaleFactorY != oldFactorY) && Displays().services.scaleVideos)
        Displays().services.scaleVideos(L, d, !noRefresh);
    return err;
}

namespace {

// Works in fixed stages: remember the old state, parse, undo scaling that was switched off, store
// the options, swap or repaint the picture, resize, rescale, and last bring the window into line.
// A table refused by the first parse leaves the stored options unchanged. After that an error
// returns at once and the stages already done stay in effect.
uint32_t ApplyAttributeTable(vm::ScriptState* L, int32_t t, DisplayRecord* d, int32_t noRefresh) {
    // What the changes are measured against. Only option and geometry fields
    // are copied and written back: the record's pending video frames (which
    // video threads append under its mutex) and its hooks are never touched.
    struct Old {
        int32_t x, y, width, height, scaleWidth, scaleHeight, borderLeft, borderTop, xAuto, yAuto;
        uint32_t flags;
        char title[kTitleSize];
        char xServer[kXServerNameSize];
        int32_t dragCount, sizeCount, hasDrag, hasSize;
        ScreenRegion drag[kMaxScreenRegions], size[kMaxScreenRegions];
    };
    // Kept on the heap because the region arrays make it large; the parsed options, with four such
    // arrays, are held the same way.
    auto old = std::make_unique<Old>();
    old->x = d->x, old->y = d->y, old->width = d->width, old->height = d->height;
    old->scaleWidth = d->scaleWidth, old->scaleHeight = d->scaleHeight;
    old->borderLeft = d->borderLeft, old->borderTop = d->borderTop;
    old->xAuto = d->xAuto, old->yAuto = d->yAuto;
    old->flags = d->flags;
    std::memcpy(old->title, d->title, sizeof old->title);
    std::memcpy(old->xServer, d->xServer, sizeof old->xServer);
    old->dragCount = d->dragRegionCount, old->sizeCount = d->sizeRegionCount;
    old->hasDrag = d->hasDragRegions, old->hasSize = d->hasSizeRegions;
    std::memcpy(old->drag, d->dragRegions, sizeof old->drag);
    std::memcpy(old->size, d->sizeRegions, sizeof old->size);
    image::BGPicNode* const oldBG = d->bgpic;

    auto parse = [&](DisplayOptions* o, bool* scaleGiven) {
        LoadOptions(d, o);
        // A scaled display's width is the scaled one, so the size is taken from the picture. For a
        // picture of 640 shown at 1280, a table without "width" must yield 640; loading 1280 would
        // look like a wish to resize.
        if (d->bgpic) {
            o->width = d->bgpic->ownWidth;
            o->height = d->bgpic->ownHeight;
        }
        return ParseDisplayOptions(L, t, o, d, false, scaleGiven);
    };
    auto o = std::make_unique<DisplayOptions>();
    bool scaleGiven = false;
    if (uint32_t err = parse(o.get(), &scaleGiven)) return err;
    // Scaling switched off: back to the picture's size first, then the table
    // is read again against the unscaled display.
    bool unscaled = false;
    if (IsScaled(d) && ((d->autoScale && !(o->flags & DISPF_AUTOSCALE)) ||
                        (d->layerScale && !(o->flags & DISPF_LAYERSCALE)))) {
        if (oldBG) {
            if (uint32_t err = ResizeDisplay(L, d, 0, 0, oldBG->ownWidth, oldBG->ownHeight, 0, 1)) return err;
            if (d->layerScale)
                if (uint32_t err = layers::ResetBGPicScaling(L, d, oldBG, 1)) return err;
        }
        unscaled = true;
        // The resize has changed the record, so the options are loaded and parsed again from the
        // start. The first result was measured against the scaled display.
        o = std::make_unique<DisplayOptions>();
        if (uint32_t err = parse(o.get(), &scaleGiven)) return err;
        // Without a scale size in the table the one from before the unscaling is put back, so that
        // changing from one kind of scaling to the other keeps the size.
        if (!scaleGiven) {
            o->scaleWidth = old->scaleWidth;
            o->scaleHeight = old->scaleHeight;
        }
    }
    const bool scaleMode = (o->flags & (DISPF_AUTOSCALE | DISPF_LAYERSCALE)) != 0;
    if (!scaleMode) o->scaleWidth = o->scaleHeight = 0;
    // Both sizes are needed; with only one of them set the display is not scaled to a size.
    const bool scaleSize = scaleMode && o->scaleWidth && o->scaleHeight;
    // After unscaling the window has the picture's size, so it must be scaled again even if the
    // numbers are the same as before.
    const bool rescale = scaleSize && (o->scaleWidth != old->scaleWidth || o->scaleHeight != old->scaleHeight ||
                                       unscaled);
    // Naming the picture that is already shown is no change of picture, and the swap below is left
    // out.
    image::BGPicNode* newBG = o->bgpic && o->bgpic != oldBG ? o->bgpic : nullptr;
    const int32_t newWidth = o->width, newHeight = o->height;
    // Resizing applies to the display's present picture. A new picture brings its own size, so
    // "width" and "height" beside it do not lead to a resize.
    const bool resize = !newBG && oldBG && (newWidth != oldBG->ownWidth || newHeight != oldBG->ownHeight);
    // What goes into the record is the window's size: the new scale size, or the present size if
    // that does not change. The size wanted for the picture is kept in newWidth and newHeight.
    if (scaleSize) {
        o->width = rescale ? o->scaleWidth : d->width;
        o->height = rescale ? o->scaleHeight : d->height;
    } else if (image::BGPicNode* shown = newBG ? newBG : oldBG) {
        // The display takes a new picture's size; it keeps its picture's
        // size until the resize below.
        o->width = shown->ownWidth;
        o->height = shown->ownHeight;
    }

    StoreOptions(*o, d);
    if (!scaleMode) d->marginLeft = d->marginTop = d->marginRight = d->marginBottom = 0;
    // The exclusive or leaves the bits that differ, so the borders are worked out again only if
    // "borderless" changed. The options must be stored first, as the new flags are read from the
    // record.
    if ((old->flags ^ d->flags) & DISPF_BORDERLESS)
        if (uint32_t err = DetermineBorderSizes(d)) return err;
    if (d->layerScale)
        if (uint32_t err = layers::EnableDisplayLayers(d)) return err;

    if (newBG) {
        const DisplayServices& svc = Displays().services;
        // Double buffering, redirected output, sprites and pending draws are wound up while
        // d->bgpic is still the old picture, before the new one takes its place.
        if (d->doubleBuffer || d->doubleBufferSuspended)
            if (uint32_t err = StopDoubleBuffer(L, d)) return err;
        // Remembered now because UpdateOutputBGPic may replace it, and the old target is needed
        // once more for the layer scaling below.
        image::BGPicNode* oldOutput = Displays().outputBGPic;
        if (d->outputType != kOutputDisplay && svc.endSelectOutput)
            if (uint32_t err = svc.endSelectOutput(L, d, 0)) return err;
        if (oldBG && image::GetBGPicServices().clearOnScreenSprites)
            image::GetBGPicServices().clearOnScreenSprites(oldBG);
        if (svc.freeAsyncDraws) svc.freeAsyncDraws(L);
        newBG->clipRegion = nullptr;
        d->clipState[0] = d->clipState[1] = d->clipState[2] = 0;
        d->clipState[3] = uintptr_t(intptr_t(newBG->shownWidth) - 1);
        gfx::FreeMask(d->windowMask);
        gfx::FreeAlphaChannel(d->windowAlpha);
        // Cleared straight after the freeing, so that no stale pointers remain if a step below
        // fails before new ones are made.
        d->windowMask = d->windowAlpha = nullptr;
        d->bgpic = newBG;
        if (uint32_t err = UpdateDisplayScaleForBGPic(L, d, newBG, &d->windowMask, &d->windowAlpha)) return err;
        if (uint32_t err = SetupDisplayWorkBitmaps(d, newBG)) return err;
        if (d == CurrentDisplay()) UpdateOutputBGPic(d);
        if (d->layerScale && scaleSize && oldOutput && oldOutput != newBG)
            if (uint32_t err = layers::ResetBGPicScaling(L, d, oldOutput, 0)) return err;
    }

    image::BGPicNode* bg = d->bgpic;
    // Only a picture that stays and was made from a fill is repainted, and only when the fill
    // really differs. A new picture already gave its fill to the display while parsing.
    if (!newBG && bg && bg->fill.regenerable && !SameFill(d, bg->fill)) {
        const bool brushChanged = bg->fill.textureBrush.id != d->textureBrush.id ||
                                  bg->fill.textureBrush.handle != d->textureBrush.handle ||
                                  d->fillStyle != image::FILL_TEXTURE;
        if (brushChanged) {
            gfx::FreeColorBitmap(bg->fill.textureBitmap);
            bg->fill.textureBitmap = nullptr;
        }
        StoreDisplayFill(d, &bg->fill);
        if (uint32_t err = RepaintBGPicFill(L, bg, 0)) return err;
        if (d->screenBitmap && bg->shown.bitmap)
            gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, bg->shownWidth, bg->shownHeight);
    }

    // KEEPPOSITION keeps a coordinate whatever happens to the size; 99999
    // keeps it unless the size along it changes.
    constexpr int32_t kKeepUnlessResized = kKeepPosition - 1;
    // The marks are taken before the real coordinates are put back, because afterwards a kept
    // coordinate looks just like an unchanged one.
    const bool keepX = d->x == kKeepPosition, keepY = d->y == kKeepPosition;
    if (keepX) d->x = old->x;
    if (keepY) d->y = old->y;
    // A closed display's hooks hear of the new size once, below.
    const int32_t closedNow = d->state == DISPSTATE_CLOSED ? 1 : 0;
    if (resize) {
        // The resize resolves the position on the monitor: a kept
        // coordinate goes in relative to it, one the table left as it was
        // is re-centred.
        MonitorRect m;
        if (uint32_t err = GetDisplayMonitorGeometry(d, &m)) return err;
        // Gives ResizeDisplay a place relative to the monitor. With an origin of 1920 and an old x
        // of 2000, keeping the position gives 80; a new x of 50 passes through as 50.
        auto coordinate = [](int32_t now, int32_t before, bool keep, bool sizeStays, int32_t origin) {
            if (keep || (now == kKeepUnlessResized && sizeStays)) return before - origin;
            if (now == kKeepUnlessResized || now == before) return kCenter;
            return now;
        };
        // A position never placed on the monitor is still the script's.
        const int32_t x = coordinate(d->x, old->x, keepX, newWidth == old->width, old->xAuto ? 0 : m.x);
        const int32_t y = coordinate(d->y, old->y, keepY, newHeight == old->height, old->yAuto ? 0 : m.y);
        if (uint32_t err = ResizeDisplay(L, d, x, y, newWidth, newHeight, 1, d->smoothScale, 1, closedNow))
            return err;
    }
    // Follows the resize, because the picture must have its new size before the display is scaled
    // from it.
    if (rescale)
        if (uint32_t err =
                ResizeDisplay(L, d, 0, 0, d->scaleWidth, d->scaleHeight, 0, d->smoothScale, 1, closedNow))
            return err;
    // Still set only if no resize has dealt with it. The old place is kept if the final size along
    // this axis is unchanged; otherwise the display is centred.
    if (d->x == kKeepUnlessResized) d->x = d->width == old->width ? old->x : kCenter;
    if (d->y == kKeepUnlessResized) d->y = d->height == old->height ? old->y : kCenter;
    const bool sizeChanged = d->width != old->width || d->height != old->height;

    if (d->state == DISPSTATE_CLOSED) {
        // On a monitor other than the first a changed coordinate is marked as the script's again,
        // since the monitor's origin has not been added to it.
        if (d->monitor > 0) {
            if (d->x != old->x) d->xAuto = 1;
            if (d->y != old->y) d->yAuto = 1;
        }
        if (d->hooks) {
            if (sizeChanged) AnnounceDisplaySize(d);
            if (!noRefresh) RefreshDisplay(L, d, 0);
        }
    } else {
        const bool positionChanged = d->x != old->x || d->y != old->y;
        if (((old->flags ^ d->flags) & DISPF_BORDERLESS) && !positionChanged) {
            // The inner area stays where it was on screen.
            if (d->flags & DISPF_BORDERLESS) {
                // With the window at x = 100 and a left border of 4, the content starts at 104, so
                // the borderless window is put there. Going back, 104 - 4 gives 100 again, this
                // time with the borders just worked out by DetermineBorderSizes.
                d->x = old->x + old->borderLeft;
                d->y = old->y + old->borderTop;
            } else {
                d->x = old->x - d->borderLeft;
                d->y = old->y - d->borderTop;
            }
        }
        // Changing one of these closes the window and makes it anew; changes of other flags are
        // not a reason to reopen.
        constexpr uint32_t kReopenFlags = DISPF_BORDERLESS | DISPF_SIZEABLE | DISPF_FIXED | DISPF_NOHIDE |
                                          DISPF_USEQUARTZ | DISPF_NOCLOSE | DISPF_KEEPPROPORTIONS |
                                          DISPF_FITSCALE | DISPF_KEEPSCREENON | DISPF_HIDEFROMTASKBAR |
                                          DISPF_HIDEOPTIONSMENU | DISPF_NOHARDWARESCALE;
        auto transparent = [](const image::BGPicNode* b) { return b && (b->shown.mask || b->shown.alpha); };
        // Besides those flags, another X server needs a new window, and so does a new picture or
        // size when the old or the new picture has a mask or an alpha channel.
        const bool reopen = std::strcmp(old->xServer, d->xServer) != 0 || ((old->flags ^ d->flags) & kReopenFlags) ||
                            ((transparent(oldBG) || transparent(d->bgpic)) && (newBG || sizeChanged));
        if (reopen) {
            // Read before the window is closed and handed to the new one, so that it comes back
            // with the same activation.
            const int32_t activated = d->activated;
            if (uint32_t err = CloseDisplayWindow(L, d, 0)) return err;
            if (uint32_t err = RealizeDisplayWindow(L, d, activated, 0)) return err;
        } else {
            MonitorRect m;
            if (uint32_t err = GetDisplayMonitorGeometry(d, &m)) return err;
            // Special values such as kCenter become real coordinates here. The borders are added
            // to the size, so it is the whole window that gets centred and not just its content.
            const int32_t x = gfx::ResolveX(d->x, d->width + d->borderWidth, m.width, 0);
            const int32_t y = gfx::ResolveY(d->y, d->height + d->borderHeight, m.height, 0);
            d->x = d->x != old->x ? x + m.x : x;
            d->y = d->y != old->y ? y + m.y : y;
            const bool regionsChanged =
                d->dragRegionCount != old->dragCount || d->sizeRegionCount != old->sizeCount ||
                d->hasDragRegions != old->hasDrag || d->hasSizeRegions != old->hasSize ||
                std::memcmp(d->dragRegions, old->drag, sizeof old->drag) != 0 ||
                std::memcmp(d->sizeRegions, old->size, sizeof old->size) != 0;
            // After a change of size a single geometry call is made; otherwise the move and the
            // regions are handled separately, and only if they changed.
            if (sizeChanged) {
                ApplyWindowGeometry(d, 0);
            } else {
                if (d->x != old->x || d->y != old->y) MoveWindowTo(d);
                if (regionsChanged) ApplyWindowGeometry(d, 1);
            }
            if (std::strcmp(old->title, d->title) != 0) SetWindowTitle(d);
            if (!noRefresh) RefreshDisplay(L, d, 0);
        }
        // The window is now placed, so from here on the coordinates count as positions on the
        // monitor.
        d->xAuto = d->yAuto = 0;
    }
    if (newBG) {
        // Left until the end because the old picture is still looked at above, when deciding
        // whether to reopen.
        image::PurgeHiddenBGPics();
        // The new picture came from the script, so the display must no longer treat its picture as
        // its own.
        d->ownsBGPic = 0;
    }
    return ERR_NONE;
}

}  // namespace

}  // namespace tb::display
