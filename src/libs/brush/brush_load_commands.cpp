// LoadBrush and GrabDesktop: their arguments and option tables, read whole
// before the engine frees, loads or grabs anything.
#include <string>

#include "common/error_arg.h"
#include "kernel/args.h"
#include "kernel/files/file_args.h"
#include "libs/brush/brush_bindings.h"
#include "libs/support/brush_target.h"
#include "libs/support/protected_read.h"
#include "scene/present/picture_load_keys.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using display::LoadBrushKeys;

// A switch: a boolean, or a number (any other value reads as one).
void ReadFlag(vm::ScriptState* L, int32_t t, const char* key, display::FlagKey* out) {
    vm::PushString(L, key);
    vm::GetTable(L, t);
    const int type = vm::GetValueType(L, -1);
    // Presence is kept apart from the value, so a key set to false differs from one left out,
    // whose value keeps its default.
    out->present = type != vm::TYPE_NIL;
    if (type == vm::TYPE_BOOLEAN) out->value = vm::GetBooleanAt(L, -1);
    else if (type != vm::TYPE_NIL) out->value = kernel::TruncateToInt32(vm::GetNumberAt(L, -1));
    vm::SetStackTop(L, -2);
}

template <class T>
void ReadNum(vm::ScriptState* L, int t, const char* key, display::LoadKey<T>* out) {
    ReadKey(L, out, [&](T* v) { return kernel::GetFieldNum(L, t, key, v, nullptr); });
}

void ReadName(vm::ScriptState* L, int t, const char* key, display::LoadKey<std::string>* out) {
    ReadKey(L, out, [&](std::string* v) {
        // The text passes through a fixed buffer whose size goes along with it, and is then copied
        // into the string that the key owns.
        char name[1024];
        const int32_t found = kernel::GetFieldStr(L, t, key, name, sizeof name, nullptr);
        // The buffer is not initialised, so it is copied only when the field was found.
        if (found) *v = name;
        return found;
    });
}

void ReadArgument(vm::ScriptState* L, int index, display::LoadKey<uint32_t>* out) {
    // An argument that is not a number does not stop the command here. ReadProtected returns the
    // error, which is stored with the key, and the key then counts as not present.
    out->error = ReadProtected(L, [&] { out->value = vm::CheckInteger(L, index); });
    out->present = !out->error.code;
}

// The third argument: an option table, or a key colour; with five
// arguments the key colour, a pen and a load mode.
void ReadLoadKeys(vm::ScriptState* L, LoadBrushKeys* k) {
    // The reads below can change the current error argument even though their errors are only
    // stored. Both parts are saved here and put back at the end. The text is copied into a string,
    // so later changes cannot reach it.
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    const int32_t top = vm::GetStackTop(L);
    // The number of arguments decides the form as much as their type. Four arguments, or a third
    // that is nil, match no branch, so k keeps its default form.
    if (top == 3 && vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
        k->form = LoadBrushKeys::kTable;
        ReadKey(L, &k->transparency, [&](uint32_t* v) { return kernel::GetFieldInteger(L, 3, "transparency", v, nullptr); });
        ReadFlag(L, 3, "loadalpha", &k->loadAlpha);
        ReadFlag(L, 3, "loadtransparency", &k->loadTransparency);
        ReadNum(L, 3, "globalalpha", &k->globalAlpha);
        ReadNum(L, 3, "x", &k->x);
        ReadNum(L, 3, "y", &k->y);
        ReadNum(L, 3, "width", &k->width);
        ReadNum(L, 3, "height", &k->height);
        ReadFlag(L, 3, "hardware", &k->hardware);
        ReadKey(L, &k->scaleWidth, [&](int32_t* v) { return kernel::GetFieldNumOrPercent(L, 3, "scalewidth", v, 1, nullptr); });
        ReadKey(L, &k->scaleHeight, [&](int32_t* v) { return kernel::GetFieldNumOrPercent(L, 3, "scaleheight", v, 1, nullptr); });
        ReadFlag(L, 3, "smoothscale", &k->smooth);
        ReadKey(L, &k->display, [&](kernel::ObjectID* v) { return kernel::GetFieldID(L, 3, "display", v, nullptr); });
        ReadName(L, 3, "loader", &k->loader);
        ReadName(L, 3, "adapter", &k->adapter);
        ReadName(L, 3, "cache", &k->cache);
        ReadName(L, 3, "cachedload", &k->cachedLoad);
        ReadFlag(L, 3, "cachealpha", &k->cacheAlpha);
    } else if (top == 3 && vm::GetValueType(L, 3) != vm::TYPE_NIL) {
        // Any third argument that is neither a table nor nil is read as a key colour, and one of
        // the wrong type leaves an error in keyColour.
        k->form = LoadBrushKeys::kKeyColour;
        ReadArgument(L, 3, &k->keyColour);
    } else if (top == 5) {
        k->form = LoadBrushKeys::kKeyPenMode;
        ReadArgument(L, 3, &k->keyColour);
        // ReadArgument fills unsigned keys, so the signed pen is read here in the same way, with a
        // cast that turns 0xFFFFFFFF into -1.
        k->pen.error = ReadProtected(L, [&] { k->pen.value = int32_t(vm::CheckInteger(L, 4)); });
        k->pen.present = !k->pen.error.code;
        ReadArgument(L, 5, &k->loadMode);
    }
    // Reached on every path, since the reads store their errors and do not leave the function.
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
}

// A read error the reading raised is raised now.
uint32_t Finish(vm::ScriptState* L, ErrorCode err, const layers::TagReadError& readError,
                const NewBrushTarget& target) {
    // FinishBrushTarget runs only when there was no error, so a failed load or grab adds no
    // results.
    return err ? RaiseIfRead(L, err, readError) : FinishBrushTarget(L, target);
}

}  // namespace

uint32_t CmdLoadBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 5, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    // Held in a string of its own, so the pointer from c_str() below stays valid for the whole
    // load.
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    LoadBrushKeys keys;
    ReadLoadKeys(L, &keys);
    layers::TagReadError readError;
    // keys goes along with its stored errors as well as its values, and readError brings back the
    // details that Finish needs.
    const ErrorCode err = display::LoadBrushFromKeys({file.c_str(), &target.id, target.automatic, &keys}, &readError);
    return Finish(L, err, readError, target);
}

uint32_t CmdGrabDesktop(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    display::GrabDesktopKeys keys;
    // A second argument that is not a table is ignored, and all four keys keep their defaults.
    if (vm::GetValueType(L, 2) == vm::TYPE_TABLE) {
        // Saved and restored around the reads for the same reason as in ReadLoadKeys.
        const std::string savedArg = GetErrorArg();
        const int32_t savedNumArg = GetErrorNumArg();
        ReadNum(L, 2, "x", &keys.x);
        ReadNum(L, 2, "y", &keys.y);
        ReadNum(L, 2, "width", &keys.width);
        ReadNum(L, 2, "height", &keys.height);
        SetErrorArg(savedArg.c_str());
        SetErrorNumArg(savedNumArg);
    }
    layers::TagReadError readError;
    // The engine gets the address of target.id, so target has to live until Finish has used it.
    const ErrorCode err = display::GrabDesktopFromKeys(&target.id, target.automatic, keys, &readError);
    return Finish(L, err, readError, target);
}

}  // namespace tb::libs
