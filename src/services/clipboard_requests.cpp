/*
 * Moves text and images between script requests and the platform clipboard. Writing lends the
 * platform pointers to a text copy or to a brush's planes, while reading receives buffers that
 * this code has to free or pass on. A read image goes into a new brush, which takes over its
 * planes; whatever is not taken over is freed when the answer goes out of scope. Peeking
 * translates the platform's kind and fetches no content.
 */
#include "services/clipboard_requests.h"

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "platform/clipboard.h"
#include "platform/memory.h"
#include "scene/layers/shown_objects.h"
#include "scene/pictures/brush.h"

namespace tb::services {

namespace {

// Frees what a clipboard read left that nobody took over.
struct ClipboardAnswer {
    platform::ClipboardData data;
    ~ClipboardAnswer() {
        platform::OSFree(data.text);
        if (data.bitmap) gfx::FreeColorBitmap(data.bitmap);
        if (data.mask) gfx::FreeMask(data.mask);
        if (data.alpha) gfx::FreeAlphaChannel(data.alpha);
    }
};

}  // namespace

ErrorCode SetClipboard(const SetClipboardRequest& r) {
    // Plain ClipboardData rather than ClipboardAnswer: the planes set below still belong to the
    // brush and must not be freed here.
    platform::ClipboardData data;
    if (r.kind == kClipboardText) {
        // The request is const and would yield a const pointer; this copy has to outlive the write
        // call.
        std::string text = r.text;
        data.text = text.data();
        return platform::WriteClipboard(platform::kClipText, &data);
    }
    if (r.kind == kClipboardImage) {
        image::BrushNode* brush = nullptr;
        if (ErrorCode err = image::FindBrush(&r.brush, &brush, 0)) return err;
        data.bitmap = brush->bitmap;
        data.mask = brush->mask;
        data.alpha = brush->alpha;
        data.width = brush->width;
        data.height = brush->height;
        if (!data.bitmap) return ERR_WRONGUSAGE;
        return platform::WriteClipboard(platform::kClipImage, &data);
    }
    return ERR_WRONGUSAGE;
}

ErrorCode GetClipboard(platform::WindowEvents& events, ClipboardContents* out) {
    *out = ClipboardContents{};
    ClipboardAnswer answer;
    uint32_t kind = platform::kClipNone;
    if (ErrorCode err = platform::ReadClipboard(events, &answer.data, &kind)) return err;
    if (kind == platform::kClipText && answer.data.text) {
        out->kind = kClipboardText;
        out->text = answer.data.text;
        return ERR_NONE;
    }
    if (kind == platform::kClipImage && answer.data.bitmap) {
        kernel::ObjectID id{0, &id};
        image::BrushNode* brush = nullptr;
        // If this fails, the planes are still in answer and its destructor frees them.
        if (ErrorCode err = image::AddBrush(&id, {.width = answer.data.width, .height = answer.data.height,
                .rowLength = answer.data.width, .bitmap = answer.data.bitmap, .mask = answer.data.mask,
                .alpha = answer.data.alpha}, &brush))
            return err;
        // The brush owns the planes now.
        answer.data.bitmap = answer.data.mask = answer.data.alpha = nullptr;
        out->kind = kClipboardImage;
        out->brushHandle = id.handle;
    }
    // An empty clipboard, or a kind without its data, also ends here: success with kind left at
    // kClipboardEmpty.
    return ERR_NONE;
}

ErrorCode PeekClipboard(platform::WindowEvents& events, int32_t* kind) {
    uint32_t clip = platform::kClipNone;
    if (ErrorCode err = platform::PeekClipboardType(events, &clip)) return err;
    *kind = clip == platform::kClipText ? kClipboardText : clip == platform::kClipImage ? kClipboardImage : kClipboardEmpty;
    return ERR_NONE;
}

}  // namespace tb::services
