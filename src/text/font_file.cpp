/*
 * Gives random access to a file opened through the stream layer. Open keeps the handle and size,
 * and nonempty reads go through ReadSome, which seeks to the absolute offset first, so no call
 * depends on where an earlier one stopped. A false or zero result reports failure, also when no
 * file is open. JoinFontPath stands apart and builds paths.
 */
#include "text/font_file.h"

#include <atomic>

#include "common/byteorder.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/stream.h"

namespace tb::text {

namespace {
// One per process: counts every font file opened, a statistic tests read.
std::atomic<uint64_t> g_openCount{0};
}

uint64_t FontFileOpenCount() { return g_openCount.load(); }

FontFile::~FontFile() { Close(); }

bool FontFile::Open(const std::string& path) {
    Close();
    // Counted before the attempt, so a failed open counts too.
    ++g_openCount;
    platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead | platform::kFileTryAdapters,
                                              nullptr);
    if (!fh) return false;
    uint64_t size = platform::FileGetSize(fh);
    // ReadSome casts offsets to a signed 64-bit type; under this limit every offset below size_
    // fits.
    if (size == platform::kSizeUnknown || size > uint64_t(INT64_MAX)) {
        platform::FileClose(fh);
        return false;
    }
    fh_ = fh;
    size_ = size;
    return true;
}

void FontFile::Close() {
    if (fh_) platform::FileClose(fh_);
    fh_ = nullptr;
    size_ = 0;
}

size_t FontFile::ReadSome(uint64_t offset, void* buffer, size_t count) const {
    if (!fh_ || offset >= size_) return 0;
    if (platform::FileSeek(fh_, int64_t(offset), platform::kSeekStart) < 0) return 0;
    return platform::FileRead(fh_, buffer, count);
}

bool FontFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
    // An empty read succeeds at any offset as long as a file is open.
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
    // A name with a leading slash replaces the directory: "/a/b.ttf" stays as it is.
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
