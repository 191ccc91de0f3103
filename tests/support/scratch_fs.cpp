/*
 * Mounts small file systems and fills them to a wanted amount of free space. The constructor works
 * in steps and stops at the first that fails, leaving the reason in why_; an empty why_ means
 * mounted, and the destructor unmounts on that alone. FreeBytes measures, and LeaveFree uses it to
 * decide how much of its own filling to take back.
 */
#include "support/scratch_fs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

#include "support/test_support.h"

namespace tb::test {

namespace {

// The first of `paths` that can be run ("" when none can).
std::string FirstProgram(std::initializer_list<std::string> paths) {
    for (const std::string& p : paths)
        if (access(p.c_str(), X_OK) == 0) return p;
    return "";
}

}  // namespace

ScratchFileSystem::ScratchFileSystem(const std::string& type, const std::string& size, const std::string& where,
                                     const std::string& image)
    : where_(where), image_(image) {
    if (mkdir(where.c_str(), 0755) != 0) {
        why_ = "cannot make " + where;
        return;
    }
    if (type == "tmpfs") {
        if (mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) why_ = "no tmpfs mount here";
        // A tmpfs has no image, and an empty image_ keeps the destructor from deleting a file by
        // that name.
        image_.clear();
        return;
    }
    const std::string mkfs = FirstProgram({"/usr/sbin/mkfs." + type, "/sbin/mkfs." + type});
    if (mkfs.empty()) {
        why_ = "mkfs." + type + " is not installed";
        return;
    }
    RunResult r = RunProgram({"/usr/bin/truncate", "-s", size, image});
    if (r.exitCode != 0) {
        why_ = "cannot make the image: " + r.err;
        return;
    }
    // No blocks kept for root: the free space is the same for every user.
    r = RunProgram(type == "btrfs" ? std::vector<std::string>{mkfs, "-q", "-f", image}
                                   : std::vector<std::string>{mkfs, "-q", "-F", "-m", "0", image});
    if (r.exitCode != 0) {
        why_ = "mkfs." + type + " failed: " + r.err;
        return;
    }
    r = RunProgram({FirstProgram({"/usr/bin/mount", "/bin/mount"}), "-o", "loop", image, where});
    if (r.exitCode != 0) why_ = "no loop mounts here: " + r.err;
}

ScratchFileSystem::~ScratchFileSystem() {
    // A file system still in use refuses a plain unmount; the lazy one then detaches it from the
    // directory tree at once.
    if (why_.empty() && umount2(where_.c_str(), 0) != 0) umount2(where_.c_str(), MNT_DETACH);
    if (!image_.empty()) unlink(image_.c_str());
}

uint64_t FreeBytes(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        // Writes still in memory may not have their blocks yet, so they are flushed before
        // counting.
        syncfs(fd);
        close(fd);
    }
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) return 0;
    return uint64_t(fs.f_bavail) * fs.f_frsize;
}

bool LeaveFree(const std::string& dir, uint64_t bytes) {
    const std::string fill = dir + "/fill";
    if (mkdir(fill.c_str(), 0755) != 0) return false;
    std::vector<std::string> pieces;
    // Pieces of 64 KiB fill the bulk quickly, then pieces of 4 KiB take up what is left.
    for (const off_t piece : {off_t(64) << 10, off_t(4) << 10}) {
        for (int i = 0;; i++) {
            const std::string path = fill + "/" + std::to_string(piece) + "-" + std::to_string(i);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return false;
            // posix_fallocate reserves real blocks and returns the error number itself, so 0 means
            // the piece fits.
            const bool fits = posix_fallocate(fd, 0, piece) == 0;
            close(fd);
            if (!fits) {
                unlink(path.c_str());
                break;
            }
            pieces.push_back(path);
        }
    }
    // The 4 KiB pieces came last and go first, so the space freed overshoots by little: with
    // nothing free, a wish for 10000 bytes removes three pieces, 12288 bytes, metadata aside.
    while (FreeBytes(dir) < bytes && !pieces.empty()) {
        unlink(pieces.back().c_str());
        pieces.pop_back();
    }
    return FreeBytes(dir) >= bytes;
}

}  // namespace tb::test
