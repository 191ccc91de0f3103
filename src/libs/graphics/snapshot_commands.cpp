// IsPicture and SaveSnapshot: asking the image loaders about a file, and
// saving the window, the display's picture or its monitor as an image file.
#include "libs/graphics/graphics_bindings.h"

#include "scene/codecs/image_loaders.h"
#include "scene/codecs/image_save.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/files/file_args.h"
#include "scene/put/graphics_state.h"
#include "scene/put/snapshot.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/script_values.h"

namespace tb::libs {

using namespace output;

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
    SnapshotRequest r;
    r.file = vm::CheckString(L, 1, nullptr);
    r.mode = vm::OptInteger(L, 2, SNAPWINDOW);
    r.format = uint32_t(vm::OptInteger(L, 3, image::IMGFMT_BMP));
    ParseImageSaveOptions(L, 4, &r.quality, &r.colours, &r.dither);
    return SaveDisplaySnapshot(r);
}

}  // namespace tb::libs
