/*
 * Carries out two commands on arguments read in advance: advancing or positioning an asynchronous
 * draw, and making a clip region. Checks, lookups and argument reads are interleaved on purpose,
 * because a stored read error must lose to any check that stands before it. Both functions reset
 * their output first, so it is defined on an error too.
 */
#include "scene/steps/graphics_object_steps.h"

#include "common/error_arg.h"
#include "scene/drawing/async_draw.h"
#include "scene/drawing/clip_region.h"
#include "scene/target/output_target.h"

namespace tb::display {

namespace graphics_steps {
namespace {

// Hands over the value, or replays the stored error and leaves *out alone.
template <class T>
ErrorCode Take(const layers::TagField<T>& f, T* out, layers::TagReadError* failed) {
    if (f.error.code) return layers::ReplayReadError(f.error, failed);
    *out = f.value;
    return ERR_NONE;
}

}  // namespace
}  // namespace graphics_steps

ErrorCode StepAsyncDrawFrame(const AsyncDrawFrameRequest& r, int32_t* finished, layers::TagReadError* failed) {
    using graphics_steps::Take;
    *finished = 0;
    if (ErrorCode err = CheckOutputNotRedirected()) return err;
    kernel::ObjectID id;
    if (ErrorCode err = Take(r.id, &id, failed)) return err;
    AsyncDraw* node = nullptr;
    if (ErrorCode err = FindAsyncDraw(&id, &node)) return err;
    if (node->display != CurrentOutputDisplay()) return ERR_ADFWRONGDISP;
    if (!r.frameGiven) return AdvanceAsyncDraw(node, finished);
    // Layers are needed only for a chosen frame; plain advancing has returned above. The check
    // precedes the read, so ERR_NOLAYERS wins over a bad frame argument.
    if (!CurrentLayersOn()) return ERR_NOLAYERS;
    int32_t frame = 0;
    if (ErrorCode err = Take(r.frame, &frame, failed)) return err;
    return ShowAsyncDrawFrame(node, frame, finished);
}

ErrorCode CreateClipRegionFromArgs(const CreateClipRegionRequest& r, void** made, layers::TagReadError* failed) {
    using graphics_steps::Take;
    *made = nullptr;
    // A region of that number is replaced; none there is no error.
    if (!r.automatic) (void)FreeClipRegionObject(&r.id, 0);
    // The old region has been dealt with by now, so an error below does not bring it back.
    int32_t type = 0;
    if (ErrorCode err = Take(r.type, &type, failed)) return err;
    int32_t x = 0, y = 0, width = 0, height = 0;
    BitmapHandle* shape = nullptr;
    if (type == kClipBox) {
        // The count includes the id and the type: 2 + 4 numbers make 6.
        if (r.argCount < 6) return ERR_MISSINGPARAMTR;
        int32_t* const box[4] = {&x, &y, &width, &height};
        for (int i = 0; i < 4; ++i)
            if (ErrorCode err = Take(r.numbers[i], box[i], failed)) return err;
    } else if (type == kClipShape) {
        kernel::ObjectID brush;
        if (ErrorCode err = Take(r.brush, &brush, failed)) return err;
        // Argument 3 is the brush here, so numbers[0] is skipped and the place comes from
        // arguments 4 and 5.
        if (ErrorCode err = Take(r.numbers[1], &x, failed)) return err;
        if (ErrorCode err = Take(r.numbers[2], &y, failed)) return err;
        if (ErrorCode err = BrushClipShape(&brush, &shape, &width, &height)) return err;
        // The lookup can succeed without yielding a shape, which is a separate error.
        if (!shape) return ERR_NOMASKBRUSH;
    } else {
        return ERR_WRONGUSAGE;
    }
    // The request is const and the call takes a pointer, hence the copy.
    kernel::ObjectID id = r.id;
    ClipRegion* region = nullptr;
    if (ErrorCode err = CreateClipRegionObject(&id, x, y, width, height, shape, &region)) return err;
    // For a region with a number *made stays null.
    if (r.automatic) *made = region->header.handle;
    return ERR_NONE;
}

}  // namespace tb::display
