/*
 * Carries out loading, copying and freeing of sprites by number or handle. Loading and copying
 * first clear the target number through ReplaceSpriteTarget, then gather frames in a local vector
 * and hand them to AddSprite. Until that call succeeds the frames belong to the function here, so
 * each error path frees them.
 */
#include "anim/sprite_requests.h"

#include <vector>

#include "anim/sprite_frames.h"
#include "kernel/script_data.h"
#include "scene/sprites/sprite.h"
#include "scene/steps/sprite_display.h"

namespace tb::anim {

using layers::SpriteFrame;
using layers::SpriteNode;

ErrorCode ReplaceSpriteTarget(const SpriteTarget& t) {
    // An automatic id holds no number yet, so there is nothing to replace.
    if (t.automatic) return ERR_NONE;
    SpriteNode* old = nullptr;
    if (ErrorCode err = layers::FindSprite(&t.id, &old, kernel::LOOKUP_HIDDEN))
        return err == ERR_FINDSPRITE ? ERR_NONE : err;
    return layers::FreeSprite(old, layers::SpriteRedrawer());
}

ErrorCode LoadSpriteFile(const LoadSpriteRequest& r, kernel::ObjectID* made) {
    if (ErrorCode err = ReplaceSpriteTarget(r.target)) return err;
    LoadedAnimFrames loaded;
    if (ErrorCode err = LoadAnimFileFrames(r.file.c_str(), r.options, &loaded)) {
        loaded.frames.Free();
        return err;
    }
    *made = r.target.id;
    if (!loaded.frames.argbFrames.empty()) {
        // No display yet: the frames stay pixels until one opens.
        const ErrorCode err = layers::AddPendingSprite(made, loaded.width, loaded.height, &loaded.frames.argbFrames,
                                                       loaded.frames.argbAlpha, loaded.keyColour, nullptr);
        loaded.frames.Free();
        return err;
    }
    std::vector<SpriteFrame> frames;
    ErrorCode err = TakeLoadedSpriteFrames(&loaded, &frames);
    // Safe to call whether or not the takeover worked: the bitmaps passed on have left these
    // lists, and after a failure they are all still here to be freed.
    loaded.frames.Free();
    if (!err) err = layers::AddSprite(made, loaded.width, loaded.height, &frames, {}, loaded.keyColour, nullptr);
    if (err) layers::FreeSpriteFrames(&frames);
    return err;
}

ErrorCode CopySprite(const CopySpriteRequest& r, kernel::ObjectID* made) {
    SpriteNode* src = nullptr;
    if (ErrorCode err = layers::FindSprite(&r.source, &src, 0)) return err;
    const SpriteTarget& t = r.target;
    // Has to come before the replacement, which would free the very sprite that src points to.
    if (!t.automatic && !r.source.handle && t.id.id == r.source.id) return ERR_WRONGUSAGE;
    if (ErrorCode err = ReplaceSpriteTarget(t)) return err;
    std::vector<SpriteFrame> frames;
    if (ErrorCode err = layers::CopySpriteFrames(src, &frames)) return err;
    // The clone belongs to this function until the copy exists; a failed AddSprite therefore
    // releases it as well as the frames.
    kernel::ObjectDataItem* data = nullptr;
    if (ErrorCode err = kernel::CloneObjectData(src->header.data, &data)) {
        layers::FreeSpriteFrames(&frames);
        return err;
    }
    *made = t.id;
    SpriteNode* copy = nullptr;
    if (ErrorCode err =
            layers::AddSprite(made, src->width, src->height, &frames, src->members, src->transparentColor, &copy)) {
        layers::FreeSpriteFrames(&frames);
        kernel::ReleaseObjectData(data);
        return err;
    }
    // Attached last, since only now is there a node to own it.
    copy->header.data = data;
    return ERR_NONE;
}

ErrorCode FreeSpriteById(const kernel::ObjectID& id) {
    SpriteNode* node = nullptr;
    if (ErrorCode err = layers::FindSprite(&id, &node, kernel::LOOKUP_HIDDEN)) return err;
    return layers::FreeSprite(node, layers::SpriteRedrawer());
}

}  // namespace tb::anim
