#include "platform/files/replace_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

constexpr char kTempPrefix[] = ".tbsave-";
constexpr char kNameDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kRandomLength = 8;

// A short tag of the target's file name: every temporary file of that
// target carries it, so that the next writer finds them.
std::string TargetTag(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < target.size(); i++)
        h = (h ^ uint8_t(target[i])) * 0x100000001b3ull;
    std::string tag;
    for (int i = 0; i < 12; i++) {
        tag += kNameDigits[h % 36];
        h /= 36;
    }
    return tag;
}

// ".tbsave-TAG-PID-XXXXXXXX" in `dir`: the tag of the target, the writing
// process and a part no other writer of this process or another one picks
// at the same moment (O_EXCL settles the rest).
std::string TemporaryName(const std::string& dir, const std::string& tag) {
    static std::atomic<uint64_t> counter{0};
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t v = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(ts.tv_nsec) ^
                 (counter.fetch_add(1) << 40);
    std::string name = dir;
    if (name.back() != '/') name += '/';
    name += kTempPrefix;
    name += tag;
    name += '-';
    name += std::to_string(getpid());
    name += '-';
    for (int i = 0; i < kRandomLength; i++) {
        name += kNameDigits[v % 36];
        v /= 36;
    }
    return name;
}

// The temporary files this process is writing now, by path: a file of
// this process's number that is not among them was left by an earlier
// process that had the same number.
struct LiveTemporaries {
    std::mutex lock;
    std::set<std::string> paths;
};
LiveTemporaries& OwnTemporaries() {
    static LiveTemporaries live;
    return live;
}

bool NoteTemporary(const std::string& path) {
    LiveTemporaries& live = OwnTemporaries();
    std::lock_guard<std::mutex> hold(live.lock);
    try {
        live.paths.insert(path);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void ForgetTemporary(const std::string& path) {
    const int e = errno;
    LiveTemporaries& live = OwnTemporaries();
    {
        std::lock_guard<std::mutex> hold(live.lock);
        live.paths.erase(path);
    }
    errno = e;
}

bool IsOwnLiveTemporary(const std::string& path) {
    LiveTemporaries& live = OwnTemporaries();
    std::lock_guard<std::mutex> hold(live.lock);
    return live.paths.count(path) != 0;
}

// True when the process still runs (a zombie has ended: its files are closed).
bool ProcessRuns(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", long(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return true;
    text[n] = '\0';
    // "pid (name) S ...": the state follows the last ')'.
    const char* paren = std::strrchr(text, ')');
    if (!paren || paren[1] != ' ') return true;
    return paren[2] != 'Z' && paren[2] != 'X';
}

// The writing process's number in `name` when the name is one TemporaryName
// makes after `prefix` (".tbsave-TAG-"): the number without leading zeros,
// a dash and the random part, nothing more. 0 for any other name.
long WriterOfTemporary(const char* name, const std::string& prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
    const char* c = name + prefix.size();
    if (*c < '1' || *c > '9') return 0;
    long pid = 0;
    for (; *c >= '0' && *c <= '9'; c++) {
        pid = pid * 10 + (*c - '0');
        if (pid > 0x7fffffff) return 0;
    }
    if (*c++ != '-') return 0;
    for (int i = 0; i < kRandomLength; i++, c++)
        if (!*c || !std::strchr(kNameDigits, *c)) return 0;
    return *c ? 0 : pid;
}

// Removes the temporary file `name` in `dir` when its writer is gone: the
// process `pid` named in it has ended and nothing holds the file's lock (a
// live writer locks its temporary file from creation to rename; the process
// test covers the moment between its create and its lock, the lock test a
// writer whose process number means another process here). Only a regular
// file of this user goes: another user's file of that name is not ours.
void RemoveIfStale(int dirFd, const std::string& dir, const char* name, long pid) {
    if (pid == long(getpid())) {
        std::string path = dir;
        if (path.back() != '/') path += '/';
        if (IsOwnLiveTemporary(path + name)) return;
    } else if (ProcessRuns(pid_t(pid))) {
        return;
    }
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held, named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        unlinkat(dirFd, name, 0);
    close(fd);
}

// Removes the temporary files that writers of the same target left when
// they were killed.
void RemoveStaleTemporaries(const std::string& dir, const std::string& tag) {
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        return;
    }
    const std::string prefix = kTempPrefix + tag + "-";
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d))
        if (WriterOfTemporary(e->d_name, prefix) > 0) stale.emplace_back(e->d_name);
    for (const std::string& name : stale)
        RemoveIfStale(dirfd(d), dir, name.c_str(), WriterOfTemporary(name.c_str(), prefix));
    closedir(d);
}

// Creates a new file of a temporary name in `dir`, open for reading and
// writing, its path in `*path`. -1, with errno set and `*path` empty, when
// the folder takes no new file or no name was free.
int CreateTemporary(const std::string& dir, const std::string& tag, mode_t mode, std::string* path) {
    int e = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && e == EEXIST; attempt++) {
        *path = TemporaryName(dir, tag);
        if (!NoteTemporary(*path)) {
            e = ENOMEM;
            break;
        }
        const int fd = open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        e = errno;
        ForgetTemporary(*path);
    }
    path->clear();
    errno = e;
    return -1;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";
// The largest value the system keeps for an extended attribute.
constexpr size_t kMaxAttributeSize = 64 * 1024;

// The access list of the file `path` into `*acl`, which stays empty when the
// file has none beyond its mode or its file system keeps none. False, with
// errno set, when it cannot be read.
bool ReadAccessList(const char* path, std::string* acl) {
    acl->clear();
    std::unique_ptr<char[]> value(new (std::nothrow) char[kMaxAttributeSize]);
    if (!value) {
        errno = ENOMEM;
        return false;
    }
    const ssize_t n = getxattr(path, kAccessAcl, value.get(), kMaxAttributeSize);
    if (n < 0) return errno == ENODATA || errno == ENOTSUP;
    try {
        acl->assign(value.get(), size_t(n));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

// Writes the folder's entries to the disk, so that a renamed file keeps its
// new name across a crash.
void SyncDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0) {}
    close(fd);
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

namespace {

// Opens the file `path` itself for writing, with the open flags `openFlags`
// (O_TRUNC, O_NOFOLLOW) added: a regular file or, with `device`, a character
// device, whose status goes to `*st`. -1, with errno set, for anything else.
int OpenTargetItself(const char* path, int openFlags, bool device, struct stat* st) {
    // O_NONBLOCK: should the name have become a FIFO meanwhile, the open
    // fails at once instead of waiting for a reader.
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | openFlags);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !(S_ISREG(st->st_mode) || (device && S_ISCHR(st->st_mode)))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// True when `st` is the regular file that `device` and `inode` name.
bool IsFile(const struct stat& st, dev_t device, ino_t inode) {
    return S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

bool FileReplacement::OpenInPlace(const char* path, bool truncate) {
    struct stat st;
    const int fd = OpenTargetItself(path, truncate ? O_TRUNC : 0, true, &st);
    if (fd < 0) return false;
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
    const std::string tag = TargetTag(target_);
    RemoveStaleTemporaries(dir, tag);
    // The new file takes the old one's owner, group, mode and access list
    // just before the rename.
    replacing_ = exists;
    inPlaceAtCommit_ = false;
    if (exists) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
        owner_ = st.st_uid;
        group_ = st.st_gid;
        mode_ = st.st_mode & 07777;
        // An access list that cannot be read cannot be kept by a new file.
        inPlaceAtCommit_ = !ReadAccessList(target_.c_str(), &acl_);
    }
    // Over a file, readable by no one else while it is written. A new file
    // is created as a plain create makes it (the creation mask or the
    // folder's default access list decide) and keeps that.
    const int fd = CreateTemporary(dir, tag, exists ? 0600 : 0666, &temp_);
    if (fd < 0) {
        const int e = errno;
        target_ = path;
        // A writable file in a directory that takes no new file can only be
        // written in place.
        if (exists && (e == EACCES || e == EPERM)) return OpenInPlace(path, true);
        errno = e;
        return false;
    }
    // Held until the stream closes: other writers leave a locked file alone.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {}
    AttachStream(fd);
    if (!stream_) {
        const int e = errno;
        unlink(temp_.c_str());
        ForgetTemporary(temp_);
        temp_.clear();
        errno = e;
        return false;
    }
    return true;
}

// Reads the owner, group, mode and access list again from the file that
// holds the target's name, when that is still the file examined at the
// start: what its owner changed meanwhile is what the new file takes. Another
// file put in its place gives nothing (the start's values stay), nor does one
// that changed while it was read.
void FileReplacement::ReadPermissionsNow() {
    struct stat now, after;
    std::string acl;
    if (lstat(target_.c_str(), &now) != 0 || !IsFile(now, device_, inode_)) return;
    const bool aclRead = ReadAccessList(target_.c_str(), &acl);
    if (lstat(target_.c_str(), &after) != 0 || !IsFile(after, device_, inode_) ||
        after.st_ctim.tv_sec != now.st_ctim.tv_sec || after.st_ctim.tv_nsec != now.st_ctim.tv_nsec)
        return;
    owner_ = now.st_uid;
    group_ = now.st_gid;
    mode_ = now.st_mode & 07777;
    acl_.swap(acl);
    inPlaceAtCommit_ = !aclRead;
}

// Gives the temporary file `fd` the target's owner, group, mode and access
// list. False when the system refuses any of them or does not keep them.
bool FileReplacement::TakePermissions(int fd) const {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // The owner first: a change of owner clears the set-user and set-group
    // bits.
    if ((st.st_uid != owner_ || st.st_gid != group_) && fchown(fd, owner_, group_) != 0) return false;
    // The access list before the mode, which sets its mask. Where the target
    // has none, the one the temporary file took from the folder's default
    // list goes: the mode would open it to users the target never let in.
    if (!acl_.empty()) {
        if (fsetxattr(fd, kAccessAcl, acl_.data(), acl_.size(), 0) != 0) return false;
    } else if (fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return false;
    }
    // A set-group bit the system does not let us set is dropped silently.
    return fchmod(fd, mode_) == 0 && fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode_ && st.st_uid == owner_ &&
           st.st_gid == group_;
}

// Writes the temporary file's contents (`fd`) into the target itself, which
// keeps its owner, group, mode and access list. Only the file examined at the
// start is written, not a link or another file that took its name meanwhile
// (ESTALE). The room for the new contents is reserved before the first byte
// changes, so that a full disk or quota leaves the old contents (where the
// file system reserves no room, the write goes on without).
bool FileReplacement::CopyIntoTarget(int fd) const {
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kBufferSize]);
    if (!chunk) {
        errno = ENOMEM;
        return false;
    }
    struct stat temp, st;
    if (fstat(fd, &temp) != 0) return false;
    const int out = OpenTargetItself(target_.c_str(), O_NOFOLLOW, false, &st);
    if (out < 0) return false;
    if (!IsFile(st, device_, inode_)) {
        close(out);
        errno = ESTALE;
        return false;
    }
    bool ok = true;
    if (temp.st_size > 0) {
        int r;
        while ((r = fallocate(out, FALLOC_FL_KEEP_SIZE, 0, temp.st_size)) != 0 && errno == EINTR) {}
        ok = r == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
    }
    for (off_t at = 0; ok;) {
        const ssize_t n = pread(fd, chunk.get(), kBufferSize, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = pwrite(out, chunk.get() + done, size_t(n - done), at + done);
            if (w > 0) done += w;
            else if (w == 0 || errno != EINTR) ok = false;
        }
        at += n;
    }
    // What is left of longer old contents goes.
    ok = ok && ftruncate(out, temp.st_size) == 0 && fsync(out) == 0;
    const int e = errno;
    if (close(out) != 0 && ok) return false;
    errno = e;
    return ok;
}

bool FileReplacement::Commit() {
    if (!stream_) return false;
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    bool inPlace = false, renamed = false;
    if (ok && !temp_.empty()) {
        const int fd = fileno(stream_);
        // An old file's owner, group, mode or access list that the temporary
        // file cannot take stays with the target, which is written in place.
        if (replacing_) {
            ReadPermissionsNow();
            inPlace = inPlaceAtCommit_ || !TakePermissions(fd);
        }
        if (!inPlace && fsync(fd) != 0) ok = false;
        if (ok && !inPlace) {
            if (std::rename(temp_.c_str(), target_.c_str()) == 0) renamed = true;
            // A sticky folder keeps another user's file from being renamed over.
            else if (replacing_ && (errno == EPERM || errno == EACCES)) inPlace = true;
            else ok = false;
        }
        if (ok && inPlace) ok = CopyIntoTarget(fd);
    }
    // Closed only now: the lock on the temporary file holds until its rename.
    if (std::fclose(stream_) != 0 && !renamed) ok = false;
    stream_ = nullptr;
    buffer_.reset();
    if (!temp_.empty()) {
        if (renamed) SyncDirectory(DirectoryOf(target_));
        else unlink(temp_.c_str());
        ForgetTemporary(temp_);
        temp_.clear();
    }
    return ok;
}

void FileReplacement::Discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    buffer_.reset();
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        ForgetTemporary(temp_);
    }
    temp_.clear();
}

}  // namespace tb::platform
