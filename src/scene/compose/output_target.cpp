/*
 * Answers questions about the current display's output by calling through one table of function
 * pointers held here. Each query first asks the table for the current display and then tests the
 * entry it needs, so a missing display or an unset entry yields a default.
 * CheckOutputNotRedirected turns the answers into an error code, and InstallOutputReference offers
 * them to the coordinate code as a callback.
 */
#include "scene/compose/output_target.h"

#include "gfx/coords.h"
#include "scene/compose/clip_region.h"
#include "kernel/error_codes.h"

namespace tb::display {

using namespace tb::gfx;

namespace {
OutputDisplayLink g_link;
}

OutputDisplayLink& GetOutputDisplayLink() { return g_link; }

void* CurrentOutputDisplay() { return g_link.currentDisplay ? g_link.currentDisplay() : nullptr; }

uint32_t CurrentOutputType() {
    void* d = CurrentOutputDisplay();
    return d && g_link.outputType ? g_link.outputType(d) : kOutDisplay;
}

bool CurrentDoubleBuffered() {
    void* d = CurrentOutputDisplay();
    return d && g_link.doubleBuffered && g_link.doubleBuffered(d);
}

bool CurrentAnimSelected() {
    void* d = CurrentOutputDisplay();
    return d && g_link.animSelected && g_link.animSelected(d);
}

bool CurrentLayersOn() {
    void* d = CurrentOutputDisplay();
    return d && g_link.layersOn && g_link.layersOn(d);
}

bool CurrentPictureSize(int32_t* width, int32_t* height) {
    *width = *height = 0;
    void* d = CurrentOutputDisplay();
    return d && g_link.pictureSize && g_link.pictureSize(d, width, height);
}

ErrorCode CheckOutputNotRedirected() {
    switch (CurrentOutputType()) {
    // The back buffer also reports this type, so double buffering is tested before deciding
    // between anim and brush.
    case kOutBrush:
        if (CurrentDoubleBuffered()) return ERR_ENDDOUBLEBUFFER;
        return CurrentAnimSelected() ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case kOutMask:
        return ERR_SELECTMASK;
    case kOutAlphaChannel:
        return ERR_SELECTALPHACHANNEL;
    default:
        return ERR_NONE;
    }
}

void InstallOutputReference() {
    SetOutputReferenceProvider([](OutputReference* out) {
        void* d = CurrentOutputDisplay();
        // Without a picture size the provider declines and leaves the region fields alone.
        if (!d || !g_link.pictureSize || !g_link.pictureSize(d, &out->pictureWidth, &out->pictureHeight))
            return false;
        // Passing false asks for the region of the current background picture, not of the
        // display's own.
        const ClipRegion* region = g_link.activeClipRegion ? g_link.activeClipRegion(d, false) : nullptr;
        out->hasRegion = region != nullptr;
        if (region) out->region = region->Rect();
        return true;
    });
}

}  // namespace tb::display
