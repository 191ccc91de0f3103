// Video objects: each holds a video engine and plays on a display, either
// straight onto it or into a VIDEO layer. The list of them, finding,
// opening, starting, stopping, grabbing and dumping, the hidden clones that
// only layers keep, and the hooks through which the layer engine and the
// displays reach videos (set up by OpenVideoObjects).
//
// Main thread only, except where a field says otherwise.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "anim/video/video_engine.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"
#include "sound/audio_engine.h"

namespace tb::display {
struct DisplayRecord;
}
namespace tb::gfx {
struct BitmapHandle;
}
namespace tb::layers {
struct tbLayer;
}

namespace tb::anim::videos {

enum VideoState : int32_t { kStopped = 0, kPlaying = 1, kPaused = 2, kEnded = 4 };

struct VideoObject;

// Hands the engine's frames to a display's pending frames and reports the
// end of the stream; runs on the engine's refresh thread.
class DisplaySink final : public anim::VideoSink {
public:
    explicit DisplaySink(VideoObject* owner) : owner_(owner) {}
    void PresentFrame(const uint8_t* argb, size_t bytesPerRow, int32_t width, int32_t height, double pts) override;
    void VideoEnded(int32_t endPositionMs) override;
    void AudioFinished() override;

private:
    VideoObject* owner_;
};

struct VideoObject : kernel::ObjectHeader {
    // The sink outlives the engine, whose threads may still use it while
    // the engine stops.
    DisplaySink sink{this};
    std::unique_ptr<anim::VideoEngine> engine;
    int32_t x = 0, y = 0;  // requested position
    int32_t nativeWidth = 0, nativeHeight = 0;
    int32_t width = 0, height = 0;  // requested size
    int32_t smooth = 0;
    int32_t duration = 0;
    int32_t volume = 64;
    int32_t seekable = 0;
    int32_t hidden = 0;  // a clone that only layers keep
    int32_t locked = 0;  // refuses modification
    // Under the video list mutex (the refresh thread reads them): the state,
    // the display played on, whether it plays as a layer, and the place on
    // the display after its scale factors.
    int32_t state = kStopped;
    display::DisplayRecord* display = nullptr;
    int32_t asLayer = 0;
    int32_t placedX = 0, placedY = 0, placedWidth = 0, placedHeight = 0;
    // The layer bound to the video (main thread only). Pending frames of a
    // video layer point at this field; the display's flush replaces the
    // layer and stores the new one here.
    layers::tbLayer* layer = nullptr;
    // The video sound channel, or -1; under the video list mutex (the
    // refresh thread releases it a little after the end).
    int32_t audioSlot = -1;
    // The last frame handed to the display (0xAARRGGBB, lastFrameWidth x
    // lastFrameHeight), drawn again while the video is paused or ended.
    std::mutex frameMutex;
    std::vector<uint32_t> lastFrame;
    int32_t lastFrameWidth = 0, lastFrameHeight = 0;
    std::string fileName, adapter, loader;
};

struct VideoList {
    kernel::ObjectHeader* videos = nullptr;
    // Guards the list links and every object's state: the refresh threads
    // set the ended state.
    std::mutex listMutex;
    std::string defaultLoader;  // ForceVideoDriver; empty: every loader
};

VideoList& Videos();

// ---------------------------------------------------------------- start-up

// Registers the list with the object index and fills the display engine's
// video table (layers::VideoHooks).
[[nodiscard]] ErrorCode OpenVideoObjects();
// Frees every video object (its object data through the kernel's
// script-data table) and removes the hooks.
void CloseVideoObjects();

// ---------------------------------------------------------------- lookups

// FindVideo flags.
enum FindFlags : uint32_t {
    FIND_MODIFY = 1,  // a locked video gives ERR_LOCKEDOBJ
    FIND_HIDDEN = 2,  // hidden clones are found too
};
// ERR_FINDVIDEO (the number as argument), ERR_FINDARRAY, ERR_LOCKEDOBJ.
[[nodiscard]] ErrorCode FindVideo(const kernel::ObjectID& id, VideoObject** out, uint32_t flags = 0);
// The state under the list mutex.
int32_t StateOf(const VideoObject* v);
// Whether a layer shows the video: bound to it, or as a still frame
// (DisplayVideoFrame, InsertLayer).
bool ShownByLayer(const VideoObject* v);
// The video a layer shows (hidden clones included), or null.
VideoObject* VideoOfLayer(const layers::tbLayer* layer);
// Whether the video bound to the layer plays (a still frame does not).
bool LayerVideoPlaying(const layers::tbLayer* layer);
// What GetAttribute reports of a video's place: the state, the display it
// plays on directly (null when stopped or a layer) and its placed size.
struct VideoPlacement {
    int32_t state = kStopped;
    const display::DisplayRecord* shownOn = nullptr;
    int32_t placedWidth = 0, placedHeight = 0;
};
VideoPlacement PlacementOf(const VideoObject* v);

// ---------------------------------------------------------------- objects

struct OpenVideoRequest {
    int32_t id = 0;       // 0: an automatic handle
    bool replace = false;  // an existing video of that id is closed first
    std::string fileName;  // as resolved by the caller
    std::string loader;    // loader names ("|"-separated; VideoList::defaultLoader unless the script named some)
    std::string adapter;   // empty: none
};
// Opens the file with a new engine and links a new object. ERR_LOADVIDEO
// (the file name as argument), the engine's errors, ERR_MEM.
[[nodiscard]] ErrorCode OpenVideoObject(const OpenVideoRequest& request, VideoObject** out);
// Whether the file opens as a video with the loaders (nothing is kept).
bool IsVideoFile(const std::string& fileName, const std::string& loader, const std::string& adapter);

// CloseVideo: a video a layer shows becomes a hidden clone (id 0, its own
// handle) until the layers go; any other is stopped and freed.
void CloseVideoObject(VideoObject* v);
// Stops every playing video / frees every video object.
void StopAll();
void FreeAll();
// Stops the videos that play directly on display.
void StopOnDisplay(display::DisplayRecord* display);
// Whether a video plays, is paused or ended directly on the display.
bool HasDirectVideos(const display::DisplayRecord* display);
// Frees hidden clones that no layer shows.
void PurgeHiddenVideos();
// Re-places the direct videos of a display after its scale factors changed;
// with refresh the display is refreshed when one of them moved or changed
// size.
void ScaleDisplayVideos(display::DisplayRecord* display, bool refresh = true);
// Draws the last frame of every paused or ended direct video of the
// display again (after the display was refreshed).
void RedrawDisplayVideos(display::DisplayRecord* display);
// A 1-bit mask of the display's size with the rectangles of its direct
// videos set, or null when it has none (the caller frees it).
gfx::BitmapHandle* GetVideoOverlayMask(gfx::BitmapHandle* displayBitmap, const display::DisplayRecord* display);
// Whether an active direct video covers the point of the display.
bool IsVideoAtPoint(const display::DisplayRecord* display, int32_t x, int32_t y);

// ---------------------------------------------------------------- playing

// A null video means the video of the given layer (ERR_FINDVIDEO when it
// has none).
struct StartVideoRequest {
    VideoObject* video = nullptr;
    layers::tbLayer* layer = nullptr;  // with a layer the video plays into it
    int32_t x = 0, y = 0;
    // As a layer and without one, a new layer is made (or, for a busy
    // video, for a hidden clone of it), placed by the display tags.
    bool asLayer = false;
    const layers::DisplayTags* tags = nullptr;  // null: none
    sound::EngineSettings audio;    // how the output is opened for the sound
};
[[nodiscard]] ErrorCode StartVideo(const StartVideoRequest& request);
[[nodiscard]] ErrorCode StopVideoObject(VideoObject* v, bool refresh, bool detach, layers::tbLayer* layer);
[[nodiscard]] ErrorCode PauseVideoObject(VideoObject* v, layers::tbLayer* layer);
[[nodiscard]] ErrorCode ResumeVideoObject(VideoObject* v, layers::tbLayer* layer);
[[nodiscard]] ErrorCode SeekVideoObject(VideoObject* v, double ms, layers::tbLayer* layer);
[[nodiscard]] ErrorCode SetVideoObjectVolume(VideoObject* v, int32_t volume, layers::tbLayer* layer);
// The requested size (SetVideoSize: 100000 keeps the aspect ratio of the
// native size) and place; an active direct video is placed again, its
// engine resized and the display refreshed. ERR_BADDIMENSIONS.
[[nodiscard]] ErrorCode SetVideoObjectSize(VideoObject* v, double width, double height, int32_t smooth);
[[nodiscard]] ErrorCode SetVideoObjectPosition(VideoObject* v, int32_t x, int32_t y);

// ---------------------------------------------------------------- frames

struct ShowVideoFrameRequest {
    kernel::ObjectID id;
    int32_t x = 0, y = 0;
    double ms = 0;
    const layers::DisplayTags* tags = nullptr;  // null: none
    int32_t insertPosition = 0;     // > 0: inserted there, untransformed
    bool hidden = false;
};
// Grabs the frame at ms and shows it as a VIDEO layer.
[[nodiscard]] ErrorCode ShowVideoFrame(const ShowVideoFrameRequest& request);

struct GrabVideoRequest {
    VideoObject* video = nullptr;
    double position = 0;  // mode 0: a frame number from 1; mode 1: milliseconds
    int32_t mode = 0;
    int32_t skip = 15;
    int32_t brushId = 0;      // 0: an automatic handle
    bool replaceBrush = false;  // a brush of brushId is freed first
};
// GetVideoFrame: the frame as a new brush. ERR_FGRABVIDSTATE, ERR_VIDEOFRAME,
// ERR_SEEKFORMAT, ERR_SEEKRANGE, ERR_WRONGUSAGE.
[[nodiscard]] ErrorCode GrabVideoFrame(const GrabVideoRequest& request, kernel::ObjectID* brush);

struct DumpVideoRequest {
    VideoObject* video = nullptr;
    int32_t x = 0, y = 0;  // where each frame is shown on the current display
    std::string prefix;    // empty: nothing is written
    int32_t format = 0;    // image format of the frame files, 0..4
    // Asked between frames whether to go on (false: stop, with the error
    // it sets, if any).
    std::function<bool(ErrorCode* error)> pump;
};
// DumpVideo: every frame shown and written as <prefix><n>.<ext>, the sound
// as <prefix>.wav. ERR_WRONGUSAGE for a video that is not stopped or an
// unknown format.
[[nodiscard]] ErrorCode DumpVideoObject(const DumpVideoRequest& request);

}  // namespace tb::anim::videos
