// The host function table: fourteen sub-tables in their fixed order. Slots
// whose service the player does not offer to plug-ins answer 0.

#include "plugin/host_api.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

// clang-format off
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include FT_TRUETYPE_TABLES_H
#include FT_FONT_FORMATS_H
#include FT_ADVANCES_H
#include <jpeglib.h>
// clang-format on

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include "events/intervals.h"
#include "gfx/bitmap.h"
#include "kernel/applet_info.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "platform/files/stream.h"
#include "kernel/runtime_state.h"
#include "scene/put/graphics_state.h"
#include "platform/memory.h"
#include "platform/optional_libs.h"
#include "platform/time_locale.h"
#include "platform/timers.h"
#include "plugin/display_adapter.h"
#include "plugin/display_hooks.h"
#include "plugin/host_slots.h"
#include "plugin/media_seams.h"
#include "plugin/old_drawing_plugin.h"
#include "plugin/plugin_manager.h"
#include "stdlib/dos/checksums.h"
#include "stdlib/system/system_library.h"
#include "text/builtin_faces.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/foreign_commands.h"
#include "common/latin1.h"

namespace tb::plugin {

namespace {

// Drops a function's type so that it fits an untyped slot. Nothing checks the signature after
// this, so a plug-in has to cast the slot back to the function's real type before it calls. A
// changed parameter list behind an Any slot still compiles here and breaks only at the call.
template <typename F>
tbAnyFunc Any(F f) {
    return reinterpret_cast<tbAnyFunc>(f);
}

// The table's slots answer errors as plain words, as the plug-in interface
// has them; the host functions behind them return ErrorCode.
template <auto F>
struct WordResult;
// Matching the function as a template value lets the compiler deduce A from it, so each wrapped
// function gets a thunk of its own with the same parameters and a uint32_t result. The thunk has a
// plain address and carries no state, which is what a table slot needs.
template <typename... A, ErrorCode (*F)(A...)>
struct WordResult<F> {
    static uint32_t Call(A... args) { return F(args...); }
};
template <auto F>
constexpr auto Word = &WordResult<F>::Call;

// A slot whose service is not offered: every call answers 0.
uintptr_t Unavailable() { return 0; }
// The answer is as wide as a pointer, so a plug-in that expects a pointer from the slot reads null
// and one that expects a number reads 0. The Make functions below fill their tables with this
// before they set the slots that are served.
const tbAnyFunc kNone = reinterpret_cast<tbAnyFunc>(&Unavailable);

// One per process: adapters may be installed only while plug-ins are being set up.
bool gAdapterInstallAllowed = false;

// ---------------------------------------------------------------- runtime library
FILE* F(void* f) { return static_cast<FILE*>(f); }

// Masking to the low eight bits keeps the table index within 0 to 255 for negative input too: a
// signed char holding 0xE4 arrives as -28 and becomes 228 again.
int CharToLower(int c) { return tb::Latin1LowerTable()[c & 0xFF]; }
int CharToUpper(int c) { return tb::Latin1UpperTable()[c & 0xFF]; }
// Works byte by byte, so the length does not change and the text must be in a one-byte encoding. A
// null pointer ends the loop at once and comes back as null.
char* StrToLowerInPlace(char* s) {
    for (char* p = s; p && *p; ++p) *p = char(CharToLower(static_cast<unsigned char>(*p)));
    return s;
}
char* StrToUpperInPlace(char* s) {
    for (char* p = s; p && *p; ++p) *p = char(CharToUpper(static_cast<unsigned char>(*p)));
    return s;
}

// Broken-down time as plug-ins see it: a size word, then the fields.
struct TimeRecord {
    // ToRecord writes this word; FromRecord does not look at it, so a record filled in by a
    // plug-in is accepted whatever it holds here.
    uint32_t size;
    int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
    intptr_t gmtoff;
    const char* zone;
};

// The fields keep the C library's counting: months start at 0 and years at 1900, so March 2024 is
// mon 2, year 124. Only the pointer to the zone name is copied; the text still belongs to the C
// library.
void ToRecord(const struct tm& t, TimeRecord* r) {
    r->size = sizeof(TimeRecord);
    r->sec = t.tm_sec;
    r->min = t.tm_min;
    r->hour = t.tm_hour;
    r->mday = t.tm_mday;
    r->mon = t.tm_mon;
    r->year = t.tm_year;
    r->wday = t.tm_wday;
    r->yday = t.tm_yday;
    r->isdst = t.tm_isdst;
    r->gmtoff = t.tm_gmtoff;
    r->zone = t.tm_zone;
}

// Size, gmtoff and zone are not carried over, and the new struct tm holds zero and null for the
// last two. Functions built on this therefore work from the calendar fields and isdst alone.
struct tm FromRecord(const TimeRecord* r) {
    struct tm t {};
    t.tm_sec = r->sec;
    t.tm_min = r->min;
    t.tm_hour = r->hour;
    t.tm_mday = r->mday;
    t.tm_mon = r->mon;
    t.tm_year = r->year;
    t.tm_wday = r->wday;
    t.tm_yday = r->yday;
    t.tm_isdst = r->isdst;
    return t;
}

// The result lies in one static record that the next call overwrites, so a plug-in copies what it
// wants to keep, and two threads must not use the slot at once. On a null or unconvertible time
// the answer is null and the record keeps its earlier contents.
TimeRecord* LocalTimeRecord(const time_t* t) {
    static TimeRecord record;
    struct tm out;
    if (!t || !localtime_r(t, &out)) return nullptr;
    ToRecord(out, &record);
    return &record;
}
// Has a static record of its own, apart from LocalTimeRecord's, so a plug-in can hold one local
// and one UTC result side by side and compare them.
TimeRecord* GmTimeRecord(const time_t* t) {
    static TimeRecord record;
    struct tm out;
    if (!t || !gmtime_r(t, &out)) return nullptr;
    ToRecord(out, &record);
    return &record;
}
time_t MkTimeRecord(TimeRecord* r) {
    if (!r) return time_t(-1);
    struct tm t = FromRecord(r);
    const time_t result = mktime(&t);
    // mktime brings fields that are out of range into range, and writing them back lets the
    // plug-in see that: mon 0 with mday 32 returns as mon 1, mday 1. This also fills in wday,
    // yday, gmtoff and zone, which the caller need not have set.
    ToRecord(t, r);
    return result;
}
// Follows strftime: the count leaves out the terminating null, and 0 means that the text did not
// fit, that it was empty or that a pointer was null. After a 0 the buffer's contents are not to be
// used.
size_t StrFTimeRecord(char* buffer, size_t size, const char* format, const TimeRecord* r) {
    if (!r || !buffer || !format) return 0;
    struct tm t = FromRecord(r);
    return strftime(buffer, size, format, &t);
}
char* AscTimeRecord(const TimeRecord* r) {
    // Shared by all calls, so each result lasts only until the next one. The usual text with a
    // four-digit year takes 26 bytes, with its newline and null.
    static char text[64];
    if (!r) return nullptr;
    struct tm t = FromRecord(r);
    return asctime_r(&t, text);
}
void DiffTimeOut(time_t t1, time_t t0, double* out) {
    if (out) *out = difftime(t1, t0);
}

struct StatRecordOut {
    uint32_t reserved, attributes, sizeLow, sizeHigh, atime, mtime, ctime;
};
// Translates the mode bits one by one, as the record's bits do not lie where the system has them.
// A plain file with mode 0644 gives 1 + 2 + 0x200 + 0x1000 = 0x1203; a directory with mode 0755
// gives 0x25A0B.
void FillStat(const struct stat& st, StatRecordOut* r) {
    r->reserved = 0;
    uint32_t a = S_ISDIR(st.st_mode) ? 0x20000 : 0;
    const mode_t m = st.st_mode;
    if (m & S_IRUSR) a |= 1;
    if (m & S_IWUSR) a |= 2;
    if (m & S_IXUSR) a |= 8;
    if (m & S_IRGRP) a |= 0x200;
    if (m & S_IWGRP) a |= 0x400;
    if (m & S_IXGRP) a |= 0x800;
    if (m & S_IROTH) a |= 0x1000;
    if (m & S_IWOTH) a |= 0x2000;
    if (m & S_IXOTH) a |= 0x4000;
    r->attributes = a;
    // The 64-bit size is split over two words: a file of 5 GiB (0x140000000 bytes) gives sizeLow
    // 0x40000000 and sizeHigh 1. A reader has to join both.
    r->sizeLow = uint32_t(uint64_t(st.st_size));
    r->sizeHigh = uint32_t(uint64_t(st.st_size) >> 32);
    r->atime = uint32_t(st.st_atime);
    r->mtime = uint32_t(st.st_mtime);
    r->ctime = uint32_t(st.st_ctime);
}
// The record is written only when stat succeeds. After a failed stat the reason is in errno, which
// a plug-in can read through the C table; a null argument also gives -1 but leaves errno as it
// was.
int StatRecord(const char* path, StatRecordOut* r) {
    if (!r || !path) return -1;
    struct stat st;
    const int result = stat(path, &st);
    if (result == 0) FillStat(st, r);
    return result;
}
int FStatRecord(int fd, StatRecordOut* r) {
    if (!r) return -1;
    struct stat st;
    const int result = fstat(fd, &st);
    if (result == 0) FillStat(st, r);
    return result;
}

// Entries are matched to slots by position alone, so a new or moved entry shifts all those after
// it for plug-ins already built. The lambdas capture nothing and so turn into plain function
// pointers; many exist to take a stream as void*, so that plug-ins need not know FILE.
const tbCRTTable kCRT = {
    [](size_t n) { return std::malloc(n); },
    [](size_t n, size_t s) { return std::calloc(n, s); },
    [](void* p, size_t n) { return std::realloc(p, n); },
    [](void* p) { std::free(p); },
    [](const char* s) { return s ? strdup(s) : nullptr; },
    [](const char* n, const char* m) { return static_cast<void*>(std::fopen(n, m)); },
    [](void* f) { return std::fclose(F(f)); },
    [](void* f, long o, int w) { return std::fseek(F(f), o, w); },
    [](void* f) { return std::ftell(F(f)); },
    [](void* b, size_t s, size_t n, void* f) { return std::fread(b, s, n, F(f)); },
    [](const void* b, size_t s, size_t n, void* f) { return std::fwrite(b, s, n, F(f)); },
    [](void* f) { return std::fgetc(F(f)); },
    [](int c, void* f) { return std::fputc(c, F(f)); },
    [](void* f) { return std::ferror(F(f)); },
    [](void* f) { return std::feof(F(f)); },
    Any(static_cast<int (*)(FILE*, const char*, va_list)>(&std::vfprintf)),
    Any(static_cast<int (*)(char*, size_t, const char*, va_list)>(&std::vsnprintf)),
    Any(static_cast<int (*)(const char*, va_list)>(&std::vprintf)),
    [](void* b, size_t n, size_t s, int (*c)(const void*, const void*)) { std::qsort(b, n, s, c); },
    Any(static_cast<int (*)(const char*, const char*, va_list)>(&std::vsscanf)),
    [](const char* s, char** e) { return std::strtod(s, e); },
    [](const char* s, char** e, int b) { return std::strtol(s, e, b); },
    [](const char* s, char** e, int b) { return std::strtoul(s, e, b); },
    [](const char* a, const char* b) { return int(tb::StrICmp(a, b)); },
    [](const char* a, const char* b, uint32_t n) { return int(tb::StrNICmp(a, b, n)); },
    &CharToLower,
    &CharToUpper,
    &StrToLowerInPlace,
    &StrToUpperInPlace,
    Any(static_cast<int (*)(struct timeval*, void*)>([](struct timeval* tv, void*) { return gettimeofday(tv, nullptr); })),
    Any(static_cast<time_t (*)(time_t*)>(&std::time)),
    [](double d) { return std::lrint(d); },
    Any(&LocalTimeRecord),
    Any(&GmTimeRecord),
    Any(&AscTimeRecord),
    Any(static_cast<char* (*)(const time_t*)>(&std::ctime)),
    Any(&MkTimeRecord),
    Any(&StrFTimeRecord),
    Any(static_cast<clock_t (*)()>(&std::clock)),
    Any(&DiffTimeOut),
    Any(static_cast<void (*)(void*)>([](void* f) { std::clearerr(F(f)); })),
    Any(static_cast<int (*)(void*)>([](void* f) { return fileno(F(f)); })),
    Any(static_cast<int (*)(void*)>([](void* f) { return std::fflush(F(f)); })),
    Any(&FStatRecord),
    Any(&StatRecord),
    Any(static_cast<int (*)(FILE*, const char*, va_list)>(&std::vfscanf)),
    Any(static_cast<int (*)(int, void*)>([](int c, void* f) { return std::ungetc(c, F(f)); })),
    Any(static_cast<int (*)(const char*, const char*)>(&std::rename)),
    Any(static_cast<int (*)(const char*)>(&std::remove)),
    []() { return errno; },
    [](int v) { errno = v; },
};

// ---------------------------------------------------------------- system services
uint32_t GetSystemAttributes(tbTag* tags) {
    // Counts the tags that were served. In the switch below, break leads to the count, while
    // continue goes straight on to the next tag, so a plug-in that asks for three tags and gets 2
    // back knows that one was not answered.
    uint32_t served = 0;
    const kernel::AppletInfo* a = kernel::CurrentApplet();
    for (tbTag* t = tags; t && t->tag; ++t) {
        // The value word has two uses: for most tags it is the address where the answer goes, but
        // tags 31 and 33 read the word itself as an on/off flag and must not follow it.
        auto* out = reinterpret_cast<uintptr_t*>(t->value);
        switch (t->tag) {
        case 25:
            if (out) *out = 0;
            break;
        case 26: case 27: case 28: case 29: case 30: {
            // With no applet or no place for the answer the tag stays uncounted, and *out is not
            // touched.
            if (!out || !a) continue;
            const std::string* texts[] = {&a->title, &a->version, &a->copyright, &a->author, &a->description};
            *out = reinterpret_cast<uintptr_t>(texts[t->tag - 26]->c_str());
            break;
        }
        case 31:
            // Callers are expected to pair a nonzero value with a later zero one. The floor below
            // keeps a surplus zero from driving the depth negative, where a later increment would
            // only bring it back to 0.
            kernel::Runtime().callbackDepth += t->value ? 1 : -1;
            if (kernel::Runtime().callbackDepth < 0) kernel::Runtime().callbackDepth = 0;
            break;
        case 32:
            if (out) *out = platform::GtkUsable() ? 1 : 0;
            break;
        case 33:
            // The sense is turned round: the tag's value says whether the line hook is on, the
            // stored flag whether it is off.
            stdlib::SystemState().lineHookDisabled = t->value ? 0 : 1;
            break;
        case 35:
            if (out) *out = uintptr_t(display::Graphics().fpsLimit);
            break;
        default:
            continue;
        }
        ++served;
    }
    return served;
}

void* HostAllocMem(size_t size, uint32_t flags) {
    // malloc(0) may return null, which a plug-in would take for lack of memory. Asking for one
    // byte makes null mean failure only.
    if (size == 0) size = 1;
    return (flags & 1) ? std::calloc(1, size) : std::malloc(size);
}
// Plain free, and it also stands in slots of the graphics and plug-in list tables and a second
// time in the system table. Whatever a plug-in is to release through one of these must therefore
// come from malloc, calloc or realloc, not from new.
void HostFreeMem(void* block) { std::free(block); }

void SetErrorArgForPlugin(const char* text) { kernel::SetErrorArg(text ? text : ""); }
void SetErrorNumArgForPlugin(int32_t v) { kernel::SetErrorNumArg(v); }
void GetErrorTextForPlugin(int32_t code, char* out, size_t size) {
    if (out && size) kernel::GetErrorText(code, out, size);
}
// The new code, or ERR_MEM in the same word (the plug-in interface's shape).
uint32_t AddErrorCodeForPlugin(const char* text) {
    uint32_t code = 0;
    if (!text) return 0;
    if (const ErrorCode err = kernel::AddErrorCode(text, &code)) return err;
    return code;
}
// The delay is passed on as a signed number, so a larger one is capped first: 0xFFFFFFFF would
// turn into -1, but becomes 2147483647 ms, nearly 25 days.
void DelayForPlugin(uint32_t ms) { platform::DelayMS(int32_t(ms > INT32_MAX ? INT32_MAX : ms)); }
char* ConvertTextEncodingForPlugin(const char* text, uint32_t from, uint32_t to) {
    return text ? tb::ConvertTextEncoding(text, from, to) : nullptr;
}
void DebugPrintfForPlugin(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// Slots that take the running script as plug-ins hold it: the host passes
// the same pointer on as an opaque handle.
ScriptHandle* Script(tbScriptState* L) { return reinterpret_cast<ScriptHandle*>(L); }
void FreeObjectDataSlot(tbScriptState* L, void* object) { FreePluginObjectData(Script(L), object); }
uint32_t ServiceEventLoopSlot(tbScriptState* L, uint32_t flags) {
    return ServiceEventLoopForPlugin(Script(L), flags);
}
tbCommandHook* AddCommandHookSlot(tbScriptState* L, void* reserved, tbCommandHookFunc function,
                                  tbCommandHookErrorFunc errorFunction, void* userData) {
    return AddCommandHook(Script(L), reserved, function, errorFunction, userData);
}
// The script is not needed here. The table offers the same function a second time without that
// parameter, so a change to PostPluginEventMain reaches plug-ins through both slots.
uint32_t PostPluginEventSlot(tbScriptState*, uint32_t type, const void* data) {
    return PostPluginEventMain(type, data);
}
uint32_t CheckEventsSlot(tbScriptState* L, uint32_t flags, uint32_t* result) {
    return CheckEventsForPlugin(Script(L), flags, result);
}
uint32_t WaitEventsSlot(tbScriptState* L, uint32_t flags) { return WaitEventsForPlugin(Script(L), flags); }
uint32_t FireAdapterTimerSlot(tbScriptState* L, uint32_t timer) {
    return FireAdapterTimerForPlugin(Script(L), timer);
}
uint32_t CreateBrushSlot(tbScriptState* L, tbObjectID* id, int32_t width, int32_t height,
                         const tbBrushDescription* description) {
    return CreateBrushForPlugin(Script(L), id, width, height, description);
}

// Filled by position, like the C table. Entries without a cast are checked against the slot's type
// by the compiler; those inside Any or reinterpret_cast are not, so a changed signature there has
// to be compared with the interface by hand.
const tbSysTable kSys = {
    &GetSystemAttributes,
    &AddErrorCodeForPlugin,
    &SetErrorArgForPlugin,
    &SetErrorNumArgForPlugin,
    &GetErrorTextForPlugin,
    Any(&platform::GetSysTime),
    Any(&platform::SubTime),
    Any(&platform::AddTime),
    Any(&platform::CmpTime),
    &DelayForPlugin,
    &FormatCurrentDateForPlugin,
    &HostAllocMem,
    &HostFreeMem,
    &AddHookForPlugin,
    &RegisterEventWordForPlugin,
    Word<&PostPluginEventMain>,
    reinterpret_cast<void (*)(tbDisplayHook*, uint32_t, const int32_t*)>(&PostDisplayInput),
    &RegisterPluginObjectType,
    &FreeObjectDataSlot,
    &AddFileType,
    &ServiceEventLoopSlot,
    &AddCommandHookSlot,
    &RemoveCommandHook,
    &AddHookedCommand,
    &SetCommandHookErrorFunction,
    &GetCommandHookErrorFunction,
    &SetCommandHookDisabled,
    &PostPluginEventSlot,
    &CheckEventsSlot,
    &WaitEventsSlot,
    Any(&platform::CreateMutex),
    Any(&platform::FreeMutex),
    Any(&platform::LockMutex),
    Any(&platform::UnlockMutex),
    &SetHookDisabledForPlugin,
    &RemoveHookForPlugin,
    &RegisterEventNameForPlugin,
    Any(&DebugPrintfForPlugin),
    &FireAdapterTimerSlot,
    Word<&SetTimerAdapterForPlugin>,
    Any(&kernel::GetCurrentDateStamp),
    &ConvertTextEncodingForPlugin,
    &HostFreeMem,
    Word<&AddPluginToCapList>,
    &RemovePluginFromCapList,
    Word<&SetPluginAttr>,
};

// ---------------------------------------------------------------- files
platform::FileHandle* FOpenForPlugin(const char* name, uint32_t flags) {
    // A kept name wins over the one the plug-in passes, so a null name is refused only when no
    // name is kept.
    if (const char* kept = KeptOpenName()) name = kept;
    if (!name) return nullptr;
    // Bit 1 is tested before bit 2, so flags 3 open for writing only. Bit 8 works in reverse:
    // adapters are tried unless it is set. Flags 18 (2 + 16) thus give read-write with seek
    // emulation and adapters.
    uint32_t mode = (flags & 1) ? platform::kFileWrite : (flags & 2) ? platform::kFileReadWrite : platform::kFileRead;
    if (flags & 16) mode |= platform::kFileSeekEmulation;
    if (!(flags & 8)) mode |= platform::kFileTryAdapters;
    return platform::FileOpen(name, mode, nullptr);
}
// The position is widened without a sign: 0xFFFFFFFF means byte 4294967295, not -1. Slot 25 of the
// same table leads to the 64-bit seek itself, for larger or signed positions.
int64_t FileSeek32(platform::FileHandle* fh, uint32_t position, uint32_t mode) {
    return fh ? platform::FileSeek(fh, int64_t(position), mode) : -1;
}
size_t FileReadForPlugin(platform::FileHandle* fh, void* b, size_t n) { return fh && b ? platform::FileRead(fh, b, n) : 0; }
size_t FileWriteForPlugin(platform::FileHandle* fh, const void* b, size_t n) {
    return fh && b ? platform::FileWrite(fh, b, n) : 0;
}

tbDosTable MakeDos() {
    tbDosTable t;
    // The table starts out with indeterminate pointers, so each slot gets the stub before the real
    // functions go in. A slot number left out below then answers 0 instead of jumping to a random
    // address.
    for (tbAnyFunc& s : t.slot) s = kNone;
    t.slot[0] = Any(&FOpenForPlugin);
    t.slot[1] = Any(&platform::FileClose);
    t.slot[2] = Any(&FileSeek32);
    t.slot[3] = Any(&FileReadForPlugin);
    t.slot[4] = Any(&FileWriteForPlugin);
    t.slot[5] = Any(&platform::FileGetC);
    t.slot[6] = Any(&platform::FilePutC);
    t.slot[7] = Any(&platform::FileEof);
    t.slot[8] = Any(&DeleteFileForPlugin);
    t.slot[9] = Any(&DirOpenForPlugin);
    t.slot[10] = Any(&DirCloseForPlugin);
    t.slot[11] = Any(&DirGetPathForPlugin);
    t.slot[12] = Any(&DirExamineForPlugin);
    t.slot[13] = Any(Word<&DirRequireDirectoryForPlugin>);
    t.slot[14] = Any(&EndExamineForPlugin);
    t.slot[15] = Any(&NextDirEntryForPlugin);
    t.slot[16] = Any(Word<&MakeDirForPlugin>);
    t.slot[17] = Any(&RenameFileForPlugin);
    t.slot[18] = Any(&GetCurrentDirNameForPlugin);
    t.slot[19] = Any(&MakeTempNameForPlugin);
    t.slot[20] = Any(&AddPartForPlugin);
    t.slot[21] = Any(&PathLastPartForPlugin);
    t.slot[22] = Any(&FilePartExForPlugin);
    t.slot[23] = Any(&SplitChunkNameForPlugin);
    t.slot[24] = Any(&ExaminePathForPlugin);
    t.slot[25] = Any(&platform::FileSeek);
    t.slot[26] = Any(&platform::FileGetFlags);
    t.slot[27] = Any(&ExamineFileForPlugin);
    t.slot[28] = Any(Word<&SaveDataForPlugin>);
    t.slot[29] = Any(&ParseChunkNameRecord);
    t.slot[30] = Any(&platform::FileFlush);
    t.slot[31] = Any(&MakeTempNameForPlugin);
    t.slot[32] = Any(&FOpenWithTags);
    return t;
}
// Built while the process starts up, and MakeDos reads kNone. Variables of one source file are
// initialised from top to bottom, so kNone has to stay above this line.
const tbDosTable kDos = MakeDos();

// ---------------------------------------------------------------- graphics
tbGfxTable MakeGfx() {
    // The numbered slots lie in three arrays because named members stand between them. slot10
    // begins at table slot 10 and slot16 at slot 16; the subtractions below keep the table's own
    // numbers readable, so slot 18 is slot16[2].
    tbGfxTable t;
    for (tbAnyFunc& s : t.slot) s = kNone;
    for (tbAnyFunc& s : t.slot10) s = kNone;
    for (tbAnyFunc& s : t.slot16) s = kNone;
    t.slot[0] = Any(&IsImageForPlugin);
    t.slot[1] = Any(&LoadImageForPlugin);
    t.slot[2] = Any(&GetImagePixelsForPlugin);
    t.slot[3] = Any(&FreeImageForPlugin);
    t.slot[4] = Any(&LockBrushForPlugin);
    t.slot[5] = Any(&UnlockBitmapForPlugin);
    t.slot[6] = Any(&GetBrushARGB);
    t.slot[7] = Any(&HostFreeMem);
    t.slot10[10 - 10] = Any(Word<&RefreshDisplayOfHook>);
    t.slot10[11 - 10] = Any(Word<&ResizeDisplayForPlugin>);
    t.slot10[12 - 10] = Any(&CreateBrushSlot);
    t.slot16[18 - 16] = Any(&GetDisplayAttrsForPlugin);
    t.slot16[19 - 16] = Any(Word<&RefreshDisplayById>);
    t.slot16[20 - 16] = Any(&FindDisplayForPlugin);
    t.slot16[16 - 16] = Any(&LockBitmapForPlugin);
    // The same function as in slot 5: locks taken through LockBrushForPlugin and through
    // LockBitmapForPlugin are both given back through it, so it has to cope with either kind.
    t.slot16[17 - 16] = Any(&UnlockBitmapForPlugin);
    t.slot16[25 - 16] = Any(&BitmapToARGBForPlugin);
    t.slot16[26 - 16] = Any(&gfx::GetBitmapStoreAttr);
    // The two casts below silence the compiler about the interface's ID type and the kernel's
    // being different types. This check catches a change in size, but not one in the order or
    // meaning of the members.
    static_assert(sizeof(tbObjectID) == sizeof(kernel::ObjectID));
    t.AddDisplayHook = reinterpret_cast<decltype(t.AddDisplayHook)>(&AddDisplayHookForPlugin);
    t.RemoveDisplayHook = reinterpret_cast<decltype(t.RemoveDisplayHook)>(&RemoveDisplayHookForPlugin);
    t.SetDisplayAdapter = Word<&SetDisplayAdapterForPlugin>;
    t.GetIconList = &GetIconListForPlugin;
    t.FreeIconList = &FreeIconListForPlugin;
    // Slots 21 to 28 of the table: 16 + index into slot16.
    t.slot16[21 - 16] = Any(&BlitForPlugin);
    t.slot16[22 - 16] = Any(&FillRectForPlugin);
    t.slot16[23 - 16] = Any(&WritePixelForPlugin);
    t.slot16[24 - 16] = Any(&LineForPlugin);
    t.slot16[27 - 16] = Any(&ARGBToPixelForPlugin);
    t.slot16[28 - 16] = Any(&PixelToARGBForPlugin);
    return t;
}

const tbAudioTable kAudio = {&LendSampleForPlugin, &EndSampleLoanForPlugin, Word<&SetAudioAdapterForPlugin>};

const tbRequesterTable kRequester = {&MessageRequesterForPlugin, &FileRequesterForPlugin, &PathRequesterForPlugin,
                                     Word<&SetRequesterAdapterForPlugin>};
const tbFontListTable kFontList = {&FindTrueTypeFontForPlugin};

// ---------------------------------------------------------------- zlib
tbZlibTable MakeZlib() {
    tbZlibTable t;
    // zlib's usual init calls are macros that add the library version and the size of z_stream. A
    // table can hold only the underscored functions behind them, so the plug-in passes those two
    // values itself, and zlib can refuse a plug-in whose header does not match.
    const tbAnyFunc slots[13] = {Any(&inflateInit_), Any(&inflate),     Any(&inflateEnd),   Any(&deflateInit_),
                                 Any(&deflate),      Any(&deflateEnd),  Any(&deflateReset), Any(&deflateParams),
                                 Any(&inflateReset), Any(&inflateSync), Any(&inflateInit2_), Any(&deflateInit2_),
                                 Any(&crc32)};
    for (int i = 0; i < 13; ++i) t.slot[i] = slots[i];
    return t;
}

// ---------------------------------------------------------------- script machine
// While a command hook runs, the machine slots run in a protected run of
// their own: an error one raises is offered to the hook's error function,
// and when that takes it the slot returns to the plug-in (0 or an empty
// result, the stack as it was) instead of unwinding through the hook.
// Otherwise the error goes on unwinding. Without a running hook a slot is
// its machine function.
template <size_t Slot, typename Fn>
struct HookGuard;

// Taking the pointer type apart gives Call exactly the signature of the function it stands for, so
// a plug-in cannot tell the two apart. Slot is part of the type to keep functions with equal
// signatures separate: IsNumber and IsString would otherwise share one original.
template <size_t Slot, typename R, typename... A>
struct HookGuard<Slot, R (*)(vm::ScriptState*, A...)> {
    using Fn = R (*)(vm::ScriptState*, A...);
    // One per slot and process: plug-ins call plain function pointers that carry no state.
    static inline Fn original = nullptr;
    static R Call(vm::ScriptState* L, A... args) {
        if (!CommandHookRunning()) return original(L, args...);
        // A variable cannot be void, so an int stands in for functions without a result. The
        // braces set it to zero, which gives it a defined value even when the call is broken off
        // by an error.
        std::conditional_t<std::is_void_v<R>, int, R> result{};
        auto body = [&] {
            if constexpr (std::is_void_v<R>)
                original(L, args...);
            else
                result = original(L, args...);
        };
        using Body = decltype(body);
        // The protected run takes a plain function and one data pointer, so the closure travels as
        // data and the small lambda casts it back. Handing over its address is sound because the
        // run ends before this frame does. The stack top is taken before the call, as the level to
        // return to after an error.
        const uint32_t code = vm::RunProtected(
            L, [](vm::ScriptState*, void* data) { (*static_cast<Body*>(data))(); }, &body, vm::SaveStack(L, L->top),
            0);
        // Three outcomes: success is reported to the hook; an error that the hook's function takes
        // falls through to the return below; one that it declines is thrown again with the same
        // code and does not come back here. If CheckNumber meets a wrong argument and the error is
        // taken, the plug-in gets 0.
        if (code == 0)
            CommandHookCallCompleted();
        else if (!OfferErrorToCommandHook(reinterpret_cast<ScriptHandle*>(L), code))
            vm::ThrowError(L, code);
        if constexpr (!std::is_void_v<R>) return code ? R{} : result;
    }
};

template <size_t Slot, typename Fn>
Fn Guarded(Fn function) {
    // Each pair of slot number and type may be used only once, since a second use replaces the
    // first original. Guarding a slot that is already guarded would store Call as its own
    // original, and the call would recurse without end.
    HookGuard<Slot, Fn>::original = function;
    return &HookGuard<Slot, Fn>::Call;
}

template <size_t Slot, typename Fn>
void Guard(Fn& slot) {
    slot = Guarded<Slot>(slot);
}

// Wraps what the members hold at this moment, so the table must be filled beforehand. The number
// only keeps the guards apart and does not choose the member. Numbers 44, 56, 68 and 69 are
// missing because MakeScript uses them for functions of this file.
void GuardScriptSlots(vm::ScriptAPITable& api) {
    Guard<0>(api.GetStackTop);
    Guard<1>(api.SetStackTop);
    Guard<2>(api.PushCopy);
    Guard<3>(api.RemoveSlot);
    Guard<4>(api.InsertSlot);
    Guard<5>(api.ReplaceSlot);
    Guard<6>(api.IsCFunction);
    Guard<7>(api.IsNumber);
    Guard<8>(api.IsString);
    Guard<9>(api.IsUserdata);
    Guard<10>(api.GetValueType);
    Guard<11>(api.IsEqual);
    Guard<12>(api.IsRawEqual);
    Guard<13>(api.IsLessThan);
    Guard<14>(api.GetNumberAt);
    Guard<15>(api.GetStringAt);
    Guard<16>(api.StringLength);
    Guard<17>(api.GetCFunctionAt);
    Guard<18>(api.GetUserdataAt);
    Guard<19>(api.GetPointerAt);
    Guard<20>(api.PushNil);
    Guard<21>(api.PushNumber);
    Guard<22>(api.PushBytes);
    Guard<23>(api.PushString);
    Guard<24>(api.PushPointer);
    Guard<25>(api.PushCClosure);
    Guard<26>(api.GetTable);
    Guard<27>(api.RawGetKey);
    Guard<28>(api.RawGetIndex);
    Guard<29>(api.NewTable);
    Guard<30>(api.GetFunctionEnv);
    Guard<31>(api.SetTable);
    Guard<32>(api.RawSetKey);
    Guard<33>(api.RawSetIndex);
    Guard<34>(api.SetFunctionEnv);
    Guard<35>(api.ProtectedCall);
    Guard<36>(api.Next);
    Guard<37>(api.ConcatValues);
    Guard<38>(api.PushUpvalues);
    Guard<39>(api.GetUpvalue);
    Guard<40>(api.SetUpvalue);
    Guard<41>(api.NewUserdata);
    Guard<42>(api.SetValueMetatable);
    Guard<43>(api.GetValueMetatable);
    Guard<45>(api.CheckString);
    Guard<46>(api.OptString);
    Guard<47>(api.CheckNumber);
    Guard<48>(api.OptNumber);
    Guard<49>(api.CheckInteger);
    Guard<50>(api.OptInteger);
    Guard<51>(api.CheckTable);
    Guard<52>(api.CheckFunction);
    Guard<53>(api.CheckType);
    Guard<54>(api.Ref);
    Guard<55>(api.Unref);
    Guard<57>(api.NewMetatable);
    Guard<58>(api.GetMetatableByName);
    Guard<59>(api.CheckTypedUserdata);
    Guard<60>(api.BufferInit);
    Guard<67>(api.EnsureStackRoom);
    Guard<70>(api.PushBoolean);
    Guard<71>(api.GetBooleanAt);
    Guard<72>(api.NewSizedTable);
    Guard<73>(api.GetTypeName);
    Guard<74>(api.Call);
    Guard<75>(api.GetGCThreshold);
    Guard<76>(api.GetGCCount);
    Guard<77>(api.SetGCThreshold);
}

// Outside a hook this does not return to the plug-in. While a hook runs, the guard around it may
// have the error taken by the hook's error function, and then the call does return, so code after
// it in a hook can be reached.
void RaiseErrorForPlugin(vm::ScriptState* L, uint32_t code) { vm::RaiseError(L, code); }
struct IDPair {
    intptr_t id;
    void* handle;
};
// Copies the ID into the plug-in's own pair, which must not be null, and returns that pair. The
// pair is written only after the argument has been read, so when the guard takes an error the
// plug-in gets null and its pair is unchanged.
IDPair* GetObjectIDArgForPlugin(vm::ScriptState* L, int32_t index, IDPair* out) {
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, index);
    out->id = oid.id;
    out->handle = oid.handle;
    return out;
}
IDPair* GetOptionalIDArgForPlugin(vm::ScriptState* L, int32_t index, IDPair* out) {
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, index);
    out->id = oid.id;
    // This field carries the wasNil flag widened to a pointer, not a real handle: it is to be
    // tested, not followed.
    out->handle = reinterpret_cast<void*>(intptr_t(oid.wasNil));
    return out;
}
const char* GetFileNameArgForPlugin(vm::ScriptState* L, int32_t index) {
    return kernel::GetFileNameArg(L, index, 0, nullptr);
}
tbScriptTable MakeScript() {
    // Starts from zeros, so a slot that neither fill function sets is null rather than random. The
    // steps after this build on one another: fill, replace, guard, then add the adapters.
    vm::ScriptAPITable api{};
    vm::FillCoreAPISlots(&api);
    vm::FillAuxAPISlots(&api);
    // Functions a plug-in makes are its own: their results are checked.
    api.PushCClosure = &vm::PushForeignCClosure;
    // Has to come after PushCClosure is replaced. The guard remembers the pointer it finds, so a
    // later assignment to the member would throw the guard away and let errors unwind through a
    // running hook.
    GuardScriptSlots(api);
    // These four members have a general function type that says nothing about parameters. The
    // guard needs the real type to build its Call, so the function is guarded first and cast
    // afterwards.
    api.RaiseErrorAdapter = reinterpret_cast<vm::AdapterFunction>(Guarded<44>(&RaiseErrorForPlugin));
    api.GetObjectIDArgAdapter = reinterpret_cast<vm::AdapterFunction>(Guarded<56>(&GetObjectIDArgForPlugin));
    api.GetFileNameArgAdapter = reinterpret_cast<vm::AdapterFunction>(Guarded<68>(&GetFileNameArgForPlugin));
    api.GetOptionalIDArgAdapter = reinterpret_cast<vm::AdapterFunction>(Guarded<69>(&GetOptionalIDArgForPlugin));
    static_assert(sizeof(api) == sizeof(tbScriptTable));
    tbScriptTable t;
    // The machine and the plug-in interface describe the same run of pointers with two struct
    // types, and copying the bytes carries one over to the other without aliasing trouble. The
    // check above compares sizes only: two members swapped in one of the structs would pass it.
    std::memcpy(&t, &api, sizeof t);
    return t;
}

// FreeType's headers may define FT_MulFix as a macro or inline code, so this wrapper supplies a
// function whose address can go into the table. It multiplies by a 16.16 factor and rounds: 100
// times 0x18000 (1.5) gives 150.
FT_Fixed MulFixForPlugin(FT_Long a, FT_Long b) { return FT_MulFix(a, b); }

tbFreeTypeTable MakeFreeType() {
    // The order is the interface's. With the size written out, one entry too many fails to
    // compile, but one too few leaves a null at the end without a word, so the number here, the
    // loop below and the list change together.
    const tbAnyFunc slots[38] = {
        Any(&FT_Init_FreeType), Any(&FT_Done_FreeType), Any(&FT_New_Face), Any(&FT_New_Memory_Face),
        Any(&FT_Load_Glyph), Any(&FT_Render_Glyph), Any(&FT_Get_Glyph), Any(&FT_Done_Glyph),
        Any(&FT_Outline_Transform), Any(&FT_Outline_Translate), Any(&FT_Outline_Get_Bitmap),
        Any(&FT_Outline_Get_CBox), Any(&FT_Outline_Decompose), Any(&FT_Done_Face), Any(&FT_Get_Char_Index),
        Any(&FT_Get_First_Char), Any(&FT_Get_Next_Char), Any(&FT_Set_Transform), Any(&FT_Set_Charmap),
        Any(&FT_Set_Pixel_Sizes), Any(&FT_Set_Char_Size), Any(&MulFixForPlugin), Any(&FT_Vector_Transform),
        Any(&FT_Get_Kerning), Any(&FT_Get_Name_Index), Any(&FT_Load_Sfnt_Table), Any(&FT_Get_Font_Format),
        Any(&FT_Get_Sfnt_Table), Any(&FT_Get_Glyph_Name), Any(&FT_Select_Charmap), Any(&FT_Get_Advance),
        Any(&FT_Library_Version), Any(&FT_Outline_Embolden), Any(&FT_Stroker_New), Any(&FT_Stroker_Set),
        Any(&FT_Stroker_Done), Any(&FT_Glyph_Stroke), Any(&FT_Glyph_To_Bitmap)};
    tbFreeTypeTable t;
    for (int i = 0; i < 38; ++i) t.slot[i] = slots[i];
    return t;
}
tbJpegTable MakeJpeg() {
    // As with zlib, the two Create functions are those behind libjpeg's macros, and the plug-in
    // passes the library version and structure size itself. The handler that jpeg_std_error
    // installs for fatal errors ends the process, so a plug-in that wants to survive a bad picture
    // sets its own error_exit.
    const tbAnyFunc slots[25] = {
        Any(&jpeg_CreateDecompress), Any(&jpeg_finish_decompress), Any(&jpeg_destroy_decompress),
        Any(&jpeg_std_error), Any(&jpeg_read_header), Any(&jpeg_read_scanlines), Any(&jpeg_start_decompress),
        Any(&jpeg_resync_to_restart), Any(&jpeg_CreateCompress), Any(&jpeg_finish_compress),
        Any(&jpeg_destroy_compress), Any(&jpeg_start_compress), Any(&jpeg_set_defaults),
        Any(&jpeg_write_scanlines), Any(&jpeg_set_quality), Any(&jpeg_set_colorspace),
        Any(&jpeg_default_colorspace), Any(&jpeg_destroy), Any(&jpeg_abort), Any(&jpeg_suppress_tables),
        Any(&jpeg_write_raw_data), Any(&jpeg_write_tables), Any(&jpeg_read_raw_data), Any(&jpeg_save_markers),
        Any(&jpeg_calc_output_dimensions)};
    tbJpegTable t;
    for (int i = 0; i < 25; ++i) t.slot[i] = slots[i];
    return t;
}
// Two parallel lists: entry i of the sizes belongs to entry i of the data. The plug-in gets the
// player's own font bytes, not a copy, so it must neither change nor free them.
const tbInbuiltFonts kFonts = {
    {text::kBuiltinFaces[0].data, text::kBuiltinFaces[1].data, text::kBuiltinFaces[2].data},
    {text::kBuiltinFaces[0].size, text::kBuiltinFaces[1].size, text::kBuiltinFaces[2].size}};

const tbPluginListTable kPluginList = {&GetPluginList, &HostFreeMem, &SetPluginDisabled, &SetPluginUserWord,
                                       &GetPluginUserWord};
const tbMiscTable kMisc = {&Base64EncodeForPlugin, &Base64DecodeForPlugin, &Crc32ForPlugin, &Md5HexForPlugin};

}  // namespace

uint32_t Crc32ForPlugin(const void* data, int32_t length) {
    // The length is signed, so this test must come before the cast: -1 would become a huge size_t.
    // The answer for no data is 0xFFFFFFFF, unlike zlib's crc32 in the table above, which gives 0
    // for an empty run from a zero start.
    if (length < 1 || !data) return 0xFFFFFFFFu;
    return stdlib::dos::Crc32(data, size_t(length));
}

void Md5HexForPlugin(const void* data, uint32_t length, char* out33) {
    // No bytes, nothing written: the caller's buffer keeps what it holds.
    if (!out33 || !data || length == 0) return;
    const std::string hex = stdlib::dos::MD5Hex(data, length);
    // 33 bytes are 32 hex digits and the terminating null, so the caller's buffer needs room for
    // all of them.
    std::memcpy(out33, hex.c_str(), 33);
}

// The count is cleared first, so it reads 0 after an early return. Null data is accepted when the
// length is 0. The function is not told how large the output is: the caller provides room for the
// whole text and a null, and the count leaves the null out.
void Base64EncodeForPlugin(const void* data, uint32_t length, char* out, uint32_t* count) {
    if (count) *count = 0;
    if (!out || (!data && length)) return;
    const std::string text = stdlib::dos::Base64Encode(length ? data : "", length, false);
    std::memcpy(out, text.c_str(), text.size() + 1);
    if (count) *count = uint32_t(text.size());
}

int32_t Base64DecodeForPlugin(const char* text, uint32_t length, void* out, uint32_t* count) {
    if (count) *count = 0;
    if (!text || !out) return 0;
    std::string bytes;
    // A nonzero result means that the text could not be decoded. Decoding into a string first
    // keeps half a result out of the caller's buffer: on failure it is unchanged, the count is 0
    // and so is the answer.
    if (stdlib::dos::Base64Decode(std::string_view(text, length), &bytes)) return 0;
    // No null is added, so the count is the only sign of where the data ends. The caller provides
    // the room; four characters of Base64 hold at most three bytes.
    std::memcpy(out, bytes.data(), bytes.size());
    if (count) *count = uint32_t(bytes.size());
    return 1;
}

// The timer adapter has a switch of its own in the display code. Both are set here so that they
// open and close together; setting the flag alone would leave timers out of step with the other
// adapters.
void SetAdapterInstallAllowed(bool allowed) {
    gAdapterInstallAllowed = allowed;
    display::AllowTimerAdapter(allowed);
}
bool AdapterInstallAllowed() { return gAdapterInstallAllowed; }

// The local tables are built on the first call, and C++ makes sure that this happens once even if
// threads race for it. api comes last because it holds their addresses. Its entries are matched by
// position, so their order is fixed, while the order of the statics above it is free. The result
// has static storage: plug-ins may keep it but not free it.
const tbPluginAPI* HostAPI() {
    static const tbGfxTable gfx = MakeGfx();
    static const tbZlibTable zlib = MakeZlib();
    static const tbScriptTable script = MakeScript();
    static const tbFreeTypeTable freetype = MakeFreeType();
    static const tbJpegTable jpeg = MakeJpeg();
    static const tbPluginAPI api = {TB_HOST_VERSION, TB_HOST_REVISION, &kCRT, &kSys, &kDos, &gfx, &kAudio,
                                    &kRequester, &kFontList, &freetype, &script, &kFonts, &zlib, &jpeg,
                                    &kPluginList, &kMisc};
    return &api;
}

}  // namespace tb::plugin
