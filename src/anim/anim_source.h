// Anim sources: an open anim file from which frames are decoded one at a
// time, whatever its format. The file is recognised by its first 12 bytes
// (IFF ANIM, GIF, AVI) and every later request goes to the reader that
// opened it.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"
#include "scene/pictures/anim_records.h"

namespace tb::anim {

enum AnimSourceKind : uint32_t {
    ANIMSRC_IFF = 1,
    ANIMSRC_GIF = 2,
    ANIMSRC_AVI = 3,
    ANIMSRC_NATIVE = 4,
    ANIMSRC_PLUGIN = 5,
};

struct AnimLoaderPlugin;  // anim/anim_plugins.h

struct AnimHandle {
    void* decoder = nullptr;  // kind 5: the plug-in's anim handle
    uint32_t kind = 0;
    uint32_t flag = 0;
    AnimLoaderPlugin* plugin = nullptr;  // kind 5
    int32_t hasAlpha = 0;                // reported by a plug-in at open
    int32_t width = 0, height = 0, frameCount = 0;
};

struct AnimOpenOptions {
    const char* loaders = nullptr;   // '|'-separated loader names; null, "" or "default" select all
    const char* adapters = nullptr;  // file-adapter list
    int32_t deinterlace = 0;
    bool loadTransparency = false;
};

// Opens an anim file: anim plug-ins first (anim_plugins.h), then the
// built-in readers by the file's first bytes. 0, ERR_READFILE (path as error argument), ERR_SEEKFILE,
// ERR_READ (fewer than 12 bytes), ERR_MEM or ERR_OPENANIM2 (path as error
// argument). *loader gets 0 for the built-in readers, the plug-in's record
// for a plug-in.
[[nodiscard]] ErrorCode OpenAnimHandle(const char* path, const AnimOpenOptions& options, AnimHandle** out,
                                      uintptr_t* loader);
void CloseAnimHandle(AnimHandle* handle);
// Frame `index` (0-based) as width x height ARGB pixels (release with
// FreeAnimHandleFrame), or nullptr. *hasAlpha is cleared first and set when
// the frame carries alpha or a transparent pen.
uint32_t* LoadAnimHandleFrame(AnimHandle* handle, int32_t index, bool loadAlpha, int32_t* hasAlpha);
void FreeAnimHandleFrame(AnimHandle* handle, uint32_t* pixels);
// Where RenderAnimHandleFrame puts a frame: the w x h pixels at (sx, sy)
// of the frame, stored into `out` (rows of outModulo pixels) as they are,
// or with a key colour (its low 24 bits) composed over `back` (rows of
// backModulo pixels): a pixel of that colour takes back's pixel at the
// same place. The rectangle lies inside the frame.
inline constexpr uint32_t kNoTargetKey = 0xFFFFFFFFu;
struct FrameTarget {
    uint32_t* out = nullptr;
    size_t outModulo = 0;
    const uint32_t* back = nullptr;  // with a key colour only
    size_t backModulo = 0;
    uint32_t keyColour = kNoTargetKey;
    int32_t sx = 0, sy = 0, w = 0, h = 0;
};
// Frame `index` decoded straight into `target`, with no frame-sized buffer
// of its own where the reader allows it (palette frames of IFF anims): 0,
// ERR_LOADFRAME when the frame cannot be decoded, ERR_INTERNAL for a
// rectangle outside the frame. A frame that carries alpha or a transparent
// pen is not written: *pixels gets it as LoadAnimHandleFrame returns it (the
// caller releases it) and *hasAlpha is set.
[[nodiscard]] ErrorCode RenderAnimHandleFrame(AnimHandle* handle, int32_t index, bool loadAlpha,
                                             const FrameTarget& target, uint32_t** pixels, int32_t* hasAlpha);
// Delay of frame `index` in milliseconds.
int32_t GetAnimHandleFrameDelay(AnimHandle* handle, int32_t index);
// 1 when the file opens as an anim, except a GIF of one frame (a picture).
int32_t IsAnimFile(const char* path, const char* loaders, const char* adapters);
inline bool IsIFFAnimHandle(const AnimHandle* handle) { return handle && handle->kind == ANIMSRC_IFF; }

// The readers above as the table disk-based anim records keep
// (scene/pictures/anim_records.h): its reopen opens the record's file with
// the record's options.
const AnimDiskReader* DiskAnimReader();

}  // namespace tb::anim
