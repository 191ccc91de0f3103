/*
 * Looks an anim up by its ID and turns one requested attribute into a typed value: numbers become
 * doubles, the loader name a string or an empty value. The switch picks the source, and the value
 * joins the answer in a single push at the end, so a failing request adds nothing to it.
 */
#include "anim/anim_attributes.h"

#include <string>
#include <variant>

#include "scene/layers/shown_anims.h"
#include "scene/pictures/anim_records.h"
#include "anim/anim_plugins.h"
#include "common/error_arg.h"
#include "scene/records/attribute_numbers.h"

namespace tb::anim {

namespace {

// A null name becomes the empty variant state rather than an empty string, so the two stay
// distinct. Other text is copied.
display::AttributeValue Text(const char* text) {
    if (!text) return std::monostate{};
    return std::string(text);
}

}  // namespace

ErrorCode AnimAttribute(const AnimAttributeRequest& r, display::AttributeAnswer* answer,
                        layers::TagReadError* readError) {
    AnimObject* a = nullptr;
    if (ErrorCode err = FindAnim(&r.id, &a, kernel::LOOKUP_HIDDEN)) return err;
    display::AttributeValue value;
    switch (r.attribute) {
    case display::ATTRWIDTH: value = double(a->width); break;
    case display::ATTRHEIGHT: value = double(a->height); break;
    case display::ATTRTRANSPARENTCOLOR: value = double(a->keyColour); break;
    case display::ATTRNUMFRAMES: value = double(a->frameCount); break;
    // A disk anim has a mask when it is read with a key colour and no alpha
    // channel; a memory anim when its first frame has one.
    case display::ATTRHASMASK:
        // The diskBased test comes first, so masks[0] is read for memory anims alone; it needs at
        // least one frame there.
        value = double(a->diskBased ? (a->keyColour != kNoKeyColour && !a->loadAlpha) : (a->masks[0] != nullptr));
        break;
    case display::ATTRHASALPHA: value = double(a->diskBased ? a->loadAlpha != 0 : (a->alphas[0] != nullptr)); break;
    case display::ATTRFRAMEDELAY: {
        if (r.frame.error.code) return layers::ReplayReadError(r.frame.error, readError);
        // An absent argument counts as frame 0, which the range check refuses. With 10 frames, 1
        // to 10 pass and become indexes 0 to 9.
        const int32_t frame = r.frame.present ? r.frame.value : 0;
        if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
        value = double(GetAnimFrameDelay(a, frame - 1));
        break;
    }
    case display::ATTRLOADER: value = Text(AnimLoaderName(a->loader)); break;
    default: return ERR_UNKNOWNATTR;
    }
    answer->values.push_back(std::move(value));
    return ERR_NONE;
}

}  // namespace tb::anim
