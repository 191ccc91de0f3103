// Whole-file outputs: the new contents go to a temporary file beside the
// target, which takes the target's name in one rename once everything was
// written and flushed. Until then, and whenever anything fails, the target
// keeps its old contents. The new file has the old one's owner, group, mode
// and access list, as they are at the commit; where the temporary file cannot
// be given them (a save by another user than the owner) or cannot take the
// target's name (a sticky folder), the contents are written into the target
// itself at the commit, and where no file can be made beside the target (a
// folder the saver may not write) they wait in an unnamed temporary file
// elsewhere until then. Such a write changes no byte of the target before the
// new contents are complete and the room for them is held: the temporary
// file's blocks are shared with the target where the file system can
// (copy-on-write file systems), else the file system reserves the room, or
// the write refuses a copy-on-write file system whose free space does not
// cover the new contents. A failure on the way cuts the target back to the
// size it had. It goes only into the file the output began with, which stays
// open until then, never through a link or into a file put in its place
// meanwhile. A write by a user who may not set them (another user than the
// owner, or an owner outside the file's group for its set-group bit) clears
// the set-id bits, as any write by that user does.
//
// SIGINT, SIGTERM and SIGHUP, where nothing else handles them, let an
// in-place write under way finish, remove the process's temporary files and
// end the process by the same signal. A process killed by SIGKILL leaves its
// temporary file beside the target; the next save of that target removes it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

namespace tb::platform {

// An open file descriptor, closed with its holder.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (keeping errno) and holds `fd`.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement() { Discard(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Starts the output for `path` (an operating system path). False, with
    // errno set, when the target cannot be written: a directory, a FIFO, a
    // socket or a block device, a file without write permission, a missing
    // directory. A character device (/dev/null) is written as the data come.
    bool Begin(const char* path);
    std::FILE* stream() const { return stream_; }
    // The file the data end up in (a symbolic link's target, resolved), as
    // an absolute path.
    const std::string& target() const { return target_; }
    // Flushes the data to the disk, closes the stream and renames the
    // temporary file over the target, the folder's new entry flushed too (or
    // writes the target in place, see above). False on any failure, with the
    // temporary file removed and the target's contents untouched unless
    // writing it in place failed half-way (an I/O error).
    bool Commit();
    // Closes the stream and removes the temporary file.
    void Discard();

private:
    bool OpenDevice(const char* path);
    bool OpenUnnamed();
    void AttachStream(int fd);
    bool ReadPermissionsNow();
    bool TakePermissions(int fd) const;
    bool CopyIntoTarget(int fd) const;

    std::FILE* stream_ = nullptr;
    std::string target_;
    std::string temp_;  // the temporary file beside the target; empty: none
    // The data wait in an unnamed temporary file elsewhere and go into the
    // target at the commit.
    bool unnamed_ = false;
    // The file examined at the start, held open until the commit (no other
    // file can get its number meanwhile); none for a new file.
    FileDescriptor examined_;
    // What the temporary file takes just before the rename: the target's
    // owner, group, mode and access list (a new file keeps its own), read at
    // the start and again at the commit.
    bool replacing_ = false;
    dev_t device_ = 0;  // examined_'s
    ino_t inode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    mode_t mode_ = 0;
    std::string acl_;  // the "system.posix_acl_access" value; empty: none
    // The target's access list could not be read: it is written in place.
    bool inPlaceAtCommit_ = false;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace tb::platform
