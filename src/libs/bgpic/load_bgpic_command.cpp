// LoadBGPic: a background picture from an image file, with its options
// (transparency, alpha channel, a fill under transparent parts, scaling,
// loaders and file adapters) or a palette for palette pictures.
#include <cstdlib>
#include <string>

#include "gfx/blit.h"
#include "scene/pictures/bgpic.h"
#include "scene/compose/bgpic_free.h"
#include "scene/pictures/bgpic_load.h"
#include "libs/support/gradient_options.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/messages.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using image::BGPicFill;
using kernel::ObjectID;

constexpr size_t kNameSize = 1024;
constexpr int32_t kPaletteEntries = 256;

struct LoadOptions {
    int64_t key = -1;
    int32_t loadAlpha = 0, loadTransparency = 0;
    int32_t scaleWidth = 0, scaleHeight = 0, smooth = 0;
    char loader[kNameSize] = {}, adapter[kNameSize] = {};
    BGPicFill fill;
    uint32_t* palette = nullptr;  // 256 entries, std::malloc'd

    ~LoadOptions() { std::free(palette); }
};

int32_t Flag(vm::ScriptState* L, int32_t t, const char* key) {
    vm::PushString(L, key);
    vm::GetTable(L, t);
    const int type = vm::GetValueType(L, -1);
    int32_t value = 0;
    if (type == vm::TYPE_BOOLEAN)
        value = vm::GetBooleanAt(L, -1);
    else if (type != vm::TYPE_NIL)
        value = kernel::TruncateToInt32(vm::CheckTableNumber(L, -1, key));
    vm::SetStackTop(L, -2);
    return value;
}

ErrorCode ReadOptionTable(vm::ScriptState* L, LoadOptions* o) {
    uint32_t key = 0;
    int32_t keyGiven = 0;
    kernel::GetFieldInteger(L, 3, "transparency", &key, &keyGiven);
    if (keyGiven && key != 0xFFFFFFFFu) o->key = int64_t(key);
    o->loadAlpha = Flag(L, 3, "loadalpha");
    o->loadTransparency = Flag(L, 3, "loadtransparency");
    if (o->loadAlpha && o->loadTransparency) return ERR_WRONGUSAGE;
    if (o->loadTransparency && o->key != -1) return ERR_WRONGUSAGE;
    int32_t style = 0;
    kernel::GetFieldNum(L, 3, "fillstyle", &style, nullptr);
    if (style < 0 || style > int32_t(image::FILL_TEXTURE)) return ERR_WRONGUSAGE;
    BGPicFill& fill = o->fill;
    fill.style = uint32_t(style);
    if (style == image::FILL_COLOR) kernel::GetFieldInteger(L, 3, "fillcolor", &fill.color, nullptr);
    if (style == image::FILL_GRADIENT)
        if (ErrorCode err = libs::ParseDisplayGradientTags(L, 3, &fill.gradient)) return err;
    if (style == image::FILL_TEXTURE) {
        kernel::GetFieldID(L, 3, "texturebrush", &fill.textureBrush, nullptr);
        kernel::GetFieldNum(L, 3, "texturex", &fill.textureX, nullptr);
        kernel::GetFieldNum(L, 3, "texturey", &fill.textureY, nullptr);
    }
    kernel::GetFieldNumOrPercent(L, 3, "scalewidth", &o->scaleWidth, 1, nullptr);
    kernel::GetFieldNumOrPercent(L, 3, "scaleheight", &o->scaleHeight, 1, nullptr);
    o->smooth = Flag(L, 3, "smoothscale");
    kernel::GetFieldStr(L, 3, "loader", o->loader, sizeof o->loader, nullptr);
    kernel::GetFieldStr(L, 3, "adapter", o->adapter, sizeof o->adapter, nullptr);
    return ERR_NONE;
}

// The palette table at argument 4: colours from index 0, ended after the
// first -1 (kept as the end marker) or after 256 entries.
ErrorCode ReadPalette(vm::ScriptState* L, LoadOptions* o) {
    if (vm::GetValueType(L, 4) != vm::TYPE_TABLE) {
        kernel::SetErrorNumArg(4);
        return ERR_TABEXPECTED;
    }
    o->palette = static_cast<uint32_t*>(std::calloc(kPaletteEntries, sizeof(uint32_t)));
    if (!o->palette) return ERR_MEM;
    for (int32_t i = 0; i < kPaletteEntries; ++i) {
        vm::RawGetIndex(L, 4, i);
        const bool number = vm::GetValueType(L, -1) == vm::TYPE_NUMBER;
        const double value = number ? vm::GetNumberAt(L, -1) : 0;
        vm::SetStackTop(L, -2);
        if (!number) {
            kernel::SetErrorArg("palette");
            return ERR_NUMTABLEARG;
        }
        o->palette[i] = value < 0 ? uint32_t(kernel::TruncateToInt32(value))
                                  : value >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(value);
        if (o->palette[i] == 0xFFFFFFFFu) break;
    }
    return ERR_NONE;
}

}  // namespace

uint32_t CmdLoadBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    const int32_t top = vm::GetStackTop(L);
    ObjectID id{0, reinterpret_cast<void*>(1)};
    const bool automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!automatic) {
        kernel::OptionalID opt;
        kernel::GetOptionalIDArg(&opt, L, 1);
        id = ObjectID{opt.id, nullptr};
    }
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    if (!automatic)
        if (ErrorCode err = image::FreeBGPicObject(&id, 0)) return err;
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGBGPIC), file.c_str(), 1);
    auto failed = [](ErrorCode err) {
        kernel::PrintStatusFailed();
        return err;
    };

    LoadOptions o;
    if (top == 3) {
        if (vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
            if (ErrorCode err = ReadOptionTable(L, &o)) return failed(err);
        } else if (vm::GetValueType(L, 3) != vm::TYPE_NIL) {
            const uint32_t key = vm::CheckInteger(L, 3);
            if (key != 0xFFFFFFFFu) o.key = int64_t(key);
        }
    } else if (top == 4) {
        if (ErrorCode err = ReadPalette(L, &o)) return failed(err);
    }
    if (o.loadAlpha && o.key != -1) return failed(ERR_MASKNALPHA);

    const image::BGPicLoadRequest request{.file = file.c_str(),
                                          .key = o.key,
                                          .loadAlpha = o.loadAlpha,
                                          .loadTransparency = o.loadTransparency,
                                          .scaleWidth = o.scaleWidth,
                                          .scaleHeight = o.scaleHeight,
                                          .smooth = o.smooth,
                                          .loader = o.loader,
                                          .adapter = o.adapter,
                                          .palette = o.palette};
    if (ErrorCode err = image::LoadBGPicFile(request, &o.fill, &id)) return failed(err);
    kernel::PrintStatusDone();
    if (!automatic) return 0;
    vm::PushPointer(L, id.handle);
    return 1;
}

}  // namespace tb::libs
