// IsPicture and SaveSnapshot: asking the image loaders about a file, and
// saving the window, the display's picture or its monitor as an image file.
#include "libs/graphics/graphics_bindings.h"

#include "scene/codecs/image_loaders.h"
#include "scene/codecs/picture_info.h"
#include "scene/codecs/image_save.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/files/file_args.h"
#include "scene/put/graphics_state.h"
#include "scene/put/snapshot.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/script_values.h"
#include "libs/support/value_table.h"

namespace tb::libs {

using namespace output;

uint32_t CmdIsPicture(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const char* file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    char loader[256] = {}, adapter[256] = {};
    // The options table may be left out; both names then stay as initialised. Each is read into a
    // buffer of 256 bytes.
    if (vm::GetValueType(L, 2) == vm::TYPE_TABLE) {
        kernel::GetFieldStr(L, 2, "loader", loader, sizeof loader, nullptr);
        kernel::GetFieldStr(L, 2, "adapter", adapter, sizeof adapter, nullptr);
    }
    kernel::ValueTable info;
    // A file that is not recognised gives 0 and not an error. The info table is pushed in either
    // case, so scripts can count on two results.
    vm::PushNumber(L, image::DescribePictureFile({file, loader, adapter}, &info) ? 1 : 0);
    PushValueTable(L, info);
    return 2;
}

uint32_t CmdSaveSnapshot(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    SnapshotRequest r;
    r.file = vm::CheckString(L, 1, nullptr);
    // Only the file name is required: without a mode the window is saved, and without a format the
    // image is written as BMP.
    r.mode = vm::OptInteger(L, 2, SNAPWINDOW);
    r.format = uint32_t(vm::OptInteger(L, 3, image::IMGFMT_BMP));
    ParseImageSaveOptions(L, 4, &r.quality, &r.colours, &r.dither);
    // Pushes no results, so the outcome of the save is returned as it is.
    return SaveDisplaySnapshot(r);
}

}  // namespace tb::libs
