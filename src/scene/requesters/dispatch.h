// Requesters shown on behalf of the commands, the kernel and the display
// opener. Each one goes to the requester adapter when one is installed and
// offers that kind, otherwise to the platform's requester (GTK or console)
// with the same arguments. `display` may be null (no window to sit over).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"
#include "platform/requesters/requesters.h"

namespace tb::display {

struct DisplayRecord;

// Kinds the requester adapter announces in its registration word.
enum : uint32_t {
    kReqAdapterFixed = 1, kReqAdapterSystem = 2, kReqAdapterFile = 4, kReqAdapterPath = 8,
    kReqAdapterString = 16, kReqAdapterList = 32, kReqAdapterFont = 64, kReqAdapterColor = 128,
};

// True when a requester adapter is installed and offers the kind (bit above).
bool RequesterAdapterOffers(uint32_t kindBit);

// *choice: 1..n-1 for the buttons from the left, 0 for the last one.
// buttons NULL means "OK"; icon 0..4 (REQICON_*).
ErrorCode ShowMessageRequester(DisplayRecord* display, const char* title, const char* text, const char* buttons,
                               uint32_t icon, uint32_t tag1, uint32_t* choice);
// mode: REQ_MULTISELECT / REQ_SAVEMODE. The result's texts are OSAlloc'd.
ErrorCode ShowFileRequester(DisplayRecord* display, const char* title, const char* pattern, uint32_t mode,
                            const char* initialPath, const char* initialFile, uint32_t platformArg, uint32_t tag1,
                            platform::FileRequestResult* out);
// *out: an OSAlloc'd path, NULL when cancelled.
ErrorCode ShowPathRequester(DisplayRecord* display, const char* title, uint32_t mode, const char* initialPath,
                            uint32_t tag1, char** out);
// The answer is copied into out (outSize bytes, always terminated, a longer
// answer is cut); no answer: empty buffer and ERR_USERABORT.
ErrorCode ShowStringRequester(DisplayRecord* display, const char* title, const char* text, const char* initial,
                              uint32_t type, uint32_t tag3, uint32_t flag, uint32_t tag1, char* out, size_t outSize);
// list: NUL-terminated entries ended by an empty one. *index from 0, -1 cancelled.
ErrorCode ShowListRequester(DisplayRecord* display, const char* title, const char* text, const char* list,
                            int32_t preselected, uint32_t tag1, int32_t* index);
ErrorCode ShowFontRequester(DisplayRecord* display, const char* title, const char* initialName, int32_t initialSize,
                            uint32_t tag1, platform::FontRequestResult* out);
// Colours 0xRRGGBB; -1 none / cancelled.
ErrorCode ShowColorRequester(DisplayRecord* display, const char* title, int32_t initial, uint32_t tag1,
                             int32_t* colour);

}  // namespace tb::display
