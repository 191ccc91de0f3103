/*
 * Puts bitmap pixels and simple shapes on X windows and copies screen contents into bitmaps.
 * PresentBitmap locks a bitmap and passes its pixels to PresentPixels, which clips them and picks
 * a route: blending with the window's alpha, a shared-memory image, a copy through the
 * connection's shared bounce buffer, or XPutImage. AllocPresentablePixels records its segments in
 * gShared, where SharedInfoFor later finds them by address and attaches them to a connection.
 * Drawing is bracketed by BuildVideoClipRegion and ReleaseVideoClipRegion, which set and clear the
 * clip on the window's graphics context.
 */
#include "platform/x11/present.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "gfx/bitmap_lock.h"
#include "platform/x11/connection.h"
#include "platform/wake_pipe.h"
#include "platform/x11/window.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform {

namespace {

// One connection's attachment of a segment. The info is kept because detaching needs the same
// server-side id that attaching filled in.
struct Attachment {
    Display* display;
    XShmSegmentInfo info;
};

// A System V segment mapped into this process. The attachments list grows when a connection first
// presents from the segment, and shrinks when that connection is forgotten.
struct SharedSegment {
    uint8_t* addr = nullptr;
    size_t size = 0;
    int shmid = -1;
    std::vector<Attachment> attachments;
};

// What presenting counted, and the shared-memory segments attached to the
// connections.
struct SharedPresent {
    PresentCounts counts;
    std::mutex segmentsMutex;
    std::vector<std::unique_ptr<SharedSegment>> segments;
};
// One per process: the shared-memory segments serve every connection of the player.
SharedPresent gShared;

// The connection's attachment of the segment holding [p, p + bytes), made on
// first use; null when the memory is not shared or the server cannot use it.
XShmSegmentInfo* SharedInfoFor(DisplayConnection* c, const uint8_t* p, size_t bytes) {
    const X11Ext& ext = X11Extensions();
    // shmState is 0 until the server has been asked, 1 when shared memory works and 2 when it does
    // not. State 2 is final in this function, so a failed connection costs no further round trips.
    if (!ext.shm.loaded || c->shmState == 2) return nullptr;
    std::lock_guard<std::mutex> lock(gShared.segmentsMutex);
    SharedSegment* seg = nullptr;
    // Testing bytes against the size first keeps size - bytes from wrapping. Example: with size
    // 4096 and bytes 1024, p may lie at most 3072 past addr.
    for (auto& s : gShared.segments)
        if (p >= s->addr && bytes <= s->size && p - s->addr <= static_cast<ptrdiff_t>(s->size - bytes))
            seg = s.get();
    if (!seg) return nullptr;
    if (c->shmState == 0) c->shmState = ext.shm.QueryExtension(c->display) ? 1 : 2;
    if (c->shmState != 1) return nullptr;
    // The returned pointer leads into the attachments vector, so it holds only until that vector
    // changes.
    for (Attachment& a : seg->attachments)
        if (a.display == c->display) return &a.info;
    Attachment a{c->display, {}};
    a.info.shmid = seg->shmid;
    a.info.shmaddr = reinterpret_cast<char*>(seg->addr);
    // The server only reads pixels from the segment, so it needs no write access.
    a.info.readOnly = True;
    // A remote server accepts the request but cannot attach: BadAccess.
    X11ErrorTrap trap(c->display);
    ext.shm.Attach(c->display, &a.info);
    // One refused attach marks the whole connection as unable, and later presents go straight to
    // the socket route.
    if (!trap.Check()) {
        c->shmState = 2;
        return nullptr;
    }
    seg->attachments.push_back(a);
    return &seg->attachments.back().info;
}

// Nothing is presented while the window is being dragged or sized. d must not be null, but its
// window record may be.
bool Presentable(const PlatformDisplay* d, const WindowDescription& w) {
    const X11WindowRecord* rec = d->window;
    return w.state == 1 && rec && rec->display && rec->window && !rec->dragging && !rec->sizing;
}

// A rectangle of 32-bit pixels for a translucent window.
struct TranslucentRequest {
    const PixelView* src = nullptr;
    int32_t srcX = 0, srcY = 0;
    int32_t winX = 0, winY = 0;  // where it goes in the window
    int32_t w = 0, h = 0;
    int32_t bufW = 0, bufH = 0;  // the compose buffer (the window's size)
    int32_t screenFormat = 10;   // 10: alpha after the colour bytes; otherwise before them
};

// Premultiplies the rectangle into the compose buffer (same coordinates as
// the window) and returns the clipped rectangle in window coordinates.
bool ComposeTranslucent(X11WindowRecord* rec, const TranslucentRequest& req, XRectangle* out) {
    const PixelView& src = *req.src;
    const int32_t bufW = req.bufW, bufH = req.bufH, screenFormat = req.screenFormat;
    // Cutting off the left or top edge moves the source start by the same amount. Example: winX =
    // -5 with w = 20 becomes winX = 0, w = 15 and srcX 5 higher.
    int32_t srcX = req.srcX, srcY = req.srcY, winX = req.winX, winY = req.winY, w = req.w, h = req.h;
    // Clip to the buffers (the window's size).
    if (winX < 0) { srcX -= winX; w += winX; winX = 0; }
    if (winY < 0) { srcY -= winY; h += winY; winY = 0; }
    w = std::min(w, bufW - winX);
    h = std::min(h, bufH - winY);
    // An empty rectangle or a missing compose buffer returns false and leaves *out untouched, so
    // the caller must not send anything.
    if (w <= 0 || h <= 0 || rec->composeBuffer.empty()) return false;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* s = src.pixels + (static_cast<size_t>(srcY + j) * src.modulo + srcX) * 4;
        // Alpha comes from the window's own alpha copy, one byte per pixel with its own stride.
        // The fourth byte of the source pixel is not read.
        const uint8_t* alpha = rec->alphaCopy.data() + static_cast<size_t>(winY + j) * rec->alphaStride + winX;
        auto* d = reinterpret_cast<uint8_t*>(rec->composeBuffer.data() +
                                             static_cast<size_t>(winY + j) * bufW + winX);
        for (int32_t i = 0; i < w; ++i, s += 4, d += 4) {
            const uint32_t a = alpha[i];
            if (screenFormat == 10) {
                // Colours are scaled by alpha because the window's pixels are premultiplied.
                // Example: 200 at alpha 128 gives 200 * 128 / 255 = 100.
                d[0] = static_cast<uint8_t>(s[0] * a / 255);
                d[1] = static_cast<uint8_t>(s[1] * a / 255);
                d[2] = static_cast<uint8_t>(s[2] * a / 255);
                d[3] = static_cast<uint8_t>(a);
            } else {
                d[0] = static_cast<uint8_t>(a);
                d[1] = static_cast<uint8_t>(s[0] * a / 255);
                d[2] = static_cast<uint8_t>(s[1] * a / 255);
                d[3] = static_cast<uint8_t>(s[2] * a / 255);
            }
        }
    }
    *out = XRectangle{static_cast<short>(winX), static_cast<short>(winY),
                      static_cast<unsigned short>(w), static_cast<unsigned short>(h)};
    return true;
}

// Sends part of an image to the window with the video clip in place. A null shm selects the socket
// route; otherwise the image data must lie inside the attached segment.
void PutOnWindow(PlatformDisplay* d, XImage* image, XShmSegmentInfo* shm, int32_t srcX,
                 int32_t srcY, int32_t dstX, int32_t dstY, int32_t w, int32_t h, uint32_t flags) {
    X11WindowRecord* rec = d->window;
    Region clip = BuildVideoClipRegion(d, flags);
    if (shm) {
        // XShmPutImage takes the segment info from obdata, so this must be set before the call.
        // Callers clear it again before destroying the image.
        image->obdata = reinterpret_cast<char*>(shm);
        X11Extensions().shm.PutImage(rec->display, rec->window, rec->gc, image, srcX, srcY, dstX,
                                     dstY, w, h, False);
        // The caller draws into the pixels again as soon as we return, and
        // the server reads them only when it processes the request.
        XSync(rec->display, False);
    } else {
        XPutImage(rec->display, rec->window, rec->gc, image, srcX, srcY, dstX, dstY, w, h);
        // A flush is enough here, because XPutImage has already copied the pixels out of the
        // caller's memory.
        XFlush(rec->display);
    }
    ReleaseVideoClipRegion(d, clip);
}

// Rectangles at least this large are copied into a shared buffer and sent
// with MIT-SHM; below it XPutImage through the socket costs less than the
// extra round trip.
constexpr int64_t kBounceMinPixels = 16384;

// True means the rectangle is dealt with, also when clipping leaves nothing of it. False means
// nothing was drawn and the caller must use XPutImage.
bool PresentThroughBounce(PlatformDisplay* d, const PixelView& src, int32_t srcX, int32_t srcY,
                          int32_t winX, int32_t winY, int32_t w, int32_t h, uint32_t flags) {
    X11WindowRecord* rec = d->window;
    DisplayConnection* c = rec->connection;
    if (!X11Extensions().shm.loaded || c->shmState == 2) return false;
    // Clip the source rectangle to the bitmap.
    if (srcX < 0) { winX -= srcX; w += srcX; srcX = 0; }
    // Moving the source start also moves the window position, so the remaining pixels still land
    // where they belong.
    if (srcY < 0) { winY -= srcY; h += srcY; srcY = 0; }
    w = std::min(w, src.width - srcX);
    h = std::min(h, src.height - srcY);
    if (w <= 0 || h <= 0) return true;
    const uint32_t bpp = src.bytesPerPixel;
    // Rows padded to 32 bits, as the server expects of a shared image.
    const size_t rowPixels = bpp == 2 ? (static_cast<size_t>(w) + 1) & ~size_t{1} : static_cast<size_t>(w);
    // Example: 5 pixels of 2 bytes become (5 + 1) & ~1 = 6 pixels, a stride of 12 bytes. Rows of
    // 4-byte pixels are aligned already.
    const size_t stride = rowPixels * bpp;
    const size_t bytes = stride * static_cast<size_t>(h);
    // The bounce buffer belongs to the connection and only grows, so smaller presents reuse it.
    // The size drops to 0 when allocation fails, which makes the next call try again.
    if (c->shmBounceSize < bytes) {
        if (c->shmBounce) FreePresentablePixels(c->shmBounce);
        c->shmBounce = AllocPresentablePixels(bytes);
        c->shmBounceSize = c->shmBounce ? bytes : 0;
        if (!c->shmBounce) return false;
    }
    // AllocPresentablePixels may have fallen back to ordinary memory. No segment matches then, and
    // the present falls through to XPutImage.
    XShmSegmentInfo* shm = SharedInfoFor(c, static_cast<uint8_t*>(c->shmBounce), bytes);
    if (!shm) return false;
    auto* out = static_cast<uint8_t*>(c->shmBounce);
    for (int32_t j = 0; j < h; ++j)
        std::memcpy(out + static_cast<size_t>(j) * stride,
                    src.pixels + (static_cast<size_t>(srcY + j) * src.modulo + srcX) * bpp,
                    static_cast<size_t>(w) * bpp);
    XImage* image = XCreateImage(rec->display, rec->visual, bpp == 2 ? 16 : 24, ZPixmap, 0,
                                 static_cast<char*>(c->shmBounce), static_cast<unsigned>(rowPixels),
                                 static_cast<unsigned>(h), bpp == 2 ? 16 : 32, static_cast<int>(stride));
    if (!image) return false;
    // The copy starts at the buffer's origin, hence source 0, 0. PutOnWindow waits for the server,
    // so the buffer may be overwritten on the next call.
    PutOnWindow(d, image, shm, 0, 0, winX, winY, w, h, flags);
    ++gShared.counts.bounce;
    // XDestroyImage frees data and obdata if they are set, but the buffer belongs to the
    // connection and the info to the segment.
    image->data = nullptr;
    image->obdata = nullptr;
    XDestroyImage(image);
    return true;
}

}  // namespace

// Source coordinates are in the bitmap and dstX, dstY in the display; the window's drawing offset
// is added after clipping. Returns silently when the window cannot be presented to or no pixels
// remain.
void PresentPixels(const PixelView& src, int32_t srcX, int32_t srcY, PlatformDisplay* d,
                   int32_t dstX, int32_t dstY, int32_t width, int32_t height, uint32_t flags) {
    const WindowDescription w = Described(d);
    if (!Presentable(d, w) || !src.pixels) return;
    // Keep the source rectangle inside the bitmap: the server refuses a
    // shared image read past its end.
    if (srcX < 0) { dstX -= srcX; width += srcX; srcX = 0; }
    if (srcY < 0) { dstY -= srcY; height += srcY; srcY = 0; }
    width = std::min(width, src.width - srcX);
    height = std::min(height, src.height - srcY);
    if (width <= 0 || height <= 0) return;
    X11WindowRecord* rec = d->window;
    const int32_t winX = dstX + w.offsetX, winY = dstY + w.offsetY;

    // A window with an alpha copy takes the blending route only, and that route accepts 4-byte
    // pixels alone.
    if (!rec->alphaCopy.empty()) {
        if (src.bytesPerPixel != 4) return;
        XRectangle r;
        // Without an alpha stride the width becomes 0, so ComposeTranslucent clips everything away
        // and returns false.
        const int32_t bufW = static_cast<int32_t>(rec->alphaStride ? w.width : 0);
        const int32_t format = rec->connection ? rec->connection->pixelFormat : 10;
        if (!ComposeTranslucent(rec,
                                {.src = &src, .srcX = srcX, .srcY = srcY, .winX = winX, .winY = winY, .w = width,
                                 .h = height, .bufW = bufW, .bufH = w.height, .screenFormat = format},
                                &r))
            return;
        // The image wraps the whole compose buffer, which has the window's size. The same r.x, r.y
        // therefore serve as source and destination, and only the changed rectangle is sent.
        XImage* image = XCreateImage(rec->display, rec->visual, 32, ZPixmap, 0,
                                     reinterpret_cast<char*>(rec->composeBuffer.data()), bufW,
                                     w.height, 32, bufW * 4);
        if (!image) return;
        PutOnWindow(d, image, nullptr, r.x, r.y, r.x, r.y, r.width, r.height, flags);
        image->data = nullptr;
        XDestroyImage(image);
        return;
    }

    const bool two = src.bytesPerPixel == 2;
    const int depth = two ? 16 : 24;
    const int pad = two ? 16 : 32;
    const int bytesPerLine = static_cast<int>(src.modulo * src.bytesPerPixel);
    XShmSegmentInfo* shm = nullptr;
    int imageWidth = src.width;
    // A shared image's rows are padded to 32 bits by the server, so other strides cannot be
    // described to it. Example: 101 pixels of 2 bytes make 202 bytes, not a multiple of 4, and are
    // not sent directly.
    if (rec->connection && bytesPerLine % 4 == 0) {
        // The server derives the shared image's stride from its width.
        const size_t bytes = static_cast<size_t>(bytesPerLine) * src.height;
        shm = SharedInfoFor(rec->connection, src.pixels, bytes);
        // Giving the row length in pixels as the image width makes the server's stride equal the
        // bitmap's, including unused pixels at the row ends.
        if (shm) imageWidth = static_cast<int>(src.modulo);
    }
    // Only pixels outside a usable segment get here. Example: 128 x 128 is 16384 pixels and tries
    // the bounce buffer, while 127 x 128 is 16256 and goes through the socket.
    if (!shm && rec->connection &&
        static_cast<int64_t>(width) * height >= kBounceMinPixels &&
        PresentThroughBounce(d, src, srcX, srcY, winX, winY, width, height, flags))
        return;
    XImage* image = XCreateImage(rec->display, rec->visual, depth, ZPixmap, 0,
                                 reinterpret_cast<char*>(src.pixels), imageWidth, src.height,
                                 pad, bytesPerLine);
    if (!image) return;
    PutOnWindow(d, image, shm, srcX, srcY, winX, winY, width, height, flags);
    // Counts one direct present by route; the bounce route counts itself, and translucent presents
    // are not counted.
    ++(shm ? gShared.counts.shared : gShared.counts.putImage);
    image->data = nullptr;  // the pixels belong to the bitmap
    image->obdata = nullptr;
    XDestroyImage(image);
}

PresentCounts GetPresentCounts() { return gShared.counts; }

void PresentBitmap(PlatformDisplay* d, const PresentRequest& r) {
    // Checked before locking, so a bitmap is not locked for a window that cannot show it.
    if (!r.source || !Presentable(d, Described(d))) return;
    gfx::BitmapLock lock(r.source, gfx::kLockRead);
    if (!lock) return;
    const gfx::LockInfo& li = lock.info();
    PixelView view{li.pixels, li.bytesPerPixel, li.modulo, li.width, li.height, li.format};
    // The lock is held until PresentPixels returns, by which time the server or Xlib has taken the
    // pixels. Flag 0x20 makes BuildVideoClipRegion set no clip.
    PresentPixels(view, r.sx, r.sy, d, r.dx, r.dy, r.width, r.height, r.keepVideoAreas ? 0x20u : 0u);
}

gfx::BitmapHandle* OSGrabDesktop(PlatformDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    return OSGrabDesktopOn(d, nullptr, x, y, w, h);
}

// Returns a new bitmap that the caller must free, or null when the size is not positive or the
// grab fails.
gfx::BitmapHandle* OSGrabDesktopOn(PlatformDisplay* d, const char* server, int32_t x, int32_t y, int32_t w,
                                   int32_t h) {
    if (w <= 0 || h <= 0) return nullptr;
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (!bm) return nullptr;
    bool ok = false;
    {
        // The inner block ends the lock before the bitmap is freed on failure or handed to the
        // caller.
        gfx::BitmapLock lock(bm);
        if (lock) {
            const gfx::LockInfo& li = lock.info();
            PixelView view{li.pixels, li.bytesPerPixel, li.modulo, li.width, li.height, li.format};
            ok = GrabDesktopInto(d, x, y, w, h, view, server);
        }
    }
    if (!ok) {
        gfx::FreeColorBitmap(bm);
        return nullptr;
    }
    return bm;
}

// Returns zeroed memory, from a shared segment if possible and from calloc otherwise.
// FreePresentablePixels must release it in both cases, since it can tell them apart by the segment
// list.
void* AllocPresentablePixels(size_t bytes) {
    if (bytes == 0) return nullptr;
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id >= 0) {
        void* addr = shmat(id, nullptr, 0);
        // Marked for removal at once: the segment lives while it is attached
        // here or in a server, and vanishes when the process ends.
        shmctl(id, IPC_RMID, nullptr);
        // shmat reports failure as address -1, not as null.
        if (addr != reinterpret_cast<void*>(-1)) {
            try {
                auto seg = std::make_unique<SharedSegment>();
                seg->addr = static_cast<uint8_t*>(addr);
                seg->size = bytes;
                seg->shmid = id;
                std::lock_guard<std::mutex> lock(gShared.segmentsMutex);
                gShared.segments.push_back(std::move(seg));
                return addr;
            } catch (...) {
                // Recording the segment ran out of memory. Detaching the only mapping destroys it,
                // as it is already marked for removal, and calloc gets its turn.
                shmdt(addr);
            }
        }
    }
    return std::calloc(1, bytes);  // zero, as a new segment is
}

// Needs the exact address that AllocPresentablePixels returned; a pointer into the middle matches
// no segment and would go to free.
void FreePresentablePixels(void* memory) {
    if (!memory) return;
    std::unique_ptr<SharedSegment> seg;
    {
        std::lock_guard<std::mutex> lock(gShared.segmentsMutex);
        auto it = std::find_if(gShared.segments.begin(), gShared.segments.end(),
                               [&](const auto& s) { return s->addr == memory; });
        if (it != gShared.segments.end()) {
            // Taking the segment out of the list under the lock stops SharedInfoFor from finding
            // it, so the slow detaching can run unlocked.
            seg = std::move(*it);
            gShared.segments.erase(it);
        }
    }
    if (!seg) {
        std::free(memory);
        return;
    }
    for (Attachment& a : seg->attachments) {
        X11Extensions().shm.Detach(a.display, &a.info);
        // Waits until the server has handled the detach before the memory is unmapped here. The
        // connection must still be open, so closed ones have to be dropped with
        // ForgetSharedSegments first.
        XSync(a.display, False);
    }
    shmdt(seg->addr);
}

// Drops the records without sending a detach, as the server releases a client's attachments when
// its connection closes. Otherwise FreePresentablePixels would later use a closed Display.
void ForgetSharedSegments(Display* display) {
    std::lock_guard<std::mutex> lock(gShared.segmentsMutex);
    for (auto& s : gShared.segments)
        std::erase_if(s->attachments, [&](const Attachment& a) { return a.display == display; });
}

// Returns the region now set on the window's graphics context, or null when no clip was set. The
// result goes to ReleaseVideoClipRegion after drawing. When videos exist, d must have a window
// record.
Region BuildVideoClipRegion(PlatformDisplay* d, uint32_t flags) {
    if (flags & 0x20) return nullptr;
    std::vector<VideoPlacement> videos;
    ListVideos(videos);
    if (videos.empty()) return nullptr;
    const WindowDescription w = Described(d);
    Region clip = XCreateRegion();
    // The region starts as the whole window, and a video area inside it is cut out by
    // exclusive-or. Example: a 40 x 40 video in a 100 x 100 window leaves everything but that
    // square drawable.
    XRectangle all{0, 0, static_cast<unsigned short>(w.width), static_cast<unsigned short>(w.height)};
    XUnionRectWithRegion(&all, clip, clip);
    bool applied = false;
    for (const VideoPlacement& v : videos) {
        // Layer videos, videos on other displays and kinds outside 1 to 4 leave the clip
        // unchanged.
        if (v.kind < 1 || v.kind > 4 || v.display != d || v.asLayer) continue;
        Region one = XCreateRegion();
        XRectangle r{static_cast<short>(v.x + w.offsetX), static_cast<short>(v.y + w.offsetY),
                     static_cast<unsigned short>(v.w), static_cast<unsigned short>(v.h)};
        XUnionRectWithRegion(&r, one, one);
        XXorRegion(clip, one, clip);
        XDestroyRegion(one);
        applied = true;
    }
    // No video concerned this display, so the context keeps drawing without a clip.
    if (!applied) {
        XDestroyRegion(clip);
        return nullptr;
    }
    XSetRegion(d->window->display, d->window->gc, clip);
    return clip;
}

void ReleaseVideoClipRegion(PlatformDisplay* d, Region region) {
    if (!region) return;
    // The context is shared by the window's drawing calls, so a clip left behind would also cut
    // later ones.
    XSetClipMask(d->window->display, d->window->gc, None);
    XDestroyRegion(region);
}

void SetGCForeground(X11WindowRecord* rec, uint32_t colour) {
    XGCValues v{};
    const int32_t format = rec->connection ? rec->connection->pixelFormat : 10;
    // For ARGB32 the alpha byte is simply removed, so 0xFF336699 becomes 0x336699. Other formats
    // are converted to the screen's pixel layout, with 10 assumed when there is no connection.
    v.foreground = format == gfx::ARGB32 ? colour & 0xFFFFFF
                                         : gfx::ARGBToPixel(colour, static_cast<uint32_t>(format), false);
    XChangeGC(rec->display, rec->gc, GCForeground, &v);
}

namespace {

// Draws with the window's drawing offset (ox, oy) at hand.
template <typename Draw>
void DrawDirect(PlatformDisplay* d, uint32_t colour, Draw draw) {
    X11WindowRecord* rec = d->window;
    const WindowDescription w = Described(d);
    // Unlike Presentable, this still lets shapes be drawn while the window is dragged or sized.
    if (w.state != 1 || !rec || !rec->display || !rec->window) return;
    // Flags of 0 keep shapes out of video areas. The clip must be set before draw runs and
    // released after it.
    Region clip = BuildVideoClipRegion(d, 0);
    SetGCForeground(rec, colour);
    draw(rec, w.offsetX, w.offsetY);
    XFlush(rec->display);
    ReleaseVideoClipRegion(d, clip);
}

}  // namespace

void X11FillRect(PlatformDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    // The sizes are cast to unsigned below, where a negative one would turn into a huge rectangle.
    if (w <= 0 || h <= 0) return;
    DrawDirect(d, colour, [&](X11WindowRecord* rec, int32_t ox, int32_t oy) {
        XFillRectangle(rec->display, rec->window, rec->gc, x + ox, y + oy,
                       static_cast<unsigned>(w), static_cast<unsigned>(h));
    });
}

void X11DrawPoint(PlatformDisplay* d, int32_t x, int32_t y, uint32_t colour) {
    DrawDirect(d, colour, [&](X11WindowRecord* rec, int32_t ox, int32_t oy) {
        XDrawPoint(rec->display, rec->window, rec->gc, x + ox, y + oy);
    });
}

void X11DrawLine(PlatformDisplay* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 uint32_t colour) {
    DrawDirect(d, colour, [&](X11WindowRecord* rec, int32_t ox, int32_t oy) {
        XDrawLine(rec->display, rec->window, rec->gc, x1 + ox, y1 + oy, x2 + ox, y2 + oy);
    });
}

// Copies a screen rectangle into dst and returns true only if pixels were fetched. Parts outside
// the screen are not written, so dst keeps its earlier contents there.
bool GrabDesktopInto(PlatformDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h,
                     const PixelView& dst, const char* server) {
    Display* dpy = nullptr;
    bool privateConnection = false;
    // With a display adapter loaded, a private connection to the default display is opened, and
    // server is ignored. Otherwise the connection comes from OpenDisplayConnection and is left
    // open at the end.
    if (DisplayAdapterLoaded()) {
        dpy = XOpenDisplay(nullptr);
        privateConnection = true;
    } else {
        DisplayConnection* c = nullptr;
        const WindowDescription described = Described(d);
        // A given server name wins over the one of the display; with neither, null is passed.
        if (OpenDisplayConnection(server ? server : d ? described.server : nullptr, &c) != 0) return false;
        dpy = c->display;
    }
    if (!dpy) return false;
    const int screen = DefaultScreen(dpy);
    const bool two = DefaultDepth(dpy, screen) == 16;
    // XGetImage of anything outside the screen is BadMatch: clip first.
    const int32_t sw = DisplayWidth(dpy, screen), sh = DisplayHeight(dpy, screen);
    // Example: x = -10 and w = 100 on a 1920 wide screen give gx = 0 and gw = 90, and the copy
    // starts at column gx - x = 10 of the bitmap.
    int32_t gx = std::max(x, 0), gy = std::max(y, 0);
    int32_t gw = std::min(x + w, sw) - gx, gh = std::min(y + h, sh) - gy;
    gw = std::min(gw, dst.width - (gx - x));
    gh = std::min(gh, dst.height - (gy - y));
    bool ok = false;
    // The bitmap must hold the screen's pixel size (the default format is
    // the screen's once a display is attached).
    if (gw > 0 && gh > 0 && dst.pixels && dst.bytesPerPixel == (two ? 2u : 4u)) {
        XImage* img = XGetImage(dpy, RootWindow(dpy, screen), gx, gy, static_cast<unsigned>(gw),
                                static_cast<unsigned>(gh), AllPlanes, ZPixmap);
        if (img) {
            for (int32_t j = 0; j < gh; ++j) {
                const uint8_t* srow = reinterpret_cast<const uint8_t*>(img->data) +
                                      static_cast<size_t>(j) * img->bytes_per_line;
                // Rows advance by modulo, counted in pixels, and gx - x and gy - y skip the part
                // that lies off the screen.
                uint8_t* drow = dst.pixels + (static_cast<size_t>(gy - y + j) * dst.modulo +
                                              (gx - x)) * dst.bytesPerPixel;
                if (two) {
                    std::copy_n(srow, static_cast<size_t>(gw) * 2, drow);
                    continue;
                }
                const uint32_t* s = reinterpret_cast<const uint32_t*>(srow);
                uint32_t* out = reinterpret_cast<uint32_t*>(drow);
                // Format 10 takes the screen's 32-bit pixels unchanged; other formats are
                // converted pixel by pixel.
                if (dst.format == 10) {
                    std::copy_n(s, gw, out);
                } else {
                    for (int32_t i = 0; i < gw; ++i)
                        out[i] = gfx::ARGBToPixel(s[i], dst.format, false);
                }
            }
            XDestroyImage(img);
            ok = true;
        }
    }
    if (privateConnection) XCloseDisplay(dpy);
    return ok;
}

}  // namespace tb::platform
