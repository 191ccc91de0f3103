// The dos library: files, directories and the file system from scripts.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Must succeed before scripts can rely on the library. The result is marked nodiscard because
// registering an object list or the name can fail.
[[nodiscard]] ErrorCode OpenDosLibrary(vm::ScriptState* L);
// Needs the script state still alive, since object data and string references are released through
// it.
void CloseDosLibrary(vm::ScriptState* L);

// Ends with a null name. The extern declaration also gives the const table external linkage, which
// a const at namespace scope would otherwise lack.
extern const vm::CommandEntry kDosCommands[];
// Defined in its own source file, which has to include this header for the same linkage reason.
extern const vm::ConstantEntry kDosConstants[];

// File objects.
uint32_t CmdOpenFile(vm::ScriptState* L);
// The commands here share one signature so that they fit the command table. The result is an error
// code or the number of values pushed.
uint32_t CmdCloseFile(vm::ScriptState* L);
uint32_t CmdEof(vm::ScriptState* L);
uint32_t CmdReadChr(vm::ScriptState* L);
uint32_t CmdReadLine(vm::ScriptState* L);
// Takes the file and a length, unlike ReadLine, which takes the file alone.
uint32_t CmdReadString(vm::ScriptState* L);
uint32_t CmdReadShort(vm::ScriptState* L);
uint32_t CmdReadInt(vm::ScriptState* L);
// Takes the file, a size that defaults to 8, and the little-endian flag.
uint32_t CmdReadFloat(vm::ScriptState* L);
uint32_t CmdWriteChr(vm::ScriptState* L);
uint32_t CmdWriteLine(vm::ScriptState* L);
uint32_t CmdWriteString(vm::ScriptState* L);
uint32_t CmdWriteShort(vm::ScriptState* L);
uint32_t CmdWriteInt(vm::ScriptState* L);
// Puts the value second, ahead of the size and the little-endian flag.
uint32_t CmdWriteFloat(vm::ScriptState* L);
uint32_t CmdSeek(vm::ScriptState* L);
uint32_t CmdFilePos(vm::ScriptState* L);
uint32_t CmdFileLength(vm::ScriptState* L);
uint32_t CmdFlushFile(vm::ScriptState* L);
uint32_t CmdFileAttributes(vm::ScriptState* L);
uint32_t CmdSetIOMode(vm::ScriptState* L);
// Takes a file name, not an open file, and returns an iterator function.
uint32_t CmdFileLines(vm::ScriptState* L);
uint32_t CmdFileToString(vm::ScriptState* L);
// Takes the data first and the file name second.
uint32_t CmdStringToFile(vm::ScriptState* L);
// Checksums.
uint32_t CmdCRC32(vm::ScriptState* L);
uint32_t CmdMD5(vm::ScriptState* L);
// Directories and patterns.
uint32_t CmdOpenDirectory(vm::ScriptState* L);
uint32_t CmdCloseDirectory(vm::ScriptState* L);
uint32_t CmdNextDirectoryEntry(vm::ScriptState* L);
// Fills two tables supplied by the script and returns their counts.
uint32_t CmdReadDirectory(vm::ScriptState* L);
uint32_t CmdMatchPattern(vm::ScriptState* L);
uint32_t CmdGetCurrentDirectory(vm::ScriptState* L);
uint32_t CmdChangeDirectory(vm::ScriptState* L);
// Copying and deleting.
uint32_t CmdCopyFile(vm::ScriptState* L);
// Has neither destination nor new name, so its optional arguments start at 2 instead of CopyFile's
// 4.
uint32_t CmdDeleteFile(vm::ScriptState* L);
// Paths, file information and the environment.
uint32_t CmdExists(vm::ScriptState* L);
uint32_t CmdIsDirectory(vm::ScriptState* L);
uint32_t CmdFileSize(vm::ScriptState* L);
uint32_t CmdFullPath(vm::ScriptState* L);
uint32_t CmdPathPart(vm::ScriptState* L);
uint32_t CmdFilePart(vm::ScriptState* L);
uint32_t CmdRename(vm::ScriptState* L);
uint32_t CmdMakeDirectory(vm::ScriptState* L);
uint32_t CmdGetFileAttributes(vm::ScriptState* L);
uint32_t CmdSetFileAttributes(vm::ScriptState* L);
uint32_t CmdGetVolumeName(vm::ScriptState* L);
uint32_t CmdGetVolumeInfo(vm::ScriptState* L);
// Returns two values, the text and whether the variable is set.
uint32_t CmdGetEnv(vm::ScriptState* L);
uint32_t CmdSetEnv(vm::ScriptState* L);
uint32_t CmdUnsetEnv(vm::ScriptState* L);
// Temporary files, programs and virtual files.
uint32_t CmdGetTempFileName(vm::ScriptState* L);
uint32_t CmdRun(vm::ScriptState* L);
uint32_t CmdExecute(vm::ScriptState* L);
uint32_t CmdDefineVirtualFile(vm::ScriptState* L);
uint32_t CmdDefineVirtualFileFromString(vm::ScriptState* L);
uint32_t CmdUndefineVirtualStringFile(vm::ScriptState* L);
// Table and function files.
uint32_t CmdWriteTable(vm::ScriptState* L);
uint32_t CmdReadTable(vm::ScriptState* L);
uint32_t CmdWriteFunction(vm::ScriptState* L);
uint32_t CmdReadFunction(vm::ScriptState* L);
// XOR patches.
uint32_t CmdApplyPatch(vm::ScriptState* L);
// Packed files.
uint32_t CmdCompressFile(vm::ScriptState* L);
uint32_t CmdDecompressFile(vm::ScriptState* L);

}  // namespace tb::libs
