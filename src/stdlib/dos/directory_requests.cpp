/*
 * Opens, steps through and closes the script's directory objects, and reads whole directories into
 * name lists. Both uses open through OpenScannable, and they differ in who owns the handle
 * afterwards. OpenDirectory puts it in a linked record that keeps it until FreeDirectoryObject,
 * whereas ListDirectory closes it before returning.
 */
#include "stdlib/dos/directory_requests.h"

#include <algorithm>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/os_dir.h"

namespace tb::stdlib::dos {

namespace {

// Opens path as a directory that can be scanned: ERR_LOCK2 when it cannot
// be opened, the layer's error (ERR_NOTADIR) when it is no directory.
ErrorCode OpenScannable(const char* path, const char* adapters, platform::DirHandle** out) {
    // Set before the open, so either failure below can name the path.
    kernel::SetErrorArg(path);
    platform::DirHandle* dh = platform::DirOpen(path, platform::kDirRead | platform::kDirTryAdapters, adapters);
    if (!dh) return ERR_LOCK2;
    int32_t isDir = 0;
    if (ErrorCode err = platform::DirRequireDirectory(dh, &isDir)) {
        // On this path the caller gets only the error, so the handle must be closed here or it
        // would leak.
        platform::DirClose(dh);
        return err;
    }
    *out = dh;
    return ERR_NONE;
}

}  // namespace

ErrorCode OpenDirectory(const OpenDirectoryRequest& request, const FreeObjectData& freeData, DirectoryObject** out) {
    if (!request.automatic) {
        const kernel::ObjectID id{request.id, nullptr};
        DirectoryObject* old = nullptr;
        // A failed lookup just means there is nothing to replace, so its error is dropped.
        if (FindDirectoryObject(&id, &old) == ERR_NONE) FreeDirectoryObject(old, freeData);
    }
    platform::DirHandle* dh = nullptr;
    if (ErrorCode err = OpenScannable(request.path.c_str(), request.hasAdapter ? request.adapter.c_str() : nullptr, &dh))
        return err;
    // The record is made only once the handle is good, so a failed open leaves no half-built
    // object in the list.
    auto* d = new DirectoryObject;
    kernel::SetObjectIdentity(&d->header, kernel::OBJ_DIRECTORY, request.automatic ? 0 : request.id);
    d->directory = dh;
    AddDirectoryObject(d);
    *out = d;
    return ERR_NONE;
}

ErrorCode CloseDirectory(const kernel::ObjectID& id, const FreeObjectData& freeData) {
    DirectoryObject* d = nullptr;
    if (ErrorCode err = FindDirectoryObject(&id, &d)) return err;
    FreeDirectoryObject(d, freeData);
    return ERR_NONE;
}

ErrorCode NextDirectoryEntry(const kernel::ObjectID& id, DirectoryEntry* entry) {
    *entry = DirectoryEntry{};
    DirectoryObject* d = nullptr;
    if (ErrorCode err = FindDirectoryObject(&id, &d)) return err;
    // Reaching the end is no error. The flag lets later calls answer found = false without asking
    // the exhausted handle again.
    if (d->endReached) return ERR_NONE;
    const char* name = nullptr;
    int32_t isDir = 0;
    platform::FileInfo info;
    if (!platform::DirNextEntry(d->directory, 0, &name, &isDir, &info)) {
        d->endReached = 1;
        return ERR_NONE;
    }
    entry->found = true;
    entry->name = name ? name : "";
    entry->fields = MakeAttributeFields(info);
    return ERR_NONE;
}

ErrorCode ListDirectory(const std::string& path, bool sort, DirectoryListing* listing) {
    *listing = DirectoryListing{};
    platform::DirHandle* dh = nullptr;
    if (ErrorCode err = OpenScannable(path.c_str(), nullptr, &dh)) return err;
    const char* name = nullptr;
    int32_t isDir = 0;
    platform::FileInfo info;
    while (platform::DirNextEntry(dh, 0, &name, &isDir, &info))
        (isDir ? listing->directories : listing->files).push_back(name ? name : "");
    platform::DirClose(dh);
    // FreeDirectoryObject makes the same two calls in the same order.
    platform::OSEndExamine(0);
    if (sort) {
        // std::sort does not keep the order of equal elements, so names that differ only in case,
        // such as "A.txt" and "a.txt", may come out either way round.
        auto less = [](const std::string& a, const std::string& b) {
            return kernel::StrICmpLatin1(a.c_str(), b.c_str()) < 0;
        };
        std::sort(listing->files.begin(), listing->files.end(), less);
        std::sort(listing->directories.begin(), listing->directories.end(), less);
    }
    return ERR_NONE;
}

}  // namespace tb::stdlib::dos
