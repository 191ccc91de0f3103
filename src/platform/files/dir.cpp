// Directory half of the stream layer: directory handles, examine and path
// examination.
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "common/error_codes.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/error_arg.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/stream.h"

namespace tb::platform {

namespace {

bool Foreign(const FileAdapter* a) { return a->interfaceKind == kForeignInterface; }

void PrefillDates(AdapterFileInfo* r) {
    r->dates[0] = r->dates[1] = r->dates[2] = FileLayerStartDate();
}

// Directory adapters come first and leave an open handle that DirClose must give back. File
// adapters are asked next, through Stat, which leaves a filled record and nothing to close. The
// first adapter that answers wins, so list order decides.
bool OpenThroughAdapters(DirHandle* dh, const char* path, const char* loaders) {
    for (FileAdapter* a : DirAdapters()) {
        if (!AdapterSelectable(a, loaders, false) || Foreign(a) || !a->OpenDir) continue;
        if (void* h = a->OpenDir(path, 0, nullptr)) {
            dh->dirAdapter = a;
            dh->handle = h;
            return true;
        }
    }
    // Set before Stat is called, so an adapter that fills in no dates still yields usable ones.
    PrefillDates(&dh->record);
    for (FileAdapter* a : FileAdapters()) {
        if (!AdapterSelectable(a, loaders, false) || Foreign(a) || !a->Stat) continue;
        if (a->Stat(path, 0, &dh->record, nullptr)) {
            dh->fileAdapter = a;
            return true;
        }
    }
    return false;
}

}  // namespace

DirHandle* DirOpen(const char* path, uint32_t mode, const char* loaders) {
    auto dh = std::unique_ptr<DirHandle>(new (std::nothrow) DirHandle);
    if (!dh) return nullptr;
    const bool chunk = kernel::IsChunkName(path);
    if (chunk) {
        // A chunk name stands for a virtual file; it must at least be well formed.
        kernel::ChunkName parsed;
        if (!kernel::ParseChunkName(path, &parsed)) return nullptr;
    }
    // A chunk name goes neither to the adapters nor to the platform lock. Its handle keeps
    // dirAdapter, fileAdapter and lock all unset, and that combination is how the functions below
    // recognise a chunk.
    bool taken = !chunk && (mode & kDirTryAdapters) && OpenThroughAdapters(dh.get(), path, loaders);
    if (!taken && !chunk) {
        // The platform itself counts as the loader "inbuilt". With loaders set to "zip" and no
        // adapter taking the path, the open fails here instead of falling back to the disk.
        if (!LoaderNameMatches(loaders, "inbuilt", 0)) return nullptr;
        // The adapter bit is removed because OSLockPath accepts exactly kLockRead and refuses any
        // other value.
        dh->lock = OSLockPath(path, mode & ~kDirTryAdapters);
        if (!dh->lock) return nullptr;
    }
    dh->name = path;
    return dh.release();
}

void DirClose(DirHandle* dh) {
    if (!dh) return;
    // A handle taken by a file adapter matches neither branch: its Stat opened nothing, so only
    // the record is deleted.
    if (dh->dirAdapter) {
        if (!Foreign(dh->dirAdapter) && dh->dirAdapter->CloseDir) dh->dirAdapter->CloseDir(dh->handle);
    } else if (dh->lock) {
        OSUnlockPath(dh->lock);
    }
    delete dh;
}

const char* DirAdapterName(const DirHandle* dh) {
    if (dh->dirAdapter) return dh->dirAdapter->name;
    if (dh->fileAdapter) return dh->fileAdapter->name;
    return nullptr;
}

int DirGetPath(DirHandle* dh, std::string* out) {
    if (dh->lock) return OSNameFromLock(dh->lock, out);
    if (kernel::IsChunkName(dh->name.c_str())) {
        // An empty name resolves to the working directory, and the chunk's file part is joined to
        // it.
        OSFullPath("", out);
        kernel::AddPart(*out, kernel::FilePartEx(dh->name.c_str()).c_str(), SIZE_MAX);
        return 1;
    }
    *out = dh->name;
    return 1;
}

ErrorCode DirExamine(DirHandle* dh, FileInfo* out) {
    *out = FileInfo{};
    if (dh->fileAdapter) {
        CopyAdapterFileInfo(&dh->record, out);
    } else if (dh->dirAdapter) {
        MakeVirtualFileInfo(out, 1, 0);
    } else if (!dh->lock) {
        kernel::ChunkName chunk;
        // The result needs no check, since DirOpen refuses a chunk name that does not parse.
        kernel::ParseChunkName(dh->name.c_str(), &chunk);
        MakeVirtualFileInfo(out, 0, 0);
        out->size = chunk.size;
    } else {
        // Leaves out->path pointing into the lock, so that pointer is good only until DirClose.
        OSExamineLock(dh->lock, out);
    }
    return ERR_NONE;
}

ErrorCode DirRequireDirectory(DirHandle* dh, int32_t* isDir) {
    if (dh->dirAdapter) {
        *isDir = 0;
        return ERR_NONE;
    }
    if (dh->fileAdapter || !dh->lock) {
        // Only a chunk sets the error argument here. For a platform lock on a file, OSCheckDirLock
        // sets it.
        if (!dh->lock && !dh->fileAdapter) kernel::SetFileErrorArg(dh->name.c_str());
        return ERR_NOTADIR;
    }
    uint32_t dir = 0;
    ErrorCode err = OSCheckDirLock(dh->lock, &dir);
    if (!err) *isDir = int32_t(dir);
    return err;
}

// For adapter entries, the name and info->path both point at dh->entryName, which the next call
// overwrites. A caller that keeps a name must copy it.
int DirNextEntry(DirHandle* dh, uint32_t flags, const char** name, int32_t* isDir, FileInfo* info) {
    if (dh->dirAdapter) {
        if (Foreign(dh->dirAdapter) || !dh->dirAdapter->NextDirEntry) return 0;
        AdapterFileInfo r = {};
        PrefillDates(&r);
        if (!dh->dirAdapter->NextDirEntry(dh->handle, &r, nullptr)) return 0;
        dh->entryName = r.fullPath ? r.fullPath : "";
        if (dh->entryName.size() > 1027) dh->entryName.resize(1027);
        if (name) *name = dh->entryName.c_str();
        if (isDir) *isDir = r.type == 1 ? 1 : 0;
        if (info) {
            *info = FileInfo{};
            CopyAdapterFileInfo(&r, info);
            // Set after the copy, so the path refers to the handle's own string rather than to the
            // adapter's.
            info->path = dh->entryName.c_str();
        }
        return 1;
    }
    // File-adapter records and chunks hold no lock and therefore have no entries.
    if (!dh->lock) return 0;
    uint32_t dir = 0;
    int more = OSNextDirEntry(dh->lock, flags, name, &dir, info);
    if (more && isDir) *isDir = int32_t(dir);
    return more;
}

int ExaminePath(const char* path, PathInfo* out, uint32_t useAdapters) {
    if (useAdapters) {
        for (FileAdapter* a : FileAdapters()) {
            // There is no loader string here, so an adapter marked explicitOnly is asked as well.
            if (a->disabled || Foreign(a) || !a->Stat) continue;
            // Made anew for each adapter, so whatever a failed Stat wrote does not reach the next
            // one.
            AdapterFileInfo r = {};
            PrefillDates(&r);
            if (!a->Stat(path, 0, &r, nullptr)) continue;
            out->isDir = r.type == 1 ? 1 : 0;
            out->size = r.size;
            out->protection = r.protection;
            for (int i = 0; i < 3; ++i) out->dates[i] = r.dates[i];
            out->fullPath = r.fullPath ? r.fullPath : "";
            out->fileName = r.fileName ? r.fileName : "";
            return 1;
        }
    }
    // A null loader string selects everything, "inbuilt" included, so the platform lock is not
    // ruled out.
    DirHandle* dh = DirOpen(path, kDirRead, nullptr);
    if (!dh) return 0;
    FileInfo info;
    if (DirExamine(dh, &info) != 0) {
        DirClose(dh);
        return 0;
    }
    out->isDir = info.type == 1 ? 1 : 0;
    out->size = info.size;
    out->protection = info.protection;
    DirGetPath(dh, &out->fullPath);
    out->fileName = info.name;
    out->dates[0] = TimeToAdapterDate(info.dates[0]);
    out->dates[1] = TimeToAdapterDate(info.dates[1]);
    out->dates[2] = out->dates[0];
    // Closed last, because info.path and the lock's path live in the handle; the strings in out
    // are copies by now.
    DirClose(dh);
    return 1;
}

}  // namespace tb::platform
