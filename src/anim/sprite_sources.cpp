/*
 * Creates a sprite from a brush, an anim, a text object or a group of existing sprites.
 * CreateSpriteFromSource wraps the already read arguments in Args, and BuildFrames picks the
 * reader for the source kind. Image sources fill the frame list, while a link fills only the
 * member list; both report one width and height. The result goes to AddSprite, and frames gathered
 * before an error are freed in CreateSpriteFromSource rather than in the readers.
 */
#include "anim/sprite_sources.h"

#include <utility>

#include "anim/sprite_frames.h"
#include "common/error_arg.h"
#include "scene/layers/shown_objects.h"
#include "scene/sprites/sprite.h"
#include "scene/steps/sprite_command_ops.h"
#include "scene/layers/layer.h"
#include "scene/pictures/brush.h"
#include "scene/layers/text_objects.h"

namespace tb::anim {

// A named namespace around the file-local names keeps them apart from
// those of other files compiled in the same unity batch.
namespace sprite_sources {
namespace {

using layers::SpriteFrame;
using layers::SpriteNode;

// Gives access to the arguments by their position in the command, where the first one stored here
// is number 3. With three stored, Count is 5 and the valid positions are 3 to 5, held at places 0
// to 2.
class Args {
public:
    Args(const CreateSpriteRequest& r, layers::TagReadError* readError) : r_(r), readError_(readError) {}
    // The argument count as the command saw it.
    int32_t Count() const { return int32_t(r_.args.size()) + 2; }
    // The position must lie between 3 and Count, as neither Id nor Int checks it.
    [[nodiscard]] ErrorCode Id(int index, kernel::ObjectID* out) const { return Take(At(index).id, out); }
    [[nodiscard]] ErrorCode Int(int index, int32_t* out) const { return Take(At(index).number, out); }
    // Past the last argument or nil: def.
    [[nodiscard]] ErrorCode OptInt(int index, int32_t def, int32_t* out) const {
        // The count is tested first, so a position past the end is never looked up in the vector.
        if (index > Count() || At(index).nil) {
            *out = def;
            return ERR_NONE;
        }
        return Int(index, out);
    }

private:
    const SpriteSourceArg& At(int index) const { return r_.args[size_t(index - 3)]; }
    template <class T>
    ErrorCode Take(const layers::TagField<T>& f, T* out) const {
        // An error met while the argument was read is raised only when the argument is taken, so
        // one that no reader asks for does not fail the command.
        if (f.error.code) return layers::ReplayReadError(f.error, readError_);
        *out = f.value;
        return ERR_NONE;
    }
    const CreateSpriteRequest& r_;
    layers::TagReadError* readError_;
};

ErrorCode BrushFrames(const Args& a, int32_t* width, int32_t* height, std::vector<SpriteFrame>* frames) {
    kernel::ObjectID src;
    if (ErrorCode err = a.Id(3, &src)) return err;
    image::BrushNode* brush = nullptr;
    if (ErrorCode err = image::FindBrush(&src, &brush, 0)) return err;
    if (!brush->bitmap) return ERR_BRUSHTYPE;
    // A count of 3 means the brush alone was given: the frame size equals the image size, so the
    // whole brush is the frame.
    if (a.Count() < 4) {
        *width = brush->width;
        *height = brush->height;
        return layers::CutSpriteFrames({.bitmap = brush->bitmap, .mask = brush->mask, .alpha = brush->alpha,
                                        .imageWidth = brush->width, .imageHeight = brush->height,
                                        .frameWidth = brush->width, .frameHeight = brush->height},
                                       frames);
    }
    if (a.Count() < 7) return ERR_WRONGUSAGE;
    int32_t count = 0, perRow = 0, x = 0, y = 0;
    // Width and height go straight into the caller's outputs, so the sprite takes the size of one
    // frame rather than that of the brush.
    if (ErrorCode err = a.Int(4, width)) return err;
    if (ErrorCode err = a.Int(5, height)) return err;
    if (ErrorCode err = a.Int(6, &count)) return err;
    if (ErrorCode err = a.OptInt(7, 0, &perRow)) return err;
    if (ErrorCode err = a.OptInt(8, 0, &x)) return err;
    if (ErrorCode err = a.OptInt(9, 0, &y)) return err;
    return layers::CutSpriteFrames({.bitmap = brush->bitmap, .mask = brush->mask, .alpha = brush->alpha,
                                    .imageWidth = brush->width, .imageHeight = brush->height,
                                    .frameWidth = *width, .frameHeight = *height, .count = count,
                                    .perRow = perRow, .x = x, .y = y},
                                   frames);
}

ErrorCode TextObjectFrames(const Args& a, int32_t* width, int32_t* height, std::vector<SpriteFrame>* frames) {
    kernel::ObjectID src;
    if (ErrorCode err = a.Id(3, &src)) return err;
    gfx::BitmapHandle *bm = nullptr, *mask = nullptr, *alpha = nullptr;
    if (const ErrorCode err = text::TextObjectPlanes(&src, &bm, &mask, &alpha, width, height)) return err;
    // The size just filled in serves as both image and frame size, making the whole text object
    // one frame.
    return layers::CutSpriteFrames({.bitmap = bm, .mask = mask, .alpha = alpha, .imageWidth = *width,
                                    .imageHeight = *height, .frameWidth = *width, .frameHeight = *height},
                                   frames);
}

// The member sprites of a link: all of one size, none a link itself.
ErrorCode LinkMembers(const Args& a, int32_t* width, int32_t* height, std::vector<SpriteNode*>* members) {
    for (int i = 3; i <= a.Count(); ++i) {
        kernel::ObjectID m;
        if (ErrorCode err = a.Id(i, &m)) return err;
        SpriteNode* node = nullptr;
        if (ErrorCode err = layers::FindSprite(&m, &node, 0)) return err;
        // Links are refused as members, which keeps linking one level deep.
        if (node->IsLink()) return ERR_SPRITELINK;
        // The outputs hold the size of the member before, so comparing with them keeps all members
        // equal: 32x32 followed by 32x48 is refused. The first member has nothing to match and
        // sets the size.
        if (!members->empty() && (node->width != *width || node->height != *height)) return ERR_WRONGSPRITESIZE;
        *width = node->width;
        *height = node->height;
        // Members are pointers to the existing sprites; no frames are copied for a link.
        members->push_back(node);
    }
    // Without any arguments Count is 2, the loop does not run, and the empty list is reported as
    // wrong usage.
    return members->empty() ? ERR_WRONGUSAGE : ERR_NONE;
}

// The frames a source gives.
ErrorCode BuildFrames(const Args& a, int32_t kind, int32_t* width, int32_t* height,
                      std::vector<SpriteFrame>* frames, std::vector<SpriteNode*>* members) {
    switch (kind) {
        case kernel::OBJ_BRUSH: return BrushFrames(a, width, height, frames);
        case kernel::OBJ_ANIM: {
            // An anim gives all its frames at its own size, so nothing may follow its id; the text
            // object case has the same limit.
            if (a.Count() > 3) return ERR_TOOMANYARGS;
            kernel::ObjectID src;
            if (ErrorCode err = a.Id(3, &src)) return err;
            return SpriteFramesOfAnim(src, width, height, frames);
        }
        case kernel::OBJ_TEXTOBJECT:
            if (a.Count() > 3) return ERR_TOOMANYARGS;
            return TextObjectFrames(a, width, height, frames);
        case kernel::OBJ_SPRITE: return LinkMembers(a, width, height, members);
        default: return ERR_WRONGUSAGE;
    }
}

}  // namespace
}  // namespace sprite_sources

ErrorCode CreateSpriteFromSource(const CreateSpriteRequest& request, kernel::ObjectID* made,
                                 layers::TagReadError* readError) {
    const sprite_sources::Args args(request, readError);
    int32_t width = 0, height = 0;
    std::vector<layers::SpriteFrame> frames;
    std::vector<layers::SpriteNode*> members;
    if (ErrorCode err = sprite_sources::BuildFrames(args, request.kind, &width, &height, &frames, &members)) {
        // A reader may fail partway, for instance on a later frame of an anim, and leave the
        // frames made so far in the list.
        layers::FreeSpriteFrames(&frames);
        return err;
    }
    *made = request.id;
    // The member list is moved because it is not needed again, whereas the frames are passed by
    // address so they can still be freed here if adding fails.
    if (ErrorCode err = layers::AddSprite(made, width, height, &frames, std::move(members), 0xFFFFFFFFu, nullptr)) {
        layers::FreeSpriteFrames(&frames);
        return err;
    }
    return ERR_NONE;
}

}  // namespace tb::anim
