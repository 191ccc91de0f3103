// Host functions of the table that lead into other subsystems.

#include "plugin/host_slots.h"
#include "scene/layers/shown_objects.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "scene/records/display.h"
#include "events/events.h"
#include "scene/present/screen.h"
#include "scene/requesters/dispatch.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/pixel_format.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/codecs/image_loaders.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "events/event_queue.h"
#include "kernel/files/chunk_name.h"
#include "platform/files/os_dir.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/stream.h"
#include "platform/files/whole_file.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "kernel/player_state.h"
#include "kernel/runtime_state.h"
#include "kernel/script_hooks.h"
#include "platform/files/temp_files.h"
#include "platform/memory.h"
#include "platform/startup.h"
#include "plugin/event_loop.h"
#include "plugin/old_drawing_plugin.h"
#include "stdlib/system/dates.h"
#include "text/font_list.h"

namespace tb::plugin {

namespace {

// The script machine behind a handle, for object data.
vm::ScriptState* VM(ScriptHandle* script) { return reinterpret_cast<vm::ScriptState*>(script); }

// The queue code of the event the window system posts for a resized window.
constexpr uint32_t kSizeWindowEvent = 5;

// Copies text into out (size bytes, terminated); false when it does not fit.
bool CopyOut(const std::string& text, char* out, size_t size) {
    // The terminator needs a byte of its own: 8 characters do not fit a size of 8, but fit a size
    // of 9. When the text does not fit, out is left as it was, never cut short.
    if (!out || size == 0 || text.size() >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The host's texts a record points at until the next call.
thread_local std::string gFullPath, gFileName, gFontPath, gEntryName;

// Keeps the name pointer without copying the text, so the caller must pass a text that outlives
// this call, or null when there is no name to give.
void FillDirRecord(const platform::FileInfo& info, const char* name, uint32_t isDir, tbDirRecord* r) {
    r->reserved = 0;
    r->name = name;
    r->isDir = isDir;
    // The record has only 32 bits for the size, so larger files are held at UINT32_MAX. A plain
    // cast would wrap, and a 5 GiB file would look like one of 1 GiB.
    r->size = uint32_t(std::min<uint64_t>(info.size, UINT32_MAX));
    r->protection = info.protection;
}

// Writes six numbers running from seconds up to the year; out must have room for all six.
void FillDate(const platform::AdapterDate& d, int32_t* out) {
    out[0] = d.seconds;
    out[1] = d.minutes;
    out[2] = d.hours;
    out[3] = d.day;
    out[4] = d.month;
    out[5] = d.year;
}

// The two texts: the host's buffers, or new copies for HostFreeMem.
void SetTexts(const std::string& full, const std::string& file, uint32_t flags, tbExamineRecord* r) {
    // With bit 2 the copies belong to the plug-in, and either pointer is null when strdup finds no
    // memory.
    if (flags & 2) {
        r->fullPath = strdup(full.c_str());
        r->fileName = strdup(file.c_str());
        return;
    }
    // The strings are thread_local, so the pointers last until the next call without bit 2 on the
    // same thread; calls on other threads do not disturb them.
    gFullPath = full;
    gFileName = file;
    r->fullPath = gFullPath.c_str();
    r->fileName = gFileName.c_str();
}

// Pixels of a plug-in's buffer in one of the 14 formats.
struct PixelTarget {
    uint8_t* pixels = nullptr;
    uint32_t format = gfx::ARGB32;
    uint32_t bytes = 4;
    size_t rowBytes = 0;
    bool ok = false;
};

// Reads a tag list that ends at tag 0: tag 1 is the pixel format (ARGB32 when absent), tag 2 the
// row length in pixels. The row length has no usable default, so a list without tag 2, or no list,
// gives a target with ok false. Callers must test ok before they draw.
PixelTarget TargetOf(void* pixels, const tbTag* tags) {
    PixelTarget t;
    int64_t rowLength = -1;
    for (const tbTag* tag = tags; tag && tag->tag; ++tag) {
        if (tag->tag == 1) t.format = uint32_t(tag->value);
        // The step through intptr_t keeps the sign where pointers have 32 bits, so a negative row
        // length is still refused below.
        if (tag->tag == 2) rowLength = int64_t(intptr_t(tag->value));
    }
    t.bytes = gfx::PixelFormatBytes(t.format);
    t.pixels = static_cast<uint8_t*>(pixels);
    t.ok = t.pixels && t.bytes && rowLength > 0 && rowLength <= INT32_MAX;
    // Rows are counted in pixels by the plug-in and in bytes here: 640 pixels of a 2-byte format
    // give 1280.
    t.rowBytes = t.ok ? size_t(rowLength) * t.bytes : 0;
    return t;
}

// The byte order depends on the pixel size: two bytes are stored low byte first, three high byte
// first, and any other size is taken as a native 32-bit word. The bytes 0x34, 0x12 read as 0x1234.
// The word goes through memcpy because a plug-in's buffer may not be aligned.
uint32_t ReadPixel(const uint8_t* p, uint32_t bytes) {
    switch (bytes) {
    case 2: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    case 3: return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// Mirror of ReadPixel. Plot and BlitForPlugin read with one and write with the other, so a change
// of byte order has to be made in both.
void WritePixelValue(uint8_t* p, uint32_t bytes, uint32_t v) {
    switch (bytes) {
    case 2:
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        break;
    case 3:
        p[0] = uint8_t(v >> 16);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v);
        break;
    default: std::memcpy(p, &v, 4);
    }
}

// One pixel blended at opacity alpha (255: replaced).
void Plot(const PixelTarget& t, int32_t x, int32_t y, uint32_t colour, uint32_t alpha) {
    // Pixels left of or above the buffer are dropped. The target knows neither its width nor its
    // height, so keeping to the right and bottom edges is the caller's part.
    if (x < 0 || y < 0) return;
    // Each factor is widened before it is multiplied, as the offset into a large buffer can exceed
    // 32 bits.
    uint8_t* p = t.pixels + size_t(y) * t.rowBytes + size_t(x) * t.bytes;
    if (alpha >= 255) {
        // The colour's top byte is overridden with 255, so a replaced pixel is opaque whatever
        // alpha the colour carried.
        WritePixelValue(p, t.bytes, gfx::ARGBToPixel(colour | 0xFF000000u, t.format, true));
        return;
    }
    const uint32_t under = gfx::PixelToARGB(ReadPixel(p, t.bytes), t.format, true);
    // Blending changes red, green and blue only; the alpha of the pixel underneath is kept.
    uint32_t out = under & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t a = (colour >> shift) & 0xFF, b = (under >> shift) & 0xFF;
        // Weighted mean of one channel, rounded down: 200 over 100 at alpha 128 gives (25600 +
        // 12700) / 255 = 150. The weights add up to 255, so the result stays within a byte and
        // cannot spill into the next channel.
        out |= ((a * alpha + b * (255 - alpha)) / 255) << shift;
    }
    WritePixelValue(p, t.bytes, gfx::ARGBToPixel(out, t.format, true));
}

// Bit 1 of the flags makes the colour's top byte count as its opacity; without it that byte is
// ignored and the drawing is opaque, so 0x00FF0000 is solid red.
uint32_t Opacity(uint32_t colour, uint32_t flags) { return (flags & 1) ? colour >> 24 : 255; }

}  // namespace

// ---------------------------------------------------------------- system services
int32_t FormatCurrentDateForPlugin(char* out) {
    const std::string text = stdlib::FormatCurrentDate();
    // A null out asks for the length alone. The count leaves out the terminator, so the buffer for
    // the second call needs one byte more than the result.
    if (!out) return int32_t(text.size());
    std::memcpy(out, text.c_str(), text.size() + 1);
    return int32_t(text.size());
}

// The kind decides the signature that function is cast to: kind 0 returns nothing and takes a
// pointer and a number, kind 1 returns a number and takes script states. Only the matching
// argument is filled and the other stays null. The result is the handle that
// SetHookDisabledForPlugin and RemoveHookForPlugin expect.
void* AddHookForPlugin(uint32_t kind, void* function, void* userData) {
    if (!function || kind > 1) return nullptr;
    return kernel::AddHook(kind, 0, userData,
                           kind == 0 ? reinterpret_cast<void (*)(void*, int32_t)>(function) : nullptr,
                           kind == 1 ? reinterpret_cast<uint32_t (*)(vm::ScriptState*, void*, vm::ScriptState*)>(
                                           function)
                                     : nullptr);
}

void SetHookDisabledForPlugin(void* hook, uint32_t disabled) {
    kernel::SetHookDisabled(static_cast<kernel::HookEntry*>(hook), disabled);
}

void RemoveHookForPlugin(void* hook) { kernel::RemoveHook(static_cast<kernel::HookEntry*>(hook)); }

// Short form of RegisterEventNameForPlugin for mode 0, with the single word wrapped in a
// one-element array. A null name gives 0.
uint32_t RegisterEventWordForPlugin(const char* name, uintptr_t word) {
    if (!name) return 0;
    const void* kindData[1] = {reinterpret_cast<const void*>(word)};
    return display::RegisterCustomEvent(name, 0, kindData, 0);
}

uint32_t RegisterEventNameForPlugin(const char* name, uint32_t mode, const void* const* kindData) {
    if (!name || !kindData || mode > 1) return 0;
    return display::RegisterCustomEvent(name, mode, kindData, 0);
}

// True once the player is shutting down. The event functions below ask this before anything else
// and then answer ERR_NONE, so a plug-in that still posts or polls at that point gets no error and
// reaches no event code.
bool EventDeliverySuspended() { return kernel::PlayerShuttingDown(); }

namespace {
// One per process: the player's event loop that plug-ins call, installed once.
PluginEventLoop gEventLoop;
}  // namespace

// Copies the whole set of functions. Any of them may be null, so each user tests the one it needs
// before calling it.
void SetPluginEventLoop(const PluginEventLoop& loop) { gEventLoop = loop; }
const PluginEventLoop& CurrentPluginEventLoop() { return gEventLoop; }

// An event posted during shutdown is dropped, and the plug-in is told ERR_NONE all the same.
ErrorCode PostPluginEventMain(uint32_t type, const void* data) {
    if (EventDeliverySuspended()) return ERR_NONE;
    return display::PostAdapterEvent(type, data);
}

ErrorCode CheckEventsForPlugin(ScriptHandle* script, uint32_t flags, uint32_t* result) {
    if (EventDeliverySuspended()) return ERR_NONE;
    if (!script) return ERR_WRONGUSAGE;
    // Zeroed before the loop is consulted, so a player without checkEvents reports 0. During
    // shutdown the function has already returned and *result keeps the caller's value.
    if (result) *result = 0;
    const PluginEventLoop& loop = CurrentPluginEventLoop();
    return loop.checkEvents ? loop.checkEvents(script, flags, result) : ERR_NONE;
}

ErrorCode WaitEventsForPlugin(ScriptHandle* script, uint32_t flags) {
    if (EventDeliverySuspended()) return ERR_NONE;
    if (!script) return ERR_WRONGUSAGE;
    const PluginEventLoop& loop = CurrentPluginEventLoop();
    // Without an installed waitEvents this returns at once instead of blocking.
    return loop.waitEvents ? loop.waitEvents(script, flags) : ERR_NONE;
}

ErrorCode ServiceEventLoopForPlugin(ScriptHandle* script, uint32_t flags) {
    if (EventDeliverySuspended()) return ERR_NONE;
    if (!script) return ERR_WRONGUSAGE;
    const PluginEventLoop& loop = CurrentPluginEventLoop();
    // Video frames that video threads left for the displays first.
    if ((flags & 2) && loop.flushVideoFrames)
        if (const ErrorCode err = loop.flushVideoFrames(script)) return err;
    // Polled whatever the flags say, even when they are 0. Only a failed flush of video frames,
    // which returns above, keeps the joysticks from being polled.
    platform::PollJoysticksForPlugin();
    // Then one pass that runs at most one callback and never blocks.
    if ((flags & 1) && loop.runOnePass) return loop.runOnePass(script);
    return ERR_NONE;
}

// Answers the new type's id, with 0 meaning failure. listHead is the address of the plug-in's own
// list head, which the registry uses as a list of object headers, so objects of the type must
// begin with such a header.
uint32_t RegisterPluginObjectType(void*, const char* name, void** listHead, void* handler) {
    if (!name || !listHead) return 0;
    uint32_t id = 0;
    if (kernel::RegisterObjectType(reinterpret_cast<kernel::ObjectHeader**>(listHead), name,
                                   reinterpret_cast<kernel::ObjectTypeHandler>(handler), &id, 0))
        return 0;
    return id;
}

void FreePluginObjectData(ScriptHandle* script, void* object) {
    auto* header = static_cast<kernel::ObjectHeader*>(object);
    if (!script || !header) return;
    kernel::FreeObjectDataList(VM(script), header->data);
    // Cleared so that the freed list cannot be reached through the object again. The object itself
    // is not freed here.
    header->data = nullptr;
}

// ---------------------------------------------------------------- requesters
int32_t MessageRequesterForPlugin(const char* title, const char* text, const char* buttons) {
    uint32_t choice = 0;
    // An error and a choice of 0 look the same to the plug-in: both return 0.
    if (display::ShowMessageRequester(nullptr, title, text, buttons, 0, 0, &choice)) return 0;
    return int32_t(choice);
}

int32_t FileRequesterForPlugin(const char* title, char* out, size_t size) {
    // Emptied first, so that a cancelled or failed requester leaves an empty text rather than what
    // the buffer held before.
    if (out && size) out[0] = 0;
    platform::FileRequestResult r;
    const ErrorCode err = display::ShowFileRequester(nullptr, title, "#?", 0, nullptr, nullptr, 0, 0, &r);
    bool ok = false;
    if (!err && r.ok && r.names && r.names[0]) {
        // The requester answers directory and name apart. They are joined here, and a joined path
        // that does not fit out counts as failure.
        std::string path = r.directory ? r.directory : "";
        ok = kernel::AddPart(path, r.names) && CopyOut(path, out, size);
    }
    // Both texts are released on every outcome, which is why the steps above record their result
    // in ok instead of returning early.
    platform::OSFree(r.directory);
    platform::OSFree(r.names);
    return ok ? 1 : 0;
}

int32_t PathRequesterForPlugin(const char* title, char* out, size_t size) {
    // As in FileRequesterForPlugin, out is an empty text unless a path was chosen and fits.
    if (out && size) out[0] = 0;
    char* path = nullptr;
    const ErrorCode err = display::ShowPathRequester(nullptr, title, 0, nullptr, 0, &path);
    const bool ok = !err && path && CopyOut(path, out, size);
    platform::OSFree(path);
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------- font list
const char* FindTrueTypeFontForPlugin(const char* name, int32_t weight, int32_t slant, uint32_t wholeFilesOnly,
                                      uint32_t* offset, uint32_t* size, uint32_t* isTemporary) {
    if (!name) return nullptr;
    text::FoundFont found;
    if (!text::FindTrueTypeFont(name, weight, slant, wholeFilesOnly != 0, &found)) return nullptr;
    if (offset) *offset = found.offset;
    if (size) *size = found.size;
    if (isTemporary) *isTemporary = found.isTemp ? 1 : 0;
    // The result points into this thread's copy, which the next successful search on the same
    // thread replaces; a plug-in that needs the path longer must copy it. A search that finds
    // nothing leaves the copy and the output values alone.
    gFontPath = found.path;
    return gFontPath.c_str();
}

// ---------------------------------------------------------------- files and directories
int32_t DeleteFileForPlugin(const char* path) { return path ? platform::OSDeleteFile(path) : 0; }

void* DirOpenForPlugin(const char* name, uint32_t flags) {
    // A kept name takes precedence over the one passed in, even over null, so the null test has to
    // come after it.
    if (const char* kept = KeptOpenName()) name = kept;
    if (!name) return nullptr;
    uint32_t mode = (flags & 1) ? 2u : uint32_t(platform::kDirRead);
    // Bit 4 works in the negative: adapters are tried unless it is set.
    if (!(flags & 4)) mode |= platform::kDirTryAdapters;
    return platform::DirOpen(name, mode, nullptr);
}

void DirCloseForPlugin(void* dir) { platform::DirClose(static_cast<platform::DirHandle*>(dir)); }

int32_t DirGetPathForPlugin(void* dir, char* out, size_t size) {
    if (!dir) return 0;
    std::string path;
    if (!platform::DirGetPath(static_cast<platform::DirHandle*>(dir), &path)) return 0;
    return CopyOut(path, out, size) ? 1 : 0;
}

int32_t DirExamineForPlugin(void* dir, tbDirRecord* record) {
    if (!dir || !record) return 0;
    platform::FileInfo info;
    // DirExamine answers an error code, so zero is success here, the reverse of DirGetPath above.
    if (platform::DirExamine(static_cast<platform::DirHandle*>(dir), &info)) return 0;
    // An opened directory handle gives no entry name, so the record's name is null. Only
    // NextDirEntryForPlugin fills it.
    FillDirRecord(info, nullptr, info.type == 1 ? 1 : 0, record);
    return 1;
}

ErrorCode DirRequireDirectoryForPlugin(void* dir, int32_t* isDir) {
    if (!dir) return ERR_WRONGUSAGE;
    int32_t d = 0;
    const ErrorCode err = platform::DirRequireDirectory(static_cast<platform::DirHandle*>(dir), &d);
    // Written on failure too, with 0 unless the call below the platform layer set something else
    // before it failed.
    if (isDir) *isDir = d;
    return err;
}

void EndExamineForPlugin(uint32_t reserved) { platform::OSEndExamine(reserved); }

int32_t NextDirEntryForPlugin(void* dir, uint32_t flags, tbDirRecord* record) {
    if (!dir || !record) return 0;
    const char* name = nullptr;
    int32_t isDir = 0;
    platform::FileInfo info;
    const int r = platform::DirNextEntry(static_cast<platform::DirHandle*>(dir), flags, &name, &isDir, &info);
    // Zero and negative results go to the plug-in unchanged and leave the record untouched; only a
    // positive one comes with an entry.
    if (r <= 0) return r;
    // The record points at this thread's copy of the name, which holds until the next entry is
    // read on the same thread, whichever directory that entry comes from.
    gEntryName = name ? name : "";
    FillDirRecord(info, gEntryName.c_str(), isDir ? 1 : 0, record);
    return r;
}

ErrorCode MakeDirForPlugin(const char* path) {
    return path ? platform::OSMakeDir(path) : ERR_WRONGUSAGE;
}

int32_t RenameFileForPlugin(const char* from, const char* to) {
    return from && to ? platform::OSRenameFile(from, to) : 0;
}

int32_t GetCurrentDirNameForPlugin(char* out, size_t size) {
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) return 0;
    // A buffer too small for the directory gives 0, the same answer as a failed getcwd.
    return CopyOut(buffer, out, size) ? 1 : 0;
}

int32_t MakeTempNameForPlugin(char* out, size_t size) {
    const std::string name = platform::MakeTempFile();
    return !name.empty() && CopyOut(name, out, size) ? 1 : 0;
}

int32_t AddPartForPlugin(char* path, const char* name, size_t size) {
    if (!path || !name || size == 0) return 0;
    // path is input and output at once. strnlen stops at size, so a text without a terminator is
    // not read past its buffer. The join is made in a separate string, and path keeps its old text
    // when the result does not fit.
    std::string joined(path, strnlen(path, size));
    if (!kernel::AddPart(joined, name, size)) return 0;
    return CopyOut(joined, path, size) ? 1 : 0;
}

const char* PathLastPartForPlugin(const char* path) { return path ? kernel::PathLastPart(path) : nullptr; }

int32_t FilePartExForPlugin(const char* path, char* out, size_t size) {
    return path && CopyOut(kernel::FilePartEx(path), out, size) ? 1 : 0;
}

// A chunk name is split into its file, offset and size. An ordinary name is copied unchanged with
// -1 for both numbers, which tells the plug-in to use the whole file.
int32_t SplitChunkNameForPlugin(const char* name, char* path, size_t pathSize, int64_t* offset, int64_t* size) {
    if (!name) return 0;
    if (kernel::IsChunkName(name)) {
        kernel::ChunkName c;
        // A chunk in memory has no file to name, so it is refused; ParseChunkNameRecord is the
        // call that reports those. CopyOut comes last, and the offset and size are written only
        // once the path has fitted.
        if (!kernel::ParseChunkName(name, &c) || c.memory || !CopyOut(c.path, path, pathSize)) return 0;
        if (offset) *offset = int64_t(c.offset);
        if (size) *size = int64_t(c.size);
        return 1;
    }
    if (!CopyOut(name, path, pathSize)) return 0;
    if (offset) *offset = -1;
    if (size) *size = -1;
    return 1;
}

int32_t ExaminePathForPlugin(const char* path, uint32_t flags, tbExamineRecord* record) {
    if (!path || !record) return 0;
    platform::PathInfo info;
    // Bit 1 turns the last argument off; without the bit it is 1.
    if (!platform::ExaminePath(path, &info, (flags & 1) ? 0 : 1)) return 0;
    *record = tbExamineRecord{};
    record->isDir = info.isDir ? 1 : 0;
    // The 64-bit size is handed over in two halves: 5 GiB, 0x140000000, becomes high 1 and low
    // 0x40000000.
    record->sizeLow = uint32_t(info.size);
    record->sizeHigh = uint32_t(info.size >> 32);
    record->protection = info.protection;
    for (int i = 0; i < 3; ++i) FillDate(info.dates[i], record->dates[i]);
    // Bit 2 of the same flags decides who owns the two texts; see SetTexts.
    SetTexts(info.fullPath, info.fileName, flags, record);
    return 1;
}

// Counterpart of ExaminePathForPlugin for a file that is already open. It fills the same record,
// but has to convert the times itself, and bit 1 of the flags has no effect here.
int32_t ExamineFileForPlugin(void* file, uint32_t flags, tbExamineRecord* record) {
    if (!file || !record) return 0;
    platform::FileInfo info;
    if (!platform::FileExamine(static_cast<platform::FileHandle*>(file), &info)) return 0;
    *record = tbExamineRecord{};
    record->isDir = info.type == 1 ? 1 : 0;
    record->sizeLow = uint32_t(info.size);
    record->sizeHigh = uint32_t(info.size >> 32);
    record->protection = info.protection;
    FillDate(platform::TimeToAdapterDate(info.dates[platform::kDateModified]), record->dates[0]);
    FillDate(platform::TimeToAdapterDate(info.dates[platform::kDateAccess]), record->dates[1]);
    // The third date repeats the modification time from the first, so none of the three is left at
    // zero.
    std::memcpy(record->dates[2], record->dates[0], sizeof record->dates[0]);
    // An open file may have no path, and the record then gets an empty text rather than null.
    SetTexts(info.path ? info.path : "", info.name, flags, record);
    return 1;
}

ErrorCode SaveDataForPlugin(const char* name, const void* data, uintptr_t, uintptr_t, size_t size, uintptr_t,
                            uint32_t) {
    // Null data is accepted only with a size of 0, which writes an empty file.
    if (!name || (!data && size)) return ERR_WRONGUSAGE;
    platform::FileHandle* fh = platform::FileOpen(name, platform::kFileWrite | platform::kFileReplace, nullptr);
    if (!fh) {
        kernel::SetErrorArg(name);
        return ERR_WRITEFILE;
    }
    const size_t written = size ? platform::FileWrite(fh, data, size) : 0;
    // After a short write the file is closed without FileCommit, the step that puts the new data
    // in the file's place.
    if (written != size) {
        platform::FileClose(fh);
        return ERR_WRITE;
    }
    return platform::FileCommit(fh) ? ERR_NONE : ERR_WRITE;  // 1 when the data took the file's place
}

// Unlike SplitChunkNameForPlugin this accepts chunks in memory, marked by memory set to 1, and
// refuses ordinary file names.
int32_t ParseChunkNameRecord(const char* name, tbChunkRecord* record) {
    if (!name || !record) return 0;
    kernel::ChunkName c;
    if (!kernel::IsChunkName(name) || !kernel::ParseChunkName(name, &c)) return 0;
    *record = tbChunkRecord{};
    record->memory = c.memory ? 1 : 0;
    record->index = c.index;
    record->offset = c.offset;
    record->size = c.size;
    record->address = c.address;
    // Texts longer than the record's fields are cut.
    std::snprintf(record->embeddedName, sizeof record->embeddedName, "%s", c.embeddedName.c_str());
    std::snprintf(record->path, sizeof record->path, "%s", c.path.c_str());
    return 1;
}

void* FOpenWithTags(const char* name, uint32_t flags, const tbTag* tags) {
    if (!name) return nullptr;
    const char* adapters = nullptr;
    // When tag 1 occurs more than once the last one counts; without it FileOpen gets null.
    for (const tbTag* t = tags; t && t->tag; ++t)
        if (t->tag == 1) adapters = reinterpret_cast<const char*>(t->value);
    // Bit 1 wins over bit 2, and neither means reading. Flags 0 read with adapters tried, 3 write,
    // and 10 (2 and 8) open for reading and writing without adapters, as bit 8 switches them off.
    uint32_t mode = (flags & 1) ? platform::kFileWrite : (flags & 2) ? platform::kFileReadWrite : platform::kFileRead;
    if (flags & 16) mode |= platform::kFileSeekEmulation;
    if (!(flags & 8)) mode |= platform::kFileTryAdapters;
    return platform::FileOpen(name, mode, adapters);
}

// ---------------------------------------------------------------- software drawing
void FillRectForPlugin(void* pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                       uint32_t flags, const tbTag* tags) {
    const PixelTarget t = TargetOf(pixels, tags);
    // A rectangle that starts left of or above the buffer is refused whole, not clipped.
    // LineForPlugin differs: there Plot drops the single pixels that lie outside on those sides.
    if (!t.ok || x < 0 || y < 0 || width <= 0 || height <= 0) return;
    const uint32_t alpha = Opacity(colour, flags);
    for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i) Plot(t, x + i, y + j, colour, alpha);
}

void WritePixelForPlugin(void* pixels, int32_t x, int32_t y, uint32_t colour, uint32_t flags, const tbTag* tags) {
    const PixelTarget t = TargetOf(pixels, tags);
    // The opacity comes from the colour's top byte only when bit 1 of the flags is set, as for
    // rectangles and lines.
    if (t.ok) Plot(t, x, y, colour, Opacity(colour, flags));
}

void LineForPlugin(void* pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, uint32_t flags,
                   const tbTag* tags) {
    const PixelTarget t = TargetOf(pixels, tags);
    if (!t.ok) return;
    const uint32_t alpha = Opacity(colour, flags);
    // Bresenham's method for all directions, with dy kept negative. The distance between two
    // 32-bit coordinates can need 33 bits, and err is doubled below, hence the 64-bit values.
    int64_t dx = std::llabs(int64_t{x2} - x1), dy = -std::llabs(int64_t{y2} - y1);
    const int32_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int64_t err = dx + dy;
    int64_t x = x1, y = y1;
    for (;;) {
        Plot(t, int32_t(x), int32_t(y), colour, alpha);
        // Tested after plotting, so both end points are drawn and a line whose ends coincide gives
        // one pixel.
        if (x == x2 && y == y2) break;
        // Both tests use the same e2, so one round may step in x, in y or diagonally. From (0,0)
        // to (3,1), err starts at 3 - 1 = 2 and the pixels are (0,0), (1,0), (2,1) and (3,1).
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void BlitForPlugin(void* destination, int32_t rowLength, const tbBlitRecord* b) {
    // Negative origins and empty sizes refuse the whole blit; nothing is clipped. The rectangle
    // must therefore lie inside both buffers, and inside the alpha or mask data when given.
    if (!destination || !b || !b->source || rowLength <= 0 || b->width <= 0 || b->height <= 0 ||
        b->sourceRowLength <= 0 || b->destX < 0 || b->destY < 0 || b->sourceX < 0 || b->sourceY < 0)
        return;
    // Builds the tag list a plug-in would pass, so the format and row length go through the same
    // checks as in the other drawing calls.
    const tbTag tags[] = {{1, b->pixelFormat}, {2, uintptr_t(rowLength)}, {0, 0}};
    const PixelTarget t = TargetOf(destination, tags);
    if (!t.ok) return;
    const auto* source = static_cast<const uint8_t*>(b->source);
    // One format serves both buffers, so the source row uses the destination's bytes per pixel.
    const size_t sourceRow = size_t(b->sourceRowLength) * t.bytes;
    for (int32_t j = 0; j < b->height; ++j) {
        const int32_t sy = b->sourceY + j;
        for (int32_t i = 0; i < b->width; ++i) {
            const int32_t sx = b->sourceX + i;
            uint32_t alpha = 255;
            // Alpha data takes precedence: with both present the mask is not looked at.
            if (b->alpha) {
                alpha = b->alpha[size_t(sy) * size_t(b->alphaBytesPerRow) + size_t(sx)];
            } else if (b->mask) {
                // The mask has one bit per pixel, the leftmost in the top bit. For sx = 10 that is
                // byte 1 and bit 0x80 >> 2 = 0x20; a clear bit leaves the destination pixel alone.
                const uint8_t m = b->mask[size_t(sy) * size_t(b->maskBytesPerRow) + size_t(sx) / 8];
                if (!(m & (0x80 >> (sx & 7)))) continue;
            }
            const uint32_t argb =
                gfx::PixelToARGB(ReadPixel(source + size_t(sy) * sourceRow + size_t(sx) * t.bytes, t.bytes),
                                 t.format, true);
            // Only the separate alpha value sets the opacity. An alpha stored in the source pixel
            // itself is ignored by Plot.
            Plot(t, b->destX + i, b->destY + j, argb, alpha);
        }
    }
}

// ---------------------------------------------------------------- images, brushes and bitmaps
int32_t IsImageForPlugin(const char* file, int32_t* width, int32_t* height, int32_t* alpha) {
    if (!file) return 0;
    // Collected in locals, so the plug-in's variables change only when the file proves to be an
    // image.
    int32_t w = 0, h = 0, a = 0;
    if (image::LoadImageInbuilt({.fileName = file, .loaders = "inbuilt", .width = &w, .height = &h, .hasAlpha = &a}))
        return 0;
    if (width) *width = w;
    if (height) *height = h;
    if (alpha) *alpha = a;
    return 1;
}

// Loads the image and reorders its pixels once. The result is a handle, not the pixels: those come
// from GetImagePixelsForPlugin, and FreeImageForPlugin ends it. The output values are written on
// success only.
void* LoadImageForPlugin(const char* file, uintptr_t, int32_t* width, int32_t* height, int32_t* alpha) {
    if (!file) return nullptr;
    image::InbuiltImage* img = nullptr;
    int32_t w = 0, h = 0, a = 0;
    if (image::LoadImageInbuilt({.fileName = file, .loaders = "inbuilt", .loadMode = 2, .out = &img, .width = &w,
            .height = &h, .hasAlpha = &a}) ||
        !img)
        return nullptr;
    uint32_t* pixels = image::GetInbuiltImagePixels(img);
    if (!pixels || w < 1 || h < 1) {
        // The image is loaded by now, so giving up on it has to free it first.
        image::FreeInbuiltImage(img);
        return nullptr;
    }
    // Bytes R, G, B, A in place of the ARGB words.
    auto* bytes = reinterpret_cast<uint8_t*>(pixels);
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
        // The whole word is read before its four bytes are overwritten, which lets the conversion
        // run in place. 0x80FF2010 becomes FF, 20, 10, 80, with the last byte 255 when the image
        // has no alpha.
        const uint32_t p = pixels[i];
        bytes[i * 4 + 0] = uint8_t(p >> 16);
        bytes[i * 4 + 1] = uint8_t(p >> 8);
        bytes[i * 4 + 2] = uint8_t(p);
        bytes[i * 4 + 3] = a ? uint8_t(p >> 24) : 255;
    }
    if (width) *width = w;
    if (height) *height = h;
    if (alpha) *alpha = a;
    return img;
}

// For a handle from LoadImageForPlugin the pixels are already bytes in the order R, G, B, A, so
// they must not be read as ARGB words in spite of the pointer's type.
uint32_t* GetImagePixelsForPlugin(void* img) {
    return img ? image::GetInbuiltImagePixels(static_cast<image::InbuiltImage*>(img)) : nullptr;
}

void FreeImageForPlugin(void* img) { image::FreeInbuiltImage(static_cast<image::InbuiltImage*>(img)); }

namespace {
// A read lock is asked for by tag 1 with a non-zero value; a zero value counts as if the tag were
// absent.
uint32_t LockFlags(const tbTag* tags) {
    for (const tbTag* t = tags; t && t->tag; ++t)
        if (t->tag == 1 && t->value) return gfx::kLockRead;
    return 0;
}
// Finds a brush that has pixels to work on. Anything else, such as an unknown id or a brush of
// another kind, gives null, so callers may use node->bitmap without testing it.
image::BrushNode* RasterBrush(const tbObjectID* id) {
    if (!id) return nullptr;
    const kernel::ObjectID oid{id->id, id->handle};
    image::BrushNode* node = nullptr;
    if (image::FindBrush(&oid, &node, image::BRUSH_RASTERONLY) || !node || node->kind != 0 || !node->bitmap)
        return nullptr;
    return node;
}
}  // namespace

void* LockBrushForPlugin(const tbObjectID* brush, const tbTag* tags, tbBrushLock* record) {
    image::BrushNode* node = RasterBrush(brush);
    if (!node || !record) return nullptr;
    // The plug-in holds the lock until UnlockBitmapForPlugin deletes it.
    std::unique_ptr<gfx::BitmapLock> lock(new (std::nothrow) gfx::BitmapLock);
    // A failed lock returns here with the unique_ptr still owning the object, which deletes it.
    if (!lock || !lock->Lock(node->bitmap, LockFlags(tags))) return nullptr;
    const gfx::LockInfo& li = lock->info();
    *record = tbBrushLock{};
    record->pixels = li.pixels;
    record->rowLength = li.modulo;
    record->pixelFormat = li.format;
    record->bytesPerPixel = li.bytesPerPixel;
    record->width = li.width;
    record->height = li.height;
    // The record was zeroed above, so a brush without alpha or mask leaves those pointers null,
    // and the plug-in can tell by them what the brush has.
    if (node->alpha) {
        record->alpha = reinterpret_cast<void*>(gfx::QueryBitmapAttr(node->alpha, gfx::kAttrAlphaData));
        record->alphaBytesPerRow = uint32_t(gfx::QueryBitmapAttr(node->alpha, gfx::kAttrAlphaBytesPerRow));
    }
    if (node->mask) {
        record->mask = reinterpret_cast<void*>(gfx::QueryBitmapAttr(node->mask, gfx::kAttrMaskData));
        record->maskBytesPerRow = uint32_t(gfx::QueryBitmapAttr(node->mask, gfx::kAttrMaskBytesPerRow));
    }
    // Ownership passes to the plug-in, which must hand the pointer back to UnlockBitmapForPlugin
    // exactly once.
    return lock.release();
}

// The same kind of lock as LockBrushForPlugin takes, but for a bare bitmap, so the record has no
// alpha or mask. The unnamed number is ignored.
void* LockBitmapForPlugin(void* bitmap, uint32_t, tbBitmapLock* record, const tbTag* tags) {
    if (!bitmap || !record) return nullptr;
    std::unique_ptr<gfx::BitmapLock> lock(new (std::nothrow) gfx::BitmapLock);
    if (!lock || !lock->Lock(static_cast<gfx::BitmapHandle*>(bitmap), LockFlags(tags))) return nullptr;
    const gfx::LockInfo& li = lock->info();
    *record = tbBitmapLock{li.pixels, li.modulo, li.format, li.bytesPerPixel, li.width, li.height};
    return lock.release();
}

// Takes the handles of both lock functions. Null does nothing, as delete ignores it.
void UnlockBitmapForPlugin(void* handle) { delete static_cast<gfx::BitmapLock*>(handle); }

uint32_t* GetBrushARGB(const tbObjectID* brush, const tbTag* tags) {
    image::BrushNode* node = RasterBrush(brush);
    if (!node || node->width < 1 || node->height < 1) return nullptr;
    // A mask becomes alpha 255 where it is set, 0 elsewhere.
    uint32_t* out = gfx::BitmapToARGB(node->bitmap, 0, 0, node->width, node->height, node->alpha ? nullptr : node->mask,
                                      node->alpha, -1, node->mask && !node->alpha, gfx::kLockRead);
    if (!out) return nullptr;
    // Here the tag values are addresses to be filled: width, height, and 1 when the brush has
    // neither mask nor alpha. This is done after the conversion, so a null result leaves them
    // untouched.
    for (const tbTag* t = tags; t && t->tag; ++t) {
        auto* word = reinterpret_cast<int32_t*>(t->value);
        if (!word) continue;
        if (t->tag == 1) *word = node->width;
        if (t->tag == 2) *word = node->height;
        if (t->tag == 3) *word = !node->mask && !node->alpha ? 1 : 0;
    }
    return out;
}

ErrorCode CreateBrushForPlugin(ScriptHandle*, tbObjectID* id, int32_t width, int32_t height,
                               const tbBrushDescription* d) {
    if (!id || !d || width < 1 || height < 1 || !gfx::BitmapSizeAllowed(width, height)) return ERR_WRONGUSAGE;
    // The row length counts pixels, so it can be no shorter than the width.
    if (d->pixels && d->rowLength < uint32_t(width)) return ERR_WRONGUSAGE;
    kernel::ObjectID oid{id->id, id->handle};
    // Without a handle the brush goes by its number, and one already using that number is freed
    // first. This happens before the new bitmap is made, so a later failure does not bring the old
    // brush back.
    if (!oid.handle)
        if (const auto err = image::FreeBrushObject(&oid, 0)) return err;
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    // Until AddBrush succeeds this function owns the bitmap, mask and alpha. Some may still be
    // null when this runs, depending on how far the work has come.
    auto freeAll = [&] {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
    };
    // Bit 2 asks for a transparent colour and means something only with pixels to compare. The
    // colour's top byte is masked off, so 0xFF00FF00 and 0x0000FF00 are the same key; -1 stands
    // for no key.
    const bool keyed = d->pixels && (d->flags & 2);
    if (d->pixels) {
        if (ErrorCode err = gfx::BitmapFromARGB(d->pixels, keyed ? int64_t(d->transparentColour & 0xFFFFFF) : -1, width,
                                          height, d->rowLength, false, 0, 0, &bitmap, keyed ? &mask : nullptr,
                                          nullptr))
            return err;
        // Bit 1 takes the alpha channel from the top bytes of the same pixels. It is separate from
        // bit 2, so a brush can be given both mask and alpha.
        if (d->flags & 1) {
            alpha = gfx::AlphaChannelFromARGB(d->pixels, width, height, d->rowLength);
            if (!alpha) {
                freeAll();
                return ERR_ALLOCALPHA;
            }
        }
    } else {
        // Without pixels the brush gets a bitmap of the asked size and neither mask nor alpha,
        // whatever bits 1 and 2 say.
        bitmap = gfx::AllocColorBitmap(width, height, 0, nullptr);
        if (!bitmap) return ERR_BITMAP;
    }
    image::ImageHandle* handle = nullptr;
    // Bit 4 ties the brush to the plug-in's own loader object and its functions through an image
    // handle.
    if (d->flags & 4) {
        handle = image::WrapImageHandle(d->loaderObject, d->GetImage, d->FreeImage, d->TransformImage, 0);
        if (!handle) {
            freeAll();
            return ERR_MEM;
        }
    }
    image::BrushNode* node = nullptr;
    const image::NewBrush brush{.width = width, .height = height, .rowLength = width, .image = handle,
            .bitmap = bitmap, .transparentColor = keyed ? (d->transparentColour & 0xFFFFFF) : image::kNoKeyColor,
            .mask = mask, .alpha = alpha};
    if (const ErrorCode err = image::AddBrush(&oid, brush, &node)) {
        freeAll();
        // freeAll does not cover the image handle, so it is released separately.
        if (handle) image::ReleaseImageHandle(handle);
        return err;
    }
    // Written only now, so a failed call leaves the plug-in's id as it was passed in.
    id->id = oid.id;
    id->handle = oid.handle;
    return ERR_NONE;
}

uint32_t* BitmapToARGBForPlugin(void* bitmap, void* mask, void* alpha, const tbTag* tags) {
    auto* bm = static_cast<gfx::BitmapHandle*>(bitmap);
    if (!bm) return nullptr;
    const int64_t bw = int64_t(gfx::QueryBitmapAttr(bm, gfx::kAttrWidth));
    const int64_t bh = int64_t(gfx::QueryBitmapAttr(bm, gfx::kAttrHeight));
    // The rectangle starts as the whole bitmap and tags 1 to 4 replace x, y, width and height one
    // by one. The size does not shrink to suit a new origin: x = 60 alone on a bitmap 100 wide
    // asks for 60 + 100 = 160 columns and gives null, so tag 3 must come with it.
    int64_t x = 0, y = 0, w = bw, h = bh;
    for (const tbTag* t = tags; t && t->tag; ++t) {
        const int64_t v = int64_t(intptr_t(t->value));
        if (t->tag == 1) x = v;
        if (t->tag == 2) y = v;
        if (t->tag == 3) w = v;
        if (t->tag == 4) h = v;
    }
    // Only a rectangle inside the bitmap is read.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > bw || y + h > bh) return nullptr;
    // The mask is turned into alpha only when no alpha channel is passed.
    return gfx::BitmapToARGB(bm, int32_t(x), int32_t(y), int32_t(w), int32_t(h), static_cast<gfx::BitmapHandle*>(mask),
                             static_cast<gfx::BitmapHandle*>(alpha), -1, mask != nullptr && !alpha, gfx::kLockRead);
}

// ---------------------------------------------------------------- displays
namespace {

// The display whose hook list holds hook, or null (a removed hook has none).
display::DisplayRecord* HookOwner(const void* hook) {
    if (!hook) return nullptr;
    // The search compares addresses and never reads through hook, so a pointer to a hook that has
    // since been removed gives null instead of being followed.
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next())
        for (display::DisplayHook* h = d->callbacks.hooks; h; h = h->next)
            if (h == hook) return d;
    return nullptr;
}

}  // namespace

// The refresh a hook asks for is its own: the blit, fill and frame messages
// of that refresh go to the asking hook only, not to the display's others.
ErrorCode RefreshDisplayOfHook(void* hook) {
    display::DisplayRecord* d = HookOwner(hook);
    if (!d) return ERR_WRONGUSAGE;
    // The destructor clears hookTarget however the function is left, by return or by exception. If
    // it stayed set, later refreshes would go to this one hook too.
    struct Target {
        display::DisplayRecord* d;
        ~Target() { d->callbacks.hookTarget = nullptr; }
    } target{d};
    d->callbacks.hookTarget = static_cast<display::DisplayHook*>(hook);
    return display::RefreshDisplay(d, 2);
}

ErrorCode ResizeDisplayForPlugin(void* hook, int32_t width, int32_t height) {
    display::DisplayRecord* d = HookOwner(hook);
    if (!d) {
        // With no display found there is no id to report, so the error carries 0.
        kernel::SetErrorNumArg(0);
        return ERR_FINDDISPLAY;
    }
    if (width < 1 || height < 1 || width > display::kMaxDisplaySide || height > display::kMaxDisplaySide)
        return ERR_WRONGUSAGE;
    // Only the size changes: the position is kept and the display's present smooth scaling is
    // passed on.
    if (const auto err = display::ResizeDisplay(
            d, display::kKeepPosition, display::kKeepPosition, width, height, 0, d->scale.smoothScale, 0, 1))
        return err;
    // Posted here once the resize has succeeded, so that it is followed by the same event as a
    // resize made in the window system.
    display::PostEvent(d, kSizeWindowEvent, 0, 0, 0, nullptr);
    return ERR_NONE;
}

// Returns how many tags were answered, or -1 when the window belongs to no display. Tags 1, 2 and
// 99 give 2, so a plug-in can notice that a tag is unknown.
int32_t GetDisplayAttrsForPlugin(const void* window, const tbTag* tags) {
    const display::DisplayRecord* d = window ? display::FindDisplayByWindow(window) : nullptr;
    if (!d) return -1;
    int32_t answered = 0;
    for (const tbTag* t = tags; t && t->tag; ++t) {
        int32_t value = 0;
        switch (t->tag) {
        case 1: value = d->width; break;
        case 2: value = d->height; break;
        // A display without a background picture answers 0 for both of its sizes.
        case 3: value = d->bgpic ? d->bgpic->shownWidth : 0; break;
        case 4: value = d->bgpic ? d->bgpic->shownHeight : 0; break;
        case 5: value = int32_t(display::BuildAdapterDisplayFlags(d)); break;
        case 6: value = d->scale.scaleWidth; break;
        case 7: value = d->scale.scaleHeight; break;
        case 8: value = d->scale.smoothScale; break;
        default: continue;
        }
        // A null address is skipped, but the tag still counts as answered, so a plug-in can ask
        // whether a tag is known without fetching its value.
        if (t->value) *reinterpret_cast<int32_t*>(t->value) = value;
        ++answered;
    }
    return answered;
}

ErrorCode RefreshDisplayById(int32_t id) {
    const kernel::ObjectID oid{id, nullptr};
    display::DisplayRecord* d = nullptr;
    if (display::FindDisplay(&oid, &d) || !d) {
        // The number that was asked for goes with the error.
        kernel::SetErrorNumArg(id);
        return ERR_FINDDISPLAY;
    }
    return display::RefreshDisplay(d, 2);
}

void* FindDisplayForPlugin(const tbObjectID* id, const void* handle) {
    // An id takes precedence over the window handle. When the lookup by id fails the result is
    // null, and the handle is not tried.
    if (id) {
        const kernel::ObjectID oid{id->id, id->handle};
        display::DisplayRecord* d = nullptr;
        return display::FindDisplay(&oid, &d) ? nullptr : d;
    }
    return handle ? display::FindDisplayByWindow(handle) : nullptr;
}

// Both conversions pass the same last argument as the drawing functions above, so a plug-in's own
// pixel values agree with what those write.
uint32_t ARGBToPixelForPlugin(uint32_t argb, uint32_t format) { return gfx::ARGBToPixel(argb, format, true); }
uint32_t PixelToARGBForPlugin(uint32_t pixel, uint32_t format) { return gfx::PixelToARGB(pixel, format, true); }

}  // namespace tb::plugin
