#include "platform/files/temp_files.h"

#include <cstdio>

#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"
#include "platform/process.h"

namespace tb::kernel {

namespace {
std::vector<std::string>& List() {
    static std::vector<std::string> list;
    return list;
}
}  // namespace

std::string MakeTempFile() {
    char name[kPathBufferSize];
    if (platform::MakeTempName(name) != 0) return {};
    List().push_back(name);
    return name;
}

const std::vector<std::string>& TempFiles() { return List(); }

void DeleteTempFiles() {
    for (const std::string& f : List()) std::remove(f.c_str());
    List().clear();
}

bool MakeTempNameWithExt(std::string* out, const char* name) {
    char temp[kPathBufferSize];
    if (platform::MakeTempName(temp) != 0) {
        out->clear();
        return false;
    }
    *out = temp;
    std::string extension;
    if (IsChunkName(name)) {
        ChunkName chunk;
        if (ParseChunkName(name, &chunk)) extension = chunk.extension;
        *out += extension;
        return true;
    }
    extension = NameExtension(FilePartEx(name).c_str());
    if (extension.empty()) return false;
    *out += extension;
    return true;
}

}  // namespace tb::kernel
