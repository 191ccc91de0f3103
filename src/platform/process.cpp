/*
 * Starts other programs and makes temporary file names. RunProgram decides whether a name is a
 * program or a document; a program's argument string is split into words and given to Start, a
 * document goes through OpenWithDesktop to the same Start. Start forks, and ExecChild turns the
 * child into the wanted program. The temporary folder is one buffer for the whole process:
 * SetTempDir fills it, and MakeTempName builds its name pattern from it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/os_file.h"

namespace tb::platform {

namespace {

// One per process: temporary files of every engine go to the one folder.
char gTempDir[1024] = "/tmp";

// The dot is looked for in the file part alone, so a dotted folder name does not make a document
// of the program inside it.
bool IsProgram(const std::string& path) {
    const std::string filePart = kernel::FilePartEx(path.c_str());
    if (filePart.find('.') == std::string::npos) return true;
    return path.size() > 5 && strcasecmp(path.c_str() + path.size() - 4, ".exe") == 0;
}

// A signal can interrupt waitpid before the child has ended; without the retry the child would
// stay unreaped.
pid_t WaitFor(pid_t pid) {
    pid_t r;
    do {
        r = waitpid(pid, nullptr, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Everything the child needs is prepared before fork: after fork in a
// threaded process only async-signal-safe calls are allowed.
void ExecChild(char* const* argv, const char* outputFile) {
    if (outputFile) {
        // O_CLOEXEC closes this descriptor at exec, while the copies made by dup2 do not inherit
        // the flag and stay open in the program. When the open fails, the program runs with the
        // inherited output.
        const int fd = open(outputFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
    }
    execvp(argv[0], argv);
    // Never return into the player's code, and never run its exit handlers
    // or flush its stdio buffers a second time.
    _exit(127);
}

ErrorCode Start(const std::vector<std::string>& argvText, const std::string& outputFile, uint32_t asynchronous) {
    // These pointers borrow the strings of argvText, which must therefore live until exec.
    std::vector<char*> argv;
    argv.reserve(argvText.size() + 1);
    for (const std::string& a : argvText) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* output = outputFile.empty() ? nullptr : outputFile.c_str();

    const pid_t child = fork();
    if (child < 0) return ERR_NONE;  // a failed start is not reported
    if (child == 0) {
        if (asynchronous) {
            // The grandchild runs the program; the child ends at once and is
            // reaped below, so the program is adopted and reaped by init
            // instead of staying a zombie of the player.
            const pid_t grandchild = fork();
            // A failed second fork (-1) also ends the child here, so nothing is started.
            if (grandchild != 0) _exit(0);
        }
        ExecChild(argv.data(), output);
    }
    // For an asynchronous start this waits just for the short-lived child in between; otherwise it
    // lasts as long as the program.
    WaitFor(child);
    return ERR_NONE;
}

}  // namespace

void SetTempDir(const char* dir) {
    std::strncpy(gTempDir, dir ? dir : "", sizeof gTempDir - 1);
    // strncpy writes no terminator when dir fills the buffer.
    gTempDir[sizeof gTempDir - 1] = '\0';
}

const char* GetTempDir() { return gTempDir; }

ErrorCode MakeTempName(char* out) {
    out[0] = '\0';
    std::string path = gTempDir;
    if (!kernel::AddPart(path, "tamberlyn.XXXXXX", 1024)) {
        kernel::SetErrorArg(path.c_str());
        return ERR_WRITEFILE;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    // mkstemp replaces the six X in out and creates the file in one step, so no other process can
    // take the name in between. path keeps the pattern for the error argument.
    const int fd = mkstemp(out);
    if (fd < 0) {
        kernel::SetErrorArg(path.c_str());
        out[0] = '\0';
        return ERR_WRITEFILE;
    }
    close(fd);
    return ERR_NONE;
}

ErrorCode SplitProgramArguments(const char* text, ProgramArguments* out) {
    out->args.clear();
    out->outputFile.clear();
    if (!text) return ERR_NONE;
    bool nextIsOutput = false;
    const char* p = text;
    while (*p) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        std::string word;
        bool quoted = false;
        // A quote counts only at the start of a word. For example, -a "b c" >log gives the
        // arguments -a and b c, and the output file log.
        if (*p == '"') {
            const char* close = std::strchr(p + 1, '"');
            if (!close) return ERR_WRONGUSAGE;
            word.assign(p + 1, close);
            p = close + 1;
            quoted = true;
        } else {
            const char* end = p;
            while (*end && *end != ' ') ++end;
            word.assign(p, end);
            p = end;
        }
        // After a lone '>' a quoted word is taken too, which allows an output name with blanks.
        if (nextIsOutput) {
            out->outputFile = word;
            nextIsOutput = false;
        } else if (!quoted && word[0] == '>') {
            if (word.size() > 1)
                out->outputFile = word.substr(1);
            else
                nextIsOutput = true;
        } else {
            // The test comes before the push, so 126 arguments pass and the 127th fails.
            if (out->args.size() == kMaxProgramArguments) return ERR_WRONGUSAGE;
            out->args.push_back(std::move(word));
        }
    }
    return ERR_NONE;
}

ErrorCode RunProgram(const char* file, const char* arguments, uint32_t asynchronous) {
    try {
        if (!file) return ERR_WRONGUSAGE;
        const std::string path = ToPlatformPath(file);
        if (!IsProgram(path)) return OpenWithDesktop(path.c_str(), asynchronous);

        ProgramArguments split;
        if (const ErrorCode err = SplitProgramArguments(arguments, &split)) return err;
        std::vector<std::string> argv;
        argv.reserve(split.args.size() + 1);
        argv.push_back(path);
        for (std::string& a : split.args) argv.push_back(std::move(a));
        return Start(argv, split.outputFile, asynchronous);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
}

ErrorCode OpenWithDesktop(const char* nameOrUrl, uint32_t asynchronous) {
    try {
        return Start({"xdg-open", nameOrUrl ? nameOrUrl : ""}, std::string(), asynchronous);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
}

}  // namespace tb::platform
