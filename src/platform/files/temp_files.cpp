/*
 * Makes temporary files and keeps two process-wide lists, the names to delete and the descriptors
 * of pinned files. MakeTempFile adds a name, PinTempFile takes a file from the first list to the
 * second, and DeleteTempFiles empties both. MakeTempNameWithExt only builds a name and lists
 * nothing.
 */
#include "platform/files/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"
#include "platform/process.h"

namespace tb::platform {

namespace {
std::vector<std::string>& List() {
    static std::vector<std::string> list;
    return list;
}
std::vector<int>& Pinned() {
    static std::vector<int> fds;
    return fds;
}
}  // namespace

std::string MakeTempFile() {
    char name[kernel::kPathBufferSize];
    if (MakeTempName(name) != ERR_NONE) return {};
    List().push_back(name);
    return name;
}

const std::vector<std::string>& TempFiles() { return List(); }

void DeleteTempFiles() {
    // The result is ignored, so a file that is already gone does not stop the loop.
    for (const std::string& f : List()) std::remove(f.c_str());
    List().clear();
    for (int fd : Pinned()) close(fd);
    Pinned().clear();
}

std::string PinTempFile(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const std::string pinned = "/proc/self/fd/" + std::to_string(fd);
    // This test comes before the name is removed, so on failure the file is still on disk and
    // still listed.
    if (access(pinned.c_str(), R_OK) != 0) {  // no /proc: keep the name
        close(fd);
        return {};
    }
    Pinned().push_back(fd);
    // The open descriptor keeps the contents reachable without a name, so nothing is left for
    // DeleteTempFiles to remove.
    std::remove(name.c_str());
    auto& list = List();
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
    return pinned;
}

bool MakeTempNameWithExt(std::string* out, const char* name) {
    char temp[kernel::kPathBufferSize];
    if (MakeTempName(temp) != ERR_NONE) {
        out->clear();
        return false;
    }
    *out = temp;
    std::string extension;
    if (kernel::IsChunkName(name)) {
        kernel::ChunkName chunk;
        if (kernel::ParseChunkName(name, &chunk)) extension = chunk.extension;
        *out += extension;
        return true;
    }
    extension = kernel::NameExtension(kernel::FilePartEx(name).c_str());
    if (extension.empty()) return false;
    *out += extension;
    return true;
}

}  // namespace tb::platform
