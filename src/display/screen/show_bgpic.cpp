// Showing background pictures: the display's working bitmaps, the picture
// as shown, and DisplayBGPic, which makes a BGPic what the current display
// shows through the display attribute path.
#include "display/screen/screen.h"
#include "gfx/blit.h"
#include "image/bgpic.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "vm/api.h"

namespace tb::display {

uint32_t SetupDisplayWorkBitmaps(DisplayRecord* d, image::BGPicNode* bg) {
    gfx::FreeColorBitmap(d->screenBitmap);
    gfx::FreeColorBitmap(d->composeBitmap);
    d->screenBitmap = d->composeBitmap = nullptr;
    if (!bg) return ERR_NONE;
    const int32_t w = bg->shownWidth, h = bg->shownHeight;
    d->screenBitmap = gfx::AllocColorBitmap(w, h, 0, nullptr);
    d->composeBitmap = d->screenBitmap ? gfx::AllocColorBitmap(w, h, 0, nullptr) : nullptr;
    if (!d->screenBitmap || !d->composeBitmap) {
        gfx::FreeColorBitmap(d->screenBitmap);
        d->screenBitmap = nullptr;
        return ERR_BITMAP;
    }
    if (bg->shown.bitmap) {
        gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, w, h);
        if (d->autoScale && d->scaleWidth && d->scaleHeight)
            gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->composeBitmap, 0, 0, w, h);
    }
    return ERR_NONE;
}

gfx::BitmapHandle* GetComposedBGPicBitmap(vm::ScriptState*, DisplayRecord* d, image::BGPicNode* bg) {
    // Without the compositor the picture as shown is the BGPic's own shown
    // bitmap (what drawing went into).
    if (bg && bg->shown.bitmap) return bg->shown.bitmap;
    return d->screenBitmap;
}

uint32_t ShowBGPic(vm::ScriptState* L, const ObjectID* id, int32_t x, int32_t y, int32_t forTransition) {
    image::BGPicNode* bg = nullptr;
    if (uint32_t err = image::FindBGPic(L, id, &bg, 0)) return err;
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    const int top = vm::GetStackTop(L);
    vm::NewTable(L);
    vm::PushString(L, "bgpic");
    if (id->handle) vm::PushPointer(L, id->handle);
    else vm::PushNumber(L, id->id);
    vm::SetTable(L, -3);
    if (x != kKeepPosition) {
        vm::PushString(L, "x");
        vm::PushNumber(L, x);
        vm::SetTable(L, -3);
    }
    if (y != kKeepPosition) {
        vm::PushString(L, "y");
        vm::PushNumber(L, y);
        vm::SetTable(L, -3);
    }
    const uint32_t err = ApplyDisplayAttributes(L, vm::GetStackTop(L), d, forTransition);
    vm::SetStackTop(L, top);
    return err;
}

uint32_t CmdDisplayBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    // 99999 keeps the display's position while its size stays.
    int32_t x = kKeepPosition - 1, y = kKeepPosition - 1;
    if (vm::GetStackTop(L) == 2 && vm::GetValueType(L, 2) == vm::TYPE_TABLE) {
        kernel::GetFieldNum(L, 2, "x", &x, nullptr);
        kernel::GetFieldNum(L, 2, "y", &y, nullptr);
    }
    return ShowBGPic(L, &id, x, y, 0);
}

}  // namespace tb::display
