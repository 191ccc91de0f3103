#include "anim/anim_play.h"

#include <chrono>
#include <new>
#include <optional>

#include "scene/layers/shown_anims.h"
#include "anim/anim_source.h"
#include "common/error_arg.h"
#include "common/error_codes.h"
#include "scene/records/display.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/pixel_format.h"
#include "scene/pictures/bgpic.h"
#include "scene/put/display_image.h"
#include "scene/layering/anim_layer.h"
#include "scene/layers/layer.h"
#include "scene/drawing/async_draw.h"
#include "scene/layers/display_tags.h"
#include "scene/target/output_target.h"
#include "scene/redirect/redirect.h"
#include "scene/compositor/safe_blt.h"

namespace tb::anim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrameBltFlags = display::SBF_SPRITEPATH | display::SBF_RECOMPOSE | display::SBF_DOUBLEBUFFER;

bool IsIdentity(const layers::TransformRecord* t) {
    return !t || (t->m11 == 1.0 && t->m12 == 0.0 && t->m21 == 0.0 && t->m22 == 1.0);
}

struct PlayState {
    PlayHost host;
    kernel::ObjectID id;
    AnimObject* anim = nullptr;
    display::DisplayRecord* display = nullptr;
    gfx::BitmapHandle* work = nullptr;
    gfx::BitmapHandle* savedBackground = nullptr;
    image::BGPicNode* bgpic = nullptr;  // layers on: the picture holding the anim's layer
    layers::tbLayer* layer = nullptr;   // the anim's layer; null once it is gone
    int32_t x = 0, y = 0;        // visible top-left corner (layers off)
    int32_t drawX = 0, drawY = 0;  // unclipped top-left corner of the frame
    int32_t width = 0, height = 0;  // visible size
    int32_t frameWidth = 0, frameHeight = 0;
    int32_t clipX = 0, clipY = 0;
    int32_t bgWidth = 0, bgHeight = 0;  // picture size when the background was saved
    int32_t delay = 0, times = 1;
    int32_t frame = 1, pass = 1;
    Clock::time_point stamp;
    bool async = false;
    bool layersOn = false;
    bool transformed = false;
    bool opaque = false;  // frames never let the background show: none is saved
    layers::TransformRecord transform;
};

// The saved backgrounds of ended plays, kept for the next play of the same
// size so that replaying an anim does not allocate and fault in a fresh
// bitmap each time (its pixels are all copied over before use). Kept only
// between a play and ReleasePlayBuffers.
struct KeptBackgrounds {
    gfx::BitmapHandle* slot[2] = {};
    bool enabled = false;
};
// One per process: plays of any display take the kept backgrounds in turn.
KeptBackgrounds gKept;

gfx::BitmapHandle* NewBackground(int32_t width, int32_t height) {
    const uint32_t format = gfx::GetDefaultPixelFormat();
    for (gfx::BitmapHandle*& b : gKept.slot) {
        if (b && gfx::QueryBitmapAttr(b, gfx::kAttrWidth) == uintptr_t(width) &&
            gfx::QueryBitmapAttr(b, gfx::kAttrHeight) == uintptr_t(height) &&
            (format == gfx::kPixelFormatUnset || gfx::QueryBitmapAttr(b, gfx::kAttrPixelFormat) == format)) {
            gfx::BitmapHandle* found = b;
            b = nullptr;
            return found;
        }
    }
    return gfx::AllocColorBitmap(width, height, 0, nullptr);
}

void KeepBackground(gfx::BitmapHandle* b) {
    if (!b) return;
    if (!gKept.enabled) {
        gfx::FreeColorBitmap(b);
        return;
    }
    // The newest first; the oldest goes when both slots are taken.
    gfx::FreeColorBitmap(gKept.slot[1]);
    gKept.slot[1] = gKept.slot[0];
    gKept.slot[0] = b;
}

void FreePlayState(PlayState* s) {
    if (!s) return;
    // The anim may be gone only when the library closed first; the lock
    // keeps it alive otherwise.
    for (AnimObject* a = FirstAnim(); a; a = a->Next())
        if (a == s->anim && a->lockCount) a->lockCount--;
    gfx::FreeColorBitmap(s->work);
    KeepBackground(s->savedBackground);
    delete s;
}

// Drawing without a redirection goes to the picture the display shows.
gfx::BitmapHandle* BackgroundSource(const display::DisplayRecord* d) {
    return d->output.outputBitmap ? d->output.outputBitmap : d->bgpic ? d->bgpic->shown.bitmap : nullptr;
}

// Copies the background the frames cover, once they may let it show.
ErrorCode SaveBackground(PlayState* s) {
    gfx::BitmapHandle* source = BackgroundSource(s->display);
    if (!source) return ERR_WRONGUSAGE;
    s->savedBackground = NewBackground(s->width, s->height);
    if (!s->savedBackground) return ERR_BITMAP;
    gfx::BlitBitmap(source, s->x, s->y, s->savedBackground, 0, 0, s->width, s->height);
    return ERR_NONE;
}

// The bitmap a frame is put together in before it is blitted, made when
// first needed.
ErrorCode EnsureWork(PlayState* s) {
    if (!s->work) s->work = gfx::AllocColorBitmap(s->width, s->height, 0, nullptr);
    return s->work ? ERR_NONE : ERR_BITMAP;
}

// The visible rectangle of the frames on the picture, and the background
// under it when frames may let it show.
ErrorCode GrabBackground(PlayState* s) {
    gfx::FreeColorBitmap(s->work);
    KeepBackground(s->savedBackground);
    s->work = s->savedBackground = nullptr;
    display::DisplayRecord* d = s->display;
    if (!d->bgpic || !BackgroundSource(d)) return ERR_WRONGUSAGE;
    int32_t x = s->drawX, y = s->drawY, w = s->frameWidth, h = s->frameHeight;
    s->clipX = s->clipY = 0;
    if (x < 0) {
        w += x;
        s->clipX = -x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        s->clipY = -y;
        y = 0;
    }
    s->bgWidth = d->bgpic->shownWidth;
    s->bgHeight = d->bgpic->shownHeight;
    if (int64_t{x} + w > s->bgWidth) w = s->bgWidth - x;
    if (int64_t{y} + h > s->bgHeight) h = s->bgHeight - y;
    if (w <= 0 || h <= 0) return ERR_WRONGUSAGE;
    s->x = x;
    s->y = y;
    s->width = w;
    s->height = h;
    return s->opaque ? ERR_NONE : SaveBackground(s);
}

// Whether every frame covers its rectangle completely: a disk-based anim
// without a transparent colour, read by a built-in reader that was asked
// for no transparency, shown untransformed. Other frames may have a mask
// or alpha (plug-ins report alpha per frame; a transformation leaves
// corners).
bool OpaqueFrames(const AnimObject* a, bool transformed) {
    return a->diskBased && !transformed && a->keyColour == kNoKeyColour && !a->loadAlpha && !a->loadTransparency &&
           a->animHandle && a->animHandle->kind != ANIMSRC_PLUGIN;
}

// A held lock on a bitmap's pixels, usable when they are 4-byte ARGB.
class ARGBLock {
public:
    ARGBLock(gfx::BitmapHandle* bitmap, uint32_t flags) : lock_(bitmap, flags) {
        const gfx::LockInfo& i = lock_.info();
        usable_ = lock_.ok() && i.format == gfx::ARGB32 && i.bytesPerPixel == 4 && !i.raw;
    }
    // The pixel at (x, y) when the w x h rectangle there lies inside the
    // bitmap, else null.
    uint32_t* At(int32_t x, int32_t y, int32_t w, int32_t h) const {
        const gfx::LockInfo& i = lock_.info();
        if (!usable_ || x < 0 || y < 0 || int64_t{x} + w > i.width || int64_t{y} + h > i.height) return nullptr;
        return reinterpret_cast<uint32_t*>(i.pixels) + size_t(y) * i.modulo + size_t(x);
    }
    size_t Modulo() const { return lock_.rowLength(); }

private:
    gfx::BitmapLock lock_;
    bool usable_ = false;
};

// A disk-based anim shown untransformed at its own size: the frame is
// decoded straight into where it goes, over the saved background when it
// has a transparent colour. That is the display's picture when the blit
// would only copy the frame there (the rectangle is then presented), else
// the work bitmap, blitted as before. False when the frame needs the
// general path (it has alpha, or the bitmaps are not 32-bit ARGB); *err is
// then ERR_NONE and the decoded pixels, if any, are handed over in *pixels.
bool DrawDiskFrame(PlayState* s, uint32_t** pixels, int32_t* hasAlpha, ErrorCode* err) {
    AnimObject* a = s->anim;
    *err = ERR_NONE;
    *pixels = nullptr;
    *hasAlpha = 0;
    display::DisplayRecord* d = s->display;
    const image::BGPicNode* picture = display::Displays().outputBGPic;
    const int32_t dstW = picture ? picture->shownWidth : 0, dstH = picture ? picture->shownHeight : 0;
    const display::ClipRegion* clip = picture ? picture->clipRegion : nullptr;
    gfx::BitmapHandle* direct = nullptr;
    if (!d->output.outputBitmap && display::Displays().currentDisplay == d)
        direct = display::PlainBltTarget(kFrameBltFlags, s->x, s->y, s->width, s->height, dstW, dstH, clip);
    FrameTarget t;
    t.sx = s->clipX;
    t.sy = s->clipY;
    t.w = s->width;
    t.h = s->height;
    if (!direct)
        if ((*err = EnsureWork(s))) return true;
    {
        ARGBLock out(direct ? direct : s->work, 0);
        t.out = direct ? out.At(s->x, s->y, s->width, s->height) : out.At(0, 0, s->width, s->height);
        t.outModulo = out.Modulo();
        if (!t.out) return false;
        std::optional<ARGBLock> back;
        if (a->keyColour != kNoKeyColour) {
            back.emplace(s->savedBackground, gfx::kLockRead);
            t.back = back->At(0, 0, s->width, s->height);
            t.backModulo = back->Modulo();
            t.keyColour = a->keyColour;
            if (!t.back) return false;
        }
        if ((*err = RenderAnimHandleFrame(a->animHandle, s->frame - 1, false, t, pixels, hasAlpha))) return true;
        if (*pixels) return false;
    }
    if (direct)
        display::UpdateDisplayRect(direct, s->x, s->y, d, s->x, s->y, s->width, s->height, 1);
    else
        display::SafeBlt({.src = s->work, .dst = d->output.outputBitmap, .dx = s->x, .dy = s->y, .w = s->width, .h = s->height,
                      .srcW = s->width, .srcH = s->height, .dstW = dstW, .dstH = dstH, .flags = kFrameBltFlags,
                      .clipRegion = clip});
    return true;
}

ErrorCode DrawFrameLayersOff(PlayState* s) {
    FramePlanes planes;
    AnimObject* a = s->anim;
    uint32_t* pixels = nullptr;
    int32_t hasAlpha = 0;
    ErrorCode err = ERR_NONE;
    if (a->diskBased && !s->transformed && !a->loadAlpha && !a->loadTransparency && a->nativeWidth == a->width &&
        a->nativeHeight == a->height && DrawDiskFrame(s, &pixels, &hasAlpha, &err))
        return err;
    if (pixels) {
        err = PlanesFromARGB(pixels, a->nativeWidth, a->nativeHeight, uint32_t(a->nativeWidth), a->keyColour,
                             hasAlpha != 0, &planes);
        FreeAnimHandleFrame(a->animHandle, pixels);
        if (err) return err;
    } else if (ErrorCode err = GetAnimFrameBitmaps(s->anim, s->frame - 1, false, false, &planes)) {
        return err;
    }
    if (s->transformed) {
        const double anchor[2] = {0.0, 0.0};
        layers::ImageTransformResult out;
        const ErrorCode err = layers::ApplyImageTransform({.bitmap = planes.bitmap,
                                                        .mask = planes.mask,
                                                        .alpha = planes.alpha,
                                                        .width = planes.width,
                                                        .height = planes.height,
                                                        .anchor = anchor,
                                                        .transform = &s->transform,
                                                        .smooth = s->transform.smooth},
                                                       &out);
        FreeFramePlanes(&planes);
        if (err) return err;
        if (!out.bitmap || out.width != s->frameWidth || out.height != s->frameHeight) {
            gfx::FreeColorBitmap(out.bitmap);
            gfx::FreeMask(out.mask);
            gfx::FreeAlphaChannel(out.alpha);
            return ERR_BITMAP;
        }
        planes = FramePlanes{out.bitmap, out.mask, out.alpha, out.width, out.height, true};
    }
    display::DisplayRecord* d = s->display;
    const image::BGPicNode* target = display::Displays().outputBGPic;
    const int32_t dstW = target ? target->shownWidth : 0, dstH = target ? target->shownHeight : 0;
    const display::ClipRegion* clip = target ? target->clipRegion : nullptr;
    if (planes.mask || planes.alpha) {
        err = EnsureWork(s);
        if (!err && !s->savedBackground) err = SaveBackground(s);
        if (err) {
            FreeFramePlanes(&planes);
            return err;
        }
        gfx::BlitBitmap(s->savedBackground, 0, 0, s->work, 0, 0, s->width, s->height);
        if (planes.alpha)
            gfx::BlitBitmapAlpha(planes.bitmap, s->clipX, s->clipY, s->work, 0, 0, s->width, s->height, planes.alpha);
        else
            gfx::BlitBitmapMasked(planes.bitmap, s->clipX, s->clipY, s->work, 0, 0, s->width, s->height, planes.mask);
        display::SafeBlt({.src = s->work, .dst = d->output.outputBitmap, .dx = s->x, .dy = s->y, .w = s->width, .h = s->height,
                      .srcW = s->width, .srcH = s->height, .dstW = dstW, .dstH = dstH, .flags = kFrameBltFlags,
                      .clipRegion = clip});
    } else {
        display::SafeBlt({.src = planes.bitmap, .sx = s->clipX, .sy = s->clipY, .dst = d->output.outputBitmap, .dx = s->x,
                      .dy = s->y, .w = s->width, .h = s->height, .srcW = planes.width, .srcH = planes.height,
                      .dstW = dstW, .dstH = dstH, .flags = kFrameBltFlags, .clipRegion = clip});
    }
    FreeFramePlanes(&planes);
    return ERR_NONE;
}

ErrorCode DrawFrameLayersOn(PlayState* s) {
    layers::tbLayer* layer = s->layer;
    if (!layer || layer->type != layers::LAYER_ANIM) return ERR_NOANMLAYER;
    if (!s->anim->diskBased) return layers::SetAnimLayerFrame(layer, s->frame - 1);
    FramePlanes planes;
    if (ErrorCode err = GetAnimFrameBitmaps(s->anim, s->frame - 1, false, true, &planes)) return err;
    return layers::SetAnimLayerFrame(layer, s->frame - 1, planes.bitmap, planes.mask, planes.alpha);
}

// Shows the current frame and moves on; *done after the last pass.
ErrorCode Step(PlayState* s, int32_t* done) {
    *done = 0;
    if (s->async) {
        if (Clock::now() < s->stamp) return ERR_NONE;
        s->stamp = Clock::now();
    }
    if (s->layersOn && s->layer) {
        // A blocking playback is not told about layers; it checks that its
        // layer is still in the picture.
        layers::tbLayer* l = layers::FirstLayer(s->bgpic);
        while (l && l != s->layer) l = layers::NextLayer(l);
        s->layer = l;
    }
    if (s->layersOn && !s->layer) {
        // The anim's layer was removed: nothing is left to play into.
        *done = 1;
        return ERR_NONE;
    }
    if (!s->layersOn && s->display->bgpic &&
        (s->display->bgpic->shownWidth != s->bgWidth || s->display->bgpic->shownHeight != s->bgHeight) &&
        !s->display->output.doubleBuffer)
        if (ErrorCode err = GrabBackground(s)) return err;
    if (ErrorCode err = s->layersOn ? DrawFrameLayersOn(s) : DrawFrameLayersOff(s)) return err;
    const int32_t delay = s->delay == kFrameDelays ? GetAnimFrameDelay(s->anim, s->frame - 1) : s->delay;
    if (s->async) {
        s->stamp += std::chrono::milliseconds(delay);
    } else if (delay > 0) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s->stamp).count();
        if (elapsed < delay && s->host.waitMs)
            if (ErrorCode err = s->host.waitMs(int32_t(delay - elapsed))) return err;
        s->stamp = Clock::now();
    }
    if (++s->frame > s->anim->frameCount) {
        if (s->times != 0 && s->pass >= s->times) {
            *done = 1;
            return ERR_NONE;
        }
        s->frame = 1;
        s->pass++;
    }
    return ERR_NONE;
}

ErrorCode AsyncStep(void* data, int32_t* done) { return Step(static_cast<PlayState*>(data), done); }

void AsyncFree(void* data, int32_t) { FreePlayState(static_cast<PlayState*>(data)); }

intptr_t AsyncQuery(int32_t event, uintptr_t data, void* userData) {
    PlayState* s = static_cast<PlayState*>(userData);
    switch (event) {
    case display::ADQ_NUMFRAMES: return s->anim->frameCount;
    case display::ADQ_CURFRAME: return s->frame;
    case display::ADQ_LAYERREPLACED: {
        // A layer re-created in place: its replacement stands just below the
        // old record, and the anim plays on in it.
        auto* old = reinterpret_cast<layers::tbLayer*>(data);
        if (!old || old != s->layer) return 0;
        layers::tbLayer* replacement = nullptr;
        for (layers::tbLayer* l = layers::FirstLayer(s->bgpic); l; l = layers::NextLayer(l))
            if (layers::NextLayer(l) == old) replacement = l;
        s->layer = replacement;
        return 0;
    }
    case display::ADQ_LAYERREMOVED:
        if (data && reinterpret_cast<layers::tbLayer*>(data) == s->layer) s->layer = nullptr;
        return 0;
    case display::ADQ_GETLAYER:
        if (s->layersOn && data) *reinterpret_cast<void**>(data) = s->layer;
        return 0;
    default: return 0;
    }
}

}  // namespace

void ReleasePlayBuffers() {
    for (gfx::BitmapHandle*& b : gKept.slot) {
        gfx::FreeColorBitmap(b);
        b = nullptr;
    }
    gKept.enabled = false;
}

void FreeAllAnims() {
    FreeAllAnimRecords();
    ReleasePlayBuffers();
}

int32_t PlaySpeedToDelay(int32_t speed) {
    switch (speed) {
    case -1: speed = 3; break;
    case -2: speed = 0; break;
    case -3: speed = 8; break;
    case kFrameDelays: return kFrameDelays;
    default:
        if (speed < 0) speed = 0;
        break;
    }
    // At most a day per frame, which keeps the product in range.
    if (speed > 4320000) speed = 4320000;
    return speed * 20;
}

ErrorCode PlayAnimObject(const PlayHost& host, const PlayRequest& r, void** asyncHandle) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (IsAnimSelected(&r.id)) {
        if (!host.endSelect) return ERR_WRONGUSAGE;
        if (ErrorCode err = host.endSelect(d)) return err;
    }
    if (d->output.outputType == display::kOutputBGPic) return ERR_SELECTBG;
    if (ErrorCode err = display::CheckOutputNotRedirected()) return err;
    if (d->output.refreshHold) return ERR_BEGINREFRESH;
    AnimObject* anim = nullptr;
    if (ErrorCode err = FindAnim(&r.id, &anim, 0)) return err;

    PlayState* s = new (std::nothrow) PlayState;
    if (!s) return ERR_MEM;
    gKept.enabled = true;
    s->host = host;
    s->id = r.id;
    s->anim = anim;
    s->display = d;
    s->delay = r.delay;
    s->times = r.times < 0 ? 0 : r.times;
    s->async = r.async;
    s->layersOn = d->output.layersOn != 0;
    anim->lockCount++;
    auto fail = [&](ErrorCode err) {
        FreePlayState(s);
        return err;
    };
    // Frames are played at the anim's current size (a disk-based anim
    // resized with ScaleAnim included).
    s->frameWidth = anim->width;
    s->frameHeight = anim->height;
    const int32_t refW = d->bgpic ? d->bgpic->shownWidth : 0, refH = d->bgpic ? d->bgpic->shownHeight : 0;
    if (s->layersOn) {
        display::DisplayImageArgs args;
        args.type = layers::LAYER_ANIM;
        args.id = r.id;
        args.frame = 0;
        args.x = r.x;
        args.y = r.y;
        args.tags = r.tags;
        if (!host.displayImage) return fail(ERR_WRONGUSAGE);
        if (ErrorCode err = host.displayImage(args)) return fail(err);
        s->bgpic = d->bgpic;
        s->layer = layers::GetLayerByIndex(d->bgpic, layers::CountLayers(d->bgpic));
    } else {
        if (!IsIdentity(r.transform)) {
            s->transform = *r.transform;
            s->transformed = true;
            const double anchor[2] = {0.0, 0.0};
            layers::ImageTransformResult out;
            if (ErrorCode err = layers::ApplyImageTransform({.mode = 2,
                                                          .width = s->frameWidth,
                                                          .height = s->frameHeight,
                                                          .anchor = anchor,
                                                          .transform = &s->transform},
                                                         &out))
                return fail(err);
            s->frameWidth = out.width;
            s->frameHeight = out.height;
            s->drawX = out.x;
            s->drawY = out.y;
        }
        const double ax = r.transform ? r.transform->anchorX : 0.0, ay = r.transform ? r.transform->anchorY : 0.0;
        s->drawX += gfx::ResolveX(r.x, s->frameWidth, refW, 0.0) - int32_t(s->frameWidth * ax);
        s->drawY += gfx::ResolveY(r.y, s->frameHeight, refH, 0.0) - int32_t(s->frameHeight * ay);
        s->opaque = OpaqueFrames(anim, s->transformed);
        if (ErrorCode err = GrabBackground(s)) return fail(err);
    }
    s->stamp = Clock::now();
    if (s->async) {
        if (ErrorCode err = display::AddAsyncDraw(display::ADF_ANIM, AsyncStep, nullptr, AsyncFree, AsyncQuery, s, asyncHandle))
            return fail(err);
        return ERR_NONE;
    }
    ErrorCode result = ERR_NONE;
    int32_t done = 0;
    while (!done) {
        ErrorCode error = ERR_NONE;
        if (host.pump && host.pump(&error)) {
            result = error;
            break;
        }
        if ((result = Step(s, &done))) break;
        if (host.waitFrame) host.waitFrame();
    }
    FreePlayState(s);
    return result;
}

}  // namespace tb::anim
