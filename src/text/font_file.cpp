#include "text/font_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/byteorder.h"

namespace tb::text {

namespace {
std::atomic<uint64_t> g_openCount{0};
}

uint64_t FontFileOpenCount() { return g_openCount.load(); }

FontFile::~FontFile() { Close(); }

bool FontFile::Open(const std::string& path) {
    Close();
    ++g_openCount;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = uint64_t(st.st_size);
    return true;
}

void FontFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

size_t FontFile::ReadSome(uint64_t offset, void* buffer, size_t count) const {
    if (fd_ < 0 || offset >= size_) return 0;
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

bool FontFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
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
    if (dir.empty() || (!name.empty() && name[0] == '/')) {
        joined = name;
    } else {
        joined = dir;
        if (joined.back() != '/' && joined.back() != ':') joined += '/';
        joined += name;
    }
    if (joined.size() >= kMaxFontPath) return false;
    *out = std::move(joined);
    return true;
}

}  // namespace tb::text
