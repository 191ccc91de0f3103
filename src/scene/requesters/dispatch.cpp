// Requester dispatch: the requester adapter when one is installed and
// offers the kind, else the platform's requester.
#include "scene/requesters/dispatch.h"

#include "scene/records/display.h"
#include "scene/requesters/adapter_requests.h"
#include "common/error_codes.h"

namespace tb::display {

namespace {

// Lets callers pass null for a title or body while the requesters below get a real string.
const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// Asked anew for each request, so installing or removing an adapter takes effect with the next
// requester. Without an adapter the answer is false for every kind.
bool RequesterAdapterOffers(uint32_t kindBit) {
    const RequesterAdapterEntries* a = InstalledRequesterAdapter();
    return a && (a->flags & kindBit);
}

ErrorCode ShowMessageRequester(DisplayRecord* display, const char* title, const char* text, const char* buttons,
                               uint32_t icon, uint32_t tag1, uint32_t* choice) {
    // The buttons go on as they are, null included, because a null there has its own meaning, the
    // single "OK". The icon is also passed unchecked, since the adapter branch limits it itself.
    if (RequesterAdapterOffers(kReqAdapterSystem))
        return AdapterMessageRequest(display, OrEmpty(title), OrEmpty(text), buttons, icon, tag1, choice);
    // On the platform's branch an icon beyond the known range is replaced here by the one for no
    // icon.
    if (icon > platform::REQICON_QUESTION) icon = platform::REQICON_NONE;
    return platform::OSSystemRequest(display, OrEmpty(title), OrEmpty(text), buttons, icon, tag1, choice);
}

ErrorCode ShowFileRequester(DisplayRecord* display, const char* title, const char* pattern, uint32_t mode,
                            const char* initialPath, const char* initialFile, uint32_t platformArg, uint32_t tag1,
                            platform::FileRequestResult* out) {
    // platformArg has no counterpart in the adapter's call and is only used by the platform's
    // requester. Pattern, path and file may be null, as the adapter branch leaves out tags for
    // missing texts.
    if (RequesterAdapterOffers(kReqAdapterFile))
        return AdapterFileRequest(display, OrEmpty(title), pattern, mode, initialPath, initialFile, tag1, out);
    return platform::OSFileRequest(display, OrEmpty(title), pattern, mode, initialPath, initialFile, platformArg, tag1,
                                   out);
}

ErrorCode ShowPathRequester(DisplayRecord* display, const char* title, uint32_t mode, const char* initialPath,
                            uint32_t tag1, char** out) {
    // Either way a path in *out belongs to the caller. The adapter branch makes an OSAlloc copy so
    // that the adapter's own text can be handed back at once.
    if (RequesterAdapterOffers(kReqAdapterPath))
        return AdapterPathRequest(display, OrEmpty(title), mode, initialPath, tag1, out);
    return platform::OSPathRequest(display, OrEmpty(title), mode, initialPath, tag1, out);
}

ErrorCode ShowStringRequester(DisplayRecord* display, const char* title, const char* text, const char* initial,
                              uint32_t type, uint32_t tag3, uint32_t flag, uint32_t tag1, char* out,
                              size_t outSize) {
    // Must precede the write to out[0], and the adapter branch relies on it when it computes
    // outSize - 1.
    if (!out || !outSize) return ERR_WRONGUSAGE;
    out[0] = 0;
    if (RequesterAdapterOffers(kReqAdapterString))
        return AdapterStringRequest(display, OrEmpty(title), OrEmpty(text), initial, type, tag3, flag, tag1, out,
                                    outSize);
    const ErrorCode err = platform::OSStringRequest(display, OrEmpty(title), OrEmpty(text), initial, type, tag3, flag,
                                                    tag1, out, outSize);
    // Clears whatever the platform may have written before it failed, so an error always comes
    // with an empty buffer.
    if (err) {
        out[0] = 0;
        return err;
    }
    return ERR_NONE;
}

ErrorCode ShowListRequester(DisplayRecord* display, const char* title, const char* text, const char* list,
                            int32_t preselected, uint32_t tag1, int32_t* index) {
    // The list isn't passed through OrEmpty, unlike title and text: it ends with an empty entry
    // after the last one, which a plain "" is not meant to stand for.
    if (RequesterAdapterOffers(kReqAdapterList))
        return AdapterListRequest(display, OrEmpty(title), OrEmpty(text), list, preselected, tag1, index);
    return platform::OSListRequest(display, OrEmpty(title), OrEmpty(text), list, preselected, tag1, index);
}

ErrorCode ShowFontRequester(DisplayRecord* display, const char* title, const char* initialName,
                            int32_t initialSize, uint32_t tag1, platform::FontRequestResult* out) {
    // The adapter branch fills only the fields its answer covers, so the caller should set up *out
    // beforehand.
    if (RequesterAdapterOffers(kReqAdapterFont))
        return AdapterFontRequest(display, OrEmpty(title), initialName, initialSize, tag1, out);
    return platform::OSFontRequest(display, OrEmpty(title), initialName, initialSize, tag1, out);
}

ErrorCode ShowColorRequester(DisplayRecord* display, const char* title, int32_t initial, uint32_t tag1,
                             int32_t* colour) {
    // initial goes on unchanged, because -1 for "no colour" must stay distinct from 0, which is
    // black.
    if (RequesterAdapterOffers(kReqAdapterColor))
        return AdapterColorRequest(display, OrEmpty(title), initial, tag1, colour);
    return platform::OSColorRequest(display, OrEmpty(title), initial, tag1, colour);
}

}  // namespace tb::display
