// Directory objects, listings, wildcard patterns and the current directory.
#include <string>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "libs/support/arg_readers.h"
#include "libs/support/object_data.h"
#include "libs/support/value_table.h"
#include "platform/files/os_dir.h"
#include "stdlib/dos/directory_requests.h"
#include "stdlib/dos/path_requests.h"
#include "stdlib/dos/result_tables.h"
#include "stdlib/dos/wildcard.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace sd = stdlib::dos;

uint32_t CmdOpenDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    sd::OpenDirectoryRequest r;
    // A nil id asks for an automatic one: the request carries id 0 and the new object's pointer is
    // returned to the script as its handle. With an explicit id the command returns no value.
    r.automatic = oid.wasNil != 0;
    r.id = oid.wasNil ? 0 : oid.id;
    r.path = vm::CheckString(L, 2, nullptr);
    dos::ReadAdapterOption(L, 3, &r.hasAdapter, &r.adapter);
    sd::DirectoryObject* d = nullptr;
    // The returned number serves two purposes in these commands: a non-zero ErrorCode on failure,
    // otherwise the count of values pushed for the script.
    if (ErrorCode err = sd::OpenDirectory(r, ObjectDataFreer(L), &d)) return err;
    if (!r.automatic) return 0;
    vm::PushPointer(L, d);
    return 1;
}

uint32_t CmdCloseDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return sd::CloseDirectory(IdArg(L, 1), ObjectDataFreer(L));
}

uint32_t CmdNextDirectoryEntry(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    sd::DirectoryEntry entry;
    if (ErrorCode err = sd::NextDirectoryEntry(IdArg(L, 1), &entry)) return err;
    // The end of the directory is no error. The script gets no value, which ends its loop.
    if (!entry.found) return 0;
    PushValueTable(L, sd::DirectoryEntryTable(entry));
    return 1;
}

uint32_t CmdReadDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const std::string path = vm::CheckString(L, 1, nullptr);
    // Both tables are checked before the disk is read, so a wrong argument fails before any
    // listing work. They are filled only after the listing succeeded; on an error they stay
    // untouched.
    vm::CheckTable(L, 2);
    vm::CheckTable(L, 3);
    const bool sort = OptIntArg(L, 4, 1) != 0;
    sd::DirectoryListing listing;
    if (ErrorCode err = sd::ListDirectory(path, sort, &listing)) return err;
    FillValueTable(L, 2, sd::NameListTable(listing.files));
    FillValueTable(L, 3, sd::NameListTable(listing.directories));
    // The counts follow the order of the tables, files first: three files and two directories
    // return 3, 2.
    vm::PushNumber(L, double(listing.files.size()));
    vm::PushNumber(L, double(listing.directories.size()));
    return 2;
}

uint32_t CmdMatchPattern(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const std::string name = StringArg(L, 1);
    const std::string patterns = vm::CheckString(L, 2, nullptr);
    // The script passes the name first, while the matcher takes the pattern list first, so the two
    // are swapped here.
    vm::PushNumber(L, stdlib::dos::MatchPatternList(patterns, name) ? 1 : 0);
    return 1;
}

uint32_t CmdGetCurrentDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushString(L, sd::CurrentDirectory().c_str());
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
