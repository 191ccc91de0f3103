// Preloaded into the player and mkapplet by the whole-file writer cases.
// Each fault is chosen by an environment variable:
// - TB_TEST_TARGET_BECOMES_DIR: the target of a save's final rename (a
//   temporary ".tbsave-" file renamed over it) becomes a directory just
//   before the rename, which then fails as it would if another program had
//   put a directory there meanwhile.
// - TB_TEST_CHMOD_DURING_FLUSH=MODE:PATH: the flush of a save's temporary
//   file first gives PATH the (octal) mode MODE, as its owner could while
//   the disk is busy.
// - TB_TEST_STOP=SIGNAL:MOMENT[:PATH]: the process sends itself the signal
//   number SIGNAL once, at a moment of a save: "write" (after its first
//   write into the temporary file), "flush" (as the temporary file is
//   flushed), "rename" (just before the temporary file is renamed over the
//   target) or "copy" (after the first write into the file PATH itself, or
//   the sharing of the new contents' blocks with it, of a save written in
//   place).
#include <dlfcn.h>
#include <linux/fs.h>
#include <stdarg.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The path the descriptor `fd` has open ("" when it cannot be read).
std::string PathOf(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, size_t(n));
}

bool IsTemporaryName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, 8, ".tbsave-") == 0;
}

struct Stop {
    int signal = 0;
    std::string moment, path;
};

const Stop& StopAsked() {
    static const Stop stop = [] {
        Stop s;
        const char* v = getenv("TB_TEST_STOP");
        if (!v) return s;
        const std::string text = v;
        const size_t a = text.find(':');
        if (a == std::string::npos) return s;
        const size_t b = text.find(':', a + 1);
        s.signal = atoi(text.substr(0, a).c_str());
        s.moment = text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (b != std::string::npos) s.path = text.substr(b + 1);
        return s;
    }();
    return stop;
}

// Sends the asked signal when `moment` is the asked one, once.
void StopAt(const char* moment) {
    static std::atomic<bool> sent{false};
    const Stop& stop = StopAsked();
    if (stop.signal == 0 || stop.moment != moment || sent.exchange(true)) return;
    kill(getpid(), stop.signal);
}

bool Asked(const char* moment) { return StopAsked().signal != 0 && StopAsked().moment == moment; }

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    static auto real = Real<int (*)(const char*, const char*)>("rename");
    if (IsTemporaryName(from)) {
        if (getenv("TB_TEST_TARGET_BECOMES_DIR")) {
            unlink(to);
            mkdir(to, 0755);
        }
        StopAt("rename");
    }
    return real ? real(from, to) : -1;
}

extern "C" int fsync(int fd) {
    static auto real = Real<int (*)(int)>("fsync");
    const char* chmodAsked = getenv("TB_TEST_CHMOD_DURING_FLUSH");
    if ((chmodAsked || Asked("flush")) && IsTemporaryName(PathOf(fd))) {
        if (chmodAsked) {
            const char* colon = strchr(chmodAsked, ':');
            if (colon) chmod(colon + 1, mode_t(strtol(chmodAsked, nullptr, 8)));
        }
        StopAt("flush");
    }
    return real ? real(fd) : -1;
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    static auto real = Real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    const size_t n = real ? real(data, size, count, stream) : 0;
    if (Asked("write") && IsTemporaryName(PathOf(fileno(stream)))) StopAt("write");
    return n;
}

namespace {

void AfterWriteInto(int fd) {
    if (Asked("copy") && PathOf(fd) == StopAsked().path) StopAt("copy");
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t n, off_t at) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const ssize_t w = real ? real(fd, data, n, at) : -1;
    AfterWriteInto(fd);
    return w;
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t n, off_t at) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    const ssize_t w = real ? real(fd, data, n, at) : -1;
    AfterWriteInto(fd);
    return w;
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
    static auto real = Real<int (*)(int, unsigned long, ...)>("ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int r = real ? real(fd, request, arg) : -1;
    if (r == 0 && (request == FICLONE || request == FICLONERANGE)) AfterWriteInto(fd);
    return r;
}
