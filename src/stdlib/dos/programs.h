// Run and Execute: taking a command line apart, and linked programs
// extracted into private temporary files.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"

namespace tb::stdlib::dos {

// A leading '"' quotes the program name up to the next '"'; otherwise the
// name runs to the first blank. The blanks after it are skipped; the rest
// is the argument text. ERR_WRONGUSAGE for an empty line or a missing
// closing quote.
ErrorCode SplitCommandLine(const std::string& line, std::string* program, std::string* arguments);

// Copies the data of a chunk name into a new temporary file in the
// temporary folder, named "tamberlyn." + six unique characters + the
// extension of the chunk's embedded name. The name is created exclusively
// (with its extension), readable and runnable by the owner only, so no
// other user can place a file or a link under it first.
// ERR_WRITEFILE (temporary name as error argument), ERR_READFILE (chunk
// name), ERR_WRITE.
ErrorCode ExtractChunkToTemp(const char* chunkName, std::string* tempName);

}  // namespace tb::stdlib::dos
