// The block through which a caller hands one request to the requester
// thread and gets the answer back. The caller writes every parameter, then
// stores the kind (release); the thread reads the kind (acquire), writes
// every result, then stores kind 0 (release), which the caller reads
// (acquire) before it looks at the results.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/requesters/requesters.h"

namespace tb::platform {

struct RequesterMailbox {
    std::atomic<uint32_t> kind{0};
    int32_t result = 0;              // -1: no dialog, or its result could not be stored
    const char* title = nullptr;
    const char* text = nullptr;
    const char* buttons = nullptr;   // custom buttons of the message requester
    uint32_t type = 0;               // button set, or input type of the string requester
    uint32_t reserved = 0;
    uint32_t icon = 0;
    const char* initialDir = nullptr;
    const char* initialFile = nullptr;
    const char* filter = nullptr;    // extensions separated by '|'
    uint32_t saveMode = 0;
    uint32_t multiSelect = 0;
    char* resultPath = nullptr;      // directory (file) or path (path), OSAlloc'd
    char* resultNames = nullptr;
    uint32_t resultCount = 0;
    const char* defaultText = nullptr;
    char* outBuffer = nullptr;
    size_t outSize = 0;
    uint32_t maxLength = 0;
    uint32_t hidden = 0;
    int32_t initialColour = -1;
    int32_t resultColour = 0;
    const char* entries = nullptr;
    int32_t initialSelection = -1;
    int32_t resultIndex = -1;
    const char* fontName = nullptr;
    int32_t fontSize = 0;
    FontRequestResult* fontResult = nullptr;
    // The requester parent: dialogs are made transient for this window. The
    // thread sets the hint through a connection of its own to the same
    // server (window ids are server-wide), never through the caller's.
    unsigned long parentWindow = 0;  // an X window id
    std::string parentDisplayName;
};

RequesterMailbox& Mailbox();

// 1 when the GTK requester thread runs (started on first use), 0 when the
// console must be used.
uint32_t StartRequesterThread();
// Stops and joins the requester thread (platform shut-down).
void StopRequesterThread();

// Posts the request of the given kind and waits modally for the answer,
// keeping the player's windows alive.
void WaitForRequester(uint32_t kind);

// The program's argument count and vector for gtk_init (kept by the
// program entry); a plain "tamberlyn" when never set.
void SetRequesterProgramArguments(int* argc, char*** argv);

}  // namespace tb::platform
