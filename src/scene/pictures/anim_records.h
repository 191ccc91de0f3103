// Anim records: a sequence of equally sized frames, held in memory (a
// colour bitmap per frame with an optional mask or alpha channel) or
// decoded from the open file on demand (disk-based). The anim list and its
// plain lookup, frame access for every other anim routine, per-frame
// delays, the deep copy, and the operations on existing anims (scale,
// insert and remove frames). The lookup that gives layers a copy before an
// anim changes, freeing and the purge ask the layers and sit with them
// (scene/layers/shown_anims.h).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "kernel/object_registry.h"

namespace tb::anim {

struct AnimHandle;  // an open anim file of the anim engine's readers (anim/anim_source.h)
struct AnimDiskReader;

inline constexpr uint32_t kNoKeyColour = 0xFFFFFFFFu;

struct AnimObject {
    kernel::ObjectHeader header;  // type 4
    int32_t width = 0, height = 0;  // current size (after ScaleAnim)
    int32_t frameCount = 0;
    uint32_t diskBased = 0;
    int32_t nativeWidth = 0, nativeHeight = 0;  // size of the frames as stored
    uint32_t smoothScale = 0;
    uint32_t lockCount = 0;
    int32_t hidden = 0;
    uint32_t keyColour = kNoKeyColour;
    uint32_t loadAlpha = 0;
    AnimHandle* animHandle = nullptr;  // disk-based anims only
    const AnimDiskReader* diskReader = nullptr;  // reads animHandle's frames
    std::vector<gfx::BitmapHandle*> bitmaps, masks, alphas;  // memory anims: frameCount entries each
    std::vector<int32_t> delays;  // milliseconds, -1 unset
    // Frames made before any display existed, kept as ARGB pixels (std::free)
    // until bitmaps can be made; empty otherwise. argbAlpha: the frame's
    // alpha bytes become its alpha channel.
    std::vector<uint32_t*> argbFrames;
    std::vector<uint8_t> argbAlpha;
    std::string fileName;         // disk-based anims
    int32_t deinterlace = 0;
    uintptr_t loader = 0;
    std::string loaderNames;  // the "loader" option the file was opened with
    std::string adapterList;
    uint32_t loadTransparency = 0;
    AnimObject* Next() const { return reinterpret_cast<AnimObject*>(header.next); }
};

AnimObject* FirstAnim();
// Registers the anim list with the object registry (library opener). ERR_MEM.
ErrorCode RegisterAnimList();

// The frames of a new memory anim (the planes pass to the anim on success).
struct AnimFrames {
    std::vector<gfx::BitmapHandle*> bitmaps, masks, alphas;
    std::vector<int32_t> delays;
    std::vector<uint32_t*> argbFrames;  // pending frames (no bitmaps yet), or empty
    std::vector<uint8_t> argbAlpha;
    // Appends a frame kept as pixels (taken over) until bitmaps can be made.
    void AddPending(uint32_t* pixels, bool withAlpha);
    void Free();  // frees every plane and empties the arrays
};

// Appends a memory anim made of `frames` (emptied on success). An
// automatic id ({0, non-null}) gets the record's address, stored back.
[[nodiscard]] ErrorCode CreateMemoryAnim(kernel::ObjectID* id, int32_t width, int32_t height, AnimFrames* frames,
                                        uint32_t keyColour, uint32_t loadAlpha, AnimObject** out);
// An open anim file as the anim engine's readers report it.
struct AnimDiskFile {
    AnimHandle* handle = nullptr;
    int32_t width = 0, height = 0, frameCount = 0;
};

// Reading the frames of disk-based anims. The anim engine's readers are the
// one filler (anim/anim_source.cpp, DiskAnimReader()): a disk-based record
// keeps the table it was made with beside its handle, so that the records
// decode, copy and close it without knowing the file formats.
struct AnimDiskReader {
    // A second handle on the anim's file, opened with the anim's options
    // (copies); 0 or the open's error (nothing is left open).
    ErrorCode (*reopen)(const AnimObject& anim, AnimDiskFile* out) = nullptr;
    void (*close)(AnimHandle* handle) = nullptr;
    // Frame `index` (0-based) as ARGB pixels (released with freeFrame), or
    // null; *hasAlpha is set when the frame carries alpha or a transparent pen.
    uint32_t* (*loadFrame)(AnimHandle* handle, int32_t index, bool loadAlpha, int32_t* hasAlpha) = nullptr;
    void (*freeFrame)(AnimHandle* handle, uint32_t* pixels) = nullptr;
    // Delay of frame `index` in milliseconds as the file gives it.
    int32_t (*frameDelay)(AnimHandle* handle, int32_t index) = nullptr;
};

// A new disk-based anim: the open file (its handle passes to the anim on
// success) with the options it was opened with, for copies.
struct DiskAnimRequest {
    const AnimDiskReader* reader = nullptr;
    AnimDiskFile file;
    const char* fileName = nullptr;
    const char* loaders = nullptr;
    const char* adapters = nullptr;
    int32_t deinterlace = 0;
    uint32_t loadTransparency = 0;
    uint32_t keyColour = kNoKeyColour;
    uint32_t loadAlpha = 0;
    uintptr_t loader = 0;
};
// Appends a disk-based anim. ERR_MEM, ERR_INTERNAL without a reader.
[[nodiscard]] ErrorCode CreateDiskAnim(kernel::ObjectID* id, const DiskAnimRequest& request, AnimObject** out);

// The plain lookup, hidden anims only with kernel::LOOKUP_HIDDEN; pending
// frames become bitmaps once that is possible. ERR_LOCKEDOBJ for a
// modifying lookup (LOOKUP_MODIFY) of a locked anim; ERR_FINDANIM (number
// as argument) or ERR_FINDARRAY. Commands use FindAnim
// (scene/layers/shown_anims.h), which also gives the layers showing an
// anim their own copy before it changes.
[[nodiscard]] ErrorCode LookupAnim(const kernel::ObjectID* id, AnimObject** out, uint32_t flags);
// Unlinks and frees the anim (hidden ones included).
[[nodiscard]] ErrorCode RemoveAnimNode(const kernel::ObjectID* id);
// A freed anim that a layer still shows: numbered 0 (no longer found by
// number) and hidden until the purge.
void HideFreedAnim(AnimObject* anim);
// A deep copy under *newId (an automatic id gets the copy's address); a
// disk-based anim opens its file again. ERR_MEM, ERR_OPENANIM2 (the file
// changed), the open's errors.
[[nodiscard]] ErrorCode CloneAnim(AnimObject* source, kernel::ObjectID* newId, AnimObject** out);
// Frees every anim record (library close).
void FreeAllAnimRecords();

// 1 when the anim is the current SelectAnim target.
bool IsAnimSelected(const kernel::ObjectID* id);

// The planes of a 0-based frame. Disk-based anims decode it; the result is
// at the anim's current size unless nativeSize is set. With copy (or for a
// disk-based anim) *owned is set and the caller frees the planes with
// FreeFramePlanes; otherwise they are the anim's own.
struct FramePlanes {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t width = 0, height = 0;
    bool owned = false;
};
[[nodiscard]] ErrorCode GetAnimFrameBitmaps(AnimObject* anim, int32_t frame, bool copy, bool nativeSize,
                                           FramePlanes* out);
void FreeFramePlanes(FramePlanes* planes);
// New planes from width x height ARGB pixels (rows of modulo pixels): a
// colour bitmap, a mask from the key colour, or with withAlpha an alpha
// channel from the pixels' alpha bytes instead. ERR_BITMAP, ERR_ALLOCMASK,
// ERR_ALLOCALPHA.
[[nodiscard]] ErrorCode PlanesFromARGB(const uint32_t* pixels, int32_t width, int32_t height, uint32_t modulo,
                                      uint32_t keyColour, bool withAlpha, FramePlanes* out);
// Frame `frame` (1-based) of the anim with that id as new planes owned by
// the caller, at the anim's current size, with the anim's key colour: the
// routine sprites and moves use. ERR_ANIMFRAME outside 1..frameCount, the
// lookup's errors, decoding errors.
[[nodiscard]] ErrorCode CopyAnimFrame(const kernel::ObjectID* id, int32_t frame, FramePlanes* out,
                                     uint32_t* keyColour);
int32_t GetAnimFrameDelay(const AnimObject* anim, int32_t frame);
// The slots of a memory anim's 0-based frame, so that a mask or alpha
// channel made for drawing into the frame becomes the frame's own.
// ERR_ANIMDISK, ERR_ANIMFRAME.
struct AnimFrameSlots {
    gfx::BitmapHandle** bitmap = nullptr;
    gfx::BitmapHandle** mask = nullptr;
    gfx::BitmapHandle** alpha = nullptr;
};
[[nodiscard]] ErrorCode GetAnimFrameSlots(AnimObject* anim, int32_t frame, AnimFrameSlots* out);

// ScaleAnim: width x height (already resolved, >= 1). Memory anims scale
// into new planes that replace the old ones only when every frame
// succeeded; disk-based anims only record the new size.
[[nodiscard]] ErrorCode ScaleAnimObject(AnimObject* anim, int32_t width, int32_t height, bool smooth);
// ModifyAnimFrames: delta frames (> 0 inserted, < 0 removed) at position
// (1-based, 0: at the end). ERR_ANIMDISK, ERR_WRONGUSAGE, ERR_BITMAP,
// ERR_ALLOCMASK, ERR_ALLOCALPHA.
[[nodiscard]] ErrorCode ChangeAnimFrameCount(AnimObject* anim, int32_t delta, int32_t position);

// Whether bitmaps can be made yet (a display has set the pixel format).
bool CanMakeBitmaps();
// Turns the pending ARGB frames of an anim into bitmaps once that is
// possible; 0 or the first conversion error (converted frames stay).
[[nodiscard]] ErrorCode RealizeAnimFrames(AnimObject* anim);

}  // namespace tb::anim
