/*
 * Connects the dos commands to the script engine and takes the library up and down. A table pairs
 * script names with the C++ functions defined in the command files. Opening registers that table
 * and the constants, then the object lists for files and directories, then the attribute handlers,
 * and finally the library's name; closing releases what scripts left open. The object lists live
 * in the shared state returned by Dos(), which the opening code hands to the kernel by address.
 */
#include "libs/dos/dos_bindings.h"

#include "kernel/files/file_args.h"
#include "kernel/object_registry.h"
#include "libs/dos/dos_support.h"
#include "libs/support/attribute_answer.h"
#include "libs/support/attribute_table.h"
#include "libs/support/object_data.h"
#include "stdlib/dos/dos_attributes.h"
#include "stdlib/dos/file_objects.h"
#include "vm/api.h"

namespace tb::libs {

// Registration receives no count, so the null pair at the end must stay last; an entry placed
// after it would not be seen. A new command needs a declaration in the header and a definition in
// a command file as well, or the build fails.
const vm::CommandEntry kDosCommands[] = {
    {"OpenFile", CmdOpenFile},
    {"CloseFile", CmdCloseFile},
    {"Eof", CmdEof},
    {"ReadChr", CmdReadChr},
    {"ReadLine", CmdReadLine},
    {"ReadString", CmdReadString},
    {"ReadShort", CmdReadShort},
    {"ReadInt", CmdReadInt},
    {"ReadFloat", CmdReadFloat},
    {"WriteChr", CmdWriteChr},
    {"WriteLine", CmdWriteLine},
    {"WriteString", CmdWriteString},
    {"WriteShort", CmdWriteShort},
    {"WriteInt", CmdWriteInt},
    {"WriteFloat", CmdWriteFloat},
    {"Seek", CmdSeek},
    {"FilePos", CmdFilePos},
    {"FileLength", CmdFileLength},
    {"FlushFile", CmdFlushFile},
    {"FileAttributes", CmdFileAttributes},
    {"SetIOMode", CmdSetIOMode},
    {"FileLines", CmdFileLines},
    {"FileToString", CmdFileToString},
    {"StringToFile", CmdStringToFile},
    {"CRC32", CmdCRC32},
    {"MD5", CmdMD5},
    {"OpenDirectory", CmdOpenDirectory},
    {"CloseDirectory", CmdCloseDirectory},
    {"NextDirectoryEntry", CmdNextDirectoryEntry},
    {"ReadDirectory", CmdReadDirectory},
    {"MatchPattern", CmdMatchPattern},
    {"GetCurrentDirectory", CmdGetCurrentDirectory},
    {"ChangeDirectory", CmdChangeDirectory},
    {"CopyFile", CmdCopyFile},
    {"DeleteFile", CmdDeleteFile},
    {"Exists", CmdExists},
    {"IsDirectory", CmdIsDirectory},
    {"FileSize", CmdFileSize},
    {"FullPath", CmdFullPath},
    {"PathPart", CmdPathPart},
    {"FilePart", CmdFilePart},
    {"Rename", CmdRename},
    {"MakeDirectory", CmdMakeDirectory},
    {"GetFileAttributes", CmdGetFileAttributes},
    {"SetFileAttributes", CmdSetFileAttributes},
    {"GetVolumeName", CmdGetVolumeName},
    {"GetVolumeInfo", CmdGetVolumeInfo},
    {"GetEnv", CmdGetEnv},
    {"SetEnv", CmdSetEnv},
    {"UnsetEnv", CmdUnsetEnv},
    {"GetTempFileName", CmdGetTempFileName},
    {"Run", CmdRun},
    {"Execute", CmdExecute},
    {"DefineVirtualFile", CmdDefineVirtualFile},
    {"DefineVirtualFileFromString", CmdDefineVirtualFileFromString},
    {"UndefineVirtualStringFile", CmdUndefineVirtualStringFile},
    {"WriteTable", CmdWriteTable},
    {"ReadTable", CmdReadTable},
    {"WriteFunction", CmdWriteFunction},
    {"ReadFunction", CmdReadFunction},
    {"ApplyPatch", CmdApplyPatch},
    {"CompressFile", CmdCompressFile},
    {"DecompressFile", CmdDecompressFile},
    {nullptr, nullptr},
};

ErrorCode OpenDosLibrary(vm::ScriptState* L) {
    vm::RegisterCommands(L, nullptr, kDosCommands, 0);
    vm::RegisterConstants(L, kDosConstants, 0);
    stdlib::dos::DosState& s = stdlib::dos::Dos();
    // The kernel gets the address of the list, so the list must stay in place while it is
    // registered. An error returns at once and leaves the steps already done as they are, with the
    // library name not yet registered.
    if (const ErrorCode err = kernel::RegisterObjectList(&s.files)) return err;
    if (const ErrorCode err = kernel::RegisterObjectList(&s.directories)) return err;
    // The row type given to QueryRow is what separates the two registrations: file objects answer
    // with file attributes, directory objects with directory attributes.
    RegisterAttributeHandler(kernel::OBJ_FILE, QueryRow<stdlib::dos::FileAttribute>, 0);
    RegisterAttributeHandler(kernel::OBJ_DIRECTORY, QueryRow<stdlib::dos::DirectoryAttribute>, 0);
    return kernel::RegisterLibraryName(kDosCommands, "dos");
}

void CloseDosLibrary(vm::ScriptState* L) {
    // Line readers of FileLines loops that a script left early are still in the engine's list and
    // are closed here. The string references of virtual files go last, after the file objects have
    // been closed.
    stdlib::dos::CloseLineReaders();
    stdlib::dos::CloseAllDosObjects(ObjectDataFreer(L));
    dos::ReleaseVirtualStrings(L);
}

}  // namespace tb::libs
