// LoadBGPic: a background picture from an image file, with its options
// (transparency, alpha channel, a fill under transparent parts, scaling,
// loaders and file adapters) or a palette for palette pictures, read whole
// before the engine frees or loads anything.
#include <optional>
#include <string>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/files/file_args.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "libs/support/gradient_options.h"
#include "libs/support/protected_read.h"
#include "scene/present/picture_load_keys.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using display::LoadBGPicKeys;
using kernel::ObjectID;

constexpr int32_t kPaletteEntries = 256;

// A switch: a boolean, or a number that is on when not 0.
void ReadFlag(vm::ScriptState* L, int32_t t, const char* key, display::FlagKey* out) {
    // t must be an absolute stack index, since pushing the key would shift a negative one.
    // GetTable swaps the key for its value, and the last SetStackTop drops that value, leaving the
    // stack as it was.
    ReadKey(L, out, [&](int32_t* v) {
        vm::PushString(L, key);
        vm::GetTable(L, t);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_BOOLEAN) *v = vm::GetBooleanAt(L, -1);
        else if (type != vm::TYPE_NIL) *v = kernel::TruncateToInt32(vm::CheckTableNumber(L, -1, key));
        vm::SetStackTop(L, -2);
        // A field set to false still counts as found; only a nil field counts as missing.
        return type != vm::TYPE_NIL;
    });
}

template <class T>
void ReadNum(vm::ScriptState* L, const char* key, display::LoadKey<T>* out) {
    ReadKey(L, out, [&](T* v) { return kernel::GetFieldNum(L, 3, key, v, nullptr); });
}

void ReadName(vm::ScriptState* L, const char* key, display::LoadKey<std::string>* out) {
    ReadKey(L, out, [&](std::string* v) {
        char name[1024];
        const int32_t found = kernel::GetFieldStr(L, 3, key, name, sizeof name, nullptr);
        // The buffer is uninitialised until the field is found, so it is copied only then.
        if (found) *v = name;
        return found;
    });
}

void ReadOptionTable(vm::ScriptState* L, LoadBGPicKeys* k) {
    ReadKey(L, &k->transparency, [&](uint32_t* v) { return kernel::GetFieldInteger(L, 3, "transparency", v, nullptr); });
    ReadFlag(L, 3, "loadalpha", &k->loadAlpha);
    ReadFlag(L, 3, "loadtransparency", &k->loadTransparency);
    ReadNum(L, "fillstyle", &k->fillStyle);
    ReadKey(L, &k->fillColor, [&](uint32_t* v) { return kernel::GetFieldInteger(L, 3, "fillcolor", v, nullptr); });
    ErrorCode gradientErr = ERR_NONE;
    // Parsing the gradient can fail in two ways: ReadProtected returns an error raised on the way,
    // and gradientErr takes one the parser returns. A raised error wins, and either is kept in the
    // key.
    k->gradient.error = ReadProtected(L, [&] { gradientErr = ParseDisplayGradientTags(L, 3, &k->gradient.value); });
    if (!k->gradient.error.code && gradientErr) k->gradient.error = ReportedError(gradientErr);
    // For this key, present means only that parsing ended without an error, not that the table
    // named a gradient.
    k->gradient.present = !k->gradient.error.code;
    ReadKey(L, &k->textureBrush, [&](ObjectID* v) { return kernel::GetFieldID(L, 3, "texturebrush", v, nullptr); });
    ReadNum(L, "texturex", &k->textureX);
    ReadNum(L, "texturey", &k->textureY);
    ReadKey(L, &k->scaleWidth, [&](int32_t* v) { return kernel::GetFieldNumOrPercent(L, 3, "scalewidth", v, 1, nullptr); });
    ReadKey(L, &k->scaleHeight, [&](int32_t* v) { return kernel::GetFieldNumOrPercent(L, 3, "scaleheight", v, 1, nullptr); });
    ReadFlag(L, 3, "smoothscale", &k->smooth);
    ReadName(L, "loader", &k->loader);
    ReadName(L, "adapter", &k->adapter);
}

// The palette table at argument 4: its entries from index 0 up to the
// first that is no number, at most 256.
void ReadPalette(vm::ScriptState* L, display::PaletteKey* out) {
    out->args = {.arg = GetErrorArg(), .numArg = GetErrorNumArg()};
    out->isTable = vm::GetValueType(L, 4) == vm::TYPE_TABLE;
    // Numbers at 0 to 2 and nothing at 3 give four entries, the last one empty, so the stopping
    // place is recorded. A full palette gives 256 entries and no empty one. If argument 4 is no
    // table, the list stays empty.
    for (int32_t i = 0; out->isTable && i < kPaletteEntries; ++i) {
        vm::RawGetIndex(L, 4, i);
        const bool number = vm::GetValueType(L, -1) == vm::TYPE_NUMBER;
        out->entries.push_back(number ? std::optional<double>(vm::GetNumberAt(L, -1)) : std::nullopt);
        vm::SetStackTop(L, -2);
        if (!number) break;
    }
}

void ReadLoadKeys(vm::ScriptState* L, LoadBGPicKeys* k) {
    // The current error argument is saved here and put back at the end, so that nothing the reads
    // below set in it outlasts them.
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    const int32_t top = vm::GetStackTop(L);
    // The argument count and the type of argument 3 choose the form. With two arguments, or three
    // of which the last is nil, no form is set and the keys keep their defaults. With four,
    // argument 3 is not looked at.
    if (top == 3 && vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
        k->form = LoadBGPicKeys::kTable;
        ReadOptionTable(L, k);
    } else if (top == 3 && vm::GetValueType(L, 3) != vm::TYPE_NIL) {
        k->form = LoadBGPicKeys::kKeyColour;
        // A failed check is stored with the key instead of ending the command here, and present is
        // then false.
        k->keyColour.error = ReadProtected(L, [&] { k->keyColour.value = vm::CheckInteger(L, 3); });
        k->keyColour.present = !k->keyColour.error.code;
    } else if (top == 4) {
        k->form = LoadBGPicKeys::kPalette;
        ReadPalette(L, &k->palette);
    }
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
}

}  // namespace

uint32_t CmdLoadBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    ObjectID id{0, reinterpret_cast<void*>(1)};
    const bool automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!automatic) {
        kernel::OptionalID opt;
        kernel::GetOptionalIDArg(&opt, L, 1);
        id = ObjectID{opt.id, nullptr};
    }
    // The name is held in a local string because the load below gets only a pointer to its
    // characters.
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    LoadBGPicKeys keys;
    ReadLoadKeys(L, &keys);
    layers::TagReadError readError;
    if (ErrorCode err = display::LoadBGPicFromKeys({file.c_str(), &id, automatic, &keys}, &readError))
        return RaiseIfRead(L, err, readError);
    // A script that gave its own id gets no result; with nil as the first argument, the handle in
    // id is pushed as the single result.
    if (!automatic) return 0;
    vm::PushPointer(L, id.handle);
    return 1;
}

}  // namespace tb::libs
