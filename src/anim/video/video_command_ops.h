// The video commands' steps after their arguments are read: the checks of
// the drawing target and of the video, then one video operation.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "anim/video/video_objects.h"
#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::anim::videos {

// Drawing that goes to a brush, an anim frame, a mask or an alpha channel
// refuses videos (ERR_SELECTBRUSH, ERR_SELECTANIM, ERR_SELECTMASK,
// ERR_SELECTALPHACHANNEL); ERR_WRONGUSAGE without a display.
[[nodiscard]] ErrorCode CheckVideoDrawingTarget();

// PlayVideo: the target check, the version a layer needs, the video's
// lookup, then the start (request.video is filled here).
[[nodiscard]] ErrorCode PlayVideoById(const kernel::ObjectID& id, bool asLayer, StartVideoRequest request);

// DisplayVideoFrame: the target check, then the frame.
[[nodiscard]] ErrorCode ShowVideoFrameChecked(const ShowVideoFrameRequest& request);

[[nodiscard]] ErrorCode SeekVideoById(const kernel::ObjectID& id, double ms);
[[nodiscard]] ErrorCode SetVideoPositionById(const kernel::ObjectID& id, int32_t x, int32_t y);
// The volume clamped to 0..64.
[[nodiscard]] ErrorCode SetVideoVolumeById(const kernel::ObjectID& id, double volume);
[[nodiscard]] ErrorCode VideoIsPlaying(const kernel::ObjectID& id, bool* playing);
// GetVideoFrame and DumpVideo of the video with that id (request.video is
// filled here).
[[nodiscard]] ErrorCode GrabVideoFrameById(const kernel::ObjectID& id, GrabVideoRequest request,
                                           kernel::ObjectID* brush);
[[nodiscard]] ErrorCode DumpVideoById(const kernel::ObjectID& id, DumpVideoRequest request);
// SetVideoSize's lookup: a video shown by a layer is sized by the layer
// (ERR_VIDLAYERFUNC).
[[nodiscard]] ErrorCode FindResizableVideo(const kernel::ObjectID& id, VideoObject** out);
// OpenVideo: the open under the status line "opening video".
[[nodiscard]] ErrorCode OpenVideoWithStatus(const OpenVideoRequest& request, VideoObject** out);
// CloseVideo, StopVideo, PauseVideo and ResumeVideo of the video with that
// id: its lookup's error, else the step's.
[[nodiscard]] ErrorCode CloseVideoById(const kernel::ObjectID& id);
[[nodiscard]] ErrorCode StopVideoById(const kernel::ObjectID& id);
[[nodiscard]] ErrorCode PauseVideoById(const kernel::ObjectID& id);
[[nodiscard]] ErrorCode ResumeVideoById(const kernel::ObjectID& id);
// ForceVideoDriver: 0 the native loaders, 1 the built-in ones and plug-ins.
[[nodiscard]] ErrorCode ForceVideoDriver(uint32_t driver);

}  // namespace tb::anim::videos
