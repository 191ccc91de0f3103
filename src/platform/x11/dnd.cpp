// Xdnd (version 5) drops of "text/uri-list" onto a display's window.
#include <X11/Xatom.h>

#include <cstring>

#include "platform/memory.h"
#include "platform/x11/clipboard.h"
#include "platform/startup.h"
#include "platform/x11/window.h"

namespace tb::platform {

namespace {

// The source's type list is read up to this many types.
constexpr size_t kMaxDragTypes = 4096;
// The largest file list taken from a drop.
constexpr size_t kMaxDropBytes = size_t{16} << 20;

// Yields 0 to 15 for a hex digit of either case and -1 for anything else, so DecodeUriList can
// leave a malformed escape as plain text.
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Builds both replies to a drag source. l1 is the yes/no flag and l4 the action atom, which the
// protocol places in slot 2 of a finished message but in slot 4 of a status message. The slots not
// written stay 0 from the initialiser.
void SendToSource(X11WindowRecord* rec, Window source, Atom type, long l1, long l4) {
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.display = rec->display;
    m.window = source;
    m.message_type = type;
    m.format = 32;
    m.data.l[0] = static_cast<long>(rec->window);
    m.data.l[1] = l1;
    if (type == rec->xdndFinished) {
        m.data.l[2] = l4;
    } else {
        m.data.l[4] = l4;
    }
    // With NoEventMask the server delivers the message to the client that created the source
    // window. The flush sends it now, because the source is waiting for the reply.
    XSendEvent(rec->display, source, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
    XFlush(rec->display);
}

}  // namespace

std::vector<char> DecodeUriList(const uint8_t* data, size_t size) {
    std::vector<char> out;
    // Decoding never lengthens the text, so the input size plus the two closing zeros is the most
    // that can be needed.
    out.reserve(size + 2);
    bool lineStart = true;
    size_t i = 0;
    while (i < size) {
        if (lineStart) {
            lineStart = false;
            // The prefix is dropped once and only at the start of a line; the same text later in a
            // name is kept.
            if (size - i >= 7 && std::memcmp(data + i, "file://", 7) == 0) {
                i += 7;
                continue;
            }
        }
        const uint8_t c = data[i];
        // Three bytes must remain, or reading the two digits would run past the end of the data.
        if (c == '%' && size - i >= 3) {
            const int hi = HexValue(data[i + 1]), lo = HexValue(data[i + 2]);
            // "%00" would end the name early: it stays as written.
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        if (c == '\n') {
            out.push_back('\0');
            lineStart = true;
        } else if (c != '\r') {
            out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    // Closes a last line that came without a newline; one that had it already ends in 0.
    if (!out.empty() && out.back() != '\0') out.push_back('\0');
    out.push_back('\0');
    return out;
}

// Follows one drag through its messages: enter stores the accepted type in dropType, and position
// and drop decide by it. True means the message was part of the protocol and is used up.
bool HandleDndClientMessage(PlatformDisplay* d, X11WindowRecord* rec, XClientMessageEvent& e) {
    const Atom t = e.message_type;
    if (!t || e.format != 32) return false;
    const Window source = static_cast<Window>(e.data.l[0]);
    if (t == rec->xdndEnter) {
        rec->dropType = 0;
        // Bit 0 says the source offers more than three types; the full list is then a property on
        // its window. Otherwise up to three types are in slots 2 to 4 of the message itself.
        if (e.data.l[1] & 1) {
            PropertyData p = ReadWindowProperty(rec->display, source, rec->xdndTypeList, false,
                                                kMaxDragTypes * 4);
            if (p.present && p.format == 32 && p.type == XA_ATOM) {
                // Xlib hands out format 32 items as longs, which take 8 bytes each on 64-bit
                // Linux, so they must not be read as 32-bit words.
                const long* types = reinterpret_cast<const long*>(p.bytes.data());
                for (unsigned long i = 0; i < p.items; ++i)
                    if (static_cast<Atom>(types[i]) == rec->textUriList) rec->dropType = rec->textUriList;
            }
        } else {
            for (int i = 2; i <= 4; ++i)
                if (static_cast<Atom>(e.data.l[i]) == rec->textUriList) rec->dropType = rec->textUriList;
        }
        return true;
    }
    if (t == rec->xdndPosition) {
        const bool accept = Described(d).dropFileHandler && rec->dropType;
        SendToSource(rec, source, rec->xdndStatus, accept ? 1 : 0,
                     accept ? static_cast<long>(rec->xdndActionCopy) : 0);
        return true;
    }
    if (t == rec->xdndLeave) return true;
    if (t == rec->xdndDrop) {
        // A drop that was never accepted is declined at once: converting to
        // no type would be a protocol error, and nobody waits for the files.
        if (!rec->dropType || !Described(d).dropFileHandler) {
            SendToSource(rec, source, rec->xdndFinished, 0, 0);
            rec->dropType = 0;
            return true;
        }
        // Kept because the finished message can go out only after the data has arrived, in
        // HandleDropSelection.
        rec->dropSource = source;
        // The conversion is asynchronous: the owner writes the list to our window and a
        // SelectionNotify follows. The time must be the one from the drop message, so that the
        // owner can match the request to this drag.
        XConvertSelection(rec->display, rec->xdndSelection, rec->dropType, rec->primary, rec->window,
                          static_cast<Time>(e.data.l[2]));
        XFlush(rec->display);
        return true;
    }
    return false;
}

// Second half of a drop, run when the converted data is ready. It returns false for a notice that
// does not match the pending drop.
bool HandleDropSelection(PlatformDisplay* d, X11WindowRecord* rec, XSelectionEvent& e) {
    if (e.selection != rec->xdndSelection || !rec->dropType || e.target != rec->dropType) return false;
    bool delivered = false;
    if (e.property != None) {
        PropertyData p = ReadWindowProperty(rec->display, rec->window, rec->primary, true, kMaxDropBytes);
        if (p.present && p.format == 8) {
            std::vector<char> list = DecodeUriList(p.bytes.data(), p.bytes.size());
            // The event needs its own block, since the vector dies with this scope. If the
            // allocation fails, the drop is reported to the source as not done.
            if (char* payload = static_cast<char*>(OSAlloc(list.size(), 0))) {
                std::memcpy(payload, list.data(), list.size());
                const auto x = static_cast<int32_t>(OSGetDisplayAttribute(d, 6));
                const auto y = static_cast<int32_t>(OSGetDisplayAttribute(d, 7));
                DeliverWindowEvent({.display = d, .type = kEvDropFile, .a = x, .b = y, .payload = payload});
                delivered = true;
            }
        }
    }
    // Sent on success and failure alike, so the source is not left waiting. Clearing dropType
    // afterwards makes a repeated notice count as foreign.
    SendToSource(rec, rec->dropSource, rec->xdndFinished, delivered ? 1 : 0,
                 delivered ? static_cast<long>(rec->xdndActionCopy) : 0);
    rec->dropType = 0;
    return true;
}

}  // namespace tb::platform
