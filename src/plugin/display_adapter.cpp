// Display and requester adapters installed by plug-ins, and the glue that
// turns ARGB pixels into a display adapter's own (video) bitmaps.

#include "plugin/display_adapter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "scene/records/display.h"
#include "events/intervals.h"
#include "scene/requesters/adapter_requests.h"
#include "scene/present/screen.h"
#include "gfx/adapter.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "kernel/applet_version.h"
#include "common/error_codes.h"
#include "platform/wake_pipe.h"
#include "plugin/host_api.h"
#include "plugin/event_loop.h"
#include "plugin/host_slots.h"
#include "plugin/plugin_loader.h"

namespace tb::plugin {

namespace {

// The graphics core's view of the installed adapter (its bitmaps) and the
// display library's view (its windows).
// One per process: at most one display adapter plug-in is installed.
gfx::DisplayAdapter gAdapter;
// One per process: the windows side of the one installed adapter.
display::DisplayAdapter gWindows;
// One per process: the plug-in that installed the display adapter.
PluginRecord* gAdapterRecord = nullptr;
// One per process: the plug-in that installed the requesters.
PluginRecord* gRequesterRecord = nullptr;

// Bit 0 of the flags a plug-in passes at install. While the active adapter has it set,
// CheckInstall turns the next one away.
constexpr uint32_t kNotReplaceable = 1;

// The adapter's own AllocVideoBitMap, reached through AllocAdapterBitmap.
tbAllocVideoBitMapFunc gPluginAllocVideo = nullptr;

// The graphics core's request for a video bitmap (a gfx::VideoBitmapSource,
// or none) as the tag list the adapter takes: 6 the display's window, 1 the
// ARGB pixels or the store of the video bitmap to copy (flag 2), then the
// source's width (2) and height (3), the transform (5, six doubles) when
// one is asked for, and the smooth flag (4). A software source is handed
// over as ARGB pixels whose alpha comes from its mask or alpha channel
// (flag 1), else 255.
void* AllocAdapterBitmap(int32_t width, int32_t height, uint32_t flags, uintptr_t* extra, const void* request) {
    if (!gPluginAllocVideo) return nullptr;
    const auto* r = static_cast<const gfx::VideoBitmapSource*>(request);
    // Six tags at most are filled in, so the zeroed seventh entry ends the list. Without a request
    // every entry stays zero and the adapter gets an empty list.
    tbTag tags[7] = {};
    size_t n = 0;
    uint32_t* copy = nullptr;
    bool alphaMerged = false;
    // Declared at this level because tag 5 carries its address into the call below. Four values
    // come from the matrix; elements 4 and 5 stay 0.
    double transform[6] = {};
    if (r) {
        if (r->display)
            if (void* window = static_cast<const display::DisplayRecord*>(r->display)->win.window)
                tags[n++] = {6, reinterpret_cast<uintptr_t>(window)};
        uintptr_t source = 0;
        // The source is already plain ARGB pixels, as BuildARGBBitmap hands them over. They pass
        // through uncopied, and flag 1 is then the requester's to set.
        if (r->preRead) {
            source = reinterpret_cast<uintptr_t>(r->source);
        } else if (auto* bitmap = static_cast<gfx::BitmapHandle*>(const_cast<void*>(r->source))) {
            if (bitmap->video) {
                source = reinterpret_cast<uintptr_t>(bitmap->store);
                // Tag 1 now holds a store instead of a pixel address, and this flag is how the
                // adapter tells the two apart, so both must change together.
                flags |= 2;
            } else {
                copy = gfx::BitmapToARGB(bitmap, 0, 0, r->width, r->height, r->mask, r->alpha, -1, true,
                                         gfx::kLockRead);
                if (!copy) return nullptr;
                source = reinterpret_cast<uintptr_t>(copy);
                if (r->mask || r->alpha) {
                    flags |= 1;
                    alphaMerged = true;
                }
            }
        }
        tags[n++] = {1, source};
        tags[n++] = {2, uintptr_t(uint32_t(r->width))};
        tags[n++] = {3, uintptr_t(uint32_t(r->height))};
        if (r->transform && r->matrix) {
            for (int i = 0; i < 4; ++i) transform[i] = r->matrix[i];
            tags[n++] = {5, reinterpret_cast<uintptr_t>(transform)};
        }
        tags[n++] = {4, r->smooth};
    }
    // The tags point at the temporary pixel copy and at locals of this function. They are valid
    // only for the duration of this call, because the copy is freed right after it.
    void* store = gPluginAllocVideo(width, height, flags, extra, tags);
    std::free(copy);
    // Reports through extra that mask or alpha went into the new bitmap. It is written only on
    // success, so a failed allocation leaves the requester's value alone.
    if (store && alphaMerged && extra) *extra = 1;
    return store;
}

// Shared gate for display and requester adapters. The order of the tests decides which error a
// plug-in sees: applet version, then capability, then whether installing is allowed now, then the
// adapter already active. It changes nothing, so a refused install leaves the active adapter in
// place.
ErrorCode CheckInstall(PluginRecord* record, uint32_t capability, const PluginRecord* active,
                       uint32_t activeFlags) {
    if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
    if (!record || !(record->caps & capability)) return ERR_WRONGUSAGE;
    if (!AdapterInstallAllowed()) return ERR_SETADAPTER;
    // Only the active adapter's flags matter, not those of the newcomer. Active flags 5 (4 and 1)
    // refuse the install, flags 4 let it replace the adapter. A plug-in that set the bit cannot
    // install a second time either.
    if (active && (activeFlags & kNotReplaceable)) return ERR_SETADAPTER;
    return ERR_NONE;
}

// The wake-pipe reader's way into the adapter's event loop while the
// adapter owns it (platform::SetDisplayAdapterEventLoop: this is its
// filler). Called on the reader thread; the entry stays until the adapter
// goes.
uint32_t ForceAdapterEventLoop() {
    // Read once into a local, so the null test and the call use the same pointer.
    const auto force = gWindows.ForceEventLoopIteration;
    return force ? force(0) : 0;
}

}  // namespace

// Works in two stages: mode 0 first builds a tightly packed copy with alpha in the top byte, then
// the pixels go to the graphics core as a pre-read request, which reaches the plug-in through
// AllocAdapterBitmap. The packed copy is temporary and is freed on every path after its
// allocation.
ErrorCode BuildARGBBitmap(const uint32_t* pixels, int64_t keyColour, int32_t width, int32_t height,
                          uint32_t modulo, uint32_t mode, uint32_t flags, gfx::BitmapHandle** out,
                          gfx::BitmapHandle** alpha, int* fallback) {
    (void)flags;
    *out = nullptr;
    if (fallback) *fallback = 0;
    // The modulo counts pixels, not bytes, since it is added to a uint32_t pointer. One smaller
    // than the width would make rows overlap.
    if (!pixels || width <= 0 || height <= 0 || modulo < uint32_t(width)) return ERR_BITMAP;
    size_t count = 0;
    // Guards both the pixel count and the later count * 4. With a 32-bit size_t, 32768 x 32768
    // gives 1073741824 pixels, one more than SIZE_MAX / 4, and is refused although the product
    // itself fits.
    if (__builtin_mul_overflow(size_t(width), size_t(height), &count) || count > SIZE_MAX / 4) return ERR_MEM;
    uint32_t* buffer = nullptr;
    const uint32_t* source = pixels;
    bool alphaBuilt = false;
    gfx::BitmapHandle* alphaIn = alpha ? *alpha : nullptr;
    if (mode == 0) {
        buffer = static_cast<uint32_t*>(std::malloc(count * 4));
        if (!buffer) return ERR_MEM;
        // Lives only inside this block, so it is gone before the channel is freed further down.
        gfx::BitmapLock alphaLock;
        const uint8_t* alphaData = nullptr;
        uint32_t alphaRow = 0;
        // When the lock fails alphaData stays null, and the loop falls back to the key colour or
        // to opaque pixels.
        if (alphaLock.Lock(alphaIn, gfx::kLockRead)) {
            alphaData = alphaLock.pixels();
            alphaRow = alphaLock.rowLength();
        }
        for (int32_t y = 0; y < height; ++y) {
            const uint32_t* row = pixels + size_t(y) * modulo;
            uint32_t* dst = buffer + size_t(y) * size_t(width);
            for (int32_t x = 0; x < width; ++x) {
                // The top byte of the incoming pixel is dropped: in mode 0 alpha comes only from
                // the channel, the key colour or the default.
                const uint32_t rgb = row[x] & 0xFFFFFF;
                uint32_t a = 255;
                // The channel wins over the key colour. Without a channel and with key 0xFF00FF,
                // pixel 0x80FF00FF becomes 0x00FF00FF, while 0x80102030 becomes 0xFF102030. A
                // negative key matches no pixel.
                if (alphaData) a = alphaData[size_t(y) * alphaRow + size_t(x)];
                else if (keyColour >= 0 && rgb == (uint32_t(keyColour) & 0xFFFFFF)) a = 0;
                dst[x] = a << 24 | rgb;
            }
        }
        // Set as soon as a key colour is given, even if no pixel matched it.
        alphaBuilt = alphaData || keyColour >= 0;
        source = buffer;
    }
    // Bit 0 announces meaningful alpha. Mode 0 sets it only when alpha was built above, mode 1
    // leaves it clear, and higher modes set it although their pixels are passed on unchanged.
    const uint32_t videoFlags = gfx::kAllocVideo | ((alphaBuilt || mode > 1) ? 1u : 0u);
    gfx::VideoBitmapSource request;
    request.source = source;
    request.preRead = 1;
    request.width = width;
    request.height = height;
    gfx::BitmapHandle* made = gfx::AllocColorBitmap(width, height, videoFlags, &request);
    // Null in the modes that built no copy, which free accepts. The request still holds the old
    // address, so it must not be used after this point.
    std::free(buffer);
    // A bitmap that did not end up as a video bitmap counts as a failure too and is released here,
    // so the caller never receives one through out.
    if (!made || !gfx::QueryBitmapAttr(made, gfx::kAttrVideo)) {
        if (made) gfx::FreeColorBitmap(made);
        // The alpha channel stays with the caller, who makes a software
        // bitmap from the same pixels and still needs it.
        if (gAdapterRecord && (gAdapterRecord->displayAdapterFlags & 4)) {
            // Success is returned with *out still null, so a caller has to look at *fallback
            // before using the bitmap.
            if (fallback) *fallback = 1;
            return ERR_NONE;
        }
        return ERR_BITMAP;
    }
    // The adapter took the alpha into its bitmap: the channel is done with.
    if (mode == 0 && alphaIn) {
        // Freed only once the video bitmap exists, and only in mode 0, the one mode that reads the
        // channel. Clearing the caller's pointer keeps it from being freed twice.
        gfx::FreeAlphaChannel(alphaIn);
        *alpha = nullptr;
    }
    *out = made;
    return ERR_NONE;
}

// Fills two local tables from the plug-in's entry points, one for bitmaps and one for windows, and
// publishes them at the end. The record is written only after CheckInstall has passed, so a
// refused plug-in keeps its old settings.
ErrorCode SetDisplayAdapterForPlugin(tbPluginRecord* record, uint32_t flags, const tbTag* tags) {
    if (const ErrorCode err = CheckInstall(record, PLUGINCAPS_DISPLAYADAPTER, gAdapterRecord,
                                           gAdapterRecord ? gAdapterRecord->displayAdapterFlags : 0))
        return err;
    record->displayAdapterFlags = flags;
    // Set before the tags are read, so that tag 1 can override it.
    record->displayPixelFormat = 10;
    // The list ends at the first zero tag and may be null. Unknown tags are skipped, and a
    // repeated tag keeps its last value.
    for (const tbTag* t = tags; t && t->tag; ++t) {
        if (t->tag == 1) record->displayPixelFormat = uint32_t(t->value);
        else if (t->tag == 2) record->displayBlitCaps = uint32_t(t->value);
        else if (t->tag == 3) record->videoBitmapFeatures = uint32_t(t->value);
    }
    gfx::DisplayAdapter a;
    a.name = record->modulename;
    a.kind = record->abiKind;
    a.pixelFormat = record->displayPixelFormat;
    a.caps = flags;
    a.drawing = record->displayBlitCaps;
    a.videoFeatures = record->videoBitmapFeatures;
    const PluginRecord* r = record;
    // The type asked for is taken from the field itself, so an entry always matches the slot it is
    // stored in. What has to be kept right by hand is the pairing of field and kDA index.
    a.AllocBitMap = Entry<decltype(a.AllocBitMap)>(r, DisplayEntry(kDAAllocBitMap));
    a.FreeBitMap = Entry<decltype(a.FreeBitMap)>(r, DisplayEntry(kDAFreeBitMap));
    a.LockBitMap = Entry<decltype(a.LockBitMap)>(r, DisplayEntry(kDALockBitMap));
    a.UnLockBitMap = Entry<decltype(a.UnLockBitMap)>(r, DisplayEntry(kDAUnLockBitMap));
    a.GetBitMapAttr = Entry<decltype(a.GetBitMapAttr)>(r, DisplayEntry(kDAGetBitMapAttr));
    // The plug-in's allocator takes a tag list, while the core passes a VideoBitmapSource. The raw
    // pointer is therefore kept aside and the core gets the translating wrapper, or null when the
    // plug-in has no such entry, so the core can see that it is missing.
    gPluginAllocVideo = Entry<tbAllocVideoBitMapFunc>(r, DisplayEntry(kDAAllocVideoBitMap));
    a.AllocVideoBitMap = gPluginAllocVideo ? &AllocAdapterBitmap : nullptr;
    a.FreeVideoBitMap = Entry<decltype(a.FreeVideoBitMap)>(r, DisplayEntry(kDAFreeVideoBitMap));
    a.DoVideoBitMapMethod = Entry<decltype(a.DoVideoBitMapMethod)>(r, DisplayEntry(kDADoVideoBitMapMethod));
    a.ReadVideoPixels = Entry<decltype(a.ReadVideoPixels)>(r, DisplayEntry(kDAReadVideoPixels));
    a.FreeVideoPixels = Entry<decltype(a.FreeVideoPixels)>(r, DisplayEntry(kDAFreeVideoPixels));
    // BltBitMap, RectFill, WritePixel and Line are the window's drawing
    // entry points (below); plain bitmaps are drawn in software.
    a.drawing = 0;
    // Installed whatever the plug-in provides, since this function belongs to the host and not to
    // the plug-in's table.
    a.BuildARGBBitmap = &BuildARGBBitmap;

    display::DisplayAdapter w;
    w.kind = record->abiKind;
    w.flags = flags;
    w.OpenDisplay = Entry<decltype(w.OpenDisplay)>(r, DisplayEntry(kDAOpenDisplay));
    w.CloseDisplay = Entry<decltype(w.CloseDisplay)>(r, DisplayEntry(kDACloseDisplay));
    w.ShowHideDisplay = Entry<decltype(w.ShowHideDisplay)>(r, DisplayEntry(kDAShowHideDisplay));
    w.SizeMoveDisplay = Entry<decltype(w.SizeMoveDisplay)>(r, DisplayEntry(kDASizeMoveDisplay));
    w.SetDisplayTitle = Entry<decltype(w.SetDisplayTitle)>(r, DisplayEntry(kDASetDisplayTitle));
    w.ActivateDisplay = Entry<decltype(w.ActivateDisplay)>(r, DisplayEntry(kDAActivateDisplay));
    w.DetermineBorderSizes = Entry<decltype(w.DetermineBorderSizes)>(r, DisplayEntry(kDADetermineBorderSizes));
    w.BltBitMap = Entry<decltype(w.BltBitMap)>(r, DisplayEntry(kDABltBitMap));
    w.RectFill = Entry<decltype(w.RectFill)>(r, DisplayEntry(kDARectFill));
    w.VWait = Entry<decltype(w.VWait)>(r, DisplayEntry(kDAVWait));
    w.SizeChanged = Entry<decltype(w.SizeChanged)>(r, DisplayEntry(kDAChangeBufferSize));
    w.WritePixel = Entry<decltype(w.WritePixel)>(r, DisplayEntry(kDAWritePixel));
    w.Line = Entry<decltype(w.Line)>(r, DisplayEntry(kDALine));
    w.ForceEventLoopIteration =
        Entry<decltype(w.ForceEventLoopIteration)>(r, DisplayEntry(kDAForceEventLoopIteration));
    w.GetMousePos = Entry<decltype(w.GetMousePos)>(r, DisplayEntry(kDAGetMousePos));
    w.GetQualifiers = Entry<decltype(w.GetQualifiers)>(r, DisplayEntry(kDAGetQualifiers));
    w.ShowHidePointer = Entry<decltype(w.ShowHidePointer)>(r, DisplayEntry(kDAShowHidePointer));
    w.MovePointer = Entry<decltype(w.MovePointer)>(r, DisplayEntry(kDAMovePointer));
    w.CreatePointer = Entry<decltype(w.CreatePointer)>(r, DisplayEntry(kDACreatePointer));
    w.FreePointer = Entry<decltype(w.FreePointer)>(r, DisplayEntry(kDAFreePointer));
    w.SetPointer = Entry<decltype(w.SetPointer)>(r, DisplayEntry(kDASetPointer));
    w.GetMonitorInfo = Entry<decltype(w.GetMonitorInfo)>(r, DisplayEntry(kDAGetMonitorInfo));
    w.FreeMonitorInfo = Entry<decltype(w.FreeMonitorInfo)>(r, DisplayEntry(kDAFreeMonitorInfo));
    w.GrabScreenPixels = Entry<decltype(w.GrabScreenPixels)>(r, DisplayEntry(kDAGrabScreenPixels));
    w.FreeGrabScreenPixels = Entry<decltype(w.FreeGrabScreenPixels)>(r, DisplayEntry(kDAFreeGrabScreenPixels));
    w.Cls = Entry<decltype(w.Cls)>(r, DisplayEntry(kDACls));
    w.BeginDoubleBuffer = Entry<decltype(w.BeginDoubleBuffer)>(r, DisplayEntry(kDABeginDoubleBuffer));
    w.EndDoubleBuffer = Entry<decltype(w.EndDoubleBuffer)>(r, DisplayEntry(kDAEndDoubleBuffer));
    w.Flip = Entry<decltype(w.Flip)>(r, DisplayEntry(kDAFlip));
    w.Sleep = Entry<decltype(w.Sleep)>(r, DisplayEntry(kDASleep));

    // The globals are filled before their addresses are handed out, so the libraries and the event
    // loop hook never start out with empty tables. A later install overwrites the same objects,
    // and the registered addresses stay the same.
    gAdapter = a;
    gWindows = w;
    gAdapterRecord = record;
    gfx::SetDisplayAdapter(&gAdapter);
    gfx::SetDefaultPixelFormat(record->displayPixelFormat);
    display::Displays().displayAdapter = &gWindows;
    platform::SetDisplayAdapterEventLoop(ForceAdapterEventLoop);
    return ERR_NONE;
}

// Follows the same gate as the display adapter but tracks its own record, so two different
// plug-ins can hold the two roles.
ErrorCode SetRequesterAdapterForPlugin(tbPluginRecord* record, uint32_t flags) {
    if (const ErrorCode err = CheckInstall(record, PLUGINCAPS_REQUESTERADAPTER, gRequesterRecord,
                                           gRequesterRecord ? gRequesterRecord->requesterAdapterFlags : 0))
        return err;
    record->requesterAdapterFlags = flags;
    gRequesterRecord = record;
    display::Displays().requesterAdapter = record;
    // The requester dispatch calls the adapter's entry points; one of the
    // interface kind that answers every call with 0 serves no requester.
    static_assert(sizeof(tbTag) == sizeof(display::RequesterTag));
    display::RequesterAdapterEntries e;
    // Zero flags make the adapter serve no requester, while its record stays registered as the
    // installed one.
    e.flags = Callable(record) ? flags : 0;
    // The eight entries are consecutive from kRequesterFirst, so these offsets are part of the
    // plug-in interface and must not be renumbered.
    e.SystemRequest = Entry<decltype(e.SystemRequest)>(record, kRequesterFirst + 0);
    e.FileRequest = Entry<decltype(e.FileRequest)>(record, kRequesterFirst + 1);
    e.PathRequest = Entry<decltype(e.PathRequest)>(record, kRequesterFirst + 2);
    e.StringRequest = Entry<decltype(e.StringRequest)>(record, kRequesterFirst + 3);
    e.ListRequest = Entry<decltype(e.ListRequest)>(record, kRequesterFirst + 4);
    e.FontRequest = Entry<decltype(e.FontRequest)>(record, kRequesterFirst + 5);
    e.ColorRequest = Entry<decltype(e.ColorRequest)>(record, kRequesterFirst + 6);
    e.FreeRequest = Entry<decltype(e.FreeRequest)>(record, kRequesterFirst + 7);
    display::SetRequesterAdapterEntries(&e);
    return ERR_NONE;
}

// Does not go through CheckInstall: the only refusal made here is for a record without a plug-in
// handle, and any further decision is left to display::SetTimerAdapter.
ErrorCode SetTimerAdapterForPlugin(tbPluginRecord* record, uint32_t flags) {
    PluginHandle* h = FindPluginHandle(record);
    if (!h) return ERR_WRONGUSAGE;
    // The table sits in the plug-in's handle and not on the stack, so its address stays usable
    // after this function returns, for as long as the handle exists.
    display::TimerAdapterPlugin& t = h->seams.timerAdapter;
    t.capabilities = Callable(record) ? record->caps : 0;
    t.RegisterTimer = Entry<decltype(t.RegisterTimer)>(record, kTimerFirst);
    t.FreeTimer = Entry<decltype(t.FreeTimer)>(record, kTimerFirst + 1);
    const ErrorCode err = display::SetTimerAdapter(&t, flags);
    // The flags are recorded only once the display library has accepted the adapter.
    if (!err) record->timerAdapterFlags = flags;
    return err;
}

// An expiry that arrives while event delivery is suspended is dropped, not queued, and still
// reports success. So does one for which the current event loop has no handler.
ErrorCode FireAdapterTimerForPlugin(ScriptHandle* script, uint32_t timer) {
    if (EventDeliverySuspended()) return ERR_NONE;
    const PluginEventLoop& loop = CurrentPluginEventLoop();
    return loop.adapterTimerFired ? loop.adapterTimerFired(script, timer) : ERR_NONE;
}

// Null until a display adapter is installed, and again after ClearAdapters.
PluginRecord* InstalledDisplayAdapter() { return gAdapterRecord; }

// Undoes the installs in a safe order for the pointers: the libraries let go of the tables first,
// and only then are the tables emptied. Roles that were never filled are not touched in the
// libraries, and a second call merely resets empty state. The plug-in records themselves are not
// freed.
void ClearAdapters() {
    if (gAdapterRecord) {
        gfx::SetDisplayAdapter(nullptr);
        display::Displays().displayAdapter = nullptr;
        platform::SetDisplayAdapterEventLoop(nullptr);
    }
    if (gRequesterRecord) {
        display::Displays().requesterAdapter = nullptr;
        display::SetRequesterAdapterEntries(nullptr);
    }
    gAdapterRecord = nullptr;
    gRequesterRecord = nullptr;
    gAdapter = gfx::DisplayAdapter{};
    gPluginAllocVideo = nullptr;
    gWindows = display::DisplayAdapter{};
}

}  // namespace tb::plugin
