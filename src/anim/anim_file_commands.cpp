/*
 * Loads anims from files with a status line around the load, plays them, and scales them. A load
 * for a numbered target first releases the anim there, while a file played directly becomes a
 * temporary anim that lives only for that play. Scaling takes two calls: FindAnimToScale yields
 * the anim, then ScaleAnimTo works out the missing side from its present size. Playing ends in
 * PlayAnimObject, with tags turned into a transform beforehand when layers are off.
 */
#include "anim/anim_file_commands.h"

#include <algorithm>
#include <cstdint>

#include "scene/layers/shown_anims.h"
#include "kernel/errors.h"
#include "scene/layers/display_tags.h"
#include "scene/records/display.h"
#include "kernel/messages.h"
#include "gfx/coords.h"

namespace tb::anim {

namespace {

// The load between the status line's "loading" and its outcome.
ErrorCode LoadWithStatus(const char* file, const LoadAnimOptions& options, kernel::ObjectID* id) {
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGANIM), file, 1);
    AnimObject* a = nullptr;
    if (ErrorCode err = LoadAnimFile(file, options, id, &a)) {
        kernel::PrintStatusFailed();
        return err;
    }
    kernel::PrintStatusDone();
    return ERR_NONE;
}

}  // namespace

ErrorCode LoadAnimObject(const LoadAnimRequest& request) {
    if (ErrorCode err = ReleaseAnimTarget(request.target)) return err;
    return LoadWithStatus(request.file, *request.options, request.target.id);
}

ErrorCode PlayAnimFile(const PlayHost& host, const char* file, const LoadAnimOptions& options,
                       PlayRequest request) {
    // The non-null handle marks the id as automatic; the load replaces it with the record's
    // address, so the request can take the id only afterwards.
    kernel::ObjectID id{0, reinterpret_cast<void*>(1)};
    if (ErrorCode err = LoadWithStatus(file, options, &id)) return err;
    request.id = id;
    const ErrorCode err = PlayAnimObject(host, request, nullptr);
    // The temporary anim is released even when the play failed, as nothing else knows its id.
    const ErrorCode freed = ReleaseAnim(&id, true);
    return err ? err : freed;
}

ErrorCode FindAnimToScale(const kernel::ObjectID& id, AnimObject** out) {
    if (IsAnimSelected(&id)) return ERR_MODIFYAANIM;
    return FindAnim(&id, out, kernel::LOOKUP_MODIFY);
}

ErrorCode ScaleAnimTo(AnimObject* a, int32_t w, int32_t h, bool smooth) {
    // The kept side, cut to what an int32_t holds (the scaling refuses it).
    auto keep = [](int64_t side, int64_t num, int64_t den) {
        // The product is formed in 64 bits and the division drops the fraction. For a 320 x 200
        // anim with height 100 the width is 100 * 320 / 200 = 160; a 100 x 200 anim with height 1
        // gives width 0, which is refused below.
        return int32_t(std::clamp<int64_t>(side * num / den, INT32_MIN, INT32_MAX));
    };
    if (w == gfx::KEEPASPRAT && h == gfx::KEEPASPRAT) return ERR_WRONGUSAGE;
    if (w == gfx::KEEPASPRAT) w = keep(h, a->width, a->height);
    if (h == gfx::KEEPASPRAT) h = keep(w, a->height, a->width);
    if (w < 1 || h < 1) return ERR_WRONGUSAGE;
    return ScaleAnimObject(a, w, h, smooth);
}

ErrorCode PlayAnimWithTags(const PlayHost& host, PlayRequest r, void** asyncHandle) {
    const display::DisplayRecord* d = display::CurrentDisplay();
    // Declared outside the branch because the request points to it until PlayAnimObject returns.
    // The play copies the transform into its own state, so an asynchronous play does not need this
    // one later.
    layers::TransformRecord t;
    if (r.tags && !(d && d->output.layersOn)) {
        AnimObject* a = nullptr;
        if (ErrorCode err = FindAnim(&r.id, &a, 0)) return err;
        layers::LayerStyle s;
        const layers::DisplayTagSizes sizes{a->width, a->height, a->width, a->height, 0,
                                            layers::TAGS_INIT | layers::TAGS_TABLEONLY};
        if (ErrorCode err = layers::ResolveDisplayTags(*r.tags, sizes, &t, &s)) return err;
        r.tags = nullptr;
        r.transform = &t;
    }
    return PlayAnimObject(host, r, asyncHandle);
}

}  // namespace tb::anim
