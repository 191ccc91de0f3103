/*
 * Answers questions about the layers of the current picture and renames them: by position, by
 * name, by point, or as a console listing. Positions count from 1 in list order throughout, and
 * the layer or position check runs before the picture is touched. The queries reset their output
 * first, so an error leaves an empty answer rather than an old one.
 */
#include "scene/steps/layer_lookup_ops.h"

#include <cstdlib>

#include "kernel/errors.h"
#include "kernel/numbers.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display.h"

namespace tb::layers {

namespace {

// Names of the object types, by type number.
constexpr const char* kObjectTypeNames[58] = {
    "",          "BGPIC",     "SAMPLE",     "BRUSH",      "ANIM",         "SNDMODULE",  "KEYDOWN",
    "NOOBJECT",  "TEXTOBJECT", "TEXTOUT",   "UNDO",       "PRINT",        "BRUSHPART",  "BGPICPART",
    "BOX",       "CIRCLE",    "ELLIPSE",    "LINE",       "PLOT",         "MAINWINDOW", "ANIMDISK",
    "DISPLAY",   "LAYER",     "HIDEBRUSH",  "INSERTBRUSH", "HIDELAYER",   "REMOVELAYER", "POLYGON",
    "MASK",      "NEXTFRAME", "ALPHACHANNEL", "ARC",      "SPRITE",       "MUSIC",      "NEXTFRAME2",
    "CLIPREGION", "POINTER",  "ASYNCDRAW",  "DOUBLEBUFFER", "MEMORY",     "EVENTHANDLER", "INTERVAL",
    "TIMEOUT",   "FONT",      "FILE",       "DIRECTORY",  "X",            "X",          "X",
    "VECTORPATH", "VIDEO",    "MOVELIST",   "ANIMSTREAM", "TIMER",        "CLIENT",     "SERVER",
    "UDPOBJECT", "MENU",
};

// The table is indexed by type number, so its order is fixed: the three "X" entries at 46 to 48
// keep VECTORPATH at 49. Numbers of 58 and above give an empty name.
const char* ObjectTypeName(uint32_t type) { return type < 58 ? kObjectTypeNames[type] : ""; }

}  // namespace

ErrorCode LayerAtPosition(int32_t position, tbLayer** out) {
    *out = nullptr;
    if (ErrorCode err = CheckLayerPosition(position)) return err;
    *out = GetLayerByIndex(CurrentBGPic(), position);
    // A position can pass the check and still yield no layer, so the result is tested too.
    return *out ? ERR_NONE : ERR_LAYERRANGE;
}

ErrorCode RenameLayer(int32_t position, const char* name) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    image::BGPicNode* bg = CurrentBGPic();
    // A position below 1 means the last layer.
    tbLayer* layer = position < 1 ? GetLayerByIndex(bg, CountLayers(bg)) : GetLayerByIndex(bg, position);
    if (!layer) return ERR_LAYERRANGE;
    // The new name is checked against the other layers before the old one
    // goes: a refused name leaves the layer as it was.
    char* old = layer->name;
    // With the field empty during the check, giving a layer the name it already has does not clash
    // with itself. An empty new name skips the assignment and leaves the layer nameless.
    layer->name = nullptr;
    if (name[0]) {
        if (ErrorCode err = AssignLayerName(layer, name)) {
            layer->name = old;
            return err;
        }
    }
    // Freed only once the new name is in place, since the error path above still needs it; a layer
    // that had no name passes null, which free accepts.
    std::free(old);
    return ERR_NONE;
}

ErrorCode LayerNameExists(const char* name, bool* exists) {
    *exists = false;
    if (ErrorCode err = CheckLayerOutput()) return err;
    *exists = FindLayerByName(CurrentBGPic(), name) != 0;
    return ERR_NONE;
}

// Finding no layer is not an error: the hit stays in its default state.
ErrorCode LayerAtPoint(int32_t x, int32_t y, LayerHit* hit) {
    *hit = LayerHit{};
    if (ErrorCode err = CheckLayerOutput()) return err;
    const display::DisplayRecord* d = display::CurrentDisplay();
    // Frame rectangles are in the display's scaled coordinates, so the point is brought there
    // first: x 100 at a factor of 1.5 is tested as 150.
    if (d->scale.layerScale && d->scale.scaleWidth && d->scale.scaleHeight) {
        x = kernel::TruncateToInt32(x * d->scale.scaleFactorX);
        y = kernel::TruncateToInt32(y * d->scale.scaleFactorY);
    }
    image::BGPicNode* bg = CurrentBGPic();
    // Goes from the last position down, so where layers overlap the one with the highest position
    // is reported.
    for (int32_t position = CountLayers(bg); position >= 1; --position) {
        const tbLayer* layer = GetLayerByIndex(bg, position);
        const LayerFrame* s = layer->shown;
        if (!s) continue;
        // The right and bottom edges are outside: left 10 and width 20 hit x 10 to 29, not 30. The
        // sums are 64-bit so that a layer near the int32_t limit cannot wrap. Only the rectangle
        // counts; transparent pixels hit as well.
        if (x >= s->left && int64_t{x} < int64_t{s->left} + s->width && y >= s->top &&
            int64_t{y} < int64_t{s->top} + s->height) {
            hit->position = position;
            if (layer->name) hit->name = layer->name;
            break;
        }
    }
    return ERR_NONE;
}

ErrorCode DumpLayerList(int32_t selector) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    image::BGPicNode* bg = CurrentBGPic();
    kernel::ConsolePrintf("LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(tbLayer): %d\nLayers: %d\n", bg->header.id,
                          bg->header.handle, int(sizeof(tbLayer)), CountLayers(bg));
    int32_t position = 1;
    // The position is counted alongside the list walk, which gives the numbers the other functions
    // accept.
    for (tbLayer* l = FirstLayer(bg); l; l = NextLayer(l), ++position) {
        const LayerFrame* f = selector == 1 ? l->current : selector == 2 ? l->shown : l->original;
        // A layer may lack the frame asked for, in which case the original one is listed. If that
        // is missing too, the line is still printed, with zeros for place and size.
        if (!f) f = l->original;
        kernel::ConsolePrintf(
            "(%d) %s #%d (%p / \"%s\") - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - Visible: %d\n",
            position, ObjectTypeName(l->type), l->source.id, l->source.handle, l->name ? l->name : "", f ? f->x : 0,
            f ? f->left : 0, f ? f->y : 0, f ? f->top : 0, f ? f->srcWidth : 0, f ? f->width : 0,
            f ? f->srcHeight : 0, f ? f->height : 0, l->hidden ? 0 : 1);
    }
    return ERR_NONE;
}

}  // namespace tb::layers
