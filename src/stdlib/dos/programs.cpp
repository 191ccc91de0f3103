/*
 * Prepares programs to be run: SplitCommandLine separates a command line into program and
 * arguments, and ExtractChunkToTemp copies a chunk into a new temporary file that the owner may
 * execute. The two do not depend on each other, and neither starts anything.
 */
#include "stdlib/dos/programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/stream.h"
#include "platform/process.h"

namespace tb::stdlib::dos {

ErrorCode SplitCommandLine(const std::string& line, std::string* program, std::string* arguments) {
    program->clear();
    arguments->clear();
    if (line.empty()) return ERR_WRONGUSAGE;
    size_t pos;
    if (line[0] == '"') {
        // The line "my app" -x, quotes included, has its closing quote at 7: six characters from 1
        // give my app, and -x is left as arguments.
        const size_t close = line.find('"', 1);
        if (close == std::string::npos) return ERR_WRONGUSAGE;
        *program = line.substr(1, close - 1);
        pos = close + 1;
    } else {
        pos = line.find(' ');
        if (pos == std::string::npos) pos = line.size();
        *program = line.substr(0, pos);
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    *arguments = line.substr(pos);
    return ERR_NONE;
}

ErrorCode ExtractChunkToTemp(const char* chunkName, std::string* tempName) {
    kernel::ChunkName chunk;
    std::string extension;
    if (kernel::ParseChunkName(chunkName, &chunk)) extension = chunk.extension;
    // A slash would point the name into another directory, so such an extension is dropped, as is
    // an overlong one.
    if (extension.find('/') != std::string::npos || extension.size() > 64) extension.clear();
    std::string pattern = platform::GetTempDir();
    if (!kernel::AddPart(pattern, ("tamberlyn.XXXXXX" + extension).c_str(), kernel::kPathBufferSize)) {
        kernel::SetErrorArg(pattern.c_str());
        return ERR_WRITEFILE;
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    // mkstemps replaces the X's in place, so it needs a writable, zero-terminated copy, and the
    // length of what follows them: 4 for ".exe".
    const int fd = mkstemps(name.data(), int(extension.size()));
    if (fd < 0) {
        kernel::SetErrorArg(pattern.c_str());
        return ERR_WRITEFILE;
    }
    *tempName = name.data();
    // The execute right is added through the descriptor. Failures from here on leave the file on
    // disk, with its name in tempName.
    fchmod(fd, 0700);
    platform::FileHandle* in = platform::FileOpen(chunkName, platform::kFileRead | platform::kFileTryAdapters, nullptr);
    if (!in) {
        close(fd);
        kernel::SetErrorArg(chunkName);
        return ERR_READFILE;
    }
    std::unique_ptr<char[]> buffer(new char[16384]);
    ErrorCode err = ERR_NONE;
    for (;;) {
        const size_t got = platform::FileRead(in, buffer.get(), 16384);
        if (got == 0) break;
        size_t done = 0;
        while (done < got) {
            // write may take less than asked: if 10000 of 16384 bytes go out, the next round sends
            // the remaining 6384.
            const ssize_t w = write(fd, buffer.get() + done, got - done);
            if (w <= 0) break;
            done += size_t(w);
        }
        if (done != got) {
            err = ERR_WRITE;
            break;
        }
    }
    platform::FileClose(in);
    close(fd);
    return err;
}

}  // namespace tb::stdlib::dos
