// Playing anims: the frames one after another at a position of the current
// display, at a fixed speed or with the frames' own delays, a number of
// times or endlessly; blocking, or as an asynchronous drawing object the
// script advances. With layers off the frames are composed over a saved
// copy of the background; with layers on the anim becomes one layer whose
// frame changes.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/transform.h"
#include "scene/layers/display_tags.h"

namespace tb::display {
struct DisplayRecord;
}
namespace tb::display {
struct DisplayImageArgs;
}
namespace tb::gfx {
struct BitmapHandle;
}
namespace tb::layers {
struct LayerStyle;
}

namespace tb::anim {

// What playback needs of the event machinery and of the drawing code that
// runs scripts (filled by the bindings). Unset: no events are served and
// nothing is waited for; a play that needs one of the last two fails with
// ERR_WRONGUSAGE.
struct PlayHost {
    // Runs the event pump once; true = stop (*error holds the code, ERR_NONE
    // for a quit).
    std::function<bool(ErrorCode* error)> pump;
    // Waits for the display's next frame.
    std::function<void()> waitFrame;
    // Waits ms milliseconds with events served.
    std::function<ErrorCode(int32_t ms)> waitMs;
    // Ends the drawing into the anim (SelectAnim) on the display.
    std::function<ErrorCode(display::DisplayRecord* display)> endSelect;
    // Layers on: shows the anim as a new layer of the current picture.
    std::function<ErrorCode(const display::DisplayImageArgs& args)> displayImage;
};

inline constexpr int32_t kFrameDelays = -4;  // DEFAULTSPEED: the frames' own delays

// The speed argument of PlayAnim in milliseconds per frame: NORMALSPEED -1
// is 3, FASTSPEED -2 is 0, SLOWSPEED -3 is 8, DEFAULTSPEED -4 stays (the
// frames' delays), other negative values 0; the result counts 1/50 s.
int32_t PlaySpeedToDelay(int32_t speed);

struct PlayRequest {
    kernel::ObjectID id;
    int32_t x = 0, y = 0;  // special positions allowed
    int32_t delay = 0;     // PlaySpeedToDelay's result
    int32_t times = 1;     // 0: endless
    bool async = false;
    const layers::DisplayTags* tags = nullptr;  // the display tags, or none (layers on)
    const layers::TransformRecord* transform = nullptr;  // parsed tags (layers off), null: identity
};

// Plays an anim. Blocking: returns when done (0 or the error that ended
// it). Asynchronous: *asyncHandle gets the handle of the new drawing object.
[[nodiscard]] ErrorCode PlayAnimObject(const PlayHost& host, const PlayRequest& request, void** asyncHandle);

// Frees the bitmaps ended plays keep for the next play (library close);
// plays ending later free theirs until another play starts.
void ReleasePlayBuffers();

// Frees every anim and the play buffers (library close).
void FreeAllAnims();

}  // namespace tb::anim
