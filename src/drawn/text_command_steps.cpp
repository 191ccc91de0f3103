/*
 * Carries out text commands on the current display's text settings and on text objects. Margins
 * and tab stops go into the display record, while the object steps end in creating, copying or
 * rendering an object. Arguments are checked before anything is freed or stored, so one refused
 * here leaves the old state alone.
 */
#include "drawn/text_command_steps.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "drawn/text_object_records.h"
#include "gfx/coords.h"
#include "drawn/text_output.h"
#include "scene/pictures/brush_create.h"
#include "scene/present/screen.h"
#include "scene/records/display.h"
#include "scene/target/output_target.h"
#include "text/fonts.h"

namespace tb::drawn {

namespace {

// An output bitmap wins over the current picture; the display's own width is the last resort.
int32_t OutputWidth(const display::DisplayRecord* d) {
    if (d->output.outputBitmap) return d->output.outputBitmap->width;
    int32_t w = 0, h = 0;
    if (display::CurrentPictureSize(&w, &h)) return w;
    return d->width;
}

}  // namespace

ErrorCode SetTextMargins(int32_t left, int32_t right) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // Clamped first, then checked: margins beyond the output could
    // otherwise leave left > right and a negative wrap width.
    left = std::max(left, 0);
    right = std::min(right, OutputWidth(d) - 1);
    // With an output 640 wide, -5 and 1000 become 0 and 639. A left of 700 is not capped and fails
    // here, before anything is stored.
    if (left >= right) return ERR_WRONGUSAGE;
    SetTextWord(d, display::kTextMarginLeft, left);
    SetTextWord(d, display::kTextMarginRight, right);
    SetTextWord(d, display::kTextCursorX, left);
    SetTextWord(d, display::kTextCursorY, 0);
    return ERR_NONE;
}

ErrorCode AddTextTab(int32_t position) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (d->textTabCount >= text::kMaxTabStops) return ERR_INTERNAL;
    if (position < 0) return ERR_NEGCOORDS;
    int32_t k = d->textTabCount;
    // Moves larger stops up one slot, into the free one checked for above. Adding 20 to 10, 30, 50
    // puts it at index 1; an equal stop stays ahead of the new one.
    while (k > 0 && d->textTabStops[k - 1] > position) {
        d->textTabStops[k] = d->textTabStops[k - 1];
        --k;
    }
    d->textTabStops[k] = position;
    ++d->textTabCount;
    return ERR_NONE;
}

ErrorCode MakeTextObject(TextObjectRequest r, text::TextObject** out) {
    if ((r.frame->encoding != 0 && r.frame->encoding != 1) || r.frame->wrapWidth < 0) return ERR_WRONGUSAGE;
    // Only a locked object of that number stops the command.
    if (!r.automatic)
        if (const ErrorCode err = FreeTextObject(kernel::ObjectID{r.number, nullptr}, false)) return err;
    text::ClampTextStyle(&r.frame->style);
    return CreateTextObject(*r.constants, std::move(r.frame), r.automatic ? 0 : r.number, out);
}

ErrorCode CopyTextObjectTo(const kernel::ObjectID& source, int32_t number, bool automatic, text::TextObject** out) {
    text::TextObject* o = nullptr;
    if (const ErrorCode err = FindTextObjectToEdit(source, 0, &o)) return err;
    if (!automatic) {
        // Freeing the target would otherwise destroy the source before it is copied.
        if (!source.handle && number == source.id) return ERR_WRONGUSAGE;
        if (const ErrorCode err = FreeTextObject(kernel::ObjectID{number, nullptr}, false)) return err;
    }
    return CopyTextObject(*o, automatic ? 0 : number, out);
}

ErrorCode ScaleTextObjectTo(const text::ConstantLookup& constants, text::TextObject* o, int32_t w, int32_t h) {
    // The ratio comes from the base size, so repeated scaling does not build on earlier results.
    if (const ErrorCode err = gfx::ApplyAspectRatio(o->baseWidth, o->baseHeight, &w, &h)) return err;
    if (w < 1 || h < 1) return ERR_WRONGUSAGE;
    o->transform.width = w;
    o->transform.height = h;
    return RenderTextObjectAgain(constants, o);
}

ErrorCode RotateTextObjectTo(const text::ConstantLookup& constants, text::TextObject* o, double degrees) {
    // The angle replaces the old one, and fmod keeps its sign: 450 becomes 90, -450 becomes -90.
    o->transform.rotation = std::fmod(degrees, 360.0);
    return RenderTextObjectAgain(constants, o);
}

layers::TransformRecord PlacedTextTransform(const text::TextObject& o) {
    // Works on a copy, so the object keeps its own scale and angle for later rendering.
    layers::TransformRecord t = o.transform;
    t.m11 = t.m22 = 1.0;
    t.m12 = t.m21 = 0.0;
    t.scaleX = t.scaleY = t.decomposedScaleX = t.decomposedScaleY = 1.0;
    t.width = t.height = 0;
    t.rotation = 0.0;
    t.hasCustom = 0;
    t.general = 0;
    return t;
}

}  // namespace tb::drawn
