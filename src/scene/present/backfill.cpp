// The backfill of a full-screen display: a borderless display of its
// monitor's size behind it, showing a colour, a gradient, a texture or a
// picture. Its objects are made by the script's own commands, each in a
// protected call, so that an error comes back here (and the caller can put
// the desktop mode back) instead of unwinding past the mode switch.
#include <initializer_list>
#include <iterator>
#include <span>

#include "scene/present/screen.h"
#include "scene/layers/shown_objects.h"
#include "scene/present/display_library.h"
#include "scene/present/screen_scripts.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/object_registry.h"

namespace tb::display {

namespace {

using Arg = CommandArg;

// Runs the script's command `name` through the installed script side; its
// first result (a handle) goes to *result. 0 or the error.
ErrorCode RunCommand(const char* name, std::initializer_list<CommandArg> args, ObjectID* result) {
    if (ScreenScripts* scripts = InstalledScreenScripts())
        return scripts->RunCommand(name, std::span<const CommandArg>(args.begin(), args.size()), result);
    kernel::SetErrorArg(name);
    return ERR_UNIMPLCMD;
}

bool Set(const ObjectID& id) { return id.id != 0 || id.handle != nullptr; }

// Draws the brush onto the picture's planes at (x, y), resolved against
// each plane (centred by default), clipped, through the brush's alpha
// channel, its mask or plainly. No output is selected for it: the picture
// is drawn before any display may be current.
ErrorCode DrawBackfillPicture(const ObjectID& brushId, const ObjectID& picId, int32_t x, int32_t y) {
    image::BrushNode* brush = nullptr;
    if (ErrorCode err = image::FindBrush(&brushId, &brush, 0)) return err;
    image::BGPicNode* bg = nullptr;
    if (ErrorCode err = image::FindBGPic(&picId, &bg, kernel::LOOKUP_NOCOPYONWRITE)) return err;
    gfx::BitmapHandle* planes[3] = {bg->shown.bitmap, bg->own.bitmap, bg->loaded.bitmap};
    const int32_t sizes[3][2] = {{bg->shownWidth, bg->shownHeight}, {bg->ownWidth, bg->ownHeight},
                                 {bg->loadedWidth, bg->loadedHeight}};
    for (int i = 0; i < 3; ++i) {
        if (!planes[i] || (i > 0 && planes[i] == planes[0]) || (i == 2 && planes[2] == planes[1])) continue;
        const int32_t dx = gfx::ResolveX(x, brush->width, sizes[i][0], 0);
        const int32_t dy = gfx::ResolveY(y, brush->height, sizes[i][1], 0);
        if (brush->alpha)
            gfx::BlitBitmapAlpha(brush->bitmap, 0, 0, planes[i], dx, dy, brush->width, brush->height, brush->alpha);
        else if (brush->mask)
            gfx::BlitBitmapMasked(brush->bitmap, 0, 0, planes[i], dx, dy, brush->width, brush->height, brush->mask);
        else
            gfx::BlitBitmap(brush->bitmap, 0, 0, planes[i], dx, dy, brush->width, brush->height);
    }
    return ERR_NONE;
}

// The backfill picture: made by the script's commands; a colour needs only
// the records.
ErrorCode BuildBackfillBGPic(DisplayRecord* d, const BackfillSpec& b, int32_t* yOffset) {
    MonitorRect area;
    if (ErrorCode err = GetDisplayMonitorGeometry(d, &area)) return err;
    *yOffset = 0;  // X11 has no title bar of its own to keep clear
    const int32_t w = area.width, h = area.height;
    if (b.type == 3 || b.type == 4) {
        ObjectID brush;
        ErrorCode err;
        if (b.brushFile[0]) {
            const CommandField transparency[] = {{"transparency", Arg::Number(double(b.transparentColor))}};
            if (b.type == 4)
                err = RunCommand("LoadBrush", {Arg::Nil(), Arg::Text(b.brushFile.c_str()), Arg::Table(transparency)},
                                 &brush);
            else
                err = RunCommand("LoadBrush", {Arg::Nil(), Arg::Text(b.brushFile.c_str())}, &brush);
        } else {
            err = RunCommand("CopyBrush", {Arg::Number(b.brushId), Arg::Nil()}, &brush);
        }
        if (err) return err;
        d->win.backfillBrush = brush;
        if (b.type == 4 && b.scale) {
            if ((err = RunCommand("ScaleBrush",
                                  {Arg::Object(brush), Arg::Number(w), Arg::Number(h), Arg::Number(b.smooth)},
                                  nullptr)))
                return err;
        }
    }
    ObjectID pic;
    ErrorCode err = ERR_NONE;
    const bool gradient = b.type == 2 || (b.type == 4 && b.startColor != 0xFFFFFFFFu && b.endColor != 0xFFFFFFFFu);
    if (b.type == 3) {
        err = RunCommand("CreateTexturedBGPic",
                         {Arg::Nil(), Arg::Object(d->win.backfillBrush), Arg::Number(w), Arg::Number(h)}, &pic);
    } else if (gradient) {
        err = RunCommand("CreateGradientBGPic",
                         {Arg::Nil(), Arg::Number(0), Arg::Number(b.startColor), Arg::Number(b.endColor),
                          Arg::Number(w), Arg::Number(h)},
                         &pic);
    } else {
        pic.handle = reinterpret_cast<void*>(1);
        const uint32_t colour = b.startColor == 0xFFFFFFFFu ? 0 : b.startColor & 0xFFFFFFu;
        err = image::CreateBlankBGPic(&pic, w, h, colour);
    }
    if (err) return err;
    d->win.backfillBGPic = pic;
    if (b.type == 4) return DrawBackfillPicture(d->win.backfillBrush, pic, b.pictureX, b.pictureY);
    return ERR_NONE;
}

}  // namespace

bool NeedsBackfill(const DisplayRecord* d) {
    if ((WindowBackendNow().Caps() & platform::kBackendNoBackfill) || d->win.screen.desktop || (d->flags & DISPF_NOFULLSCREENBACKFILL) || d->win.isBackfill)
        return false;
    if (d->win.screen.backfill.type) return true;
    return d->win.screen.mode == 2 || d->win.screen.mode == 6 || (d->flags & DISPF_FAKEFULLSCREEN);
}

ErrorCode CreateBackfillDisplay(DisplayRecord* d) {
    BackfillSpec b = d->win.screen.backfill;
    if (!b.type) {
        b = BackfillSpec{};
        b.type = 1;
        b.startColor = 0;
        b.hideTitleBar = (d->flags & DISPF_KEEPFRAMEINFULLSCREEN) ? 0 : 1;
    }
    int32_t yOffset = 0;
    if (ErrorCode err = BuildBackfillBGPic(d, b, &yOffset)) {
        FreeBackfillObjects(d);
        return err;
    }
    const CommandField fields[] = {
        {"y", Arg::Number(yOffset)},
        {"borderless", Arg::Number(1)},
        {"fixed", Arg::Number(1)},
        {"bgpic", Arg::Object(d->win.backfillBGPic)},
        {"hidepointer", Arg::Number(1)},
        {"monitor", Arg::Number(d->win.monitor + 1)},
        {"__backfill", Arg::Number(1)},
        {"xserver", Arg::Text(d->win.xServer)},
    };
    // The X server goes in only when the display names one.
    const size_t fieldCount = d->win.xServer[0] ? std::size(fields) : std::size(fields) - 1;
    ObjectID shown;
    ErrorCode err = RunCommand("CreateDisplay", {Arg::Nil(), Arg::Table({fields, fieldCount})}, &shown);
    DisplayRecord* backfill = nullptr;
    if (!err) err = FindDisplay(&shown, &backfill);
    if (err) {
        FreeBackfillObjects(d);
        return err;
    }
    d->win.backfillDisplay = shown;
    backfill->flags |= d->flags & DISPF_FAKEFULLSCREEN;
    backfill->win.fullScreen = d->win.fullScreen;
    backfill->win.ownerDisplay = d;
    return ERR_NONE;
}

DisplayRecord* BackfillOf(const DisplayRecord* d) {
    if (!Set(d->win.backfillDisplay)) return nullptr;
    DisplayRecord* b = nullptr;
    return FindDisplay(&d->win.backfillDisplay, &b) == ERR_NONE ? b : nullptr;
}

void FreeBackfillObjects(DisplayRecord* d) {
    if (Set(d->win.backfillDisplay)) {
        // The backfill goes with its display whatever closing its window says.
        if (DisplayRecord* b = BackfillOf(d); b && b->state != DISPSTATE_CLOSED) (void)CloseDisplayWindow(b, 8);
        // Not strict: one already gone is fine; one still refused stays listed
        // and goes with the library's close.
        (void)RemoveDisplay(&d->win.backfillDisplay, 0);
    }
    // Freeing on the way out: a picture still in use stays hidden until it is not.
    if (Set(d->win.backfillBGPic)) (void)image::FreeBGPicObject(&d->win.backfillBGPic, 0);
    if (Set(d->win.backfillBrush)) (void)image::FreeBrushObject(&d->win.backfillBrush, 0);
    d->win.backfillDisplay = d->win.backfillBGPic = d->win.backfillBrush = ObjectID{};
}

}  // namespace tb::display
