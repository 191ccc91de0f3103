// The "CLIPBOARD" selection (text as ISO-8859-1 inside the player, UTF-8
// or plain bytes on the wire; images as PNG) and Xdnd drops of file lists.
// The X side runs on the window of the first display that has one; the
// selection and Xdnd events reach HandleClipboardEvent through the pump.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "platform/clipboard.h"
#include "platform/display_link.h"

namespace tb::platform {

struct X11WindowRecord;

// The record of the first display (in display-list order) whose window
// exists; null when a display adapter is loaded or no window is open.
X11WindowRecord* FindClipboardWindow();
// Display of that record (for posting), or null.
PlatformDisplay* FindClipboardDisplay();

void FreeClipboardData(X11WindowRecord* rec);
void FreeClipboardTransfer(X11WindowRecord* rec);

// A window property read whole: items of `format` bits (format 32 items are
// longs, as Xlib hands them out). Empty data when nothing is there.
struct PropertyData {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    std::vector<uint8_t> bytes;   // format 8: the bytes; 16/32: the native items
    bool present = false;
};
// maxBytes bounds what is fetched; more is refused (present = false).
PropertyData ReadWindowProperty(Display* display, Window window, Atom property, bool deleteAfter,
                                size_t maxBytes);

// Selection requests, clears and notifies, INCR property changes and Xdnd
// client messages of the display's window; true when it took the event.
// The pump calls it for those event types.
bool HandleClipboardEvent(PlatformDisplay* d, XEvent* ev);
// Closes the two text converters (platform shut-down).
void CloseClipboardConverters();

// Text conversions of the clipboard: false when a character cannot be
// converted (or memory runs out).
bool Latin1ToUtf8(const char* text, size_t length, std::vector<uint8_t>* out);
bool Utf8ToLatin1(const uint8_t* text, size_t length, std::vector<char>* out);

// The file list of a "text/uri-list": names separated by NUL and ended by an
// empty name. A leading "file://" of a line is dropped, "%XX" becomes that
// byte, CR is skipped.
std::vector<char> DecodeUriList(const uint8_t* data, size_t size);

// The Xdnd side (dnd.cpp).
bool HandleDndClientMessage(PlatformDisplay* d, X11WindowRecord* rec, XClientMessageEvent& e);
bool HandleDropSelection(PlatformDisplay* d, X11WindowRecord* rec, XSelectionEvent& e);

}  // namespace tb::platform
