// Video objects: the display hand-off of frames, lookups, starting and
// stopping (directly on a display or as a layer), hidden clones, and the
// hooks through which the layer engine and the displays reach videos.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "libs/support/display_tags.h"
#include "common/error_arg.h"
#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/bgpic.h"
#include "scene/put/display_image.h"
#include "scene/layers/shown_objects.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/object_data_script.h"
#include "scene/compose/layer_engine.h"
#include "scene/layers/layer.h"
#include "libs/support/audio_settings.h"
#include "sound/sound_objects.h"
#include "libs/video/video_library.h"
#include "scene/layers/display_tags.h"
#include "platform/wake_pipe.h"
#include "platform/display_link.h"
#include "sound/audio_engine.h"

namespace tb::libs::video_lib {

// Takes a video from start to stop around one shared list of objects. StartVideo picks a display
// or a layer as the target, records it and starts the engine; the engine's refresh thread then
// calls PresentFrame, which queues a bitmap on the display for the main thread to draw;
// StopVideoObject halts the engine and clears what is still queued. Changes to the list and to the
// states happen under listMutex, the last picture has frameMutex, and a display's queue has its
// own mutex. Other parts of the program call in through the callbacks that InstallVideoHooks sets
// and RemoveVideoHooks clears.
VideoLibrary& Lib() {
    static VideoLibrary lib;
    return lib;
}

// Two tests are needed: v->layer is set for a video that StartVideo bound to a layer, while a
// layer made by ShowVideoFrame holds a still picture and refers to the video by its ID alone.
bool ShownByLayer(const VideoObject* v) {
    const kernel::ObjectID id{v->id, v->handle};
    return v->layer || layers::IsObjectInUseByLayer(kernel::OBJ_VIDEO, &id, nullptr, nullptr, nullptr);
}

namespace {

// Expects a frame that is already unlinked from its display's queue. The frame owns its bitmap,
// mask and alpha channel, so they go with it.
void FreePending(display::PendingVideoFrame* f) {
    gfx::FreeColorBitmap(f->bitmap);
    gfx::FreeMask(f->mask);
    gfx::FreeAlphaChannel(f->alpha);
    delete f;
}

// An ended video still counts as active: its engine has not been stopped, its target is still
// recorded and its last picture is kept for redraws. Only StopVideoObject, or a start that fails,
// leads back to kStopped.
bool Active(int32_t state) { return state == kPlaying || state == kPaused || state == kEnded; }

// Takes the mutex because VideoEnded changes the state on the refresh thread. The mutex is not
// recursive, so code that already holds listMutex has to read v->state directly.
int32_t GetState(const VideoObject* v) {
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    return v->state;
}

kernel::ObjectID IdOf(const VideoObject* v) { return kernel::ObjectID{v->id, v->handle}; }

bool IsHiddenVideo(const kernel::ObjectHeader* h) { return static_cast<const VideoObject*>(h)->hidden != 0; }

// The frames of the video that the displays have not drawn yet go: the
// layer they point at may go, and a stopped video leaves the display.
void DropPendingFrames(VideoObject* v, display::DisplayRecord* direct) {
    // A layer frame carries the address of its video's layer field, which identifies the video
    // even after the field has been pointed at another layer. A direct frame is recognised by
    // place and size, so this has to run before PlaceOnDisplay changes them. With a null direct,
    // just the layer frames match.
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next()) {
        std::lock_guard<std::mutex> lock(d->pendingFramesMutex);
        // p is the link that leads to the current frame, so the head and the middle of the queue
        // are unlinked alike. After a removal p stays put, because it already leads to the next
        // frame.
        display::PendingVideoFrame** p = &d->pendingFrames;
        while (*p) {
            display::PendingVideoFrame* f = *p;
            const bool mine = f->layer ? f->layer == &v->layer
                                       : d == direct && f->x == v->placedX && f->y == v->placedY &&
                                             f->width == v->placedWidth && f->height == v->placedHeight;
            if (mine) {
                *p = f->next;
                FreePending(f);
            } else {
                p = &f->next;
            }
        }
    }
}

// The slot is taken and set to -1 in one step under the mutex. AudioFinished and StopVideoObject
// may both get here, and the second one then finds -1 and closes nothing. The channel itself is
// closed after the mutex is released.
void CloseAudio(VideoObject* v) {
    int32_t slot;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        slot = v->audioSlot;
        v->audioSlot = -1;
    }
    if (slot >= 0) sound::CloseVideoAudioChannel(slot);
}

void ForgetLastFrame(VideoObject* v) {
    std::lock_guard<std::mutex> lock(v->frameMutex);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint32_t>().swap(v->lastFrame);
    v->lastFrameWidth = v->lastFrameHeight = 0;
}

// The last frame of a paused or ended video at a new size, so that it can
// be drawn again there.
void RescaleLastFrame(VideoObject* v, int32_t width, int32_t height) {
    // Does nothing without a stored frame or when the size already fits. If the memory for the new
    // size cannot be had, the old picture and its old size stay together, so the two still agree.
    std::lock_guard<std::mutex> lock(v->frameMutex);
    if (v->lastFrame.empty() || (v->lastFrameWidth == width && v->lastFrameHeight == height)) return;
    std::vector<uint32_t> scaled;
    try {
        scaled.resize(size_t(width) * size_t(height));
    } catch (const std::bad_alloc&) {
        return;
    }
    // Rows are packed in both buffers, four bytes a pixel: going from 320x240 to 640x480 reads
    // rows of 1280 bytes and writes rows of 2560.
    anim::ScaleVideoPixels(reinterpret_cast<const uint8_t*>(v->lastFrame.data()), size_t(v->lastFrameWidth) * 4,
                           v->lastFrameWidth, v->lastFrameHeight, reinterpret_cast<uint8_t*>(scaled.data()),
                           size_t(width) * 4, width, height);
    v->lastFrame.swap(scaled);
    v->lastFrameWidth = width;
    v->lastFrameHeight = height;
}

// Opens a second, hidden object of the same file for a layer while the
// video itself is busy.
ErrorCode OpenHiddenClone(VideoObject* v, VideoObject** out) {
    // The engine is opened before the object is made, so a file that fails to open leaves nothing
    // in the list. The unique_ptr closes the engine if the object cannot be allocated.
    std::unique_ptr<anim::VideoEngine> engine;
    const ErrorCode err = anim::VideoEngine::Open(v->fileName.c_str(), v->loader.c_str(),
                                                  v->adapter.empty() ? nullptr : v->adapter.c_str(), &engine);
    if (err) {
        if (err == ERR_LOADVIDEO) SetErrorArg(v->fileName.c_str());
        return err;
    }
    auto* c = new (std::nothrow) VideoObject;
    if (!c) return ERR_MEM;
    // The clone has ID 0 and the hidden mark, so FindVideo finds it just with FIND_HIDDEN. It
    // starts at the native size, whatever size the script gave the original, and PurgeHiddenVideos
    // frees it once no layer shows it.
    kernel::SetObjectIdentity(c, kernel::OBJ_VIDEO, 0);
    c->hidden = 1;
    c->nativeWidth = c->width = v->nativeWidth;
    c->nativeHeight = c->height = v->nativeHeight;
    c->duration = v->duration;
    c->seekable = v->seekable;
    c->volume = v->volume;
    c->smooth = v->smooth;
    c->fileName = v->fileName;
    c->loader = v->loader;
    c->adapter = v->adapter;
    c->engine = std::move(engine);
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        kernel::LinkObject(&Lib().videos, c);
    }
    *out = c;
    return ERR_NONE;
}

// A black picture of the video's size, the first picture of a new layer.
gfx::BitmapHandle* BlackFrame(int32_t width, int32_t height) {
    // The top byte 0xFF makes the black opaque. A null result means that either the pixels or the
    // bitmap could not be had; StartVideo reports that as ERR_BITMAP.
    std::vector<uint32_t> px;
    try {
        px.assign(size_t(width) * size_t(height), 0xFF000000u);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    gfx::BitmapHandle* bitmap = nullptr;
    if (gfx::BitmapFromARGB(px.data(), -1, width, height, uint32_t(width), false, 0, 0, &bitmap, nullptr, nullptr))
        return nullptr;
    return bitmap;
}

// The picture goes to a new VIDEO layer through the image display path.
// The display tags are read first, so that the only failure left after the
// hand-over is the insertion itself, which frees the picture.
ErrorCode InsertFrameLayer(vm::ScriptState* L, VideoObject* v, gfx::BitmapHandle* bitmap, int32_t x, int32_t y,
                           int32_t tagsIndex, int32_t insertPosition, bool hidden, layers::tbLayer** out) {
    // This pass is a check: t and s are thrown away, and the tags are handed on by index below.
    // The bitmap already belongs to this function, so it is freed when the tags are wrong.
    if (tagsIndex) {
        layers::TransformRecord t;
        layers::LayerStyle s;
        if (const ErrorCode err = libs::ParseDisplayTags(L, tagsIndex, v->nativeWidth, v->nativeHeight, v->nativeWidth,
                                                 v->nativeHeight, 0, &t, &s, layers::TAGS_INIT | layers::TAGS_TABLEONLY)) {
            gfx::FreeColorBitmap(bitmap);
            return err;
        }
    }
    display::DisplayImageArgs a;
    a.type = layers::LAYER_VIDEO;
    a.id = IdOf(v);
    a.bitmap = bitmap;
    a.x = x;
    a.y = y;
    a.width = v->nativeWidth;
    a.height = v->nativeHeight;
    if (tagsIndex) a.tags = libs::DisplayTagsAt(L, tagsIndex);
    a.outLayer = out;
    layers::TransformRecord t;
    layers::LayerStyle s;
    // An insert position or the hidden flag replaces the tags by a default transform and style.
    // Hidden alone, with position 0, sets the hidden flag but not DIO_ATPOSITION.
    if (insertPosition > 0 || hidden) {
        // At a position: the frame at its own size, untransformed.
        layers::CopyDefaultTransform(&t);
        layers::CopyDefaultLayerStyle(&s);
        s.insertPosition = insertPosition;
        s.hidden = hidden ? 1 : 0;
        a.transform = &t;
        a.style = &s;
        a.tags = nullptr;
        a.insertPosition = insertPosition;
        a.flags = layers::ADDLAYER_QUIET | (hidden ? uint32_t(layers::ADDLAYER_HIDDEN) : 0u);
        if (insertPosition > 0) a.flags |= display::DIO_ATPOSITION;
    }
    *out = nullptr;
    return display::DisplayImageObject(a);
}

// Where a direct video lands on the display: the requested place and size
// times the display's scale factors when the display scales.
void PlaceOnDisplay(VideoObject* v, const display::DisplayRecord* d) {
    // On a display scaled by 2, a 320x240 video at 100,50 lands at 200,100 with 640x480 pixels. A
    // factor that is zero or negative leaves both at 1.0.
    double fx = 1.0, fy = 1.0;
    if (d && display::IsScaled(d) && d->scaleFactorX > 0.0 && d->scaleFactorY > 0.0) {
        fx = d->scaleFactorX;
        fy = d->scaleFactorY;
    }
    const int32_t x = gfx::ResolveX(v->x, v->width, 0, 0.0);
    const int32_t y = gfx::ResolveY(v->y, v->height, 0, 0.0);
    // The refresh thread reads the placed position in PresentFrame, so x and y change together
    // under the mutex.
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    v->placedX = int32_t(x * fx);
    v->placedY = int32_t(y * fy);
    // The cast cuts fractions, so a width of 1 at factor 0.5 would become 0; the lower bound of 1
    // keeps the output size valid for the engine.
    v->placedWidth = std::max(1, int32_t(v->width * fx));
    v->placedHeight = std::max(1, int32_t(v->height * fy));
}

// Starts the engine, with its sound through a video channel of the audio
// engine when the video has sound and a device can be had (without a
// script state, only a device that is open already). No free channel is an
// error; an output that cannot be opened leaves the video silent.
ErrorCode PlayEngine(vm::ScriptState* L, VideoObject* v, int32_t width, int32_t height) {
    // The sound channel is opened before the engine starts because Play has to be told whether
    // sound is being pulled. The channel's callback keeps a bare pointer to the engine, so the
    // channel has to be closed before the engine is destroyed.
    anim::VideoEngine* engine = v->engine.get();
    int32_t slot = -1;
    ForgetLastFrame(v);
    if (engine->hasAudio() && (L ? sound::EnsureAudioDevice(AudioSettingsOf(L)) : sound::AudioDeviceOpen())) {
        const anim::VideoInfo& info = engine->info();
        // The channel may ask before the engine runs: silence until then.
        const ErrorCode err = sound::OpenVideoAudioChannel(
            IdOf(v), info.audioRate, info.audioChannels, v->volume,
            [engine](uint8_t* dst, size_t bytes, double delay) {
                // Counts of zero or more are passed on as they are. A negative result other than
                // the end mark becomes silence: for a request of 4096 bytes the buffer is zeroed
                // and 4096 is reported, so the channel goes on pulling.
                const int64_t r = engine->FillAudio(dst, bytes, delay);
                if (r >= 0) return r;
                // The stream's sound is all out: the channel stops pulling.
                if (r == anim::kVideoAudioEnded) return int64_t(-1);
                std::memset(dst, 0, bytes);
                return int64_t(bytes);
            },
            &slot);
        if (err == ERR_NOCHANNEL) return err;
        if (err) slot = -1;
    }
    if (ErrorCode err = engine->Play(&v->sink, width, height, slot >= 0)) {
        // The slot is not stored in the object yet, so CloseAudio could not find it; it has to be
        // closed here.
        if (slot >= 0) sound::CloseVideoAudioChannel(slot);
        return err;
    }
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    v->audioSlot = slot;
    return ERR_NONE;
}

}  // namespace

// ---------------------------------------------------------------- hand-off

void DisplaySink::PresentFrame(const uint8_t* argb, size_t bytesPerRow, int32_t width, int32_t height, double) {
    // Runs on the engine's refresh thread. The target is copied in one go under listMutex, and the
    // slow pixel work happens after the mutex is released, so the main thread is not held up.
    display::DisplayRecord* d;
    int32_t x, y;
    bool asLayer;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        d = owner_->display;
        x = owner_->placedX;
        y = owner_->placedY;
        asLayer = owner_->asLayer != 0;
    }
    // The display is cleared when a video is stopped or its start fails; a frame that arrives
    // without one is dropped.
    if (!d) return;
    std::vector<uint32_t> px;
    try {
        px.resize(size_t(width) * size_t(height));
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int32_t r = 0; r < height; r++) {
        // The source rows are stepped by bytesPerRow, which may be larger than width * 4; px has
        // no padding between its rows.
        const uint8_t* s = argb + size_t(r) * bytesPerRow;
        // The source bytes are in the order alpha, red, green, blue. Alpha is replaced by 0xFF:
        // the bytes 00 12 34 56 become 0xFF123456.
        for (int32_t c = 0; c < width; c++, s += 4)
            px[size_t(r) * size_t(width) + size_t(c)] =
                0xFF000000u | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
    }
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(width, height, 0, nullptr);
    if (!bitmap) return;
    gfx::WriteARGBToBitmap(px.data(), 0, 0, uint32_t(width) * 4, bitmap, 0, 0, width, height);
    {
        std::lock_guard<std::mutex> lock(owner_->frameMutex);
        // The pixels are in the bitmap by now, so the buffer itself can move into lastFrame
        // without another copy. RedrawDisplayVideos draws from it once the video is paused or has
        // ended.
        owner_->lastFrame.swap(px);
        owner_->lastFrameWidth = width;
        owner_->lastFrameHeight = height;
    }
    auto* frame = new (std::nothrow) display::PendingVideoFrame;
    if (!frame) {
        gfx::FreeColorBitmap(bitmap);
        return;
    }
    frame->bitmap = bitmap;
    frame->x = asLayer ? 0 : x;
    frame->y = asLayer ? 0 : y;
    frame->width = width;
    frame->height = height;
    // The layer the video is bound to is read on the main thread when the
    // frame is drawn.
    frame->layer = asLayer ? &owner_->layer : nullptr;
    {
        // An older frame of the same video that was not drawn yet is
        // replaced.
        std::lock_guard<std::mutex> lock(d->pendingFramesMutex);
        // The walk removes the video's older frames and ends at the last link of the queue, where
        // the new frame is attached. Frames of other videos keep their order.
        display::PendingVideoFrame** p = &d->pendingFrames;
        while (*p) {
            display::PendingVideoFrame* f = *p;
            const bool same = asLayer ? f->layer == frame->layer
                                      : !f->layer && f->x == x && f->y == y && f->width == width &&
                                            f->height == height;
            if (same) {
                *p = f->next;
                FreePending(f);
            } else {
                p = &f->next;
            }
        }
        *p = frame;
    }
    // Only a wake-up: the frame is queued either way and the next pass shows it.
    (void)platform::WakeEventLoop();
}

// Runs on the refresh thread and just marks the end; the engine is not stopped here. That is left
// to a later stop, start or seek on the main thread. The ID is copied under the mutex and the
// event is posted after it is released.
void DisplaySink::VideoEnded(int32_t) {
    kernel::ObjectID id;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        owner_->state = kEnded;
        id.id = owner_->id;
        id.handle = owner_->handle;
    }
    tb::sound::PostAudioEvent(tb::sound::kEventVideoEnd, id, 0, 1, 0, true);
}

void DisplaySink::AudioFinished() {
    // The sound channel goes at the end rather than giving silence until
    // the video is stopped.
    CloseAudio(owner_);
}

// ---------------------------------------------------------------- lookups

ErrorCode FindVideo(const kernel::ObjectID& id, VideoObject** out, uint32_t flags) {
    // Hidden objects are found only with FIND_HIDDEN, and FIND_MODIFY refuses a locked video. On
    // an error *out is left untouched.
    kernel::ObjectHeader* h = nullptr;
    const uint32_t lookup = (flags & FIND_HIDDEN) ? uint32_t(kernel::LOOKUP_HIDDEN) : 0u;
    if (const ErrorCode err =
            kernel::FindObjectInList(&Lib().videos, kernel::OBJ_VIDEO, &id, lookup, ERR_FINDVIDEO, IsHiddenVideo, &h))
        return err;
    auto* v = static_cast<VideoObject*>(h);
    if ((flags & FIND_MODIFY) && v->locked) return ERR_LOCKEDOBJ;
    *out = v;
    return ERR_NONE;
}

// A video bound to this very layer wins. The search by source ID is for layers without such a
// binding, for instance those that show a still frame, and it includes hidden clones because a
// layer may well refer to one.
VideoObject* VideoOfLayer(const layers::tbLayer* layer) {
    if (!layer || layer->type != layers::LAYER_VIDEO) return nullptr;
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->layer == layer) return v;
    }
    VideoObject* v = nullptr;
    return FindVideo(layer->source, &v, FIND_HIDDEN) == 0 ? v : nullptr;
}

// ---------------------------------------------------------------- cores

ErrorCode StartVideo(vm::ScriptState* L, VideoObject* v, int32_t tagsIndex, int32_t x, int32_t y, bool asLayer,
                    layers::tbLayer* layer) {
    // Callers may pass a null video together with a layer, and the video is then found through the
    // layer; the other functions with a layer argument work the same way.
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (asLayer) {
        if (ErrorCode err = layers::CheckLayerOutput()) return err;
    } else {
        // A direct video draws opaque rectangles into the window, so a background picture with a
        // mask or an alpha channel is refused.
        if (d->bgpic && (d->bgpic->shown.mask || d->bgpic->shown.alpha)) return ERR_VIDEOTRANS;
    }
    // Ended still counts as active, so without this stop a replay would be given a needless clone.
    // No refresh is asked for, since a new picture follows.
    if (GetState(v) == kEnded) (void)StopVideoObject(L, v, false, false, nullptr);
    // A new layer for a video that is busy or already shown gets a hidden clone, so the same file
    // can play in two layers at once. From here on v is the clone and the original is left alone.
    // When the caller names an existing layer, the video itself is started in it.
    if (asLayer && !layer && (Active(GetState(v)) || ShownByLayer(v))) {
        VideoObject* clone = nullptr;
        if (const ErrorCode err = OpenHiddenClone(v, &clone)) return err;
        v = clone;
    }
    // Read again because the stop or the clone above may have changed the answer; a fresh clone is
    // stopped and passes both tests.
    const int32_t state = GetState(v);
    if (state == kPlaying) return ERR_VIDPLAYING;
    if (state == kPaused) return ERR_VIDPAUSED;
    int32_t width = v->width, height = v->height;
    if (!asLayer) {
        // The object has one engine and one target, so a video that a layer shows cannot also play
        // directly.
        if (ShownByLayer(v)) return ERR_DBVIDEOLAYER;
        v->x = x;
        v->y = y;
        PlaceOnDisplay(v, d);
        // The engine gets the placed size, which includes the display's scaling, so its frames
        // arrive ready for the window.
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        width = v->placedWidth;
        height = v->placedHeight;
    } else {
        // In a layer the engine delivers the native size, the same size as the black picture the
        // layer starts with. That picture stands in until the first frame arrives.
        width = v->nativeWidth;
        height = v->nativeHeight;
        if (!layer) {
            gfx::BitmapHandle* black = BlackFrame(width, height);
            if (!black) return ERR_BITMAP;
            layers::tbLayer* made = nullptr;
            if (const ErrorCode err = InsertFrameLayer(L, v, black, x, y, tagsIndex, 0, false, &made)) return err;
            if (!made) return ERR_WRONGUSAGE;
            layer = made;
        }
        v->layer = layer;
    }
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        // The target has to be recorded before the engine starts: the refresh thread may deliver a
        // frame at once, and PresentFrame drops frames that have no display. If the start fails,
        // the block below takes all three fields back.
        v->state = kPlaying;
        v->display = d;
        v->asLayer = asLayer ? 1 : 0;
    }
    if (ErrorCode err = PlayEngine(L, v, width, height)) {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        v->state = kStopped;
        v->display = nullptr;
        v->asLayer = 0;
        return err;
    }
    return ERR_NONE;
}

// With detach the video also lets go of its layer, even when it is not active and the answer is
// ERR_VIDSTOPPED. With refresh the window under a direct video is drawn again; a layer video needs
// no such refresh here.
ErrorCode StopVideoObject(vm::ScriptState*, VideoObject* v, bool refresh, bool detach, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    if (!Active(GetState(v))) {
        if (detach) v->layer = nullptr;
        return ERR_VIDSTOPPED;
    }
    // The sound channel goes first because its callback pulls from the engine. The engine is
    // stopped before the queue is cleared, as it could otherwise add another frame behind the
    // clean-up.
    CloseAudio(v);
    v->engine->Stop();
    display::DisplayRecord* d;
    bool asLayer;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        v->state = kStopped;
        // The target is copied before it is cleared, since the clean-up and the refresh below
        // still need to know where the video was playing.
        d = v->display;
        asLayer = v->asLayer != 0;
        v->display = nullptr;
        v->asLayer = 0;
    }
    DropPendingFrames(v, asLayer ? nullptr : d);
    ForgetLastFrame(v);
    if (detach) v->layer = nullptr;
    if (d && refresh && !asLayer) (void)display::RefreshDisplay(d, 0);
    return ERR_NONE;
}

// The state changes only after the engine has agreed, so a failed pause leaves the video marked as
// playing. An ended video gives ERR_VIDNOTPLAYING, although it counts as active.
ErrorCode PauseVideoObject(VideoObject* v, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    if (GetState(v) != kPlaying) return ERR_VIDNOTPLAYING;
    if (ErrorCode err = v->engine->Pause()) return err;
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    v->state = kPaused;
    return ERR_NONE;
}

// The counterpart of PauseVideoObject: only a paused video can resume, and a refusal by the engine
// leaves it paused.
ErrorCode ResumeVideoObject(VideoObject* v, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    if (GetState(v) != kPaused) return ERR_VIDNOTPAUSED;
    if (ErrorCode err = v->engine->Resume()) return err;
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    v->state = kPlaying;
    return ERR_NONE;
}

ErrorCode SeekVideoObject(VideoObject* v, double ms, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    if (!v->seekable) return ERR_SEEKFORMAT;
    // Written as !(ms >= 0) so that NaN is refused along with negative values. The last valid
    // position is one millisecond before the end: a duration of 10000 allows 0 to 9999.
    if (!(ms >= 0) || ms > double(v->duration) - 1) return ERR_SEEKRANGE;
    if (GetState(v) == kEnded) {
        // The stream goes on from there: the engine starts again at the
        // position, with a new sound channel (the old one went at the end).
        int32_t width, height;
        {
            // The same choice as in StartVideo: native size for a layer, placed size for a direct
            // video. The target fields are still set, because the end of a stream does not clear
            // them.
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            width = v->asLayer ? v->nativeWidth : v->placedWidth;
            height = v->asLayer ? v->nativeHeight : v->placedHeight;
        }
        CloseAudio(v);
        v->engine->Stop();
        if (ErrorCode err = v->engine->Seek(int64_t(ms))) return err;
        {
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            // Playing is set before the engine starts, so that an end reported right after the
            // start is not overwritten by it.
            v->state = kPlaying;
        }
        if (ErrorCode err = PlayEngine(nullptr, v, width, height)) {
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            v->state = kStopped;
            v->display = nullptr;
            v->asLayer = 0;
            return err;
        }
        return ERR_NONE;
    }
    // A playing, paused or stopped video keeps its state; the engine just moves to the new
    // position.
    return v->engine->Seek(int64_t(ms));
}

ErrorCode SetVideoObjectVolume(VideoObject* v, int32_t volume, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    // Values outside the range are brought to its ends, so 100 becomes 64 and -5 becomes 0. The
    // stored volume is also what PlayEngine gives to the next sound channel, so setting it on a
    // stopped video takes effect later.
    v->volume = std::clamp(volume, 0, 64);
    if (v->audioSlot >= 0) sound::SetVideoAudioVolume(v->audioSlot, v->volume);
    return ERR_NONE;
}

// Applies a changed position or size of the object to a running direct video. For a stopped video,
// or one in a layer, there is nothing to do and the answer is ERR_NONE.
ErrorCode UpdateDirectGeometry(vm::ScriptState*, VideoObject* v) {
    display::DisplayRecord* d;
    int32_t oldX, oldY, oldW, oldH;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        if (!Active(v->state) || v->asLayer || !v->display) return ERR_NONE;
        d = v->display;
        oldX = v->placedX, oldY = v->placedY, oldW = v->placedWidth, oldH = v->placedHeight;
    }
    // Frames waiting at the old place are not drawn.
    DropPendingFrames(v, d);
    // Comes after the drop, which needs the old place to recognise the waiting frames.
    PlaceOnDisplay(v, d);
    int32_t w, h;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        w = v->placedWidth;
        h = v->placedHeight;
    }
    // A mere move leaves the engine alone, as frames take their position from the placed fields
    // when they are presented.
    if (w != oldW || h != oldH) {
        if (ErrorCode err = v->engine->SetOutputSize(w, h)) return err;
        // A paused or ended video shows its last frame at the new size.
        RescaleLastFrame(v, w, h);
    }
    (void)oldX, (void)oldY;
    return display::RefreshDisplay(d, 0);
}

// Puts one still frame into a new layer. The engine is not started and v->layer stays as it is, so
// ShownByLayer finds such a layer through the ID.
ErrorCode ShowVideoFrame(vm::ScriptState* L, const kernel::ObjectID& id, int32_t x, int32_t y, double ms,
                         int32_t tagsIndex, int32_t insertPosition, bool hidden) {
    VideoObject* v = nullptr;
    if (const ErrorCode err = FindVideo(id, &v, FIND_HIDDEN)) return err;
    if (const ErrorCode err = layers::CheckLayerOutput()) return err;
    // Position 0 is exempt from the checks, so the first picture can also be shown from a video
    // that cannot seek.
    if (ms != 0) {
        if (!v->seekable) return ERR_SEEKFORMAT;
        if (!(ms >= 0) || ms > double(v->duration) - 1) return ERR_SEEKRANGE;
    }
    if (GetState(v) == kEnded) (void)StopVideoObject(L, v, false, false, nullptr);
    // A clone does the grabbing when the video is active or already in a layer, so playback is not
    // disturbed and the new layer has an object of its own.
    if (Active(GetState(v)) || ShownByLayer(v)) {
        VideoObject* clone = nullptr;
        if (const ErrorCode err = OpenHiddenClone(v, &clone)) return err;
        v = clone;
    }
    std::vector<uint32_t> px;
    ErrorCode err = v->seekable ? v->engine->Grab(int64_t(ms), 1, 15, false, &px) : v->engine->Grab(0, 0, 0, false, &px);
    if (!err) {
        // Sets the alpha byte of each pixel to opaque, as PresentFrame does: 0x00123456 becomes
        // 0xFF123456.
        for (uint32_t& p : px) p |= 0xFF000000u;
        gfx::BitmapHandle* bitmap = nullptr;
        if (const ErrorCode e = gfx::BitmapFromARGB(px.data(), -1, v->nativeWidth, v->nativeHeight,
                                                    uint32_t(v->nativeWidth), false, 0, 0, &bitmap, nullptr, nullptr))
            err = e;
        else {
            layers::tbLayer* made = nullptr;
            err = InsertFrameLayer(L, v, bitmap, x, y, tagsIndex, insertPosition, hidden, &made);
        }
    }
    // A clone made for this call has no layer after a failure, so the purge can collect it now.
    // Hidden videos that layers still show survive the purge.
    if (err && v->hidden) PurgeHiddenVideos(L);
    return err;
}

// ---------------------------------------------------------------- lifecycle

namespace {

// The stop comes first, while the object is still complete, and detaches it from its layer. After
// that the object leaves the list under the mutex, and its script data and memory go last; v is
// invalid once this returns.
void FreeObject(vm::ScriptState* L, VideoObject* v, bool refresh) {
    // A video that is not playing has nothing to stop (ERR_VIDSTOPPED).
    (void)StopVideoObject(L, v, refresh, true, nullptr);
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        kernel::UnlinkObject(&Lib().videos, v);
    }
    kernel::FreeObjectDataList(L, v->data);
    delete v;
}

}  // namespace

void CloseVideoObject(vm::ScriptState* L, VideoObject* v) {
    if (ShownByLayer(v)) {
        // The layers keep it as a hidden clone until they go.
        const kernel::ObjectID old = IdOf(v);
        // The old ID is copied beforehand because the layers refer to the video by it. They are
        // pointed at the object first, and after that it gives up its number, which is then free
        // for a new video.
        layers::RepointLayers(kernel::OBJ_VIDEO, &old, v);
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        kernel::RenumberObject(&Lib().videos, v, 0);
        v->hidden = 1;
        return;
    }
    FreeObject(L, v, true);
}

// The objects stay in the list, and the loop relies on that: StopVideoObject does not unlink
// anything. No display is refreshed.
void StopAll(vm::ScriptState* L) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (Active(GetState(v))) (void)StopVideoObject(L, v, false, false, nullptr);
    }
}

void StopOnDisplay(vm::ScriptState* L, display::DisplayRecord* display) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        bool on;
        {
            // The mutex covers just the test. StopVideoObject locks it again, so calling it inside
            // this block would deadlock.
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            on = v->display == display && Active(v->state);
        }
        if (on) (void)StopVideoObject(L, v, false, false, nullptr);
    }
}

// Paused and ended videos count as well, since their picture is still on the window. The state is
// read directly because GetState would lock the mutex a second time.
bool HasDirectVideos(const display::DisplayRecord* display) {
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        const auto* v = static_cast<const VideoObject*>(h);
        if (v->display == display && !v->asLayer && Active(v->state)) return true;
    }
    return false;
}

// Takes the head of the list each time, and FreeObject unlinks it, so the loop comes to an end.
// Videos that layers still show are freed too, unlike in CloseVideoObject.
void FreeAll(vm::ScriptState* L) {
    while (Lib().videos) FreeObject(L, static_cast<VideoObject*>(Lib().videos), false);
}

void PurgeHiddenVideos(vm::ScriptState* L) {
    for (kernel::ObjectHeader* h = Lib().videos; h;) {
        auto* v = static_cast<VideoObject*>(h);
        // The next link is read before the object may be freed.
        h = h->next;
        if (v->hidden && !ShownByLayer(v)) FreeObject(L, v, false);
    }
}

// Moves the direct videos of a display to where its current scale factors put them: when the
// factors go from 1 to 1.5, a 320x240 video becomes 480x360. The display is refreshed once at the
// end, and only if some place or size really changed.
void ScaleDisplayVideos(vm::ScriptState*, display::DisplayRecord* display, bool refresh) {
    bool changed = false;
    for (kernel::ObjectHeader* node = Lib().videos; node; node = node->next) {
        auto* v = static_cast<VideoObject*>(node);
        int32_t oldW, oldH, oldX, oldY;
        {
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            if (v->display != display || v->asLayer || !Active(v->state)) continue;
            oldX = v->placedX, oldY = v->placedY, oldW = v->placedWidth, oldH = v->placedHeight;
        }
        // Frames waiting at the old place are not drawn.
        DropPendingFrames(v, display);
        // Overwrites the placed fields, so the old values have to be saved and the waiting frames
        // dropped before this.
        PlaceOnDisplay(v, display);
        int32_t w, h, x, y;
        {
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            x = v->placedX, y = v->placedY, w = v->placedWidth, h = v->placedHeight;
        }
        if (w != oldW || h != oldH) {
            // An engine that keeps its old size has its frames scaled on the way out.
            (void)v->engine->SetOutputSize(w, h);
            RescaleLastFrame(v, w, h);
        }
        changed = changed || oldX != x || oldY != y || oldW != w || oldH != h;
    }
    if (changed && refresh) (void)display::RefreshDisplay(display, 0);
}

namespace {

// A snapshot of one direct video. The numbers may be out of date as soon as the mutex is released,
// and the pointer is good only as long as the object is not freed.
struct DirectRect {
    VideoObject* video;
    int32_t state, x, y, w, h;
};

// The active videos drawn straight onto the display, with their places.
std::vector<DirectRect> DirectVideosOf(const display::DisplayRecord* display) {
    // Copies the places under the mutex so that callers can draw or fill masks without holding it.
    // If memory runs out, the list simply ends early.
    std::vector<DirectRect> out;
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->display != display || v->asLayer || !Active(v->state)) continue;
        try {
            out.push_back({v, v->state, v->placedX, v->placedY, v->placedWidth, v->placedHeight});
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return out;
}

}  // namespace

void RedrawDisplayVideos(display::DisplayRecord* display) {
    for (const DirectRect& r : DirectVideosOf(display)) {
        if (r.state != kPaused && r.state != kEnded) continue;  // a playing one draws its next frame soon
        gfx::BitmapHandle* bitmap = nullptr;
        int32_t w, h;
        {
            // frameMutex is held while the pixels are copied into a bitmap, so the refresh thread
            // cannot swap the buffer meanwhile; drawing happens after it is released. The size
            // comes from the stored frame, not from the placed rectangle.
            std::lock_guard<std::mutex> lock(r.video->frameMutex);
            w = r.video->lastFrameWidth;
            h = r.video->lastFrameHeight;
            if (r.video->lastFrame.empty() || w <= 0 || h <= 0) continue;
            bitmap = gfx::AllocColorBitmap(w, h, 0, nullptr);
            if (!bitmap) continue;
            gfx::WriteARGBToBitmap(r.video->lastFrame.data(), 0, 0, uint32_t(w) * 4, bitmap, 0, 0, w, h);
        }
        int32_t sx = 0, sy = 0, dx = r.x, dy = r.y;
        // Clips the picture to the display. A video 100 pixels wide at x = -10 is drawn from
        // source column 10 at x = 0 with width 90; one at x = 600 on a display 640 wide keeps at
        // most 40 columns. A width or height of zero or less means that nothing is visible.
        if (dx < 0) sx -= dx, w += dx, dx = 0;
        if (dy < 0) sy -= dy, h += dy, dy = 0;
        w = std::min(w, display->width - dx);
        h = std::min(h, display->height - dy);
        // A repaint of the last frame over the refreshed window: one that
        // fails leaves the refreshed contents, and the next frame draws anew.
        if (w > 0 && h > 0)
            (void)display::BltToDisplay(display, {.source = bitmap,
                                                  .sx = sx,
                                                  .sy = sy,
                                                  .dx = dx,
                                                  .dy = dy,
                                                  .width = w,
                                                  .height = h,
                                                  .flags = display::kBltNoOverlayMask});
        gfx::FreeColorBitmap(bitmap);
    }
}

// Marks the pixels that direct videos cover, with one bit per pixel. Null means that there is no
// such video, that the display has no area or that the mask could not be made. The caller receives
// the mask.
gfx::BitmapHandle* GetVideoOverlayMask(gfx::BitmapHandle* displayBitmap, const display::DisplayRecord* display) {
    const std::vector<DirectRect> rects = DirectVideosOf(display);
    if (rects.empty() || display->width <= 0 || display->height <= 0) return nullptr;
    gfx::BitmapHandle* mask = gfx::AllocMask(displayBitmap, display->width, display->height, true, nullptr, 0);
    if (!mask) return nullptr;
    {
        gfx::BitmapLock lock(mask);
        if (!lock) {
            lock.Unlock();
            gfx::FreeMask(mask);
            return nullptr;
        }
        for (const DirectRect& r : rects) {
            const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
            // The sums are made in 64 bits so that a large position plus a width cannot overflow
            // before the display's edge limits it.
            const int32_t x1 = int32_t(std::min<int64_t>(int64_t(r.x) + r.w, display->width));
            const int32_t y1 = int32_t(std::min<int64_t>(int64_t(r.y) + r.h, display->height));
            for (int32_t y = y0; y < y1; y++) {
                uint8_t* row = lock.pixels() + size_t(y) * lock.rowLength();
                // The leftmost pixel is the highest bit: x = 10 goes to byte 1 with 0x80 >> 2,
                // which is 0x20. The OR keeps bits set by overlapping videos.
                for (int32_t x = x0; x < x1; x++) row[x >> 3] = uint8_t(row[x >> 3] | (0x80u >> (x & 7)));
            }
        }
    }
    return mask;
}

// The right and bottom edges are outside: a video at x = 100 with width 50 covers 100 to 149.
bool IsVideoAtPoint(const display::DisplayRecord* display, int32_t x, int32_t y) {
    for (const DirectRect& r : DirectVideosOf(display))
        if (x >= r.x && y >= r.y && int64_t(x) < int64_t(r.x) + r.w && int64_t(y) < int64_t(r.y) + r.h) return true;
    return false;
}

// ---------------------------------------------------------------- hooks

namespace {

// Ends the tie for good: the video is stopped and its layer field cleared, even if it was not
// active. A layer that no video is bound to is left alone.
void StopLayerVideo(vm::ScriptState* L, layers::tbLayer* layer) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->layer != layer) continue;
        // A video that is not playing has nothing to stop (ERR_VIDSTOPPED).
        (void)StopVideoObject(L, v, false, true, nullptr);
        return;
    }
}

// Stops the playback but keeps the binding, so the same video can be started again in this layer.
void HaltLayerVideo(vm::ScriptState* L, layers::tbLayer* layer) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->layer != layer) continue;
        if (Active(GetState(v))) (void)StopVideoObject(L, v, false, false, nullptr);
        return;
    }
}

// Queued frames hold the address of v->layer rather than the layer itself, so changing the field
// also sends frames that are still waiting to the new layer.
void LayerReplaced(const layers::tbLayer* old, layers::tbLayer* fresh) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->layer == old) v->layer = fresh;
    }
}

// The copy belongs to the caller; null means that it could not be made.
gfx::BitmapHandle* CopyPlane(gfx::BitmapHandle* bitmap) {
    gfx::BitmapHandle* copy = nullptr;
    if (gfx::CopyImageRect({.bitmap = bitmap, .width = bitmap->width, .height = bitmap->height, .outBitmap = &copy}))
        return nullptr;
    return copy;
}

// Looks for a picture in three places: the layer's own original, then the original of the other
// layer the video is bound to, and last a black frame of the native size. What it returns is a new
// bitmap, so the caller can free it without touching a layer.
gfx::BitmapHandle* LayerPicture(const layers::tbLayer* layer) {
    if (layer->original && layer->original->bitmap) return CopyPlane(layer->original->bitmap);
    VideoObject* v = VideoOfLayer(layer);
    if (!v) return nullptr;
    if (v->layer && v->layer != layer && v->layer->original && v->layer->original->bitmap)
        return CopyPlane(v->layer->original->bitmap);
    return BlackFrame(v->nativeWidth, v->nativeHeight);
}

ErrorCode InsertLayerHook(vm::ScriptState* L, const kernel::ObjectID* id, int32_t x, int32_t y, int32_t position,
                          int32_t hidden) {
    // Time 0 makes this work for videos that cannot seek, and tags index 0 means that no tag table
    // is read.
    return ShowVideoFrame(L, *id, x, y, 0, 0, position, hidden != 0);
}

ErrorCode FrameSize(const kernel::ObjectID* id, uint32_t, int32_t* width, int32_t* height) {
    VideoObject* v = nullptr;
    // Hidden videos are included because a layer may refer to a clone. The answer is the native
    // size, whatever size the script has set.
    if (const ErrorCode err = FindVideo(*id, &v, FIND_HIDDEN)) return err;
    *width = v->nativeWidth;
    *height = v->nativeHeight;
    return ERR_NONE;
}

// The videos drawn straight onto windows, which presentation leaves alone
// so that a refresh does not paint over them (their own frames are
// presented without this cut-out).
void ListDirectVideos(std::vector<platform::VideoPlacement>& out) {
    // Covers the direct videos of all displays in one list. Paused and ended ones are included,
    // since their last picture has to stay visible too.
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        const auto* v = static_cast<const VideoObject*>(h);
        if (!v->display || v->asLayer || !Active(v->state)) continue;
        platform::VideoPlacement p;
        p.kind = uint32_t(v->state);
        p.display = v->display->window;
        p.x = v->placedX;
        p.y = v->placedY;
        p.w = v->placedWidth;
        p.h = v->placedHeight;
        try {
            out.push_back(p);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
}

}  // namespace

namespace {

// The video library's entries in the layer, image and display services, all
// set (on) or all cleared.
void SetVideoHooks(vm::ScriptState* L, bool on) {
    // The callbacks set here capture L, so they must be cleared before that script state goes
    // away.
    layers::LayerServices& ls = layers::GetLayerServices();
    ls.stopVideoLayer = nullptr;
    ls.haltVideoLayer = nullptr;
    ls.insertVideoLayer = nullptr;
    if (on) {
        ls.stopVideoLayer = [L](layers::tbLayer* layer) { StopLayerVideo(L, layer); };
        ls.haltVideoLayer = [L](layers::tbLayer* layer) { HaltLayerVideo(L, layer); };
        ls.insertVideoLayer = [L](const kernel::ObjectID* id, int32_t x, int32_t y, int32_t position,
                                  int32_t hidden) { return InsertLayerHook(L, id, x, y, position, hidden); };
    }
    ls.videoLayerReplaced = on ? LayerReplaced : nullptr;
    ls.videoLayerPicture = on ? LayerPicture : nullptr;
    display::GetDisplayImageServices().videoFrameSize = on ? FrameSize : nullptr;
    image::GetPurgeServices().purgeVideos = on ? std::function<void()>([L] { PurgeHiddenVideos(L); }) : nullptr;
    display::DisplayServices& ds = display::Displays().services;
    ds.hasAttachedVideos = on ? HasDirectVideos : nullptr;
    // Placing the videos again uses no script state.
    if (on) ds.scaleVideos = [](display::DisplayRecord* d, bool refresh) { ScaleDisplayVideos(nullptr, d, refresh); };
    else ds.scaleVideos = nullptr;
    ds.redrawVideos = on ? RedrawDisplayVideos : nullptr;
    ds.videoOverlayMask = on ? GetVideoOverlayMask : nullptr;
    ds.isVideoAtPoint = on ? IsVideoAtPoint : nullptr;
    // Works on a copy of the platform's table, so the other entries are written back unchanged.
    // When clearing, ListVideos is reset only if it still points at the function of this file; an
    // entry set by someone else stays.
    platform::DisplayServices ps = platform::Services();
    if (on) {
        ps.ListVideos = ListDirectVideos;
        platform::SetDisplayServices(ps);
    } else if (ps.ListVideos == ListDirectVideos) {
        ps.ListVideos = nullptr;  // back to the default: no videos
        platform::SetDisplayServices(ps);
    }
}

}  // namespace

// L has to stay valid until RemoveVideoHooks is called, because the callbacks use it later.
void InstallVideoHooks(vm::ScriptState* L) { SetVideoHooks(L, true); }

// Needs no script state, as none of the callbacks that would capture one is created when clearing.
void RemoveVideoHooks() { SetVideoHooks(nullptr, false); }

}  // namespace tb::libs::video_lib
