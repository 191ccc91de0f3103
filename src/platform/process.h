// Temporary file names and starting other programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"

namespace tb::platform {

// The folder for temporary files: "/tmp" until start-up sets the TEMPDIR
// option (at most 1023 characters are kept).
void SetTempDir(const char* dir);
const char* GetTempDir();

// Fills out (1024 bytes) with the name of a new empty file in the temporary
// folder, "tamberlyn." and six unique characters. Returns 0, or
// ERR_WRITEFILE (error argument: the folder's name pattern) when the file
// cannot be created; out is then "".
ErrorCode MakeTempName(char* out);

// The argument string of RunProgram taken apart: blanks separate arguments;
// an argument that begins with '"' runs to the next '"' (quotes removed);
// an argument that begins with '>' names the output file (the rest of it, or
// the next argument when the '>' stands alone) and is no argument.
// Returns 0, or ERR_WRONGUSAGE for a missing closing quote or more than
// kMaxProgramArguments arguments.
inline constexpr size_t kMaxProgramArguments = 126;
struct ProgramArguments {
    std::vector<std::string> args;
    std::string outputFile;  // empty: output not redirected
};
ErrorCode SplitProgramArguments(const char* text, ProgramArguments* out);

// Starts file. A file whose file part has no '.', or that ends in ".exe"
// (any case), is run itself with the split arguments (searched on PATH);
// any other file is a document and is handed to "xdg-open" as its single
// argument (the arguments given are dropped). Asynchronous: returns at once
// (the child is reaped by the system); otherwise waits for the program to
// end. The program's exit status and a failed start are not reported.
// Returns 0, ERR_MEM or ERR_WRONGUSAGE (nothing started).
ErrorCode RunProgram(const char* file, const char* arguments, uint32_t asynchronous);

// Hands a document name or a URL to "xdg-open" as exactly one argument:
// never split, never parsed for quotes or '>', never through a shell.
ErrorCode OpenWithDesktop(const char* nameOrUrl, uint32_t asynchronous);

}  // namespace tb::platform
