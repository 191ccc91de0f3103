// The clipboard, OpenURL, the user's language and country, and constants
// looked up by name.
#include <string>

#include "scene/layers/shown_objects.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "libs/support/event_loop.h"
#include "libs/system/system_bindings.h"
#include "platform/time_locale.h"
#include "platform/clipboard.h"
#include "services/clipboard_requests.h"
#include "stdlib/system/urls.h"
#include "vm/api.h"

namespace tb::libs {

// The kind in argument 1 decides how argument 2 is read: a string for text, an object id for an
// image. With another kind argument 2 is not read, and the request reaches the service with the
// kind alone.
uint32_t CmdSetClipboard(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    services::SetClipboardRequest r;
    r.kind = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    if (r.kind == services::kClipboardText)
        r.text = vm::CheckString(L, 2, nullptr);
    else if (r.kind == services::kClipboardImage)
        kernel::GetObjectIDArg(&r.brush, L, 2);
    // The service's code is the command's return value. ERR_NONE is 0, which also reads as "no
    // results", so success needs no separate return.
    return services::SetClipboard(r);
}

// Answers the kind first, then the content where there is one. A script therefore gets two results
// for text or an image and a single one otherwise.
uint32_t CmdGetClipboard(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    ScriptWindowEvents events(L);
    services::ClipboardContents got;
    // Nothing has been pushed at this point, so a failure leaves no half-built answer behind.
    if (ErrorCode err = services::GetClipboard(events, &got)) return err;
    vm::PushNumber(L, got.kind);
    if (got.kind == services::kClipboardText) {
        vm::PushString(L, got.text.c_str());
        return 2;
    }
    // The brush is handed over as a pointer, the form in which scripts hold objects that have a
    // handle instead of a number.
    if (got.kind == services::kClipboardImage) {
        vm::PushPointer(L, got.brushHandle);
        return 2;
    }
    return 1;
}

// Asks for the kind alone, without fetching the content as CmdGetClipboard does.
uint32_t CmdPeekClipboard(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    ScriptWindowEvents events(L);
    int32_t kind = services::kClipboardEmpty;
    if (ErrorCode err = services::PeekClipboard(events, &kind)) return err;
    vm::PushNumber(L, kind);
    return 1;
}

uint32_t CmdClearClipboard(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return platform::OSClearClipboard();
}

uint32_t CmdOpenURL(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t length = 0;
    // The length travels with the pointer, so the URL is judged over its full script length and
    // not just up to a first zero byte.
    const char* url = vm::CheckString(L, 1, &length);
    // The URL comes from the script: only web and mail addresses reach the
    // opener, always as its single argument.
    return stdlib::OpenScriptUrl({url, length});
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
    // Stays null for a number constant. That is how the two results of ParseConstantRef are told
    // apart below, so a number constant of 0 is still answered as a number.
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
