// The requester front-ends: the GTK path through the mailbox, or the console.
#include <cstdio>
#include <cstring>

#include "common/error_codes.h"
#include "kernel/files/path_helpers.h"
#include "platform/requesters/mailbox.h"
#include "platform/requesters/requesters.h"

namespace tb::platform {

namespace {

// One per process: the front-end of requesters is chosen once, for every display.
bool g_forceConsole = false;

// The flag is tested first, so a forced console does not start the requester thread. A start
// result other than 1 also leads to the console.
bool UseGtk() { return !g_forceConsole && StartRequesterThread() == 1; }

// Clears the parameters of the previous request.
RequesterMailbox& FreshMailbox(const char* title) {
    // The same mailbox serves one request after another, and a front-end sets only the parameters
    // of its own kind. Without this reset a dialog could see pointers of an earlier caller. The
    // texts are borrowed, so they must stay valid until WaitForRequester has returned.
    RequesterMailbox& m = Mailbox();
    m.result = 0;
    m.title = title;
    m.text = m.buttons = m.initialDir = m.initialFile = m.filter = m.defaultText = m.entries =
        m.fontName = nullptr;
    m.type = m.reserved = m.icon = m.saveMode = m.multiSelect = m.resultCount = m.maxLength =
        m.hidden = 0;
    m.resultPath = m.resultNames = nullptr;
    m.outBuffer = nullptr;
    m.outSize = 0;
    // -1 means no starting colour, since 0 would be black. The list indices below use -1 for the
    // same reason, as 0 is the first entry.
    m.initialColour = -1;
    m.resultColour = 0;
    m.initialSelection = m.resultIndex = -1;
    m.fontSize = 0;
    m.fontResult = nullptr;
    return m;
}

}  // namespace

void ForceConsoleRequesters(bool on) { g_forceConsole = on; }

// Recognises the standard button sets so that the dialog can use GTK's stock buttons. On a match
// *buttons becomes null and the type says it all; custom texts stay in *buttons. Null counts as a
// single OK button.
void ParseRequesterButtons(const char** buttons, uint32_t* type) {
    if (!*buttons) {
        *type = kButtonsOk;
        return;
    }
    struct Standard {
        const char* text;
        uint32_t type;
    };
    static constexpr Standard kStandard[] = {
        {"OK", kButtonsOk}, {"OK|Cancel", kButtonsOkCancel}, {"Yes|No", kButtonsYesNo},
        {"Yes|No|Cancel", kButtonsYesNoCancel},
    };
    for (const Standard& s : kStandard) {
        // The whole text must match apart from case: "yes|no" is a standard set, "Yes|No|Later" is
        // custom.
        if (kernel::StrICmpLatin1(*buttons, s.text) == 0) {
            *type = s.type;
            *buttons = nullptr;
            return;
        }
    }
    *type = kButtonsCustom;
}

ErrorCode OSSystemRequest(void*, const char* title, const char* text, const char* buttons, uint32_t icon, uint32_t,
                          uint32_t* out) {
    if (!UseGtk()) return ConsoleSystemRequest(text, buttons, out);
    RequesterMailbox& m = FreshMailbox(title);
    m.text = text;
    m.buttons = buttons;
    // The parser works on the mailbox's pointer, so the caller's buttons argument keeps its value.
    ParseRequesterButtons(&m.buttons, &m.type);
    m.reserved = 0;
    m.icon = icon;
    WaitForRequester(kReqMessage);
    // The dialog could not be made. The text still reaches standard output, and the caller gets 0,
    // the same answer as for a closed dialog.
    if (m.result == -1) {
        std::puts(text ? text : "");
        *out = 0;
    } else {
        *out = static_cast<uint32_t>(m.result);
    }
    return ERR_NONE;
}

// On success the caller receives the block that the dialog allocated with OSAlloc and owns it from
// then on; null stands for both cancelled and failed.
ErrorCode OSPathRequest(void*, const char* title, uint32_t mode, const char* initialDir, uint32_t, char** out) {
    if (!UseGtk()) return ConsolePathRequest(title, mode, out);
    RequesterMailbox& m = FreshMailbox(title);
    m.initialDir = initialDir;
    m.saveMode = (mode & REQ_SAVEMODE) ? 1 : 0;
    WaitForRequester(kReqPath);
    *out = m.result == 1 ? m.resultPath : nullptr;
    return ERR_NONE;
}

ErrorCode OSFileRequest(void*, const char* title, const char* filter, uint32_t mode, const char* initialDir,
                        const char* initialFile, uint32_t, uint32_t, FileRequestResult* out) {
    if (!UseGtk()) return ConsoleFileRequest(title, mode, out);
    RequesterMailbox& m = FreshMailbox(title);
    m.filter = filter;
    m.initialDir = initialDir;
    m.initialFile = initialFile;
    m.saveMode = (mode & REQ_SAVEMODE) ? 1 : 0;
    m.multiSelect = (mode & REQ_MULTISELECT) ? 1 : 0;
    WaitForRequester(kReqFile);
    *out = FileRequestResult{};
    // Both blocks pass to the caller. names holds count terminated names followed by an empty one,
    // all relative to directory.
    if (m.result == 1) {
        out->directory = m.resultPath;
        out->names = m.resultNames;
        out->count = m.resultCount;
        out->ok = 1;
    }
    return ERR_NONE;
}

ErrorCode OSStringRequest(void*, const char* title, const char* text, const char* defaultText, uint32_t inputType,
                          uint32_t maxLength, uint32_t hidden, uint32_t, char* out, size_t outSize) {
    if (!UseGtk()) return ConsoleStringRequest(text, inputType, maxLength, out, outSize);
    RequesterMailbox& m = FreshMailbox(title);
    m.text = text;
    m.defaultText = defaultText;
    m.type = inputType;
    m.maxLength = maxLength;
    m.hidden = hidden;
    // The dialog writes straight into the caller's buffer, cutting the text to outSize, so nothing
    // has to be copied afterwards.
    m.outBuffer = out;
    m.outSize = outSize;
    WaitForRequester(kReqString);
    // A dialog that could not be shown (-1) counts as cancelled too.
    return m.result == 0 || m.result == -1 ? ERR_USERABORT : ERR_NONE;
}

ErrorCode OSListRequest(void*, const char* title, const char* text, const char* entries, int32_t initialSelection,
                        uint32_t, int32_t* out) {
    if (!UseGtk()) return ConsoleListRequest(text, entries, out);
    RequesterMailbox& m = FreshMailbox(title);
    m.text = text;
    m.entries = entries;
    m.initialSelection = initialSelection;
    // OK without a selected row also yields -1, because resultIndex then keeps its starting value;
    // callers cannot tell this from cancelling.
    WaitForRequester(kReqList);
    *out = m.result == 1 ? m.resultIndex : -1;
    return ERR_NONE;
}

ErrorCode OSFontRequest(void*, const char* title, const char* initialName, int32_t initialSize, uint32_t,
                        FontRequestResult* out) {
    if (!UseGtk()) return ConsoleFontRequest(out);
    RequesterMailbox& m = FreshMailbox(title);
    m.fontName = initialName;
    m.fontSize = initialSize;
    // FontDialog fills the caller's structure directly through this pointer.
    m.fontResult = out;
    WaitForRequester(kReqFont);
    return ERR_NONE;
}

ErrorCode OSColorRequest(void*, const char* title, int32_t initialColour, uint32_t, int32_t* out) {
    if (!UseGtk()) return ConsoleColorRequest(out);
    RequesterMailbox& m = FreshMailbox(title);
    m.initialColour = initialColour;
    // m.result decides, not the colour: resultColour is 0 after the reset, which would otherwise
    // read as black.
    WaitForRequester(kReqColour);
    *out = m.result == 1 ? m.resultColour : -1;
    return ERR_NONE;
}

}  // namespace tb::platform
