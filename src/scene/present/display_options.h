// What a display's option table (CreateDisplay, SetDisplayAttributes,
// showing a background picture) can change, and the engine halves of
// creating a display and of applying changed attributes. The bindings read
// the table into DisplayOptions through a reader the engine calls at the
// point the changes are needed, so errors come in the order they always did.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "scene/records/display.h"

namespace tb::display {

struct MenuRecord;

// The changeable attributes, read from and written back to a record field
// by field: the record itself is shared with other threads (its pending
// video frames) and is never replaced wholesale.
struct DisplayOptions {
    int32_t x = kCenter, y = kCenter;
    int32_t width = 640, height = 480;
    uint32_t flags = 0;
    char title[kTitleSize] = "Tamberlyn";
    char xServer[kXServerNameSize] = {};
    int32_t scaleWidth = 0, scaleHeight = 0;  // negative: a percentage of the size
    int32_t orientation = 0;
    int32_t monitor = 0;
    int32_t xAuto = 1, yAuto = 1;
    uint32_t fillStyle = 1, fillColor = 0;
    gfx::GradientSpec gradient{};
    ObjectID textureBrush;
    int32_t textureX = 0, textureY = 0;
    image::BGPicNode* bgpic = nullptr;  // a picture to show instead of the own one
    MenuRecord* menu = nullptr;
    ScreenRegion dragRegions[kMaxScreenRegions], dragRegionsGiven[kMaxScreenRegions];
    ScreenRegion sizeRegions[kMaxScreenRegions], sizeRegionsGiven[kMaxScreenRegions];
    int32_t dragRegionCount = 0, sizeRegionCount = 0;
    int32_t hasDragRegions = 0, hasSizeRegions = 0;
    int32_t isBackfill = 0, isResourceMonitor = 0;
    ScreenSpec screen;
    bool xGiven = false, yGiven = false;
    bool monitorGiven = false;
};

// Reads the changes into *o, which holds the display's attributes (with its
// picture's own size) before; *scaleGiven tells whether a scale size was
// named. The first error stops it.
using DisplayOptionsReader = std::function<ErrorCode(DisplayOptions* o, bool* scaleGiven)>;
// Reads the options of a new display (d: the record made, not yet listed).
using CreateOptionsReader = std::function<ErrorCode(DisplayRecord* d, DisplayOptions* o)>;

// Another display than `self` shows the picture.
bool BGPicShownElsewhere(const image::BGPicNode* bg, const DisplayRecord* self);
// The options take a picture to show: its size and fill. ERR_MULTIBGPIC when
// a display other than `self` shows it.
ErrorCode TakeBGPicOptions(DisplayOptions* o, image::BGPicNode* bg, const DisplayRecord* self);
// The checks after reading: sides up to kMaxDisplaySide (ERR_WRONGUSAGE),
// percentage scale sizes resolved and checked the same way, the monitor in
// range (ERR_MONITORRANGE). self may be null.
ErrorCode FinishDisplayOptions(DisplayOptions* o, DisplayRecord* self);

// Makes a display record with the id ({0, non-null}: automatic, the
// record's address becomes its handle), the options read, and its own
// background picture unless the options name one; links it into the list.
// On an error nothing is left behind.
ErrorCode CreateDisplay(const ObjectID& id, const CreateOptionsReader& read, DisplayRecord** out);
// Applies changed attributes to a display: moves, resizes, reopens or only
// refreshes its window as the changes need.
ErrorCode ApplyDisplayAttributes(DisplayRecord* d, const DisplayOptionsReader& read, int32_t noRefresh);

}  // namespace tb::display
