// LoadBrush, GrabDesktop and LoadBGPic with their option tables (or their
// older number arguments) read into values before anything changes: each
// key is absent, a value, or the error reading it gave. The engine frees
// the object the number named, starts the status line, then takes the keys
// in their table order, failing at the first key whose reading failed or
// whose value does not fit, and loads.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "gfx/raster/gradient.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"
#include "scene/present/table_keys.h"

namespace tb::display {

template <class T>
using LoadKey = layers::TagField<T>;

// A switch key: a boolean, or a number that is on when not 0.
using FlagKey = LoadKey<int32_t>;

// LoadBrush's third to fifth arguments.
struct LoadBrushKeys {
    enum Form : uint8_t { kNone, kTable, kKeyColour, kKeyPenMode };
    Form form = kNone;
    // The table form, in the order the keys are taken.
    LoadKey<uint32_t> transparency;
    FlagKey loadAlpha, loadTransparency;
    LoadKey<int32_t> globalAlpha, x, y, width, height;
    FlagKey hardware;
    LoadKey<int32_t> scaleWidth, scaleHeight;  // a number, or -n for "n%"
    FlagKey smooth;
    LoadKey<kernel::ObjectID> display;
    LoadKey<std::string> loader, adapter, cache, cachedLoad;
    FlagKey cacheAlpha;
    // The number forms: the key colour, then a pen and a load mode.
    LoadKey<uint32_t> keyColour, loadMode;
    LoadKey<int32_t> pen;
};

struct LoadBrushKeysRequest {
    const char* file = "";
    kernel::ObjectID* id = nullptr;  // the brush's number; an automatic one gets the handle
    bool automatic = false;
    const LoadBrushKeys* keys = nullptr;
};
// 0 or the first error; a key's read error is copied to *readError (its
// error arguments set again) so the caller can raise it as the reading
// would have.
[[nodiscard]] ErrorCode LoadBrushFromKeys(const LoadBrushKeysRequest& request, layers::TagReadError* readError);

// GrabDesktop's option table: the part of the monitor to take.
struct GrabDesktopKeys {
    LoadKey<int32_t> x, y, width, height;
};
[[nodiscard]] ErrorCode GrabDesktopFromKeys(kernel::ObjectID* id, bool automatic, const GrabDesktopKeys& keys,
                                            layers::TagReadError* readError);

// LoadBGPic's palette argument as written: whether it is a table, and its
// entries from index 0 (a number, or empty for another value) up to the
// first that is no number, at most 256. The colours run up to and with the
// first -1; an entry that is no number is ERR_NUMTABLEARG ("palette" the
// error argument), an argument that is no table ERR_TABEXPECTED (argument
// 4), both reported rather than raised.
struct PaletteKey {
    bool isTable = false;
    std::vector<std::optional<double>> entries;
    ReadArgs args;  // the error arguments when it was read
};

// LoadBGPic's third argument (a table or a key colour) or fourth (a
// palette).
struct LoadBGPicKeys {
    enum Form : uint8_t { kNone, kTable, kKeyColour, kPalette };
    Form form = kNone;
    LoadKey<uint32_t> transparency;
    FlagKey loadAlpha, loadTransparency;
    LoadKey<int32_t> fillStyle;
    LoadKey<uint32_t> fillColor;
    LoadKey<gfx::GradientSpec> gradient;  // present even without gradient keys
    LoadKey<kernel::ObjectID> textureBrush;
    LoadKey<int32_t> textureX, textureY;
    LoadKey<int32_t> scaleWidth, scaleHeight;
    FlagKey smooth;
    LoadKey<std::string> loader, adapter;
    LoadKey<uint32_t> keyColour;
    PaletteKey palette;
};

struct LoadBGPicKeysRequest {
    const char* file = "";
    kernel::ObjectID* id = nullptr;  // the picture's number; an automatic one gets the handle
    bool automatic = false;
    const LoadBGPicKeys* keys = nullptr;
};
[[nodiscard]] ErrorCode LoadBGPicFromKeys(const LoadBGPicKeysRequest& request, layers::TagReadError* readError);

}  // namespace tb::display
