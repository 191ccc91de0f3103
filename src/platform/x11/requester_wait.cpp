// The caller's side of a GTK request: post it and wait modally.
#include <X11/Xlib.h>
#include <unistd.h>

#include "platform/display_link.h"
#include "platform/requesters/mailbox.h"
#include "platform/startup.h"
#include "platform/wake_pipe.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_pump.h"
#include "platform/x11/window.h"

namespace tb::platform {

namespace {

// Without a running script nobody pumps the X connections: their events are
// read and dropped here, except the selection traffic, which is served so
// that other clients reading our clipboard do not stall.
void DrainConnections() {
    for (DisplayConnection* c = FirstDisplayConnection(); c; c = c->next) {
        if (!c->display) continue;
        while (XPending(c->display)) {
            XEvent ev;
            XNextEvent(c->display, &ev);
            if (ev.type != SelectionRequest && ev.type != SelectionClear) continue;
            for (PlatformDisplay* d = Services().FirstDisplay(); d; d = d->next) {
                X11WindowRecord* rec = d->window;
                if (rec && rec->display == c->display && rec->window == ev.xany.window) {
                    HandleClipboardEvent(d, &ev);
                    break;
                }
            }
        }
    }
}

}  // namespace

RequesterMailbox& Mailbox() {
    static RequesterMailbox mailbox;
    return mailbox;
}

void WaitForRequester(uint32_t kind) {
    RequesterMailbox& m = Mailbox();
    m.parentWindow = 0;
    m.parentDisplayName.clear();
    X11WindowRecord* grabbed = nullptr;
    const DisplayServices& s = Services();
    if (!DisplayAdapterLoaded()) {
        for (PlatformDisplay* d = s.FirstDisplay(); d; d = d->next) {
            X11WindowRecord* rec = d->window;
            if (!rec || !rec->display || !rec->window) continue;
            m.parentWindow = rec->window;
            m.parentDisplayName = DisplayString(rec->display);
            if (rec->grabbed) {
                XUngrabPointer(rec->display, CurrentTime);
                XUngrabKeyboard(rec->display, CurrentTime);
                XFlush(rec->display);
                grabbed = rec;
            }
            break;
        }
    }
    m.kind.store(kind, std::memory_order_release);
    while (m.kind.load(std::memory_order_acquire) == kind) {
        if (MainChunkRunning()) {
            ErrorCode error = ERR_NONE;
            HandleX11Events(InstalledWindowEvents(), &error);
        } else {
            DrainConnections();
        }
        usleep(20000);
    }
    if (grabbed && grabbed->display) GrabPointerAndKeyboard(grabbed);
}

}  // namespace tb::platform
