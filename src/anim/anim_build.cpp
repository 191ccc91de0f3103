/*
 * Builds anims from files, either as a disk-based anim or as frames in memory. A load first tries
 * the file as an anim source and falls back to a picture, whole or cut into a grid, when no source
 * opens it. Frames come out as bitmaps with mask or alpha planes, or as pending ARGB pixels while
 * bitmaps cannot be made yet. The loading helpers fill a LoadedAnimFrames, from which LoadAnimFile
 * makes the anim object. Handles, pictures and planes are owned by the step that holds them, so
 * error paths release them before returning.
 */
#include "anim/anim_build.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "anim/anim_source.h"
#include "common/checked.h"
#include "common/error_arg.h"
#include "common/error_codes.h"
#include "gfx/blit.h"
#include "gfx/gfx_cache.h"
#include "gfx/raster/geometry.h"
#include "scene/codecs/image_loaders.h"
#include "kernel/runtime_state.h"

namespace tb::anim {

namespace {

// The number of cells in a row, after the checks of a grid against the
// picture size (64-bit bounds).
ErrorCode CheckGrid(const AnimGrid& grid, int32_t sourceWidth, int32_t sourceHeight, int32_t* perRow) {
    // A framesPerRow below 1 means all frames lie in one row. The value may still be zero or
    // negative here, which is why the frame count is checked before the division below.
    const int32_t frames = grid.frames;
    *perRow = grid.framesPerRow < 1 ? frames : grid.framesPerRow;
    if (grid.frameWidth < 1 || grid.frameHeight < 1 || frames < 1) return ERR_WRONGUSAGE;
    if (grid.x < 0 || grid.y < 0) return ERR_NEGCOORDS;
    // Rounds up so that a partly filled last row counts: 10 frames at 4 per row give (10 + 4 - 1)
    // / 4 = 3 rows.
    const int64_t rows = (int64_t{frames} + *perRow - 1) / *perRow;
    // The full row width is required even when there are fewer frames than cells in a row. With x
    // = 5, 4 per row and cells 32 wide, the picture must be at least 5 + 128 = 133 pixels wide.
    if (int64_t{grid.x} + int64_t{*perRow} * grid.frameWidth > sourceWidth ||
        int64_t{grid.y} + rows * grid.frameHeight > sourceHeight)
        return ERR_BRUSHSIZE;
    return ERR_NONE;
}

// The grid's cells as pending ARGB frames.
ErrorCode CutPixelGrid(const uint32_t* pixels, int32_t rowLength, int32_t width, int32_t height, const AnimGrid& grid,
                      bool withAlpha, AnimFrames* out) {
    // Frames cut before a failure stay in out; LoadFromPicture frees them when an error comes
    // back.
    int32_t perRow = 0;
    if (ErrorCode err = CheckGrid(grid, width, height, &perRow)) return err;
    size_t cell = 0;
    // The byte size of one cell, the same for all frames. A product that overflows size_t is
    // reported as lack of memory.
    if (!CheckedMul3(size_t(grid.frameWidth), size_t(grid.frameHeight), sizeof(uint32_t), &cell)) return ERR_MEM;
    try {
        for (int32_t k = 0; k < grid.frames; k++) {
            // Cells are numbered left to right, then down: with 4 per row, frame 5 is column 1 of
            // row 1. The casts come before the products so that these are computed in size_t.
            const size_t x = size_t(grid.x) + size_t(k % perRow) * size_t(grid.frameWidth);
            const size_t y = size_t(grid.y) + size_t(k / perRow) * size_t(grid.frameHeight);
            auto* copy = static_cast<uint32_t*>(std::malloc(cell));
            if (!copy) return ERR_MEM;
            // Copied row by row because the source advances by rowLength, which may exceed the
            // picture width, while the copy is packed at frameWidth pixels per row.
            for (int32_t row = 0; row < grid.frameHeight; row++)
                std::memcpy(copy + size_t(row) * size_t(grid.frameWidth),
                            pixels + (y + size_t(row)) * size_t(rowLength) + x,
                            size_t(grid.frameWidth) * sizeof(uint32_t));
            // The frames keep the buffer from here on, so it is not freed in this function.
            out->AddPending(copy, withAlpha);
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    return ERR_NONE;
}


// An anim source with a frame count and alpha that the options accept.
ErrorCode OpenSource(const char* fileName, const LoadAnimOptions& o, AnimHandle** out, uintptr_t* loader) {
    // On success the caller owns the handle in *out and must close it or pass it on. The strings
    // in open point into the options, which outlive the call.
    AnimOpenOptions open;
    open.loaders = o.loaders.c_str();
    open.adapters = o.adapters.c_str();
    open.deinterlace = o.deinterlace;
    open.loadTransparency = o.loadTransparency;
    if (ErrorCode err = OpenAnimHandle(fileName, open, out, loader)) return err;
    // The built-in readers never report an alpha channel of the whole anim.
    if (o.loadAlpha) {
        // The handle is closed and cleared here, so a caller that gets an error has nothing to
        // close. ERR_NOALPHA also differs from ERR_OPENANIM2, so LoadAnimOrFrames reports it
        // instead of trying the file as a picture.
        CloseAnimHandle(*out);
        *out = nullptr;
        SetErrorArg(fileName);
        return ERR_NOALPHA;
    }
    return ERR_NONE;
}

// Every frame of an anim source decoded into memory.
ErrorCode DecodeAllFrames(AnimHandle* handle, int32_t count, const LoadAnimOptions& o, const char* fileName,
                         AnimFrames* frames) {
    // The count is the source's claim: the vectors grow as frames are
    // decoded, room for the next one taken before it is (so the pushes
    // below cannot throw).
    auto roomForOneMore = [](auto& v) {
        // Grows by doubling: a full vector goes from 0 to 16, then 32, 64 and so on. A false frame
        // count in a damaged file therefore cannot force a huge allocation before its frames have
        // been decoded.
        if (v.size() == v.capacity()) v.reserve(v.capacity() < 16 ? 16 : v.capacity() * 2);
    };
    // Asked once before the loop, so one load yields either pending frames throughout or bitmaps
    // throughout, never a mixture.
    const bool pending = !CanMakeBitmaps();
    for (int32_t i = 0; i < count; i++) {
        if (!pending) {
            try {
                roomForOneMore(frames->bitmaps);
                roomForOneMore(frames->masks);
                roomForOneMore(frames->alphas);
                roomForOneMore(frames->delays);
            } catch (const std::bad_alloc&) {
                return ERR_MEM;
            }
        }
        int32_t hasAlpha = 0;
        // hasAlpha is reset for each frame, since one frame may carry alpha while the next does
        // not. The loop below evens this out.
        uint32_t* pixels = LoadAnimHandleFrame(handle, i, o.loadAlpha, &hasAlpha);
        if (!pixels) return ERR_LOADFRAME;
        // Transparency is demanded of each frame: a single frame without it fails the whole load,
        // and LoadFromSource frees the frames already decoded.
        if (o.loadTransparency && !hasAlpha) {
            FreeAnimHandleFrame(handle, pixels);
            SetErrorArg(fileName);
            return ERR_NOTRANSPARENCY;
        }
        if (pending) {
            // No display yet: the frame stays as pixels until one exists.
            try {
                // The decoded pixels go to the frames as they are, so this path does not give them
                // back to the handle as the bitmap path does.
                frames->AddPending(pixels, o.loadAlpha || hasAlpha);
                frames->delays.push_back(GetAnimHandleFrameDelay(handle, i));
            } catch (const std::bad_alloc&) {
                return ERR_MEM;
            }
            continue;
        }
        FramePlanes planes;
        // The planes are separate from the decoded pixels, which are given back right after this
        // call and before its error is looked at, so that both outcomes release them.
        const ErrorCode err = PlanesFromARGB(pixels, handle->width, handle->height, uint32_t(handle->width),
                                             o.keyColour, o.loadAlpha || hasAlpha, &planes);
        FreeAnimHandleFrame(handle, pixels);
        if (err) return err;
        // The vectors hold enough room already.
        frames->bitmaps.push_back(planes.bitmap);
        frames->masks.push_back(planes.mask);
        frames->alphas.push_back(planes.alpha);
        frames->delays.push_back(GetAnimHandleFrameDelay(handle, i));
    }
    // Alpha on some frames only: every frame gets a channel (opaque where
    // a frame had none), so that all frames carry the same planes.
    if (pending) return ERR_NONE;
    // If frames 0 and 2 of three have alpha, frame 1 gets a new channel filled with 255; if none
    // has, the list stays all null and masks are kept.
    bool anyAlpha = false;
    for (gfx::BitmapHandle* a : frames->alphas) anyAlpha = anyAlpha || a;
    if (anyAlpha) {
        for (size_t i = 0; i < frames->alphas.size(); i++) {
            if (frames->alphas[i]) continue;
            gfx::BitmapHandle* a = gfx::AllocAlphaChannel(handle->width, handle->height, false, nullptr, 0);
            if (!a) return ERR_ALLOCALPHA;
            gfx::FillAlphaRect(a, 0, 0, handle->width, handle->height, 255);
            // The new alpha channel takes the place of the frame's mask, and the slot is cleared
            // so that the freed mask is not freed again with the frames.
            gfx::FreeMask(frames->masks[i]);
            frames->masks[i] = nullptr;
            frames->alphas[i] = a;
        }
    }
    return ERR_NONE;
}

// Frames of an anim source (closed here); with "fromdisk" and an id the
// disk-based anim is made instead.
ErrorCode LoadFromSource(AnimHandle* handle, uintptr_t loader, const char* fileName, const LoadAnimOptions& o,
                        kernel::ObjectID* id, AnimObject** out, LoadedAnimFrames* loaded) {
    // The handle is closed on each path but one: a disk-based anim that was made successfully
    // keeps it for reading frames later.
    int32_t count = handle->frameCount;
    if (o.skipLoopFrames && IsIFFAnimHandle(handle)) {
        // Two frames are dropped from the end of an IFF anim, so at least three are needed to
        // leave one. A count of 3 gives 1, and 12 gives 10.
        if (count < 3) {
            CloseAnimHandle(handle);
            return ERR_WRONGUSAGE;
        }
        count -= 2;
    }
    if (o.fromDisk && id) {
        // The handle gets the reduced count too, so that it agrees with the count given to the
        // disk-based anim.
        handle->frameCount = count;
        if (ErrorCode err = CreateDiskAnim(id,
                                           {.reader = DiskAnimReader(),
                                            .file = {.handle = handle, .width = handle->width,
                                                     .height = handle->height, .frameCount = count},
                                            .fileName = fileName,
                                            .loaders = o.loaders.c_str(),
                                            .adapters = o.adapters.c_str(),
                                            .deinterlace = o.deinterlace,
                                            .loadTransparency = o.loadTransparency ? 1u : 0u,
                                            .keyColour = o.keyColour,
                                            .loadAlpha = o.loadAlpha ? 1u : 0u,
                                            .loader = loader},
                                           out)) {
            CloseAnimHandle(handle);
            return err;
        }
        return ERR_NONE;
    }
    const ErrorCode err = DecodeAllFrames(handle, count, o, fileName, &loaded->frames);
    // The size is copied from the handle before it is closed. These fields are set even when
    // decoding failed, but the frames are then freed below.
    loaded->width = handle->width;
    loaded->height = handle->height;
    loaded->keyColour = o.keyColour;
    loaded->loader = loader;
    CloseAnimHandle(handle);
    if (err) loaded->frames.Free();
    return err;
}

// True during the preload phase. A failing query counts as not preloading, and the cache options
// are then ignored.
bool Preloading() {
    kernel::AttrValue v = 0;
    return kernel::GetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, &v) && v != 0;
}

// Frames of a picture, whole or cut into the grid.
ErrorCode LoadFromPicture(const char* fileName, const LoadAnimOptions& o, LoadedAnimFrames* loaded) {
    image::ImageHandle* image = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    // Minus one means no transparent pen was reported. It stays so for a cached picture, so the
    // colour from the options applies there.
    int64_t key = -1;
    int32_t width = 0, height = 0, rowLength = 0;
    uintptr_t loader = 0;
    const bool preloading = Preloading();
    ErrorCode err = ERR_NONE;
    if (preloading && !o.cachedLoad.empty()) {
        // The picture another preloaded object left in the graphics cache.
        uint32_t w = 0, h = 0;
        uintptr_t row = 0, kind = 0;
        void* cached = nullptr;
        if (ErrorCode err =
                gfx::FindGfxCacheEntry(o.cachedLoad.c_str(), o.loadAlpha, &w, &h, &row, &cached, &alpha, &kind))
            return err;
        image = static_cast<image::ImageHandle*>(cached);
        width = int32_t(w);
        height = int32_t(h);
        rowLength = int32_t(row);
    } else {
        // Caching with "cachealpha" keeps the picture's alpha channel too.
        const bool cacheAlpha = preloading && !o.cache.empty() && o.cacheAlpha;
        // forAlpha asks the loader for an alpha channel; takeAlpha also accepts one for
        // transparency. With loadTransparency alone, alphaOut is given but alphaMode stays 0.
        const bool forAlpha = o.loadAlpha || cacheAlpha;
        const bool takeAlpha = forAlpha || o.loadTransparency;
        const int64_t wantedKey = o.keyColour == kNoKeyColour ? -1 : int64_t(o.keyColour);
        err = image::LoadImageWithLoaders({.fileName = fileName, .loaders = o.loaders.c_str(),
                .adapters = o.adapters.c_str(), .keyColor = wantedKey, .alphaMode = forAlpha ? 1u : 0u,
                .transparencyRequired = o.loadTransparency ? 1 : 0, .out = &image,
                .alphaOut = takeAlpha ? &alpha : nullptr, .keyOut = &key, .width = &width, .height = &height,
                .rowLength = &rowLength, .loaderWord = &loader});
        // A picture that cannot be opened is reported as an anim that cannot be opened, since the
        // caller asked for an anim and both ways have been tried or skipped by then.
        if (err == ERR_LOADPICTURE2) return ERR_OPENANIM2;
        if (err) return err;
    }
    if (preloading && !o.cache.empty()) {
        if (ErrorCode err = gfx::AddGfxCacheEntry(o.cache.c_str(), uint32_t(width), uint32_t(height),
                                                  uintptr_t(rowLength), image, alpha, 0)) {
            image::ReleaseImageHandle(image);
            gfx::FreeAlphaChannel(alpha);
            return err;
        }
        // An alpha channel loaded only for the cache is not the anim's.
        if (o.cacheAlpha && !o.loadAlpha && !o.loadTransparency) {
            gfx::FreeAlphaChannel(alpha);
            alpha = nullptr;
        }
    }
    // A transparent pen of the picture replaces the colour asked for.
    const uint32_t keyColour = key >= 0 ? uint32_t(key) : o.keyColour;
    const uint32_t* pixels = image::GetImageHandleBitmap(image);
    // Both cell sizes must be at least 1 to select the grid; otherwise the whole picture is a
    // single frame and the other grid fields are ignored.
    const bool gridMode = o.grid.frameWidth >= 1 && o.grid.frameHeight >= 1;
    loaded->width = gridMode ? o.grid.frameWidth : width;
    loaded->height = gridMode ? o.grid.frameHeight : height;
    loaded->keyColour = keyColour;
    loaded->loader = loader;
    AnimFrames& frames = loaded->frames;
    if (pixels && !CanMakeBitmaps()) {
        // No display yet: the frames stay as pixels until one exists.
        err = CutPixelGrid(pixels, rowLength, width, height,
                           gridMode ? o.grid : AnimGrid{0, 0, width, height, 1, 1}, alpha != nullptr, &frames);
        image::ReleaseImageHandle(image);
        gfx::FreeAlphaChannel(alpha);
        if (err) frames.Free();
        return err;
    }
    FramePlanes picture;
    // With an alpha channel at hand no key colour is passed, because alpha takes precedence over a
    // mask. The ARGB alpha is not used either, as the channel comes separately and is attached
    // below.
    err = pixels ? PlanesFromARGB(pixels, width, height, uint32_t(rowLength), alpha ? kNoKeyColour : keyColour,
                                  false, &picture)
                 : ERR_MEM;
    image::ReleaseImageHandle(image);
    if (err) {
        gfx::FreeAlphaChannel(alpha);
        return err;
    }
    if (alpha) {
        gfx::FreeMask(picture.mask);
        picture.mask = nullptr;
        picture.alpha = alpha;
    }
    if (gridMode) {
        // The grid gets copies of its cells, so the full picture's planes are freed afterwards
        // whether cutting worked or not.
        err = CutAnimGrid(picture.bitmap, picture.mask, picture.alpha, width, height, o.grid, &frames);
        FreeFramePlanes(&picture);
    } else {
        try {
            frames.bitmaps.push_back(picture.bitmap);
            frames.masks.push_back(picture.mask);
            frames.alphas.push_back(picture.alpha);
            picture.owned = false;
        } catch (const std::bad_alloc&) {
            err = ERR_MEM;
        }
        FreeFramePlanes(&picture);
    }
    if (err) frames.Free();
    return err;
}

// The checks and the loading both LoadAnimFile and LoadAnimFileFrames do.
ErrorCode LoadAnimOrFrames(const char* fileName, const LoadAnimOptions& o, kernel::ObjectID* id, AnimObject** out,
                          LoadedAnimFrames* loaded) {
    // Alpha, transparency and a key colour exclude one another, and given frames exclude reading
    // from disk. These checks run before any file is opened.
    if (o.loadAlpha && o.loadTransparency) return ERR_WRONGUSAGE;
    if (o.loadTransparency && o.keyColour != kNoKeyColour) return ERR_WRONGUSAGE;
    if (o.loadAlpha && o.keyColour != kNoKeyColour) return ERR_MASKNALPHA;
    if (o.framesGiven && o.fromDisk) return ERR_WRONGUSAGE;
    // A picture from the graphics cache is never an anim file.
    const bool fromCache = !o.cachedLoad.empty() && Preloading();
    // Given frames describe a picture layout, so the file is not tried as an anim source at all
    // then.
    if (!o.framesGiven && !fromCache) {
        AnimHandle* handle = nullptr;
        uintptr_t loader = 0;
        const ErrorCode err = OpenSource(fileName, o, &handle, &loader);
        if (!err) return LoadFromSource(handle, loader, fileName, o, id, out, loaded);
        // Only ERR_OPENANIM2 leads on to the picture loader. Any other error, such as ERR_NOALPHA,
        // comes from a source that did open and is final.
        if (err != ERR_OPENANIM2) return err;
    }
    // A picture cannot back a disk-based anim, so it is refused when one could be made. Without an
    // id, as from LoadAnimFileFrames, the request for disk has no effect and the picture is
    // loaded.
    if (o.fromDisk && id && !fromCache) {
        SetErrorArg(fileName);
        return ERR_OPENANIM2;
    }
    return LoadFromPicture(fileName, o, loaded);
}

}  // namespace

// Cuts ready-made planes rather than pixels, leaving the source planes to the caller. On a failed
// copy out is emptied, including frames it held before the call.
ErrorCode CutAnimGrid(gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha,
                     int32_t sourceWidth, int32_t sourceHeight, const AnimGrid& grid, AnimFrames* out) {
    const int32_t frames = grid.frames;
    int32_t perRow = 0;
    if (ErrorCode err = CheckGrid(grid, sourceWidth, sourceHeight, &perRow)) return err;
    try {
        // Room for all frames is taken up front, so for an empty out the pushes in the loop cannot
        // throw and lose a freshly copied plane.
        out->bitmaps.reserve(size_t(frames));
        out->masks.reserve(size_t(frames));
        out->alphas.reserve(size_t(frames));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    for (int32_t k = 0; k < frames; k++) {
        // Plain 32-bit arithmetic suffices because CheckGrid has already proved in 64 bits that
        // the grid ends inside the source picture.
        const int32_t x = grid.x + (k % perRow) * grid.frameWidth;
        const int32_t y = grid.y + (k / perRow) * grid.frameHeight;
        gfx::BitmapHandle *b = nullptr, *m = nullptr, *a = nullptr;
        if (gfx::CopyImageRect({.bitmap = bitmap, .mask = mask, .alpha = alpha, .x = x, .y = y,
                                .width = grid.frameWidth, .height = grid.frameHeight, .outBitmap = &b, .outMask = &m,
                                .outAlpha = &a}) ||
            !b) {
            // The copy may have failed after making some of the planes, so all three are released
            // before the earlier frames.
            gfx::FreeColorBitmap(b);
            gfx::FreeMask(m);
            gfx::FreeAlphaChannel(a);
            out->Free();
            return ERR_BITMAP;
        }
        out->bitmaps.push_back(b);
        out->masks.push_back(m);
        out->alphas.push_back(a);
    }
    return ERR_NONE;
}

ErrorCode LoadAnimFile(const char* fileName, const LoadAnimOptions& o, kernel::ObjectID* id, AnimObject** out) {
    *out = nullptr;
    // Cleared first because *out tells the two results apart below: still null means the frames in
    // loaded must be made into an anim.
    LoadedAnimFrames loaded;
    if (ErrorCode err = LoadAnimOrFrames(fileName, o, id, out, &loaded)) return err;
    if (*out) return ERR_NONE;  // disk-based
    // On success the anim has the frames; on failure they are still held here and must be freed.
    if (ErrorCode err = CreateMemoryAnim(id, loaded.width, loaded.height, &loaded.frames, loaded.keyColour,
                                         o.loadAlpha ? 1 : 0, out)) {
        loaded.frames.Free();
        return err;
    }
    (*out)->loader = loaded.loader;
    return ERR_NONE;
}

// The null id rules out a disk-based anim, so none stays null and the result is always frames in
// out, which the caller then owns.
ErrorCode LoadAnimFileFrames(const char* fileName, const LoadAnimOptions& options, LoadedAnimFrames* out) {
    AnimObject* none = nullptr;
    return LoadAnimOrFrames(fileName, options, nullptr, &none, out);
}

// Decodes one frame without building an anim, and without the picture fallback. Frames are counted
// from 1, with -1 for the last. The caller owns the planes on success.
ErrorCode LoadAnimFilePlanes(const char* fileName, const LoadAnimOptions& o, int32_t frame, FramePlanes* out) {
    *out = FramePlanes{};
    if ((o.loadAlpha && o.loadTransparency) || (o.loadTransparency && o.keyColour != kNoKeyColour))
        return ERR_WRONGUSAGE;
    AnimHandle* handle = nullptr;
    if (ErrorCode err = OpenSource(fileName, o, &handle, nullptr)) return err;
    // With 12 frames, 1 becomes index 0 and -1 becomes 11, while 0 and 13 become -1 and 12 and are
    // refused. An empty source refuses -1 too, as its index is also -1.
    const int32_t index = frame == -1 ? handle->frameCount - 1 : frame - 1;
    if (index < 0 || index >= handle->frameCount) {
        CloseAnimHandle(handle);
        return ERR_ANIMFRAME;
    }
    int32_t hasAlpha = 0;
    uint32_t* pixels = LoadAnimHandleFrame(handle, index, o.loadAlpha, &hasAlpha);
    ErrorCode err = ERR_NONE;
    if (!pixels) {
        err = ERR_LOADFRAME;
    } else if (o.loadTransparency && !hasAlpha) {
        SetErrorArg(fileName);
        err = ERR_NOTRANSPARENCY;
    } else {
        err = PlanesFromARGB(pixels, handle->width, handle->height, uint32_t(handle->width), o.keyColour,
                             o.loadAlpha || hasAlpha, out);
    }
    // The error is kept in err rather than returned at once, so that the pixels and then the
    // handle they came from are released on one shared path.
    FreeAnimHandleFrame(handle, pixels);
    CloseAnimHandle(handle);
    return err;
}

}  // namespace tb::anim
