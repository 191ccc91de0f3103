// Whole-file outputs: the new contents go to a temporary file beside the
// target, which takes the target's name in one rename once everything was
// written and flushed. Until then, and whenever anything fails, the target
// keeps its old contents. The new file has the old one's owner, group, mode
// and access list, as they are at the commit; where the temporary file cannot
// be given them (a save by another user than the owner) or cannot take the
// target's name (a sticky folder), the contents are written into the target
// itself at the commit. That write goes only into the file the output began
// with, never through a link or into a file put in its place meanwhile, and
// only once the file system has reserved the room for the new contents: a
// full disk leaves the old contents. A kill or an I/O error in the middle of
// an in-place write still leaves a mix of the old and new contents, as any
// in-place writer does.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

namespace tb::platform {

class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement() { Discard(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Starts the output for `path` (an operating system path). False, with
    // errno set, when the target cannot be written: a directory, a FIFO, a
    // socket or a block device, a file without write permission, a missing
    // directory. A character device (/dev/null) is written in place, and so
    // is a writable file in a directory that takes no new file.
    bool Begin(const char* path);
    std::FILE* stream() const { return stream_; }
    // The file the data end up in (a symbolic link's target, resolved).
    const std::string& target() const { return target_; }
    // Flushes the data to the disk, closes the stream and renames the
    // temporary file over the target, the folder's new entry flushed too (or
    // writes the target in place, see above). False on any failure, with the
    // temporary file removed and the target untouched unless writing it in
    // place failed half-way.
    bool Commit();
    // Closes the stream and removes the temporary file.
    void Discard();

private:
    bool OpenInPlace(const char* path, bool truncate);
    void AttachStream(int fd);
    void ReadPermissionsNow();
    bool TakePermissions(int fd) const;
    bool CopyIntoTarget(int fd) const;

    std::FILE* stream_ = nullptr;
    std::string target_;
    std::string temp_;  // empty when written in place
    // What the temporary file takes just before the rename: the target's
    // owner, group, mode and access list (a new file keeps its own), read at
    // the start and again at the commit.
    bool replacing_ = false;
    dev_t device_ = 0;  // the target that was examined at the start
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
