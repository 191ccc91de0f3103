#include "platform/files/replace_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"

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
// process that had the same number. A stop signal removes them all, so the
// list is one the handler can walk: a linked list behind a flag, taken with
// the stop signals blocked in the taking thread (the handler, on another
// thread, waits for it; on the same thread it cannot arrive).
struct LiveTemporary {
    LiveTemporary* next = nullptr;
    std::string path;
};
LiveTemporary* gLive = nullptr;
std::atomic_flag gLiveBusy = ATOMIC_FLAG_INIT;
// The process the list and the counts below belong to: a child forked
// meanwhile has a copy of them that is not its own.
std::atomic<pid_t> gOwner{0};
// In-place copies under way, and the stop signal that waits for their end.
std::atomic<int> gCopies{0};
std::atomic<int> gStopSignal{0};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void TakeLiveList() {
    while (gLiveBusy.test_and_set(std::memory_order_acquire)) {
        struct timespec pause = {0, 50000};
        nanosleep(&pause, nullptr);
    }
}

class LiveListHold {
public:
    LiveListHold() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int sig : kStopSignals) sigaddset(&stops, sig);
        pthread_sigmask(SIG_BLOCK, &stops, &saved_);
        TakeLiveList();
    }
    ~LiveListHold() {
        gLiveBusy.clear(std::memory_order_release);
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    LiveListHold(const LiveListHold&) = delete;
    LiveListHold& operator=(const LiveListHold&) = delete;

private:
    sigset_t saved_;
};

bool NoteTemporary(const std::string& path) {
    std::unique_ptr<LiveTemporary> node(new (std::nothrow) LiveTemporary);
    if (!node) return false;
    try {
        node->path = path;
    } catch (const std::bad_alloc&) {
        return false;
    }
    LiveListHold hold;
    node->next = gLive;
    gLive = node.release();
    return true;
}

void ForgetTemporary(const std::string& path) {
    const int e = errno;
    std::unique_ptr<LiveTemporary> gone;
    {
        LiveListHold hold;
        for (LiveTemporary** at = &gLive; *at; at = &(*at)->next) {
            if ((*at)->path == path) {
                gone.reset(*at);
                *at = gone->next;
                break;
            }
        }
    }
    errno = e;
}

bool IsOwnLiveTemporary(const std::string& path) {
    LiveListHold hold;
    for (const LiveTemporary* t = gLive; t; t = t->next)
        if (t->path == path) return true;
    return false;
}

// Removes this process's temporary files, restores the signal's default
// action and ends the process by it. Safe in a signal handler.
[[noreturn]] void StopBySignal(int sig) {
    if (getpid() == gOwner.load()) {
        TakeLiveList();  // kept: the process ends here
        for (const LiveTemporary* t = gLive; t; t = t->next) unlink(t->path.c_str());
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// A stop signal waits while an in-place copy is under way (the copy ends
// the process when it is done); else it stops the process now.
void OnStopSignal(int sig) {
    const int e = errno;
    if (getpid() == gOwner.load()) {
        gStopSignal.store(sig);
        if (gCopies.load() > 0) {
            errno = e;
            return;
        }
    }
    StopBySignal(sig);
}

// Handles the stop signals that nothing else handles or ignores, once; in a
// child forked from a process that saved, starts the child's own list.
void HandleStopSignals() {
    const pid_t self = getpid();
    pid_t owner = gOwner.load();
    if (owner == 0) {
        gOwner.compare_exchange_strong(owner, self);
    } else if (owner != self) {
        // The parent's temporary files are not the child's to remove, and
        // the list's flag may be held by a thread the child does not have.
        gLiveBusy.clear();
        gLive = nullptr;
        gCopies.store(0);
        gStopSignal.store(0);
        gOwner.store(self);
    }
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
        action.sa_flags = SA_RESTART;
        for (int sig : kStopSignals) {
            struct sigaction now = {};
            if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL)
                sigaction(sig, &action, nullptr);
        }
    });
}

// Held over an in-place copy: a stop signal that arrives meanwhile ends the
// process when the copy is done, and one that arrived before keeps the copy
// from starting.
class CopyUnderWay {
public:
    CopyUnderWay() {
        gCopies.fetch_add(1);
        stopping_ = gStopSignal.load() != 0;
    }
    ~CopyUnderWay() {
        if (gCopies.fetch_sub(1) == 1)
            if (const int sig = gStopSignal.load()) StopBySignal(sig);
    }
    CopyUnderWay(const CopyUnderWay&) = delete;
    CopyUnderWay& operator=(const CopyUnderWay&) = delete;
    bool stopping() const { return stopping_; }

private:
    bool stopping_ = false;
};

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

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) {
        const int e = errno;
        close(fd_);
        errno = e;
    }
    fd_ = fd;
}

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
// (O_NOFOLLOW) added: a regular file or, with `device`, a character device,
// whose status goes to `*st`. -1, with errno set, for anything else.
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

// File systems whose every overwrite goes to new blocks: a reservation over
// blocks the file has holds nothing.
constexpr unsigned long kCopyOnWriteFileSystems[] = {
    0x9123683E,  // btrfs
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // ZFS
};

bool IsCopyOnWrite(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    for (unsigned long type : kCopyOnWriteFileSystems)
        if (static_cast<unsigned long>(fs.f_type) == type) return true;
    return false;
}

// True when the free space of `fd`'s file system covers `bytes`.
bool FreeSpaceCovers(int fd, off_t bytes) {
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0) return false;
    return uint64_t(fs.f_bavail) * fs.f_frsize >= uint64_t(bytes);
}

// True when an error of a clone means the file system made none and changed
// nothing (no clones there, another file system, blocks it cannot share).
bool CloneUnavailable(int e) {
    return e == EOPNOTSUPP || e == ENOTTY || e == EXDEV || e == EINVAL || e == ENOSYS || e == EBADF ||
           e == ETXTBSY || e == EPERM;
}

// Copies the bytes of `in` from `from` up to `to` into `out`, at the same
// places.
bool CopyBytes(int in, int out, off_t from, off_t to) {
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kBufferSize]);
    if (!chunk) {
        errno = ENOMEM;
        return false;
    }
    for (off_t at = from; at < to;) {
        const ssize_t n = pread(in, chunk.get(), size_t(std::min<off_t>(to - at, off_t(kBufferSize))), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the temporary file shrank
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = pwrite(out, chunk.get() + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                return false;
            }
            done += w;
        }
        at += n;
    }
    return true;
}

enum class Clone { kDone, kUnavailable, kFailed };

// Gives the target `out` the first `length` bytes of the temporary file `in`
// (on the same file system) by sharing its blocks, which needs no new data
// blocks: the file's blocks up to the new length become the temporary
// file's, the rest of it stays as it was. A clone that ends inside a block
// must end the target as well; over longer old contents, the whole blocks
// are shared and the last part written, once the free space covers its
// block.
Clone CloneInto(int out, int in, off_t length, off_t oldSize) {
    struct statfs fs;
    if (fstatfs(out, &fs) != 0 || fs.f_bsize <= 0) return Clone::kUnavailable;
    const off_t block = off_t(fs.f_bsize);
    if (length >= oldSize || length % block == 0) {
        if (ioctl(out, FICLONE, in) == 0) return Clone::kDone;
        return CloneUnavailable(errno) ? Clone::kUnavailable : Clone::kFailed;
    }
    const off_t whole = length / block * block;
    if (whole == 0 || !FreeSpaceCovers(out, block)) return Clone::kUnavailable;
    struct file_clone_range range = {};
    range.src_fd = in;
    range.src_offset = 0;
    range.src_length = uint64_t(whole);
    range.dest_offset = 0;
    if (ioctl(out, FICLONERANGE, &range) != 0) return CloneUnavailable(errno) ? Clone::kUnavailable : Clone::kFailed;
    if (!CopyBytes(in, out, whole, length)) return Clone::kFailed;
    return Clone::kDone;
}

// Writes zeros into `out` from `from` up to `to`.
bool WriteZeros(int out, off_t from, off_t to) {
    static const char kZeros[kBufferSize] = {};
    while (from < to) {
        const size_t n = size_t(std::min<off_t>(to - from, off_t(sizeof kZeros)));
        const ssize_t w = pwrite(out, kZeros, n, from);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        from += w;
    }
    return true;
}

// Holds the room for `length` bytes of new contents in the target `out`,
// now `oldSize` bytes long, without changing what it holds: the file system
// reserves it (blocks shared with another file become the file's own), or,
// where it reserves nothing, zeros fill what lies past the old end. On a
// copy-on-write file system, and where the file keeps fewer blocks than the
// new contents take (holes), the free space must cover the new contents.
// False, with errno set, when the room is not there (the file may have
// grown: the caller cuts it back).
bool HoldRoom(int out, off_t oldSize, off_t length) {
    if (length == 0) return true;
    // Measured before the reservation below, which takes the growth from it:
    // what stays free must cover the overwrite of the old blocks.
    if (IsCopyOnWrite(out) && !FreeSpaceCovers(out, length)) {
        errno = ENOSPC;
        return false;
    }
    int r;
    while ((r = fallocate(out, FALLOC_FL_KEEP_SIZE, 0, length)) != 0 && errno == EINTR) {}
    if (r == 0) {
        while ((r = fallocate(out, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, 0, length)) != 0 && errno == EINTR) {}
        return r == 0 || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    const bool covered = FreeSpaceCovers(out, length);
    if (!WriteZeros(out, oldSize, length)) return false;
    struct stat st;
    if (fstat(out, &st) != 0) return false;
    if (off_t(st.st_blocks) * 512 < length / 512 * 512 && !covered) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

}  // namespace

bool FileReplacement::OpenDevice(const char* path) {
    struct stat st;
    const int fd = OpenTargetItself(path, 0, true, &st);
    if (fd < 0) return false;
    AttachStream(fd);
    return stream_ != nullptr;
}

// The data go to an unnamed file in the temporary folder, or in memory where
// that folder takes none; nothing of it is left when the process ends.
bool FileReplacement::OpenUnnamed() {
    int fd = open(GetTempDir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) fd = memfd_create("tbsave", MFD_CLOEXEC);
    if (fd < 0) return false;
    AttachStream(fd);
    if (!stream_) return false;
    unnamed_ = true;
    return true;
}

bool FileReplacement::Begin(const char* path) {
    Discard();
    if (!*path) {
        errno = ENOENT;
        return false;
    }
    HandleStopSignals();
    target_ = path;
    // The file there now, held until the commit.
    FileDescriptor examined(open(path, O_PATH | O_CLOEXEC));
    struct stat st;
    const bool exists = bool(examined);
    if (!exists && errno != ENOENT) return false;
    if (exists) {
        if (fstat(examined.get(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (S_ISCHR(st.st_mode)) return OpenDevice(path);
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
    // Absolute: the process may change its folder before the commit.
    if (target_[0] != '/') {
        if (char* cwd = getcwd(nullptr, 0)) {
            target_ = std::string(cwd) + (cwd[1] ? "/" : "") + target_;
            std::free(cwd);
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
    examined_ = std::move(examined);
    // Over a file, readable by no one else while it is written. A new file
    // is created as a plain create makes it (the creation mask or the
    // folder's default access list decide) and keeps that.
    const int fd = CreateTemporary(dir, tag, exists ? 0600 : 0666, &temp_);
    if (fd < 0) {
        const int e = errno;
        // A writable file in a directory that takes no new file can only be
        // written in place: the data wait elsewhere until the commit.
        if (exists && (e == EACCES || e == EPERM) && OpenUnnamed()) return true;
        examined_.reset();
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
        examined_.reset();
        errno = e;
        return false;
    }
    return true;
}

// Reads the owner, group, mode and access list again from the file that
// holds the target's name, when that is still the file examined at the
// start: what its owner changed meanwhile is what the new file takes. They
// are read again while the file changes as they are read. Another file put
// in its place gives nothing (the start's values stay). False when they
// could not be read whole: the target is written in place, keeping its own.
bool FileReplacement::ReadPermissionsNow() {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        struct stat now, after;
        std::string acl;
        if (lstat(target_.c_str(), &now) != 0 || !IsFile(now, device_, inode_)) return !inPlaceAtCommit_;
        const bool aclRead = ReadAccessList(target_.c_str(), &acl);
        if (lstat(target_.c_str(), &after) != 0 || !IsFile(after, device_, inode_)) return !inPlaceAtCommit_;
        if (after.st_ctim.tv_sec != now.st_ctim.tv_sec || after.st_ctim.tv_nsec != now.st_ctim.tv_nsec) continue;
        owner_ = now.st_uid;
        group_ = now.st_gid;
        mode_ = now.st_mode & 07777;
        acl_.swap(acl);
        inPlaceAtCommit_ = !aclRead;
        return aclRead;
    }
    return false;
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
// (ESTALE). No byte changes before the room for the new contents is held
// (see HoldRoom), or the temporary file's blocks are shared with the target
// where both are on a file system that shares blocks; a failure on the way
// cuts the target back to its old size, which gives back what was reserved.
bool FileReplacement::CopyIntoTarget(int fd) const {
    // A stop signal waits for the end of the copy.
    CopyUnderWay copying;
    if (copying.stopping()) {
        errno = EINTR;
        return false;
    }
    struct stat temp, st;
    if (fstat(fd, &temp) != 0) return false;
    FileDescriptor out(OpenTargetItself(target_.c_str(), O_NOFOLLOW, false, &st));
    if (!out) return false;
    if (!IsFile(st, device_, inode_)) {
        errno = ESTALE;
        return false;
    }
    const off_t oldSize = st.st_size, length = temp.st_size;
    Clone clone = Clone::kUnavailable;
    if (length > 0 && temp.st_dev == st.st_dev) clone = CloneInto(out.get(), fd, length, oldSize);
    bool ok = clone == Clone::kDone ||
              (clone == Clone::kUnavailable && HoldRoom(out.get(), oldSize, length) && CopyBytes(fd, out.get(), 0, length));
    // What is left of longer old contents goes.
    ok = ok && ftruncate(out.get(), length) == 0;
    if (!ok) {
        const int e = errno;
        if (ftruncate(out.get(), oldSize) != 0) {}
        errno = e;
        return false;
    }
    return fsync(out.get()) == 0 && close(out.release()) == 0;
}

bool FileReplacement::Commit() {
    if (!stream_) return false;
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    bool renamed = false;
    if (ok && (unnamed_ || !temp_.empty())) {
        const int fd = fileno(stream_);
        bool inPlace = unnamed_;
        if (!inPlace) {
            // Flushed before the permissions are read: what their owner
            // changes during the flush is kept.
            ok = fsync(fd) == 0;
            // An old file's owner, group, mode or access list that the
            // temporary file cannot take stays with the target, which is
            // written in place.
            if (ok && replacing_) inPlace = !ReadPermissionsNow() || !TakePermissions(fd);
            if (ok && !inPlace) {
                if (std::rename(temp_.c_str(), target_.c_str()) == 0) renamed = true;
                // A sticky folder keeps another user's file from being renamed over.
                else if (replacing_ && (errno == EPERM || errno == EACCES)) inPlace = true;
                else ok = false;
            }
        }
        if (ok && inPlace) ok = CopyIntoTarget(fd);
    }
    // Closed only now: the lock on the temporary file holds until its rename.
    if (std::fclose(stream_) != 0 && !renamed) ok = false;
    stream_ = nullptr;
    buffer_.reset();
    unnamed_ = false;
    examined_.reset();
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
    unnamed_ = false;
    examined_.reset();
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        ForgetTemporary(temp_);
    }
    temp_.clear();
}

}  // namespace tb::platform
