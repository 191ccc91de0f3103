// Requesters answered by a requester adapter (a plug-in that installed
// itself through the host table). The dispatchers of dispatch.h hand a
// request here when the adapter offers its kind; this file turns the
// dispatcher's arguments into the adapter's call and its answer back into
// the dispatcher's result.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"
#include "platform/requesters/requesters.h"

namespace tb::display {

struct DisplayRecord;

// {tag, value} pairs ended by tag 0, as the adapter receives them.
struct RequesterTag {
    uintptr_t tag;
    uintptr_t value;
};

// The adapter's entry points in its slot order. `window` is the display's
// window, or null without a display. Texts the adapter answers stay its own
// and are handed back through FreeRequest (kind 0 file, 1 path, 2 string,
// 3 font). Every entry returns 0 or an error code.
struct RequesterAdapterEntries {
    uint32_t flags = 0;  // the kReqAdapter* bits of dispatch.h it offers
    uint32_t (*SystemRequest)(void* window, const char* title, const char* text, uint32_t flags, int32_t* choice,
                              const RequesterTag* tags) = nullptr;
    uint32_t (*FileRequest)(void* window, const char* title, uint32_t mode, char** answer,
                            const RequesterTag* tags) = nullptr;
    uint32_t (*PathRequest)(void* window, const char* title, uint32_t mode, char** answer,
                            const RequesterTag* tags) = nullptr;
    uint32_t (*StringRequest)(void* window, const char* title, const char* text, uint32_t flags, char** answer,
                              const RequesterTag* tags) = nullptr;
    uint32_t (*ListRequest)(void* window, const char* title, const char* text, const char* list, uint32_t reserved,
                            int32_t* index, const RequesterTag* tags) = nullptr;
    uint32_t (*FontRequest)(void* window, const char* title, uint32_t reserved, char** answer, uint32_t* style,
                            const RequesterTag* tags) = nullptr;
    uint32_t (*ColorRequest)(void* window, const char* title, uint32_t reserved, int32_t* colour,
                             const RequesterTag* tags) = nullptr;
    void (*FreeRequest)(uint32_t kind, char* text) = nullptr;
};

// Installs the adapter (the entries are copied); null removes it.
void SetRequesterAdapterEntries(const RequesterAdapterEntries* entries);
// The installed adapter's entries, or null.
const RequesterAdapterEntries* InstalledRequesterAdapter();

// The seven requests through the adapter; arguments and results as the
// dispatchers of dispatch.h describe them.
ErrorCode AdapterMessageRequest(DisplayRecord* display, const char* title, const char* text, const char* buttons,
                                uint32_t icon, uint32_t tag1, uint32_t* choice);
ErrorCode AdapterFileRequest(DisplayRecord* display, const char* title, const char* pattern, uint32_t mode,
                             const char* initialPath, const char* initialFile, uint32_t tag1,
                             platform::FileRequestResult* out);
ErrorCode AdapterPathRequest(DisplayRecord* display, const char* title, uint32_t mode, const char* initialPath,
                             uint32_t tag1, char** out);
ErrorCode AdapterStringRequest(DisplayRecord* display, const char* title, const char* text, const char* initial,
                               uint32_t type, uint32_t tag3, uint32_t flag, uint32_t tag1, char* out,
                               size_t outSize);
ErrorCode AdapterListRequest(DisplayRecord* display, const char* title, const char* text, const char* list,
                             int32_t preselected, uint32_t tag1, int32_t* index);
ErrorCode AdapterFontRequest(DisplayRecord* display, const char* title, const char* initialName,
                             int32_t initialSize, uint32_t tag1, platform::FontRequestResult* out);
ErrorCode AdapterColorRequest(DisplayRecord* display, const char* title, int32_t initial, uint32_t tag1,
                              int32_t* colour);

}  // namespace tb::display
