/*
 * Opens, reads, writes and positions files through stdio for three kinds of handle: plain files,
 * whole-file outputs written by a FileReplacement, and chunks, which are windows onto a backing
 * file or onto memory. OSOpenFile resolves the program-directory prefix and picks the kind. From
 * then on the handle's position is counted from its base, and a chunk's transfers are cut at its
 * size. Replacements wait in a mutex-guarded map keyed by handle until OSCommitFile commits them
 * or OSCloseFile discards them; both calls delete the handle.
 */
#include "platform/files/os_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <fcntl.h>
#include <unistd.h>

#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/replace_file.h"
#include "platform/files/whole_file.h"

namespace tb::platform {

namespace {

constexpr size_t kStreamBufferSize = 64 * 1024;

// The whole-file outputs among the open files, by handle; each owns its
// handle's stream.
struct Replacements {
    std::mutex lock;
    std::map<const OSFile*, std::unique_ptr<FileReplacement>> byFile;
};
Replacements& OpenReplacements() {
    static Replacements r;
    return r;
}

// Removes the entry under the lock and passes ownership to the caller, so the commit or discard
// itself runs without blocking other opens. Null means that the handle is not a whole-file output.
std::unique_ptr<FileReplacement> TakeReplacement(const OSFile* f) {
    Replacements& r = OpenReplacements();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.byFile.find(f);
    if (it == r.byFile.end()) return nullptr;
    std::unique_ptr<FileReplacement> out = std::move(it->second);
    r.byFile.erase(it);
    return out;
}
constexpr char kProgDir[] = "PROGDIR:";

std::string RealPath(const char* path) {
    char* r = realpath(path, nullptr);
    if (!r) return {};
    std::string s = r;
    std::free(r);
    return s;
}

// Opens without waiting (a FIFO with no writer would block open(2) for
// good) and keeps only what can be read or written as a file.
int OpenChecked(const char* path, const char* mode) {
    int flags = O_CLOEXEC | O_NONBLOCK;
    // The plus sign may stand second or third, as in "r+b" or "rb+". The mode needs at least two
    // characters, or mode[2] would lie past the terminator.
    const bool reading = mode[0] == 'r' && mode[1] != '+' && mode[2] != '+';
    if (mode[0] == 'w') flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else if (reading) flags |= O_RDONLY;
    else flags |= O_RDWR;
    const int fd = open(path, flags, 0666);
    if (fd < 0) return -1;
    struct stat st;
    // A directory can be opened for reading only. Character devices such as /dev/null are accepted
    // for writing or updating, but not for plain reading.
    const bool usable = fstat(fd, &st) == 0 &&
                        (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && reading) ||
                         (S_ISCHR(st.st_mode) && !reading));
    if (!usable) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    // Waiting was unwanted only during the open. With the flag left on, a later transfer on a
    // device could fail with EAGAIN instead of blocking.
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

void SetStreamBuffer(OSFile* f) {
    // A larger buffer than stdio's default: the byte readers of the stream
    // layer go through getc, and each refill is a system call.
    f->buffer.reset(new (std::nothrow) char[kStreamBufferSize]);
    // setvbuf must come before any other operation on the stream, and the buffer must outlive the
    // stream. If the allocation failed, stdio keeps its own buffer.
    if (f->buffer) setvbuf(f->stream, f->buffer.get(), _IOFBF, kStreamBufferSize);
}

bool OpenStream(OSFile* f, const char* path, const char* mode) {
    const int fd = OpenChecked(path, mode);
    if (fd < 0) return false;
    f->stream = fdopen(fd, mode);
    if (!f->stream) {
        // When fdopen fails, the descriptor still belongs to this function.
        close(fd);
        return false;
    }
    SetStreamBuffer(f);
    return true;
}

// Can fail with f->stream already open, when the final seek does not succeed; OSOpenFile closes
// the stream in that case.
bool OpenChunk(OSFile* f, const char* name, const char* mode) {
    kernel::ChunkName chunk;
    if (!kernel::ParseChunkName(name, &chunk)) return false;
    f->fullPath = name;
    f->chunk = true;
    f->base = chunk.offset;
    f->size = chunk.size;
    if (chunk.memory) {
        f->memory = kernel::ResolveMemoryChunk(chunk);
        return f->memory != nullptr;
    }
    if (chunk.path.empty()) return false;
    // The backing file is never truncated: a window is written in place.
    if (std::strcmp(mode, "wb") == 0) mode = "r+b";
    std::string backing = ToPlatformPath(chunk.path.c_str());
    if (!OpenStream(f, backing.c_str(), mode)) return false;
    // Puts the stream at the window's start while the handle's position counts from there: with an
    // offset of 100, position 0 is byte 100 of the backing file.
    return fseeko(f->stream, off_t(f->base), SEEK_SET) == 0;
}

bool OpenPlain(OSFile* f, const char* path, uint32_t mode, const char* stdioMode) {
    std::string converted = ToPlatformPath(path);
    if ((mode & kOpenWrite) && (mode & kOpenReplace)) {
        auto out = std::unique_ptr<FileReplacement>(new (std::nothrow) FileReplacement);
        if (!out || !out->Begin(converted.c_str())) return false;
        f->fullPath = out->target();
        // A relative target is completed by hand, because realpath would fail for a target that
        // does not exist yet.
        if (f->fullPath.empty() || f->fullPath[0] != '/') {
            const std::string dir = RealPath(".");
            if (!dir.empty()) f->fullPath = dir + "/" + f->fullPath;
        }
        Replacements& r = OpenReplacements();
        std::lock_guard<std::mutex> hold(r.lock);
        try {
            auto& slot = r.byFile[f];
            // Moved only once the map has its slot, so an exception from the insertion finds the
            // replacement still owned by out.
            slot = std::move(out);
            f->stream = slot->stream();
        } catch (const std::bad_alloc&) {
            return false;  // `out` drops the temporary file
        }
        return true;
    }
    f->fullPath = RealPath(converted.c_str());
    if (OpenStream(f, converted.c_str(), stdioMode)) return true;
    // Only update mode goes on to create the file. A read of a missing file fails, and "wb" has
    // already tried to create it.
    if (!(mode & kOpenReadWrite) || (mode & kOpenWrite)) return false;
    // Create only when missing: an existing file that could not be opened
    // for update must not be truncated here.
    int fd = open(converted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    return OpenStream(f, converted.c_str(), "r+b");
}

// Before switching between reading and writing stdio needs a positioning call.
void SwitchDirection(OSFile* f, bool toWrite) {
    if (f->lastWasWrite != toWrite) {
        // Moves by zero bytes, so the place in the file stays the same. A memory window has no
        // stream and changes only the flag.
        if (f->stream) fseeko(f->stream, 0, SEEK_CUR);
        f->lastWasWrite = toWrite;
    }
}

// Bytes left in a chunk window from the current position.
size_t WindowRoom(const OSFile* f, size_t n) {
    // With a size of 100 and a position of 90, a request for 20 bytes is cut to 10. At position
    // 100 or beyond, nothing is left and the subtraction, which would wrap, is not made.
    uint64_t left = f->position < f->size ? f->size - f->position : 0;
    return left < n ? size_t(left) : n;
}

}  // namespace

std::string ToPlatformPath(const char* path) {
    std::string s = path;
    // Chunk names keep their backslashes, because their text is parsed later; OpenChunk converts
    // the backing path separately. Strings of kPathBufferSize or longer are also returned as they
    // came.
    if (kernel::IsChunkName(path) || s.size() >= kernel::kPathBufferSize) return s;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

const std::string& OSProgramPath() {
    // The link names the running executable on Linux. It is resolved once, on first use, and is
    // empty if that fails.
    static const std::string path = RealPath("/proc/self/exe");
    return path;
}

std::string ResolveProgDir(const char* path) {
    if (std::strncmp(path, kProgDir, sizeof(kProgDir) - 1) != 0) return path;
    std::string dir = OSProgramPath();
    size_t slash = dir.find_last_of('/');
    // Keeps the directory without its slash, except at the root: "/opt/tb/run" becomes "/opt/tb",
    // and "/run" becomes "/". An empty program path stays empty.
    dir.resize(slash == std::string::npos ? 0 : (slash == 0 ? 1 : slash));
    // If the joined path is refused, the caller gets the name back with its prefix.
    if (!kernel::AddPart(dir, path + sizeof(kProgDir) - 1)) return path;
    return dir;
}

OSFile* OSOpenFile(const char* path, uint32_t mode) {
    auto f = std::unique_ptr<OSFile>(new (std::nothrow) OSFile);
    if (!f) return nullptr;
    const char* stdioMode = (mode & kOpenWrite) ? "wb" : (mode & kOpenReadWrite) ? "r+b" : "rb";
    std::string name = ResolveProgDir(path);
    if (kernel::IsChunkName(name.c_str())) {
        if (!OpenChunk(f.get(), name.c_str(), stdioMode)) {
            // Closed while f still holds the buffer the stream uses.
            if (f->stream) std::fclose(f->stream);
            return nullptr;
        }
        return f.release();
    }
    if (!OpenPlain(f.get(), name.c_str(), mode, stdioMode)) return nullptr;
    // The size is measured by a seek to the end, for files opened for reading only; the seek back
    // then puts the stream at position 0 again.
    if (mode & kOpenRead) {
        if (fseeko(f->stream, 0, SEEK_END) == 0) {
            off_t end = ftello(f->stream);
            if (end >= 0) f->size = uint64_t(end);
        }
        fseeko(f->stream, 0, SEEK_SET);
    }
    return f.release();
}

int OSCloseFile(OSFile* file) {
    if (!file) return 0;
    int ok = 1;
    // The replacement owns its stream, so fclose must not be called on it. For other files fclose
    // writes out the last buffered bytes, and its failure is the only sign that they were lost.
    if (file->stream) {
        // A whole-file output that was not committed is dropped.
        if (std::unique_ptr<FileReplacement> out = TakeReplacement(file)) out->Discard();
        else if (std::fclose(file->stream) != 0) ok = 0;
    }
    delete file;
    return ok;
}

int OSCommitFile(OSFile* file) {
    if (!file) return 0;
    std::unique_ptr<FileReplacement> out = file->stream ? TakeReplacement(file) : nullptr;
    // A file that is not a whole-file output has nothing to commit and is simply closed.
    if (!out) return OSCloseFile(file);
    const int ok = out->Commit() ? 1 : 0;
    // The handle is gone even when the commit failed, so the caller must not close it again.
    delete file;
    return ok;
}

size_t OSReadFile(OSFile* file, void* buffer, size_t n) {
    if (file->lastWasWrite) SwitchDirection(file, false);
    if (file->chunk) n = WindowRoom(file, n);
    size_t got = 0;
    if (file->memory) {
        // n fits the window, because OpenChunk sets memory only together with chunk, and the line
        // above has then cut the count.
        std::memcpy(buffer, file->memory + file->position, n);
        got = n;
    } else if (file->stream) {
        got = std::fread(buffer, 1, n, file->stream);
    }
    file->position += got;
    return got;
}

int OSReadChar(OSFile* file) {
    if (file->lastWasWrite) SwitchDirection(file, false);
    int c;
    if (file->chunk && file->position >= file->size) return -1;
    // getc_unlocked leaves out stdio's locking, so two threads must not read one handle at the
    // same time.
    if (file->memory) c = file->memory[file->position];
    else if (file->stream) c = getc_unlocked(file->stream);
    else return -1;
    // The position does not move when there was no byte.
    if (c == EOF) return -1;
    ++file->position;
    return c;
}

size_t OSWriteFile(OSFile* file, const void* buffer, size_t n) {
    if (!file->stream) return 0;  // memory windows are read-only
    SwitchDirection(file, true);
    // Bytes past the window's end are not written; the caller sees that in a smaller result.
    if (file->chunk) n = WindowRoom(file, n);
    size_t put = std::fwrite(buffer, 1, n, file->stream);
    file->position += put;
    // A known size grows with the data. An unknown one stays unknown, so OSSeekFile keeps asking
    // the file where it ends, and a window's size is fixed.
    if (!file->chunk && file->size != kSizeUnknown && file->position > file->size)
        file->size = file->position;
    return put;
}

int OSWriteChar(OSFile* file, int byte) {
    unsigned char b = static_cast<unsigned char>(byte);
    return OSWriteFile(file, &b, 1) == 1 ? 1 : 0;
}

// Returns the position before the seek, not the new one, or -1 on failure. The target is an
// absolute offset in the backing file, while the stored position is relative to base.
int64_t OSSeekFile(OSFile* file, int64_t offset, uint32_t mode) {
    const int64_t previous = int64_t(file->position);
    const int64_t base = int64_t(file->base);
    int64_t target;
    bool overflow = false;
    switch (mode) {
    case kSeekCurrent:
        // With a base of 100, a position of 20 and an offset of 5, the target is 125 and the new
        // position 25.
        overflow = __builtin_add_overflow(base + previous, offset, &target);
        break;
    case kSeekStart:
        overflow = __builtin_add_overflow(base, offset, &target);
        break;
    case kSeekEnd:
        if (file->size == kSizeUnknown) {
            // With no known size, stdio finds the end and ftello tells where the stream landed.
            if (!file->stream || fseeko(file->stream, off_t(offset), SEEK_END) != 0) return -1;
            off_t at = ftello(file->stream);
            if (at < 0) return -1;
            file->lastWasWrite = false;
            file->position = uint64_t(at) - file->base;
            return previous;
        }
        overflow = __builtin_add_overflow(base + int64_t(file->size), offset, &target);
        break;
    default:
        return -1;
    }
    if (file->chunk) {
        // A window never lets the position leave it, at either end.
        const int64_t end = base + int64_t(file->size);
        // After an overflow the target has wrapped, so the offset's sign tells which end was
        // passed. With a base of 100 and a size of 50, an offset of 80 from the start gives 180,
        // is cut to 150 and leaves position 50.
        if (overflow) target = offset < 0 ? base : end;
        if (target < base) target = base;
        if (target > end) target = end;
    } else if (overflow || target < 0) {
        return -1;
    }
    if (file->stream && fseeko(file->stream, off_t(target), SEEK_SET) != 0) return -1;
    // The seek just made also serves as the positioning call stdio needs, so a read that follows a
    // write needs no other.
    file->lastWasWrite = false;
    file->position = uint64_t(target - base);
    return previous;
}

int OSFlushFile(OSFile* file) {
    if (file->stream) std::fflush(file->stream);
    return 1;
}

// Data still in the stdio buffer is flushed before the length is read, because fstat counts only
// what has reached the file.
int OSFileEOF(OSFile* file) {
    if (file->chunk) return file->position >= file->size ? 1 : 0;
    if (!file->stream) return 1;
    // The length is taken from the file itself, so files opened for writing
    // or for update (whose size was not determined at open) report end of
    // file only where their data really ends.
    if (file->lastWasWrite) std::fflush(file->stream);
    struct stat st;
    // True as soon as the position reaches the length, whereas feof below turns true only after a
    // read has met the end.
    if (fstat(fileno(file->stream), &st) == 0 && S_ISREG(st.st_mode))
        return file->position >= uint64_t(st.st_size) ? 1 : 0;
    return std::feof(file->stream) ? 1 : 0;
}

// Leaves info->path alone: the path belongs to a lock or handle, and the callers set it.
void FillInfoFromStat(const struct stat& st, FileInfo* info) {
    info->type = S_ISDIR(st.st_mode) ? 1 : 0;
    info->size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    info->protection = ModeToProtection(st.st_mode);
    info->name[0] = 0;
    info->dates[kDateAccess] = st.st_atime;
    info->dates[kDateModified] = st.st_mtime;
    info->dates[kDateChanged] = st.st_ctime;
}

int OSExamineFile(OSFile* file, FileInfo* info) {
    // Borrowed from the handle, so it is valid only until the file is closed.
    info->path = file->fullPath.c_str();
    struct stat st;
    if (file->stream && fstat(fileno(file->stream), &st) == 0) {
        FillInfoFromStat(st, info);
        return 1;
    }
    // A memory window has no file behind it: it reads as a plain readable file
    // of the window's size.
    info->type = 0;
    info->size = file->size;
    info->protection = FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_DELETE_USR | FILEATTR_EXECUTE_USR;
    info->name[0] = 0;
    info->dates[0] = info->dates[1] = info->dates[2] = 0;
    return 1;
}

uint32_t ModeToProtection(uint32_t mode) {
    // Only permission bits are tested, so a whole st_mode may be passed. Mode 0644 gives 0x1203.
    // FILEATTR_DELETE_USR is not set, since POSIX has no such bit.
    uint32_t f = 0;
    if (mode & 0400) f |= FILEATTR_READ_USR;
    if (mode & 0200) f |= FILEATTR_WRITE_USR;
    if (mode & 0100) f |= FILEATTR_EXECUTE_USR;
    if (mode & 040) f |= FILEATTR_READ_GRP;
    if (mode & 020) f |= FILEATTR_WRITE_GRP;
    if (mode & 010) f |= FILEATTR_EXECUTE_GRP;
    if (mode & 04) f |= FILEATTR_READ_OTH;
    if (mode & 02) f |= FILEATTR_WRITE_OTH;
    if (mode & 01) f |= FILEATTR_EXECUTE_OTH;
    return f;
}

uint32_t ProtectionToMode(uint32_t flags) {
    // FILEATTR_NORMAL overrides any other flag. Without it, 0x9 (user read and execute) gives
    // 0500, a delete flag has no effect, and 0 takes every permission away.
    if (flags & FILEATTR_NORMAL) return 0644;
    uint32_t m = 0;
    if (flags & FILEATTR_READ_USR) m |= 0400;
    if (flags & FILEATTR_WRITE_USR) m |= 0200;
    if (flags & FILEATTR_EXECUTE_USR) m |= 0100;
    if (flags & FILEATTR_READ_GRP) m |= 040;
    if (flags & FILEATTR_WRITE_GRP) m |= 020;
    if (flags & FILEATTR_EXECUTE_GRP) m |= 010;
    if (flags & FILEATTR_READ_OTH) m |= 04;
    if (flags & FILEATTR_WRITE_OTH) m |= 02;
    if (flags & FILEATTR_EXECUTE_OTH) m |= 01;
    return m;
}

}  // namespace tb::platform
