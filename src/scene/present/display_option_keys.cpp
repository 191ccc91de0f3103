/*
 * Turns option keys that were read beforehand into changes of a DisplayOptions.
 * CreateDisplayFromKeys and ApplyDisplayAttributeKeys wrap the keys in a callback for the engine,
 * and both callbacks lead to ApplyDisplayOptionKeys; creation then adds its own flags and the
 * screen keys. Read errors pass through one small helper, which records them in the caller's
 * readError. The order of the steps decides which error a table with several faults reports, so
 * moving a step changes visible behaviour. Nearly everything is written to the options; only
 * switching scaling off also touches the display record.
 */
#include "scene/present/display_option_keys.h"

#include <cstring>
#include <strings.h>

#include "common/error_arg.h"
#include "kernel/applet_version.h"
#include "platform/window_backend.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/present/menu/menu.h"
#include "scene/present/screen.h"
#include "scene/layers/shown_objects.h"

namespace tb::display {

// The position is the link between three arrays: entry i here, kFlagBits[i] and
// FlagKeys::values[i] mean the same flag. Entry 3, for example, is "nohide" and DISPF_NOHIDE. A
// new key needs the same place in all three, and a new count in the loop of
// ApplyDisplayOptionKeys.
const char* const kDisplayFlagKeys[17] = {
    "borderless",   "sizeable",  "fixed",           "nohide",          "nomodeswitch",    "smoothscale",
    "active",       "hidepointer", "usequartz",     "noclose",         "keepproportions", "fitscale",
    "keepscreenon", "hidefromtaskbar", "hideoptionsmenu", "nohardwarescale", "disableblanker",
};

// A named namespace around the file-local names keeps them apart from
// those of other files compiled in the same unity batch.
namespace option_keys {
namespace {

constexpr uint32_t kFlagBits[17] = {
    DISPF_BORDERLESS,   DISPF_SIZEABLE,       DISPF_FIXED,           DISPF_NOHIDE,         DISPF_NOMODESWITCH,
    DISPF_SMOOTHSCALE,  DISPF_ACTIVE,         DISPF_HIDEPOINTER,     DISPF_USEQUARTZ,      DISPF_NOCLOSE,
    DISPF_KEEPPROPORTIONS, DISPF_FITSCALE,    DISPF_KEEPSCREENON,    DISPF_HIDEFROMTASKBAR, DISPF_HIDEOPTIONSMENU,
    DISPF_NOHARDWARESCALE, DISPF_DISABLEBLANKER,
};

// Takes a key: its read error (kept for the caller), or its value.
class Keys {
public:
    // Keeps the pointer only, so the TagReadError must outlive this object.
    explicit Keys(layers::TagReadError* readError) : readError_(readError) {}
    // For an error found while the table was read but reported only when its key is reached, such
    // as that of the gradient.
    [[nodiscard]] ErrorCode Fail(const layers::TagReadError& e) const { return layers::ReplayReadError(e, readError_); }
    template <class T, class U>
    [[nodiscard]] ErrorCode Get(const OptionKey<T>& key, U* out, bool* given) const {
        return TakeKey(key, out, given, readError_);
    }
    [[nodiscard]] ErrorCode Name(const NameKey& key, size_t size, std::string* out, bool* given) const {
        return TakeName(key, size, out, given, readError_);
    }
    [[nodiscard]] ErrorCode Regions(const RegionListKey& key, ScreenRegion* regions, int32_t* count,
                                    int32_t* given) const {
        return TakeRegionList(key, regions, count, given, readError_);
    }
    [[nodiscard]] ErrorCode Backfill(const BackfillKey& key, BackfillSpec* out) const {
        // Whether a backfill was named is dropped here, because ApplyScreenKeys resets the spec
        // before the call.
        bool touched = false;
        return TakeBackfillKey(key, out, &touched, readError_);
    }

private:
    layers::TagReadError* readError_;
};

// A name key copied into a buffer it fits (TakeName checked the length).
void CopyName(const std::string& name, char* out, size_t outSize) {
    // One byte is kept for the terminator: with outSize 32 a name of 31 characters is copied
    // whole, and one of 32 would be cut to 31.
    const size_t n = name.size() < outSize ? name.size() : outSize - 1;
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// The fill of the display's own picture: style, gradient, colour, texture.
ErrorCode ApplyFillKeys(const Keys& w, const DisplayOptionKeys& k, DisplayOptions* o, const image::BGPicNode* shown,
                        bool creating) {
    // A new display starts from style 1 whatever the options held, so a gradient or a texture is
    // used only when the table asks for it.
    if (creating) o->fillStyle = 1;
    int32_t v = 0;
    bool found = false, given = false;
    if (ErrorCode err = w.Get(k.fillStyle, &v, &found)) return err;
    if (found) {
        // Style 2 is the gradient and 3 the texture, as the tests below show; 0 and 4 are refused.
        if (v < 1 || v > 3) return ERR_WRONGUSAGE;
        o->fillStyle = uint32_t(v);
    }
    // A gradient is read anew when the table names it; otherwise a display
    // keeps the gradient it has.
    if (o->fillStyle == 2 && ((found && v == 2) || k.anyGradientKey)) {
        // The gradient's read error counts only inside this branch. With style 1 a faulty gradient
        // key goes unreported.
        if (k.gradientError.code) return w.Fail(k.gradientError);
        o->gradient = k.gradient;
    }
    // Colour and texture keys are taken for every style, so an error in reading one of them is
    // reported even when the style does not use it.
    if (ErrorCode err = w.Get(k.color, &o->fillColor, &given)) return err;
    bool textureGiven = false;
    if (ErrorCode err = w.Get(k.textureBrush, &o->textureBrush, &textureGiven)) return err;
    if (ErrorCode err = w.Get(k.textureX, &o->textureX, &given)) return err;
    if (ErrorCode err = w.Get(k.textureY, &o->textureY, &given)) return err;
    // A picture that tiles its own copy of a texture needs the brush no
    // longer; only a brush named now, or a texture the picture does not have
    // yet, is looked up.
    const bool ownTexture = shown && shown->fill.style == image::FILL_TEXTURE && shown->fill.textureBitmap;
    if (o->fillStyle == 3 && (textureGiven || !ownTexture)) {
        image::BrushNode* brush = nullptr;
        // The lookup only proves that the brush exists; the options keep its id, not the pointer
        // found.
        if (ErrorCode err = image::FindBrush(&o->textureBrush, &brush, 0)) return err;
    }
    return ERR_NONE;
}

ErrorCode ApplyScaleKeys(const Keys& w, const DisplayOptionKeys& k, DisplayOptions* o, DisplayRecord* self,
                         bool* scaleGiven) {
    int32_t v = 0;
    bool given = false;
    if (ErrorCode err = w.Get(k.scaleWidth, &v, &given)) return err;
    if (given) {
        // Zero is refused, but negative values pass: -50 stands for "50%" and is resolved to a
        // size later, in FinishDisplayOptions.
        if (v == 0) return ERR_WRONGUSAGE;
        o->scaleWidth = v;
        *scaleGiven = true;
    }
    if (ErrorCode err = w.Get(k.scaleHeight, &v, &given)) return err;
    if (given) {
        if (v == 0) return ERR_WRONGUSAGE;
        o->scaleHeight = v;
        *scaleGiven = true;
    }
    if (ErrorCode err = w.Get(k.scaleMode, &v, &given)) return err;
    if (given) {
        // Both bits are cleared first, so the two scaling modes can never be set together.
        o->flags &= ~(DISPF_AUTOSCALE | DISPF_LAYERSCALE);
        if (v == 1) o->flags |= DISPF_AUTOSCALE;
        else if (v == 2) o->flags |= DISPF_LAYERSCALE;
        else if (v != 0) return ERR_WRONGUSAGE;
        if (v == 0) {
            // Raising count to capacity marks the refresh list as full, which makes the double
            // buffer copy and show the whole picture next time. Single rectangles would leave
            // parts of the scaled frame standing.
            if (self && self->scale.autoScale && IsScaled(self) &&
                (self->output.doubleBuffer || self->output.doubleBufferSuspended))
                self->refreshList.count = self->refreshList.capacity;
            // Mode 0 wins over sizes in the same table: with a scale width of 800 and mode 0 the
            // width ends as 0, while *scaleGiven stays true.
            o->scaleWidth = o->scaleHeight = 0;
            if (self)
                self->scale.marginLeft = self->scale.marginTop = self->scale.marginRight = self->scale.marginBottom = 0;
        }
    }
    return ERR_NONE;
}

// CreateDisplay's screen keys: "mode", the screen size and depth,
// "desktop" and "backfill".
ErrorCode ApplyScreenKeys(const Keys& w, const DisplayOptionKeys& k, ScreenSpec* screen) {
    std::string name;
    bool given = false;
    if (ErrorCode err = w.Name(k.mode, 32, &name, &given)) return err;
    if (given) {
        const int32_t mode = DisplayModeByName(name.c_str());
        // DisplayModeByName returns 0 for an unknown name, so 0 can never become the value of a
        // mode.
        if (!mode) return ERR_WRONGUSAGE;
        screen->mode = mode;
    }
    if (ErrorCode err = w.Get(k.scrWidth, &screen->width, &given)) return err;
    if (ErrorCode err = w.Get(k.scrHeight, &screen->height, &given)) return err;
    if (ErrorCode err = w.Get(k.scrDepth, &screen->depth, &given)) return err;
    if (k.desktop >= 0) screen->desktop = k.desktop;
    // Cleared before the key is taken, so that an absent key means no backfill and not one left
    // from earlier options.
    screen->backfill = BackfillSpec{};
    screen->backfill.type = 0;
    return w.Backfill(k.backfill, &screen->backfill);
}

ErrorCode ApplyCreateKeys(const Keys& w, const DisplayOptionKeys& k, DisplayRecord* d, DisplayOptions* o,
                          layers::TagReadError* readError) {
    // Without a table the options keep their defaults, and none of the checks below run,
    // FinishDisplayOptions included.
    if (!k.given) return ERR_NONE;
    if (!k.isTable) return ERR_TABEXPECTED;
    bool scaleGiven = false;
    // The new record is passed as self even while creating. Its scaleGiven answer is not used
    // further.
    if (ErrorCode err = ApplyDisplayOptionKeys(k, o, d, true, &scaleGiven, readError)) return err;
    // Three states: -1 leaves the flag as it is, 1 sets it, 0 clears it.
    if (k.hidden >= 0) o->flags = k.hidden ? (o->flags | DISPF_HIDDEN) : (o->flags & ~DISPF_HIDDEN);
    if (k.layers >= 0) o->flags = k.layers ? (o->flags | DISPF_LAYERS) : (o->flags & ~DISPF_LAYERS);
    if (k.backfillDisplay == 1) o->isBackfill = 1;
    if (k.resourceMonitor == 1) o->isResourceMonitor = 1;
    // Comes after the general flags on purpose of effect: it overrides a "hidefromtaskbar" given
    // as false in the same table.
    if (o->isBackfill || o->isResourceMonitor) o->flags |= DISPF_HIDEFROMTASKBAR;
    return ApplyScreenKeys(w, k, &o->screen);
}

}  // namespace
}  // namespace option_keys

int32_t DisplayModeByName(const char* name) {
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

ErrorCode ApplyDisplayOptionKeys(const DisplayOptionKeys& k, DisplayOptions* o, DisplayRecord* self, bool creating,
                                 bool* scaleGiven, layers::TagReadError* readError) {
    const option_keys::Keys w(readError);
    *scaleGiven = false;
    if (ErrorCode err = w.Regions(k.dragRegions, o->dragRegions, &o->dragRegionCount, &o->hasDragRegions))
        return err;
    if (ErrorCode err = w.Regions(k.sizeRegions, o->sizeRegions, &o->sizeRegionCount, &o->hasSizeRegions))
        return err;
    // The copies are taken whether or not the table named regions, so both arrays of each pair
    // agree at this point.
    std::memcpy(o->dragRegionsGiven, o->dragRegions, sizeof o->dragRegions);
    std::memcpy(o->sizeRegionsGiven, o->sizeRegions, sizeof o->sizeRegions);
    // A value of -1 matches neither test, so a flag the table does not name keeps its setting.
    for (int i = 0; i < 17; ++i) {
        if (k.flags.values[i] == 1) o->flags |= option_keys::kFlagBits[i];
        else if (k.flags.values[i] == 0) o->flags &= ~option_keys::kFlagBits[i];
    }
    bool given = false;
    if (ErrorCode err = w.Get(k.x, &o->x, &given)) return err;
    // A separate flag is needed because the next Get overwrites given, and the monitor step below
    // still has to know which coordinates were named.
    if (given) o->xGiven = true;
    if (ErrorCode err = w.Get(k.y, &o->y, &given)) return err;
    if (given) o->yGiven = true;
    if (ErrorCode err = option_keys::ApplyScaleKeys(w, k, o, self, scaleGiven)) return err;
    if (ErrorCode err = w.Get(k.orientation, &o->orientation, &given)) return err;
    if (k.menuGiven) {
        // Tested before the id is read, so on a backend without menus this error comes ahead of a
        // bad or unknown menu id.
        if (WindowBackendNow().Caps() & platform::kBackendNoMenus) return ERR_DISPLAYADAPTERSUPPORT;
        ObjectID menuId;
        if (ErrorCode err = w.Get(k.menu, &menuId, &given)) return err;
        if (ErrorCode err = FindMenu(&menuId, &o->menu)) return err;
    }
    int32_t v = 0;
    if (ErrorCode err = w.Get(k.monitor, &v, &given)) return err;
    if (given) {
        // Scripts count monitors from 1, the options from 0: 1 becomes 0 and 2 becomes 1. The
        // version test comes first, but concerns only values above 1, so 0 gives ERR_MONITORRANGE
        // for every applet. The upper limit is checked in FinishDisplayOptions.
        if (v > 1 && !kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
        if (v < 1) return ERR_MONITORRANGE;
        o->monitor = v - 1;
        o->monitorGiven = true;
        // An existing display moved to a monitor is centred there on each axis the table does not
        // name. With monitor 2 and x 10 it gets x 10 and a centred y. A new display needs no such
        // step, as its options start centred.
        if (!creating) {
            if (!o->xGiven) o->x = kCenter, o->xAuto = 1;
            if (!o->yGiven) o->y = kCenter, o->yAuto = 1;
        }
    }
    ObjectID bgId;
    if (ErrorCode err = w.Get(k.bgpic, &bgId, &given)) return err;
    if (given) {
        image::BGPicNode* bg = nullptr;
        if (ErrorCode err = image::FindBGPic(&bgId, &bg, 0)) return err;
        // With self given, a display may name the picture it already shows. A new display passes
        // null, so a picture shown by any display is refused.
        if (ErrorCode err = TakeBGPicOptions(o, bg, creating ? nullptr : self)) return err;
    }
    // Skipped only for a new display that was given a picture: its size and fill come from that
    // picture, and size or fill keys in the table are ignored.
    if (!o->bgpic || !creating) {
        if (ErrorCode err = w.Get(k.width, &o->width, &given)) return err;
        if (ErrorCode err = w.Get(k.height, &o->height, &given)) return err;
        const image::BGPicNode* shown = o->bgpic ? o->bgpic : (self ? self->bgpic : nullptr);
        // For an existing display the fill keys count only when the picture's fill can be made
        // anew; otherwise they are passed over without an error.
        if (creating || (shown && shown->fill.regenerable))
            if (ErrorCode err = option_keys::ApplyFillKeys(w, k, o, shown, creating)) return err;
    }
    // Checked after both sources of a size, the keys and the picture, so it covers either one.
    if (o->width < 1 || o->height < 1) return ERR_WRONGUSAGE;
    std::string name;
    if (ErrorCode err = w.Name(k.title, sizeof o->title, &name, &given)) return err;
    if (given) option_keys::CopyName(name, o->title, sizeof o->title);
    if (ErrorCode err = w.Name(k.xServer, sizeof o->xServer, &name, &given)) return err;
    if (given) {
        if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
        // Cleared to the end so that nothing of a longer earlier name stays behind the terminator.
        std::memset(o->xServer, 0, sizeof o->xServer);
        option_keys::CopyName(name, o->xServer, sizeof o->xServer);
    }
    // Must come last: it checks the final size, scale and monitor together.
    return FinishDisplayOptions(o, self);
}

ErrorCode CreateDisplayFromKeys(const ObjectID& id, const DisplayOptionKeys& k, DisplayRecord** out,
                                layers::TagReadError* readError) {
    const option_keys::Keys w(readError);
    // The lambda refers to w, k and readError by reference, which holds because the options are
    // read before CreateDisplay returns.
    return CreateDisplay(
        id, [&](DisplayRecord* d, DisplayOptions* o) { return option_keys::ApplyCreateKeys(w, k, d, o, readError); },
        out);
}

ErrorCode ApplyDisplayAttributeKeys(DisplayRecord* d, const DisplayOptionKeys& k, layers::TagReadError* readError) {
    return ApplyDisplayAttributes(
        d,
        [&](DisplayOptions* o, bool* scaleGiven) {
            // The false marks an existing display: fill style and position start from what it has
            // now, not from the defaults.
            return ApplyDisplayOptionKeys(k, o, d, false, scaleGiven, readError);
        },
        0);
}

}  // namespace tb::display
