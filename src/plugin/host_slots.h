// Host functions behind the slots of the host table that lead into other
// subsystems: kernel hooks and events, plug-in object types, requesters,
// the font list, files and directories, and software drawing into a
// plug-in's own pixels. The table (host_api.cpp) holds them in its fixed
// slot order; they are exposed here for tests.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"
#include "plugin/script_handle.h"
#include "tamberlyn/plugin.h"

namespace tb::plugin {

// ---------------------------------------------------------------- system services
// True while event delivery to scripts is suspended (from the first step of
// the player's shut-down on): the event slots (post, inject input, service
// the loop, check, wait, fire an adapter timer) then answer 0 at once and do
// nothing.
bool EventDeliverySuspended();
int32_t FormatCurrentDateForPlugin(char* out);
void* AddHookForPlugin(uint32_t kind, void* function, void* userData);
void SetHookDisabledForPlugin(void* hook, uint32_t disabled);
void RemoveHookForPlugin(void* hook);
uint32_t RegisterEventWordForPlugin(const char* name, uintptr_t word);
uint32_t RegisterEventNameForPlugin(const char* name, uint32_t mode, const void* const* kindData);
// Both post slots: the script handle of the second one is not needed.
[[nodiscard]] ErrorCode PostPluginEventMain(uint32_t type, const void* data);
// ERR_WRONGUSAGE without a script to run callbacks in.
[[nodiscard]] ErrorCode CheckEventsForPlugin(ScriptHandle* script, uint32_t flags, uint32_t* result);
[[nodiscard]] ErrorCode WaitEventsForPlugin(ScriptHandle* script, uint32_t flags);
[[nodiscard]] ErrorCode ServiceEventLoopForPlugin(ScriptHandle* script, uint32_t flags);
uint32_t RegisterPluginObjectType(void* ignored, const char* name, void** listHead, void* handler);
void FreePluginObjectData(ScriptHandle* script, void* object);

// ---------------------------------------------------------------- requesters
int32_t MessageRequesterForPlugin(const char* title, const char* text, const char* buttons);
int32_t FileRequesterForPlugin(const char* title, char* out, size_t size);
int32_t PathRequesterForPlugin(const char* title, char* out, size_t size);

// ---------------------------------------------------------------- font list
const char* FindTrueTypeFontForPlugin(const char* name, int32_t weight, int32_t slant, uint32_t wholeFilesOnly,
                                      uint32_t* offset, uint32_t* size, uint32_t* isTemporary);

// ---------------------------------------------------------------- files and directories
int32_t DeleteFileForPlugin(const char* path);
void* DirOpenForPlugin(const char* name, uint32_t flags);
void DirCloseForPlugin(void* dir);
int32_t DirGetPathForPlugin(void* dir, char* out, size_t size);
int32_t DirExamineForPlugin(void* dir, tbDirRecord* record);
[[nodiscard]] ErrorCode DirRequireDirectoryForPlugin(void* dir, int32_t* isDir);
void EndExamineForPlugin(uint32_t reserved);
int32_t NextDirEntryForPlugin(void* dir, uint32_t flags, tbDirRecord* record);
[[nodiscard]] ErrorCode MakeDirForPlugin(const char* path);
int32_t RenameFileForPlugin(const char* from, const char* to);
int32_t GetCurrentDirNameForPlugin(char* out, size_t size);
int32_t MakeTempNameForPlugin(char* out, size_t size);
int32_t AddPartForPlugin(char* path, const char* name, size_t size);
const char* PathLastPartForPlugin(const char* path);
int32_t FilePartExForPlugin(const char* path, char* out, size_t size);
int32_t SplitChunkNameForPlugin(const char* name, char* path, size_t pathSize, int64_t* offset, int64_t* size);
int32_t ExaminePathForPlugin(const char* path, uint32_t flags, tbExamineRecord* record);
int32_t ExamineFileForPlugin(void* file, uint32_t flags, tbExamineRecord* record);
[[nodiscard]] ErrorCode SaveDataForPlugin(const char* name, const void* data, uintptr_t base, uintptr_t reserved1,
                                          size_t size, uintptr_t reserved2, uint32_t flags);
int32_t ParseChunkNameRecord(const char* name, tbChunkRecord* record);
void* FOpenWithTags(const char* name, uint32_t flags, const tbTag* tags);

// ---------------------------------------------------------------- software drawing
void FillRectForPlugin(void* pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                       uint32_t flags, const tbTag* tags);
void WritePixelForPlugin(void* pixels, int32_t x, int32_t y, uint32_t colour, uint32_t flags, const tbTag* tags);
void LineForPlugin(void* pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, uint32_t flags,
                   const tbTag* tags);
void BlitForPlugin(void* destination, int32_t rowLength, const tbBlitRecord* blit);
uint32_t ARGBToPixelForPlugin(uint32_t argb, uint32_t format);
int32_t IsImageForPlugin(const char* file, int32_t* width, int32_t* height, int32_t* alpha);
void* LoadImageForPlugin(const char* file, uintptr_t reserved, int32_t* width, int32_t* height, int32_t* alpha);
uint32_t* GetImagePixelsForPlugin(void* image);
void FreeImageForPlugin(void* image);
void* LockBrushForPlugin(const tbObjectID* brush, const tbTag* tags, tbBrushLock* record);
void* LockBitmapForPlugin(void* bitmap, uint32_t flags, tbBitmapLock* record, const tbTag* tags);
void UnlockBitmapForPlugin(void* lock);
uint32_t* GetBrushARGB(const tbObjectID* brush, const tbTag* tags);
[[nodiscard]] ErrorCode CreateBrushForPlugin(ScriptHandle* script, tbObjectID* id, int32_t width, int32_t height,
                                             const tbBrushDescription* description);
uint32_t* BitmapToARGBForPlugin(void* bitmap, void* mask, void* alpha, const tbTag* tags);
[[nodiscard]] ErrorCode RefreshDisplayOfHook(void* hook);
// Resizes the display that owns the hook as the window system would (its
// position kept, with refresh, no size message), then posts a SizeWindow
// event for it. ERR_FINDDISPLAY without an owner; sizes outside 1 to the
// largest display side: ERR_WRONGUSAGE.
[[nodiscard]] ErrorCode ResizeDisplayForPlugin(void* hook, int32_t width, int32_t height);
// Tags {tag, pointer to int32_t}: 1 width, 2 height, 3 and 4 the shown
// size of its picture, 5 the adapter display flags, 6 and 7 the scale size,
// 8 the smooth-scale flag; unknown tags are skipped. The number of tags
// answered, -1 when no display has that window.
int32_t GetDisplayAttrsForPlugin(const void* window, const tbTag* tags);
[[nodiscard]] ErrorCode RefreshDisplayById(int32_t id);
void* FindDisplayForPlugin(const tbObjectID* id, const void* handle);
uint32_t PixelToARGBForPlugin(uint32_t pixel, uint32_t format);

}  // namespace tb::plugin
