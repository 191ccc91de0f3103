// The handler part of a display record: which script function answers which
// window event (DisplayHandlers::handlers holds one slot per entry).
#pragma once

namespace tb::display {

// Slots of DisplayHandlers::handlers, in this order.
enum DisplayHandler : int {
    H_ONKEYDOWN, H_ONKEYUP, H_ONMOUSEMOVE, H_CLOSEWINDOW, H_MOVEWINDOW, H_SIZEWINDOW,
    H_ACTIVEWINDOW, H_INACTIVEWINDOW, H_HIDEWINDOW, H_SHOWWINDOW, H_ONMOUSEDOWN, H_ONMOUSEUP,
    H_ONRIGHTMOUSEDOWN, H_ONRIGHTMOUSEUP, H_ONWHEELDOWN, H_ONWHEELUP, H_MODESWITCH, H_ONDROPFILE,
    H_CLIPBOARDCHANGE, H_ONMIDMOUSEDOWN, H_ONMIDMOUSEUP, H_ORIENTATIONCHANGE, H_SHOWKEYBOARD,
    H_HIDEKEYBOARD, H_HOTKEY, H_TRAYICON, H_ONTOUCH, H_ONAPPLICATIONMESSAGE, H_ONMENUSELECT,
    H_ONDOCKYCLICK,
};

}  // namespace tb::display
