// LoadBrush and GrabDesktop: their arguments and option tables.
#include <string>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "scene/pictures/brush_load.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/messages.h"
#include "libs/brush/brush_bindings.h"
#include "libs/support/brush_target.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

int32_t Flag(vm::ScriptState* L, int32_t t, const char* key) {
    vm::PushString(L, key);
    vm::GetTable(L, t);
    const int type = vm::GetValueType(L, -1);
    int32_t value = 0;
    if (type == vm::TYPE_BOOLEAN) value = vm::GetBooleanAt(L, -1);
    else if (type != vm::TYPE_NIL) value = kernel::TruncateToInt32(vm::GetNumberAt(L, -1));
    vm::SetStackTop(L, -2);
    return value;
}

// The third argument: an option table, or a key colour; with five
// arguments the key colour, a pen and a load mode.
ErrorCode ReadLoadOptions(vm::ScriptState* L, image::LoadBrushOptions* o) {
    const int32_t top = vm::GetStackTop(L);
    if (top == 3 && vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
        uint32_t key = 0;
        int32_t keyGiven = 0;
        kernel::GetFieldInteger(L, 3, "transparency", &key, &keyGiven);
        if (keyGiven && key != 0xFFFFFFFFu) o->key = int64_t(key);
        o->loadAlpha = Flag(L, 3, "loadalpha");
        o->loadTransparency = Flag(L, 3, "loadtransparency");
        kernel::GetFieldNum(L, 3, "globalalpha", &o->globalAlpha, nullptr);
        kernel::GetFieldNum(L, 3, "x", &o->x, nullptr);
        kernel::GetFieldNum(L, 3, "y", &o->y, nullptr);
        kernel::GetFieldNum(L, 3, "width", &o->width, nullptr);
        kernel::GetFieldNum(L, 3, "height", &o->height, nullptr);
        o->hardware = Flag(L, 3, "hardware");
        kernel::GetFieldNumOrPercent(L, 3, "scalewidth", &o->scaleWidth, 1, nullptr);
        kernel::GetFieldNumOrPercent(L, 3, "scaleheight", &o->scaleHeight, 1, nullptr);
        o->scaled = o->scaleWidth != 0 || o->scaleHeight != 0;
        o->smooth = Flag(L, 3, "smoothscale");
        kernel::GetFieldID(L, 3, "display", &o->display, nullptr);
        kernel::GetFieldStr(L, 3, "loader", o->loader, sizeof o->loader, nullptr);
        kernel::GetFieldStr(L, 3, "adapter", o->adapter, sizeof o->adapter, nullptr);
        kernel::GetFieldStr(L, 3, "cache", o->cache, sizeof o->cache, nullptr);
        kernel::GetFieldStr(L, 3, "cachedload", o->cachedLoad, sizeof o->cachedLoad, nullptr);
        o->cacheAlpha = Flag(L, 3, "cachealpha");
        if (o->loadTransparency && (o->loadAlpha || o->key != -1)) return ERR_WRONGUSAGE;
    } else if (top == 3 && vm::GetValueType(L, 3) != vm::TYPE_NIL) {
        const uint32_t key = vm::CheckInteger(L, 3);
        if (key != 0xFFFFFFFFu) o->key = int64_t(key);
    } else if (top == 5) {
        const uint32_t key = vm::CheckInteger(L, 3);
        if (key != 0xFFFFFFFFu) o->key = int64_t(key);
        o->pen = int32_t(vm::CheckInteger(L, 4));
        o->loadMode = vm::CheckInteger(L, 5);
    }
    if ((o->loadAlpha || o->globalAlpha != -1) && o->key != -1) return ERR_MASKNALPHA;
    // Negative sizes would reach the allocators after the cut to the edge.
    if (o->width < 0 || o->height < 0) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdLoadBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 5, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    if (ErrorCode err = ReplaceBrushTarget(target)) return err;
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGBRUSH), file.c_str(), 1);
    image::LoadBrushOptions o;
    ErrorCode err = ReadLoadOptions(L, &o);
    if (!err) err = image::LoadBrushFile(file.c_str(), o, &target.id);
    if (err) {
        kernel::PrintStatusFailed();
        return err;
    }
    kernel::PrintStatusDone();
    return FinishBrushTarget(L, target);
}

uint32_t CmdGrabDesktop(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    if (ErrorCode err = ReplaceBrushTarget(target)) return err;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_GETMONITORINFO;
    display::MonitorRect monitor;
    if (ErrorCode err = display::GetDisplayMonitorGeometry(d, &monitor)) return err;
    int32_t x = monitor.x, y = monitor.y, width = monitor.width, height = monitor.height;
    if (vm::GetValueType(L, 2) == vm::TYPE_TABLE) {
        kernel::GetFieldNum(L, 2, "x", &x, nullptr);
        kernel::GetFieldNum(L, 2, "y", &y, nullptr);
        kernel::GetFieldNum(L, 2, "width", &width, nullptr);
        kernel::GetFieldNum(L, 2, "height", &height, nullptr);
    }
    const int64_t right = int64_t(monitor.x) + monitor.width, bottom = int64_t(monitor.y) + monitor.height;
    if (ErrorCode err = display::GrabDesktopBrush(&target.id, d, right, bottom, x, y, width, height)) return err;
    return FinishBrushTarget(L, target);
}

}  // namespace tb::libs
