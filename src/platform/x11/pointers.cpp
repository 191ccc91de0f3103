/*
 * Builds X cursors from ARGB images and sets, shows, hides and moves the pointer of a display's
 * window. A colour pointer is a linked list: the first node holds the image, and OSSetPointer
 * appends a node with a cursor when a connection first needs one. The cursor last set is kept in
 * the window record, which is how OSShowPointer brings it back after OSHidePointer. Without an
 * open window the calls that take a display do nothing.
 */
#include "platform/x11/pointers.h"

#include <new>

#include "common/error_codes.h"
#include "platform/x11/window.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform {

namespace {

X11WindowRecord* OpenWindow(PlatformDisplay* d) {
    X11WindowRecord* rec = d ? d->window : nullptr;
    return rec && rec->display && rec->window ? rec : nullptr;
}

// Xcursor wants premultiplied ARGB; our images carry straight alpha, so a
// transparent pixel with colour would otherwise show up.
uint32_t Premultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 255) return p;
    if (a == 0) return 0;
    // Division truncates, so a colour byte never exceeds alpha. Example: 0x80FF0000 has a = 128
    // and red 255 * 128 / 255 = 128, giving 0x80800000.
    const uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255,
                   b = (p & 0xFF) * a / 255;
    return a << 24 | r << 16 | g << 8 | b;
}

}  // namespace

ErrorCode OSCreatePointer(const uint32_t* argb, int32_t hotX, int32_t hotY, PlatformPointer** out,
                          uint32_t* width, uint32_t* height) {
    const X11Ext& ext = X11Extensions(kX11ExtCursor);
    if (!ext.cursor.loaded) return ERR_XCURSOR;
    auto* node = new (std::nothrow) PlatformPointer;
    if (!node) return ERR_MEM;
    XcursorImage* image = ext.cursor.ImageCreate(static_cast<int>(*width), static_cast<int>(*height));
    if (!image) {
        delete node;
        return ERR_MEM;
    }
    const size_t count = static_cast<size_t>(*width) * *height;
    for (size_t i = 0; i < count; ++i) image->pixels[i] = Premultiply(argb[i]);
    image->xhot = static_cast<XcursorDim>(hotX);
    image->yhot = static_cast<XcursorDim>(hotY);
    node->image = image;
    *out = node;
    return ERR_NONE;
}

void OSSetPointer(PlatformDisplay* d, PlatformPointer* pointer, uint32_t kind) {
    X11WindowRecord* rec = OpenWindow(d);
    if (!rec) return;
    // None makes the window use its parent's cursor, which is the default pointer here.
    Cursor chosen = None;
    if (kind == 1) {
        chosen = BusyCursor(rec->connection);
    } else if (kind != 0) {
        if (!pointer || !pointer->image) return;
        PlatformPointer* node = pointer->next;
        PlatformPointer* last = pointer;
        // The search skips the image node, and last trails behind so that a new node goes on the
        // tail.
        for (; node && node->connection != rec->connection; node = node->next) last = node;
        if (!node) {
            node = new (std::nothrow) PlatformPointer;
            if (!node) return;
            node->connection = rec->connection;
            node->cursor = X11Extensions().cursor.ImageLoadCursor(rec->display, pointer->image);
            last->next = node;
        }
        chosen = node->cursor;
    }
    XDefineCursor(rec->display, rec->window, chosen);
    XFlush(rec->display);
    // Hiding leaves this field alone, so OSShowPointer can restore the choice.
    rec->cursor = chosen;
}

void OSShowPointer(PlatformDisplay* d) {
    if (X11WindowRecord* rec = OpenWindow(d)) {
        XDefineCursor(rec->display, rec->window, rec->cursor);
        XFlush(rec->display);
    }
}

void OSHidePointer(PlatformDisplay* d) {
    if (X11WindowRecord* rec = OpenWindow(d)) {
        XDefineCursor(rec->display, rec->window, InvisibleCursor(rec->connection));
        XFlush(rec->display);
    }
}

void OSMovePointer(PlatformDisplay* d, int32_t x, int32_t y) {
    if (X11WindowRecord* rec = OpenWindow(d)) {
        // With None as source window the move is unconditional, and x, y count from the window's
        // own origin.
        XWarpPointer(rec->display, None, rec->window, 0, 0, 0, 0, x, y);
        XFlush(rec->display);
    }
}

// Takes the head of the list and frees all of it, so the pointer must not be set again afterwards.
void OSFreePointer(PlatformPointer* pointer) {
    const X11Ext& ext = X11Extensions();
    while (pointer) {
        PlatformPointer* next = pointer->next;
        if (pointer->image) ext.cursor.ImageDestroy(pointer->image);
        if (pointer->connection && pointer->cursor && pointer->connection->display)
            XFreeCursor(pointer->connection->display, pointer->cursor);
        delete pointer;
        pointer = next;
    }
}

}  // namespace tb::platform
