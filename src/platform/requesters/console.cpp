// Console fallbacks of the requesters: a dialogue on standard input and
// output. Lines hold at most 1023 characters; end of input cancels.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error_codes.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/stream.h"
#include "platform/memory.h"
#include "platform/requesters/requesters.h"

namespace tb::platform {

namespace {

// Where console requesters read and write (tests redirect them); null: the
// standard streams.
struct ConsoleStreams {
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
};
// One per process: the console is the process's standard input and output.
ConsoleStreams gConsole;

// Looked up at each call, so a change made by SetRequesterConsole applies from the next read on,
// and null brings back stdin.
std::FILE* In() { return gConsole.in ? gConsole.in : stdin; }
std::FILE* Out() { return gConsole.out ? gConsole.out : stdout; }

// The attribute lets the compiler check the arguments against the format string; it stands on a
// separate declaration because GCC does not accept it there on a definition.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(Out(), format, args);
    va_end(args);
    // Prompts such as "Your choice: " have no line end, so a line-buffered stream would hold them
    // back while the program already waits for input.
    std::fflush(Out());
}

// One line without its line end ("\n" or "\r\n"); false at end of input.
// A line longer than the buffer is cut, the rest of it skipped.
bool ReadLine(std::string* line) {
    char buffer[1024];
    // fgets fails only when nothing could be read, so a last line without a line end is still
    // delivered.
    if (!std::fgets(buffer, sizeof buffer, In())) return false;
    size_t n = std::strlen(buffer);
    const bool complete = n > 0 && buffer[n - 1] == '\n';
    if (complete) {
        --n;
        if (n > 0 && buffer[n - 1] == '\r') --n;
    } else {
        int c;
        // Without this loop the tail of an overlong line would be read as the answer to the next
        // question. c is an int so that EOF stays distinct from every character.
        while ((c = std::fgetc(In())) != EOF && c != '\n') {}
    }
    line->assign(buffer, n);
    return true;
}

// An empty string passes, so a numerical string request accepts an empty line.
bool AllDigits(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number from the start of the line; -1 when there is none.
long LeadingNumber(const std::string& s) {
    // strtol would also take leading blanks and a sign; refusing them here keeps -1 free to mean
    // "no number". Text after the digits is ignored: "3abc" gives 3.
    if (s.empty() || s[0] < '0' || s[0] > '9') return -1;
    return std::strtol(s.c_str(), nullptr, 10);
}

// The copy belongs to the caller and comes from OSAlloc. text needs no terminator at n, which lets
// the caller copy just the front part of a name.
char* CopyToOSAlloc(const char* text, size_t n) {
    char* copy = static_cast<char*>(OSAlloc(n + 1, 0));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// 0 missing, 1 file, 2 directory.
int Examine(const std::string& name) {
    // A name that cannot be opened counts as missing, whatever the reason.
    platform::DirHandle* dh = platform::DirOpen(name.c_str(), platform::kDirRead, nullptr);
    if (!dh) return 0;
    FileInfo info;
    (void)platform::DirExamine(dh, &info);  // examining an open handle does not fail
    platform::DirClose(dh);
    return info.type == 1 ? 2 : 1;
}

// The shared dialogue of the path and file requesters: asks until a usable
// name is given. false when cancelled (empty line or end of input).
bool AskName(const char* title, uint32_t mode, bool wantDirectory, std::string* name) {
    for (;;) {
        Print("%s: ", title ? title : "");
        if (!ReadLine(name) || name->empty()) return false;
        const int kind = Examine(*name);
        // A missing name passes both kind checks. What happens to it depends on the mode: saving
        // accepts it, opening asks again.
        if (kind != 0 && wantDirectory && kind != 2) {
            Print("%s is not a directory, try again.\n", name->c_str());
            continue;
        }
        if (kind != 0 && !wantDirectory && kind == 2) {
            Print("%s is a directory, try again.\n", name->c_str());
            continue;
        }
        if (mode & REQ_SAVEMODE) {
            if (kind == 0) return true;
            Print("%s does already exist. Overwrite? (y/n) ", name->c_str());
            std::string answer;
            if (!ReadLine(&answer)) return false;
            // Any answer but y or Y leads back to the name prompt rather than cancelling; only end
            // of input cancels at this point.
            if (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) return true;
            continue;
        }
        if (kind == 0) {
            Print("%s does not exist, try again.\n", name->c_str());
            continue;
        }
        return true;
    }
}

// Numbered choices "(n) text"; returns the count.
int PrintChoices(const char* list, char separator) {
    // With a separator, "Yes|No" prints two choices and returns 2, and an empty item between two
    // bars is printed and counted as well. With '\0' the list is a row of terminated strings that
    // an empty string ends.
    int n = 0;
    const char* p = list;
    for (;;) {
        const char* end = separator ? std::strchr(p, separator) : nullptr;
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (!separator && len == 0) break;
        ++n;
        // The length is given explicitly because an item before a '|' has no terminator of its
        // own.
        Print("(%d) %.*s\n", n, static_cast<int>(len), p);
        if (separator) {
            if (!end) break;
            p = end + 1;
        } else {
            p += len + 1;
        }
    }
    return n;
}

}  // namespace

// The streams stay the property of the caller and are not closed here. Null for either one selects
// the standard stream again.
void SetRequesterConsole(std::FILE* in, std::FILE* out) {
    gConsole.in = in;
    gConsole.out = out;
}

ErrorCode ConsoleSystemRequest(const char* text, const char* buttons, uint32_t* out) {
    *out = 0;
    Print("%s\n", text ? text : "");
    // Without a '|' there is at most one button and nothing to choose, so the text is shown and 0
    // returned without waiting for input.
    if (!buttons || !std::strchr(buttons, '|')) return ERR_NONE;
    const int count = PrintChoices(buttons, '|');
    for (;;) {
        Print("Your choice: ");
        std::string line;
        if (!ReadLine(&line)) return ERR_NONE;
        const long choice = LeadingNumber(line);
        // The last button gives 0 and the others their position: for "Yes|No|Cancel" the choices
        // 1, 2 and 3 return 1, 2 and 0. This is the numbering of the GTK message dialog.
        if (choice >= 1 && choice <= count) {
            *out = choice == count ? 0 : static_cast<uint32_t>(choice);
            return ERR_NONE;
        }
        Print("Invalid choice. Valid choices between 1 and %d, try again.\n", count);
    }
}

ErrorCode ConsolePathRequest(const char* title, uint32_t mode, char** out) {
    *out = nullptr;
    std::string name;
    // Cancelling is no error: the caller recognises it by the null left in *out.
    if (!AskName(title, mode, true, &name)) return ERR_NONE;
    *out = CopyToOSAlloc(name.c_str(), name.size());
    return *out ? ERR_NONE : ERR_MEM;
}

ErrorCode ConsoleFileRequest(const char* title, uint32_t mode, FileRequestResult* out) {
    *out = FileRequestResult{};
    std::string name;
    if (!AskName(title, mode, false, &name)) return ERR_NONE;
    const char* last = kernel::PathLastPart(name.c_str());
    const size_t dirLength = static_cast<size_t>(last - name.c_str());
    // When last points at a separator, that character goes into neither part: the directory ends
    // before it and the file name begins after it.
    const char* file = (*last == '/' || *last == '\\') ? last + 1 : last;
    char* directory = CopyToOSAlloc(name.c_str(), dirLength);
    // The names block ends with an empty name as well.
    const size_t fileLength = std::strlen(file);
    // Just the name's characters are copied below, so its terminator and the closing empty name
    // are the two extra bytes, which this code expects to be zero already.
    char* names = static_cast<char*>(OSAlloc(fileLength + 2, 1));
    if (!directory || !names) {
        // One of the two allocations may have succeeded, so both are given back.
        OSFree(directory);
        OSFree(names);
        return ERR_MEM;
    }
    std::memcpy(names, file, fileLength);
    out->directory = directory;
    out->names = names;
    out->count = 1;
    out->ok = 1;
    return ERR_NONE;
}

ErrorCode ConsoleStringRequest(const char* text, uint32_t inputType, uint32_t maxLength, char* out,
                               size_t outSize) {
    std::string line;
    for (;;) {
        Print("%s: ", text ? text : "");
        // An empty line is a valid string here, unlike in the path and file requesters; only end
        // of input aborts.
        if (!ReadLine(&line)) return ERR_USERABORT;
        if (maxLength > 0 && line.size() > maxLength) {
            Print("String too long, %d characters max. Try again.\n", static_cast<int>(maxLength));
            continue;
        }
        if (inputType == kInputNumerical && !AllDigits(line)) {
            Print("Only numbers accepted, try again.\n");
            continue;
        }
        break;
    }
    if (out && outSize > 0) {
        // A line too long for the caller's buffer is cut: with outSize 8, a line of 10 characters
        // is stored as 7 and the terminator.
        const size_t n = line.size() < outSize ? line.size() : outSize - 1;
        std::memcpy(out, line.data(), n);
        out[n] = '\0';
    }
    return ERR_NONE;
}

ErrorCode ConsoleListRequest(const char* text, const char* entries, int32_t* out) {
    *out = -1;
    Print("%s\n", text ? text : "");
    // Without entries the count is 0, so no number is accepted and only an empty line or end of
    // input ends the loop.
    const int count = entries ? PrintChoices(entries, '\0') : 0;
    for (;;) {
        Print("Your choice: ");
        std::string line;
        if (!ReadLine(&line) || line.empty()) return ERR_NONE;
        const long choice = LeadingNumber(line);
        if (choice >= 1 && choice <= count) {
            *out = static_cast<int32_t>(choice - 1);
            return ERR_NONE;
        }
        Print("Invalid choice. Valid choices between 1 and %d, try again.\n", count);
    }
}

ErrorCode ConsoleFontRequest(FontRequestResult* out) {
    out->name[0] = '\0';
    Print("Enter font name: ");
    std::string line;
    if (!ReadLine(&line) || line.empty()) return ERR_NONE;
    const size_t n = line.size() < sizeof out->name ? line.size() : sizeof out->name - 1;
    std::memcpy(out->name, line.data(), n);
    out->name[n] = '\0';
    for (;;) {
        Print("Enter font size: ");
        if (!ReadLine(&line)) {
            // An empty name is the sign of a cancelled request, so the name already entered must
            // go.
            out->name[0] = '\0';
            return ERR_NONE;
        }
        const long size = LeadingNumber(line);
        if (size >= 0) {
            // On platforms where long is wider than int32_t, a larger number is clamped instead of
            // wrapping to a wrong size.
            out->size = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
            return ERR_NONE;
        }
        Print("Error. Invalid size specified.\n");
    }
}

ErrorCode ConsoleColorRequest(int32_t* out) {
    *out = -1;
    for (;;) {
        Print("Enter RGB color in a hexadecimal notation: ");
        std::string line;
        if (!ReadLine(&line) || line.empty()) return ERR_NONE;
        if (line[0] != '#') {
            Print("Error. Color must be prefixed with a '#' character.\n");
            continue;
        }
        // Seven characters are the '#' and six digits: "#FF8000" gives 0xFF8000, which is
        // 16744448. No colour can equal the -1 of a cancelled request.
        if (line.size() != 7) {
            Print("Error. Color must use be 6 characters (two per red, green, blue).\n");
            continue;
        }
        *out = static_cast<int32_t>(std::strtoul(line.c_str() + 1, nullptr, 16) & 0xFFFFFF);
        return ERR_NONE;
    }
}

}  // namespace tb::platform
