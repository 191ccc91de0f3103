// CopyFile and DeleteFile on files and whole directory trees, with pattern
// filters and a callback that is asked before overwriting or unprotecting
// and told of progress.
//
// The walks work with full paths and never change the current directory,
// so no way out of them (errors and callback errors included) can leave it
// changed. Symbolic links inside a tree are never followed: DeleteFile
// removes the link itself, CopyFile makes the same link in the copy. Only
// regular files, directories and links are copied; other entries (pipes,
// devices) are skipped, since reading them could block or never end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/callback_message.h"
#include "common/error_codes.h"

namespace tb::stdlib::dos {

enum : int32_t { COPYFILE_STATUS = 0, COPYFILE_OVERWRITE = 1, COPYFILE_UNPROTECT = 2 };
enum : int32_t { DELETEFILE_STATUS = 0, DELETEFILE_UNPROTECT = 1 };

struct TreeMessage {
    bool copy = true;
    int32_t action = 0;
    std::string source, destination;  // copy
    int64_t copied = 0, fileSize = -1;  // copy status
    std::string file;                   // delete
};

// Filled by the bindings: runs the script's function with the message.
class TreeCallback {
public:
    virtual ~TreeCallback() = default;
    // ERR_NONE with *answer (*isNumber false when the result was no
    // number), or the error raised inside the callback.
    [[nodiscard]] virtual ErrorCode Call(const TreeMessage& message, double* answer, bool* isNumber) = 0;
    virtual bool QuitRequested() = 0;
};

// The message as the fields of a script's message table: "action", then
// for a copy "source" (not for COPYFILE_UNPROTECT) and "destination", with
// "copied" and "filesize" in status messages; for a delete "file".
CallbackMessage TreeCallbackMessage(const TreeMessage& message);

// A script's callback run through a runner; a quit request of the player
// counts as an abort.
class RunnerTreeCallback final : public TreeCallback {
public:
    explicit RunnerTreeCallback(CallbackRunner runner) : runner_(std::move(runner)) {}
    ErrorCode Call(const TreeMessage& message, double* answer, bool* isNumber) override;
    bool QuitRequested() override;

private:
    CallbackRunner runner_;
};

struct TreeOptions {
    TreeCallback* callback = nullptr;
    bool hasPatterns = false;
    std::string patterns;
    bool filterDirectories = true;
};

// ERR_USERABORT never comes back: an abort ends the command with 0.
// Copying a directory into itself or below itself, and a file onto itself,
// are refused with ERR_WRONGUSAGE before anything is written.
ErrorCode CopyFiles(const char* source, const char* destination, const char* newName,
                                 const TreeOptions& options);
ErrorCode DeleteFiles(const char* name, const TreeOptions& options);

// The path with every existing part resolved (links, "." and ".."), made
// absolute from the current directory; the missing rest is added lexically.
std::string CanonicalPath(const std::string& path);

}  // namespace tb::stdlib::dos
