/*
 * Opens anim files and delivers their frames as 32-bit pixels, through plug-ins or the built-in
 * IFF, GIF and AVI readers. Opening yields a handle whose kind decides which reader every later
 * load, delay, free and close call goes to. Frames are either returned as a buffer, which must go
 * back through the same handle, or rendered straight into a target with an optional key colour
 * over a background. Disk-based anims reach the same functions through a table of pointers. The
 * plug-in list and the loader chooser are shared by the whole process.
 */
#include "anim/anim_source.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "anim/anim_plugins.h"
#include "anim/formats/avi_reader.h"
#include "anim/formats/iff_anim.h"
#include "common/error_arg.h"
#include "common/error_codes.h"
#include "gfx/kernels.h"
#include "platform/files/adapters.h"
#include "platform/files/stream.h"
#include "scene/codecs/gif.h"

namespace tb::anim {

namespace {

// Whether a '|'-separated loader list selects the named loader: an empty
// list or "default" selects every loader.
bool LoaderSelected(const char* loaders, const char* name) {
    if (!loaders || !*loaders) return true;
    const size_t nameLength = std::strlen(name);
    const char* p = loaders;
    while (true) {
        const char* end = std::strchr(p, '|');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        // Lengths are compared first, so a mere prefix does not match. With "gif|INBUILT" and the
        // name "inbuilt", the first entry fails on 3 against 7 characters and the second matches
        // regardless of case.
        if ((n == nameLength && strncasecmp(p, name, n) == 0) || (n == 7 && strncasecmp(p, "default", 7) == 0))
            return true;
        if (!end) return false;
        p = end + 1;
    }
}

// One per process: the plug-in host installs the chooser of anim loaders once.
SelectAnimLoadersFunction gSelectAnimLoaders = nullptr;

// Plug-ins of interface kind 2 are never called through these function pointers. Opening, loading,
// freeing, delays and closing all pass this test first.
bool PluginCallable(const AnimLoaderPlugin* p) { return p && p->interfaceKind != 2; }

// Asks the anim plug-ins the loader string admits, in list order; a new
// handle of kind 5 when one accepted the file, else null (*err set only
// when memory ran out).
AnimHandle* OpenPluginAnim(const char* path, const AnimOpenOptions& options, ErrorCode* err) {
    // Runs before the list is copied, so that whatever the chooser changes in it counts for this
    // file already.
    if (gSelectAnimLoaders) gSelectAnimLoaders(options.loaders);
    // The list may change while a plug-in runs: walk a copy.
    const std::vector<AnimLoaderPlugin*> list = AnimLoaderPlugins();
    for (AnimLoaderPlugin* p : list) {
        if (p->disabled || !p->moduleName || !platform::LoaderNameMatches(options.loaders, p->moduleName, 1)) continue;
        // Such a plug-in must be named in the loader string itself; getting past the general name
        // match is not enough.
        if (p->explicitlyRequested && !platform::LoaderExplicitlyNamed(options.loaders, p->moduleName)) continue;
        if (!PluginCallable(p) || !p->OpenAnim) continue;
        PluginAnimInfo info;
        info.adapterList = options.adapters;
        info.flags = options.loadTransparency ? kPluginAnimLoadTransparency : 0;
        void* anim = p->OpenAnim(path, &info);
        if (!anim) continue;
        // Frames are width x height words: a plug-in reporting no frames or
        // a size whose buffers cannot be addressed is not taken.
        if (info.width < 1 || info.height < 1 || info.frameCount < 1 ||
            int64_t{info.width} * info.height > int64_t{INT32_MAX} / 4) {
            // The plug-in has already opened the file, so it must close it before the next one is
            // tried. The limit is 536870911 pixels, which is just under 2 GB at four bytes each:
            // 32768 x 16384 is one pixel too many.
            if (p->CloseAnim) p->CloseAnim(anim);
            continue;
        }
        auto* handle = new (std::nothrow) AnimHandle;
        // Without a handle nobody could close the plug-in's anim later, so it is closed here
        // before the memory error is reported.
        if (!handle) {
            if (p->CloseAnim) p->CloseAnim(anim);
            *err = ERR_MEM;
            return nullptr;
        }
        handle->kind = ANIMSRC_PLUGIN;
        // The plug-in's own pointer is kept untouched and is only ever passed back to the
        // functions of the same plug-in.
        handle->decoder = anim;
        handle->plugin = p;
        handle->width = info.width;
        handle->height = info.height;
        handle->frameCount = info.frameCount;
        handle->hasAlpha = info.hasAlpha ? 1 : 0;
        return handle;
    }
    // Null with *err unchanged means that no plug-in took the file, and OpenAnimHandle goes on to
    // the built-in readers.
    return nullptr;
}

}  // namespace

// The list is created on the first call, so it can be filled from start-up code in any order.
// Callers get the list itself, and changes to it are seen by all.
std::vector<AnimLoaderPlugin*>& AnimLoaderPlugins() {
    static std::vector<AnimLoaderPlugin*> list;
    return list;
}

void SetSelectAnimLoaders(SelectAnimLoadersFunction function) { gSelectAnimLoaders = function; }

// Turns the loader value stored by OpenAnimHandle back into a name. 0 and 1 are reserved; any
// other value is the address of a plug-in's record. The result is an empty string when no listed
// plug-in with a name has that record.
const char* AnimLoaderName(uintptr_t loader) {
    if (loader == 0) return "inbuilt";
    if (loader == 1) return "native";
    for (const AnimLoaderPlugin* p : AnimLoaderPlugins())
        if (reinterpret_cast<uintptr_t>(p->record) == loader && p->moduleName) return p->moduleName;
    return "";
}

// Plug-ins are asked first and can therefore take over formats that the built-in readers also
// know. On success the caller owns *out and must pass it to CloseAnimHandle; on failure *out is
// null. The loader value stays 0 for a built-in reader.
ErrorCode OpenAnimHandle(const char* path, const AnimOpenOptions& options, AnimHandle** out, uintptr_t* loader) {
    *out = nullptr;
    if (loader) *loader = 0;
    ErrorCode pluginErr = ERR_NONE;
    AnimHandle* handle = OpenPluginAnim(path, options, &pluginErr);
    // Only a lack of memory gets here; a file that the plug-ins refused is not an error yet.
    if (pluginErr) return pluginErr;
    if (handle) {
        if (loader) *loader = reinterpret_cast<uintptr_t>(handle->plugin->record);
        *out = handle;
        return ERR_NONE;
    }
    if (LoaderSelected(options.loaders, "inbuilt")) {
        platform::FileHandle* fh = platform::FileOpen(path, platform::kFileRead | platform::kFileTryAdapters, options.adapters);
        if (!fh) {
            SetErrorArg(path);
            return ERR_READFILE;
        }
        // The file must be rewound after the format test, so a source that can only be read
        // forwards is turned away.
        if (platform::FileIsStream(fh)) {
            platform::FileClose(fh);
            return ERR_SEEKFILE;
        }
        uint8_t magic[12];
        // A file shorter than 12 bytes ends here with a read error, not with the one for an
        // unknown format.
        if (platform::FileRead(fh, magic, sizeof magic) != sizeof magic) {
            platform::FileClose(fh);
            return ERR_READ;
        }
        uint32_t kind = 0;
        // IFF and AVI files share a layout: a four-letter tag, four bytes of length that are
        // skipped here, and the type at offset 8. For GIF only five characters are compared, so
        // the sixth may be anything.
        if (std::memcmp(magic, "FORM", 4) == 0 && std::memcmp(magic + 8, "ANIM", 4) == 0)
            kind = ANIMSRC_IFF;
        else if (std::memcmp(magic, "GIF87", 5) == 0 || std::memcmp(magic, "GIF89", 5) == 0)
            kind = ANIMSRC_GIF;
        else if (std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "AVI ", 4) == 0)
            kind = ANIMSRC_AVI;
        // The test has consumed 12 bytes and the readers must start at the first one. An unknown
        // format or a failed rewind closes the file and ends in ERR_OPENANIM2 below.
        if (!kind || platform::FileSeek(fh, 0, platform::kSeekStart) < 0) {
            platform::FileClose(fh);
        } else {
            handle = new (std::nothrow) AnimHandle;
            if (!handle) {
                // No reader has taken the file yet, so it still has to be closed here.
                platform::FileClose(fh);
                return ERR_MEM;
            }
            handle->kind = kind;
            // Each reader owns the file from here, also when it refuses it.
            switch (kind) {
            case ANIMSRC_IFF:
                handle->decoder = OpenIFFAnim(fh, options.deinterlace, options.loadTransparency, &handle->width,
                                              &handle->height, &handle->frameCount);
                break;
            case ANIMSRC_GIF:
                handle->decoder = image::OpenGIFDecoder(fh, &handle->width, &handle->height, &handle->frameCount,
                                                        false, false, options.loadTransparency);
                break;
            default:
                handle->decoder = OpenAVIReader(fh, &handle->width, &handle->height, &handle->frameCount);
                break;
            }
            // A reader that opened the file but reports an empty size or no frames is closed along
            // with its handle. One that refused the file left no decoder, so only the handle is
            // deleted and no close function is given a null decoder.
            if (handle->decoder && (handle->width < 1 || handle->height < 1 || handle->frameCount < 1)) {
                CloseAnimHandle(handle);
                handle = nullptr;
            } else if (!handle->decoder) {
                delete handle;
                handle = nullptr;
            }
        }
    }
    if (!handle) {
        // The platform has no native anim decoder: "native" accepts nothing.
        SetErrorArg(path);
        // Reached when the built-in readers were not selected, the format is unknown or the reader
        // refused the file. The path was set as the error argument just before.
        return ERR_OPENANIM2;
    }
    *out = handle;
    return ERR_NONE;
}

// Accepts null. The decoder goes first, since the handle holds the only record of which reader or
// plug-in must close it. No frame can be freed through the handle afterwards.
void CloseAnimHandle(AnimHandle* handle) {
    if (!handle) return;
    switch (handle->kind) {
    case ANIMSRC_IFF: CloseIFFAnim(static_cast<IFFAnimReader*>(handle->decoder)); break;
    case ANIMSRC_GIF: image::CloseGIFDecoder(static_cast<image::GIFDecoder*>(handle->decoder)); break;
    case ANIMSRC_AVI: CloseAVIReader(static_cast<AVIReader*>(handle->decoder)); break;
    case ANIMSRC_PLUGIN:
        if (PluginCallable(handle->plugin) && handle->plugin->CloseAnim) handle->plugin->CloseAnim(handle->decoder);
        break;
    default: break;
    }
    delete handle;
}

// Frames count from 0. The returned buffer belongs to the caller and must go to
// FreeAnimHandleFrame with the same handle, because a plug-in's pixels come from its own memory.
// Null means a bad index or a failed load.
uint32_t* LoadAnimHandleFrame(AnimHandle* handle, int32_t index, bool loadAlpha, int32_t* hasAlpha) {
    (void)loadAlpha;  // the built-in readers have no alpha channel of their own
    // Cleared before any test, so that every early return leaves a defined value.
    if (hasAlpha) *hasAlpha = 0;
    if (!handle || index < 0 || index >= handle->frameCount) return nullptr;
    int32_t transparency = 0;
    uint32_t* pixels = nullptr;
    switch (handle->kind) {
    case ANIMSRC_IFF:
        pixels = GetIFFAnimFrame(static_cast<IFFAnimReader*>(handle->decoder), index, &transparency);
        break;
    case ANIMSRC_GIF:
        pixels = image::DecodeGIFFrame(static_cast<image::GIFDecoder*>(handle->decoder), index, &transparency);
        break;
    case ANIMSRC_AVI: pixels = GetAVIFrame(static_cast<AVIReader*>(handle->decoder), index); break;
    case ANIMSRC_PLUGIN: {
        AnimLoaderPlugin* p = handle->plugin;
        if (!PluginCallable(p) || !p->LoadFrame) return nullptr;
        PluginFrameRequest request;
        // The request works both ways: it tells the plug-in whether alpha is wanted and comes back
        // saying whether the pixels have it.
        request.loadAlpha = loadAlpha ? 1 : 0;
        request.handleFlag = handle->flag ? 1 : 0;
        pixels = p->LoadFrame(handle->decoder, index, &request);
        transparency = request.hasAlpha ? 1 : 0;
        break;
    }
    default: return nullptr;
    }
    // The flag is raised only together with real pixels, so a failed load never claims alpha. For
    // IFF and GIF it stands for transparency found while decoding the frame.
    if (pixels && transparency && hasAlpha) *hasAlpha = 1;
    return pixels;
}

// Must be called while the handle is still open, since the handle decides who frees the pixels.
void FreeAnimHandleFrame(AnimHandle* handle, uint32_t* pixels) {
    if (!pixels) return;
    if (handle && handle->kind == ANIMSRC_PLUGIN) {
        if (PluginCallable(handle->plugin) && handle->plugin->FreeFrame)
            handle->plugin->FreeFrame(handle->decoder, pixels);
        // Pixels from a plug-in never reach free() below, even when the plug-in has no FreeFrame,
        // as they may come from another allocator.
        return;
    }
    std::free(pixels);
}

namespace {

constexpr size_t kKeyGroup = 16;     // indices tested at once for the key index
constexpr int32_t kFetchAhead = 2;   // rows between fetching background lines and using them

// Bit k set where indices[k] is the key index, for kKeyGroup indices.
inline uint32_t KeyMask(const uint8_t* indices, uint8_t key) {
#if defined(__SSE2__)
    // The load is unaligned because a row may start at any column. Equal bytes become 0xFF and
    // their top bits are gathered: keys at positions 3 and 5 give 0x0028.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(key)))));
#else
    // Builds the same bits one by one, so the callers need not know which branch was compiled.
    uint32_t m = 0;
    for (size_t k = 0; k < kKeyGroup; k++) m |= uint32_t(indices[k] == key) << k;
    return m;
#endif
}

// Palette indices into the target: each pixel is its palette colour, or
// with a key colour the background where that colour is the key.
void IndicesToTarget(void* context, const uint8_t* indices, const uint32_t* palette, int32_t width, int32_t) {
    const FrameTarget& t = *static_cast<const FrameTarget*>(context);
    // The indices cover the whole frame, and width is the distance between its rows. With width
    // 320, sx 2 and sy 3 the first index used is at 962.
    const uint8_t* src = indices + size_t(t.sy) * size_t(width) + size_t(t.sx);
    const size_t w = size_t(t.w);
    // Each palette index either keeps its colour or lets the background
    // show; a palette without the key colour leaves nothing to compose.
    uint32_t colour[256], show[256];
    bool keyed = false;
    // Without a key colour the loop does not run and both tables stay unset. That is harmless
    // because keyed is then false and the plain path reads only the palette.
    for (int i = 0; i < 256 && t.keyColour != kNoTargetKey; i++) {
        // Only the low 24 bits are compared, so a palette entry matches the key colour whatever
        // its top byte holds.
        const bool key = ((palette[i] ^ t.keyColour) & 0xFFFFFF) == 0;
        keyed |= key;
        colour[i] = key ? 0u : palette[i];
        show[i] = key ? 0xFFFFFFFFu : 0u;
    }
    if (!keyed) {
        for (int32_t j = 0; j < t.h; j++) {
            const uint8_t* s = src + size_t(j) * size_t(width);
            uint32_t* d = t.out + size_t(j) * t.outModulo;
#pragma GCC unroll 16
            for (size_t i = 0; i < w; i++) d[i] = palette[s[i]];
        }
        return;
    }
    // One pass: the index picks the colour or the background pixel.
    auto compose = [&](const uint8_t* s, const uint32_t* b, uint32_t* d, size_t n) {
        for (size_t i = 0; i < n; i++) {
            const uint8_t c = s[i];
            // Works without a branch: a key index has colour 0 and a mask of all ones, which
            // leaves the background pixel, while any other index has mask 0 and leaves its colour.
            d[i] = colour[c] | (b[i] & show[c]);
        }
    };
    int keyIndex = -1, keyIndices = 0;
    for (int i = 0; i < 256; i++)
        if (show[i]) {
            keyIndex = i;
            keyIndices++;
        }
    // A palette may hold the key colour more than once. The byte test below can look for one index
    // only, so with two or more every pixel goes through compose.
    if (keyIndices != 1) {
        for (int32_t j = 0; j < t.h; j++)
            compose(src + size_t(j) * size_t(width), t.back + size_t(j) * t.backModulo, t.out + size_t(j) * t.outModulo,
                    w);
        return;
    }
    // A single key index: sixteen indices at a time are tested for it.
    // Groups without it are plain lookups, groups of it only copy the
    // background, and in a mix the key pixels take the background after
    // the lookups. Key pixels lie anywhere, so the background lines they
    // need are fetched a few rows ahead instead of waited for.
    const uint8_t keyByte = uint8_t(keyIndex);
    // The part of the row that fills whole groups: a width of 37 gives 32, and the last 5 pixels
    // go to compose. Below 16 it is 0 and compose does the entire row.
    const size_t groups = w / kKeyGroup * kKeyGroup;
    for (int32_t j = 0; j < t.h; j++) {
        const uint8_t* s = src + size_t(j) * size_t(width);
        const uint32_t* b = t.back + size_t(j) * t.backModulo;
        uint32_t* d = t.out + size_t(j) * t.outModulo;
        // The last two rows have no row that far below them inside the target. Their ahead
        // pointers merely repeat the current row and are not used.
        const bool ahead = j + kFetchAhead < t.h;
        const uint8_t* sAhead = ahead ? s + size_t(kFetchAhead) * size_t(width) : s;
        const uint32_t* bAhead = ahead ? b + size_t(kFetchAhead) * t.backModulo : b;
        for (size_t i = 0; i < groups; i += kKeyGroup) {
            if (ahead)
                if (uint32_t m = KeyMask(sAhead + i, keyByte)) {
                    // Sixteen background pixels take 64 bytes and may straddle two cache lines, so
                    // the first and the last key pixel are both fetched. For a mask of 0x0028
                    // these are pixels 3 and 5.
                    __builtin_prefetch(bAhead + i + size_t(std::countr_zero(m)));
                    __builtin_prefetch(bAhead + i + size_t(31 - std::countl_zero(m)));
                }
            uint32_t m = KeyMask(s + i, keyByte);
            // All sixteen bits are set, 0xFFFF, so the group is pure background.
            if (m == (1u << kKeyGroup) - 1) {
                std::memcpy(d + i, b + i, kKeyGroup * sizeof *d);
                continue;
            }
#pragma GCC unroll 16
            // Key pixels are written as 0 here and get their background in the loop that follows,
            // so the two loops must stay in this order.
            for (size_t k = 0; k < kKeyGroup; k++) d[i + k] = colour[s[i + k]];
            // Each step clears the lowest set bit, so the loop runs once per key pixel: 0x0028
            // becomes 0x0020, then 0. A group without keys skips it.
            for (; m; m &= m - 1) {
                const size_t k = size_t(std::countr_zero(m));
                d[i + k] = b[i + k];
            }
        }
        compose(s + groups, b + groups, d + groups, w - groups);
    }
}

}  // namespace

// Success has two forms. Usually the picture is in t.out and *pixels is null. A frame with alpha
// is not drawn: *pixels then holds the full frame and *hasAlpha is 1, and the caller composes it
// and frees it through FreeAnimHandleFrame.
ErrorCode RenderAnimHandleFrame(AnimHandle* handle, int32_t index, bool loadAlpha, const FrameTarget& t,
                               uint32_t** pixels, int32_t* hasAlpha) {
    *pixels = nullptr;
    *hasAlpha = 0;
    if (!handle || index < 0 || index >= handle->frameCount) return ERR_LOADFRAME;
    // Everything below trusts these bounds. The sums are done in 64 bits so that large offsets
    // cannot wrap: in a frame 320 wide, sx 300 allows w 20 but not 21. The modulos count pixels,
    // and a key colour needs a background to show.
    if (!t.out || t.w <= 0 || t.h <= 0 || t.sx < 0 || t.sy < 0 || int64_t{t.sx} + t.w > handle->width ||
        int64_t{t.sy} + t.h > handle->height || t.outModulo < size_t(t.w) ||
        (t.keyColour != kNoTargetKey && (!t.back || t.backModulo < size_t(t.w))))
        return ERR_INTERNAL;
    if (handle->kind == ANIMSRC_IFF) {
        // The callback's context is a pointer to non-const, while t is const, so a copy is passed.
        // It only has to last for this call.
        FrameTarget copy = t;
        const int32_t r = GetIFFAnimFrameIndices(static_cast<IFFAnimReader*>(handle->decoder), index,
                                                 IndicesToTarget, &copy);
        // A negative result is an error and 0 means the target has been filled. A positive one
        // falls through to the general path, which decodes the frame to full pixels.
        if (r < 0) return ERR_LOADFRAME;
        if (r == 0) return ERR_NONE;
    }
    uint32_t* px = LoadAnimHandleFrame(handle, index, loadAlpha, hasAlpha);
    if (!px) return ERR_LOADFRAME;
    if (*hasAlpha) {
        *pixels = px;
        return ERR_NONE;
    }
    // A decoded frame always has the handle's full width per row, even if only a part of it is
    // wanted.
    const size_t modulo = size_t(handle->width);
    const uint32_t* src = px + size_t(t.sy) * modulo + size_t(t.sx);
    if (t.keyColour == kNoTargetKey) {
        for (int32_t j = 0; j < t.h; j++)
            std::memcpy(t.out + size_t(j) * t.outModulo, src + size_t(j) * modulo, size_t(t.w) * 4);
    } else {
        // Differs from the plain copy above in that pixels of the key colour take the background.
        // Row distances are in pixels here, whereas memcpy counted bytes.
        gfx::ComposeKeyedARGB32(src, uint32_t(modulo), t.back, uint32_t(t.backModulo), t.out, uint32_t(t.outModulo),
                                t.w, t.h, t.keyColour);
    }
    // The picture is in the target now, so the buffer is returned at once and *pixels stays null.
    FreeAnimHandleFrame(handle, px);
    return ERR_NONE;
}

// Gives 0 when there is no delay to report: for a null handle, for AVI files, which fall to the
// default case, and for plug-ins without a delay function.
int32_t GetAnimHandleFrameDelay(AnimHandle* handle, int32_t index) {
    if (!handle) return 0;
    switch (handle->kind) {
    case ANIMSRC_IFF: return GetIFFAnimFrameDelay(static_cast<IFFAnimReader*>(handle->decoder), index);
    case ANIMSRC_GIF: return image::GetGIFFrameDelay(static_cast<image::GIFDecoder*>(handle->decoder), index);
    case ANIMSRC_PLUGIN:
        if (!PluginCallable(handle->plugin) || !handle->plugin->GetFrameDelay) return 0;
        return handle->plugin->GetFrameDelay(handle->decoder, index);
    default: return 0;
    }
}

namespace {

// Opens the file again with the loader list, adapters and flags stored in the anim, so that the
// choice of reader is made under the same conditions. If that fails, *out stays empty.
ErrorCode ReopenDiskAnim(const AnimObject& anim, AnimDiskFile* out) {
    *out = AnimDiskFile{};
    AnimOpenOptions options;
    // The options only borrow the strings of the anim, which must stay unchanged until
    // OpenAnimHandle returns.
    options.loaders = anim.loaderNames.c_str();
    options.adapters = anim.adapterList.c_str();
    options.deinterlace = anim.deinterlace;
    options.loadTransparency = anim.loadTransparency != 0;
    AnimHandle* handle = nullptr;
    if (ErrorCode err = OpenAnimHandle(anim.fileName.c_str(), options, &handle, nullptr)) return err;
    *out = AnimDiskFile{.handle = handle, .width = handle->width, .height = handle->height,
                        .frameCount = handle->frameCount};
    return ERR_NONE;
}

// The table carries all that a disk-based anim needs after opening. A handle from reopen must be
// closed by close, and a frame from loadFrame must be released by freeFrame.
constexpr AnimDiskReader kDiskReader{.reopen = ReopenDiskAnim,
                                     .close = CloseAnimHandle,
                                     .loadFrame = LoadAnimHandleFrame,
                                     .freeFrame = FreeAnimHandleFrame,
                                     .frameDelay = GetAnimHandleFrameDelay};

}  // namespace

// The table is a constant that lasts for the whole run, so the pointer may be kept and must not be
// freed.
const AnimDiskReader* DiskAnimReader() { return &kDiskReader; }

// Opens the file completely instead of only looking at its first bytes, so a damaged file with a
// valid signature can still be refused. Any failure counts as 0, including a missing file or a
// lack of memory.
int32_t IsAnimFile(const char* path, const char* loaders, const char* adapters) {
    AnimOpenOptions options;
    options.loaders = loaders;
    options.adapters = adapters;
    AnimHandle* handle = nullptr;
    if (OpenAnimHandle(path, options, &handle, nullptr)) return 0;
    // A GIF with a single frame is treated as a still picture. Other formats count as anims even
    // with one frame.
    const int32_t result = (handle->kind == ANIMSRC_GIF && handle->frameCount == 1) ? 0 : 1;
    CloseAnimHandle(handle);
    return result;
}

}  // namespace tb::anim
