/*
 * Copies and deletes files and directory trees, asking a callback, if there is one, before risky
 * steps and telling it of progress. CopyFiles and DeleteFiles check their arguments, settle the
 * path and start a Walk, which recurses through directories and hands single entries to
 * CopyOneFile and DeleteOneObject. An abort travels up as ERR_USERABORT, which stops each level,
 * and becomes ERR_NONE only at the two entry points. Where SetErrorArg is called, it names the
 * path the returned error is about.
 */
#include "stdlib/dos/tree_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"
#include "kernel/runtime_state.h"
#include "platform/files/file_info.h"
#include "platform/files/stream.h"
#include "platform/files/whole_file.h"
#include "stdlib/dos/dates_paths.h"
#include "stdlib/dos/wildcard.h"

namespace tb::stdlib::dos {

CallbackMessage TreeCallbackMessage(const TreeMessage& m) {
    CallbackMessage out;
    out.Number("action", m.action);
    if (!m.copy) return std::move(out.Text("file", m.file));
    if (m.action != COPYFILE_UNPROTECT) out.Text("source", m.source);
    out.Text("destination", m.destination);
    if (m.action == COPYFILE_STATUS) out.Number("copied", double(m.copied)).Number("filesize", double(m.fileSize));
    return out;
}

// answer and isNumber are set only when the runner succeeds; on an error the caller's values stay.
ErrorCode RunnerTreeCallback::Call(const TreeMessage& message, double* answer, bool* isNumber) {
    CallbackAnswer a;
    if (ErrorCode err = runner_(TreeCallbackMessage(message), &a)) return err;
    *answer = a.number;
    *isNumber = a.isNumber;
    return ERR_NONE;
}

bool RunnerTreeCallback::QuitRequested() { return kernel::Runtime().quitRequest.load() != 0; }

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The full name of a path without resolving its last part, so that a link
// is named as the link, not as what it points to.
std::string AbsoluteName(const std::string& path) {
    // For "a/link" only "a" is resolved and "link" is put back as it stands. A plain "link" has
    // the parent ".", and "/link" has the parent "/".
    const size_t cut = path.find_last_of('/');
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return CanonicalPath(path);
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    return JoinPath(CanonicalPath(parent), name);
}

constexpr size_t kCopyBlock = 16384;       // with a callback: one status message per block
constexpr size_t kFastCopyBlock = 1 << 20;  // without one

// One copy or delete command. Ask and Status use o.callback without a test, so they may only be
// called when a callback is set.
struct Walk {
    const TreeOptions& o;

    // The answer to a question: -1 aborts, 0 skips, anything else goes on.
    // *proceed tells whether to go on.
    ErrorCode Ask(const TreeMessage& m, bool* proceed) {
        double answer = 0;
        bool isNumber = true;
        if (ErrorCode err = o.callback->Call(m, &answer, &isNumber)) return err;
        if (!isNumber) answer = 0;
        if (answer == -1 || o.callback->QuitRequested()) return ERR_USERABORT;
        *proceed = answer != 0;
        return ERR_NONE;
    }
    ErrorCode Status(const TreeMessage& m) {
        double answer = 0;
        bool isNumber = true;
        if (ErrorCode err = o.callback->Call(m, &answer, &isNumber)) return err;
        // A copy needs a number as the answer, while for a delete any other answer means go on.
        // Here 1 aborts, although the same 1 lets Ask go on.
        if (!isNumber) {
            if (m.copy) return ERR_NUMCALLBACK;
            answer = 0;
        }
        if (answer == 1 || o.callback->QuitRequested()) return ERR_USERABORT;
        return ERR_NONE;
    }

    bool PatternSkips(const std::string& name) const {
        return o.hasPatterns && !MatchPatternList(o.patterns, kernel::FilePartEx(name.c_str()));
    }

    ErrorCode CopyOneFile(const std::string& source, const std::string& destDir, const char* newName,
                         const struct stat* sourceStat);
    ErrorCode CopyTree(const std::string& source, const std::string& destDir);
    ErrorCode DeleteOneObject(const std::string& path, bool usePatterns);
    ErrorCode DeleteTree(const std::string& dir, bool contentsOnly);
};

// Protected means that the owner may not write. Links are left out, as chmod would act on what
// they point to.
bool Protected(const struct stat& st) { return !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR); }

// The access time comes first in the array and the modification time second. 07777 keeps the
// permission, set-id and sticky bits and drops the file type.
void KeepDatesAndMode(const std::string& path, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    chmod(path.c_str(), st.st_mode & 07777);
}

// Entries of a directory, read before any of them is changed.
bool ListEntries(const std::string& dir, std::vector<std::string>* names) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names->push_back(n);
    }
    closedir(d);
    return true;
}

// sourceStat decides how the source is treated. CopyTree passes lstat data, so links are copied as
// links; CopyFiles passes stat data, so a link named directly is followed and its file copied.
// Null stands for a source that was not found with stat, such as a chunk name. A skipped file
// returns ERR_NONE, so that a tree copy goes on.
ErrorCode Walk::CopyOneFile(const std::string& source, const std::string& destDir, const char* newName,
                           const struct stat* sourceStat) {
    if (PatternSkips(source)) return ERR_NONE;
    const std::string dest = JoinPath(destDir, newName && *newName ? newName : kernel::FilePartEx(source.c_str()));

    struct stat destStat {};
    // lstat also finds a link whose target is missing, which must be asked about and removed like
    // any other link.
    if (lstat(dest.c_str(), &destStat) == 0) {
        if (sourceStat && destStat.st_dev == sourceStat->st_dev && destStat.st_ino == sourceStat->st_ino) {
            kernel::SetErrorArg(dest.c_str());
            return ERR_WRONGUSAGE;  // opening it for writing would destroy the source
        }
        if (o.callback) {
            TreeMessage m;
            m.action = COPYFILE_OVERWRITE;
            m.source = source;
            m.destination = dest;
            bool go = true;
            if (ErrorCode err = Ask(m, &go)) return err;
            if (!go) return ERR_NONE;
        }
        if (Protected(destStat)) {
            // With no callback there is nobody to ask, so a protected destination is kept and the
            // file counts as done.
            if (!o.callback) return ERR_NONE;
            TreeMessage m;
            m.action = COPYFILE_UNPROTECT;
            m.destination = dest;
            bool go = true;
            if (ErrorCode err = Ask(m, &go)) return err;
            if (!go) return ERR_NONE;
            chmod(dest.c_str(), platform::ProtectionToMode(platform::FILEATTR_NORMAL));
        }
        // A link in the destination is replaced, never written through.
        if (S_ISLNK(destStat.st_mode)) unlink(dest.c_str());
    }

    if (sourceStat && S_ISLNK(sourceStat->st_mode)) {
        char target[PATH_MAX];
        // readlink writes no closing zero, so one byte is kept back for it. The target text is
        // copied unchanged: a relative target is then looked up from the destination's directory.
        const ssize_t n = readlink(source.c_str(), target, sizeof target - 1);
        if (n < 0) {
            kernel::SetErrorArg(source.c_str());
            return ERR_READFILE;
        }
        target[n] = 0;
        unlink(dest.c_str());
        if (symlink(target, dest.c_str()) != 0) {
            kernel::SetErrorArg(dest.c_str());
            return ERR_WRITEFILE;
        }
        return ERR_NONE;
    }

    platform::FileHandle* in = platform::FileOpen(source.c_str(), platform::kFileRead | platform::kFileTryAdapters, nullptr);
    if (!in) {
        kernel::SetErrorArg(source.c_str());
        return ERR_READFILE;
    }
    platform::FileInfo info;
    const bool haveInfo = !sourceStat && platform::FileExamine(in, &info);
    const uint64_t size = platform::FileGetSize(in);
    platform::FileHandle* out = platform::FileOpen(dest.c_str(), platform::kFileWrite | platform::kFileReplace, nullptr);
    if (!out) {
        platform::FileClose(in);
        kernel::SetErrorArg(dest.c_str());
        return ERR_WRITEFILE;
    }
    const size_t block = o.callback ? kCopyBlock : kFastCopyBlock;
    std::unique_ptr<char[]> buffer(new char[block]);
    uint64_t copied = 0;
    ErrorCode err = ERR_NONE;
    for (;;) {
        const size_t got = platform::FileRead(in, buffer.get(), block);
        if (got == 0) {
            // No bytes can mean the end or an error. When the size is known the total decides:
            // 32768 of 40000 bytes is ERR_READ, 0 of 0 is a complete empty file. Otherwise the
            // stream has to report its end.
            if (size != platform::kSizeUnknown ? copied != size : !platform::FileEof(in)) err = ERR_READ;
            break;
        }
        if (platform::FileWrite(out, buffer.get(), got) != got) {
            err = ERR_WRITE;
            break;
        }
        copied += got;
        // With full blocks, a file of 40000 bytes reports 16384, 32768 and 40000; an empty file
        // reports nothing. An abort here takes the same way out as a failed write, so the partial
        // copy is not committed.
        if (o.callback) {
            TreeMessage m;
            m.action = COPYFILE_STATUS;
            m.source = source;
            m.destination = dest;
            m.copied = int64_t(copied);
            m.fileSize = size == platform::kSizeUnknown ? -1 : int64_t(size);
            if ((err = Status(m))) break;
        }
    }
    // Only a complete copy takes the destination's place: after a failure
    // the destination is as it was.
    if (err) platform::FileClose(out);
    else if (platform::FileCommit(out) == 0) err = ERR_WRITE;
    platform::FileClose(in);
    if (err) {
        return err;
    }
    // This waits until the file is complete, because writing would set a new modification time.
    if (sourceStat) {
        KeepDatesAndMode(dest, *sourceStat);
    } else if (haveInfo) {
        platform::OSSetFileDate(dest.c_str(), uint32_t(info.dates[platform::kDateAccess]),
                                uint32_t(info.dates[platform::kDateModified]));
        platform::OSSetProtection(dest.c_str(), info.protection);
    }
    return ERR_NONE;
}

ErrorCode Walk::CopyTree(const std::string& source, const std::string& destDir) {
    struct stat st {};
    if (stat(source.c_str(), &st) != 0) {
        kernel::SetErrorArg(source.c_str());
        return ERR_LOCK2;
    }
    // Runs before any entry is looked at, so a directory is created even when the patterns let
    // none of its files through.
    if (ErrorCode err = MakeDirectoryRecursive(destDir.c_str())) return err;
    std::vector<std::string> names;
    if (!ListEntries(source, &names)) {
        kernel::SetErrorArg(source.c_str());
        return ERR_EXAMINE;
    }
    ErrorCode err = ERR_NONE;
    for (const std::string& name : names) {
        const std::string path = JoinPath(source, name);
        struct stat entry {};
        if (lstat(path.c_str(), &entry) != 0) continue;  // vanished meanwhile
        // The entry comes from lstat, so a link to a directory is not entered but copied as a
        // link, which also keeps link cycles from looping.
        if (S_ISDIR(entry.st_mode)) {
            if (o.hasPatterns && o.filterDirectories && !MatchPatternList(o.patterns, name)) continue;
            err = CopyTree(path, JoinPath(destDir, name));
        } else if (S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode)) {
            // Sockets, pipes and devices match neither branch and are left out without an error.
            err = CopyOneFile(path, destDir, nullptr, &entry);
        }
        if (err) break;
    }
    // Done last: creating entries changes the directory's modification time, and the mode of a
    // write-protected source could otherwise block its own copy. It also runs after an error.
    KeepDatesAndMode(destDir, st);
    return err;
}

ErrorCode Walk::DeleteOneObject(const std::string& path, bool usePatterns) {
    if (usePatterns && PatternSkips(path)) return ERR_NONE;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return ERR_DELETEFILE;
    const std::string full = AbsoluteName(path);
    if (Protected(st)) {
        if (!o.callback) return ERR_NONE;
        TreeMessage m;
        m.copy = false;
        m.action = DELETEFILE_UNPROTECT;
        m.file = full;
        bool go = true;
        if (ErrorCode err = Ask(m, &go)) return err;
        if (!go) return ERR_NONE;
        // Only reached after consent. A directory gets the owner's read, write and search bits in
        // addition. Links never come here, so chmod does not touch a link's target.
        chmod(path.c_str(), platform::ProtectionToMode(platform::FILEATTR_NORMAL) | (S_ISDIR(st.st_mode) ? 0700 : 0));
    }
    if (o.callback) {
        TreeMessage m;
        m.copy = false;
        m.action = DELETEFILE_STATUS;
        m.file = full;
        // Sent before the removal, so an abort leaves this object in place.
        if (ErrorCode err = Status(m)) return err;
    }
    // rmdir refuses a directory that still has entries, which DeleteTree counts on to keep it.
    const int r = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
    return r == 0 ? ERR_NONE : ERR_DELETEFILE;
}

// contentsOnly spares the top directory alone: nested calls pass false, so a subdirectory is tried
// itself once its contents are done.
ErrorCode Walk::DeleteTree(const std::string& dir, bool contentsOnly) {
    std::vector<std::string> names;
    if (!ListEntries(dir, &names)) {
        kernel::SetErrorArg(dir.c_str());
        return ERR_LOCK2;
    }
    ErrorCode err = ERR_NONE;
    for (const std::string& name : names) {
        const std::string path = JoinPath(dir, name);
        struct stat entry {};
        if (lstat(path.c_str(), &entry) != 0) continue;
        if (S_ISDIR(entry.st_mode)) {
            if (o.hasPatterns && o.filterDirectories && !MatchPatternList(o.patterns, name)) continue;
            err = DeleteTree(path, false);
        } else {
            err = DeleteOneObject(path, true);
        }
        if (err) break;
    }
    // The patterns apply to the directory too, so a subdirectory whose own name fails them stays
    // even when it has been emptied.
    if (!contentsOnly && !err) {
        // A directory that still holds kept files stays without an error;
        // an abort or a callback error still ends the command.
        const ErrorCode last = DeleteOneObject(dir, true);
        if (last != ERR_DELETEFILE) err = last;
    }
    return err;
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
        abs = JoinPath(cwd, path);
    }
    // The longest prefix that exists is resolved by the system; the rest
    // does not exist, so it holds no links and is normalised as text.
    std::string head = abs, rest;
    // Each failed realpath moves the last part from head to rest. If /a/link points to /b and
    // holds no "new", "/a/link/new/x" ends with head "/b" and rest "new/x", which gives
    // "/b/new/x".
    for (;;) {
        if (char* r = realpath(head.empty() ? "/" : head.c_str(), nullptr)) {
            head = r;
            free(r);
            break;
        }
        const size_t cut = head.find_last_of('/');
        if (cut == std::string::npos || head.empty()) {
            head.assign(1, '/');
            break;
        }
        std::string piece = head.substr(cut + 1);
        if (!rest.empty()) {
            piece += '/';
            piece += rest;
        }
        rest = std::move(piece);
        head.resize(cut);
    }
    std::vector<std::string> parts;
    size_t start = 0;
    const std::string full = head + "/" + rest;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

ErrorCode CopyFiles(const char* sourceArg, const char* destArg, const char* newName, const TreeOptions& options) {
    if (!*sourceArg && !*destArg) return ERR_WRONGUSAGE;
    std::string source = *sourceArg ? sourceArg : ".";
    const std::string destination = *destArg ? destArg : ".";
    if (kernel::IsChunkName(destination.c_str())) return ERR_WRONGUSAGE;  // a window cannot hold files
    if (options.hasPatterns && source.size() > 1 && IsSeparator(source.back())) source.pop_back();
    Walk walk{options};

    struct stat st {};
    // stat follows links, so a link to a directory is copied as the directory it names. A chunk
    // name is not looked up in the file system here.
    const bool builtIn = !kernel::IsChunkName(source.c_str()) && stat(source.c_str(), &st) == 0;
    const bool isDir = builtIn && S_ISDIR(st.st_mode);
    if (isDir && newName && *newName) return ERR_WRONGUSAGE;
    // Callback messages carry full paths; the walk builds them from here.
    if (builtIn) source = isDir ? CanonicalPath(source) : AbsoluteName(source);
    if (!isDir && options.hasPatterns) {
        // The file is opened only to choose the error: ERR_READFILE for a source that cannot be
        // opened, else ERR_NODIRPATTERN, as patterns need a directory.
        if (!builtIn) {
            // An adapter or virtual source must still open.
            platform::FileHandle* fh = platform::FileOpen(source.c_str(), platform::kFileRead | platform::kFileTryAdapters, nullptr);
            if (!fh) {
                kernel::SetErrorArg(source.c_str());
                return ERR_READFILE;
            }
            platform::FileClose(fh);
        }
        return ERR_NODIRPATTERN;
    }
    if (isDir) {
        const std::string from = CanonicalPath(source), to = CanonicalPath(destination);
        // CopyTree makes the destination before it lists the source, so a copy into itself would
        // keep finding its own output. From "/a", "/a/b" is refused while "/ab" passes, because
        // the character after the prefix must be '/'. The root already ends in one, so every full
        // path lies inside it.
        if (to == from || (to.size() > from.size() && to.compare(0, from.size(), from) == 0 &&
                           (from == "/" || to[from.size()] == '/'))) {
            kernel::SetErrorArg(destination.c_str());
            return ERR_WRONGUSAGE;
        }
    }
    struct stat destStat {};
    if (stat(destination.c_str(), &destStat) != 0) {
        if (ErrorCode err = MakeDirectoryRecursive(destination.c_str())) return err;
    }
    const std::string destFull = CanonicalPath(destination);
    ErrorCode err;
    if (isDir) {
        err = walk.CopyTree(source, destFull);
    } else {
        if (!builtIn) {
            // Tried before CopyOneFile, so a source that cannot be opened is reported before the
            // callback is asked about overwriting.
            platform::FileHandle* fh = platform::FileOpen(source.c_str(), platform::kFileRead | platform::kFileTryAdapters, nullptr);
            if (!fh) {
                kernel::SetErrorArg(source.c_str());
                return ERR_READFILE;
            }
            platform::FileClose(fh);
        }
        err = walk.CopyOneFile(source, destFull, newName, builtIn ? &st : nullptr);
    }
    return err == ERR_USERABORT ? ERR_NONE : err;
}

ErrorCode DeleteFiles(const char* nameArg, const TreeOptions& options) {
    if (!*nameArg || kernel::IsChunkName(nameArg)) return ERR_WRONGUSAGE;
    std::string name = nameArg;
    // With patterns the named directory itself stays and only its contents are considered.
    bool contentsOnly = options.hasPatterns;
    if (name.size() > 1 && IsSeparator(name.back())) {
        name.pop_back();
        contentsOnly = true;
    }
    Walk walk{options};
    struct stat st {};
    // A link named as it is goes itself; with a trailing separator the
    // contents of the directory it names go.
    const int r = contentsOnly ? stat(name.c_str(), &st) : lstat(name.c_str(), &st);
    // A name that cannot be found counts as deleted already.
    if (r != 0) return ERR_NONE;
    ErrorCode err;
    if (S_ISDIR(st.st_mode)) {
        err = walk.DeleteTree(name, contentsOnly);
    } else if (options.hasPatterns) {
        err = ERR_NODIRPATTERN;
    } else {
        err = walk.DeleteOneObject(name, false);
    }
    return err == ERR_USERABORT ? ERR_NONE : err;
}

}  // namespace tb::stdlib::dos
