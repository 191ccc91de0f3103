// Box, Circle, Ellipse, Arc, Polygon and Line: their arguments and draw tags
// read, then the drawn engine's shape step (outline renderer or vector
// engine) called.
#include <algorithm>
#include <utility>
#include <vector>

#include "draw/geometry.h"
#include "draw/style.h"
#include "scene/layers/display_tags.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/compositor/layer_image.h"
#include "libs/draw/draw_bindings.h"
#include "drawn/shape_builders.h"
#include "drawn/shape_draw.h"
#include "libs/support/display_tags.h"
#include "libs/support/polygon_args.h"
#include "stdlib/system/system_library.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {


// A missing colour and a nil one both give 0, so a script can write nil here to reach the
// arguments behind the colour.
uint32_t OptColourArg(vm::ScriptState* L, int i) {
    if (vm::GetStackTop(L) < i || vm::GetValueType(L, i) == vm::TYPE_NIL) return 0;
    return vm::CheckInteger(L, i);
}

// The count is tested first, since an index above the stack top is no argument of this call.
bool IsTableArg(vm::ScriptState* L, int i) {
    return vm::GetStackTop(L) >= i && vm::GetValueType(L, i) == vm::TYPE_TABLE;
}

// The shape drawn, with the display tags at tagsIndex (when that is the
// last argument and a table) for the vector engine.
uint32_t Draw(vm::ScriptState* L, drawn::ShapeDraw r, int tagsIndex) {
    // The tags live in this call's frame and the shape merely points at them, so they must outlast
    // both DrawShape and FinishDisplayTags.
    layers::DisplayTags tags;
    ReadDisplayTags(L, tagsIndex, &tags);
    r.tags = &tags;
    bool viaPath = false;
    const ErrorCode err = drawn::DrawShape(std::move(r), &viaPath);
    // DrawShape reports which way it drew. After the vector engine the tags still have to be
    // finished, and that step receives the drawing error; after the outline renderer the error is
    // returned as it is.
    return viaPath ? FinishDisplayTags(L, tags, err) : err;
}

}  // namespace

// ------------------------------------------------------------ commands

uint32_t CmdBox(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 7, 0, 0);
    const int32_t n = vm::GetStackTop(L);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    // Sizes beyond any picture are cut to a size that still covers it.
    const int32_t w = drawn::ShapeBoxSide(IntArg(L, 3)), h = drawn::ShapeBoxSide(IntArg(L, 4));
    const uint32_t colour = OptColourArg(L, 5);
    // Square corners unless argument 6 says otherwise.
    int32_t corners[4] = {};
    layers::TransformRecord t;
    layers::LayerStyle s;
    // The legacy rotation is switched off here because a number in argument 6 is the corner
    // radius. The tags are measured against the cut sizes, the same ones the shape is drawn with.
    if (const ErrorCode err = ParseDrawTags(L, 6, w, h, &t, &s, 1, 0)) return err;
    if (n > 5) {
        if (IsTableArg(L, 6)) {
            int32_t v = 0;
            // The general level has to be read before the single corners, which then override it:
            // roundlevel 10 with cornerb 0 gives 10, 0, 10, 10. In the other order the fill would
            // wipe out the single values.
            if (kernel::GetFieldNum(L, 6, "roundlevel", &v, nullptr)) std::fill(corners, corners + 4, v);
            kernel::GetFieldNum(L, 6, "cornera", &corners[0], nullptr);
            kernel::GetFieldNum(L, 6, "cornerb", &corners[1], nullptr);
            kernel::GetFieldNum(L, 6, "cornerc", &corners[2], nullptr);
            kernel::GetFieldNum(L, 6, "cornerd", &corners[3], nullptr);
        } else {
            // The older form with plain numbers: Box(x, y, w, h, colour, 10, 45) rounds the four
            // corners by 10 and takes 45 from argument 7 as the rotation.
            std::fill(corners, corners + 4, IntArg(L, 6));
            ApplyLegacyRotation(L, 7, w, h, &t);
        }
    }
    drawn::ShapeDraw r{.type = draw::SHAPE_BOX, .x = x, .y = y, .width = w, .height = h, .colour = colour,
                       .points = {}, .transform = &t, .style = &s};
    // An array member cannot be initialised from another array, so the corners are copied in after
    // the braces.
    std::copy(corners, corners + 4, r.corners);
    return Draw(L, std::move(r), 6);
}

uint32_t CmdCircle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    const int32_t r = drawn::ShapeRadius(IntArg(L, 3));
    const uint32_t colour = OptColourArg(L, 4);
    // The side of the square around the circle comes from the radius after ShapeRadius, so the box
    // handed to the tags and the radius drawn belong together.
    const int32_t size = drawn::ShapeSpan(r);
    layers::TransformRecord t;
    layers::LayerStyle s;
    // Rotation is kept out of the tag parsing, but noLegacy is 0, so a bare number as argument 5
    // still goes through ApplyLegacyRotation.
    if (const ErrorCode err = ParseDrawTags(L, 5, size, size, &t, &s, 0, layers::TAGS_NOROTATE)) return err;
    return Draw(L,
                {.type = draw::SHAPE_CIRCLE, .x = x, .y = y, .width = size, .height = size, .colour = colour,
                 .radiusX = r, .radiusY = r, .points = {}, .transform = &t, .style = &s},
                5);
}

uint32_t CmdEllipse(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 6, 0, 0);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    const int32_t rx = drawn::ShapeRadius(IntArg(L, 3)), ry = drawn::ShapeRadius(IntArg(L, 4));
    const uint32_t colour = OptColourArg(L, 5);
    // Width and height are worked out separately from the two adjusted radii and serve both as the
    // tag reference size and as the size drawn.
    const int32_t w = drawn::ShapeSpan(rx), h = drawn::ShapeSpan(ry);
    layers::TransformRecord t;
    layers::LayerStyle s;
    if (const ErrorCode err = ParseDrawTags(L, 6, w, h, &t, &s, 0, 0)) return err;
    return Draw(L,
                {.type = draw::SHAPE_ELLIPSE, .x = x, .y = y, .width = w, .height = h, .colour = colour,
                 .radiusX = rx, .radiusY = ry, .points = {}, .transform = &t, .style = &s},
                6);
}

uint32_t CmdArc(vm::ScriptState* L) {
    kernel::CheckArgs(L, 6, 9, 0, 0);
    const int32_t n = vm::GetStackTop(L);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    const int32_t rx = drawn::ShapeRadius(IntArg(L, 3)), ry = drawn::ShapeRadius(IntArg(L, 4));
    const int32_t start = IntArg(L, 5), end = IntArg(L, 6);
    const uint32_t colour = OptColourArg(L, 7);
    const int32_t w = drawn::ShapeSpan(rx), h = drawn::ShapeSpan(ry);
    // Clockwise is the default; it stands when argument 8 is left out.
    int32_t clockwise = 1;
    layers::TransformRecord t;
    layers::LayerStyle s;
    if (const ErrorCode err = ParseDrawTags(L, 8, w, h, &t, &s, 1, 0)) return err;
    if (n > 7) {
        if (IsTableArg(L, 8)) {
            kernel::GetFieldNum(L, 8, "clockwise", &clockwise, nullptr);
        } else {
            // The older form with plain numbers: in Arc(x, y, rx, ry, start, end, colour, 0, 30)
            // the 0 is the direction and the 30 is the rotation. That is why ParseDrawTags was
            // called with noLegacy set.
            clockwise = IntArg(L, 8);
            ApplyLegacyRotation(L, 9, w, h, &t);
        }
    }
    return Draw(L,
                {.type = draw::SHAPE_ARC, .x = x, .y = y, .width = w, .height = h, .colour = colour, .radiusX = rx,
                 .radiusY = ry, .start = start, .end = end, .clockwise = clockwise, .points = {},
                 .transform = &t, .style = &s},
                8);
}

uint32_t CmdPolygon(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 6, 0, 0);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    vm::CheckTable(L, 3);
    const int32_t count = IntArg(L, 4);
    // The count is checked before the vertices are read, so the reader is called with 2 to 999
    // points only. The count comes from the script and not from the table's length.
    if (count < 2 || count > 999) return ERR_WRONGUSAGE;
    const uint32_t colour = OptColourArg(L, 5);
    draw::PreparedPolygon poly;
    if (const ErrorCode err = ReadPolygonVertices(L, 3, count, &poly)) return err;
    layers::TransformRecord t;
    layers::LayerStyle s;
    // The tags need the polygon's size, which is known only once the vertices have been read.
    if (const ErrorCode err = ParseDrawTags(L, 6, poly.width, poly.height, &t, &s, 0, 0)) return err;
    // The vertices may lie on either side of the given position, so the shape is placed at its
    // smallest corner. With x = 100 and vertices running from -10 to 30, the left edge is 100 +
    // (-10) = 90. Moving the points out leaves the sizes and minimums in poly usable.
    return Draw(L,
                {.type = draw::SHAPE_POLYGON, .x = x + poly.minX, .y = y + poly.minY, .width = poly.width,
                 .height = poly.height, .colour = colour, .points = std::move(poly.points), .transform = &t,
                 .style = &s},
                6);
}

uint32_t CmdLine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 7, 0, 0);
    const int32_t n = vm::GetStackTop(L);
    LineCall c;
    c.x1 = IntArg(L, 1), c.y1 = IntArg(L, 2), c.x2 = IntArg(L, 3), c.y2 = IntArg(L, 4);
    c.colour = OptColourArg(L, 5);
    layers::LayerStyle s;
    // A line has no box to measure against, so the size is passed as 0 by 0 and the size tags are
    // switched off. A number in argument 6 is the thickness, hence noLegacy is 1.
    if (const ErrorCode err = ParseDrawTags(L, 6, 0, 0, &c.transform, &s, 1, layers::TAGS_NOSIZE)) return err;
    if (n > 5) {
        if (IsTableArg(L, 6)) {
            kernel::GetFieldNum(L, 6, "thickness", &c.thickness, nullptr);
        } else {
            // In Line(0, 0, 50, 50, colour, 3, 90) the 3 is the thickness and the 90 the rotation.
            c.thickness = IntArg(L, 6);
            ApplyLegacyRotation(L, 7, 0, 0, &c.transform);
        }
    }
    // The line takes a copy of the shared style and goes to RenderLine directly, not through Draw.
    // The layer style is passed as a pointer to a local, so it is valid for the length of this
    // call.
    c.style = *draw::GetDrawStyle();
    c.layerStyle = &s;
    return RenderLine(&c, 0);
}

}  // namespace tb::libs
