#include "text/font_file.h"

#include <atomic>

#include "common/byteorder.h"
#include "kernel/files/path_helpers.h"
#include "kernel/files/stream.h"

namespace tb::text {

namespace {
std::atomic<uint64_t> g_openCount{0};
}

uint64_t FontFileOpenCount() { return g_openCount.load(); }

FontFile::~FontFile() { Close(); }

bool FontFile::Open(const std::string& path) {
    Close();
    ++g_openCount;
    kernel::FileHandle* fh = kernel::FileOpen(path.c_str(), kernel::kFileRead | kernel::kFileTryAdapters,
                                              nullptr);
    if (!fh) return false;
    uint64_t size = kernel::FileGetSize(fh);
    if (size == kernel::kSizeUnknown || size > uint64_t(INT64_MAX)) {
        kernel::FileClose(fh);
        return false;
    }
    fh_ = fh;
    size_ = size;
    return true;
}

void FontFile::Close() {
    if (fh_) kernel::FileClose(fh_);
    fh_ = nullptr;
    size_ = 0;
}

size_t FontFile::ReadSome(uint64_t offset, void* buffer, size_t count) const {
    if (!fh_ || offset >= size_) return 0;
    if (kernel::FileSeek(fh_, int64_t(offset), kernel::kSeekStart) < 0) return 0;
    return kernel::FileRead(fh_, buffer, count);
}

bool FontFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
    if (count == 0) return fh_ != nullptr;
    return ReadSome(offset, buffer, count) == count;
}

bool FontFile::ReadBE16(uint64_t offset, uint16_t* value) const {
    uint8_t b[2];
    if (!ReadAt(offset, b, 2)) return false;
    *value = LoadBE16(b);
    return true;
}

bool FontFile::ReadBE32(uint64_t offset, uint32_t* value) const {
    uint8_t b[4];
    if (!ReadAt(offset, b, 4)) return false;
    *value = LoadBE32(b);
    return true;
}

bool JoinFontPath(const std::string& dir, const std::string& name, std::string* out) {
    std::string joined;
    if (!name.empty() && name[0] == '/') {
        joined = name;
        if (joined.size() >= kMaxFontPath) return false;
    } else {
        joined = dir;
        if (!kernel::AddPart(joined, name.c_str(), kMaxFontPath)) return false;
    }
    *out = std::move(joined);
    return true;
}

}  // namespace tb::text
