// Small file systems for tests of what happens when a disk is full or of
// the way a kind of file system keeps files (needs root).
#pragma once

#include <cstdint>
#include <string>

namespace tb::test {

// A file system mounted at `where` (made here) for one case: a tmpfs, or a
// loop-mounted image of ext2, ext4 or btrfs that its mkfs makes in `image`,
// of `size` ("1m", "110m"). Unmounted, and the image removed, on every way
// out; why() says why it could not be made (no mkfs, no loop devices).
class ScratchFileSystem {
public:
    ScratchFileSystem(const std::string& type, const std::string& size, const std::string& where,
                      const std::string& image);
    ~ScratchFileSystem();
    ScratchFileSystem(const ScratchFileSystem&) = delete;
    ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;
    bool mounted() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::string where_, image_, why_;
};

// The bytes free for a user who is not root on the file system of `dir`,
// once what was written is on it.
uint64_t FreeBytes(const std::string& dir);

// Fills the file system of `dir` with pieces in `dir`/fill, then removes
// them until at least `bytes` are free (and about that much). False when
// the file system is too small for that.
bool LeaveFree(const std::string& dir, uint64_t bytes);

}  // namespace tb::test
