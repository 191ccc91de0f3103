// State of the `video` library shared by its command files, and the back
// ends that the layer commands and the layer engine call for video layers.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "anim/video/video_engine.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct DisplayRecord;
}
namespace tb::gfx {
struct BitmapHandle;
}
namespace tb::layers {
struct tbLayer;
}
namespace tb::vm {
struct ScriptState;
}

namespace tb::libs::video_lib {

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

struct VideoLibrary {
    kernel::ObjectHeader* videos = nullptr;
    // Guards the list links and every object's state: the refresh threads
    // set the ended state.
    std::mutex listMutex;
    std::string defaultLoader;  // ForceVideoDriver; empty: every loader
};

VideoLibrary& Lib();

// FindVideo flags.
enum FindFlags : uint32_t {
    FIND_MODIFY = 1,  // a locked video gives ERR_LOCKEDOBJ
    FIND_HIDDEN = 2,  // hidden clones are found too
};
// ERR_FINDVIDEO (the number as argument), ERR_FINDARRAY, ERR_LOCKEDOBJ.
[[nodiscard]] ErrorCode FindVideo(const kernel::ObjectID& id, VideoObject** out, uint32_t flags = 0);
// Whether a layer shows the video: bound to it, or as a still frame
// (DisplayVideoFrame, InsertLayer).
bool ShownByLayer(const VideoObject* v);
// The video a layer shows (hidden clones included), or null.
VideoObject* VideoOfLayer(const layers::tbLayer* layer);

// CloseVideo: a video a layer shows becomes a hidden clone (id 0, its own
// handle) until the layers go; any other is stopped and freed.
void CloseVideoObject(vm::ScriptState* L, VideoObject* v);
// Stops every playing video / frees every video object.
void StopAll(vm::ScriptState* L);
void FreeAll(vm::ScriptState* L);
// Stops the videos that play directly on display.
void StopOnDisplay(vm::ScriptState* L, display::DisplayRecord* display);
// Whether a video plays, is paused or ended directly on the display.
bool HasDirectVideos(const display::DisplayRecord* display);
// Frees hidden clones that no layer shows.
void PurgeHiddenVideos(vm::ScriptState* L);
// Re-places the direct videos of a display after its scale factors changed;
// with refresh the display is refreshed when one of them moved or changed
// size.
void ScaleDisplayVideos(vm::ScriptState* L, display::DisplayRecord* display, bool refresh = true);
// Draws the last frame of every paused or ended direct video of the
// display again (after the display was refreshed).
void RedrawDisplayVideos(display::DisplayRecord* display);
// A 1-bit mask of the display's size with the rectangles of its direct
// videos set, or null when it has none (the caller frees it).
gfx::BitmapHandle* GetVideoOverlayMask(gfx::BitmapHandle* displayBitmap, const display::DisplayRecord* display);
// Whether an active direct video covers the point of the display.
bool IsVideoAtPoint(const display::DisplayRecord* display, int32_t x, int32_t y);

// The cores of the commands, shared with the layer commands. A null video
// means the video of the given layer (ERR_FINDVIDEO when it has none).
// StartVideo: tagsIndex is the stack index of the option table or 0; with
// asLayer and no layer a new layer is made (or, for a busy video, for a
// hidden clone of it); with a layer the video plays into that layer.
ErrorCode StartVideo(vm::ScriptState* L, VideoObject* v, int32_t tagsIndex, int32_t x, int32_t y, bool asLayer,
                    layers::tbLayer* layer);
ErrorCode StopVideoObject(vm::ScriptState* L, VideoObject* v, bool refresh, bool detach, layers::tbLayer* layer);
ErrorCode PauseVideoObject(VideoObject* v, layers::tbLayer* layer);
ErrorCode ResumeVideoObject(VideoObject* v, layers::tbLayer* layer);
ErrorCode SeekVideoObject(VideoObject* v, double ms, layers::tbLayer* layer);
ErrorCode SetVideoObjectVolume(VideoObject* v, int32_t volume, layers::tbLayer* layer);
// After a new requested place or size: an active direct video is placed
// again, its engine resized and the display refreshed.
ErrorCode UpdateDirectGeometry(vm::ScriptState* L, VideoObject* v);
// Grabs the frame at ms and shows it as a VIDEO layer at x, y (insert
// position > 0: at that position), with the display tags at tagsIndex.
[[nodiscard]] ErrorCode ShowVideoFrame(vm::ScriptState* L, const kernel::ObjectID& id, int32_t x, int32_t y,
                                       double ms, int32_t tagsIndex, int32_t insertPosition, bool hidden);

// Installs the layer engine's and the display's hooks for videos.
void InstallVideoHooks(vm::ScriptState* L);
void RemoveVideoHooks();

}  // namespace tb::libs::video_lib
