// The backfill of a full-screen display: a borderless display of its
// monitor's size behind it, showing a colour, a gradient, a texture or a
// picture. Its objects are made by the script's own commands, each in a
// protected call, so that an error comes back here (and the caller can put
// the desktop mode back) instead of unwinding past the mode switch.
#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "display/screen/screen.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "kernel/object_registry.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "vm/api.h"
#include "vm/call.h"

namespace tb::display {

namespace {

// Calls the global command `name` with the arguments push() leaves on the
// stack; its first result (a handle) goes to *result. 0 or the error.
ErrorCode CallCommand(vm::ScriptState* L, const char* name, int nargs, const std::function<void()>& push,
                      ObjectID* result) {
    std::string lower(name);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const int top = vm::GetStackTop(L);
    vm::PushString(L, lower.c_str());
    vm::GetTable(L, vm::GLOBALS_INDEX);
    if (vm::GetValueType(L, -1) != vm::TYPE_FUNCTION) {
        vm::SetStackTop(L, top);
        kernel::SetErrorArg(name);
        return ERR_UNIMPLCMD;
    }
    push();
    ErrorCode err = static_cast<ErrorCode>(vm::ProtectedCall(L, nargs, 1, 0));
    if (!err && result) {
        if (vm::GetValueType(L, -1) == vm::TYPE_LIGHTUSERDATA) *result = ObjectID{0, vm::GetUserdataAt(L, -1)};
        else if (vm::GetValueType(L, -1) == vm::TYPE_NUMBER) *result = ObjectID{int32_t(vm::GetNumberAt(L, -1)), nullptr};
        else err = ERR_WRONGUSAGE;
    }
    vm::SetStackTop(L, top);
    return err;
}

void PushID(vm::ScriptState* L, const ObjectID& id) {
    if (id.handle) vm::PushPointer(L, id.handle);
    else vm::PushNumber(L, id.id);
}

void SetNum(vm::ScriptState* L, const char* key, double v) {
    vm::PushString(L, key);
    vm::PushNumber(L, v);
    vm::SetTable(L, -3);
}

bool Set(const ObjectID& id) { return id.id != 0 || id.handle != nullptr; }

// The backfill picture: made by the script's commands; a colour needs only
// the records.
ErrorCode BuildBackfillBGPic(vm::ScriptState* L, DisplayRecord* d, const BackfillSpec& b, int32_t* yOffset) {
    MonitorRect area;
    if (ErrorCode err = static_cast<ErrorCode>(GetDisplayMonitorGeometry(d, &area))) return err;
    *yOffset = 0;  // X11 has no title bar of its own to keep clear
    const int32_t w = area.width, h = area.height;
    if (b.type == 3 || b.type == 4) {
        ObjectID brush;
        ErrorCode err;
        if (b.brushFile[0]) {
            err = CallCommand(L, "LoadBrush", b.type == 4 ? 3 : 2, [&] {
                vm::PushNil(L);
                vm::PushString(L, b.brushFile);
                if (b.type == 4) {
                    vm::NewTable(L);
                    SetNum(L, "transparency", double(b.transparentColor));
                }
            }, &brush);
        } else {
            err = CallCommand(L, "CopyBrush", 2, [&] {
                vm::PushNumber(L, b.brushId);
                vm::PushNil(L);
            }, &brush);
        }
        if (err) return err;
        d->backfillBrush = brush;
        if (b.type == 4 && b.scale) {
            if ((err = CallCommand(L, "ScaleBrush", 4, [&] {
                     PushID(L, brush);
                     vm::PushNumber(L, w);
                     vm::PushNumber(L, h);
                     vm::PushBoolean(L, b.smooth);
                 }, nullptr)))
                return err;
        }
    }
    ObjectID pic;
    ErrorCode err = ERR_NONE;
    const bool gradient = b.type == 2 || (b.type == 4 && b.startColor != 0xFFFFFFFFu && b.endColor != 0xFFFFFFFFu);
    if (b.type == 3) {
        err = CallCommand(L, "CreateTexturedBGPic", 4, [&] {
            vm::PushNil(L);
            PushID(L, d->backfillBrush);
            vm::PushNumber(L, w);
            vm::PushNumber(L, h);
        }, &pic);
    } else if (gradient) {
        err = CallCommand(L, "CreateGradientBGPic", 6, [&] {
            vm::PushNil(L);
            vm::PushNumber(L, 0);
            vm::PushNumber(L, b.startColor);
            vm::PushNumber(L, b.endColor);
            vm::PushNumber(L, w);
            vm::PushNumber(L, h);
        }, &pic);
    } else {
        pic.handle = reinterpret_cast<void*>(1);
        const uint32_t colour = b.startColor == 0xFFFFFFFFu ? 0 : b.startColor & 0xFFFFFFu;
        err = image::CreateBlankBGPic(&pic, w, h, colour);
    }
    if (err) return err;
    d->backfillBGPic = pic;
    if (b.type == 4) {
        err = CallCommand(L, "SelectBGPic", 1, [&] { PushID(L, pic); }, nullptr);
        if (!err)
            err = CallCommand(L, "DisplayBrush", 3, [&] {
                PushID(L, d->backfillBrush);
                vm::PushNumber(L, b.pictureX);
                vm::PushNumber(L, b.pictureY);
            }, nullptr);
        // Output goes back to the display even when drawing failed; the
        // drawing's error is the one to report.
        (void)CallCommand(L, "EndSelect", 0, [] {}, nullptr);
        if (err) return err;
    }
    return ERR_NONE;
}

}  // namespace

bool NeedsBackfill(const DisplayRecord* d) {
    if ((WindowBackendNow().Caps() & platform::kBackendNoBackfill) || d->screen.desktop || (d->flags & DISPF_NOFULLSCREENBACKFILL) || d->isBackfill)
        return false;
    if (d->screen.backfill.type) return true;
    return d->screen.mode == 2 || d->screen.mode == 6 || (d->flags & DISPF_FAKEFULLSCREEN);
}

ErrorCode CreateBackfillDisplay(vm::ScriptState* L, DisplayRecord* d) {
    BackfillSpec b = d->screen.backfill;
    if (!b.type) {
        b = BackfillSpec{};
        b.type = 1;
        b.startColor = 0;
        b.hideTitleBar = (d->flags & DISPF_KEEPFRAMEINFULLSCREEN) ? 0 : 1;
    }
    int32_t yOffset = 0;
    if (ErrorCode err = BuildBackfillBGPic(L, d, b, &yOffset)) {
        FreeBackfillObjects(L, d);
        return err;
    }
    ObjectID shown;
    ErrorCode err = CallCommand(L, "CreateDisplay", 2, [&] {
        vm::PushNil(L);
        vm::NewTable(L);
        SetNum(L, "y", yOffset);
        SetNum(L, "borderless", 1);
        SetNum(L, "fixed", 1);
        vm::PushString(L, "bgpic");
        PushID(L, d->backfillBGPic);
        vm::SetTable(L, -3);
        SetNum(L, "hidepointer", 1);
        SetNum(L, "monitor", d->monitor + 1);
        SetNum(L, "__backfill", 1);
        if (d->xServer[0]) {
            vm::PushString(L, "xserver");
            vm::PushString(L, d->xServer);
            vm::SetTable(L, -3);
        }
    }, &shown);
    DisplayRecord* backfill = nullptr;
    if (!err) err = FindDisplay(&shown, &backfill);
    if (err) {
        FreeBackfillObjects(L, d);
        return err;
    }
    d->backfillDisplay = shown;
    backfill->flags |= d->flags & DISPF_FAKEFULLSCREEN;
    backfill->fullScreen = d->fullScreen;
    backfill->ownerDisplay = d;
    return ERR_NONE;
}

DisplayRecord* BackfillOf(const DisplayRecord* d) {
    if (!Set(d->backfillDisplay)) return nullptr;
    DisplayRecord* b = nullptr;
    return FindDisplay(&d->backfillDisplay, &b) == ERR_NONE ? b : nullptr;
}

void FreeBackfillObjects(vm::ScriptState* L, DisplayRecord* d) {
    if (Set(d->backfillDisplay)) {
        // The backfill goes with its display whatever closing its window says.
        if (DisplayRecord* b = BackfillOf(d); b && b->state != DISPSTATE_CLOSED) (void)CloseDisplayWindow(L, b, 8);
        // Not strict: one already gone is fine; one still refused stays listed
        // and goes with the library's close.
        (void)RemoveDisplay(L, &d->backfillDisplay, 0);
    }
    // Freeing on the way out: a picture still in use stays hidden until it is not.
    if (Set(d->backfillBGPic)) (void)image::FreeBGPicObject(&d->backfillBGPic, 0);
    if (Set(d->backfillBrush)) (void)image::FreeBrushObject(&d->backfillBrush, 0);
    d->backfillDisplay = d->backfillBGPic = d->backfillBrush = ObjectID{};
}

}  // namespace tb::display
