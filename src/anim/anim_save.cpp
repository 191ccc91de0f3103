/*
 * Writes anims to files, either a whole anim object at once or frame by frame through a stream
 * object that a script holds open. Both ways go through one writer record, which is opened for a
 * format number, fed frames of one fixed size and then closed. GIF and AVI output use the built-in
 * writers, while other format numbers are looked up among the saver plug-ins. Frames are first
 * turned into ARGB words and then, where the output stores palette indices, reduced to a palette.
 * Open streams sit in one process-wide list, from which they are found, replaced, finished and
 * finally emptied at library close.
 */
#include "anim/anim_save.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "anim/anim_plugins.h"
#include "anim/formats/avi_writer.h"
#include "common/checked.h"
#include "common/error_arg.h"
#include "common/error_codes.h"
#include "gfx/blit.h"
#include "gfx/image_effects.h"
#include "gfx/pixel.h"
#include "scene/codecs/gif.h"

namespace tb::anim {

namespace {

// For the pixel and index buffers below, which are released with free rather than delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// An open output file of either format.
struct AnimWriter {
    int32_t format = 0;
    int32_t width = 0, height = 0;
    // A successful open sets one of gif, avi and saverStream; writing and closing test these
    // pointers, not the format number, to choose the path.
    image::GIFWriter* gif = nullptr;
    AVIWriter* avi = nullptr;
    AnimSaverPlugin* saver = nullptr;  // a saver plug-in's stream
    void* saverStream = nullptr;
    bool paletteFrames = false;        // frames go to the saver as palette indices
    bool saverAlpha = false;           // "usealpha" with a format that stores alpha
};

// A plug-in of interface kind 2 may be listed but its functions must not be called, so each call
// into a saver is guarded by this test.
bool SaverCallable(const AnimSaverPlugin* p) { return p && p->interfaceKind != 2; }

// The saver plug-in's stream for a format no built-in writer serves.
ErrorCode OpenSaverAnimStream(const char* fileName, int32_t format, int32_t width, int32_t height,
                             const AnimSaveOptions& options, AnimWriter* out) {
    // Copies the list of pointers, so a change to the list during a plug-in call can't upset this
    // loop; the plug-in records themselves are not copied.
    const std::vector<AnimSaverPlugin*> savers = AnimSaverPlugins();
    for (AnimSaverPlugin* p : savers) {
        if (p->disabled) continue;
        for (const AnimSaverFormat& f : p->formats) {
            // Both sides are widened because one is unsigned and the other signed: a format of -1
            // would otherwise compare equal to 0xFFFFFFFF.
            if (int64_t{f.format} != int64_t{format}) continue;
            // The first enabled entry with this number decides the outcome. When it can't store
            // alpha, or its stream doesn't open, the call fails without trying later plug-ins.
            if (options.useAlpha && !(f.flags & kAnimSaverAlpha)) return ERR_SAVERALPHA;
            uint32_t mode = options.useAlpha ? uint32_t(kAnimStreamAlpha) : 0u;
            // A format without true colour gets palette frames. For example, entry flags 4 with
            // useAlpha give mode 4 | 1 = 5, entry flags 5 give mode 4, and entry flags 0 without
            // useAlpha give mode 1.
            if (!(f.flags & kAnimSaverTrueColour)) mode |= kAnimStreamPalette;
            void* stream = SaverCallable(p) && p->BeginAnimStream
                               ? p->BeginAnimStream(fileName, width, height, mode, options.quality, options.fps)
                               : nullptr;
            if (!stream) return ERR_SAVEANIM;
            out->saver = p;
            out->saverStream = stream;
            out->paletteFrames = (mode & kAnimStreamPalette) != 0;
            out->saverAlpha = options.useAlpha;
            return ERR_NONE;
        }
    }
    return ERR_UNKNOWNANMOUT;
}

ErrorCode OpenWriter(const char* fileName, int32_t format, int32_t width, int32_t height,
                    const AnimSaveOptions& options, AnimWriter* out) {
    out->format = format;
    out->width = width;
    out->height = height;
    if (format == ANMFMT_GIF) return image::BeginGIFWrite(fileName, width, height, &out->gif);
    if (format == ANMFMT_MJPEG) {
        // The AVI title is the file name without its path: what follows the last slash, or without
        // a slash the last colon. "Work:clips/a.avi" gives "a.avi", and "Work:a.avi" gives the
        // same.
        const char* slash = std::strrchr(fileName, '/');
        const char* colon = std::strrchr(fileName, ':');
        const char* title = slash ? slash + 1 : colon ? colon + 1 : fileName;
        return OpenAVIWriter(fileName, options.fps, width, height, options.quality, title, &out->avi);
    }
    // Other formats belong to saver plug-ins.
    return OpenSaverAnimStream(fileName, format, width, height, options, out);
}

// complete: the file is finished and takes its name; otherwise a GIF or AVI
// file is dropped and the target keeps what it held.
ErrorCode CloseWriter(AnimWriter* w, bool complete = true) {
    ErrorCode err = ERR_NONE;
    if (w->gif) {
        if (complete) err = image::EndGIFWrite(w->gif);
        else image::DropGIFWrite(w->gif);
    }
    if (w->avi) {
        if (complete) err = CloseAVIWriter(w->avi);
        else DropAVIWriter(w->avi);
    }
    // A plug-in stream is finished whether or not the file is complete, as the interface has no
    // call to drop one. It returns nothing, so the result stays ERR_NONE here.
    if (w->saverStream && SaverCallable(w->saver) && w->saver->FinishAnimStream)
        w->saver->FinishAnimStream(w->saverStream);
    // Clearing the pointers makes a second close of the same record do nothing.
    w->gif = nullptr;
    w->avi = nullptr;
    w->saver = nullptr;
    w->saverStream = nullptr;
    return err;
}

// One frame to a saver plug-in: ARGB words, or palette indices for a
// format without true-colour frames.
ErrorCode WriteSaverFrame(AnimWriter* w, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha,
                         const AnimFrameOptions& o) {
    // The key is 64 bits wide so that -1 can mean "none" beside all 24-bit colours; the top byte
    // is masked off, so 0xFF102030 becomes 0x102030.
    const int64_t key = o.transparency == kNoKeyColour ? -1 : int64_t(o.transparency & 0xFFFFFF);
    const bool withAlpha = w->saverAlpha && alpha;
    // With alpha output the alpha channel is passed on and neither mask nor key is used. Otherwise
    // mask and alpha count only when a transparent colour is set, since without one the result has
    // no way to mark a pixel transparent.
    gfx::BitmapHandle* useMask = withAlpha || key == -1 ? nullptr : mask;
    gfx::BitmapHandle* useAlpha = withAlpha ? alpha : key == -1 ? nullptr : alpha;
    std::unique_ptr<uint32_t, FreeDeleter> pixels(gfx::BitmapToARGB(bitmap, 0, 0, w->width, w->height, useMask,
                                                                    useAlpha, withAlpha ? -1 : key, false,
                                                                    gfx::kLockRead));
    if (!pixels) return ERR_LOCKBMAP;
    PluginSaverFrame frame;
    // The plug-in's delay field is unsigned, so a negative delay is sent as 0 instead of turning
    // into a huge number.
    frame.delay = uint32_t(o.delay < 0 ? 0 : o.delay);
    frame.format = uint32_t(w->format);
    std::unique_ptr<uint8_t, FreeDeleter> indices;
    uint32_t palette[256] = {};
    if (w->paletteFrames) {
        size_t n = 0;
        // One byte per pixel; the checked product keeps an overflowing size from yielding a buffer
        // that is too small.
        if (!CheckedMul(size_t(w->width), size_t(w->height), &n)) return ERR_MEM;
        indices.reset(static_cast<uint8_t*>(std::malloc(n)));
        if (!indices) return ERR_MEM;
        // Goes in as the number of colours wanted and is read back afterwards as the number to
        // hand on with the palette.
        int32_t count = o.colours, transparentIndex = -1;
        if (gfx::QuantizeColors({.pixels = reinterpret_cast<const uint8_t*>(pixels.get()), .format = 10,
                                 .bytesPerPixel = 4, .width = w->width, .height = w->height,
                                 .modulo = uint32_t(w->width), .indices = indices.get(), .palette = palette,
                                 .count = &count, .transparentColor = key, .dither = o.dither,
                                 .transparentIndex = &transparentIndex}))
            return ERR_MEM;
        frame.pixels = indices.get();
        frame.palette = palette;
        frame.bytesPerRow = uint32_t(w->width);
        frame.colourCount = uint32_t(count);
        if (key != -1 && count > 0) {
            frame.transparentIndex = uint32_t(count - 1);
            frame.flags |= kSaverFrameTransparentIndex;
        }
    } else {
        frame.pixels = pixels.get();
        // Four bytes per pixel here against one for indices: a frame 320 wide has rows of 1280 or
        // 320 bytes.
        frame.bytesPerRow = uint32_t(w->width) * 4;
        if (withAlpha) frame.flags |= kSaverFrameAlpha;
    }
    // A non-zero answer from the plug-in means failure. The frame record points into buffers that
    // are released when this function returns, so they are valid only during the call.
    if (!SaverCallable(w->saver) || !w->saver->WriteAnimFrame ||
        !w->saver->WriteAnimFrame(w->saverStream, &frame, uint32_t(w->format)))
        return ERR_SAVEANIM;
    return ERR_NONE;
}

// One frame of the writer's size.
ErrorCode WriteFrame(AnimWriter* w, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha,
                    const AnimFrameOptions& o) {
    // Pixels are read from 0,0 over the writer's full size, so callers must pass planes of exactly
    // that size. Plug-in streams branch off first because they may take alpha and true colour.
    if (w->saverStream) return WriteSaverFrame(w, bitmap, mask, alpha, o);
    const int64_t key = o.transparency == kNoKeyColour ? -1 : int64_t(o.transparency & 0xFFFFFF);
    std::unique_ptr<uint32_t, FreeDeleter> pixels(
        gfx::BitmapToARGB(bitmap, 0, 0, w->width, w->height, key == -1 ? nullptr : mask, key == -1 ? nullptr : alpha,
                          key, false, gfx::kLockRead));
    if (!pixels) return ERR_LOCKBMAP;
    // AVI takes the ARGB words directly, with no palette step. The frame's delay is not passed on,
    // because the rate was fixed by options.fps when the file was opened.
    if (w->avi) return WriteAVIFrame(w->avi, pixels.get(), w->width, w->height);
    size_t n = 0;
    if (!CheckedMul(size_t(w->width), size_t(w->height), &n)) return ERR_MEM;
    std::unique_ptr<uint8_t, FreeDeleter> indices(static_cast<uint8_t*>(std::malloc(n)));
    if (!indices) return ERR_MEM;
    uint32_t palette[256] = {};
    int32_t count = o.colours, transparentIndex = -1;
    if (gfx::QuantizeColors({.pixels = reinterpret_cast<const uint8_t*>(pixels.get()), .format = 10, .bytesPerPixel = 4,
                             .width = w->width, .height = w->height, .modulo = uint32_t(w->width),
                             .indices = indices.get(), .palette = palette, .count = &count, .transparentColor = key,
                             .dither = o.dither, .transparentIndex = &transparentIndex}))
        return ERR_MEM;
    // The transparent index is passed only when a key colour is set, and optimizing is requested
    // only when none is, so the two never reach the GIF writer together.
    return image::WriteGIFFrame(w->gif, indices.get(), w->width, w->height, o.delay, palette, count,
                                key != -1 ? transparentIndex : -1, o.optimize && key == -1, false);
}

}  // namespace

struct AnimStream {
    // Must stay the first member: the list links headers, and the code casts a header pointer
    // straight back to the stream.
    kernel::ObjectHeader header;  // type 52
    int32_t width = 0, height = 0;
    int32_t format = 0;
    // Kept from opening so that each later frame's options can be checked against it.
    bool useAlpha = false;
    AnimWriter writer;
    AnimStream* Next() const { return reinterpret_cast<AnimStream*>(header.next); }
};

namespace {

// One per process: anim streams are the script's objects, and the player runs one script.
kernel::ObjectHeader* g_streams = nullptr;

}  // namespace

// The list is created on first use, and callers get a reference to that one list, so whatever the
// plug-in host adds is seen by the next open.
std::vector<AnimSaverPlugin*>& AnimSaverPlugins() {
    static std::vector<AnimSaverPlugin*> list;
    return list;
}

// The upper limit of 256 matches the palette arrays and the one-byte indices used when frames are
// written. An alpha channel and a transparent colour exclude each other.
ErrorCode CheckAnimSaveOptions(const AnimSaveOptions& save, const AnimFrameOptions& frame) {
    if (frame.colours < 2 || frame.colours > 256) return ERR_WRONGUSAGE;
    if (save.useAlpha && frame.transparency != kNoKeyColour) return ERR_MASKNALPHA;
    return ERR_NONE;
}

ErrorCode SaveAnimObject(AnimObject* anim, const char* fileName, int32_t format, const AnimSaveOptions& save,
                        const AnimFrameOptions& frameOptions) {
    if (ErrorCode err = CheckAnimSaveOptions(save, frameOptions)) return err;
    AnimWriter writer;
    if (ErrorCode err = OpenWriter(fileName, format, anim->width, anim->height, save, &writer)) return err;
    ErrorCode err = ERR_NONE;
    // The file has the anim's own size, so frames need no clipping. The first error ends the loop;
    // an anim without frames skips it and the writer is closed as complete.
    for (int32_t i = 0; i < anim->frameCount && !err; i++) {
        FramePlanes planes;
        err = GetAnimFrameBitmaps(anim, i, false, false, &planes);
        if (err) break;
        AnimFrameOptions o = frameOptions;
        // The delay comes from the anim frame by frame and overrides the caller's; the other frame
        // options apply unchanged throughout.
        o.delay = GetAnimFrameDelay(anim, i);
        err = WriteFrame(&writer, planes.bitmap, planes.mask, planes.alpha, o);
        FreeFramePlanes(&planes);
    }
    const ErrorCode closed = CloseWriter(&writer, err == ERR_NONE);
    // An error from reading or writing a frame takes precedence over the result of closing.
    return err ? err : closed;
}

ErrorCode RegisterAnimStreamList() { return kernel::RegisterObjectList(&g_streams); }

ErrorCode FindAnimStream(const kernel::ObjectID* id, AnimStream** out) {
    kernel::ObjectHeader* found = nullptr;
    const ErrorCode err = kernel::FindObjectInList(&g_streams, kernel::OBJ_ANIMSTREAM, id, 0, ERR_FINDANIMSTREAM,
                                                   nullptr, &found);
    *out = reinterpret_cast<AnimStream*>(found);
    return err;
}

void GetAnimStreamSize(const AnimStream* stream, int32_t* width, int32_t* height) {
    *width = stream->width;
    *height = stream->height;
}

// A non-null id->handle on entry asks for an anonymous stream and receives its pointer; with null,
// the stream is registered under the number id->id. In that case an open stream with the same
// number is finished before the new file is opened, so it is gone even if opening then fails.
ErrorCode BeginAnimStream(kernel::ObjectID* id, const char* fileName, int32_t width, int32_t height, int32_t format,
                         const AnimSaveOptions& options) {
    if (!fileName || !*fileName || width < 1 || height < 1) return ERR_WRONGUSAGE;
    if (!id->handle) {
        AnimStream* old = nullptr;
        // The new stream takes the number whatever closing the old file answers.
        if (!FindAnimStream(id, &old)) (void)FinishAnimStream(id);
    }
    AnimStream* stream = new (std::nothrow) AnimStream;
    if (!stream) return ERR_MEM;
    // The stream is linked into the list only after its file is open, so a failure here has just
    // the record to delete.
    if (ErrorCode err = OpenWriter(fileName, format, width, height, options, &stream->writer)) {
        delete stream;
        return err;
    }
    stream->width = width;
    stream->height = height;
    stream->format = format;
    stream->useAlpha = options.useAlpha;
    kernel::SetObjectIdentity(&stream->header, kernel::OBJ_ANIMSTREAM, id->handle ? 0 : id->id);
    if (id->handle) id->handle = stream;
    kernel::LinkObject(&g_streams, &stream->header);
    return ERR_NONE;
}

// Writes a picture of any size at any position by clipping it into a frame of the stream's size.
// An error leaves the stream open, so it must still be finished.
ErrorCode WriteAnimStreamFrame(AnimStream* stream, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask,
                              gfx::BitmapHandle* alpha, int32_t width, int32_t height, int32_t x, int32_t y,
                              const AnimFrameOptions& options) {
    AnimSaveOptions save;
    save.useAlpha = stream->useAlpha;
    if (ErrorCode err = CheckAnimSaveOptions(save, options)) return err;
    if (width == stream->width && height == stream->height && x == 0 && y == 0)
        return WriteFrame(&stream->writer, bitmap, mask, alpha, options);
    // A frame of the stream's size with the picture clipped into it.
    const int32_t w = stream->width, h = stream->height;
    gfx::BitmapHandle* frame = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (!frame) return ERR_BITMAP;
    // Parts the picture doesn't cover get the transparent colour, or 0 when none is set.
    const uint32_t fill = options.transparency == kNoKeyColour ? 0 : options.transparency;
    gfx::FillBitmapRect(frame, 0, 0, w, h, fill);
    gfx::BitmapHandle *frameMask = nullptr, *frameAlpha = nullptr;
    ErrorCode err = ERR_NONE;
    // Alpha wins over the mask when both are given, so at most one extra plane is made.
    if (alpha) {
        frameAlpha = gfx::AllocAlphaChannel(w, h, true, nullptr, 0);
        if (!frameAlpha) err = ERR_ALLOCALPHA;
    } else if (mask) {
        frameMask = gfx::AllocMask(frame, w, h, true, nullptr, 0);
        if (!frameMask) err = ERR_ALLOCMASK;
    }
    if (!err) {
        // Clips the picture to the frame. With a stream 100 wide and a picture 50 wide, x = -20
        // gives sx 20, dx 0, cw 30, and x = 80 gives sx 0, dx 80, cw 20. The sums below are made
        // in 64 bits so that a large x can't overflow them.
        int32_t sx = 0, sy = 0, dx = x, dy = y, cw = width, ch = height;
        if (dx < 0) {
            sx = -dx;
            cw += dx;
            dx = 0;
        }
        if (dy < 0) {
            sy = -dy;
            ch += dy;
            dy = 0;
        }
        if (int64_t{dx} + cw > w) cw = w - dx;
        if (int64_t{dy} + ch > h) ch = h - dy;
        // A picture wholly outside copies nothing, but the background frame is still written and
        // counts as a frame.
        if (cw > 0 && ch > 0) {
            if (alpha) {
                gfx::BlitBitmap(bitmap, sx, sy, frame, dx, dy, cw, ch);
                gfx::BlitAlphaPlane(alpha, sx, sy, frameAlpha, dx, dy, cw, ch, 0, 0);
            } else if (mask) {
                gfx::BlitBitmapMasked(bitmap, sx, sy, frame, dx, dy, cw, ch, mask);
                gfx::BlitMaskToMask(mask, sx, sy, frameMask, dx, dy, cw, ch, gfx::MASKVANILLACOPY, nullptr, 0);
            } else {
                gfx::BlitBitmap(bitmap, sx, sy, frame, dx, dy, cw, ch);
            }
        }
        err = WriteFrame(&stream->writer, frame, frameMask, frameAlpha, options);
    }
    gfx::FreeColorBitmap(frame);
    gfx::FreeMask(frameMask);
    gfx::FreeAlphaChannel(frameAlpha);
    return err;
}

// Unlinks the stream before closing it and deletes it whatever closing returns, so its pointer and
// number are invalid after an error from the close too.
ErrorCode FinishAnimStream(const kernel::ObjectID* id) {
    AnimStream* stream = nullptr;
    if (ErrorCode err = FindAnimStream(id, &stream)) return err;
    kernel::UnlinkObject(&g_streams, &stream->header);
    const ErrorCode err = CloseWriter(&stream->writer);
    delete stream;
    return err;
}

void FreeAllAnimStreams() {
    while (g_streams) {
        AnimStream* s = reinterpret_cast<AnimStream*>(g_streams);
        // The head moves on before the delete, because the link to the next stream lies inside the
        // one being freed.
        g_streams = s->header.next;
        (void)CloseWriter(&s->writer);  // library close: a stream the script left open ends as far as it got
        delete s;
    }
    kernel::ForgetObjectList(&g_streams);
}

}  // namespace tb::anim
