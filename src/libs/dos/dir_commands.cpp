// Directory objects, listings, wildcard patterns and the current directory.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/path_helpers.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "platform/files/os_dir.h"
#include "stdlib/dos/wildcard.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using stdlib::dos::DirectoryObject;

namespace {

ErrorCode GetDirArg(vm::ScriptState* L, int idx, DirectoryObject** out) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, idx);
    return stdlib::dos::FindDirectoryObject(&id, out);
}

// Opens path as a directory that can be scanned: ERR_LOCK2 when it cannot
// be opened, the layer's error (ERR_NOTADIR) when it is no directory.
ErrorCode OpenScannable(const char* path, const char* adapters, kernel::DirHandle** out) {
    kernel::SetErrorArg(path);
    kernel::DirHandle* dh = kernel::DirOpen(path, kernel::kDirRead | kernel::kDirTryAdapters, adapters);
    if (!dh) return ERR_LOCK2;
    int32_t isDir = 0;
    if (ErrorCode err = kernel::DirRequireDirectory(dh, &isDir)) {
        kernel::DirClose(dh);
        return err;
    }
    *out = dh;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdOpenDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    const std::string path = vm::CheckString(L, 2, nullptr);
    char adapter[1024] = {};
    bool haveAdapter = false;
    if (dos::ArgPresent(L, 3)) {
        vm::CheckTable(L, 3);
        int32_t found = 0;
        kernel::GetFieldStr(L, 3, "adapter", adapter, sizeof adapter, &found);
        haveAdapter = found != 0;
    }
    if (!oid.wasNil) {
        const kernel::ObjectID id{oid.id, nullptr};
        DirectoryObject* old;
        if (stdlib::dos::FindDirectoryObject(&id, &old) == 0)
            stdlib::dos::FreeDirectoryObject(old, [L](kernel::ObjectDataItem* d) { dos::FreeObjectData(L, d); });
    }
    kernel::DirHandle* dh = nullptr;
    if (ErrorCode err = OpenScannable(path.c_str(), haveAdapter ? adapter : nullptr, &dh)) return err;
    auto* d = new DirectoryObject;
    kernel::SetObjectIdentity(&d->header, kernel::OBJ_DIRECTORY, oid.wasNil ? 0 : oid.id);
    d->directory = dh;
    stdlib::dos::AddDirectoryObject(d);
    if (oid.wasNil) {
        vm::PushPointer(L, d);
        return 1;
    }
    return 0;
}

uint32_t CmdCloseDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    DirectoryObject* d;
    if (ErrorCode err = GetDirArg(L, 1, &d)) return err;
    stdlib::dos::FreeDirectoryObject(d, [L](kernel::ObjectDataItem* i) { dos::FreeObjectData(L, i); });
    return 0;
}

uint32_t CmdNextDirectoryEntry(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    DirectoryObject* d;
    if (ErrorCode err = GetDirArg(L, 1, &d)) return err;
    if (d->endReached) return 0;
    const char* name = nullptr;
    int32_t isDir = 0;
    platform::FileInfo info;
    if (!kernel::DirNextEntry(d->directory, 0, &name, &isDir, &info)) {
        d->endReached = 1;
        return 0;
    }
    dos::PushAttributeTable(L, info);
    kernel::SetFieldStr(L, "name", name ? name : "");
    return 1;
}

uint32_t CmdReadDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const std::string path = vm::CheckString(L, 1, nullptr);
    vm::CheckTable(L, 2);
    vm::CheckTable(L, 3);
    const bool sort = dos::OptArgInt(L, 4, 1) != 0;
    kernel::DirHandle* dh = nullptr;
    if (ErrorCode err = OpenScannable(path.c_str(), nullptr, &dh)) return err;
    std::vector<std::string> files, dirs;
    const char* name = nullptr;
    int32_t isDir = 0;
    platform::FileInfo info;
    while (kernel::DirNextEntry(dh, 0, &name, &isDir, &info)) (isDir ? dirs : files).push_back(name ? name : "");
    kernel::DirClose(dh);
    platform::OSEndExamine(0);
    if (sort) {
        auto less = [](const std::string& a, const std::string& b) {
            return kernel::StrICmpLatin1(a.c_str(), b.c_str()) < 0;
        };
        std::sort(files.begin(), files.end(), less);
        std::sort(dirs.begin(), dirs.end(), less);
    }
    auto store = [L](int table, const std::vector<std::string>& names) {
        int i = 0;
        for (const std::string& n : names) {
            vm::PushBytes(L, n.data(), n.size());
            vm::RawSetIndex(L, table, i++);
        }
        vm::PushString(L, "");
        vm::RawSetIndex(L, table, i);
    };
    store(2, files);
    store(3, dirs);
    vm::PushNumber(L, double(files.size()));
    vm::PushNumber(L, double(dirs.size()));
    return 2;
}

uint32_t CmdMatchPattern(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const std::string name = dos::ArgBytes(L, 1);
    const std::string patterns = vm::CheckString(L, 2, nullptr);
    vm::PushNumber(L, stdlib::dos::MatchPatternList(patterns, name) ? 1 : 0);
    return 1;
}

uint32_t CmdGetCurrentDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    char cwd[PATH_MAX];
    vm::PushString(L, getcwd(cwd, sizeof cwd) ? cwd : "");
    return 1;
}

uint32_t CmdChangeDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // A failing change is not reported (scripts rely on that); the current
    // directory then stays as it was.
    (void)platform::OSChangeDir(vm::CheckString(L, 1, nullptr));
    return 0;
}

}  // namespace tb::libs
