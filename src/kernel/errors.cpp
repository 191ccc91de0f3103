/*
 * Builds the texts shown for errors and status steps and writes console output. ErrorText chooses
 * a template by code, from the script's own messages or from the built-in ones through
 * GetLocaleMessage, and fills in the stored error arguments. Status lines and printf-style output
 * go through one console function, which uses the installed writer or stdout. The quiet flag, the
 * user messages and the current function and line live in the shared runtime state.
 */
#include "kernel/errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/runtime_state.h"

namespace tb::kernel {

namespace {

// One per process: the player installs the message catalogue once.
CatalogLookup gCatalogLookup = nullptr;
// One per process: the player installs the console once.
ConsoleWriter gConsoleWriter = nullptr;

void ConsoleWrite(const std::string& text) {
    if (gConsoleWriter) {
        gConsoleWriter(text.c_str());
    } else {
        // Flushed each time because status lines are written without a line end, and stdout might
        // otherwise hold them back until the step is over.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

bool IsChunkName(const char* name) {
    return std::strncmp(name, ":::chunk", 8) == 0;
}

// The embedded name of a chunk name: between the first '*' and the next '?'.
// A malformed name without '*' is shown whole.
std::string ChunkEmbeddedName(const char* name) {
    // ":::chunk*img/a.png?1" gives "img/a.png"; without a '?' the rest of the name is taken.
    const char* star = std::strchr(name, '*');
    if (!star) return name;
    const char* end = std::strchr(star + 1, '?');
    return end ? std::string(star + 1, end) : std::string(star + 1);
}

bool HasPlaceholder(const char* text, char kind) {
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        // Skips both signs of an escaped percent, so the 'd' in "%%d" is not mistaken for a
        // placeholder. The forms recognised here must stay in step with FormatMessageText.
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (kind == 's' && p[1] == 's') return true;
        if (kind == 'd' && (p[1] == 'd' || (p[1] == 'l' && p[2] == 'd'))) return true;
    }
    return false;
}

// Codes whose "%s" shows only the file part of the argument.
bool ShowsFilePart(int32_t code) {
    switch (code) {
    case ERR_LOADPICTURE: case ERR_READFILE: case ERR_OPENSOUND: case ERR_NOALPHA:
    case ERR_OPENANIM2: case ERR_OPENSOUND2: case ERR_LOADPICTURE2: case ERR_IMAGEERROR:
    case ERR_LOADVIDEO: case ERR_NOTRANSPARENCY:
        return true;
    default:
        return false;
    }
}

void CopyBounded(char* out, size_t size, const char* text) {
    // Without this, size - 1 would wrap round and the copy would have no limit.
    if (size == 0) return;
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

void SetCatalogLookup(CatalogLookup lookup) {
    gCatalogLookup = lookup;
}

void SetConsoleWriter(ConsoleWriter writer) {
    gConsoleWriter = writer;
}

const char* GetLocaleMessage(uint32_t id) {
    const char* builtin = BuiltinMessage(id);
    // An unknown id gives an empty string, never null, so callers can join the result directly.
    if (!builtin) return "";
    if (gCatalogLookup) {
        const char* translated = gCatalogLookup(id, builtin);
        if (translated) return translated;
    }
    return builtin;
}

// Works in one pass and does not scan inserted text again, so a "%d" inside strArg is shown as it
// stands. An unknown sequence or a '%' at the end is kept literally.
std::string FormatMessageText(const char* text, const char* strArg, int32_t numArg) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
        } else if (p[1] == 's') {
            out += strArg ? strArg : "";
            ++p;
        } else if (p[1] == 'd') {
            out += std::to_string(numArg);
            ++p;
        } else if (p[1] == 'l' && p[2] == 'd') {
            out += std::to_string(numArg);
            p += 2;
        } else {
            out += '%';
        }
    }
    return out;
}

// "C:\a\b.png" and "C:b.png" both give "b.png": the last slash decides first, and the colon counts
// only when there is none. Names under two characters come back unchanged, so "/" stays "/".
std::string MessageFilePart(const char* path) {
    std::string name = IsChunkName(path) ? ChunkEmbeddedName(path) : std::string(path);
    if (name.size() < 2) return name;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) return name.substr(slash + 1);
    const size_t colon = name.find(':');
    if (colon != std::string::npos) return name.substr(colon + 1);
    return name;
}

std::string ErrorText(int32_t code) {
    RuntimeState& rt = Runtime();
    // As an unsigned number a negative code becomes very large, so it falls into the user range,
    // misses the table and reads as an unknown error.
    const uint32_t ucode = uint32_t(code);
    if (ucode == ERR_OPENFONT || ucode == ERR_ERRORCALLED) {
        // The whole message is the argument: a script's own error text or a
        // prepared font message. It is shown as it stands, never formatted.
        return GetErrorArg();
    }
    const char* text;
    if (ucode > kLastBuiltinError) {
        const size_t index = ucode - kFirstUserError;
        // A slot can exist without text, since AddErrorCode accepts null; it then shows the
        // unknown-error message too.
        if (index < rt.userErrors.size() && rt.userErrors[index])
            text = rt.userErrors[index]->c_str();
        else
            text = GetLocaleMessage(MSG_UNKNOWNERROR);
    } else if (ucode >= kFirstBuiltinError) {
        const uint32_t id = kErrorMessageMap[ucode - kFirstBuiltinError];
        text = GetLocaleMessage(id == kNoMessage ? uint32_t(MSG_UNKNOWNERROR) : id);
    } else {
        text = GetLocaleMessage(ucode == 0 ? uint32_t(MSG_NOERROR) : uint32_t(MSG_UNKNOWNERROR));
    }

    // Tested before the 'd' form because this path fills in both arguments, so a message with "%s"
    // and "%d" gets its number as well.
    if (HasPlaceholder(text, 's')) {
        std::string arg;
        if (IsChunkName(GetErrorArg())) {
            arg = MessageFilePart(GetErrorArg());
            // Also changes the stored argument: later readers of it see the short file name
            // instead of the chunk name.
            CopyBounded(ErrorArgBuffer(), kErrorArgSize, arg.c_str());
        } else {
            arg = ShowsFilePart(code) ? MessageFilePart(GetErrorArg()) : std::string(GetErrorArg());
        }
        return FormatMessageText(text, arg.c_str(), GetErrorNumArg());
    }
    if (HasPlaceholder(text, 'd')) return FormatMessageText(text, nullptr, GetErrorNumArg());
    return text;
}

void GetErrorText(int32_t code, char* out, size_t size) {
    CopyBounded(out, size, ErrorText(code).c_str());
}

ErrorCode AddErrorCode(const char* text, uint32_t* code) {
    RuntimeState& rt = Runtime();
    try {
        // Null text still takes a slot, because a code is kFirstUserError plus the index: the
        // first entry gets kFirstUserError itself, the second one more. Removing or reordering
        // entries would change the meaning of codes already handed out.
        if (text)
            rt.userErrors.emplace_back(std::string(text));
        else
            rt.userErrors.emplace_back(std::nullopt);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    *code = kFirstUserError + uint32_t(rt.userErrors.size() - 1);
    return ERR_NONE;
}

void ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // vsnprintf uses up the argument list it is given, so the measuring pass needs a copy and the
    // writing pass takes the original.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        // One byte more than the text, because vsnprintf also writes a terminator; the resize
        // below drops it again.
        std::string text(size_t(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(size_t(n));
        ConsoleWrite(text);
    }
    va_end(args);
}

void PrintStatus(const char* format, const char* fileArg, int32_t addDots) {
    if (Runtime().quiet) return;
    std::string line;
    // Placeholders are filled only when a file is given; otherwise the format is printed as it
    // stands. The line is left open for PrintStatusDone, PrintStatusFailed or PrintStatusSkipped
    // to finish.
    if (fileArg)
        line = FormatMessageText(format, MessageFilePart(fileArg).c_str(), 0);
    else
        line = format;
    if (addDots) line += "...";
    ConsoleWrite(line);
}

void InterruptStatusLine() {
    RuntimeState& rt = Runtime();
    if (rt.statusLineInterrupted) return;
    // Set even in quiet mode, and it keeps repeated calls from writing more than one line break.
    rt.statusLineInterrupted = 1;
    if (!rt.quiet) ConsoleWrite("\n");
}

void PrintStatusDone() {
    if (!Runtime().quiet) ConsoleWrite(std::string(GetLocaleMessage(MSG_DONE)) + "\n");
}

void PrintStatusFailed() {
    if (!Runtime().quiet) ConsoleWrite(std::string(GetLocaleMessage(MSG_FAILED)) + "\n");
}

void PrintStatusSkipped() {
    if (!Runtime().quiet) ConsoleWrite(std::string(GetLocaleMessage(MSG_SKIPPED)) + "\n");
}

std::string FormatConsoleErrorLine(const char* file, int32_t line, const char* message) {
    // With a file the result looks like "name:12: message"; a null or empty file gives the
    // translated error word instead and leaves the line number out.
    if (file && *file) return std::string(file) + ":" + std::to_string(line) + ": " + message + "\n";
    return std::string(GetLocaleMessage(MSG_ERROR)) + ": " + message + "\n";
}

std::string BuildErrorReport(const char* text, const char* scriptName, int32_t line,
                             const char* functionName) {
    std::string out = std::string(text) + "\n" + GetLocaleMessage(MSG_FILE) + ": " +
                      MessageFilePart(scriptName ? scriptName : "") + " (" +
                      GetLocaleMessage(MSG_CURRENTLINE) + ": " + std::to_string(line);
    // "----" is the mark ResetCurrentFunction writes for no function, so both places must use the
    // same text.
    if (functionName && std::strcmp(functionName, "----") != 0)
        out += std::string(" - ") + GetLocaleMessage(MSG_INFUNCTION) + ": " + functionName;
    out += ")";
    return out;
}

void ResetCurrentFunction() {
    RuntimeState& rt = Runtime();
    std::strcpy(rt.currentFunction, "----");
    rt.currentLine = -1;
}

const char* CurrentFunctionName() {
    // Points into the runtime state, so the text changes with the next set or reset;
    // RunErrorHandler copies it for that reason.
    return Runtime().currentFunction;
}

void SetCurrentFunctionName(const char* name) {
    RuntimeState& rt = Runtime();
    // Longer names are cut to the buffer. The current line is left as it was.
    CopyBounded(rt.currentFunction, sizeof(rt.currentFunction), name ? name : "----");
}

}  // namespace tb::kernel
