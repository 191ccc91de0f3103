// State of the `video` library shared by its command files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "anim/video/video_engine.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct DisplayRecord;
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

private:
    VideoObject* owner_;
};

struct VideoObject : kernel::ObjectHeader {
    // The sink outlives the engine, whose threads may still use it while
    // the engine stops.
    DisplaySink sink{this};
    std::unique_ptr<anim::VideoEngine> engine;
    int32_t x = 0, y = 0;
    int32_t nativeWidth = 0, nativeHeight = 0;
    int32_t width = 0, height = 0;
    int32_t smooth = 0;
    int32_t duration = 0;
    int32_t state = kStopped;  // under the video list mutex
    display::DisplayRecord* display = nullptr;
    int32_t volume = 64;
    int32_t seekable = 0;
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

// Stops every playing video / frees every video object.
void StopAll(vm::ScriptState* L);
void FreeAll(vm::ScriptState* L);
// Stops the videos that play on display.
void StopOnDisplay(vm::ScriptState* L, display::DisplayRecord* display);

}  // namespace tb::libs::video_lib
