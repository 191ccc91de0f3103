// OpenDisplay's and ChangeDisplayMode's arguments as values: the option
// table read before the engine runs (a key's reading error kept in its
// slot), then checked against the display and applied here key by key in
// one fixed order, so that the first error and what was changed before it
// are those of walking the table.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"
#include "scene/present/table_keys.h"
#include "scene/records/display.h"

namespace tb::display {

struct OpenDisplayRequest {
    kernel::ObjectID id;
    ArgKind options = ArgKind::kAbsent;  // the second argument (nil counts as absent)
    bool noSelectNumber = false;         // a number != 0 as the second argument
    // The table's keys in their order.
    layers::TagField<int32_t> noSelect;
    int32_t noSelectBoolean = -1;  // "noselect" as a boolean: -1 not one
    layers::TagField<int32_t> monitor;
    bool modeGiven = false;  // "mode" held a string
    std::string mode;
    layers::TagField<int32_t> scrWidth, scrHeight, scrDepth, x, y;
    bool xServerGiven = false;  // "xserver" held a string
    std::string xServer;
    size_t xServerLength = 0;  // the whole string's length
    int32_t desktop = -1;      // -1 absent, else 0 or 1
    BackfillKey backfill;
};

// ERR_ codes of finding the display, ERR_WRONGUSAGE unless it is closed,
// ERR_TABEXPECTED for a second argument that is neither a number nor a
// table; then the keys (ERR_MONITORRANGE, ERR_WRONGUSAGE for an unknown
// mode or a too long server name, a read error in *failed); then the window
// opened and, unless asked not to, the display selected.
[[nodiscard]] ErrorCode OpenDisplayWithKeys(const OpenDisplayRequest& r, layers::TagReadError* failed);

struct ChangeDisplayModeRequest {
    int32_t mode = 0;                    // 1 windowed, 2 full screen
    ArgKind options = ArgKind::kAbsent;  // the fourth argument
    layers::TagField<int32_t> monitor;
    BackfillKey backfill;
    bool sizeGiven = false;  // a screen size in the second and third arguments
    int32_t width = 0, height = 0;
};

// ERR_CLOSEDDISPLAY without an open current display, ERR_WRONGUSAGE for
// another mode; the windowed mode of a windowed display changes nothing.
// Then the table (ERR_TABEXPECTED, ERR_MONITORRANGE, the backfill), the
// full-screen size (ERR_WRONGUSAGE below the display's size or above the
// largest side), and the window opened again.
[[nodiscard]] ErrorCode ChangeDisplayModeWithKeys(const ChangeDisplayModeRequest& r, layers::TagReadError* failed);

}  // namespace tb::display
