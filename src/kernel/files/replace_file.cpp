#include "kernel/files/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tb::platform {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr int kNameAttempts = 64;

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A name no other writer of this process or another one picks at the same
// moment (O_EXCL settles the rest).
std::string TemporaryName(const std::string& dir) {
    static std::atomic<uint64_t> counter{0};
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t v = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(ts.tv_nsec) ^
                 (counter.fetch_add(1) << 40);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = dir;
    if (name.back() != '/') name += '/';
    name += ".tbsave-";
    for (int i = 0; i < 10; i++) {
        name += digits[v % 36];
        v /= 36;
    }
    return name;
}

}  // namespace

void FileReplacement::AttachStream(int fd) {
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int e = errno;
        close(fd);
        errno = e;
        return;
    }
    buffer_.reset(new (std::nothrow) char[kBufferSize]);
    if (buffer_) setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
}

bool FileReplacement::OpenInPlace(const char* path, bool truncate) {
    // O_NONBLOCK: should the name have become a FIFO meanwhile, the open
    // fails at once instead of waiting for a reader.
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    AttachStream(fd);
    return stream_ != nullptr;
}

bool FileReplacement::Begin(const char* path) {
    Discard();
    if (!*path) {
        errno = ENOENT;
        return false;
    }
    target_ = path;
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (S_ISCHR(st.st_mode)) return OpenInPlace(path, false);
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return false;
        }
        // A file that could not be written in place is not replaced either.
        if (access(path, W_OK) != 0) return false;
        // A symbolic link keeps naming the file it named: that file is replaced.
        if (char* real = realpath(path, nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    const std::string dir = DirectoryOf(target_);
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; attempt++) {
        temp_ = TemporaryName(dir);
        fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int e = errno;
        temp_.clear();
        target_ = path;
        // A writable file in a directory that takes no new file can only be
        // written in place.
        if (exists && (e == EACCES || e == EPERM)) return OpenInPlace(path, true);
        errno = e;
        return false;
    }
    if (exists) {
        // The new file keeps the old one's permissions (and owner, where
        // we may set it).
        if (fchmod(fd, st.st_mode & 07777) != 0) {}
        struct stat mine;
        if (fstat(fd, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid))
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {}
    }
    AttachStream(fd);
    if (!stream_) {
        const int e = errno;
        unlink(temp_.c_str());
        temp_.clear();
        errno = e;
        return false;
    }
    return true;
}

bool FileReplacement::Commit() {
    if (!stream_) return false;
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (ok && !temp_.empty() && fsync(fileno(stream_)) != 0) ok = false;
    if (std::fclose(stream_) != 0) ok = false;
    stream_ = nullptr;
    buffer_.reset();
    if (!temp_.empty()) {
        if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) ok = false;
        if (!ok) unlink(temp_.c_str());
        temp_.clear();
    }
    return ok;
}

void FileReplacement::Discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    buffer_.reset();
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace tb::platform
