/*
 * Turns anims into lists of sprite frames, either by copying each frame of a registered anim or by
 * taking the bitmaps out of a freshly loaded one. Either way the bitmaps end up in the caller's
 * vector, and the caller frees them if a later step fails.
 */
#include "anim/sprite_frames.h"

#include "scene/layers/shown_anims.h"

namespace tb::anim {

ErrorCode SpriteFramesOfAnim(const kernel::ObjectID& id, int32_t* width, int32_t* height,
                             std::vector<layers::SpriteFrame>* frames) {
    AnimObject* a = nullptr;
    if (ErrorCode err = FindAnim(&id, &a, 0)) return err;
    if (a->frameCount < 1) return ERR_ANIMFRAME;
    *width = a->width;
    *height = a->height;
    frames->reserve(size_t(a->frameCount));
    // Frames are asked for by 1-based number: an anim of 3 gives 1, 2 and 3.
    for (int32_t f = 1; f <= a->frameCount; ++f) {
        FramePlanes planes;
        uint32_t key = kNoKeyColour;
        if (ErrorCode err = CopyAnimFrame(&id, f, &planes, &key)) return err;
        frames->push_back(layers::SpriteFrame{planes.bitmap, planes.mask, planes.alpha});
    }
    return ERR_NONE;
}

ErrorCode TakeLoadedSpriteFrames(LoadedAnimFrames* loaded, std::vector<layers::SpriteFrame>* frames) {
    AnimFrames& f = loaded->frames;
    // Frames kept as pixels need a display to become bitmaps.
    if (!f.argbFrames.empty() || f.bitmaps.empty()) return ERR_BITMAP;
    frames->reserve(f.bitmaps.size());
    for (size_t i = 0; i < f.bitmaps.size(); ++i) {
        frames->push_back(layers::SpriteFrame{f.bitmaps[i], i < f.masks.size() ? f.masks[i] : nullptr,
                                              i < f.alphas.size() ? f.alphas[i] : nullptr});
    }
    // The handles now belong to the sprite frames; emptying the lists keeps a later Free of the
    // loaded frames from destroying them.
    f.bitmaps.clear();
    f.masks.clear();
    f.alphas.clear();
    return ERR_NONE;
}

}  // namespace tb::anim
