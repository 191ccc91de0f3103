#include "anim/anim_source.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "anim/anim_plugins.h"
#include "anim/formats/avi_reader.h"
#include "anim/formats/iff_anim.h"
#include "common/error_arg.h"
#include "common/error_codes.h"
#include "image/codecs/gif.h"
#include "kernel/files/adapters.h"
#include "kernel/files/stream.h"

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
        if ((n == nameLength && strncasecmp(p, name, n) == 0) || (n == 7 && strncasecmp(p, "default", 7) == 0))
            return true;
        if (!end) return false;
        p = end + 1;
    }
}

SelectAnimLoadersFunction gSelectAnimLoaders = nullptr;

bool PluginCallable(const AnimLoaderPlugin* p) { return p && p->interfaceKind != 2; }

// Asks the anim plug-ins the loader string admits, in list order; a new
// handle of kind 5 when one accepted the file, else null (*err set only
// when memory ran out).
AnimHandle* OpenPluginAnim(const char* path, const AnimOpenOptions& options, uint32_t* err) {
    if (gSelectAnimLoaders) gSelectAnimLoaders(options.loaders);
    // The list may change while a plug-in runs: walk a copy.
    const std::vector<AnimLoaderPlugin*> list = AnimLoaderPlugins();
    for (AnimLoaderPlugin* p : list) {
        if (p->disabled || !p->moduleName || !kernel::LoaderNameMatches(options.loaders, p->moduleName, 1)) continue;
        if (p->explicitlyRequested && !kernel::LoaderExplicitlyNamed(options.loaders, p->moduleName)) continue;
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
            if (p->CloseAnim) p->CloseAnim(anim);
            continue;
        }
        auto* handle = new (std::nothrow) AnimHandle;
        if (!handle) {
            if (p->CloseAnim) p->CloseAnim(anim);
            *err = ERR_MEM;
            return nullptr;
        }
        handle->kind = ANIMSRC_PLUGIN;
        handle->decoder = anim;
        handle->plugin = p;
        handle->width = info.width;
        handle->height = info.height;
        handle->frameCount = info.frameCount;
        handle->hasAlpha = info.hasAlpha ? 1 : 0;
        return handle;
    }
    return nullptr;
}

}  // namespace

std::vector<AnimLoaderPlugin*>& AnimLoaderPlugins() {
    static std::vector<AnimLoaderPlugin*> list;
    return list;
}

void SetSelectAnimLoaders(SelectAnimLoadersFunction function) { gSelectAnimLoaders = function; }

const char* AnimLoaderName(uintptr_t loader) {
    if (loader == 0) return "inbuilt";
    if (loader == 1) return "native";
    for (const AnimLoaderPlugin* p : AnimLoaderPlugins())
        if (reinterpret_cast<uintptr_t>(p->record) == loader && p->moduleName) return p->moduleName;
    return "";
}

uint32_t OpenAnimHandle(const char* path, const AnimOpenOptions& options, AnimHandle** out, uintptr_t* loader) {
    *out = nullptr;
    if (loader) *loader = 0;
    uint32_t pluginErr = 0;
    AnimHandle* handle = OpenPluginAnim(path, options, &pluginErr);
    if (pluginErr) return pluginErr;
    if (handle) {
        if (loader) *loader = reinterpret_cast<uintptr_t>(handle->plugin->record);
        *out = handle;
        return 0;
    }
    if (LoaderSelected(options.loaders, "inbuilt")) {
        kernel::FileHandle* fh = kernel::FileOpen(path, kernel::kFileRead | kernel::kFileTryAdapters, options.adapters);
        if (!fh) {
            SetErrorArg(path);
            return ERR_READFILE;
        }
        if (kernel::FileIsStream(fh)) {
            kernel::FileClose(fh);
            return ERR_SEEKFILE;
        }
        uint8_t magic[12];
        if (kernel::FileRead(fh, magic, sizeof magic) != sizeof magic) {
            kernel::FileClose(fh);
            return ERR_READ;
        }
        uint32_t kind = 0;
        if (std::memcmp(magic, "FORM", 4) == 0 && std::memcmp(magic + 8, "ANIM", 4) == 0)
            kind = ANIMSRC_IFF;
        else if (std::memcmp(magic, "GIF87", 5) == 0 || std::memcmp(magic, "GIF89", 5) == 0)
            kind = ANIMSRC_GIF;
        else if (std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "AVI ", 4) == 0)
            kind = ANIMSRC_AVI;
        if (!kind || kernel::FileSeek(fh, 0, kernel::kSeekStart) < 0) {
            kernel::FileClose(fh);
        } else {
            handle = new (std::nothrow) AnimHandle;
            if (!handle) {
                kernel::FileClose(fh);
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
        return ERR_OPENANIM2;
    }
    *out = handle;
    return 0;
}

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

uint32_t* LoadAnimHandleFrame(AnimHandle* handle, int32_t index, bool loadAlpha, int32_t* hasAlpha) {
    (void)loadAlpha;  // the built-in readers have no alpha channel of their own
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
        request.loadAlpha = loadAlpha ? 1 : 0;
        request.handleFlag = handle->flag ? 1 : 0;
        pixels = p->LoadFrame(handle->decoder, index, &request);
        transparency = request.hasAlpha ? 1 : 0;
        break;
    }
    default: return nullptr;
    }
    if (pixels && transparency && hasAlpha) *hasAlpha = 1;
    return pixels;
}

void FreeAnimHandleFrame(AnimHandle* handle, uint32_t* pixels) {
    if (!pixels) return;
    if (handle && handle->kind == ANIMSRC_PLUGIN) {
        if (PluginCallable(handle->plugin) && handle->plugin->FreeFrame)
            handle->plugin->FreeFrame(handle->decoder, pixels);
        return;
    }
    std::free(pixels);
}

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

int32_t IsAnimFile(const char* path, const char* loaders, const char* adapters) {
    AnimOpenOptions options;
    options.loaders = loaders;
    options.adapters = adapters;
    AnimHandle* handle = nullptr;
    if (OpenAnimHandle(path, options, &handle, nullptr)) return 0;
    const int32_t result = (handle->kind == ANIMSRC_GIF && handle->frameCount == 1) ? 0 : 1;
    CloseAnimHandle(handle);
    return result;
}

}  // namespace tb::anim
