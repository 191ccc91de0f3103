/*
 * Moves text and images between the player and other X clients through the clipboard selection. A
 * read asks the owner for its target list, picks one target and pumps X events until
 * HandleClipboardEvent has seen the data arrive, whole or in INCR chunks, and ConvertTransfer has
 * filled the caller's record. A write takes ownership and keeps the data in wire form (UTF-8 or
 * PNG), from which Serve answers later requests. Both directions keep their state in the window
 * record, while the text converters are shared by the whole process.
 */
#include "platform/x11/clipboard.h"

#include <X11/Xatom.h>
#include <iconv.h>
#include <poll.h>

#include <chrono>
#include <cstring>

#include "common/checked.h"
#include "gfx/bitmap.h"
#include "platform/wake_pipe.h"
#include "gfx/blit.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/memory.h"
#include "platform/x11/clipboard_png.h"
#include "platform/x11/event_pump.h"
#include "platform/x11/window.h"

namespace tb::platform {

namespace {

// What one read may collect from an owner, INCR chunks included.
constexpr size_t kMaxClipboardBytes = size_t{256} << 20;
// A read whose owner sends nothing for this long fails with ERR_CLIPREAD.
constexpr auto kOwnerSilence = std::chrono::seconds(5);

// The clipboard's text converters (opened on first use) and whether a read of
// the selection is in progress.
struct ClipboardText {
    // The value iconv_open returns on failure doubles as "not opened yet", so a failed open is
    // tried again at the next conversion.
    iconv_t toUtf8 = reinterpret_cast<iconv_t>(-1);
    iconv_t fromUtf8 = reinterpret_cast<iconv_t>(-1);
    // Raised by SelectionArrived and IncrChunk when the owner has answered, lowered by
    // ReadClipboard, which restarts its silence clock whenever it finds the flag set.
    bool progress = false;
};
// One per process: iconv descriptors are opened once and kept while the player runs.
ClipboardText gClipboard;

bool Open(iconv_t* cd, const char* to, const char* from) {
    if (*cd == reinterpret_cast<iconv_t>(-1)) *cd = iconv_open(to, from);
    return *cd != reinterpret_cast<iconv_t>(-1);
}

// Converts the whole input or fails: an unconvertible character, a cut-off sequence or a full
// output buffer makes iconv return -1, and *written is then left alone.
bool Convert(iconv_t cd, const char* in, size_t length, char* out, size_t capacity, size_t* written) {
    // The descriptor is reused between calls, so state left by an earlier failed conversion is
    // reset first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    size_t left = length;
    char* dst = out;
    size_t room = capacity;
    if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) return false;
    if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
    *written = capacity - room;
    return true;
}

char* OSAllocText(const char* text, size_t n) {
    char* copy = static_cast<char*>(OSAlloc(n + 1, 0));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Text ends at the first NUL an owner included: the bytes 'a', 'b', 0, 'c' give 2. Without a NUL
// the whole size counts, and empty data give 0 without a call to memchr.
size_t UpToNul(const std::vector<uint8_t>& data) {
    const void* nul = data.empty() ? nullptr : std::memchr(data.data(), 0, data.size());
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data.data()) : data.size();
}

// Clearing transferActive is what ends the loop in ReadClipboard. transferResult and
// transferTarget stay as they are, since ReadClipboard reads them afterwards.
void EndTransfer(X11WindowRecord* rec) {
    if (rec->incrActive) FreeClipboardTransfer(rec);
    rec->incrActive = 0;
    rec->transferActive = 0;
}

// Turns the collected data into the caller's record.
ErrorCode ConvertTransfer(X11WindowRecord* rec, const std::vector<uint8_t>& data) {
    auto* out = static_cast<ClipboardData*>(rec->transferOut);
    if (!out) return ERR_NONE;
    const Atom target = rec->transferTarget;
    if (target == rec->utf8String) {
        std::vector<char> text;
        if (!Utf8ToLatin1(data.data(), UpToNul(data), &text)) return ERR_MEM;
        out->text = OSAllocText(text.data(), text.size());
        return out->text ? ERR_NONE : ERR_MEM;
    }
    if (target == rec->textPlain) {
        out->text = OSAllocText(reinterpret_cast<const char*>(data.data()), UpToNul(data));
        return out->text ? ERR_NONE : ERR_MEM;
    }
    if (target == rec->imagePng) {
        std::vector<uint32_t> pixels;
        int32_t w = 0, h = 0;
        bool hasAlpha = false;
        if (!DecodeClipboardPng(data.data(), data.size(), &pixels, &w, &h, &hasAlpha)) {
            kernel::SetErrorArg("CLIPBOARD");
            return ERR_LOADPICTURE2;
        }
        gfx::BitmapHandle* bitmap = nullptr;
        if (ErrorCode err = gfx::BitmapFromARGB(pixels.data(), -1, w, h, static_cast<uint32_t>(w), false, 0, 0,
                                                &bitmap, nullptr, nullptr))
            return err;
        gfx::BitmapHandle* alpha = nullptr;
        if (hasAlpha) {
            alpha = gfx::AlphaChannelFromARGB(pixels.data(), w, h, static_cast<uint32_t>(w));
            if (!alpha) {
                // The bitmap is not in the caller's record yet, so it has to be freed here.
                gfx::FreeColorBitmap(bitmap);
                return ERR_ALLOCALPHA;
            }
        }
        // Filled only once everything has succeeded, so a failed image leaves the caller's record
        // untouched.
        out->bitmap = bitmap;
        out->mask = nullptr;
        out->alpha = alpha;
        out->width = w;
        out->height = h;
    }
    return ERR_NONE;
}

// Picks by the player's order of preference, not the owner's: an owner listing PNG first and UTF-8
// text second is read as text. Returns 0 when the list is missing, is not made of 32-bit items or
// names none of the three.
Atom ChooseTarget(const X11WindowRecord* rec, const PropertyData& p) {
    if (!p.present || p.format != 32) return 0;
    const long* atoms = reinterpret_cast<const long*>(p.bytes.data());
    auto offered = [&](Atom a) {
        for (unsigned long i = 0; i < p.items; ++i)
            if (static_cast<Atom>(atoms[i]) == a) return true;
        return false;
    };
    for (Atom a : {rec->utf8String, rec->textPlain, rec->imagePng})
        if (offered(a)) return a;
    return 0;
}

// Normally runs twice in a read: transferTarget is still 0 when the target list arrives and holds
// the chosen target when the data do.
void SelectionArrived(X11WindowRecord* rec, XSelectionEvent& e) {
    gClipboard.progress = true;
    Display* dpy = rec->display;
    if (!rec->transferTarget) {
        // The answer to TARGETS.
        PropertyData p;
        if (e.property != None) p = ReadWindowProperty(dpy, rec->window, rec->xclipOut, true, 1 << 20);
        const Atom target = ChooseTarget(rec, p);
        // Stored even when no data will be fetched: PeekClipboardType passes no record, so its
        // read ends here and ReadClipboard derives the kind from this target. With no usable
        // target the read ends without an error and with kClipNone.
        rec->transferTarget = target;
        if (target && rec->transferOut) {
            XConvertSelection(dpy, rec->clipboard, target, rec->xclipOut, rec->window, CurrentTime);
            XFlush(dpy);
            return;
        }
        EndTransfer(rec);
        return;
    }
    if (e.property == None) {
        rec->transferResult = ERR_CLIPREAD;
        EndTransfer(rec);
        return;
    }
    PropertyData p = ReadWindowProperty(dpy, rec->window, rec->xclipOut, false, kMaxClipboardBytes);
    if (p.present && p.type == rec->incr) {
        // The property held only the announcement of an incremental transfer. Deleting it asks the
        // owner for the first chunk, and incrActive sends the following property changes to
        // IncrChunk.
        rec->incrActive = 1;
        rec->transferData.clear();
        XDeleteProperty(dpy, rec->window, rec->xclipOut);
        XFlush(dpy);
        return;
    }
    XDeleteProperty(dpy, rec->window, rec->xclipOut);
    if (!p.present) {
        rec->transferResult = ERR_CLIPREAD;
    } else {
        rec->transferResult = ConvertTransfer(rec, p.bytes);
    }
    EndTransfer(rec);
}

void IncrChunk(X11WindowRecord* rec) {
    gClipboard.progress = true;
    Display* dpy = rec->display;
    PropertyData p = ReadWindowProperty(dpy, rec->window, rec->xclipOut, true, kMaxClipboardBytes);
    XFlush(dpy);
    // A zero-length chunk marks the end of an INCR transfer. The data are converted before
    // EndTransfer, which frees them.
    if (!p.present || p.bytes.empty()) {
        rec->transferResult = ConvertTransfer(rec, rec->transferData);
        EndTransfer(rec);
        return;
    }
    // Compared by subtraction, which cannot wrap because the collected size never passes the
    // limit: with 200 MiB collected, a chunk of 60 MiB exceeds the 56 MiB left and ends the read
    // with ERR_MEM.
    if (p.bytes.size() > kMaxClipboardBytes - rec->transferData.size()) {
        rec->transferResult = ERR_MEM;
        EndTransfer(rec);
        return;
    }
    rec->transferData.insert(rec->transferData.end(), p.bytes.begin(), p.bytes.end());
}

void Serve(X11WindowRecord* rec, XSelectionRequestEvent& r) {
    XSelectionEvent n{};
    n.type = SelectionNotify;
    n.display = r.display;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.time = r.time;
    // None tells the requestor it was refused, so it is replaced only where something has been put
    // on the requestor's window.
    n.property = None;
    // Obsolete clients name no property: the target stands in for it.
    const Atom property = r.property != None ? r.property : r.target;
    Display* dpy = rec->display;
    if (r.selection == rec->clipboard) {
        const Atom served = rec->clipKind == kClipText ? rec->utf8String
                            : rec->clipKind == kClipImage ? rec->imagePng : None;
        long maxRequest = XExtendedMaxRequestSize(dpy);
        if (maxRequest == 0) maxRequest = XMaxRequestSize(dpy);
        // The maximum counts 4-byte units, of which 64 are kept back for the request's own header:
        // 65535 units allow 65471 * 4 = 261884 bytes. Larger data are refused, as they go out in
        // one request and not in chunks.
        const size_t maxBytes = maxRequest > 64 ? static_cast<size_t>(maxRequest - 64) * 4 : 0;
        if (r.target == rec->targets) {
            long list[2] = {static_cast<long>(rec->targets), static_cast<long>(served)};
            XChangeProperty(dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), served ? 2 : 1);
            n.property = property;
        } else if (served && r.target != XInternAtom(dpy, "MULTIPLE", False) &&
                   r.target != XInternAtom(dpy, "TIMESTAMP", False) && rec->clipData.size() <= maxBytes) {
            // Whatever data target was asked, the data go out in their own type.
            XChangeProperty(dpy, r.requestor, property, served, 8, PropModeReplace, rec->clipData.data(),
                            static_cast<int>(rec->clipData.size()));
            n.property = property;
        }
    }
    XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
    XFlush(dpy);
}

}  // namespace

PlatformDisplay* FindClipboardDisplay() {
    const DisplayServices& s = Services();
    if (DisplayAdapterLoaded()) return nullptr;
    for (PlatformDisplay* d = s.FirstDisplay ? s.FirstDisplay() : nullptr; d; d = d->next)
        if (d->window && d->window->display && d->window->window) return d;
    return nullptr;
}

X11WindowRecord* FindClipboardWindow() {
    PlatformDisplay* d = FindClipboardDisplay();
    return d ? d->window : nullptr;
}

PropertyData ReadWindowProperty(Display* display, Window window, Atom property, bool deleteAfter,
                                size_t maxBytes) {
    PropertyData p;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Asking for length 0 fetches no data, only the type and, in after, the property's size in
    // bytes, so the limit is checked before the contents are transferred.
    if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success)
        return p;
    if (data) XFree(data);
    if (type == None) return p;
    p.type = type;
    p.format = format;
    if (after > maxBytes) return p;
    data = nullptr;
    // The length is given in 4-byte units, rounded up: 10 bytes ask for 3 units. As this covers
    // the whole property, deleteAfter takes effect in the same request.
    if (XGetWindowProperty(display, window, property, 0, static_cast<long>((after + 3) / 4), deleteAfter ? True : False,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success)
        return p;
    size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data) {
        p.bytes.assign(data, data + items * unit);
        XFree(data);
    }
    p.type = type;
    p.format = format;
    p.items = items;
    p.present = true;
    return p;
}

bool Latin1ToUtf8(const char* text, size_t length, std::vector<uint8_t>* out) {
    if (!Open(&gClipboard.toUtf8, "UTF-8", "ISO-8859-1")) return false;
    size_t capacity;
    // Four bytes per character are more than enough, as an ISO-8859-1 character takes at most two
    // in UTF-8: the byte 0xE9 becomes 0xC3 0xA9. A length whose product would overflow is refused.
    if (!CheckedMul(length, size_t{4}, &capacity)) return false;
    out->assign(capacity + 1, 0);
    size_t written = 0;
    if (!Convert(gClipboard.toUtf8, text, length, reinterpret_cast<char*>(out->data()), capacity, &written))
        return false;
    out->resize(written);
    return true;
}

bool Utf8ToLatin1(const uint8_t* text, size_t length, std::vector<char>* out) {
    if (!Open(&gClipboard.fromUtf8, "ISO-8859-1", "UTF-8")) return false;
    // ISO-8859-1 text is never longer than its UTF-8 form, so length bytes are enough room.
    out->assign(length + 1, 0);
    size_t written = 0;
    if (!Convert(gClipboard.fromUtf8, reinterpret_cast<const char*>(text), length, out->data(), length, &written))
        return false;
    out->resize(written);
    return true;
}

void CloseClipboardConverters() {
    for (iconv_t* cd : {&gClipboard.toUtf8, &gClipboard.fromUtf8}) {
        if (*cd != reinterpret_cast<iconv_t>(-1)) iconv_close(*cd);
        *cd = reinterpret_cast<iconv_t>(-1);
    }
}

void FreeClipboardTransfer(X11WindowRecord* rec) {
    rec->transferData.clear();
    rec->transferData.shrink_to_fit();
}

void FreeClipboardData(X11WindowRecord* rec) {
    rec->clipData.clear();
    rec->clipData.shrink_to_fit();
    // With no kind set, Serve lists no data target and refuses requests for data.
    rec->clipKind = kClipNone;
    // A read in progress keeps what it has collected.
    if (!rec->transferActive) FreeClipboardTransfer(rec);
}

ErrorCode ReadClipboard(WindowEvents& events, ClipboardData* out, uint32_t* kind) {
    *kind = kClipNone;
    X11WindowRecord* rec = FindClipboardWindow();
    if (!rec) return ERR_CLIPOPEN;
    Display* dpy = rec->display;
    // Removes what an earlier read may have left, so that old data cannot be taken for the new
    // answer.
    XDeleteProperty(dpy, rec->window, rec->xclipOut);
    XConvertSelection(dpy, rec->clipboard, rec->targets, rec->xclipOut, rec->window, CurrentTime);
    XFlush(dpy);
    FreeClipboardTransfer(rec);
    rec->transferResult = ERR_NONE;
    rec->transferActive = 1;
    rec->transferTarget = 0;
    rec->incrActive = 0;
    rec->transferOut = out;
    using Clock = std::chrono::steady_clock;
    auto lastProgress = Clock::now();
    gClipboard.progress = false;
    ErrorCode stopError = ERR_NONE;
    while (rec->transferActive) {
        // The pump also answers selection requests, so a read of the player's own clipboard is
        // served from within this loop.
        if (HandleX11Events(events, &stopError)) break;
        if (!rec->transferActive) break;
        const auto now = Clock::now();
        // Only silence counts, not total time: an owner sending a chunk every 4 seconds may go on
        // well past 5 seconds, while a gap longer than that ends the read.
        if (gClipboard.progress) {
            gClipboard.progress = false;
            lastProgress = now;
        } else if (now - lastProgress > kOwnerSilence) {
            rec->transferResult = ERR_CLIPREAD;
            break;
        }
        // Events Xlib has already queued would not make the socket readable, so poll runs only
        // with an empty queue. Its 50 ms limit lets the silence check run when nothing arrives.
        if (XEventsQueued(dpy, QueuedAfterFlush) == 0) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 50);
        }
    }
    // Whatever ended the wait, the caller's record is no longer written.
    EndTransfer(rec);
    rec->transferOut = nullptr;
    if (stopError) return stopError;
    const Atom t = rec->transferTarget;
    if (rec->transferResult == ERR_NONE)
        *kind = (t && (t == rec->utf8String || t == rec->textPlain)) ? kClipText
                : (t && t == rec->imagePng)                          ? kClipImage
                                                                     : kClipNone;
    return rec->transferResult;
}

ErrorCode PeekClipboardType(WindowEvents& events, uint32_t* kind) { return ReadClipboard(events, nullptr, kind); }

ErrorCode WriteClipboard(uint32_t kind, const ClipboardData* data) {
    X11WindowRecord* rec = FindClipboardWindow();
    if (!rec) return ERR_CLIPOPEN;
    // The old data go first, so a write that fails afterwards leaves the player owning an empty
    // clipboard.
    FreeClipboardData(rec);
    Display* dpy = rec->display;
    XSetSelectionOwner(dpy, rec->clipboard, rec->window, CurrentTime);
    XFlush(dpy);
    if (kind == kClipText) {
        const char* text = data && data->text ? data->text : "";
        if (!Latin1ToUtf8(text, std::strlen(text), &rec->clipData)) {
            FreeClipboardData(rec);
            return ERR_MEM;
        }
        rec->clipKind = kClipText;
        return ERR_NONE;
    }
    if (kind == kClipImage) {
        if (!data || !data->bitmap) return ERR_MEM;
        const int32_t w = data->bitmap->width, h = data->bitmap->height;
        uint32_t* pixels = gfx::BitmapToARGB(data->bitmap, 0, 0, w, h, data->mask, data->alpha, -1, true,
                                             gfx::kLockRead);
        if (!pixels) return ERR_MEM;
        const bool ok = EncodeClipboardPng(pixels, w, h, data->mask || data->alpha, &rec->clipData);
        std::free(pixels);
        if (!ok) {
            FreeClipboardData(rec);
            return ERR_MEM;
        }
        rec->clipKind = kClipImage;
        return ERR_NONE;
    }
    // Other kinds, kClipNone among them, store nothing and so just empty the clipboard.
    return ERR_NONE;
}

ErrorCode OSClearClipboard() {
    X11WindowRecord* rec = FindClipboardWindow();
    if (!rec) return ERR_CLIPOPEN;
    FreeClipboardData(rec);
    XSetSelectionOwner(rec->display, rec->clipboard, rec->window, CurrentTime);
    XFlush(rec->display);
    return ERR_NONE;
}

bool HandleClipboardEvent(PlatformDisplay* d, XEvent* ev) {
    X11WindowRecord* rec = d ? d->window : nullptr;
    if (!rec || !rec->display) return false;
    switch (ev->type) {
    case SelectionRequest:
        Serve(rec, ev->xselectionrequest);
        return true;
    case SelectionClear:
        if (ev->xselectionclear.selection != rec->clipboard) return false;
        FreeClipboardData(rec);
        return true;
    case SelectionNotify:
        if (ev->xselection.selection == rec->clipboard && rec->transferActive && !rec->incrActive) {
            SelectionArrived(rec, ev->xselection);
            return true;
        }
        return HandleDropSelection(d, rec, ev->xselection);
    case PropertyNotify:
        // The state test leaves out the deletions made while reading. Without it such an event
        // could find the property gone, which IncrChunk takes for the end of the transfer.
        if (rec->incrActive && rec->transferActive && ev->xproperty.atom == rec->xclipOut &&
            ev->xproperty.state == PropertyNewValue) {
            IncrChunk(rec);
            return true;
        }
        return false;
    case ClientMessage:
        return HandleDndClientMessage(d, rec, ev->xclient);
    default:
        return false;
    }
}

}  // namespace tb::platform
