// Video objects: the display hand-off of frames, lookups, opening, starting
// and stopping (directly on a display or as a layer), grabbing and dumping,
// hidden clones, and the hooks through which the layer engine and the
// displays reach videos.
#include "anim/video/video_objects.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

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
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/script_data.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/layer.h"
#include "scene/pictures/brush.h"
#include "scene/codecs/image_save.h"
#include "sound/sound_objects.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/video_hooks.h"
#include "platform/wake_pipe.h"
#include "platform/display_link.h"
#include "sound/audio_engine.h"

namespace tb::anim::videos {

namespace {

// One per process: the video library's objects, opened and closed with the library.
VideoList gVideos;

VideoList& Lib() { return gVideos; }

}  // namespace

VideoList& Videos() { return gVideos; }

// Two ways of being shown count: the layer the playback is bound to, and layers that merely name
// the video as their source, such as those ShowVideoFrame inserts. The second kind leaves v->layer
// unset, so testing that field alone would miss them.
bool ShownByLayer(const VideoObject* v) {
    const kernel::ObjectID id{v->id, v->handle};
    return v->layer || layers::IsObjectInUseByLayer(kernel::OBJ_VIDEO, &id, nullptr, nullptr, nullptr);
}

namespace {

// Frees the planes along with the record. The caller must have taken f out of its display's list
// first and must hold that list's pendingFramesMutex, as DropPendingFrames and PresentFrame do.
void FreePending(display::PendingVideoFrame* f) {
    gfx::FreeColorBitmap(f->bitmap);
    gfx::FreeMask(f->mask);
    gfx::FreeAlphaChannel(f->alpha);
    delete f;
}

// An ended video still counts as active: it keeps its display, its place and its last frame until
// StopVideoObject releases them.
bool Active(int32_t state) { return state == kPlaying || state == kPaused || state == kEnded; }

// The lock is needed because VideoEnded writes the state from the engine's refresh thread. The
// mutex is not recursive, so code that already holds listMutex must read v->state directly instead
// of calling this.
int32_t GetState(const VideoObject* v) {
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    return v->state;
}

kernel::ObjectID IdOf(const VideoObject* v) { return kernel::ObjectID{v->id, v->handle}; }

bool IsHiddenVideo(const kernel::ObjectHeader* h) { return static_cast<const VideoObject*>(h)->hidden != 0; }

// The frames of the video that the displays have not drawn yet go: the
// layer they point at may go, and a stopped video leaves the display.
void DropPendingFrames(VideoObject* v, display::DisplayRecord* direct) {
    // A layer's frame is recognized by the address of v->layer, which PresentFrame stored in it. A
    // direct frame carries no link to its video and is matched by its rectangle, so callers must
    // come here before PlaceOnDisplay changes the placed values. With direct null, just the layer
    // frames match.
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next()) {
        std::lock_guard<std::mutex> lock(d->pendingFramesMutex);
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

// Both the script thread (StopVideoObject) and the refresh thread (AudioFinished) come here.
// Reading the slot and setting it to -1 under one lock lets a single caller win, so a channel is
// not closed twice.
void CloseAudio(VideoObject* v) {
    int32_t slot;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        slot = v->audioSlot;
        v->audioSlot = -1;
    }
    // Done after listMutex is released, so that threads asking for a video's state or place do not
    // wait for the sound engine.
    if (slot >= 0) sound::CloseVideoAudioChannel(slot);
}

// Swapping with an empty vector gives the memory back, which clear() would not have to do. An
// empty lastFrame is the sign for RescaleLastFrame and RedrawDisplayVideos that there is nothing
// to draw.
void ForgetLastFrame(VideoObject* v) {
    std::lock_guard<std::mutex> lock(v->frameMutex);
    std::vector<uint32_t>().swap(v->lastFrame);
    v->lastFrameWidth = v->lastFrameHeight = 0;
}

// The last frame of a paused or ended video at a new size, so that it can
// be drawn again there.
void RescaleLastFrame(VideoObject* v, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> lock(v->frameMutex);
    if (v->lastFrame.empty() || (v->lastFrameWidth == width && v->lastFrameHeight == height)) return;
    std::vector<uint32_t> scaled;
    try {
        scaled.resize(size_t(width) * size_t(height));
    } catch (const std::bad_alloc&) {
        // Without memory the old frame and its old size stay together, so RedrawDisplayVideos
        // still reads the pixels with the right dimensions.
        return;
    }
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
    // The clone gets an engine of its own, because one engine plays a single stream at a time. On
    // any error nothing has been linked and *out is left alone; the unique_ptr closes the engine
    // if the object cannot be allocated.
    std::unique_ptr<anim::VideoEngine> engine;
    const ErrorCode err = anim::VideoEngine::Open(v->fileName.c_str(), v->loader.c_str(),
                                                  v->adapter.empty() ? nullptr : v->adapter.c_str(), &engine);
    if (err) {
        if (err == ERR_LOADVIDEO) SetErrorArg(v->fileName.c_str());
        return err;
    }
    auto* c = new (std::nothrow) VideoObject;
    if (!c) return ERR_MEM;
    kernel::SetObjectIdentity(c, kernel::OBJ_VIDEO, 0);
    c->hidden = 1;
    // The clone takes the native size and not the size set for v: a layer plays its video at
    // native size.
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
        // Linked last, with the fields filled in, so that a walk of the list under listMutex does
        // not meet a half-built object.
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        kernel::LinkObject(&Lib().videos, c);
    }
    *out = c;
    return ERR_NONE;
}

// A black picture of the video's size, the first picture of a new layer.
gfx::BitmapHandle* BlackFrame(int32_t width, int32_t height) {
    // 0xFF000000 is full alpha with red, green and blue at 0. The caller owns the bitmap; null
    // means that memory or the bitmap could not be had.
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
ErrorCode InsertFrameLayer(VideoObject* v, gfx::BitmapHandle* bitmap, int32_t x, int32_t y,
                           const layers::DisplayTags* tags, int32_t insertPosition, bool hidden,
                           layers::tbLayer** out) {
    // The resolved transform and style are thrown away here: this pass just looks for an error
    // while the picture can still be freed. The caller gives up the bitmap whatever the result,
    // and must not free it after an error.
    if (tags) {
        layers::TransformRecord t;
        layers::LayerStyle s;
        const layers::DisplayTagSizes sizes{.sourceWidth = v->nativeWidth,
                                            .sourceHeight = v->nativeHeight,
                                            .width = v->nativeWidth,
                                            .height = v->nativeHeight,
                                            .smoothDefault = 0,
                                            .flags = layers::TAGS_INIT | layers::TAGS_TABLEONLY};
        if (const ErrorCode err = layers::ResolveDisplayTags(*tags, sizes, &t, &s)) {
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
    a.tags = tags;
    a.outLayer = out;
    // Declared at function level because the arguments keep pointers to both until
    // DisplayImageObject has been called.
    layers::TransformRecord t;
    layers::LayerStyle s;
    // A given position or a hidden layer drops the tags in favour of the default transform and
    // style. A hidden layer with position 0 takes this branch too, but without DIO_ATPOSITION.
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
    // The output pointer was cleared just before, so a caller can tell a call that reported no
    // error but made no layer, as StartVideo does.
    return display::DisplayImageObject(a);
}

// Where a direct video lands on the display: the requested place and size
// times the display's scale factors when the display scales.
void PlaceOnDisplay(VideoObject* v, const display::DisplayRecord* d) {
    // Both factors stay 1 unless the display scales and both are positive. Results are cut towards
    // zero: at factor 1.5, x 101 gives 151 and a width of 321 gives 481. A width of 1 at factor
    // 0.5 would give 0 and is raised to 1, so that the engine is not asked for an empty frame.
    double fx = 1.0, fy = 1.0;
    if (d && display::IsScaled(d) && d->scale.scaleFactorX > 0.0 && d->scale.scaleFactorY > 0.0) {
        fx = d->scale.scaleFactorX;
        fy = d->scale.scaleFactorY;
    }
    const int32_t x = gfx::ResolveX(v->x, v->width, 0, 0.0);
    const int32_t y = gfx::ResolveY(v->y, v->height, 0, 0.0);
    // PresentFrame reads the placed values on the refresh thread, so they change together under
    // the lock. The caller must not hold listMutex already.
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    v->placedX = int32_t(x * fx);
    v->placedY = int32_t(y * fy);
    v->placedWidth = std::max(1, int32_t(v->width * fx));
    v->placedHeight = std::max(1, int32_t(v->height * fy));
}

// Starts the engine, with its sound through a video channel of the audio
// engine when the video has sound and a device can be had (without a
// settings, only a device that is open already). No free channel is an
// error; an output that cannot be opened leaves the video silent.
ErrorCode PlayEngine(const sound::EngineSettings* audio, VideoObject* v, int32_t width, int32_t height) {
    // The sound channel comes before the engine, because Play has to know whether an audio output
    // will pull from it: with a slot the pictures follow the audio clock. The slot is recorded on
    // the object only once Play has succeeded.
    anim::VideoEngine* engine = v->engine.get();
    int32_t slot = -1;
    // A frame kept from an earlier run would otherwise be available for redrawing before the new
    // run has delivered its first one.
    ForgetLastFrame(v);
    if (engine->hasAudio() && (audio ? sound::EnsureAudioDevice(*audio) : sound::AudioDeviceOpen())) {
        const anim::VideoInfo& info = engine->info();
        // The channel may ask before the engine runs: silence until then.
        const ErrorCode err = sound::OpenVideoAudioChannel(
            IdOf(v), info.audioRate, info.audioChannels, v->volume,
            [engine](uint8_t* dst, size_t bytes, double delay) {
                // The callback holds a bare engine pointer, so the channel must be closed before
                // the engine goes; StopVideoObject closes the sound first for that reason.
                const int64_t r = engine->FillAudio(dst, bytes, delay);
                if (r >= 0) return r;
                // The stream's sound is all out: the channel stops pulling.
                if (r == anim::kVideoAudioEnded) return int64_t(-1);
                // The remaining negative result means that the engine is not running, for example
                // because Play has not been called yet. Silence keeps the channel alive, where
                // passing the negative value on would end the pulling.
                std::memset(dst, 0, bytes);
                return int64_t(bytes);
            },
            &slot);
        if (err == ERR_NOCHANNEL) return err;
        // Other errors are dropped on purpose: with slot -1 the engine plays without an audio
        // output.
        if (err) slot = -1;
    }
    if (ErrorCode err = engine->Play(&v->sink, width, height, slot >= 0)) {
        // Closed directly and not through CloseAudio, since v->audioSlot has not been set at this
        // point.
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
    // Runs on the engine's refresh thread. It copies the frame twice, into a bitmap for the
    // display's queue and into lastFrame for later repaints, and wakes the main thread to draw.
    // The three locks are taken one after another, none inside another; keep it so to avoid lock
    // order trouble.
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
    // No display means that the video has no place to show the frame, so it is dropped.
    if (!d) return;
    std::vector<uint32_t> px;
    try {
        px.resize(size_t(width) * size_t(height));
    } catch (const std::bad_alloc&) {
        return;
    }
    // The source bytes come as A, R, G, B, and rows may be longer than width x 4. The alpha byte
    // is ignored and set to full: the bytes 00 12 34 56 become 0xFF123456.
    for (int32_t r = 0; r < height; r++) {
        const uint8_t* s = argb + size_t(r) * bytesPerRow;
        for (int32_t c = 0; c < width; c++, s += 4)
            px[size_t(r) * size_t(width) + size_t(c)] =
                0xFF000000u | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
    }
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(width, height, 0, nullptr);
    if (!bitmap) return;
    gfx::WriteARGBToBitmap(px.data(), 0, 0, uint32_t(width) * 4, bitmap, 0, 0, width, height);
    {
        // The swap comes after the bitmap was written, because px holds the previous frame's
        // pixels from here on. lastFrame is updated even when the record below cannot be
        // allocated, so a paused video can still be repainted.
        std::lock_guard<std::mutex> lock(owner_->frameMutex);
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
        // Removing the older frame keeps the queue short when the main thread is slow: a layer's
        // frames match by their layer link, direct ones by the full rectangle. After the loop p is
        // the end of the list, where the new frame goes, so frames of other videos keep their
        // order.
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
        display::NoteQueuedVideoFrames(d);
    }
    // Only a wake-up: the frame is queued either way and the next pass shows it.
    (void)platform::WakeEventLoop();
}

// Called on the refresh thread. Only the state changes here; the display, the place and the last
// frame stay until the video is stopped or started again. The identity is copied under the lock
// and the event posted after it, so the script side learns of the end through the event queue.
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
    // The hidden flag is an opt-in: without FIND_HIDDEN the lookup is told how to recognize hidden
    // clones but not to accept them. On an error, including ERR_LOCKEDOBJ, *out is not written.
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

// The video bound to the layer is looked for first, then the one the layer names as its source.
// The second step finds videos for layers that show a still frame and have no playback bound to
// them. Null for no layer, another layer type or no video.
VideoObject* VideoOfLayer(const layers::tbLayer* layer) {
    if (!layer || layer->type != layers::LAYER_VIDEO) return nullptr;
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->layer == layer) return v;
    }
    VideoObject* v = nullptr;
    return FindVideo(layer->source, &v, FIND_HIDDEN) == 0 ? v : nullptr;
}

int32_t StateOf(const VideoObject* v) { return GetState(v); }

// Looks at the binding alone and does not fall back on the layer's source as VideoOfLayer does:
// another layer with the same source does not count as playing. A paused or ended video gives
// false.
bool LayerVideoPlaying(const layers::tbLayer* layer) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        const auto* v = static_cast<const VideoObject*>(h);
        if (v->layer != layer) continue;
        return GetState(v) == kPlaying;
    }
    return false;
}

// State and place are read under one lock, so they belong to the same moment. The display is given
// for an active direct video only; the placed size is copied even for a stopped one.
VideoPlacement PlacementOf(const VideoObject* v) {
    VideoPlacement p;
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    p.state = v->state;
    if (v->state != kStopped && !v->asLayer) p.shownOn = v->display;
    p.placedWidth = v->placedWidth;
    p.placedHeight = v->placedHeight;
    return p;
}

// ---------------------------------------------------------------- opening

namespace {

// The result points into s, so the string must outlive its use.
const char* EmptyToNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

ErrorCode OpenVideoObject(const OpenVideoRequest& request, VideoObject** out) {
    // The old video is closed before the new file is opened, so the number is free even when the
    // open then fails. If layers show the old one, CloseVideoObject keeps it as a hidden clone
    // under another number.
    if (request.replace) {
        VideoObject* old = nullptr;
        if (FindVideo(kernel::ObjectID{request.id, nullptr}, &old) == ERR_NONE) CloseVideoObject(old);
    }
    std::unique_ptr<anim::VideoEngine> engine;
    if (const ErrorCode err = anim::VideoEngine::Open(request.fileName.c_str(), request.loader.c_str(),
                                                      EmptyToNull(request.adapter), &engine)) {
        if (err == ERR_LOADVIDEO) SetErrorArg(request.fileName.c_str());
        return err;
    }
    auto* v = new (std::nothrow) VideoObject;
    // The engine is still held by the unique_ptr here and closes on this return.
    if (!v) return ERR_MEM;
    kernel::SetObjectIdentity(v, kernel::OBJ_VIDEO, request.replace ? request.id : 0);
    const anim::VideoInfo& info = engine->info();
    v->nativeWidth = v->width = info.width;
    v->nativeHeight = v->height = info.height;
    v->duration = info.duration;
    v->seekable = (info.flags & anim::kVideoSeekable) ? 1 : 0;
    v->fileName = request.fileName;
    v->loader = request.loader;
    v->adapter = request.adapter;
    v->engine = std::move(engine);
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        kernel::LinkObject(&Lib().videos, v);
    }
    *out = v;
    return ERR_NONE;
}

// Opens the file completely and lets the engine go again on return. No object is linked and no
// error argument is set, so a negative answer leaves no trace.
bool IsVideoFile(const std::string& fileName, const std::string& loader, const std::string& adapter) {
    std::unique_ptr<anim::VideoEngine> engine;
    return anim::VideoEngine::Open(fileName.c_str(), loader.c_str(), EmptyToNull(adapter), &engine) == ERR_NONE;
}

// ---------------------------------------------------------------- grabbing

ErrorCode GrabVideoFrame(const GrabVideoRequest& request, kernel::ObjectID* brush) {
    // The frame is decoded and converted before an existing brush is touched. Mode 0 takes a frame
    // number counted from 1, mode 1 a time in milliseconds.
    VideoObject* v = request.video;
    if (GetState(v) != kStopped) return ERR_FGRABVIDSTATE;
    // Grabbing rewinds the source that a layer showing the video reads.
    if (ShownByLayer(v)) return ERR_WRONGUSAGE;
    const double pos = request.position;
    int64_t at;
    if (request.mode == 0) {
        // The negated comparison also refuses NaN. The upper limit lies below the largest int64_t,
        // about 9.22e18, so the conversion is defined. The engine counts from 0: frame 1 becomes
        // 0.
        if (!(pos >= 1) || pos >= 9.2e18) return ERR_VIDEOFRAME;
        at = int64_t(pos) - 1;
    } else if (request.mode == 1) {
        if (!v->seekable) return ERR_SEEKFORMAT;
        // With a duration of 5000 the last accepted position is 4999. A fraction is cut off:
        // 4998.7 asks for 4998.
        if (!(pos >= 0) || pos > double(v->duration) - 1) return ERR_SEEKRANGE;
        at = int64_t(pos);
    } else {
        return ERR_WRONGUSAGE;
    }
    std::vector<uint32_t> px;
    if (const ErrorCode err = v->engine->Grab(at, request.mode, request.skip, false, &px)) return err;
    for (uint32_t& p : px) p |= 0xFF000000u;
    gfx::BitmapHandle* bitmap = nullptr;
    if (const ErrorCode err = gfx::BitmapFromARGB(px.data(), -1, v->nativeWidth, v->nativeHeight,
                                                  uint32_t(v->nativeWidth), false, 0, 0, &bitmap, nullptr, nullptr))
        return err;
    // A brush of that number is replaced once the frame is there (a frame
    // that cannot be had leaves it); none there is no error.
    if (request.replaceBrush) {
        const kernel::ObjectID old{request.brushId, nullptr};
        (void)image::FreeBrushObject(&old, 0);
    }
    kernel::ObjectID id{request.replaceBrush ? request.brushId : 0, nullptr};
    image::BrushNode* node = nullptr;
    if (const ErrorCode err = image::AddBrush(&id,
                                              {.width = v->nativeWidth,
                                               .height = v->nativeHeight,
                                               .rowLength = v->nativeWidth,
                                               .bitmap = bitmap},
                                              &node)) {
        // AddBrush has not taken the bitmap when it fails, so it is freed here; after success the
        // brush owns it.
        gfx::FreeColorBitmap(bitmap);
        return err;
    }
    *brush = id;
    return ERR_NONE;
}

// ---------------------------------------------------------------- dumping

ErrorCode DumpVideoObject(const DumpVideoRequest& request) {
    // Runs on the calling thread until the video is read or the pump stops it. The frame buffer,
    // the wave file and the display bitmap are made once up front and used by the hooks through
    // references, which is sound because the hooks do not outlive the Dump call.
    VideoObject* v = request.video;
    const int32_t format = request.format;
    // The format also indexes kExt below, which has entries for 0 to 4.
    if (GetState(v) != kStopped || format < 0 || format > 4) return ERR_WRONGUSAGE;
    static const char* const kExt[] = {"bmp", "png", "jpg", "gif", "iff"};
    const std::string& prefix = request.prefix;
    const anim::VideoInfo& info = v->engine->info();
    std::vector<uint32_t> px;
    try {
        px.resize(size_t(info.width) * size_t(info.height));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    anim::WaveDumpWriter wave;
    // An empty prefix means that nothing is written: frames are shown on the display and the sound
    // is dropped.
    const bool withSound = !prefix.empty() && v->engine->hasAudio();
    if (withSound) {
        if (ErrorCode err = wave.Open((prefix + ".wav").c_str(), info.audioChannels, info.audioRate)) return err;
    }
    int32_t counter = 0;
    // Each frame is shown at (x, y) on the current display, clipped to it.
    display::DisplayRecord* d = display::CurrentDisplay();
    const int32_t dx = gfx::ResolveX(request.x, info.width, 0, 0.0), dy = gfx::ResolveY(request.y, info.height, 0, 0.0);
    // Without a current display, or when this bitmap cannot be had, the frames are still saved but
    // not shown.
    gfx::BitmapHandle* shown = d ? gfx::AllocColorBitmap(info.width, info.height, 0, nullptr) : nullptr;
    anim::VideoEngine::DumpHooks hooks;
    hooks.pump = request.pump;
    hooks.onFrame = [&](const uint8_t* argb, size_t stride) -> ErrorCode {
        for (int32_t r = 0; r < info.height; r++)
            for (int32_t c = 0; c < info.width; c++) {
                const uint8_t* s = argb + size_t(r) * stride + size_t(c) * 4;
                px[size_t(r) * size_t(info.width) + size_t(c)] =
                    0xFF000000u | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
            }
        if (shown) {
            gfx::WriteARGBToBitmap(px.data(), 0, 0, uint32_t(info.width) * 4, shown, 0, 0, info.width,
                                   info.height);
            int32_t sx = 0, sy = 0, tx = dx, ty = dy, w = info.width, h = info.height;
            // Clipping moves the source start along with the target. A 320 wide frame at x -20
            // gets sx 20, tx 0 and w 300; on a display 200 wide, w then becomes 200. A frame fully
            // outside ends with w or h at 0 or below and is skipped without an error.
            if (tx < 0) sx -= tx, w += tx, tx = 0;
            if (ty < 0) sy -= ty, h += ty, ty = 0;
            w = std::min(w, d->width - tx);
            h = std::min(h, d->height - ty);
            if (w > 0 && h > 0)
                if (ErrorCode e = display::BltToDisplay(
                        d, {.source = shown, .sx = sx, .sy = sy, .dx = tx, .dy = ty, .width = w, .height = h}))
                    return e;
        }
        if (prefix.empty()) return ERR_NONE;
        // The counter starts at 0 and goes up once per saved frame: the prefix "out" with format 1
        // gives out0.png, out1.png and so on.
        const std::string name = prefix + std::to_string(counter++) + "." + kExt[format];
        return image::SaveImageFile(uint32_t(format), px.data(), info.width, info.height, name.c_str(), -1, 0, 90,
                                    256, 0);
    };
    hooks.onAudio = [&](const int16_t* pcm, size_t n) { return withSound ? wave.Write(pcm, n) : ERR_NONE; };
    bool stopped = false;
    const ErrorCode err = v->engine->Dump(hooks, &stopped);
    gfx::FreeColorBitmap(shown);
    if (stopped) {
        // What was written stays a valid file; the stop's own error counts.
        if (withSound) (void)wave.Finish();
        return err;
    }
    // The wave file is not finished after an error, which leaves a file that already had the
    // target name as it was.
    if (err) return err;
    return withSound ? wave.Finish() : ERR_NONE;
}

// ---------------------------------------------------------------- cores

ErrorCode StartVideo(const StartVideoRequest& request) {
    // Serves three cases: a direct video on the current display, a video in a new layer, and the
    // video of an existing layer, where v may be null and is looked up. The checks come first,
    // then the place or layer is settled, then the state is published, and the engine starts last.
    VideoObject* v = request.video;
    layers::tbLayer* layer = request.layer;
    const bool asLayer = request.asLayer;
    const int32_t x = request.x, y = request.y;
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (asLayer) {
        if (ErrorCode err = layers::CheckLayerOutput()) return err;
    } else {
        // Frames drawn straight onto the display are opaque rectangles, so a background picture
        // with a mask or an alpha channel is refused.
        if (d->bgpic && (d->bgpic->shown.mask || d->bgpic->shown.alpha)) return ERR_VIDEOTRANS;
    }
    // An ended video still holds its engine run and last frame. Stopping it makes it kStopped, so
    // it can start again instead of being taken for a busy one below; its layer stays bound.
    if (GetState(v) == kEnded) (void)StopVideoObject(v, false, false, nullptr);
    // A new layer for a video that is playing, paused or shown elsewhere gets a clone, so one file
    // can run in several layers at once. With an existing layer no clone is made, and a busy video
    // leads to the errors below.
    if (asLayer && !layer && (Active(GetState(v)) || ShownByLayer(v))) {
        VideoObject* clone = nullptr;
        if (const ErrorCode err = OpenHiddenClone(v, &clone)) return err;
        v = clone;
    }
    const int32_t state = GetState(v);
    if (state == kPlaying) return ERR_VIDPLAYING;
    if (state == kPaused) return ERR_VIDPAUSED;
    int32_t width = v->width, height = v->height;
    if (!asLayer) {
        if (ShownByLayer(v)) return ERR_DBVIDEOLAYER;
        v->x = x;
        v->y = y;
        PlaceOnDisplay(v, d);
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        width = v->placedWidth;
        height = v->placedHeight;
    } else {
        // A layer's frames are decoded at native size, whatever size was set for direct playback.
        width = v->nativeWidth;
        height = v->nativeHeight;
        // The layer has to exist before the first frame is decoded, so it starts with a black
        // picture. InsertFrameLayer takes over that bitmap.
        if (!layer) {
            gfx::BitmapHandle* black = BlackFrame(width, height);
            if (!black) return ERR_BITMAP;
            layers::tbLayer* made = nullptr;
            if (const ErrorCode err = InsertFrameLayer(v, black, x, y, request.tags, 0, false, &made)) return err;
            if (!made) return ERR_WRONGUSAGE;
            layer = made;
        }
        v->layer = layer;
    }
    {
        // Published before the engine starts: its refresh thread may deliver a frame at once, and
        // PresentFrame drops frames while display is null. Setting kPlaying after the start could
        // also overwrite a kEnded that a very short video has already reported.
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        v->state = kPlaying;
        v->display = d;
        v->asLayer = asLayer ? 1 : 0;
    }
    if (ErrorCode err = PlayEngine(&request.audio, v, width, height)) {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        v->state = kStopped;
        v->display = nullptr;
        v->asLayer = 0;
        return err;
    }
    return ERR_NONE;
}

// The order matters. The sound goes first because its callback uses the engine; then the engine's
// threads end, so no new frame or VideoEnded can arrive; only then are the state, the queued
// frames and the last frame cleared.
ErrorCode StopVideoObject(VideoObject* v, bool refresh, bool detach, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    if (!Active(GetState(v))) {
        // Detaching happens even for a video that was not running, so a layer that goes away
        // leaves no pointer behind. FreeObject and StopLayerVideo count on this and ignore the
        // error.
        if (detach) v->layer = nullptr;
        return ERR_VIDSTOPPED;
    }
    CloseAudio(v);
    v->engine->Stop();
    display::DisplayRecord* d;
    bool asLayer;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        v->state = kStopped;
        d = v->display;
        asLayer = v->asLayer != 0;
        v->display = nullptr;
        v->asLayer = 0;
    }
    // A layer's frames are found by their link, so no display is passed for them. For a direct
    // video the placed rectangle still has the values its frames were queued with.
    DropPendingFrames(v, asLayer ? nullptr : d);
    ForgetLastFrame(v);
    if (detach) v->layer = nullptr;
    if (d && refresh && !asLayer) (void)display::RefreshDisplay(d, 0);
    return ERR_NONE;
}

// The object's state follows only after the engine has accepted the pause, so a refused pause
// leaves the video marked as playing.
ErrorCode PauseVideoObject(VideoObject* v, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    if (GetState(v) != kPlaying) return ERR_VIDNOTPLAYING;
    if (ErrorCode err = v->engine->Pause()) return err;
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    v->state = kPaused;
    return ERR_NONE;
}

// An ended video is not resumed but reports ERR_VIDNOTPAUSED; starting it anew goes through
// StartVideo or a seek.
ErrorCode ResumeVideoObject(VideoObject* v, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    if (GetState(v) != kPaused) return ERR_VIDNOTPAUSED;
    if (ErrorCode err = v->engine->Resume()) return err;
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    v->state = kPlaying;
    return ERR_NONE;
}

// In the playing, paused and stopped states the engine deals with the seek itself; a stopped one
// keeps the position for its next start. An ended video is restarted here, because its sound
// channel may already be closed.
ErrorCode SeekVideoObject(VideoObject* v, double ms, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    if (!v->seekable) return ERR_SEEKFORMAT;
    // The negated test refuses NaN as well as negative times. A duration of 5000 allows 0 to 4999.
    if (!(ms >= 0) || ms > double(v->duration) - 1) return ERR_SEEKRANGE;
    if (GetState(v) == kEnded) {
        // The stream goes on from there: the engine starts again at the
        // position, with a new sound channel (the old one went at the end).
        int32_t width, height;
        {
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            width = v->asLayer ? v->nativeWidth : v->placedWidth;
            height = v->asLayer ? v->nativeHeight : v->placedHeight;
        }
        CloseAudio(v);
        // Stop has to come before Seek: on a stopped engine the position is kept as pending, and
        // the Play inside PlayEngine then begins there instead of at 0.
        v->engine->Stop();
        if (ErrorCode err = v->engine->Seek(int64_t(ms))) return err;
        {
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            v->state = kPlaying;
        }
        // Null settings mean that no audio device is opened for this: the restart has sound if a
        // device is open already, and is silent otherwise.
        if (ErrorCode err = PlayEngine(nullptr, v, width, height)) {
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            v->state = kStopped;
            v->display = nullptr;
            v->asLayer = 0;
            return err;
        }
        return ERR_NONE;
    }
    return v->engine->Seek(int64_t(ms));
}

ErrorCode SetVideoObjectVolume(VideoObject* v, int32_t volume, layers::tbLayer* layer) {
    if (!v && !(v = VideoOfLayer(layer))) return ERR_FINDVIDEO;
    // Values outside 0 to 64 are brought to the nearest limit, so 100 becomes 64. The value is
    // kept on the object, where PlayEngine takes it for the next channel; without an open channel
    // nothing else happens.
    v->volume = std::clamp(volume, 0, 64);
    if (v->audioSlot >= 0) sound::SetVideoAudioVolume(v->audioSlot, v->volume);
    return ERR_NONE;
}

namespace {

// After a new requested place or size: an active direct video is placed
// again, its engine resized and the display refreshed.
ErrorCode UpdateDirectGeometry(VideoObject* v) {
    display::DisplayRecord* d;
    int32_t oldX, oldY, oldW, oldH;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        // A stopped or layer video has nothing to move on screen. The requested values are already
        // stored on the object, and StartVideo places a direct video from them later.
        if (!Active(v->state) || v->asLayer || !v->display) return ERR_NONE;
        d = v->display;
        oldX = v->placedX, oldY = v->placedY, oldW = v->placedWidth, oldH = v->placedHeight;
    }
    // Frames waiting at the old place are not drawn.
    DropPendingFrames(v, d);
    PlaceOnDisplay(v, d);
    int32_t w, h;
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        w = v->placedWidth;
        h = v->placedHeight;
    }
    // A pure move leaves the engine alone, since its frames keep their size and PresentFrame reads
    // the new place by itself.
    if (w != oldW || h != oldH) {
        if (ErrorCode err = v->engine->SetOutputSize(w, h)) return err;
        // A paused or ended video shows its last frame at the new size.
        RescaleLastFrame(v, w, h);
    }
    (void)oldX, (void)oldY;
    return display::RefreshDisplay(d, 0);
}

}  // namespace

// Example for a native size of 640 x 480: a width of 100000 with a height of 240 gives 240 x 640 /
// 480 = 320. If both are 100000 neither branch applies, and the values fail the upper limit below.
ErrorCode SetVideoObjectSize(VideoObject* v, double w, double h, int32_t smooth) {
    if (v->layer) return ERR_VIDLAYERFUNC;
    // 100000 keeps the aspect ratio of the native size.
    if (w == 100000 && h != 100000)
        w = h * v->nativeWidth / v->nativeHeight;
    else if (h == 100000 && w != 100000)
        h = w * v->nativeHeight / v->nativeWidth;
    // The aspect calculation runs before this test, so a derived side must also lie between 1 and
    // 16384. Fractions are dropped afterwards, and NaN is refused here.
    if (!(w >= 1) || !(h >= 1) || w > 16384 || h > 16384) return ERR_BADDIMENSIONS;
    const int32_t iw = int32_t(w), ih = int32_t(h);
    if (iw == v->width && ih == v->height && smooth == v->smooth) return ERR_NONE;
    v->width = iw;
    v->height = ih;
    v->smooth = smooth;
    return UpdateDirectGeometry(v);
}

// Refused while a layer is bound, since the position is then the layer's own. For a stopped video
// the call just stores the place.
ErrorCode SetVideoObjectPosition(VideoObject* v, int32_t x, int32_t y) {
    if (v->layer) return ERR_VIDLAYERFUNC;
    v->x = x;
    v->y = y;
    return UpdateDirectGeometry(v);
}

// Decodes one frame and inserts it as a layer without starting playback: the layer names the video
// as its source, but v->layer is not set. Playing that layer later finds the video through
// VideoOfLayer.
ErrorCode ShowVideoFrame(const ShowVideoFrameRequest& request) {
    const double ms = request.ms;
    VideoObject* v = nullptr;
    if (const ErrorCode err = FindVideo(request.id, &v, FIND_HIDDEN)) return err;
    if (const ErrorCode err = layers::CheckLayerOutput()) return err;
    // Time 0 skips the seek checks, so the first frame of a source that cannot seek can still be
    // shown.
    if (ms != 0) {
        if (!v->seekable) return ERR_SEEKFORMAT;
        if (!(ms >= 0) || ms > double(v->duration) - 1) return ERR_SEEKRANGE;
    }
    if (GetState(v) == kEnded) (void)StopVideoObject(v, false, false, nullptr);
    // Grab needs a stopped engine and moves the source's read position, which a layer already
    // showing the video depends on. Such a video is left alone and a clone supplies the frame.
    if (Active(GetState(v)) || ShownByLayer(v)) {
        VideoObject* clone = nullptr;
        if (const ErrorCode err = OpenHiddenClone(v, &clone)) return err;
        v = clone;
    }
    std::vector<uint32_t> px;
    // A seekable source is asked by time, with up to 15 more frames decoded after it; for another
    // source the first frame is taken by number, and ms is 0 here.
    ErrorCode err = v->seekable ? v->engine->Grab(int64_t(ms), 1, 15, false, &px) : v->engine->Grab(0, 0, 0, false, &px);
    if (!err) {
        for (uint32_t& p : px) p |= 0xFF000000u;
        gfx::BitmapHandle* bitmap = nullptr;
        if (const ErrorCode e = gfx::BitmapFromARGB(px.data(), -1, v->nativeWidth, v->nativeHeight,
                                                    uint32_t(v->nativeWidth), false, 0, 0, &bitmap, nullptr, nullptr))
            err = e;
        else {
            layers::tbLayer* made = nullptr;
            err = InsertFrameLayer(v, bitmap, request.x, request.y, request.tags, request.insertPosition, request.hidden,
                                   &made);
        }
    }
    // A clone that ended up without a layer would have no user, so it is purged. It may be deleted
    // by this call, so v must not be used afterwards.
    if (err && v->hidden) PurgeHiddenVideos();
    return err;
}

// ---------------------------------------------------------------- lifecycle

namespace {

// The video is stopped first so that no engine thread uses it any more, then unlinked under the
// lock so that no walk of the list can reach it, and only then deleted.
void FreeObject(VideoObject* v, bool refresh) {
    // A video that is not playing has nothing to stop (ERR_VIDSTOPPED).
    (void)StopVideoObject(v, refresh, true, nullptr);
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        kernel::UnlinkObject(&Lib().videos, v);
    }
    kernel::ReleaseObjectData(v->data);
    delete v;
}

}  // namespace

// A video still shown by layers is not stopped or freed: it loses its number, becomes hidden, and
// plays on if it was playing. PurgeHiddenVideos frees it once no layer shows it.
void CloseVideoObject(VideoObject* v) {
    if (ShownByLayer(v)) {
        // The layers keep it as a hidden clone until they go.
        const kernel::ObjectID old = IdOf(v);
        // The layers are repointed while the object still has its old identity, which is what they
        // name; the new number is given after that.
        layers::RepointLayers(kernel::OBJ_VIDEO, &old, v);
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        kernel::RenumberObject(&Lib().videos, v, 0);
        v->hidden = 1;
        return;
    }
    FreeObject(v, true);
}

void StopAll() {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (Active(GetState(v))) (void)StopVideoObject(v, false, false, nullptr);
    }
}

// Layer videos are stopped as well, since StartVideo records the display for both kinds. The test
// sits in a block of its own because StopVideoObject takes listMutex itself and would deadlock if
// it were still held.
void StopOnDisplay(display::DisplayRecord* display) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        bool on;
        {
            std::lock_guard<std::mutex> lock(Lib().listMutex);
            on = v->display == display && Active(v->state);
        }
        if (on) (void)StopVideoObject(v, false, false, nullptr);
    }
}

// The lock covers the whole walk, so the state is read directly; GetState would lock the same
// mutex again.
bool HasDirectVideos(const display::DisplayRecord* display) {
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        const auto* v = static_cast<const VideoObject*>(h);
        if (v->display == display && !v->asLayer && Active(v->state)) return true;
    }
    return false;
}

// FreeObject unlinks the head of the list, so the loop moves on and ends with an empty list. No
// display is refreshed for the videos that go.
void FreeAll() {
    while (Lib().videos) FreeObject(static_cast<VideoObject*>(Lib().videos), false);
}

void PurgeHiddenVideos() {
    for (kernel::ObjectHeader* h = Lib().videos; h;) {
        auto* v = static_cast<VideoObject*>(h);
        // The next object is fetched before v may be deleted.
        h = h->next;
        if (v->hidden && !ShownByLayer(v)) FreeObject(v, false);
    }
}

// Does for the direct videos of one display what UpdateDirectGeometry does for a single one, with
// one refresh at the end if any place or size has changed. At a factor going from 1 to 2, a 320
// wide video at x 10 moves to x 20 with a width of 640.
void ScaleDisplayVideos(display::DisplayRecord* display, bool refresh) {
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

// A copy of the place and state, so that callers can draw or test points after listMutex is
// released. The video pointer stays usable only while the object is not freed.
struct DirectRect {
    VideoObject* video;
    int32_t state, x, y, w, h;
};

// The active videos drawn straight onto the display, with their places.
std::vector<DirectRect> DirectVideosOf(const display::DisplayRecord* display) {
    std::vector<DirectRect> out;
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->display != display || v->asLayer || !Active(v->state)) continue;
        try {
            out.push_back({v, v->state, v->placedX, v->placedY, v->placedWidth, v->placedHeight});
        } catch (const std::bad_alloc&) {
            // Without memory the list is cut short, and callers work with the videos found so far.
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
            // frameMutex is held while the pixels are copied, since the refresh thread may swap
            // lastFrame at that moment; the drawing itself works on the private bitmap, outside
            // the lock. The size is that of the stored frame, which can differ from the placed
            // size when rescaling ran out of memory.
            std::lock_guard<std::mutex> lock(r.video->frameMutex);
            w = r.video->lastFrameWidth;
            h = r.video->lastFrameHeight;
            if (r.video->lastFrame.empty() || w <= 0 || h <= 0) continue;
            bitmap = gfx::AllocColorBitmap(w, h, 0, nullptr);
            if (!bitmap) continue;
            gfx::WriteARGBToBitmap(r.video->lastFrame.data(), 0, 0, uint32_t(w) * 4, bitmap, 0, 0, w, h);
        }
        // A repaint of the last frame over the refreshed window: one that
        // fails leaves the refreshed contents, and the next frame draws anew.
        (void)display::DrawVideoFrame(display, bitmap, {r.x, r.y, w, h});
        // DrawVideoFrame does not keep the bitmap, so it is freed whether the drawing worked or
        // not.
        gfx::FreeColorBitmap(bitmap);
    }
}

// Marks the pixels of the display that direct videos cover. Null stands for no such video, an
// empty display or a failed allocation, and the caller owns the mask otherwise.
gfx::BitmapHandle* GetVideoOverlayMask(gfx::BitmapHandle* displayBitmap, const display::DisplayRecord* display) {
    const std::vector<DirectRect> rects = DirectVideosOf(display);
    if (rects.empty() || display->width <= 0 || display->height <= 0) return nullptr;
    gfx::BitmapHandle* mask = gfx::AllocMask(displayBitmap, display->width, display->height, true, nullptr, 0);
    if (!mask) return nullptr;
    {
        gfx::BitmapLock lock(mask);
        if (!lock) {
            // Unlocked by hand because the lock's destructor would run only after the mask has
            // been freed.
            lock.Unlock();
            gfx::FreeMask(mask);
            return nullptr;
        }
        for (const DirectRect& r : rects) {
            // Rectangles are clipped to the display: x -10 with width 100 marks columns 0 to 89.
            // The sums are made in 64 bits so that a large x plus width cannot overflow, and a
            // rectangle fully outside leaves the loops without a pass.
            const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
            const int32_t x1 = int32_t(std::min<int64_t>(int64_t(r.x) + r.w, display->width));
            const int32_t y1 = int32_t(std::min<int64_t>(int64_t(r.y) + r.h, display->height));
            for (int32_t y = y0; y < y1; y++) {
                uint8_t* row = lock.pixels() + size_t(y) * lock.rowLength();
                // One bit per pixel, the leftmost in the highest bit: x 10 is byte 1, bit 0x80 >>
                // 2 = 0x20. The OR keeps the marks of overlapping videos.
                for (int32_t x = x0; x < x1; x++) row[x >> 3] = uint8_t(row[x >> 3] | (0x80u >> (x & 7)));
            }
        }
    }
    return mask;
}

// The right and bottom edges do not belong to the video: at x 100 with width 50 the columns 100 to
// 149 count.
bool IsVideoAtPoint(const display::DisplayRecord* display, int32_t x, int32_t y) {
    for (const DirectRect& r : DirectVideosOf(display))
        if (x >= r.x && y >= r.y && int64_t(x) < int64_t(r.x) + r.w && int64_t(y) < int64_t(r.y) + r.h) return true;
    return false;
}

// ---------------------------------------------------------------- hooks

namespace {

// Detaches the video even if it was not running, so v->layer does not point at a layer that goes
// away. The search can end at the first video bound to the layer.
void StopLayerVideo(layers::tbLayer* layer) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->layer != layer) continue;
        // A video that is not playing has nothing to stop (ERR_VIDSTOPPED).
        (void)StopVideoObject(v, false, true, nullptr);
        return;
    }
}

// Stops the playback but keeps the binding, unlike StopLayerVideo, so that the layer's video can
// be started again.
void HaltLayerVideo(layers::tbLayer* layer) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->layer != layer) continue;
        if (Active(GetState(v))) (void)StopVideoObject(v, false, false, nullptr);
        return;
    }
}

// Changing the field is enough for frames already queued, too: they point at v->layer itself and
// not at the layer, so they reach the new one when drawn.
void LayerReplaced(const layers::tbLayer* old, layers::tbLayer* fresh) {
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        auto* v = static_cast<VideoObject*>(h);
        if (v->layer == old) v->layer = fresh;
    }
}

gfx::BitmapHandle* CopyPlane(gfx::BitmapHandle* bitmap) {
    gfx::BitmapHandle* copy = nullptr;
    if (gfx::CopyImageRect({.bitmap = bitmap, .width = bitmap->width, .height = bitmap->height, .outBitmap = &copy}))
        return nullptr;
    return copy;
}

// Tries the layer's own picture, then the picture of the layer the video is bound to, then black
// at native size. The result is a new bitmap in each case, or null without a video or memory, and
// the caller owns it.
gfx::BitmapHandle* LayerPicture(const layers::tbLayer* layer) {
    if (layer->original && layer->original->bitmap) return CopyPlane(layer->original->bitmap);
    VideoObject* v = VideoOfLayer(layer);
    if (!v) return nullptr;
    if (v->layer && v->layer != layer && v->layer->original && v->layer->original->bitmap)
        return CopyPlane(v->layer->original->bitmap);
    return BlackFrame(v->nativeWidth, v->nativeHeight);
}

ErrorCode InsertLayerHook(const kernel::ObjectID* id, int32_t x, int32_t y, int32_t position, int32_t hidden) {
    ShowVideoFrameRequest r;
    r.id = *id;
    r.x = x;
    r.y = y;
    r.insertPosition = position;
    r.hidden = hidden != 0;
    return ShowVideoFrame(r);
}

// Gives the native size, not a size set by the script or the display's scaling. Hidden clones are
// included, since layers can name them as their source.
ErrorCode FrameSize(const kernel::ObjectID* id, uint32_t, int32_t* width, int32_t* height) {
    VideoObject* v = nullptr;
    if (const ErrorCode err = FindVideo(*id, &v, FIND_HIDDEN)) return err;
    *width = v->nativeWidth;
    *height = v->nativeHeight;
    return ERR_NONE;
}

// The videos drawn straight onto windows, which presentation leaves alone
// so that a refresh does not paint over them (their own frames are
// presented without this cut-out).
void ListDirectVideos(std::vector<platform::VideoPlacement>& out) {
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    for (kernel::ObjectHeader* h = Lib().videos; h; h = h->next) {
        const auto* v = static_cast<const VideoObject*>(h);
        // The display is tested before its window is read below; a stopped video has none.
        if (!v->display || v->asLayer || !Active(v->state)) continue;
        platform::VideoPlacement p;
        p.kind = uint32_t(v->state);
        p.display = v->display->win.window;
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

// The display engine's video table, filled (on) or emptied as a whole.
void SetVideoHooks(bool on) {
    // Shared by both directions: switching on copies this table over the layer engine's, switching
    // off copies an empty one, so no single hook is left behind.
    static constexpr layers::VideoHooks kHooks{
        .hasAttachedVideos = HasDirectVideos,
        .stopVideos = StopOnDisplay,
        .scaleVideos = ScaleDisplayVideos,
        .redrawVideos = RedrawDisplayVideos,
        .videoOverlayMask = GetVideoOverlayMask,
        .isVideoAtPoint = IsVideoAtPoint,
        .stopVideoLayer = StopLayerVideo,
        .haltVideoLayer = HaltLayerVideo,
        .videoLayerReplaced = LayerReplaced,
        .videoLayerPicture = LayerPicture,
        .insertVideoLayer = InsertLayerHook,
        .purgeVideos = PurgeHiddenVideos,
        .videoFrameSize = FrameSize,
    };
    layers::GetVideoHooks() = on ? kHooks : layers::VideoHooks{};
    // The lister is removed only if it is still this one, so a lister that someone else installed
    // meanwhile stays in place.
    if (on)
        platform::SetVideoLister(ListDirectVideos);
    else if (platform::InstalledVideoLister() == ListDirectVideos)
        platform::SetVideoLister(nullptr);  // no videos
}

}  // namespace

ErrorCode OpenVideoObjects() {
    SetVideoHooks(true);
    return kernel::RegisterObjectList(&Lib().videos);
}

void CloseVideoObjects() {
    // The objects go while the hooks are still in place, the reverse of the order of opening.
    FreeAll();
    SetVideoHooks(false);
}

}  // namespace tb::anim::videos
