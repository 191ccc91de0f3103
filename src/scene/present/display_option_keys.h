// The option tables of CreateDisplay and SetDisplayAttributes as values:
// every key read before the engine runs (absent, a value, or the error its
// reading gave), then checked against the display and the objects it names
// and applied here, key by key in one fixed order, so that a table fails at
// the first key whose reading or check fails.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "gfx/raster/gradient.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"
#include "scene/present/display_options.h"
#include "scene/present/table_keys.h"

namespace tb::display {

template <class T>
using OptionKey = layers::TagField<T>;

// A boolean key: -1 absent, else 0 or 1.
struct FlagKeys {
    int32_t values[17] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};
// The keys the flags are read under, in the order of FlagKeys::values.
extern const char* const kDisplayFlagKeys[17];

struct DisplayOptionKeys {
    bool given = false;    // CreateDisplay: a table or something else was given
    bool isTable = false;  // a table (else ERR_TABEXPECTED)
    RegionListKey dragRegions, sizeRegions;
    FlagKeys flags;
    OptionKey<int32_t> x, y;
    OptionKey<int32_t> scaleWidth, scaleHeight;  // a number, or -n for "n%"
    OptionKey<int32_t> scaleMode, orientation;
    bool menuGiven = false;
    OptionKey<kernel::ObjectID> menu;
    OptionKey<int32_t> monitor;
    OptionKey<kernel::ObjectID> bgpic;
    OptionKey<int32_t> width, height, fillStyle;
    bool anyGradientKey = false;
    gfx::GradientSpec gradient;  // the gradient keys over the presets
    layers::TagReadError gradientError;
    OptionKey<uint32_t> color;
    OptionKey<kernel::ObjectID> textureBrush;
    OptionKey<int32_t> textureX, textureY;
    NameKey title, xServer;
    // CreateDisplay's own keys.
    int32_t hidden = -1, layers = -1, backfillDisplay = -1, resourceMonitor = -1;
    NameKey mode;
    OptionKey<int32_t> scrWidth, scrHeight, scrDepth;
    int32_t desktop = -1;
    BackfillKey backfill;  // absent: no backfill
};

// "windowed" 1, "fullscreen" 2, "ask" 3, "moderequester" 4,
// "fakefullscreen" 6 (any case); 0 for another name.
int32_t DisplayModeByName(const char* name);

// The SetDisplayAttributes keys into *o (the options of display self, null
// while creating). *scaleGiven tells whether a scale size was named. A read
// error reached is kept in *readError.
[[nodiscard]] ErrorCode ApplyDisplayOptionKeys(const DisplayOptionKeys& k, DisplayOptions* o, DisplayRecord* self,
                                               bool creating, bool* scaleGiven, layers::TagReadError* readError);

// CreateDisplay with the keys: the display made (*out) or the first error.
[[nodiscard]] ErrorCode CreateDisplayFromKeys(const ObjectID& id, const DisplayOptionKeys& k, DisplayRecord** out,
                                              layers::TagReadError* readError);
// SetDisplayAttributes with the keys.
[[nodiscard]] ErrorCode ApplyDisplayAttributeKeys(DisplayRecord* d, const DisplayOptionKeys& k,
                                                  layers::TagReadError* readError);

}  // namespace tb::display
