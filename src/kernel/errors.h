// Error texts and error reporting: the message of every error code, the two
// error arguments that fill a message's placeholders, user error codes, the
// console status lines and the error report formats.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "kernel/messages.h"

namespace tb::kernel {

// The catalog's translation of a message id, or `builtin` when the catalog
// has none (installed by the catalog code once the player's catalog is open).
using CatalogLookup = const char* (*)(uint32_t id, const char* builtin);
void SetCatalogLookup(CatalogLookup lookup);

// Console output (the platform's debug print). Default: standard output.
using ConsoleWriter = void (*)(const char* text);
void SetConsoleWriter(ConsoleWriter writer);

// The text of a message id, translated when the catalog has it; "" for an id
// without a text.
const char* GetLocaleMessage(uint32_t id);

// Fills a message's placeholders from data: each "%s" takes `strArg`, each
// "%d" and "%ld" takes `numArg`, "%%" gives "%"; anything else is copied as
// it stands. Texts from catalogs, plug-ins and scripts are never used as a
// printf format.
std::string FormatMessageText(const char* text, const char* strArg, int32_t numArg);

// The complete message of a code, built from the error arguments set last.
std::string ErrorText(int32_t code);
// The same into a caller's buffer, cut to size - 1 characters.
void GetErrorText(int32_t code, char* out, size_t size);

// The error arguments (common/error_arg.h).
using tb::GetErrorArg;
using tb::GetErrorNumArg;
using tb::SetErrorArg;
using tb::SetErrorNumArg;

// Appends a user error code holding a copy of text (nullptr: no text) and
// stores its number in *code; the first is 1575. ERR_MEM when memory ran out.
ErrorCode AddErrorCode(const char* text, uint32_t* code);

// The part of a path an error message shows: for a ":::chunk" name its
// embedded name; then the part after the last '/' or '\'; without one the
// part after the first ':'; names under two characters as they are.
std::string MessageFilePart(const char* path);

// Formatted text on the console (the format is the caller's own literal).
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Console status lines, unless quiet. With fileArg, `format`'s "%s" takes the
// file part of fileArg; without it the format prints as it stands. addDots
// appends "...". No newline: PrintStatusDone/Failed/Skipped end the line.
void PrintStatus(const char* format, const char* fileArg, int32_t addDots);
void PrintStatusDone();
// Ends the open status line with a newline, the first time only (unless
// quiet), before a status line printed while it is open.
void InterruptStatusLine();
void PrintStatusFailed();
void PrintStatusSkipped();

// The console line of the final error: "file:line: message\n" when a file is
// known, else "Error: message\n".
std::string FormatConsoleErrorLine(const char* file, int32_t line, const char* message);

// The text of the error requester: with a position, the text followed by a
// line naming the file part of the script, the line and, unless it is
// "----", the function.
std::string BuildErrorReport(const char* text, const char* scriptName, int32_t line,
                             const char* functionName);

// Current-function bookkeeping.
void ResetCurrentFunction();  // name "----", line -1
const char* CurrentFunctionName();
void SetCurrentFunctionName(const char* name);

}  // namespace tb::kernel
