/*
 * Carries out the video commands once their arguments are known. Most functions turn an id into a
 * video object with FindVideo, return the lookup's error unchanged and then make one call on the
 * object. Commands that draw check the current output target first, so a refused target is
 * reported before a wrong id.
 */
#include "anim/video/video_command_ops.h"

#include <algorithm>

#include "kernel/applet_version.h"
#include "kernel/errors.h"
#include "kernel/messages.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display.h"

namespace tb::anim::videos {

// The order decides which error is told: no display first, then brush, mask and alpha output.
// Brush output covers anims too; the output node's selection type tells them apart, and without a
// node the answer is ERR_SELECTBRUSH.
ErrorCode CheckVideoDrawingTarget() {
    const display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (d->output.outputType == display::kOutputBrush) {
        const image::BGPicNode* node = display::Displays().outputBGPic;
        return node && node->selectionType == kernel::OBJ_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    if (d->output.outputType == display::kOutputMask) return ERR_SELECTMASK;
    if (d->output.outputType == display::kOutputAlpha) return ERR_SELECTALPHACHANNEL;
    return ERR_NONE;
}

// The request is a copy, so filling in video and asLayer leaves the caller's own request alone.
// Nothing is started until the target, the version and the id have passed, in that order.
ErrorCode PlayVideoById(const kernel::ObjectID& id, bool asLayer, StartVideoRequest r) {
    if (ErrorCode err = CheckVideoDrawingTarget()) return err;
    if (asLayer && !kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
    if (ErrorCode err = FindVideo(id, &r.video)) return err;
    r.asLayer = asLayer;
    return StartVideo(r);
}

ErrorCode ShowVideoFrameChecked(const ShowVideoFrameRequest& r) {
    if (ErrorCode err = CheckVideoDrawingTarget()) return err;
    return ShowVideoFrame(r);
}

ErrorCode SeekVideoById(const kernel::ObjectID& id, double ms) {
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(id, &v)) return err;
    return SeekVideoObject(v, ms, nullptr);
}

// FIND_MODIFY marks the lookup as one made to change the video, as in FindResizableVideo; the
// lookups for playing, seeking and volume go without it.
ErrorCode SetVideoPositionById(const kernel::ObjectID& id, int32_t x, int32_t y) {
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(id, &v, FIND_MODIFY)) return err;
    return SetVideoObjectPosition(v, x, y);
}

ErrorCode SetVideoVolumeById(const kernel::ObjectID& id, double volume) {
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(id, &v)) return err;
    // Clamped before the cast, which then drops the fraction: 70.5 becomes 64 and 12.9 becomes 12.
    return SetVideoObjectVolume(v, int32_t(std::clamp(volume, 0.0, 64.0)), nullptr);
}

// The result is false before the lookup, so a caller that gets an error still finds a defined
// value. A paused video is not playing.
ErrorCode VideoIsPlaying(const kernel::ObjectID& id, bool* playing) {
    *playing = false;
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(id, &v)) return err;
    *playing = StateOf(v) == kPlaying;
    return ERR_NONE;
}

ErrorCode GrabVideoFrameById(const kernel::ObjectID& id, GrabVideoRequest r, kernel::ObjectID* brush) {
    if (ErrorCode err = FindVideo(id, &r.video)) return err;
    return GrabVideoFrame(r, brush);
}

ErrorCode DumpVideoById(const kernel::ObjectID& id, DumpVideoRequest r) {
    if (ErrorCode err = FindVideo(id, &r.video)) return err;
    return DumpVideoObject(r);
}

// The output stays null until both checks pass, so a video shown by a layer is never handed out
// with the error.
ErrorCode FindResizableVideo(const kernel::ObjectID& id, VideoObject** out) {
    *out = nullptr;
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(id, &v, FIND_MODIFY)) return err;
    if (v->layer) return ERR_VIDLAYERFUNC;
    *out = v;
    return ERR_NONE;
}

// Changes the shared default loader string and nothing else here; a number above 1 leaves it as it
// was.
ErrorCode ForceVideoDriver(uint32_t driver) {
    if (driver == 0)
        Videos().defaultLoader = "native";
    else if (driver == 1)
        Videos().defaultLoader = "inbuilt|plugin";
    else
        return ERR_WRONGUSAGE;
    return ERR_NONE;
}

// The status line is opened before the work and closed on both paths, as failed or as done; a new
// early return must close it too.
ErrorCode OpenVideoWithStatus(const OpenVideoRequest& request, VideoObject** out) {
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_OPENINGVIDEO), request.fileName.c_str(), 1);
    if (const ErrorCode err = OpenVideoObject(request, out)) {
        kernel::PrintStatusFailed();
        return err;
    }
    kernel::PrintStatusDone();
    return ERR_NONE;
}

ErrorCode CloseVideoById(const kernel::ObjectID& id) {
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(id, &v)) return err;
    CloseVideoObject(v);
    return ERR_NONE;
}

ErrorCode StopVideoById(const kernel::ObjectID& id) {
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(id, &v)) return err;
    return StopVideoObject(v, true, false, nullptr);
}

ErrorCode PauseVideoById(const kernel::ObjectID& id) {
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(id, &v)) return err;
    return PauseVideoObject(v, nullptr);
}

ErrorCode ResumeVideoById(const kernel::ObjectID& id) {
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(id, &v)) return err;
    return ResumeVideoObject(v, nullptr);
}

}  // namespace tb::anim::videos
