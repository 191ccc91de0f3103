#include "scene/put/pointer_create.h"

#include "common/error_arg.h"
#include "scene/put/pointer_image.h"
#include "scene/put/pointer_sources.h"

namespace tb::output {

namespace pointer_create {
namespace {

// The argument's value, its default when absent, or its read error.
template <class T>
ErrorCode Take(const layers::TagField<T>& f, T fallback, T* out, layers::TagReadError* failed) {
    if (f.error.code) return layers::ReplayReadError(f.error, failed);
    *out = f.present ? f.value : fallback;
    return ERR_NONE;
}

}  // namespace
}  // namespace pointer_create

ErrorCode CreatePointerFromArgs(const CreatePointerRequest& r, void** made, layers::TagReadError* failed) {
    using pointer_create::Take;
    *made = nullptr;
    // A pointer of that number is replaced; none there is no error.
    if (!r.automatic) (void)FreePointerObject(&r.id, 0);
    PointerSourceRequest source;
    if (ErrorCode err = Take(r.type, 0, &source.type, failed)) return err;
    if (source.type == kernel::OBJ_POINTER)
        if (ErrorCode err = Take(r.kind, 0, &source.kind, failed)) return err;
    if (source.type == kernel::OBJ_BRUSH || source.type == kernel::OBJ_SPRITE)
        if (ErrorCode err = Take(r.object, kernel::ObjectID{}, &source.object, failed)) return err;
    if (source.type == kernel::OBJ_SPRITE)
        if (ErrorCode err = Take(r.optional[0], 1, &source.frame, failed)) return err;
    PointerImageSource image;
    if (ErrorCode err = ResolvePointerSource(source, &image)) return err;
    if (image.bitmap) {
        // The hot spot follows the brush id, or the sprite id and its frame.
        const int first = source.type == kernel::OBJ_BRUSH ? 0 : 1;
        if (ErrorCode err = Take(r.optional[first], -1, &image.hotX, failed)) return err;
        if (ErrorCode err = Take(r.optional[first + 1], -1, &image.hotY, failed)) return err;
    }
    kernel::ObjectID id = r.id;
    display::PointerImage* node = nullptr;
    if (ErrorCode err = CreatePointerObject(&id, image, &node)) return err;
    if (r.automatic) *made = node->header.handle;
    return ERR_NONE;
}

}  // namespace tb::output
