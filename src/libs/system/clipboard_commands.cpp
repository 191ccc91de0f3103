// The clipboard, OpenURL, the user's language and country, and constants
// looked up by name.
#include <cstring>
#include <string>

#include "events/events.h"
#include "scene/layers/shown_objects.h"
#include "gfx/bitmap.h"
#include "scene/pictures/brush.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/support/event_loop.h"
#include "libs/system/system_bindings.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/time_locale.h"
#include "platform/clipboard.h"
#include "stdlib/system/urls.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

// CLIPBOARD_ kinds as scripts see them.
enum : int32_t { kClipboardEmpty = 0, kClipboardText = 1, kClipboardImage = 2 };

// Frees what a clipboard read left that nobody took over.
struct ClipboardAnswer {
    platform::ClipboardData data;
    ~ClipboardAnswer() {
        platform::OSFree(data.text);
        if (data.bitmap) gfx::FreeColorBitmap(data.bitmap);
        if (data.mask) gfx::FreeMask(data.mask);
        if (data.alpha) gfx::FreeAlphaChannel(data.alpha);
    }
};

}  // namespace

uint32_t CmdSetClipboard(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t kind = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    platform::ClipboardData data;
    if (kind == kClipboardText) {
        std::string text = vm::CheckString(L, 2, nullptr);
        data.text = text.data();
        return platform::WriteClipboard(platform::kClipText, &data);
    }
    if (kind == kClipboardImage) {
        kernel::ObjectID id;
        kernel::GetObjectIDArg(&id, L, 2);
        image::BrushNode* brush = nullptr;
        if (ErrorCode err = image::FindBrush(&id, &brush, 0)) return err;
        data.bitmap = brush->bitmap;
        data.mask = brush->mask;
        data.alpha = brush->alpha;
        data.width = brush->width;
        data.height = brush->height;
        if (!data.bitmap) return ERR_WRONGUSAGE;
        return platform::WriteClipboard(platform::kClipImage, &data);
    }
    return ERR_WRONGUSAGE;
}

uint32_t CmdGetClipboard(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    ClipboardAnswer answer;
    uint32_t kind = platform::kClipNone;
    ScriptWindowEvents events(L);
    if (ErrorCode err = platform::ReadClipboard(events, &answer.data, &kind)) return err;
    if (kind == platform::kClipText && answer.data.text) {
        vm::PushNumber(L, kClipboardText);
        vm::PushString(L, answer.data.text);
        return 2;
    }
    if (kind == platform::kClipImage && answer.data.bitmap) {
        kernel::ObjectID id{0, &id};
        image::BrushNode* brush = nullptr;
        if (ErrorCode err = image::AddBrush(&id, {.width = answer.data.width, .height = answer.data.height,
                .rowLength = answer.data.width, .bitmap = answer.data.bitmap, .mask = answer.data.mask,
                .alpha = answer.data.alpha}, &brush))
            return err;
        // The brush owns the planes now.
        answer.data.bitmap = answer.data.mask = answer.data.alpha = nullptr;
        vm::PushNumber(L, kClipboardImage);
        vm::PushPointer(L, id.handle);
        return 2;
    }
    vm::PushNumber(L, kClipboardEmpty);
    return 1;
}

uint32_t CmdPeekClipboard(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    uint32_t kind = platform::kClipNone;
    ScriptWindowEvents events(L);
    if (ErrorCode err = platform::PeekClipboardType(events, &kind)) return err;
    vm::PushNumber(L, kind == platform::kClipText    ? kClipboardText
                      : kind == platform::kClipImage ? kClipboardImage
                                                     : kClipboardEmpty);
    return 1;
}

uint32_t CmdClearClipboard(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return platform::OSClearClipboard();
}

uint32_t CmdOpenURL(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t length = 0;
    const char* url = vm::CheckString(L, 1, &length);
    // The URL comes from the script: only web and mail addresses reach the
    // opener, always as its single argument.
    if (std::strlen(url) != length || !stdlib::IsOpenableUrl({url, length})) return ERR_BADURL;
    return platform::OpenWithDesktop(url, 0);
}

uint32_t CmdGetSystemLanguage(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, platform::GetLanguageIndex());
    return 1;
}

uint32_t CmdGetSystemCountry(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, platform::GetCountryIndex());
    return 1;
}

uint32_t CmdGetConstant(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t length = 0;
    const char* name = vm::CheckString(L, 1, &length);
    uint32_t consumed = 0;
    const char* text = nullptr;
    double number = 0;
    if (ErrorCode err = kernel::ParseConstantRef(L, name, &consumed, &text, &number)) return err;
    // A longer name is not the constant its first characters name.
    if (consumed != length) return ERR_SYNTAXERROR;
    if (text)
        vm::PushString(L, text);
    else
        vm::PushNumber(L, number);
    return 1;
}

}  // namespace tb::libs
