/*
 * Turns the text options of a script into a text frame and passes it on. Both entry points fill
 * the frame through one helper, which starts from the current text style and lays the given keys
 * over it. From there the frame becomes a text object, or is output with a transform and style
 * resolved from the display tags.
 */
#include "drawn/text_out_tags.h"

#include <memory>

#include "common/error_arg.h"
#include "drawn/text_command_steps.h"
#include "drawn/text_output.h"
#include "drawn/text_settings.h"
#include "text/fonts.h"

namespace tb::drawn {

namespace {

void FillFrame(const TextFrameKeys& k, text::TextFrame* f) {
    f->style = *text::GetTextStyle();
    f->text = k.text;
    f->encoding = k.encoding.value_or(DefaultTextEncoding());
    f->align = k.align.value_or(0);
    f->wrapWidth = k.wrapWidth.value_or(0);
    // The style is a copy, so this colour holds for one text and leaves the current style alone.
    if (k.colour) f->style.colour = *k.colour;
}

}  // namespace

ErrorCode MakeTextObjectFromKeys(const TextObjectKeysRequest& r, text::TextObject** out) {
    auto frame = std::make_unique<text::TextFrame>();
    FillFrame(r.frame, frame.get());
    return MakeTextObject({r.constants, std::move(frame), r.number, r.automatic}, out);
}

ErrorCode TextOutWithTags(const TextOutTagsRequest& r) {
    text::TextFrame f;
    FillFrame(r.frame, &f);
    f.x = r.x;
    f.y = r.y;
    f.hasWrapTable = r.hasWrapTable;
    f.wrapTable = r.wrapTable;
    // A word-wrap error is returned before the tags are resolved, so it wins over theirs and
    // nothing is drawn.
    if (r.wrapTableError.code) return layers::ReplayReadError(r.wrapTableError);
    layers::TransformRecord t;
    layers::LayerStyle s;
    layers::CopyDefaultTransform(&t);
    layers::CopyDefaultLayerStyle(&s);
    if (r.table && r.tags) {
        // The tags size a source of one pixel; anti-aliased text is smoothed.
        const int32_t smooth = (f.style.flags & text::STYLE_ANTIALIAS) ? 1 : 0;
        if (const ErrorCode err = layers::ResolveDisplayTags(
                *r.tags, {1, 1, 1, 1, smooth, layers::TAGS_INIT | layers::TAGS_TABLEONLY}, &t, &s))
            return err;
    }
    return TextOut({r.constants, &f, &t, &s});
}

}  // namespace tb::drawn
