// The anim operations of the anim commands, each one call: object lookups,
// checks that depend on the anim, and the engine steps in their order.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "anim/anim_build.h"
#include "scene/pictures/anim_records.h"
#include "anim/anim_save.h"
#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct DisplayImageArgs;
}

namespace tb::anim {

// The id a new anim or brush gets: automatic (the record's address is
// written into id) or a number whose present holder is freed first.
struct NewObject {
    kernel::ObjectID* id = nullptr;
    bool automatic = false;
};

// CreateAnim: the grid cut out of a raster brush into a new anim.
struct AnimFromBrushRequest {
    NewObject target;
    kernel::ObjectID brush;
    AnimGrid grid;
};
// The old anim's release errors, the brush lookup's, ERR_WRONGUSAGE for a
// brush without pixels, the grid's errors, ERR_MEM.
[[nodiscard]] ErrorCode CreateAnimFromBrush(const AnimFromBrushRequest& request);

// CopyAnim. ERR_WRONGUSAGE when the copy would take the source's own number.
struct CopyAnimRequest {
    kernel::ObjectID source;
    NewObject target;
};
[[nodiscard]] ErrorCode CopyAnimObject(const CopyAnimRequest& request);

// GetAnimFrame: frame (1-based) of an anim as a new brush. ERR_ANIMFRAME
// outside 1..frameCount (checked before the brush number is freed).
struct AnimFrameBrushRequest {
    kernel::ObjectID anim;
    int32_t frame = 0;
    NewObject brush;
};
[[nodiscard]] ErrorCode AnimFrameToBrush(const AnimFrameBrushRequest& request);

// LoadAnimFrame: frame (1-based, -1 the last) of an anim file as a new brush.
struct FileFrameBrushRequest {
    const char* file = "";
    const LoadAnimOptions* options = nullptr;
    int32_t frame = 0;
    NewObject brush;
};
[[nodiscard]] ErrorCode LoadFrameToBrush(const FileFrameBrushRequest& request);

// DisplayAnimFrame: args.id names the anim; frame is 1-based.
[[nodiscard]] ErrorCode DisplayAnimFrame(display::DisplayImageArgs args, int32_t frame);

// ModifyAnimFrames. ERR_MODIFYAANIM while the anim is the output.
[[nodiscard]] ErrorCode ModifyAnimFrames(const kernel::ObjectID& id, int32_t delta, int32_t position);

// SaveAnim.
struct SaveAnimRequest {
    kernel::ObjectID id;
    const char* file = "";
    int32_t format = 0;
    AnimSaveOptions save;
    AnimFrameOptions frame;
};
[[nodiscard]] ErrorCode SaveAnim(const SaveAnimRequest& request);

// WriteAnimFrame: a raster brush into an anim stream at x/y (special
// positions resolved against the stream's size).
struct StreamFrameRequest {
    kernel::ObjectID stream, brush;
    int32_t x = 0, y = 0;
    AnimFrameOptions options;
};
[[nodiscard]] ErrorCode WriteBrushToStream(const StreamFrameRequest& request);

// SetAnimFrameDelay. ERR_WRONGUSAGE for a negative delay (checked first),
// ERR_ANIMFRAME outside 1..frameCount.
[[nodiscard]] ErrorCode SetAnimFrameDelay(const kernel::ObjectID& id, int32_t frame, int32_t delay);

// ModifyLayerFrames: the anim layer at a position of the current picture
// (after the layer output check; ERR_LAYERRANGE) gets frames added or removed.
[[nodiscard]] ErrorCode ModifyLayerFrames(int32_t position, int32_t delta, int32_t insertAt);

// Frees the anim holding a non-automatic target's number (none: nothing).
[[nodiscard]] ErrorCode ReleaseAnimTarget(const NewObject& target);

}  // namespace tb::anim
