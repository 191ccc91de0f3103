#include "anim/anim_source.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "anim/formats/avi_reader.h"
#include "anim/formats/iff_anim.h"
#include "common/error_arg.h"
#include "common/error_codes.h"
#include "image/codecs/gif.h"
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

}  // namespace

uint32_t OpenAnimHandle(const char* path, const AnimOpenOptions& options, AnimHandle** out, uintptr_t* loader) {
    *out = nullptr;
    if (loader) *loader = 0;
    AnimHandle* handle = nullptr;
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
    default: return nullptr;
    }
    if (pixels && transparency && hasAlpha) *hasAlpha = 1;
    return pixels;
}

void FreeAnimHandleFrame(AnimHandle*, uint32_t* pixels) { std::free(pixels); }

int32_t GetAnimHandleFrameDelay(AnimHandle* handle, int32_t index) {
    if (!handle) return 0;
    switch (handle->kind) {
    case ANIMSRC_IFF: return GetIFFAnimFrameDelay(static_cast<IFFAnimReader*>(handle->decoder), index);
    case ANIMSRC_GIF: return image::GetGIFFrameDelay(static_cast<image::GIFDecoder*>(handle->decoder), index);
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
