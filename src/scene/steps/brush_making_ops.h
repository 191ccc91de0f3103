// The brush-making commands' object steps after their arguments are read:
// a new brush of a size, a copy (in memory or as a hardware brush), a brush
// of the pixels of another object of any kind, and a border or drop-shadow
// brush. Each frees the brush holding a numbered target only after the
// checks that need no object.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::image {
struct BGPicNode;
}

namespace tb::image {

// The id a new brush gets: automatic (id gets the new handle) or a number
// whose holder is freed first.
struct NewBrushId {
    kernel::ObjectID* id = nullptr;
    bool automatic = false;
};

// The size new brushes and pictures get by default: the picture drawing goes
// to (0 x 0 without one).
void DefaultPictureSize(int32_t* width, int32_t* height);

// CreateBrush: ERR_WRONGUSAGE for a mask and an alpha channel at once; a
// hardware brush is made for the display named (or the current one).
struct NewBrushRequest {
    NewBrushId target;
    int32_t width = 0, height = 0;  // checked by the caller (>= 1)
    uint32_t colour = 0;
    int32_t mask = 0, alpha = 0, clear = 0, hardware = 0;
    kernel::ObjectID display;
};
[[nodiscard]] ErrorCode CreateBrushObject(const NewBrushRequest& request);

// CopyBrush: a memory copy unless the source is a hardware brush or one is
// asked for (hardwareGiven and hardware 0 for a hardware source is
// ERR_WRONGUSAGE); a hardware copy goes to the display named, else the
// source's. ERR_WRONGUSAGE when the copy would take the source's number.
struct CopyBrushRequest {
    kernel::ObjectID source;
    NewBrushId target;
    int32_t hardware = 0, hardwareGiven = 0;
    kernel::ObjectID display;
    int32_t displayGiven = 0;
};
[[nodiscard]] ErrorCode CopyBrushObject(const CopyBrushRequest& request);

// ConvertToBrush and GetBrushLink: layers are named by their position in
// the picture LayerBrushOwner gives.
[[nodiscard]] ErrorCode LayerBrushOwner(BGPicNode** owner);
struct ObjectBrushRequest {
    int32_t type = 0;  // OBJ_BGPIC, OBJ_BRUSH, OBJ_ANIM, OBJ_TEXTOBJECT, OBJ_LAYER or OBJ_SPRITE
    kernel::ObjectID source;
    int32_t layerPosition = 0;  // OBJ_LAYER
    int32_t frame = 1;          // anims, layers and sprites
    NewBrushId target;
};
// ERR_WRONGUSAGE for another type or a brush copied onto its own number,
// the source's lookup errors.
[[nodiscard]] ErrorCode ObjectToBrush(const ObjectBrushRequest& request);

// CreateBorderBrush and CreateShadowBrush of a size and sigma already checked.
struct BorderBrushRequest {
    NewBrushId target;
    kernel::ObjectID source;
    uint32_t colour = 0;
    double size = 0.0, sigma = 0.0;
    bool shadow = false;
};
[[nodiscard]] ErrorCode BorderBrushObject(const BorderBrushRequest& request);

}  // namespace tb::image
