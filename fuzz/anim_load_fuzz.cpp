// Fuzz target for loading anims (fuzz_anim_load): the input is opened as an
// anim file through the format dispatcher (IFF ANIM, GIF, AVI, or a picture
// cut into a grid), in memory or from disk as the last byte chooses; every
// frame is then fetched, the anim scaled and its frame count changed.
#include <cstdint>
#include <string>

#include "anim/anim_build.h"
#include "anim/anim_play.h"
#include "scene/pictures/anim_records.h"
#include "gfx/bitmap.h"
#include "gfx/pixel_format.h"
#include "kernel/files/chunk_name.h"

using namespace tb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t index = -1;
    std::string name = kernel::MakeRegisteredMemoryChunkName("fuzz", data, size, &index);
    if (index < 0) return 0;
    gfx::SetDefaultPixelFormat(gfx::ARGB32);
    const uint8_t flags = size ? data[size - 1] : 0;
    anim::LoadAnimOptions o;
    o.fromDisk = flags & 1;
    o.loadTransparency = flags & 2;
    if (flags & 4) o.keyColour = 0x000000;
    o.skipLoopFrames = flags & 8;
    if (flags & 16) {
        o.grid.frameWidth = 1 + (flags >> 5);
        o.grid.frameHeight = 2;
        o.grid.frames = 3;
        o.grid.framesPerRow = 2;
        o.framesGiven = !o.fromDisk;
    }
    kernel::ObjectID id{1, nullptr};
    anim::AnimObject* a = nullptr;
    if (anim::LoadAnimFile(name.c_str(), o, &id, &a) == 0) {
        for (int32_t i = 0; i < a->frameCount && i < 64; i++) {
            anim::FramePlanes p;
            if (anim::GetAnimFrameBitmaps(a, i, true, false, &p) == 0) anim::FreeFramePlanes(&p);
            anim::GetAnimFrameDelay(a, i);
        }
        (void)anim::ScaleAnimObject(a, 3, 5, flags & 32);
        anim::FramePlanes p;
        if (anim::GetAnimFrameBitmaps(a, a->frameCount - 1, false, false, &p) == 0) anim::FreeFramePlanes(&p);
        (void)anim::ChangeAnimFrameCount(a, 2, 1);
        (void)anim::ChangeAnimFrameCount(a, -1, 0);
    }
    anim::FreeAllAnims();
    kernel::UnregisterMemoryChunk(index);
    return 0;
}
