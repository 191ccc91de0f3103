/*
 * Sets and clears a flag on the current display that marks a refresh hold, and reads palette
 * entries of the output picture. BeginRefreshHold sets the flag only when the display is the
 * output, and EndRefreshHold clears it and refreshes once, so the two must come in pairs.
 */
#include "scene/put/refresh_hold.h"

#include "kernel/object_registry.h"
#include "scene/pictures/bgpic.h"
#include "scene/present/screen.h"
#include "scene/records/display.h"
#include "scene/target/output_target.h"

namespace tb::output {

ErrorCode BeginRefreshHold(bool force) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_NONE;
    if (d->flags & display::DISPF_ADAPTERWHOLEWINDOW) force = true;
    // Auto scaling counts only with both sizes set; a width without a height starts no hold unless
    // forced.
    const bool scaled = d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight;
    if (!scaled && !force) return ERR_NONE;
    switch (d->output.outputType) {
    case display::kOutBGPic: return ERR_SELECTBG;
    case display::kOutBrush: {
        if (d->output.doubleBuffer) return ERR_ENDDOUBLEBUFFER;
        // Anims share the brush output type, so the picture's selection tells which error fits.
        const image::BGPicNode* owner = display::Displays().outputBGPic;
        return owner && owner->selectionType == kernel::OBJ_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    case display::kOutMask: return ERR_SELECTMASK;
    case display::kOutAlphaChannel: return ERR_SELECTALPHACHANNEL;
    default: break;
    }
    if (d->output.refreshHold) return ERR_WRONGUSAGE;
    d->output.refreshHold = 1;
    return ERR_NONE;
}

ErrorCode EndRefreshHold() {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d || !d->output.refreshHold) return ERR_NONE;
    // Cleared before the refresh, so that the refresh does not run under the hold.
    d->output.refreshHold = 0;
    return display::RefreshDisplay(d, 0);
}

double OutputPenColour(int32_t pen) {
    const image::BGPicNode* pic = display::Displays().outputBGPic;
    if (!pic || !pic->palette) return -1;
    // Pen -5 reads entry 0 and pen 300 reads entry 255.
    pen = pen < 0 ? 0 : pen > 255 ? 255 : pen;
    return double(pic->palette[pen]);
}

}  // namespace tb::output
