// Test plug-ins built against the public header. One source, one variant per
// build: TP_KIND selects what the plug-in offers and how it misbehaves;
// TP_MODULE is its module name. Every plug-in appends what happens to it to
// the file named by the environment variable TP_LOG.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tamberlyn/plugin.h"

// These numbers are compared with TP_KIND in #if lines. The preprocessor takes an unknown name as
// 0 and no kind uses 0, so a misspelt kind silently drops its branch instead of stopping the
// build.
#define TP_RAWIMG 1       // image loader + saver + require (version 2.5)
#define TP_PROBE 2        // command library calling the host table; logs the window icons when required
#define TP_DISPAD 3       // recording display adapter
#define TP_NOCLOSE 4      // lacks ClosePlugin
#define TP_NEWER 5        // needs host 6.1
#define TP_NOSYM 6        // display adapter without GetBitMapAttr
#define TP_BADTYPE 7      // caps 0x40000 only
#define TP_EXTONLY 8      // caps: the extension bit only
#define TP_INITFAIL 9     // InitPlugin answers 0
#define TP_BADABI 10      // an interface kind the host does not know
#define TP_PLAIN 11       // requires nothing, offers a library
#define TP_IMGEXPLICIT 12 // image loader that must be named
#define TP_BADROW 13      // image loader whose rows are shorter than its width
#define TP_SAVERLOOP 14   // saver whose enumeration never ends
#define TP_REQUESTER 15   // requester adapter installing itself
#define TP_TIMER 16       // timer adapter installing itself
#define TP_IMGNOSYM 17    // image loader whose display adapter entry points are missing
#define TP_AUDIO 18       // audio adapter writing what it pulls to a file
#define TP_MEDIA 19       // sound loader, anim loader and anim saver of their own raw formats
#define TP_VECTOR 20      // recording vector engine
#define TP_FOREIGN 21     // the media capabilities, built for the foreign interface
#define TP_OLDDRAW 22     // image loader of the old drawing plug-in (1.1) reading through the host's files
#define TP_HWDB 23        // display adapter with hardware double buffering and readable video bitmaps,
                          // and a library that hooks displays
#define TP_HIDEDISP 24    // asks, when required, for the preloaded displays to start hidden

// An entry point that answers 0.
#define TP_STUB(name) \
    TB_PLUGIN_EXPORT uintptr_t name(void) { return 0; }

namespace {

// Kept by InitPlugin for the entry points that run later and are not handed the table. The host
// owns it.
const tbPluginAPI* gApi = nullptr;
// Passed back to the host when the plug-in installs an adapter or sets its user word, so that the
// host knows which plug-in is calling.
tbPluginRecord* gRecord = nullptr;

// Opens, appends and closes on every call, so a line is in the file as soon as the call returns
// and several plug-ins can share one log. TP_LOG is read anew each time, which lets a test
// redirect a plug-in that is already loaded. Without TP_LOG nothing is written.
void Log(const char* format, ...) {
    const char* path = std::getenv("TP_LOG");
    if (!path) return;
    FILE* f = std::fopen(path, "a");
    if (!f) return;
    std::fprintf(f, "%s: ", TP_MODULE);
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fclose(f);
}

// Fetches an entry of the script table as a function of type F. The cast is unchecked, so the
// index and the signature given by the caller must match the host's table exactly.
template <typename F>
F Slot(const tbScriptTable* t, int i) {
    return reinterpret_cast<F>(t->slot[i]);
}

}  // namespace

// Fills the record that the loader then judges: the common fields first, then the capabilities of
// the built kind, which decide what entry points the host looks for. The answer is 1, except for
// the kind that fails on purpose.
TB_PLUGIN_EXPORT int32_t InitPlugin(tbPluginRecord* r, const tbPluginAPI* api, const char* path) {
    gApi = api;
    gRecord = r;
    // Logged before the record is touched, so the preset numbers are the host's own and not those
    // that TP_NEWER writes below.
    Log("init host %u.%u preset %d.%d absolute %d", api->version, api->revision, r->hostVersion, r->hostRevision,
        path && path[0] == '/' ? 1 : 0);
    // String literals live as long as the module stays loaded, so the record can point at them
    // without a copy.
    r->modulename = TP_MODULE;
    r->name = "Test plug-in " TP_MODULE;
    r->author = "Tamberlyn tests";
    r->description = "A plug-in the tests build";
    // Version 1.0 is the default; the branches for TP_RAWIMG and TP_OLDDRAW overwrite it with 2.5
    // and 1.1.
    r->version = 1;
    r->revision = 0;
#if TP_KIND == TP_RAWIMG
    r->caps = PLUGINCAPS_IMAGE | PLUGINCAPS_SAVEIMAGE | PLUGINCAPS_REQUIRE;
    r->version = 2;
    r->revision = 5;
    // Both file types are registered while InitPlugin is still running, through the api argument
    // and with the record that is just being filled.
    api->sys->AddFileType(r, PLUGINCAPS_IMAGE, "Raw image", "image/x-tbraw", "tbraw", 77, 1);
    api->sys->AddFileType(r, PLUGINCAPS_IMAGE, "Raw image, old", nullptr, "tbr", 99, 0);
#elif TP_KIND == TP_PROBE
    r->caps = PLUGINCAPS_LIBRARY | PLUGINCAPS_REQUIRE;
#elif TP_KIND == TP_DISPAD || TP_KIND == TP_NOSYM
    r->caps = PLUGINCAPS_DISPLAYADAPTER | PLUGINCAPS_REQUIRE;
#elif TP_KIND == TP_HWDB
    r->caps = PLUGINCAPS_DISPLAYADAPTER | PLUGINCAPS_REQUIRE | PLUGINCAPS_LIBRARY;
#elif TP_KIND == TP_HIDEDISP
    r->caps = PLUGINCAPS_REQUIRE;
#elif TP_KIND == TP_NEWER
    r->caps = PLUGINCAPS_LIBRARY;
    // Raises the required host above the 6.0 that the loader preset, which makes it refuse the
    // plug-in with the argument "6.1".
    r->hostVersion = 6;
    r->hostRevision = 1;
#elif TP_KIND == TP_BADTYPE
    // No known capability is set beside this bit, so the loader has nothing to load the plug-in as
    // and reports the word as 40000.
    r->caps = 0x40000;
#elif TP_KIND == TP_EXTONLY
    r->caps = PLUGINCAPS_EXTENSION;
#elif TP_KIND == TP_INITFAIL
    r->caps = PLUGINCAPS_LIBRARY;
    // Fails after the record has been filled. The loader test expects a refusal here without a
    // call of ClosePlugin.
    return 0;
#elif TP_KIND == TP_BADABI
    r->caps = PLUGINCAPS_LIBRARY;
    // The loader test expects ERR_PLUGINARCH for this value, and a ClosePlugin call because
    // InitPlugin itself succeeds.
    r->abiKind = 7;
#elif TP_KIND == TP_PLAIN || TP_KIND == TP_NOCLOSE
    r->caps = PLUGINCAPS_LIBRARY;
#elif TP_KIND == TP_IMGEXPLICIT
    // The extension bit goes with GetExtensions, whose answer for the image capability keeps this
    // loader out of the automatic list.
    r->caps = PLUGINCAPS_IMAGE | PLUGINCAPS_EXTENSION;
#elif TP_KIND == TP_BADROW
    r->caps = PLUGINCAPS_IMAGE;
#elif TP_KIND == TP_SAVERLOOP
    r->caps = PLUGINCAPS_SAVEIMAGE;
#elif TP_KIND == TP_REQUESTER
    r->caps = PLUGINCAPS_REQUESTERADAPTER | PLUGINCAPS_REQUIRE;
#elif TP_KIND == TP_TIMER
    r->caps = PLUGINCAPS_TIMERADAPTER | PLUGINCAPS_REQUIRE;
#elif TP_KIND == TP_IMGNOSYM
    // The image functions are built for this kind but the display ones are not, so the loader
    // meets a missing symbol after it has already found a complete image loader.
    r->caps = PLUGINCAPS_IMAGE | PLUGINCAPS_DISPLAYADAPTER;
#elif TP_KIND == TP_AUDIO
    r->caps = PLUGINCAPS_AUDIOADAPTER | PLUGINCAPS_REQUIRE;
#elif TP_KIND == TP_MEDIA
    r->caps = PLUGINCAPS_SOUND | PLUGINCAPS_ANIM | PLUGINCAPS_SAVEANIM | PLUGINCAPS_VIDEO | PLUGINCAPS_SAVESAMPLE;
#elif TP_KIND == TP_VECTOR
    r->caps = PLUGINCAPS_VECTOR;
#elif TP_KIND == TP_OLDDRAW
    r->caps = PLUGINCAPS_IMAGE;
    r->revision = 1;
#elif TP_KIND == TP_FOREIGN
    r->caps = PLUGINCAPS_SOUND | PLUGINCAPS_ANIM | PLUGINCAPS_SAVEANIM | PLUGINCAPS_VECTOR;
    r->abiKind = TB_ABI_FOREIGN;
#endif
    return 1;
}

#if TP_KIND != TP_NOCLOSE
// The tests search for this line to tell whether an unload or a late refusal reached the plug-in.
// TP_NOCLOSE leaves the symbol out altogether.
TB_PLUGIN_EXPORT void ClosePlugin(void) { Log("close"); }
#endif

// Exported by every kind, but its answer is nonzero just for images. The log line carries the
// capability word, so "extensions 4" shows that the host asked about images.
TB_PLUGIN_EXPORT uint32_t GetExtensions(uint32_t capability, uint32_t) {
    Log("extensions %u", capability);
    return capability == PLUGINCAPS_IMAGE ? TB_EXT_EXPLICIT_ONLY : 0;
}

// ---------------------------------------------------------------- image loader
#if TP_KIND == TP_RAWIMG || TP_KIND == TP_IMGEXPLICIT || TP_KIND == TP_BADROW || TP_KIND == TP_IMGNOSYM
// "TBRAW1\n", u32 width, u32 height, u32 has-alpha, then width x height ARGB words.
namespace {
// What LoadImage hands to the host as an opaque object. It owns the separately allocated pixels,
// and FreeImage releases both.
struct RawImage {
    uint32_t width, height, alpha;
    uint32_t* pixels;
};
// Reads 7 + 12 = 19 bytes and leaves the file at the first pixel, where LoadImage goes on reading.
// The results are written only when the whole header is good.
bool ReadHeader(FILE* f, uint32_t* w, uint32_t* h, uint32_t* a) {
    char magic[7];
    if (std::fread(magic, 1, 7, f) != 7 || std::memcmp(magic, "TBRAW1\n", 7) != 0) return false;
    uint32_t words[3];
    if (std::fread(words, 4, 3, f) != 3) return false;
    // Zero sizes are refused and each side is limited to 4096, so the pixel buffer is at most 4096
    // x 4096 x 4 bytes, or 64 MiB.
    if (words[0] == 0 || words[1] == 0 || words[0] > 4096 || words[1] > 4096) return false;
    *w = words[0];
    *h = words[1];
    *a = words[2];
    return true;
}
// Raised by a successful LoadImage and lowered by FreeImage, which logs it: "free live 0" means
// that no image is left over.
int gLiveImages = 0;
}  // namespace

// Judges by the header alone. A file with a good header but too few pixels is accepted here and
// fails later in LoadImage.
TB_PLUGIN_EXPORT int32_t IsImage(const char* file, tbImageInfo* info) {
    FILE* f = std::fopen(file, "rb");
    if (!f) return 0;
    uint32_t w, h, a;
    const bool ok = ReadHeader(f, &w, &h, &a);
    std::fclose(f);
    if (!ok) return 0;
    info->width = w;
    info->height = h;
    info->hasAlpha = a;
    return 1;
}

TB_PLUGIN_EXPORT void* LoadImage(const char* file, tbImageInfo* info) {
    // Logs just the last part of the path, so that the expected text does not depend on the test's
    // temporary folder. The requested size is logged but not applied.
    Log("load %s requested %ux%u", std::strrchr(file, '/') ? std::strrchr(file, '/') + 1 : file,
        info->requestedWidth, info->requestedHeight);
    FILE* f = std::fopen(file, "rb");
    if (!f) return nullptr;
    RawImage* img = static_cast<RawImage*>(std::calloc(1, sizeof(RawImage)));
    if (!ReadHeader(f, &img->width, &img->height, &img->alpha)) {
        std::fclose(f);
        std::free(img);
        return nullptr;
    }
    img->pixels = static_cast<uint32_t*>(std::malloc(size_t(img->width) * img->height * 4));
    const size_t n = std::fread(img->pixels, 4, size_t(img->width) * img->height, f);
    std::fclose(f);
    // A short file gives back both allocations and null. The live count has not been raised yet,
    // so it stays right.
    if (n != size_t(img->width) * img->height) {
        std::free(img->pixels);
        std::free(img);
        return nullptr;
    }
    ++gLiveImages;
    return img;
}

// Returns the object's own buffer, not a copy: the pixels stay valid until FreeImage and must not
// be freed separately.
TB_PLUGIN_EXPORT uint32_t* GetImage(void* object, tbImageInfo* info) {
    RawImage* img = static_cast<RawImage*>(object);
    info->width = img->width;
    info->height = img->height;
#if TP_KIND == TP_BADROW
    // A width of 10 is reported with rows of 5 pixels, the contradiction that this kind exists to
    // show to the host.
    info->rowLength = img->width / 2;
#else
    info->rowLength = img->width;
#endif
    info->hasAlpha = img->alpha;
    return img->pixels;
}

TB_PLUGIN_EXPORT void FreeImage(void* object) {
    RawImage* img = static_cast<RawImage*>(object);
    std::free(img->pixels);
    std::free(img);
    // Lowers the count before printing it, so the number is that of the images still alive.
    Log("free live %d", --gLiveImages);
}

TB_PLUGIN_EXPORT int32_t TransformImage(void*, const double*, int32_t, int32_t) { return 0; }
#endif

#if TP_KIND == TP_OLDDRAW
// Reads the first four bytes of the file through the host's open slot and
// makes a 1 x 1 image of them.
namespace {
// The one pixel that every load shares. A second load overwrites it, and since it is static
// FreeImage has nothing to release.
uint32_t gOldPixel = 0;
}  // namespace
// Recognises no file, so LoadImage below runs only if the host calls it in spite of this answer.
TB_PLUGIN_EXPORT int32_t IsImage(const char*, tbImageInfo*) { return 0; }
TB_PLUGIN_EXPORT void* LoadImage(const char* file, tbImageInfo*) {
    Log("oldload %s", file);
    // The three slots are picked by position: 0 opens, 3 reads and 1 closes. The casts are
    // unchecked, so these positions and signatures must agree with the host's table.
    auto open = reinterpret_cast<void* (*)(const char*, uint32_t)>(gApi->dos->slot[0]);
    auto read = reinterpret_cast<size_t (*)(void*, void*, size_t)>(gApi->dos->slot[3]);
    auto close = reinterpret_cast<int32_t (*)(void*)>(gApi->dos->slot[1]);
    void* fh = open(file, 0);
    if (!fh) {
        Log("oldopen failed");
        return nullptr;
    }
    char bytes[4] = {};
    const size_t n = read(fh, bytes, 4);
    close(fh);
    // The buffer has no terminating zero after a full read, so the precision of 4 bounds the
    // print. It starts out zeroed, so a short read prints just what came.
    Log("oldread %zu %.4s", n, bytes);
    // Checked after the close, so the host's file handle is given back on this path too.
    if (n != 4) return nullptr;
    std::memcpy(&gOldPixel, bytes, 4);
    return &gOldPixel;
}
TB_PLUGIN_EXPORT uint32_t* GetImage(void* object, tbImageInfo* info) {
    info->width = info->height = info->rowLength = 1;
    info->hasAlpha = 0;
    // The object is the pixel's own address, as LoadImage returned it.
    return static_cast<uint32_t*>(object);
}
TB_PLUGIN_EXPORT void FreeImage(void*) {}
TB_PLUGIN_EXPORT int32_t TransformImage(void*, const double*, int32_t, int32_t) { return 0; }
#endif

// ---------------------------------------------------------------- image saver
#if TP_KIND == TP_RAWIMG || TP_KIND == TP_SAVERLOOP
#if TP_KIND == TP_RAWIMG
namespace {
// Remembers between calls which format comes next.
int gSaverIndex = 0;
}
#endif
// The host calls again for as long as the returned flags say that more formats follow, getting one
// format per call.
TB_PLUGIN_EXPORT void RegisterImageSaver(tbSaverFormat* entry) {
#if TP_KIND == TP_SAVERLOOP
    // The flag is set on every call with the same entry, so a loop that trusts the flag alone
    // would not end.
    entry->flags = TB_SAVER_MORE_IMAGE;
    entry->id = 500;
    entry->name = "again";
#else
    static const char* const names[] = {"raw", "rawbig", "rawsmall"};
    const int i = gSaverIndex;
    entry->id = uint32_t(200 + i);
    entry->name = names[i];
    // For i = 0, 1, 2 the ids are 200, 201, 202. The first two carry the flag for more, the last
    // does not.
    entry->flags = (i < 2 ? TB_SAVER_MORE_IMAGE : 0) | 1;  // takes ARGB
    // Goes back to 0 after the last format, so that a later enumeration starts with "raw" again.
    gSaverIndex = i < 2 ? i + 1 : 0;
#endif
}
// Writes the layout that ReadHeader and LoadImage accept, so a saved picture can be loaded by the
// same plug-in. The format is logged, but the pixel words go out as they come.
TB_PLUGIN_EXPORT int32_t SaveImage(const char* file, const tbSaveImageBlock* block, int32_t) {
    FILE* f = std::fopen(file, "wb");
    if (!f) return 0;
    // The third word marks the file as having alpha, whatever the picture holds.
    const uint32_t words[3] = {block->width, block->height, 1};
    std::fwrite("TBRAW1\n", 1, 7, f);
    std::fwrite(words, 4, 3, f);
    // Goes row by row because bytesPerRow may exceed the visible pixels: with a width of 3 and 16
    // bytes per row, 12 bytes are written from offsets 0, 16, 32 and so on.
    for (uint32_t y = 0; y < block->height; ++y)
        std::fwrite(static_cast<const char*>(block->pixels) + size_t(y) * block->bytesPerRow, 4, block->width, f);
    std::fclose(f);
    Log("saved %ux%u format %u", block->width, block->height, block->format);
    return 1;
}
#endif

// ---------------------------------------------------------------- require
#if TP_KIND == TP_RAWIMG || TP_KIND == TP_PROBE || TP_KIND == TP_DISPAD || TP_KIND == TP_NOSYM || \
    TP_KIND == TP_REQUESTER || TP_KIND == TP_TIMER || TP_KIND == TP_AUDIO || TP_KIND == TP_HWDB || TP_KIND == TP_HIDEDISP
TB_PLUGIN_EXPORT uint32_t RequirePlugin(tbScriptState*, int32_t version, int32_t revision, uint32_t,
                                        const tbTag* tags) {
    // Common part of all kinds that can be required: the user tags are collected into one log
    // line, then the branch for the kind installs its adapter or answers 0.
    int users = 0;
    char names[256] = "";
    // A tag of 0 ends the list, and a null list is accepted as empty.
    for (const tbTag* t = tags; t && t->tag; ++t) {
        if (t->tag == TB_REQUIRE_USERTAGS)
            for (const tbUserTag* u = reinterpret_cast<const tbUserTag*>(t->value); u; u = u->next) {
                ++users;
                // The limit passed to strncat is the room left less the terminator, so a long tag
                // list is cut short instead of running past the 256 bytes.
                std::strncat(names, " ", sizeof names - std::strlen(names) - 1);
                std::strncat(names, u->name, sizeof names - std::strlen(names) - 1);
                std::strncat(names, "=", sizeof names - std::strlen(names) - 1);
                char value[64];
                // A tag with a string is printed as text, otherwise as a number in %g form, so 3.5
                // stays "3.5" and true arrives as "1".
                if (u->stringValue) std::snprintf(value, sizeof value, "%s", u->stringValue);
                else std::snprintf(value, sizeof value, "%g", u->numberValue);
                std::strncat(names, value, sizeof names - std::strlen(names) - 1);
            }
    }
    // The start-up tests compare this text: two tags give "require 0.0 users 2 a=1 b=two words".
    // The names already begin with a space, hence none before %s.
    Log("require %d.%d users %d%s", version, revision, users, names);
#if TP_KIND == TP_PROBE
    // The window icons as a plug-in gets them: size, flags and first pixel of each.
    char icons[1024] = "";
    tbIconImage* list = gApi->gfx->GetIconList();
    for (const tbIconImage* i = list; i; i = i->next) {
        char one[64];
        // The first pixel tells whether alpha survived: half-transparent blue shows as 800000ff,
        // an opaque colour begins with ff. An icon without pixels shows eight zeros.
        std::snprintf(one, sizeof one, " %dx%d/%u/%08x", i->width, i->height, i->flags, i->pixels ? i->pixels[0] : 0u);
        std::strncat(icons, one, sizeof icons - std::strlen(icons) - 1);
    }
    // The list was handed out by the host and goes back to it, but only after the loop has copied
    // what it needs into the text.
    gApi->gfx->FreeIconList(list);
    Log("icons%s", icons);
#endif
#if TP_KIND == TP_DISPAD
    const tbTag adapterTags[] = {{1, 10}, {2, 0}, {3, 1}, {0, 0}};
    // Video bitmaps (16) and a software fallback when refused (4).
    const uint32_t err = gApi->gfx->SetDisplayAdapter(gRecord, 16 | 4, adapterTags);
    Log("setdisplayadapter %u", err);
    // The host's answer becomes the result of RequirePlugin, so a refused installation is also
    // reported to whoever required the plug-in.
    return err;
#elif TP_KIND == TP_HWDB
    // Video bitmaps (16) bound to a display (2), a software fallback when
    // refused (4) and hardware double buffering (0x40).
    const tbTag adapterTags[] = {{1, 10}, {0, 0}};
    // The four flags together make 0x56. An adapter installed without the 2 or the 0x40 would not
    // exercise display-bound bitmaps or hardware buffering.
    const uint32_t err = gApi->gfx->SetDisplayAdapter(gRecord, 16 | 4 | 2 | 0x40, adapterTags);
    Log("setdisplayadapter %u", err);
    return err;
#elif TP_KIND == TP_HIDEDISP
    // The value of the result tag is the address of a word that belongs to the caller. Without
    // that tag in the list nothing is written.
    for (const tbTag* t = tags; t && t->tag; ++t)
        if (t->tag == TB_REQUIRE_RESULT) *reinterpret_cast<uint32_t*>(t->value) = 1;
    return 0;
#elif TP_KIND == TP_REQUESTER
    // Every kind of requester.
    const uint32_t err = gApi->requester->SetRequesterAdapter(gRecord, 2 | 4 | 8 | 16 | 32 | 64 | 128);
    Log("setrequesteradapter %u", err);
    return err;
#elif TP_KIND == TP_TIMER
    const uint32_t err = gApi->sys->SetTimerAdapter(gRecord, 0);
    Log("settimeradapter %u", err);
    return err;
#elif TP_KIND == TP_AUDIO
    // The buffer size and channel count are sent as tags and read back from the record below, so
    // the log shows what the host took over and not merely what was asked.
    const tbTag adapterTags[] = {{TB_AUDIOADAPTER_BUFFERSIZE, 1024}, {TB_AUDIOADAPTER_CHANNELS, 4}, {0, 0}};
    const uint32_t err = gApi->audio->SetAudioAdapter(gRecord, 0, adapterTags);
    Log("setaudioadapter %u buffer %u channels %u flags %u", err, gRecord->audioBufferSize, gRecord->audioParameter,
        gRecord->audioAdapterFlags);
    return err;
#else
    return 0;
#endif
}
#endif

// ---------------------------------------------------------------- command library
#if TP_KIND == TP_PROBE || TP_KIND == TP_PLAIN || TP_KIND == TP_NEWER || TP_KIND == TP_INITFAIL || \
    TP_KIND == TP_BADABI || TP_KIND == TP_NOCLOSE
namespace {

// Pushes one text result.
uint32_t PushText(tbScriptState* L, const char* text) {
    // Returns the number of results, so a command or hook can end with a call of this function.
    Slot<void (*)(tbScriptState*, const char*)>(gApi->script, TB_VM_PUSHSTRING)(L, text);
    return 1;
}

// One line with the answers of the host's checksum and encoding slots.
uint32_t ProbeHost(tbScriptState* L) {
    char line[512];
    // Filled beforehand so that a slot which writes nothing, for instance for the empty input,
    // shows up as "untouched" in the line.
    char md5abc[33] = "untouched", md5none[33] = "untouched";
    gApi->misc->Md5Hex("abc", 3, md5abc);
    gApi->misc->Md5Hex("", 0, md5none);
    char b64[16];
    uint32_t b64count = 0;
    // Four bytes encode to eight characters, YWJjZA==. The buffer is later printed with %s, so the
    // host has to end the text with a zero.
    gApi->misc->Base64Encode("abcd", 4, b64, &b64count);
    char decoded[16] = {};
    uint32_t decodedCount = 0;
    const int32_t ok = gApi->misc->Base64Decode("YWJjZA==", 8, decoded, &decodedCount);
    uint32_t badCount = 0;
    // "!" is not a Base64 character, so this call probes the refusal. It gets the second half of
    // the buffer, so that anything it writes leaves the first result alone.
    const int32_t bad = gApi->misc->Base64Decode("Y!", 2, decoded + 8, &badCount);
    // The last byte lies outside ASCII. It is printed in hexadecimal and apart from the three
    // letters, so the line shows exactly what the host did with it.
    char upper[] = "abc\xe9";
    gApi->crt->StrToUpperInPlace(upper);
    char* utf8 = gApi->sys->ConvertTextEncoding("\xe9", 0, 1);
    char* same = gApi->sys->ConvertTextEncoding("x", 1, 1);
    // The start-up test searches for the beginning of this line up to the first MD5 value, so the
    // order and form of those fields must stay.
    std::snprintf(line, sizeof line,
                  "api %u.%u crc %08x crc0 %08x md5 %s md5-0 %s b64 %s/%u dec %d:%s/%u bad %d upper %.3s%02x utf8 %02x%02x "
                  "same %s icmp %d",
                  gApi->version, gApi->revision, gApi->misc->Crc32("abc", 3), gApi->misc->Crc32("", 0), md5abc,
                  md5none, b64, b64count, ok, decoded, decodedCount, bad,
                  upper, uint8_t(upper[3]), utf8 ? uint8_t(utf8[0]) : 0, utf8 ? uint8_t(utf8[1]) : 0,
                  same ? "text" : "null", gApi->crt->StrICmp("ABC", "abc"));
    // Given back only now because the format call above still reads its bytes.
    gApi->sys->FreeConvertedText(utf8);
    return PushText(L, line);
}

// The plug-in list as the host table sees it, and the user word.
uint32_t ProbeList(tbScriptState* L) {
    // Walks the list that the host hands out and joins the module names with spaces. The buffer
    // holds 512 bytes, and longer lists are cut.
    char line[512] = "";
    tbPluginListEntry* list = gApi->pluginList->GetPluginList();
    for (tbPluginListEntry* e = list; e; e = e->next) {
        std::strncat(line, e->record->modulename, sizeof line - std::strlen(line) - 1);
        std::strncat(line, " ", sizeof line - std::strlen(line) - 1);
    }
    // The names have been copied by now; the entries must not be touched after this.
    gApi->pluginList->FreePluginList(list);
    // Writes the user word and reads it back for the text, so a working pair of slots yields "word
    // 1234".
    gApi->pluginList->SetPluginUserWord(gRecord, 1234);
    char word[32];
    std::snprintf(word, sizeof word, "word %lu", static_cast<unsigned long>(gApi->pluginList->GetPluginUserWord(gRecord)));
    std::strncat(line, word, sizeof line - std::strlen(line) - 1);
    return PushText(L, line);
}

// The hook made last, kept so that a later ProbeHook call can disable or remove it. Each mode that
// makes a hook overwrites it, so a script should remove the old one with mode 4 first.
tbCommandHook* gHook = nullptr;
// Set by mode 0 alone, as the second hook on the same command.
tbCommandHook* gSecond = nullptr;

// Answers with the text in its user data and does not call the function it was given, so the
// script can see which hook ran.
uint32_t HookAnswer(tbCommandHook*, tbScriptState* L, tbCommandFunc, void* user) {
    return PushText(L, static_cast<const char*>(user));
}
// A hook whose function raises: when the error function takes the error the
// raise returns here and the hook gives its own result.
uint32_t HookRaise(tbCommandHook*, tbScriptState* L, tbCommandFunc, void*) {
    Log("hook raising");
    // If no error function takes the error, control does not come back from this call, and neither
    // the line logged below nor the result "recovered" appears.
    Slot<void (*)(tbScriptState*, uint32_t)>(gApi->script, TB_VM_RAISEERROR)(L, 1055);
    Log("raise returned");
    return PushText(L, "recovered");
}
// Takes the error unless the hook's user data says to decline it.
uint32_t HookError(tbCommandHook*, tbScriptState*, uint32_t code, void* decline) {
    Log("hook error %u", code);
    // Just the pointer's presence counts: mode 5 passes the text "decline", but any non-null value
    // would do.
    return decline ? 0 : 1;
}
// A hook that claims results it never pushed.
uint32_t HookBogus(tbCommandHook*, tbScriptState*, tbCommandFunc, void*) { return 999; }

// ProbeHook(command, mode): mode 0 two hooks answering "first" and "second",
// 1 disables the first, 2 a raising hook whose error function takes the
// error, 3 a raising hook without one, 4 removes every hook, 5 a raising
// hook whose error function declines the error, 6 a hook claiming 999
// results.
uint32_t ProbeHook(tbScriptState* L) {
    // Takes the script's first argument as a native command function, the key by which the hooks
    // below are attached.
    auto fn = Slot<tbCommandFunc (*)(tbScriptState*, int)>(gApi->script, 17)(L, 1);
    const int mode = int(Slot<double (*)(tbScriptState*, int)>(gApi->script, TB_VM_CHECKNUMBER)(L, 2));
    switch (mode) {
    case 0:
        // User data is an untyped, non-const pointer, hence the cast. HookAnswer only reads the
        // text.
        gHook = gApi->sys->AddCommandHook(L, nullptr, HookAnswer, nullptr, const_cast<char*>("first"));
        gSecond = gApi->sys->AddCommandHook(L, nullptr, HookAnswer, nullptr, const_cast<char*>("second"));
        gApi->sys->AddHookedCommand(gHook, fn);
        // The same command is added to the same hook twice, to try what the host does with a
        // duplicate.
        gApi->sys->AddHookedCommand(gHook, fn);
        gApi->sys->AddHookedCommand(gSecond, fn);
        break;
    case 1:
        gApi->sys->SetCommandHookDisabled(gHook, 1);
        break;
    case 2:
    case 3:
    case 5:
        // The three modes share HookRaise and differ in who handles the error: mode 2 has an error
        // function that takes it, mode 3 has none, and in mode 5 the non-null user data makes it
        // decline.
        gHook = gApi->sys->AddCommandHook(L, nullptr, HookRaise, mode == 3 ? nullptr : HookError,
                                          mode == 5 ? const_cast<char*>("decline") : nullptr);
        gApi->sys->AddHookedCommand(gHook, fn);
        break;
    case 6:
        gHook = gApi->sys->AddCommandHook(L, nullptr, HookBogus, nullptr, nullptr);
        gApi->sys->AddHookedCommand(gHook, fn);
        break;
    case 4:
        gApi->sys->RemoveCommandHook(gHook);
        // The second hook exists only after mode 0, so it is tested first.
        if (gSecond) gApi->sys->RemoveCommandHook(gSecond);
        // Forgets both hooks, so that a later mode 4 does not remove the second one twice.
        gHook = gSecond = nullptr;
        break;
    }
    return 0;
}

// ProbeCount(count, pushes): pushes that many texts and answers count as
// its result word, whatever it is.
uint32_t ProbeCount(tbScriptState* L) {
    // The count claimed and the count pushed are independent: ProbeCount(3, 1) leaves one text and
    // claims three results, so the host has to cope with the difference.
    const double count = Slot<double (*)(tbScriptState*, int)>(gApi->script, TB_VM_CHECKNUMBER)(L, 1);
    const int pushes = int(Slot<double (*)(tbScriptState*, int)>(gApi->script, TB_VM_CHECKNUMBER)(L, 2));
    for (int i = 0; i < pushes; ++i) PushText(L, "pushed");
    return uint32_t(count);
}

// ProbeMake(): ProbeCount as a closure made at run time through the host
// table's PushCClosure (slot 25).
uint32_t ProbeMake(tbScriptState* L) {
    constexpr int kPushCClosure = 25;
    // The closure stays on the script's stack as the one result, which the script can then call
    // like ProbeCount itself.
    Slot<void (*)(tbScriptState*, uint32_t (*)(tbScriptState*), int)>(gApi->script, kPushCClosure)(L, ProbeCount, 0);
    return 1;
}

// The pair of nulls ends the table; new commands go in front of it.
const tbCommandEntry kCommands[] = {{"ProbeHost", ProbeHost},   {"ProbeList", ProbeList},
                                    {"ProbeHook", ProbeHook},   {"ProbeCount", ProbeCount},
                                    {"ProbeMake", ProbeMake},   {nullptr, nullptr}};
const tbConstantEntry kConstants[] = {{"PROBE_ANSWER", nullptr, 42}, {nullptr, nullptr, 0}};

}  // namespace

// The TP_PROBE build names a table for its commands, the other kinds that share this code give
// none.
TB_PLUGIN_EXPORT const char* GetBaseTable(void) { return TP_KIND == TP_PROBE ? "probe" : nullptr; }
TB_PLUGIN_EXPORT const tbCommandEntry* GetCommands(void) { return kCommands; }
TB_PLUGIN_EXPORT const tbConstantEntry* GetConstants(void) { return kConstants; }
TB_PLUGIN_EXPORT uint32_t InitLibrary(tbScriptState*) {
    Log("initlibrary");
    return 0;
}
// The start-up test expects this line before the one from ClosePlugin: the library is released
// while the plug-in is still open.
TB_PLUGIN_EXPORT void FreeLibrary(tbScriptState*) { Log("freelibrary"); }
#endif

// ---------------------------------------------------------------- display adapter
#if TP_KIND == TP_DISPAD || TP_KIND == TP_NOSYM || TP_KIND == TP_HWDB
// The entry points every test display adapter answers with 0.
TP_STUB(HandleEvents)
TP_STUB(WaitEvents)
TP_STUB(ForceEventLoopIteration)
TP_STUB(Sleep)
TP_STUB(VWait)
TP_STUB(DetermineBorderSizes)
TP_STUB(ChangeBufferSize)
TP_STUB(ShowHideDisplay)
TP_STUB(SetDisplayTitle)
TP_STUB(ActivateDisplay)
TP_STUB(SetDisplayAttributes)
TP_STUB(CreatePointer)
TP_STUB(FreePointer)
TP_STUB(SetPointer)
TP_STUB(ShowHidePointer)
TP_STUB(MovePointer)
TP_STUB(GetMousePos)
TP_STUB(GetQualifiers)
TP_STUB(BltBitMap)
TP_STUB(WritePixel)
TP_STUB(Line)
TP_STUB(GetMonitorInfo)
TP_STUB(FreeMonitorInfo)
TP_STUB(GrabScreenPixels)
TP_STUB(FreeGrabScreenPixels)
TP_STUB(Cls)
TP_STUB(DoVideoBitMapMethod)
TP_STUB(AllocBitMap)
TP_STUB(FreeBitMap)
TP_STUB(LockBitMap)
TP_STUB(UnLockBitMap)
#endif

#if TP_KIND == TP_DISPAD || TP_KIND == TP_NOSYM
// Windows are recorded: open gives a handle, close is logged.
TB_PLUGIN_EXPORT void* OpenDisplay(const char* title, int32_t, int32_t, int32_t w, int32_t h, uint32_t,
                                   const tbTag*) {
    // A null title is replaced by an empty text, since printing a null string with %s is
    // undefined.
    Log("opendisplay %s %dx%d", title ? title : "", w, h);
    // The address of a static serves as the handle: it is not null and needs no release. Every
    // window gets the same one, so calls cannot be told apart by window.
    static int window;
    return &window;
}
TB_PLUGIN_EXPORT uint32_t CloseDisplay(void*) {
    Log("closedisplay");
    return 0;
}
// Sizing a window to a width of 13, or filling 13 pixels wide, fails with
// ERR_WINDOW (1010).
TB_PLUGIN_EXPORT uint32_t SizeMoveDisplay(void*, int32_t x, int32_t y, int32_t w, int32_t h) {
    Log("sizemovedisplay %d,%d %dx%d", x, y, w, h);
    return w == 13 ? 1010 : 0;
}
TB_PLUGIN_EXPORT uint32_t RectFill(void*, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t) {
    Log("rectfill %d,%d %dx%d", x, y, w, h);
    return w == 13 ? 1010 : 0;
}
// A stub's 0 also serves where a pointer is expected and then reads as null, so this adapter
// offers no pixels for reading back.
TP_STUB(BeginDoubleBuffer)
TP_STUB(EndDoubleBuffer)
TP_STUB(Flip)
TP_STUB(ReadVideoPixels)
TP_STUB(FreeVideoPixels)
#if TP_KIND == TP_DISPAD
TP_STUB(GetBitMapAttr)
#endif

// The recording part: video bitmaps remember the first pixel they were given.
// A width of 13 is refused, so that the host's fallback shows.
TB_PLUGIN_EXPORT void* AllocVideoBitMap(int32_t w, int32_t h, uint32_t flags, uintptr_t* extra, const tbTag* tags) {
    // Tag 1 carries the address of the source pixels. Without it the log shows 00000000 as the
    // first pixel.
    const uint32_t* pixels = nullptr;
    for (const tbTag* t = tags; t && t->tag; ++t)
        if (t->tag == 1) pixels = reinterpret_cast<const uint32_t*>(t->value);
    Log("allocvideobitmap %dx%d flags %u first %08x", w, h, flags, pixels ? pixels[0] : 0u);
    // Refused after the log line, so a test can see that the host asked before it fell back.
    if (w == 13) return nullptr;
    if (extra) *extra = 7;
    // The block is just something unique to point at: no pixels are kept, and FreeVideoBitMap
    // releases it.
    return std::calloc(1, 64);
}
TB_PLUGIN_EXPORT void FreeVideoBitMap(void* store) {
    Log("freevideobitmap");
    std::free(store);
}
#endif

// ---------------------------------------------------------------- hardware double buffering
#if TP_KIND == TP_HWDB
// Every window call is logged. Video bitmaps keep their ARGB pixels, so
// that reading them back shows what they were made of.
namespace {
// The object behind a video bitmap handle. It owns its pixels, which are kept as ARGB without
// padding between rows.
struct VideoStore {
    int32_t width, height;
    uint32_t alpha;
    uint32_t* pixels;
};
// Raised by OpenDisplay, lowered by CloseDisplay and logged by FreeLibrary, which shows how many
// windows were still open at that point.
int gOpenWindows = 0;
// The pixel format ReadVideoPixels answers in (TpReadFormat): 10 ARGB32,
// 11 BGRA32, 12 RGBA32 or 13 ABGR32.
uint32_t gReadFormat = 10;
// Reorders one ARGB word into the chosen read-back format. From 0x80112233, format 11 gives
// 0x33221180, format 12 gives 0x11223380 and format 13 gives 0x80332211.
uint32_t InReadFormat(uint32_t argb) {
    const uint32_t a = argb >> 24, r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
    switch (gReadFormat) {
    case 11: return b << 24 | g << 16 | r << 8 | a;
    case 12: return r << 24 | g << 16 | b << 8 | a;
    case 13: return a << 24 | b << 16 | g << 8 | r;
    default: return argb;
    }
}
}  // namespace
TB_PLUGIN_EXPORT void* OpenDisplay(const char* title, int32_t, int32_t, int32_t w, int32_t h, uint32_t,
                                   const tbTag*) {
    Log("opendisplay %s %dx%d", title ? title : "", w, h);
    ++gOpenWindows;
    // The first word of this block is the double-buffer state that BeginDoubleBuffer,
    // EndDoubleBuffer and Flip read, so it has to start at zero.
    return std::calloc(1, 16);
}
TB_PLUGIN_EXPORT uint32_t CloseDisplay(void* window) {
    Log("closedisplay");
    --gOpenWindows;
    std::free(window);
    return 0;
}
TP_STUB(SizeMoveDisplay)
TB_PLUGIN_EXPORT uint32_t RectFill(void*, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    // The top byte of the colour is masked away, so the six digits do not depend on alpha.
    Log("rectfill %d,%d %dx%d %06x", x, y, w, h, colour & 0xFFFFFF);
    return 0;
}
// Beginning twice without an end in between answers ERR_WRONGUSAGE (1055).
TB_PLUGIN_EXPORT uint32_t BeginDoubleBuffer(void* window, uint32_t) {
    uint32_t* state = static_cast<uint32_t*>(window);
    // Shows the state before the change: 0 for a proper begin, 1 when the previous one was not
    // ended.
    Log("begindoublebuffer %u", *state);
    if (*state) return 1055;
    *state = 1;
    return 0;
}
TB_PLUGIN_EXPORT uint32_t EndDoubleBuffer(void* window, uint32_t) {
    uint32_t* state = static_cast<uint32_t*>(window);
    // Ending without a begin is not refused, but it shows in the log as state 0.
    Log("enddoublebuffer %u", *state);
    *state = 0;
    return 0;
}
TB_PLUGIN_EXPORT uint32_t Flip(void* window, const tbTag* tags) {
    // A value the host is not expected to send, so that a missing sync tag can be told from one
    // that holds 0 or 1.
    uintptr_t sync = 99;
    for (const tbTag* t = tags; t && t->tag; ++t)
        if (t->tag == 1) sync = t->value;
    // The first number is the buffer state, so a flip between begin and end logs 1 and one after
    // the end logs 0.
    Log("flip %u sync %lu", *static_cast<uint32_t*>(window), static_cast<unsigned long>(sync));
    return 0;
}
// Tag 1 holds ARGB pixels, or (flag 2) the store of another video bitmap.
TB_PLUGIN_EXPORT void* AllocVideoBitMap(int32_t w, int32_t h, uint32_t flags, uintptr_t* extra, const tbTag* tags) {
    const void* source = nullptr;
    for (const tbTag* t = tags; t && t->tag; ++t)
        if (t->tag == 1) source = reinterpret_cast<const void*>(t->value);
    VideoStore* v = static_cast<VideoStore*>(std::calloc(1, sizeof(VideoStore)));
    v->width = w;
    v->height = h;
    // Zeroed memory makes a bitmap without a source transparent black, and it covers what a
    // smaller source leaves empty.
    v->pixels = static_cast<uint32_t*>(std::calloc(size_t(w) * size_t(h), 4));
    if (source && (flags & 2)) {
        const VideoStore* from = static_cast<const VideoStore*>(source);
        // Copies just the area that both bitmaps have. For a 4 x 4 bitmap made from one of 2 x 8,
        // that is 2 columns of 4 rows, and the rest stays 0.
        for (int32_t y = 0; y < h && y < from->height; ++y)
            for (int32_t x = 0; x < w && x < from->width; ++x)
                v->pixels[size_t(y) * size_t(w) + size_t(x)] = from->pixels[size_t(y) * size_t(from->width) + size_t(x)];
        v->alpha = from->alpha;
    } else if (source) {
        // The source must hold w x h words without gaps between rows, since no row length comes
        // with it.
        std::memcpy(v->pixels, source, size_t(w) * size_t(h) * 4);
        v->alpha = flags & 1;
    }
    Log("allocvideobitmap %dx%d flags %u first %08x", w, h, flags, v->pixels[0]);
    // Tells the host through the extra word whether the bitmap has alpha, taken from flag 1 or
    // from the source bitmap.
    if (extra) *extra = v->alpha;
    return v;
}
TB_PLUGIN_EXPORT void FreeVideoBitMap(void* store) {
    VideoStore* v = static_cast<VideoStore*>(store);
    std::free(v->pixels);
    std::free(v);
}
// A copy of the pixels, in the format TpReadFormat chose (ARGB32 unless it
// was called), with their alpha when they had it.
TB_PLUGIN_EXPORT void* ReadVideoPixels(void* store, const tbTag* tags) {
    const VideoStore* v = static_cast<const VideoStore*>(store);
    // Here the tags carry addresses to write to: tag 1 receives the alpha mark and tag 2 the pixel
    // format of the data returned.
    for (const tbTag* t = tags; t && t->tag; ++t) {
        if (t->tag == 1) *reinterpret_cast<uint32_t*>(t->value) = v->alpha;
        if (t->tag == 2) *reinterpret_cast<uint32_t*>(t->value) = gReadFormat;
    }
    Log("readvideopixels %dx%d", v->width, v->height);
    const size_t count = size_t(v->width) * size_t(v->height);
    uint32_t* copy = static_cast<uint32_t*>(std::malloc(count * 4));
    // The conversion affects the copy alone; the store stays ARGB, so a later read can use another
    // format. The caller owns the copy until FreeVideoPixels.
    for (size_t i = 0; i < count; ++i) copy[i] = InReadFormat(v->pixels[i]);
    return copy;
}
TB_PLUGIN_EXPORT void FreeVideoPixels(void* pixels) {
    Log("freevideopixels");
    std::free(pixels);
}
TP_STUB(GetBitMapAttr)

// The library: hooks on displays that count the messages they get.
namespace {
// One registered hook with its tallies. Its address is the hook's user data, so an entry must not
// move while the hook exists, which is why gHooks is a fixed array.
struct CountingHook {
    tbDisplayHook* hook;
    // Indexed by message number, 0 to 5. TpHookCounts leaves out number 2.
    int counts[6];
};
CountingHook gHooks[4];
int gHookCount = 0;

void CountMessage(tbDisplayHook*, uint32_t message, const void*, void* user) {
    CountingHook* h = static_cast<CountingHook*>(user);
    // Message numbers from 6 up are ignored, which keeps the index inside the array.
    if (message < 6) ++h->counts[message];
}
double Number(tbScriptState* L, int index) {
    return Slot<double (*)(tbScriptState*, int)>(gApi->script, TB_VM_CHECKNUMBER)(L, index);
}
void PushNumber(tbScriptState* L, double value) {
    Slot<void (*)(tbScriptState*, double)>(gApi->script, TB_VM_PUSHNUMBER)(L, value);
}
// TpAddHook(display) -> the hook's number from 1, or 0 when the display
// takes none.
uint32_t TpAddHook(tbScriptState* L) {
    const tbObjectID id = {int32_t(Number(L, 1)), nullptr};
    // All four places are taken: answers 1055 before an entry past the end could be used.
    if (gHookCount == 4) return 1055;
    CountingHook& h = gHooks[gHookCount];
    // Clears the tallies that a removed hook may have left in this place.
    h = CountingHook{};
    const tbTag tags[] = {{3, 1}, {0, 0}};
    h.hook = gApi->gfx->AddDisplayHook(&id, CountMessage, &h, tags, 0);
    // The count goes up only when the host made a hook, so a refused attempt leaves the place free
    // for the next one. The first success pushes 1.
    PushNumber(L, h.hook ? ++gHookCount : 0);
    return 1;
}
// TpRefreshFromHook(number) -> what the host answers.
uint32_t TpRefreshFromHook(tbScriptState* L) {
    const int n = int(Number(L, 1));
    // Numbers start at 1, as TpAddHook gave them out; after TpRemoveHooks none is valid until a
    // new hook is added.
    if (n < 1 || n > gHookCount) return 1055;
    // This function is reached by position in an untyped part of the table, so the signature
    // written here must be the host's.
    auto refresh = reinterpret_cast<uint32_t (*)(tbDisplayHook*)>(gApi->gfx->slot10[0]);
    PushNumber(L, refresh(gHooks[n - 1].hook));
    return 1;
}
// TpHookCounts() -> "b1 f0 p0 z0 v0|..." per hook (blits, fills, pixels,
// size changes, frames), and starts counting anew.
uint32_t TpHookCounts(tbScriptState* L) {
    char line[256] = "";
    for (int i = 0; i < gHookCount; ++i) {
        char one[64];
        const int* c = gHooks[i].counts;
        // The bar stands between hooks, not after the last: two hooks give "b1 f0 p0 z0 v0|b0 f2
        // p0 z0 v0".
        std::snprintf(one, sizeof one, "%sb%d f%d p%d z%d v%d", i ? "|" : "", c[0], c[1], c[3], c[4], c[5]);
        std::strncat(line, one, sizeof line - std::strlen(line) - 1);
        std::memset(gHooks[i].counts, 0, sizeof gHooks[i].counts);
    }
    Slot<void (*)(tbScriptState*, const char*)>(gApi->script, TB_VM_PUSHSTRING)(L, line);
    return 1;
}
uint32_t TpRemoveHooks(tbScriptState*) {
    for (int i = 0; i < gHookCount; ++i) gApi->gfx->RemoveDisplayHook(gHooks[i].hook);
    // Makes the places reusable, so the numbers start at 1 again.
    gHookCount = 0;
    return 0;
}
// TpReadFormat(format): the pixel format of the next read-backs (10 to 13).
uint32_t TpReadFormat(tbScriptState* L) {
    const double format = Number(L, 1);
    if (format < 10 || format > 13) return 1055;
    // A fraction is cut off, so 12.7 selects format 12. The choice stays until the next call and
    // covers all bitmaps.
    gReadFormat = uint32_t(format);
    return 0;
}
const tbCommandEntry kCommands[] = {{"TpAddHook", TpAddHook},       {"TpRefreshFromHook", TpRefreshFromHook},
                                    {"TpHookCounts", TpHookCounts}, {"TpRemoveHooks", TpRemoveHooks},
                                    {"TpReadFormat", TpReadFormat}, {nullptr, nullptr}};
// The library has no constants, but GetConstants still returns a table, made up of the end entry
// alone.
const tbConstantEntry kConstants[] = {{nullptr, nullptr, 0}};
}  // namespace
TB_PLUGIN_EXPORT const char* GetBaseTable(void) { return nullptr; }
TB_PLUGIN_EXPORT const tbCommandEntry* GetCommands(void) { return kCommands; }
TB_PLUGIN_EXPORT const tbConstantEntry* GetConstants(void) { return kConstants; }
TB_PLUGIN_EXPORT uint32_t InitLibrary(tbScriptState*) { return 0; }
TB_PLUGIN_EXPORT void FreeLibrary(tbScriptState*) {
    Log("freelibrary windows %d", gOpenWindows);
}
#endif

// ---------------------------------------------------------------- requester adapter
#if TP_KIND == TP_REQUESTER
// Canned answers; every call and its tags are logged. Text tags are logged
// as texts, the others as numbers.
namespace {
// Builds one line from the call's name, title, a number and all tags. Bit n of textTags says that
// tag n holds a text, so 1u << 2 prints tag 2 as a string and the others as signed numbers.
void LogRequest(const char* what, const char* title, uint32_t word, const tbTag* tags, uint32_t textTags) {
    char line[512];
    std::snprintf(line, sizeof line, "%s %s %u", what, title ? title : "(null)", word);
    for (const tbTag* t = tags; t && t->tag; ++t) {
        char one[160];
        // Tags from 32 up have no bit in the mask. Testing this first avoids a shift by the word's
        // full width, which is undefined.
        if (t->tag < 32 && (textTags & (1u << t->tag)))
            std::snprintf(one, sizeof one, " %u=%s", unsigned(t->tag), reinterpret_cast<const char*>(t->value));
        else
            std::snprintf(one, sizeof one, " %u=%ld", unsigned(t->tag), long(intptr_t(t->value)));
        std::strncat(line, one, sizeof line - std::strlen(line) - 1);
    }
    Log("%s", line);
}
// The answers are writable arrays because the host receives them as char pointers. They are
// static, so FreeRequest merely logs and must not release them.
char gSingleFile[] = "/home/user/pic.png";
// Three paths, each ended by a zero. The literal's own terminator adds the empty string that
// closes the list.
char gManyFiles[] = "/a/b/one.txt\0/a/b/two.png\0/c/three\0";
char gPath[] = "/tmp/chosen";
char gText[] = "a long canned answer";
char gFont[] = "Serif|14|16711680";
}  // namespace

TB_PLUGIN_EXPORT uint32_t SystemRequest(void*, const char* title, const char* text, uint32_t flags,
                                        int32_t* choice, const tbTag* tags) {
    LogRequest("system", title, flags, tags, 1u << 2);
    Log("system text %s", text);
    *choice = 2;
    return 0;
}
TB_PLUGIN_EXPORT uint32_t FileRequest(void*, const char* title, uint32_t mode, char** answer, const tbTag* tags) {
    LogRequest("file", title, mode, tags, (1u << 2) | (1u << 3) | (1u << 4));
    // The title steers the test: "cancel" leaves the answer as the caller set it and still reports
    // no error.
    if (std::strcmp(title, "cancel") == 0) return 0;
    *answer = mode == 1 ? gManyFiles : gSingleFile;
    return 0;
}
TB_PLUGIN_EXPORT uint32_t PathRequest(void*, const char* title, uint32_t mode, char** answer, const tbTag* tags) {
    LogRequest("path", title, mode, tags, 1u << 2);
    *answer = gPath;
    return 0;
}
TB_PLUGIN_EXPORT uint32_t StringRequest(void*, const char* title, const char*, uint32_t flags, char** answer,
                                        const tbTag* tags) {
    LogRequest("string", title, flags, tags, 1u << 2);
    if (std::strcmp(title, "cancel") != 0) *answer = gText;
    return 0;
}
TB_PLUGIN_EXPORT uint32_t ListRequest(void*, const char* title, const char* text, const char* list, uint32_t,
                                      int32_t* index, const tbTag* tags) {
    LogRequest("list", title, 0, tags, 0);
    // %s stops at the first zero, so of a list separated by zeros just the first entry is logged.
    Log("list %s first %s", text, list);
    *index = 1;
    return 0;
}
TB_PLUGIN_EXPORT uint32_t FontRequest(void*, const char* title, uint32_t, char** answer, uint32_t* style,
                                      const tbTag* tags) {
    LogRequest("font", title, 0, tags, 1u << 2);
    *answer = gFont;
    *style = 0x40 | 0x1000 | 0x4000;
    return 0;
}
TB_PLUGIN_EXPORT uint32_t ColorRequest(void*, const char* title, uint32_t, int32_t* colour, const tbTag* tags) {
    LogRequest("color", title, 0, tags, 0);
    // This title makes the requester itself fail, as opposed to being cancelled, and leaves the
    // colour unset.
    if (std::strcmp(title, "fail") == 0) return 1055;
    *colour = 0x123456;
    return 0;
}
TB_PLUGIN_EXPORT void FreeRequest(uint32_t kind, char* text) { Log("free %u %s", kind, text); }
#endif

// ---------------------------------------------------------------- timer adapter
#if TP_KIND == TP_TIMER
TB_PLUGIN_EXPORT uint32_t RegisterTimer(tbScriptState*, uint32_t ms, uint32_t oneShot) {
    // No clock is started, so this adapter does not fire by itself. Every timer gets the handle 5,
    // which the test can look for in the line from FreeTimer.
    Log("registertimer %u %u", ms, oneShot);
    return 5;
}
TB_PLUGIN_EXPORT void FreeTimer(uint32_t handle) { Log("freetimer %u", handle); }
#endif

// ---------------------------------------------------------------- audio adapter
#if TP_KIND == TP_AUDIO
// One pump thread pulls 256 frames from every open channel each 2 ms and
// appends them to the file named by TP_PCM; a channel whose mixer delivers
// fewer frames than asked has ended and is not pulled again.
namespace {
// One playing channel. A channel that has ended keeps its place until FreeAudioChannel, so its
// handle is not given to another one in the meantime.
struct AdapterChannel {
    bool used = false, ended = false;
    int32_t format = 0;
    uint32_t bytesPerFrame = 1;
    tbAudioMixerFunc mixer = nullptr;
    void* channel = nullptr;
    unsigned long total = 0;
};
// Guards gChannels, which the pump thread and the host's calls both use.
std::mutex gAudioLock;
AdapterChannel gChannels[8];
std::thread gPump;
// Atomic because CloseAudio clears it while the pump thread is testing it, without the lock.
std::atomic<bool> gPumpRun{false};
// Only its address matters: it is the device handle, and CloseAudio logs whether it got the same
// one back.
int gDevice;

// Bytes per frame by format number: format 1 takes 2 and format 5 takes 4. Numbers outside the
// table count as 1.
uint32_t FrameBytes(int32_t format) {
    static const uint32_t bytes[6] = {1, 2, 1, 2, 2, 4};
    return format >= 0 && format < 6 ? bytes[format] : 1;
}

void Pump() {
    // Room for 256 frames of the largest size in FrameBytes, 4 bytes. A larger format would need a
    // larger buffer.
    unsigned char buffer[256 * 4];
    while (gPumpRun.load()) {
        {
            // Held during the mixer call, so once FreeAudioChannel returns, the pump no longer
            // uses that channel. The mixer must not call the channel functions that take this
            // lock, since the mutex is not recursive.
            std::lock_guard<std::mutex> lock(gAudioLock);
            for (int i = 0; i < 8; ++i) {
                AdapterChannel& c = gChannels[i];
                if (!c.used || c.ended) continue;
                const uint32_t got = c.mixer(nullptr, nullptr, buffer, 256, c.channel);
                const char* path = std::getenv("TP_PCM");
                // Without TP_PCM the sound is dropped, but the frames are still counted and the
                // end is still noticed.
                if (FILE* f = path ? std::fopen(path, "ab") : nullptr) {
                    std::fwrite(buffer, c.bytesPerFrame, got, f);
                    std::fclose(f);
                }
                c.total += got;
                // A sound of 600 frames comes as 256, 256 and 88 and ends with the third pull. One
                // of 512 frames needs a third pull that delivers 0.
                if (got < 256) {
                    c.ended = true;
                    Log("ended %d after %lu frames", i + 1, c.total);
                }
            }
        }
        // Sleeps after the lock's scope has closed, so the host can allocate and free channels in
        // between.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
}  // namespace

TB_PLUGIN_EXPORT void* OpenAudio(uintptr_t, uintptr_t) {
    Log("openaudio");
    // Must be set before the thread starts, or Pump could find it false and return at once.
    gPumpRun = true;
    gPump = std::thread(Pump);
    return &gDevice;
}
TB_PLUGIN_EXPORT void CloseAudio(void* device) {
    gPumpRun = false;
    // Waits for the pump to finish its round, so no mixer runs after CloseAudio. A thread object
    // that is destroyed while still joinable would end the process.
    if (gPump.joinable()) gPump.join();
    Log("closeaudio %d", device == &gDevice ? 1 : 0);
}
TB_PLUGIN_EXPORT void* AllocAudioChannel(void*, int32_t format, uint32_t rate, int32_t volume, tbAudioMixerFunc mixer,
                                         uintptr_t, void* channel, uintptr_t) {
    std::lock_guard<std::mutex> lock(gAudioLock);
    for (int i = 0; i < 8; ++i) {
        if (gChannels[i].used) continue;
        // Overwrites the whole entry, so the end mark and total of an earlier channel do not carry
        // over.
        gChannels[i] = AdapterChannel{true, false, format, FrameBytes(format), mixer, channel, 0};
        Log("alloc %d format %d rate %u volume %d", i + 1, format, rate, volume);
        // The handle is the index plus one, so the first channel is not mistaken for null. With
        // all eight places taken the answer is null.
        return reinterpret_cast<void*>(uintptr_t(i + 1));
    }
    return nullptr;
}
TB_PLUGIN_EXPORT void FreeAudioChannel(void*, void* channel) {
    std::lock_guard<std::mutex> lock(gAudioLock);
    const uintptr_t i = reinterpret_cast<uintptr_t>(channel);
    // The range is tested before the index is used, so a null or foreign handle changes nothing
    // and is only logged.
    if (i >= 1 && i <= 8) gChannels[i - 1].used = false;
    Log("free %lu", static_cast<unsigned long>(i));
}
TB_PLUGIN_EXPORT void SetChannelAttributes(void*, void* channel, const tbTag* tags) {
    char line[128];
    int n = std::snprintf(line, sizeof line, "attrs %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(channel)));
    // snprintf returns the length it would have needed, so n can pass the end of the line.
    // Stopping at 100 keeps the remaining size computed below from wrapping around.
    for (const tbTag* t = tags; t && t->tag && n < 100; ++t)
        n += std::snprintf(line + n, sizeof line - size_t(n), " %lu=%ld", static_cast<unsigned long>(t->tag),
                           static_cast<long>(intptr_t(t->value)));
    Log("%s", line);
}
#endif

// ---------------------------------------------------------------- sound and anim loaders, anim saver
#if TP_KIND == TP_MEDIA || TP_KIND == TP_FOREIGN
// Sounds: "TBSND1\n", u32 channels, bits, rate, frames, flags, then the
// interleaved frames. Anims: "TBANM1\n", u32 width, height, frames, delay
// (ms), then every frame as width x height ARGB words.
namespace {
// An open sound. The position counts frames, not bytes, and stays between 0 and frames.
struct SoundFile {
    FILE* f;
    uint32_t bytesPerFrame, frames, position;
};
struct AnimFile {
    FILE* f;
    uint32_t width, height, frames, delay;
};
// Succeeds only if the magic and all n words are there, and then leaves the file at byte 7 + 4n,
// where the data starts. The caller closes the file on failure.
bool ReadWords(FILE* f, const char* magic, uint32_t* words, int n) {
    char m[7];
    return std::fread(m, 1, 7, f) == 7 && std::memcmp(m, magic, 7) == 0 &&
           std::fread(words, 4, size_t(n), f) == size_t(n);
}
}  // namespace

TB_PLUGIN_EXPORT void* OpenStream(const char* path, tbSoundStreamInfo* info) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    uint32_t w[5];
    if (!ReadWords(f, "TBSND1\n", w, 5)) {
        std::fclose(f);
        return nullptr;
    }
    Log("openstream subsong %u adapter %s", info->subsong, info->adapterList ? info->adapterList : "-");
    info->channels = w[0];
    info->bits = w[1];
    info->rate = w[2];
    info->frames = w[3];
    info->flags = w[4] | TB_STREAM_SEEKABLE;
    // Fixed at three whatever the file holds; the subsong that was asked for is only logged.
    info->subsongs = 3;
    SoundFile* s = static_cast<SoundFile*>(std::calloc(1, sizeof(SoundFile)));
    s->f = f;
    // Two channels of 16 bits make 2 x 2 = 4 bytes per frame.
    s->bytesPerFrame = w[0] * (w[1] / 8);
    s->frames = w[3];
    return s;
}
TB_PLUGIN_EXPORT void CloseStream(void* stream) {
    SoundFile* s = static_cast<SoundFile*>(stream);
    std::fclose(s->f);
    std::free(s);
    Log("closestream");
}
TB_PLUGIN_EXPORT void SeekStream(void* stream, uint32_t frame) {
    SoundFile* s = static_cast<SoundFile*>(stream);
    // Limited to the end of the sound, so that the subtraction in StreamSamples cannot wrap. The
    // log shows the frame as requested.
    s->position = frame < s->frames ? frame : s->frames;
    Log("seekstream %u", frame);
}
TB_PLUGIN_EXPORT void StreamSamples(void* stream, tbStreamRequest* request) {
    SoundFile* s = static_cast<SoundFile*>(stream);
    uint32_t n = request->framesWanted;
    // The end is reported together with the last data: with 100 frames and position 90, asking for
    // 10 delivers them and sets the mark at once. The mark is not cleared here otherwise.
    if (n >= s->frames - s->position) {
        n = s->frames - s->position;
        request->endReached = 1;
    }
    // The header takes 7 + 5 x 4 = 27 bytes, so frame 10 of a sound with 4-byte frames starts at
    // 67. Seeking each time keeps the file in step with SeekStream, which moves only the position.
    std::fseek(s->f, long(7 + 20 + size_t(s->position) * s->bytesPerFrame), SEEK_SET);
    request->framesDelivered = uint32_t(std::fread(request->buffer, s->bytesPerFrame, n, s->f));
    s->position += request->framesDelivered;
}
TB_PLUGIN_EXPORT const char* GetFormatName(void*) { return "TB raw sound"; }

TB_PLUGIN_EXPORT void* OpenAnim(const char* path, tbAnimOpenInfo* info) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    uint32_t w[4];
    // The same size limits as for the raw images keep one frame at 64 MiB or less.
    if (!ReadWords(f, "TBANM1\n", w, 4) || w[0] == 0 || w[1] == 0 || w[0] > 4096 || w[1] > 4096) {
        std::fclose(f);
        return nullptr;
    }
    Log("openanim %ux%u frames %u flags %u", w[0], w[1], w[2], info->flags);
    info->width = int32_t(w[0]);
    info->height = int32_t(w[1]);
    info->frameCount = int32_t(w[2]);
    AnimFile* a = static_cast<AnimFile*>(std::calloc(1, sizeof(AnimFile)));
    *a = AnimFile{f, w[0], w[1], w[2], w[3]};
    return a;
}
TB_PLUGIN_EXPORT uint32_t* LoadFrame(void* anim, int32_t index, tbAnimFrameRequest* request) {
    AnimFile* a = static_cast<AnimFile*>(anim);
    // Frames count from 0; an index outside the header's count gives null before anything is
    // allocated.
    if (index < 0 || uint32_t(index) >= a->frames) return nullptr;
    const size_t n = size_t(a->width) * a->height;
    uint32_t* pixels = static_cast<uint32_t*>(std::malloc(n * 4));
    // The header takes 7 + 4 x 4 = 23 bytes. Frame 3 of a 2 x 2 animation starts at 23 + 3 x 16 =
    // 71.
    std::fseek(a->f, long(7 + 16 + size_t(index) * n * 4), SEEK_SET);
    if (std::fread(pixels, 4, n, a->f) != n) {
        std::free(pixels);
        return nullptr;
    }
    // Decided by the first pixel alone, and only when the host asked for alpha. A frame whose
    // first pixel is opaque counts as having none.
    request->hasAlpha = request->loadAlpha && (pixels[0] >> 24) != 0xFF;
    return pixels;
}
// Counterpart of the allocation in LoadFrame, which leaves each frame to the caller.
TB_PLUGIN_EXPORT void FreeFrame(void*, uint32_t* pixels) { std::free(pixels); }
TB_PLUGIN_EXPORT int32_t GetFrameDelay(void* anim, int32_t) { return int32_t(static_cast<AnimFile*>(anim)->delay); }
TB_PLUGIN_EXPORT void CloseAnim(void* anim) {
    AnimFile* a = static_cast<AnimFile*>(anim);
    std::fclose(a->f);
    std::free(a);
    Log("closeanim");
}

// Two formats: 300 takes ARGB frames with alpha, 301 only palette frames.
namespace {
// Alternates between 0 and 1, so that an enumeration started after a finished one begins with
// format 300 again.
int gAnimSaverIndex = 0;
// An animation being written. The frame count is kept here because the header is written before it
// is known.
struct AnimOut {
    FILE* f;
    uint32_t width, height, frames;
};
}  // namespace
TB_PLUGIN_EXPORT void RegisterAnimSaver(tbSaverFormat* entry) {
    if (gAnimSaverIndex == 0) {
        *entry = tbSaverFormat{TB_SAVER_MORE_ANIM | TB_ANIMSAVER_TRUECOLOUR | TB_ANIMSAVER_ALPHA, 300, "tbanim"};
        gAnimSaverIndex = 1;
    } else {
        *entry = tbSaverFormat{0, 301, "tbanimpal"};
        gAnimSaverIndex = 0;
    }
}
TB_PLUGIN_EXPORT void* BeginAnimStream(const char* file, int32_t width, int32_t height, uint32_t mode,
                                       int32_t quality, int32_t fps) {
    Log("beginanimstream %dx%d mode %u quality %d fps %d", width, height, mode, quality, fps);
    FILE* f = std::fopen(file, "wb");
    if (!f) return nullptr;
    AnimOut* o = static_cast<AnimOut*>(std::calloc(1, sizeof(AnimOut)));
    *o = AnimOut{f, uint32_t(width), uint32_t(height), 0};
    // The frame count and the delay are written as 0 to hold their places. WriteAnimFrame fills in
    // the delay and FinishAnimStream the count.
    const uint32_t words[4] = {o->width, o->height, 0, 0};
    std::fwrite("TBANM1\n", 1, 7, f);
    std::fwrite(words, 4, 4, f);
    return o;
}
TB_PLUGIN_EXPORT int32_t WriteAnimFrame(void* stream, const tbAnimSaverFrame* frame, uint32_t format) {
    AnimOut* o = static_cast<AnimOut*>(stream);
    Log("writeanimframe format %u delay %u flags %u colours %u", format, frame->delay, frame->flags,
        frame->colourCount);
    for (uint32_t y = 0; y < o->height; ++y)
        for (uint32_t x = 0; x < o->width; ++x) {
            // bytesPerRow is in bytes, so the row is found through a byte pointer. With a palette
            // each byte is an index, without one the row is read as 32-bit words.
            const unsigned char* row = static_cast<const unsigned char*>(frame->pixels) + size_t(y) * frame->bytesPerRow;
            uint32_t argb = frame->palette ? (frame->palette[row[x]] | 0xFF000000u)
                                           : reinterpret_cast<const uint32_t*>(row)[x];
            std::fwrite(&argb, 4, 1, o->f);
        }
    // The delay of the first frame stands for all.
    if (o->frames++ == 0) {
        // The delay is the fourth word, at 7 + 12 = 19. The file must return to its end
        // afterwards, or the next frame would overwrite the first.
        std::fseek(o->f, 7 + 12, SEEK_SET);
        std::fwrite(&frame->delay, 4, 1, o->f);
        std::fseek(o->f, 0, SEEK_END);
    }
    return 1;
}
TB_PLUGIN_EXPORT void FinishAnimStream(void* stream) {
    AnimOut* o = static_cast<AnimOut*>(stream);
    // The count is the third word, at 7 + 8 = 15. With it in place OpenAnim can read the file,
    // since the layout is the same.
    std::fseek(o->f, 7 + 8, SEEK_SET);
    std::fwrite(&o->frames, 4, 1, o->f);
    std::fclose(o->f);
    Log("finishanimstream %u frames", o->frames);
    std::free(o);
}
#endif

// ---------------------------------------------------------------- video source
#if TP_KIND == TP_MEDIA
// "TBVID1\n", u32 width, height, frames, then every frame as width x height
// A, R, G, B byte quadruples. Each frame comes as a video packet followed by
// an audio packet of four mono samples (the frame number).
namespace {
// An open video. The fields next and audioNext say which half of which frame comes next; pixels
// and samples are the buffers that the decode functions fill and lend to the host.
struct VideoFile {
    FILE* f;
    uint32_t width, height, frames, next;
    bool audioNext;
    unsigned char* pixels;
    int16_t samples[4];
};
}  // namespace
TB_PLUGIN_EXPORT void* OpenVideo(const char* path, tbVideoInfo* info) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    uint32_t w[3];
    if (!ReadWords(f, "TBVID1\n", w, 3) || w[0] == 0 || w[1] == 0 || w[0] > 4096 || w[1] > 4096) {
        std::fclose(f);
        return nullptr;
    }
    Log("openvideo %ux%u frames %u size %lld", w[0], w[1], w[2], static_cast<long long>(info->streamSize));
    info->width = int32_t(w[0]);
    info->height = int32_t(w[1]);
    // Each frame lasts 40 ms, so 25 frames make 1000. At a rate of 100 samples per second that is
    // 4 samples per frame, the size of one audio packet.
    info->duration = int32_t(w[2] * 40);
    info->audioRate = 100;
    info->audioChannels = 1;
    info->flags = TB_VIDEO_SEEKABLE;
    info->frameDuration = 0.04;
    VideoFile* v = static_cast<VideoFile*>(std::calloc(1, sizeof(VideoFile)));
    v->f = f;
    v->width = w[0];
    v->height = w[1];
    v->frames = w[2];
    v->pixels = static_cast<unsigned char*>(std::malloc(size_t(w[0]) * w[1] * 4));
    return v;
}
TB_PLUGIN_EXPORT void CloseVideo(void* video) {
    VideoFile* v = static_cast<VideoFile*>(video);
    std::fclose(v->f);
    std::free(v->pixels);
    std::free(v);
    Log("closevideo");
}
TB_PLUGIN_EXPORT int32_t NextPacket(void* video, tbVideoPacket* packet) {
    VideoFile* v = static_cast<VideoFile*>(video);
    // The frame number moves on with the audio packet, so the end is reported only after the last
    // frame's sound.
    if (v->next >= v->frames) return -1;
    const size_t bytes = size_t(v->width) * v->height * 4;
    if (v->audioNext) {
        packet->kind = TB_PACKET_AUDIO;
        packet->pts = v->next * 0.04;
        int16_t* pcm = static_cast<int16_t*>(std::malloc(8));
        // The frame number serves as the sample value, so a test can tell from the sound which
        // frame it belongs to.
        for (int i = 0; i < 4; ++i) pcm[i] = int16_t(v->next);
        packet->data = pcm;
        packet->size = 8;
        v->audioNext = false;
        ++v->next;
        return 0;
    }
    unsigned char* data = static_cast<unsigned char*>(std::malloc(bytes));
    // The header takes 7 + 3 x 4 = 19 bytes. The position follows from the frame number, so
    // SeekVideo need not touch the file.
    std::fseek(v->f, long(7 + 12 + v->next * bytes), SEEK_SET);
    if (std::fread(data, 1, bytes, v->f) != bytes) {
        std::free(data);
        return -1;
    }
    packet->kind = TB_PACKET_VIDEO;
    packet->pts = v->next * 0.04;
    packet->data = data;
    packet->size = bytes;
    // The frame number stays as it is, so the audio packet that follows carries the same time
    // stamp.
    v->audioNext = true;
    return 0;
}
// The data was allocated by NextPacket; the decode functions copy from it, so it can be freed once
// they return.
TB_PLUGIN_EXPORT void FreePacket(void*, tbVideoPacket* packet) { std::free(const_cast<void*>(packet->data)); }
TB_PLUGIN_EXPORT int32_t DecodeVideoFrame(void* video, const tbVideoPacket* packet, tbVideoFrame* frame) {
    VideoFile* v = static_cast<VideoFile*>(video);
    // A packet of any other size, such as an audio packet, is refused before it could overrun the
    // buffer.
    if (packet->size != size_t(v->width) * v->height * 4) return 0;
    std::memcpy(v->pixels, packet->data, packet->size);
    // Lends the video's own buffer: the next decoded frame overwrites it and CloseVideo frees it.
    frame->pixels = v->pixels;
    frame->bytesPerRow = size_t(v->width) * 4;
    frame->pts = packet->pts;
    return 1;
}
TB_PLUGIN_EXPORT int32_t DecodeAudioFrame(void* video, const tbVideoPacket* packet, tbVideoAudio* audio) {
    VideoFile* v = static_cast<VideoFile*>(video);
    // Takes 8 bytes without looking at the size, so it has to be given an audio packet from
    // NextPacket.
    std::memcpy(v->samples, packet->data, 8);
    audio->samples = v->samples;
    audio->count = 4;
    return 1;
}
TB_PLUGIN_EXPORT int32_t SeekVideo(void* video, int64_t position, int32_t byBytes) {
    VideoFile* v = static_cast<VideoFile*>(video);
    Log("seekvideo %lld %d", static_cast<long long>(position), byBytes);
    // Milliseconds are rounded down to a frame, so 100 gives frame 2. A seek by bytes goes to the
    // start, whatever the position.
    v->next = byBytes ? 0 : uint32_t(position / 40);
    // Makes the next packet a picture, even if the seek came between the two halves of a frame.
    v->audioNext = false;
    return 1;
}
// No decoded data is held back between packets, so there is nothing to flush.
TB_PLUGIN_EXPORT void FlushAudio(void*) {}
TB_PLUGIN_EXPORT void FlushVideo(void*) {}
TB_PLUGIN_EXPORT int64_t GetVideoFrames(void* video) { return static_cast<VideoFile*>(video)->frames; }
TB_PLUGIN_EXPORT const char* GetVideoFormat(void*) { return "TB raw video"; }
#endif

// ---------------------------------------------------------------- sample saver
#if TP_KIND == TP_MEDIA
// One format, 400: the TBSND1 layout of the sound loader.
TB_PLUGIN_EXPORT void RegisterSampleSaver(tbSaverFormat* entry) { *entry = tbSaverFormat{0, 400, "tbsnd"}; }
TB_PLUGIN_EXPORT int32_t SaveSample(const char* file, const tbSampleSaverRecord* r, int32_t code) {
    Log("savesample code %d frames %u rate %u flags %u format %u", code, r->frames, r->rate, r->flags, r->format);
    FILE* f = std::fopen(file, "wb");
    if (!f) return 0;
    // The same order in which OpenStream reads the five words, so a saved sample can be opened
    // again as a stream.
    const uint32_t words[5] = {r->channels, r->bits, r->rate, r->frames, r->flags};
    std::fwrite("TBSND1\n", 1, 7, f);
    std::fwrite(words, 4, 5, f);
    std::fwrite(r->data, 1, r->size, f);
    std::fclose(f);
    return 1;
}
#endif

// ---------------------------------------------------------------- vector engine
#if TP_KIND == TP_VECTOR || TP_KIND == TP_FOREIGN
// Every path is the box (offset) .. (offset + 10) through the matrix; drawn,
// it covers the whole plane.
TB_PLUGIN_EXPORT void GetPathExtents(tbPathExtentsRequest* r) {
    // The style may be missing, in which case the join is logged as -1.
    Log("extents filled %d width %d join %d size %lu", r->filled, r->lineWidth, r->style ? r->style->join : -1,
        static_cast<unsigned long>(r->size));
    // Only the two scale factors of the matrix are used. An offset of 5 with a factor of 2 gives
    // the range from 10 to 30.
    r->x1 = r->offsetX * r->matrix[0];
    r->y1 = r->offsetY * r->matrix[3];
    r->x2 = (r->offsetX + 10) * r->matrix[0];
    r->y2 = (r->offsetY + 10) * r->matrix[3];
}
TB_PLUGIN_EXPORT int32_t DrawPath(const tbDrawPathRequest* r) {
    Log("drawpath %dx%d", r->width, r->height);
    // Sets just the visible width of each row, so padding bytes up to bytesPerRow keep their
    // content.
    for (int32_t y = 0; y < r->height; ++y) std::memset(r->plane + size_t(y) * size_t(r->bytesPerRow), 255, size_t(r->width));
    return 1;
}
TB_PLUGIN_EXPORT void TranslatePath(const tbTranslatePathRequest* r) { Log("translate %g %g", r->dx, r->dy); }
TB_PLUGIN_EXPORT void GetCurrentPoint(const uint8_t*, const tbVectorStyle*, double* x, double* y, size_t) {
    *x = 7;
    *y = 8;
}
// The face doubles as the font object. Nothing is allocated, so FreeVectorFont has nothing to
// release.
TB_PLUGIN_EXPORT void* CreateVectorFont(void* face) { return face; }
TB_PLUGIN_EXPORT void FreeVectorFont(void*) {}
TB_PLUGIN_EXPORT void* OpenFont(const void*, size_t) { return nullptr; }
TB_PLUGIN_EXPORT void CloseFont(void*) {}
#endif
