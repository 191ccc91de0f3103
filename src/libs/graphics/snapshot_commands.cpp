// IsPicture and SaveSnapshot: asking the image loaders about a file, and
// saving the window, the display's picture or its monitor as an image file.
#include "libs/graphics/graphics_bindings.h"

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/bitmap.h"
#include "scene/pictures/bgpic.h"
#include "scene/codecs/image_loaders.h"
#include "scene/codecs/image_save.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/files/file_args.h"
#include "scene/put/graphics_state.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/script_values.h"

namespace tb::libs {

using namespace gfx;
using namespace display;
using namespace output;

namespace {

// A bitmap the command made and frees, or one it only borrows.
struct SnapshotBitmap {
    BitmapHandle* bitmap = nullptr;
    bool owned = false;
    ~SnapshotBitmap() {
        if (owned) FreeColorBitmap(bitmap);
    }
};

}  // namespace

uint32_t CmdIsPicture(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const char* file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    char loader[256] = {}, adapter[256] = {};
    if (vm::GetValueType(L, 2) == vm::TYPE_TABLE) {
        kernel::GetFieldStr(L, 2, "loader", loader, sizeof loader, nullptr);
        kernel::GetFieldStr(L, 2, "adapter", adapter, sizeof adapter, nullptr);
    }
    int32_t scalable = 0, width = 0, height = 0, alpha = 0, transparency = 0;
    const int32_t isImage =
        image::ProbeImageLoaders(file, loader, adapter, &scalable, &width, &height, &alpha, &transparency) ? 1 : 0;
    if (!isImage) scalable = width = height = alpha = transparency = 0;
    vm::PushNumber(L, isImage);
    vm::NewTable(L);
    kernel::SetFieldInt(L, "width", width);
    kernel::SetFieldInt(L, "height", height);
    kernel::SetFieldInt(L, "alpha", alpha);
    kernel::SetFieldInt(L, "vector", scalable ? 1 : 0);
    kernel::SetFieldInt(L, "transparency", transparency);
    return 2;
}

uint32_t CmdSaveSnapshot(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    const char* file = vm::CheckString(L, 1, nullptr);
    const int32_t mode = vm::OptInteger(L, 2, SNAPWINDOW);
    const uint32_t format = uint32_t(vm::OptInteger(L, 3, image::IMGFMT_BMP));
    int32_t quality = 90, colours = 256, dither = 0;
    ParseImageSaveOptions(L, 4, &quality, &colours, &dither);

    if (mode != SNAPWINDOW && mode != SNAPDISPLAY && mode != SNAPDESKTOP) return ERR_WRONGUSAGE;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_CLOSEDDISPLAY;
    SnapshotBitmap snap;
    int32_t width = 0, height = 0;
    switch (mode) {
    case SNAPDISPLAY: {
        // A hardware double buffer lives in the adapter, out of reach.
        if (d->output.hwDoubleBuffer || d->output.savedHwDoubleBuffer) return ERR_WRONGUSAGE;
        image::BGPicNode* bg = d->bgpic;
        if (!bg) return ERR_WRONGUSAGE;
        width = bg->ownWidth;
        height = bg->ownHeight;
        if (!d->output.doubleBuffer && !d->output.doubleBufferSuspended) {
            int32_t allocated = 0;
            if (ErrorCode err = display::RenderBGPicArea(bg, 0, 0, width, height, &snap.bitmap, &allocated))
                return err;
            snap.owned = allocated != 0;
        } else {
            snap.bitmap = d->output.backBuffer;
        }
        break;
    }
    case SNAPDESKTOP:
    case SNAPWINDOW: {
        int32_t x = 0, y = 0;
        if (mode == SNAPDESKTOP) {
            if (ErrorCode err = display::GetDisplayMonitorGeometry(d, &x, &y, &width, &height)) return err;
        } else {
            if (d->state != display::DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
            x = d->win.x;
            y = d->win.y;
            width = d->width + d->win.borderWidth;
            height = d->height + d->win.borderHeight;
        }
        if (ErrorCode err = display::GrabDisplayPixels(d, x, y, width, height, 0, 0, &snap.bitmap)) return err;
        snap.owned = true;
        break;
    }
    default: return ERR_WRONGUSAGE;
    }
    if (!snap.bitmap) return ERR_BITMAP;
    return image::SaveBitmapImage({.format = format, .bitmap = snap.bitmap, .width = width, .height = height,
            .fileName = file, .quality = quality, .colours = colours, .dither = dither});
}

}  // namespace tb::libs
