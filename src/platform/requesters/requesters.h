// The system requesters: message box, file, path, text entry, list choice,
// font and colour. With GTK 2 usable every dialog runs in one requester
// thread that owns all GTK calls (gtk_requester.cpp) while the caller waits
// modally; without it every requester is a text dialogue on the console.
// All texts are ISO-8859-1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/error_codes.h"

namespace tb::platform {

enum RequesterKind : uint32_t {
    kReqIdle = 0, kReqMessage = 1, kReqFile = 2, kReqPath = 3, kReqString = 4, kReqList = 5,
    kReqFont = 6, kReqColour = 7,
};

// Button sets of the message requester.
enum : uint32_t { kButtonsOkCancel = 0, kButtonsYesNo = 1, kButtonsYesNoCancel = 2, kButtonsOk = 3,
                  kButtonsCustom = 4 };
// REQICON_* of the message requester.
enum : uint32_t { REQICON_NONE = 0, REQICON_INFORMATION = 1, REQICON_ERROR = 2, REQICON_WARNING = 3,
                  REQICON_QUESTION = 4 };
// Mode bits of the file and path requesters; input type of the string one.
enum : uint32_t { REQ_MULTISELECT = 1, REQ_SAVEMODE = 2 };
inline constexpr uint32_t kInputNumerical = 3;

// Filled by the font requester (name and size by the console).
struct FontRequestResult {
    char name[256] = {};
    int32_t size = 0;
    int32_t weight = 0;      // FONTWEIGHT_*
    int32_t slant = 0;       // FONTSLANT_*
    int32_t reserved1 = 0, reserved2 = 0;
    int32_t bold = 0;        // weight 180, 200 or 205
    int32_t italic = 0;      // slant 100 or 110
    int32_t reserved3 = 0;
};

// The file requester's answer. directory and names are OSAlloc'd (the
// caller frees them with OSFree); names holds `count` NUL-terminated names
// back to back. Only meaningful when ok is 1.
struct FileRequestResult {
    char* directory = nullptr;
    char* names = nullptr;
    uint32_t count = 0;
    uint32_t ok = 0;
};

// Every front-end takes the display first (not used on this platform) and
// returns ERR_NONE or an error code. None of them runs script code.

// *out: 1..n-1 for the buttons from the left, 0 for the last one.
[[nodiscard]] ErrorCode OSSystemRequest(void* display, const char* title, const char* text, const char* buttons,
                                        uint32_t icon, uint32_t ignored, uint32_t* out);
// *out: an OSAlloc'd path, NULL when cancelled.
[[nodiscard]] ErrorCode OSPathRequest(void* display, const char* title, uint32_t mode, const char* initialDir,
                                      uint32_t ignored, char** out);
[[nodiscard]] ErrorCode OSFileRequest(void* display, const char* title, const char* filter, uint32_t mode,
                                      const char* initialDir, const char* initialFile, uint32_t ignored1,
                                      uint32_t ignored2, FileRequestResult* out);
// The text is copied into out (outSize bytes, always terminated; a longer
// text is cut). ERR_USERABORT when cancelled.
[[nodiscard]] ErrorCode OSStringRequest(void* display, const char* title, const char* text, const char* defaultText,
                                        uint32_t inputType, uint32_t maxLength, uint32_t hidden, uint32_t ignored,
                                        char* out, size_t outSize);
// entries: NUL-terminated texts back to back, ended by an empty text.
// *out: the index chosen from 0, -1 when cancelled.
[[nodiscard]] ErrorCode OSListRequest(void* display, const char* title, const char* text, const char* entries,
                                      int32_t initialSelection, uint32_t ignored, int32_t* out);
[[nodiscard]] ErrorCode OSFontRequest(void* display, const char* title, const char* initialName, int32_t initialSize,
                                      uint32_t ignored, FontRequestResult* out);
// initial and *out: 0xRRGGBB; -1 none / cancelled.
[[nodiscard]] ErrorCode OSColorRequest(void* display, const char* title, int32_t initialColour, uint32_t ignored,
                                       int32_t* out);

// Button texts "OK", "OK|Cancel", "Yes|No", "Yes|No|Cancel" (any case)
// become a standard set (type 3, 0, 1, 2) and *buttons NULL; no texts give
// type 3; anything else stays custom (type 4).
void ParseRequesterButtons(const char** buttons, uint32_t* type);

// Where the console requesters read and write (standard input and output
// unless set; for tests).
void SetRequesterConsole(std::FILE* in, std::FILE* out);
// Makes every requester use the console even when GTK is usable (tests).
void ForceConsoleRequesters(bool on);

// The console dialogues themselves. End of input cancels each of them.
[[nodiscard]] ErrorCode ConsoleSystemRequest(const char* text, const char* buttons, uint32_t* out);
[[nodiscard]] ErrorCode ConsolePathRequest(const char* title, uint32_t mode, char** out);
[[nodiscard]] ErrorCode ConsoleFileRequest(const char* title, uint32_t mode, FileRequestResult* out);
[[nodiscard]] ErrorCode ConsoleStringRequest(const char* text, uint32_t inputType, uint32_t maxLength, char* out,
                                             size_t outSize);
[[nodiscard]] ErrorCode ConsoleListRequest(const char* text, const char* entries, int32_t* out);
[[nodiscard]] ErrorCode ConsoleFontRequest(FontRequestResult* out);
[[nodiscard]] ErrorCode ConsoleColorRequest(int32_t* out);

}  // namespace tb::platform
