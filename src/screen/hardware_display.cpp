// Which display a hardware brush's video bitmap belongs to.
#include "screen/screen.h"
#include "gfx/bitmap.h"
#include "kernel/error_codes.h"

namespace tb::display {

// ERR_NONE alone does not mean a display was found: when the adapter check fails, *out stays null,
// so a caller has to test the pointer as well.
ErrorCode GetHardwareBitmapDisplay(const ObjectID* id, DisplayRecord** out) {
    *out = nullptr;
    if (!gfx::AdapterHasVideoBitmaps(32)) return ERR_NONE;
    DisplayRecord* d = nullptr;
    // An ID with neither number nor handle stands for the current display.
    if (id->id == 0 && !id->handle) {
        d = CurrentDisplay();
    } else if (ErrorCode err = static_cast<ErrorCode>(FindDisplay(id, &d))) {
        return err;
    }
    if (!d || d->state == DISPSTATE_CLOSED) return ERR_HWBMCLOSEDISP;
    *out = d;
    return ERR_NONE;
}

}  // namespace tb::display
