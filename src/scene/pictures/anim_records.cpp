/*
 * Keeps the process-wide list of anims and does the work on them: creating, finding, copying,
 * scaling, editing and freeing. A memory anim holds parallel arrays with one entry per frame,
 * while a disk anim holds an open handle and decodes a frame through its reader table when one is
 * asked for. Frames that arrive before a pixel format is set wait as ARGB pixels until a later
 * lookup turns them into bitmaps. Creation takes over the caller's planes or file handle only on
 * success. Code that adds or removes frames must keep the arrays and frameCount in step, because
 * frame access indexes by them.
 */
#include "scene/pictures/anim_records.h"

#include <cstdlib>
#include <new>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display.h"
#include "kernel/script_data.h"

namespace tb::anim {

namespace {

// One per process: anims are the script's objects, and the player runs one script.
kernel::ObjectHeader* g_anims = nullptr;

void FreePlaneSet(gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha) {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
}

// A non-null id->handle asks for an automatic identity: the record is numbered 0 and its own
// address is written back as the handle. Otherwise the record takes id->id and the caller's id
// stays unchanged.
void AppendAnim(AnimObject* anim, kernel::ObjectID* id) {
    kernel::SetObjectIdentity(&anim->header, kernel::OBJ_ANIM, id->handle ? 0 : id->id);
    if (id->handle) id->handle = anim;
    kernel::LinkObject(&g_anims, &anim->header);
}

// Everything the anim owns, the record excepted.
void FreeAnimData(AnimObject* anim) {
    // One index serves all three arrays, which relies on a record's arrays being equally long. For
    // disk anims they are empty and the loop does nothing.
    for (size_t i = 0; i < anim->bitmaps.size(); i++)
        FreePlaneSet(anim->bitmaps[i], anim->masks[i], anim->alphas[i]);
    for (uint32_t* p : anim->argbFrames) std::free(p);
    anim->argbFrames.clear();
    anim->argbAlpha.clear();
    anim->bitmaps.clear();
    anim->masks.clear();
    anim->alphas.clear();
    anim->delays.clear();
    // Only disk anims have a handle, and CreateDiskAnim refuses a reader without close, so the
    // reader needs no test of its own here.
    if (anim->animHandle) anim->diskReader->close(anim->animHandle);
    anim->animHandle = nullptr;
    kernel::ReleaseObjectData(anim->header.data);
    anim->header.data = nullptr;
}

// Scales a set of planes from w x h to nw x nh into new planes.
ErrorCode ScalePlanes(const FramePlanes& in, int32_t nw, int32_t nh, bool smooth, FramePlanes* out) {
    gfx::BitmapHandle *b = nullptr, *m = nullptr, *a = nullptr;
    if (ErrorCode err = gfx::ScaleImage({.bitmap = in.bitmap, .mask = in.mask, .alpha = in.alpha, .width = in.width,
                                         .height = in.height, .newWidth = nw, .newHeight = nh,
                                         .smooth = smooth ? 1u : 0u, .outBitmap = &b, .outMask = &m, .outAlpha = &a}))
        return err;
    // The outputs start as null, so a missing bitmap is caught even when the scaler reported no
    // error. *out is written only after this point and keeps its old contents on failure.
    if (!b) return ERR_BITMAP;
    out->bitmap = b;
    out->mask = m;
    out->alpha = a;
    out->width = nw;
    out->height = nh;
    out->owned = true;
    return ERR_NONE;
}

}  // namespace

void AnimFrames::Free() {
    // Unlike a finished record, a frame set still being filled may have fewer masks or alphas than
    // bitmaps, hence the bounds tests.
    for (size_t i = 0; i < bitmaps.size(); i++)
        FreePlaneSet(bitmaps[i], i < masks.size() ? masks[i] : nullptr, i < alphas.size() ? alphas[i] : nullptr);
    for (uint32_t* p : argbFrames) std::free(p);
    argbFrames.clear();
    argbAlpha.clear();
    bitmaps.clear();
    masks.clear();
    alphas.clear();
    delays.clear();
}

// A pending frame takes a slot in the bitmap, mask and alpha arrays too, as null placeholders.
// This keeps bitmaps.size() equal to the frame count, which CreateMemoryAnim relies on, and gives
// RealizeAnimFrames a slot at the same index to fill.
void AnimFrames::AddPending(uint32_t* pixels, bool withAlpha) {
    try {
        // Earlier frames are pending too: one entry per frame.
        argbFrames.resize(bitmaps.size(), nullptr);
        argbAlpha.resize(bitmaps.size(), 0);
        argbFrames.push_back(pixels);
        argbAlpha.push_back(withAlpha ? 1 : 0);
        bitmaps.push_back(nullptr);
        masks.push_back(nullptr);
        alphas.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        std::free(pixels);
        throw;
    }
}

bool CanMakeBitmaps() { return gfx::GetDefaultPixelFormat() != gfx::kPixelFormatUnset; }

ErrorCode RealizeAnimFrames(AnimObject* anim) {
    // Nothing pending, or no pixel format yet, counts as success, so LookupAnim can call this on
    // each lookup.
    if (anim->argbFrames.empty() || !CanMakeBitmaps()) return ERR_NONE;
    for (size_t i = 0; i < anim->argbFrames.size(); i++) {
        // A null entry is a frame that already has its bitmap. If frames 0 and 1 were converted
        // and frame 2 failed, the next call skips the first two and tries frame 2 again.
        if (!anim->argbFrames[i]) continue;
        FramePlanes p;
        if (ErrorCode err = PlanesFromARGB(anim->argbFrames[i], anim->width, anim->height, uint32_t(anim->width),
                                           anim->keyColour, anim->argbAlpha[i] != 0, &p))
            return err;
        anim->bitmaps[i] = p.bitmap;
        anim->masks[i] = p.mask;
        anim->alphas[i] = p.alpha;
        // The slot is cleared together with the free, so that neither a retry nor FreeAnimData
        // releases the same pixels twice.
        std::free(anim->argbFrames[i]);
        anim->argbFrames[i] = nullptr;
    }
    // Reached only when no frame is left to convert. Empty arrays are the sign that nothing is
    // pending, and ChangeAnimFrameCount tests for it before it inserts.
    anim->argbFrames.clear();
    anim->argbAlpha.clear();
    return ERR_NONE;
}

// The cast depends on header being the first member of AnimObject; it must stay first.
AnimObject* FirstAnim() { return reinterpret_cast<AnimObject*>(g_anims); }

ErrorCode RegisterAnimList() { return kernel::RegisterObjectList(&g_anims); }

ErrorCode CreateMemoryAnim(kernel::ObjectID* id, int32_t width, int32_t height, AnimFrames* frames,
                          uint32_t keyColour, uint32_t loadAlpha, AnimObject** out) {
    const size_t n = frames->bitmaps.size();
    // An anim has at least one frame: ChangeAnimFrameCount reads entry 0 of the masks and alphas
    // without checking for an empty array.
    if (n < 1 || frames->masks.size() != n || frames->alphas.size() != n) return ERR_INTERNAL;
    AnimObject* anim = new (std::nothrow) AnimObject;
    if (!anim) return ERR_MEM;
    try {
        // Copied rather than swapped, because the allocation can fail and the caller's frames must
        // then be intact. Missing delays are padded and surplus ones cut: three frames with delays
        // {100} give {100, -1, -1}.
        anim->delays = frames->delays;
        anim->delays.resize(n, -1);
    } catch (const std::bad_alloc&) {
        delete anim;
        return ERR_MEM;
    }
    // The new record's arrays are empty, so each swap also empties the caller's array. A later
    // Free on the caller's set then cannot release planes that the anim now owns.
    anim->bitmaps.swap(frames->bitmaps);
    anim->masks.swap(frames->masks);
    anim->alphas.swap(frames->alphas);
    anim->argbFrames.swap(frames->argbFrames);
    anim->argbAlpha.swap(frames->argbAlpha);
    // Frames with bitmaps may follow pending ones, which leaves these arrays short. The null
    // padding gives each frame an entry that RealizeAnimFrames skips.
    if (!anim->argbFrames.empty()) {
        anim->argbFrames.resize(n, nullptr);
        anim->argbAlpha.resize(n, 0);
    }
    frames->delays.clear();
    anim->width = anim->nativeWidth = width;
    anim->height = anim->nativeHeight = height;
    anim->frameCount = int32_t(n);
    anim->keyColour = keyColour;
    anim->loadAlpha = loadAlpha;
    AppendAnim(anim, id);
    if (out) *out = anim;
    return ERR_NONE;
}

ErrorCode CreateDiskAnim(kernel::ObjectID* id, const DiskAnimRequest& r, AnimObject** out) {
    const AnimDiskReader* reader = r.reader;
    // reopen is not required here. Anims of a reader without it can be decoded but not copied,
    // since CloneAnim answers ERR_INTERNAL for them.
    if (!reader || !reader->close || !reader->loadFrame || !reader->freeFrame || !reader->frameDelay ||
        !r.file.handle || r.file.frameCount < 1)
        return ERR_INTERNAL;
    AnimObject* anim = new (std::nothrow) AnimObject;
    if (!anim) return ERR_MEM;
    try {
        anim->delays.assign(size_t(r.file.frameCount), -1);
        anim->fileName = r.fileName ? r.fileName : "";
        anim->loaderNames = r.loaders ? r.loaders : "";
        anim->adapterList = r.adapters ? r.adapters : "";
    } catch (const std::bad_alloc&) {
        delete anim;
        return ERR_MEM;
    }
    // The handle is stored only after the last step that can fail, so deleting the record on an
    // error above leaves the file open and still the caller's to close.
    anim->animHandle = r.file.handle;
    anim->diskReader = reader;
    anim->diskBased = 1;
    anim->width = anim->nativeWidth = r.file.width;
    anim->height = anim->nativeHeight = r.file.height;
    anim->frameCount = r.file.frameCount;
    anim->deinterlace = r.deinterlace;
    anim->loadTransparency = r.loadTransparency;
    anim->keyColour = r.keyColour;
    anim->loadAlpha = r.loadAlpha;
    anim->loader = r.loader;
    AppendAnim(anim, id);
    if (out) *out = anim;
    return ERR_NONE;
}


ErrorCode LookupAnim(const kernel::ObjectID* id, AnimObject** out, uint32_t flags) {
    *out = nullptr;
    kernel::ObjectHeader* h = nullptr;
    const auto hidden = [](const kernel::ObjectHeader* o) { return reinterpret_cast<const AnimObject*>(o)->hidden != 0; };
    if (ErrorCode err = kernel::FindObjectInList(&g_anims, kernel::OBJ_ANIM, id, flags, ERR_FINDANIM, hidden, &h))
        return err;
    AnimObject* found = reinterpret_cast<AnimObject*>(h);
    // Conversion comes before the lock test, so a lookup refused with ERR_LOCKEDOBJ may still have
    // turned pending frames into bitmaps. If conversion fails, the lookup fails and *out stays
    // null.
    if (ErrorCode err = RealizeAnimFrames(found)) return err;
    if ((flags & kernel::LOOKUP_MODIFY) && found->lockCount) return ERR_LOCKEDOBJ;
    *out = found;
    return ERR_NONE;
}

// Searches the list directly instead of through LookupAnim, so pending pixels are not converted
// just to be freed, and a conversion error cannot stop the removal.
ErrorCode RemoveAnimNode(const kernel::ObjectID* id) {
    kernel::ObjectHeader* h = nullptr;
    if (ErrorCode err =
            kernel::FindObjectInList(&g_anims, kernel::OBJ_ANIM, id, kernel::LOOKUP_HIDDEN, ERR_FINDANIM, nullptr, &h))
        return err;
    AnimObject* a = reinterpret_cast<AnimObject*>(h);
    kernel::UnlinkObject(&g_anims, &a->header);
    FreeAnimData(a);
    delete a;
    return ERR_NONE;
}

// Number and handle must both match, because anims with automatic ids share the number 0 and
// differ only in their handle. Without a display, or while output goes to the display or a BGPic,
// the answer is false.
bool IsAnimSelected(const kernel::ObjectID* id) {
    const display::DisplayRecord* d = display::CurrentDisplay();
    const image::BGPicNode* target = display::Displays().outputBGPic;
    return d && target && d->output.outputType != display::kOutputDisplay && d->output.outputType != display::kOutputBGPic &&
           target->selectionType == kernel::OBJ_ANIM && target->selectionId.id == id->id &&
           target->selectionId.handle == id->handle;
}

// Only the number and the flag change. The planes or the open file stay with the record, so a
// layer can go on using them.
void HideFreedAnim(AnimObject* anim) {
    kernel::RenumberObject(&g_anims, &anim->header, 0);
    anim->hidden = 1;
}

void FreeAllAnimRecords() {
    while (g_anims) {
        AnimObject* a = FirstAnim();
        // The head moves on before the delete, since the next pointer lies inside the record being
        // freed. Disk readers must still be usable at this point, because FreeAnimData closes
        // files through them.
        g_anims = a->header.next;
        FreeAnimData(a);
        delete a;
    }
    kernel::ForgetObjectList(&g_anims);
}

ErrorCode CloneAnim(AnimObject* source, kernel::ObjectID* newId, AnimObject** out) {
    *out = nullptr;
    kernel::ObjectDataItem* data = nullptr;
    // The cloned data belongs to this function until it is attached at the very end, so each
    // failure return in between has to release it.
    if (ErrorCode err = kernel::CloneObjectData(source->header.data, &data)) return err;
    AnimObject* anim = nullptr;
    if (source->diskBased) {
        const AnimDiskReader* reader = source->diskReader;
        AnimDiskFile file;
        ErrorCode err = reader->reopen ? reader->reopen(*source, &file) : ERR_INTERNAL;
        // The copy takes the source's frame count, which may leave out frames
        // at the end of the file (loop frames skipped at loading); a file
        // that shrank or holds fewer frames changed under the anim.
        if (!err && (file.width != source->nativeWidth || file.height != source->nativeHeight ||
                     file.frameCount < source->frameCount)) {
            reader->close(file.handle);
            file.handle = nullptr;
            SetErrorArg(source->fileName.c_str());
            err = ERR_OPENANIM2;
        }
        file.frameCount = source->frameCount;
        if (!err)
            err = CreateDiskAnim(newId,
                                 {.reader = reader,
                                  .file = file,
                                  .fileName = source->fileName.c_str(),
                                  .loaders = source->loaderNames.c_str(),
                                  .adapters = source->adapterList.c_str(),
                                  .deinterlace = source->deinterlace,
                                  .loadTransparency = source->loadTransparency,
                                  .keyColour = source->keyColour,
                                  .loadAlpha = source->loadAlpha,
                                  .loader = source->loader},
                                 &anim);
        if (err) {
            // CreateDiskAnim leaves the handle with its caller when it fails, so the reopened file
            // is closed here. The size check above has already closed the file and set the handle
            // to null, which prevents a second close.
            if (file.handle) reader->close(file.handle);
            kernel::ReleaseObjectData(data);
            return err;
        }
        // CreateDiskAnim starts with unset delays and the native size, so the source's own delays
        // and scaled size are carried over here. Its lock count and hidden flag are not: the copy
        // starts unlocked and visible.
        anim->delays = source->delays;
        anim->width = source->width;
        anim->height = source->height;
        anim->smoothScale = source->smoothScale;
    } else {
        AnimFrames frames;
        try {
            for (int32_t i = 0; i < source->frameCount; i++) {
                gfx::BitmapHandle *b = nullptr, *m = nullptr, *a = nullptr;
                // A copy without a bitmap counts as failed even if no error came back. The planes
                // it did make are not in frames yet and must be freed separately.
                if (gfx::CopyImageRect({.bitmap = source->bitmaps[size_t(i)], .mask = source->masks[size_t(i)],
                                        .alpha = source->alphas[size_t(i)], .width = source->width,
                                        .height = source->height, .outBitmap = &b, .outMask = &m, .outAlpha = &a}) ||
                    !b) {
                    FreePlaneSet(b, m, a);
                    frames.Free();
                    kernel::ReleaseObjectData(data);
                    return ERR_MEM;
                }
                frames.bitmaps.push_back(b);
                frames.masks.push_back(m);
                frames.alphas.push_back(a);
            }
            frames.delays = source->delays;
        } catch (const std::bad_alloc&) {
            frames.Free();
            kernel::ReleaseObjectData(data);
            return ERR_MEM;
        }
        if (ErrorCode err = CreateMemoryAnim(newId, source->width, source->height, &frames, source->keyColour,
                                             source->loadAlpha, &anim)) {
            frames.Free();
            kernel::ReleaseObjectData(data);
            return err;
        }
        anim->loader = source->loader;
    }
    anim->header.data = data;
    *out = anim;
    return ERR_NONE;
}

// Borrowed planes are only forgotten, while owned ones are freed. Both end as null with owned
// cleared, so a second call frees nothing.
void FreeFramePlanes(FramePlanes* planes) {
    if (planes->owned) FreePlaneSet(planes->bitmap, planes->mask, planes->alpha);
    planes->bitmap = planes->mask = planes->alpha = nullptr;
    planes->owned = false;
}

ErrorCode PlanesFromARGB(const uint32_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t keyColour,
                        bool withAlpha, FramePlanes* out) {
    *out = FramePlanes{};
    out->width = width;
    out->height = height;
    // Set before any plane exists, so that FreeFramePlanes in the alpha failure branch below
    // really frees the bitmap.
    out->owned = true;
    // The key is widened to 64 bits so that -1 can mean no key without clashing with a colour:
    // 0x00FF00 becomes 65280, while kNoKeyColour or withAlpha gives -1.
    const int64_t key = (keyColour == kNoKeyColour || withAlpha) ? -1 : int64_t(keyColour);
    if (ErrorCode err = gfx::BitmapFromARGB(pixels, key, width, height, modulo, false, 0, 0, &out->bitmap, &out->mask,
                                            nullptr))
        return err;
    if (withAlpha) {
        out->alpha = gfx::AlphaChannelFromARGB(pixels, width, height, modulo);
        if (!out->alpha) {
            FreeFramePlanes(out);
            return ERR_ALLOCALPHA;
        }
    }
    return ERR_NONE;
}

ErrorCode GetAnimFrameBitmaps(AnimObject* anim, int32_t frame, bool copy, bool nativeSize, FramePlanes* out) {
    *out = FramePlanes{};
    if (frame < 0 || frame >= anim->frameCount) return ERR_ANIMFRAME;
    if (anim->diskBased) {
        int32_t hasAlpha = 0;
        const AnimDiskReader* reader = anim->diskReader;
        uint32_t* pixels = reader->loadFrame(anim->animHandle, frame, anim->loadAlpha != 0, &hasAlpha);
        if (!pixels) return ERR_LOADFRAME;
        if (anim->loadTransparency && !hasAlpha) {
            reader->freeFrame(anim->animHandle, pixels);
            SetErrorArg(anim->fileName.c_str());
            return ERR_NOTRANSPARENCY;
        }
        FramePlanes native;
        // The decoded pixels have the native size, so nativeWidth is also the row length. Alpha
        // reported by the frame is enough to get an alpha channel, even without loadAlpha, and the
        // key colour is then ignored.
        if (ErrorCode err = PlanesFromARGB(pixels, anim->nativeWidth, anim->nativeHeight, uint32_t(anim->nativeWidth),
                                           anim->keyColour, anim->loadAlpha || hasAlpha, &native)) {
            reader->freeFrame(anim->animHandle, pixels);
            return err;
        }
        reader->freeFrame(anim->animHandle, pixels);
        // The struct copy hands the planes over with owned still set, so native must not be freed
        // on this path.
        if (nativeSize || (native.width == anim->width && native.height == anim->height)) {
            *out = native;
            return ERR_NONE;
        }
        // Scaling produces planes of its own, so the native ones are freed whether it succeeded or
        // not.
        const ErrorCode err = ScalePlanes(native, anim->width, anim->height, anim->smoothScale != 0, out);
        FreeFramePlanes(&native);
        return err;
    }
    const size_t i = size_t(frame);
    if (!anim->bitmaps[i]) return ERR_BITMAP;  // still pixels: no display yet
    out->width = anim->width;
    out->height = anim->height;
    // owned stays false for these planes. They are valid only until the anim is scaled or freed or
    // the frame is removed.
    if (!copy) {
        out->bitmap = anim->bitmaps[i];
        out->mask = anim->masks[i];
        out->alpha = anim->alphas[i];
        return ERR_NONE;
    }
    gfx::BitmapHandle *b = nullptr, *m = nullptr, *a = nullptr;
    if (gfx::CopyImageRect({.bitmap = anim->bitmaps[i], .mask = anim->masks[i], .alpha = anim->alphas[i],
                            .width = anim->width, .height = anim->height, .outBitmap = &b, .outMask = &m,
                            .outAlpha = &a}) ||
        !b) {
        FreePlaneSet(b, m, a);
        return ERR_BITMAP;
    }
    out->bitmap = b;
    out->mask = m;
    out->alpha = a;
    out->owned = true;
    return ERR_NONE;
}

ErrorCode CopyAnimFrame(const kernel::ObjectID* id, int32_t frame, FramePlanes* out, uint32_t* keyColour) {
    *out = FramePlanes{};
    AnimObject* anim = nullptr;
    if (ErrorCode err = LookupAnim(id, &anim, 0)) return err;
    if (frame < 1 || frame > anim->frameCount) return ERR_ANIMFRAME;
    // Written before the planes are made, so the caller's key colour may be set even when the call
    // then fails.
    if (keyColour) *keyColour = anim->keyColour;
    return GetAnimFrameBitmaps(anim, frame - 1, true, false, out);
}

// A stored delay, 0 included, wins over the file's. Where it is -1, a disk anim asks its reader
// and a memory anim gives 0, as does a frame out of range.
int32_t GetAnimFrameDelay(const AnimObject* anim, int32_t frame) {
    if (frame < 0 || frame >= anim->frameCount) return 0;
    const int32_t d = anim->delays[size_t(frame)];
    if (d != -1) return d;
    return anim->diskBased ? anim->diskReader->frameDelay(anim->animHandle, frame) : 0;
}

ErrorCode GetAnimFrameSlots(AnimObject* anim, int32_t frame, AnimFrameSlots* out) {
    *out = AnimFrameSlots{};
    if (anim->diskBased) return ERR_ANIMDISK;
    if (frame < 0 || frame >= anim->frameCount) return ERR_ANIMFRAME;
    // These point into the anim's arrays, so inserting, removing or scaling frames makes them
    // invalid. Use them before any such change.
    out->bitmap = &anim->bitmaps[size_t(frame)];
    out->mask = &anim->masks[size_t(frame)];
    out->alpha = &anim->alphas[size_t(frame)];
    return ERR_NONE;
}

ErrorCode ScaleAnimObject(AnimObject* anim, int32_t width, int32_t height, bool smooth) {
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    // An unchanged size returns before smooth is looked at, so a disk anim keeps its earlier
    // smoothScale.
    if (width == anim->width && height == anim->height) return ERR_NONE;
    if (anim->diskBased) {
        // The native size stays as it is, because each decoded frame is scaled from it. A 320x200
        // file set to 640x400 and then back to 320x200 yields its native planes again, with no
        // loss from the steps between.
        anim->width = width;
        anim->height = height;
        anim->smoothScale = smooth ? 1 : 0;
        return ERR_NONE;
    }
    // Every frame is scaled into new planes first, so that a failure leaves
    // all frames at the old size.
    AnimFrames scaled;
    try {
        for (int32_t i = 0; i < anim->frameCount; i++) {
            FramePlanes in{anim->bitmaps[size_t(i)], anim->masks[size_t(i)], anim->alphas[size_t(i)], anim->width,
                           anim->height, false};
            FramePlanes result;
            if (ErrorCode err = ScalePlanes(in, width, height, smooth, &result)) {
                scaled.Free();
                return err;
            }
            scaled.bitmaps.push_back(result.bitmap);
            scaled.masks.push_back(result.mask);
            scaled.alphas.push_back(result.alpha);
        }
    } catch (const std::bad_alloc&) {
        scaled.Free();
        return ERR_MEM;
    }
    for (int32_t i = 0; i < anim->frameCount; i++)
        FreePlaneSet(anim->bitmaps[size_t(i)], anim->masks[size_t(i)], anim->alphas[size_t(i)]);
    // After the swap scaled holds pointers to planes already freed. AnimFrames has no destructor
    // that frees planes, so they are simply dropped; calling scaled.Free() here would free them
    // twice.
    anim->bitmaps.swap(scaled.bitmaps);
    anim->masks.swap(scaled.masks);
    anim->alphas.swap(scaled.alphas);
    // The old pixels are gone, so the new size is also the native one, and a later scaling starts
    // from these frames.
    anim->width = anim->nativeWidth = width;
    anim->height = anim->nativeHeight = height;
    return ERR_NONE;
}

ErrorCode ChangeAnimFrameCount(AnimObject* anim, int32_t delta, int32_t position) {
    if (anim->diskBased) return ERR_ANIMDISK;
    // 64-bit arithmetic keeps the checks from overflowing, for instance when the lowest int32_t
    // value is negated. At least one frame must remain: with 4 frames a delta of -3 passes and -4
    // is refused.
    const int64_t count = anim->frameCount;
    if (delta == 0 || delta <= -count || position < 0) return ERR_WRONGUSAGE;
    // Removing needs the whole range inside the anim; inserting may name
    // any position up to one past the last frame.
    if (delta < 0 && int64_t{position} - delta > count + 1) return ERR_WRONGUSAGE;
    if (delta > 0 && position > count + 1) return ERR_WRONGUSAGE;
    if (delta > 0 && count + delta > 1000000) return ERR_MEM;
    // Turns the 1-based position into an index. With 5 frames and delta -2, position 0 gives index
    // 3 and removes the last two frames; with delta 2 it gives index 5 and appends.
    const size_t index = position > 0 ? size_t(position - 1) : size_t(delta < 0 ? count + delta : count);
    try {
        if (delta < 0) {
            const size_t n = size_t(-int64_t{delta});
            for (size_t i = index; i < index + n; i++) FreePlaneSet(anim->bitmaps[i], anim->masks[i], anim->alphas[i]);
            // Pending arrays are either empty or as long as the anim, so when present they lose
            // the same range as the others.
            if (!anim->argbFrames.empty()) {
                for (size_t i = index; i < index + n; i++) std::free(anim->argbFrames[i]);
                anim->argbFrames.erase(anim->argbFrames.begin() + ptrdiff_t(index),
                                       anim->argbFrames.begin() + ptrdiff_t(index + n));
                anim->argbAlpha.erase(anim->argbAlpha.begin() + ptrdiff_t(index),
                                      anim->argbAlpha.begin() + ptrdiff_t(index + n));
            }
            anim->bitmaps.erase(anim->bitmaps.begin() + ptrdiff_t(index), anim->bitmaps.begin() + ptrdiff_t(index + n));
            anim->masks.erase(anim->masks.begin() + ptrdiff_t(index), anim->masks.begin() + ptrdiff_t(index + n));
            anim->alphas.erase(anim->alphas.begin() + ptrdiff_t(index), anim->alphas.begin() + ptrdiff_t(index + n));
            anim->delays.erase(anim->delays.begin() + ptrdiff_t(index), anim->delays.begin() + ptrdiff_t(index + n));
            anim->frameCount += delta;
            return ERR_NONE;
        }
        if (!anim->argbFrames.empty()) return ERR_BITMAP;  // no display yet
        // The first frame decides for all new ones: they get a mask if it has one, otherwise an
        // alpha channel if it has that, otherwise neither.
        const bool withMask = anim->masks[0] != nullptr, withAlpha = anim->alphas[0] != nullptr;
        const size_t total = size_t(count) + size_t(delta);
        // All growth is reserved before any plane is allocated. The inserts at the end then cannot
        // run out of memory halfway and leave the arrays with different lengths.
        anim->bitmaps.reserve(total);
        anim->masks.reserve(total);
        anim->alphas.reserve(total);
        anim->delays.reserve(total);
        AnimFrames fresh;
        fresh.bitmaps.reserve(size_t(delta));
        fresh.masks.reserve(size_t(delta));
        fresh.alphas.reserve(size_t(delta));
        for (int32_t i = 0; i < delta; i++) {
            gfx::BitmapHandle* b = gfx::AllocColorBitmap(anim->width, anim->height, 0, nullptr);
            if (!b) {
                fresh.Free();
                return ERR_BITMAP;
            }
            gfx::FillBitmapRect(b, 0, 0, anim->width, anim->height, 0);
            gfx::BitmapHandle *m = nullptr, *a = nullptr;
            if (withMask) {
                m = gfx::AllocMask(b, anim->width, anim->height, true, nullptr, 0);
                if (!m) {
                    gfx::FreeColorBitmap(b);
                    fresh.Free();
                    return ERR_ALLOCMASK;
                }
            } else if (withAlpha) {
                a = gfx::AllocAlphaChannel(anim->width, anim->height, true, nullptr, 0);
                if (!a) {
                    gfx::FreeColorBitmap(b);
                    fresh.Free();
                    return ERR_ALLOCALPHA;
                }
                gfx::FillAlphaRect(a, 0, 0, anim->width, anim->height, 255);
            }
            // Room was reserved: these cannot throw.
            fresh.bitmaps.push_back(b);
            fresh.masks.push_back(m);
            fresh.alphas.push_back(a);
        }
        const auto at = ptrdiff_t(index);
        anim->bitmaps.insert(anim->bitmaps.begin() + at, fresh.bitmaps.begin(), fresh.bitmaps.end());
        anim->masks.insert(anim->masks.begin() + at, fresh.masks.begin(), fresh.masks.end());
        anim->alphas.insert(anim->alphas.begin() + at, fresh.alphas.begin(), fresh.alphas.end());
        // New frames start with an unset delay, which GetAnimFrameDelay reports as 0 for a memory
        // anim.
        anim->delays.insert(anim->delays.begin() + at, size_t(delta), -1);
        anim->frameCount += delta;
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    return ERR_NONE;
}

}  // namespace tb::anim
