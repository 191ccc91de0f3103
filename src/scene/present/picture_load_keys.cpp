/*
 * Turns the already read arguments of three picture commands into option values and runs the
 * command. Each entry point first frees the object under the given number unless the number is
 * automatic, then takes its keys through a Walk, which stops at the first failing one, and hands
 * the result to the loader or the desktop grab. Because absent keys write nothing, the values set
 * beforehand act as the defaults. The two file loads also keep a status line that must be closed
 * as done or failed, whereas the desktop grab prints none.
 */
#include "scene/present/picture_load_keys.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/error_arg.h"
#include "kernel/errors.h"
#include "kernel/messages.h"
#include "common/numbers.h"
#include "kernel/numbers.h"
#include "scene/layering/bgpic_free.h"
#include "scene/layers/shown_objects.h"
#include "scene/pictures/bgpic_load.h"
#include "scene/pictures/brush_load.h"
#include "scene/present/screen.h"
#include "scene/records/display.h"

namespace tb::display {

// A named namespace keeps these apart from other files of a unity batch.
namespace picture_load_keys {
namespace {

// The 32-bit pattern of -1. Option records hold key colours in 64 bits with -1 for none, so
// TakeKey and TakePalette compare against this pattern before or after widening.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;

// Takes keys in order: a key's read error ends the walk (its error
// arguments set again and the error copied for the caller); a present key
// overwrites the value, an absent one leaves it.
class Walk {
public:
    // The pointer is kept, not owned, so the caller's record has to outlive the walk.
    explicit Walk(layers::TagReadError* readError) : readError_(readError) {}

    // An absent key succeeds without touching *out, so the caller must initialise it. given tells
    // the two successes apart and is cleared first, so it is also false after an error.
    template <class T, class U>
    [[nodiscard]] ErrorCode Take(const LoadKey<T>& key, U* out, bool* given = nullptr) const {
        if (given) *given = false;
        if (key.error.code) return layers::ReplayReadError(key.error, readError_);
        if (!key.present) return ERR_NONE;
        *out = static_cast<U>(key.value);
        if (given) *given = true;
        return ERR_NONE;
    }

    // A key colour: -1 (0xFFFFFFFF) asks for none.
    [[nodiscard]] ErrorCode TakeKey(const LoadKey<uint32_t>& key, int64_t* out) const {
        // Starting from the none pattern makes an absent key and an explicit -1 end alike, with
        // *out unchanged. Other colours widen without sign: 0xFFFFFFFE becomes 4294967294, not -2,
        // and so cannot be mistaken for the -1 that means none.
        uint32_t colour = kNoColour;
        if (ErrorCode err = Take(key, &colour)) return err;
        if (colour != kNoColour) *out = int64_t(colour);
        return ERR_NONE;
    }

    // The palette's colours up to and with the first -1.
    [[nodiscard]] ErrorCode TakePalette(const PaletteKey& key, std::array<uint32_t, 256>* out) const {
        if (!key.isTable) return RefuseKey(ERR_TABEXPECTED, {.arg = key.args.arg, .numArg = 4}, readError_);
        // The size test has to come before the entry is looked at. Entries {0xFF0000, 0x00FF00,
        // -1} fill three slots and stop; without the -1 the walk is refused at i = 2, and an empty
        // table at i = 0. Only a table with 256 numbers may do without the closing -1.
        for (size_t i = 0; i < out->size(); ++i) {
            if (i >= key.entries.size() || !key.entries[i])
                return RefuseKey(ERR_NUMTABLEARG, {.arg = "palette", .numArg = key.args.numArg}, readError_);
            (*out)[i] = tb::ToBitPattern(*key.entries[i]);
            if ((*out)[i] == kNoColour) break;
        }
        return ERR_NONE;
    }

    // A name copied into a fixed buffer (cut to its size).
    [[nodiscard]] ErrorCode TakeName(const LoadKey<std::string>& key, char* out, size_t size) const {
        std::string name;
        bool given = false;
        if (ErrorCode err = Take(key, &name, &given)) return err;
        if (!given) return ERR_NONE;
        // One byte is held back for the terminator: a 2000-character name in a 1024-byte buffer
        // keeps 1023 characters. size must be at least 1, or the subtraction wraps.
        const size_t n = std::min(name.size(), size - 1);
        std::memcpy(out, name.data(), n);
        out[n] = '\0';
        return ERR_NONE;
    }

    // The code has to match as well, so that an error from a later step is not taken for the one
    // recorded while reading a key.
    bool Raised(ErrorCode err) const { return err && readError_->raised && readError_->code == err; }

private:
    layers::TagReadError* readError_;
};

// The status line ends as "failed" for an error the command reports; a
// raised one leaves it as the script's error handler finds it.
ErrorCode Failed(const Walk& w, ErrorCode err) {
    if (!w.Raised(err)) kernel::PrintStatusFailed();
    return err;
}

// The order of these calls decides which error is reported when several keys failed to read, so a
// new key belongs at its place in the table order.
ErrorCode TakeBrushTable(const Walk& w, const LoadBrushKeys& k, image::LoadBrushOptions* o) {
    if (ErrorCode err = w.TakeKey(k.transparency, &o->key)) return err;
    if (ErrorCode err = w.Take(k.loadAlpha, &o->loadAlpha)) return err;
    if (ErrorCode err = w.Take(k.loadTransparency, &o->loadTransparency)) return err;
    if (ErrorCode err = w.Take(k.globalAlpha, &o->globalAlpha)) return err;
    if (ErrorCode err = w.Take(k.x, &o->x)) return err;
    if (ErrorCode err = w.Take(k.y, &o->y)) return err;
    if (ErrorCode err = w.Take(k.width, &o->width)) return err;
    if (ErrorCode err = w.Take(k.height, &o->height)) return err;
    if (ErrorCode err = w.Take(k.hardware, &o->hardware)) return err;
    if (ErrorCode err = w.Take(k.scaleWidth, &o->scaleWidth)) return err;
    if (ErrorCode err = w.Take(k.scaleHeight, &o->scaleHeight)) return err;
    // Needs both sizes taken first. One nonzero size is enough, and a percentage counts too: -50
    // for "50%" turns scaling on.
    o->scaled = o->scaleWidth != 0 || o->scaleHeight != 0;
    if (ErrorCode err = w.Take(k.smooth, &o->smooth)) return err;
    if (ErrorCode err = w.Take(k.display, &o->display)) return err;
    if (ErrorCode err = w.TakeName(k.loader, o->loader, sizeof o->loader)) return err;
    if (ErrorCode err = w.TakeName(k.adapter, o->adapter, sizeof o->adapter)) return err;
    if (ErrorCode err = w.TakeName(k.cache, o->cache, sizeof o->cache)) return err;
    if (ErrorCode err = w.TakeName(k.cachedLoad, o->cachedLoad, sizeof o->cachedLoad)) return err;
    if (ErrorCode err = w.Take(k.cacheAlpha, &o->cacheAlpha)) return err;
    // Tested after the last key, so a read error in any key is reported ahead of this conflict. It
    // also runs before the caller's mask test: loadTransparency, loadAlpha and a key colour
    // together give ERR_WRONGUSAGE, not ERR_MASKNALPHA.
    if (o->loadTransparency && (o->loadAlpha || o->key != -1)) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

// Only the keys belonging to the form are looked at; a read error stored in another form's key
// goes unreported. The tests after the switch apply to every form.
ErrorCode TakeBrushOptions(const Walk& w, const LoadBrushKeys& k, image::LoadBrushOptions* o) {
    switch (k.form) {
    case LoadBrushKeys::kTable:
        if (ErrorCode err = TakeBrushTable(w, k, o)) return err;
        break;
    case LoadBrushKeys::kKeyColour:
        if (ErrorCode err = w.TakeKey(k.keyColour, &o->key)) return err;
        break;
    case LoadBrushKeys::kKeyPenMode:
        if (ErrorCode err = w.TakeKey(k.keyColour, &o->key)) return err;
        if (ErrorCode err = w.Take(k.pen, &o->pen)) return err;
        if (ErrorCode err = w.Take(k.loadMode, &o->loadMode)) return err;
        break;
    case LoadBrushKeys::kNone: break;
    }
    // For globalAlpha, -1 stands for not set, so 0 is a real value here: globalAlpha 0 with key
    // 0xFF00FF is refused.
    if ((o->loadAlpha || o->globalAlpha != -1) && o->key != -1) return ERR_MASKNALPHA;
    // Negative sizes would reach the allocators after the cut to the edge.
    if (o->width < 0 || o->height < 0) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

// What LoadBGPic's table or number arguments ask for.
struct BGPicOptions {
    int64_t key = -1;
    int32_t loadAlpha = 0, loadTransparency = 0;
    int32_t scaleWidth = 0, scaleHeight = 0, smooth = 0;
    char loader[1024] = {}, adapter[1024] = {};
    image::BGPicFill fill;
    std::array<uint32_t, 256> palette{};
    // Tells the loader call whether palette was filled, since a zeroed array looks the same as a
    // palette of zeros.
    bool hasPalette = false;
};

// Conflicts are tested between the keys, unlike in TakeBrushTable. With loadAlpha and
// loadTransparency both on, ERR_WRONGUSAGE is returned even if fillStyle failed to read, because
// that key is never reached.
ErrorCode TakeBGPicTable(const Walk& w, const LoadBGPicKeys& k, BGPicOptions* o) {
    if (ErrorCode err = w.TakeKey(k.transparency, &o->key)) return err;
    if (ErrorCode err = w.Take(k.loadAlpha, &o->loadAlpha)) return err;
    if (ErrorCode err = w.Take(k.loadTransparency, &o->loadTransparency)) return err;
    if (o->loadAlpha && o->loadTransparency) return ERR_WRONGUSAGE;
    if (o->loadTransparency && o->key != -1) return ERR_WRONGUSAGE;
    int32_t style = 0;
    if (ErrorCode err = w.Take(k.fillStyle, &style)) return err;
    // Must precede the unsigned cast below, which would turn -1 into 4294967295.
    if (style < 0 || style > int32_t(image::FILL_TEXTURE)) return ERR_WRONGUSAGE;
    image::BGPicFill& fill = o->fill;
    fill.style = uint32_t(style);
    // Only the chosen style's keys are taken. With the colour style, a gradient that failed to
    // read raises nothing.
    if (style == image::FILL_COLOR)
        if (ErrorCode err = w.Take(k.fillColor, &fill.color)) return err;
    if (style == image::FILL_GRADIENT)
        if (ErrorCode err = w.Take(k.gradient, &fill.gradient)) return err;
    if (style == image::FILL_TEXTURE) {
        if (ErrorCode err = w.Take(k.textureBrush, &fill.textureBrush)) return err;
        if (ErrorCode err = w.Take(k.textureX, &fill.textureX)) return err;
        if (ErrorCode err = w.Take(k.textureY, &fill.textureY)) return err;
    }
    if (ErrorCode err = w.Take(k.scaleWidth, &o->scaleWidth)) return err;
    if (ErrorCode err = w.Take(k.scaleHeight, &o->scaleHeight)) return err;
    if (ErrorCode err = w.Take(k.smooth, &o->smooth)) return err;
    if (ErrorCode err = w.TakeName(k.loader, o->loader, sizeof o->loader)) return err;
    return w.TakeName(k.adapter, o->adapter, sizeof o->adapter);
}

ErrorCode TakeBGPicOptions(const Walk& w, const LoadBGPicKeys& k, BGPicOptions* o) {
    switch (k.form) {
    case LoadBGPicKeys::kTable:
        if (ErrorCode err = TakeBGPicTable(w, k, o)) return err;
        break;
    case LoadBGPicKeys::kKeyColour:
        if (ErrorCode err = w.TakeKey(k.keyColour, &o->key)) return err;
        break;
    case LoadBGPicKeys::kPalette:
        if (ErrorCode err = w.TakePalette(k.palette, &o->palette)) return err;
        // Set only once the whole palette was accepted.
        o->hasPalette = true;
        break;
    case LoadBGPicKeys::kNone: break;
    }
    // Can only fire for the table form, the one that sets loadAlpha.
    if (o->loadAlpha && o->key != -1) return ERR_MASKNALPHA;
    return ERR_NONE;
}

}  // namespace
}  // namespace picture_load_keys

using picture_load_keys::Walk;

// The old brush is freed before any key is taken, so a bad key or a failed load leaves it gone. An
// error from freeing returns directly, as no status line has been started yet.
ErrorCode LoadBrushFromKeys(const LoadBrushKeysRequest& r, layers::TagReadError* readError) {
    const Walk w(readError);
    if (!r.automatic)
        if (ErrorCode err = image::FreeBrushObject(r.id, 0)) return err;
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGBRUSH), r.file, 1);
    image::LoadBrushOptions o;
    ErrorCode err = picture_load_keys::TakeBrushOptions(w, *r.keys, &o);
    if (!err) err = image::LoadBrushFile(r.file, o, r.id);
    if (err) return picture_load_keys::Failed(w, err);
    kernel::PrintStatusDone();
    return ERR_NONE;
}

ErrorCode GrabDesktopFromKeys(kernel::ObjectID* id, bool automatic, const GrabDesktopKeys& k,
                              layers::TagReadError* readError) {
    const Walk w(readError);
    if (!automatic)
        if (ErrorCode err = image::FreeBrushObject(id, 0)) return err;
    // The display and its monitor are resolved before the keys, so their errors win over a key's
    // read error.
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_GETMONITORINFO;
    MonitorRect monitor;
    if (ErrorCode err = GetDisplayMonitorGeometry(d, &monitor)) return err;
    // The whole monitor is the default area, in desktop coordinates. On a 1280 wide monitor at x =
    // 1920, giving only x = 2000 keeps width 1280; the right edge passed on is 3200, so the grab
    // is cut to 1200.
    int32_t x = monitor.x, y = monitor.y, width = monitor.width, height = monitor.height;
    if (ErrorCode err = w.Take(k.x, &x)) return err;
    if (ErrorCode err = w.Take(k.y, &y)) return err;
    if (ErrorCode err = w.Take(k.width, &width)) return err;
    if (ErrorCode err = w.Take(k.height, &height)) return err;
    // Widened before adding, so a monitor far out on the desktop cannot overflow 32 bits.
    const int64_t right = int64_t(monitor.x) + monitor.width, bottom = int64_t(monitor.y) + monitor.height;
    return GrabDesktopBrush(id, d, right, bottom, x, y, width, height);
}

ErrorCode LoadBGPicFromKeys(const LoadBGPicKeysRequest& r, layers::TagReadError* readError) {
    const Walk w(readError);
    if (!r.automatic)
        if (ErrorCode err = image::FreeBGPicObject(r.id, 0)) return err;
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGBGPIC), r.file, 1);
    picture_load_keys::BGPicOptions o;
    if (ErrorCode err = picture_load_keys::TakeBGPicOptions(w, *r.keys, &o)) return picture_load_keys::Failed(w, err);
    // The palette pointer leads into o, which therefore has to live until the load returns. Null
    // means no palette was given.
    const image::BGPicLoadRequest request{.file = r.file,
                                          .key = o.key,
                                          .loadAlpha = o.loadAlpha,
                                          .loadTransparency = o.loadTransparency,
                                          .scaleWidth = o.scaleWidth,
                                          .scaleHeight = o.scaleHeight,
                                          .smooth = o.smooth,
                                          .loader = o.loader,
                                          .adapter = o.adapter,
                                          .palette = o.hasPalette ? o.palette.data() : nullptr};
    if (ErrorCode err = image::LoadBGPicFile(request, &o.fill, r.id)) return picture_load_keys::Failed(w, err);
    kernel::PrintStatusDone();
    return ERR_NONE;
}

}  // namespace tb::display
