// Box, Circle, Ellipse, Arc, Polygon and Line: argument reading, the draw-tag
// argument, the checks of the builders and the choice between the polygon
// path and the outline renderer.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "draw/geometry.h"
#include "draw/style.h"
#include "scene/layers/display_tags.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "scene/compose/layer_image.h"
#include "libs/draw/draw_bindings.h"
#include "draw/vector/path_objects.h"
#include "drawn/path_output.h"
#include "drawn/shape_builders.h"
#include "libs/support/display_tags.h"
#include "libs/support/polygon_args.h"
#include "stdlib/system/system_library.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {


uint32_t OptColourArg(vm::ScriptState* L, int i) {
    if (vm::GetStackTop(L) < i || vm::GetValueType(L, i) == vm::TYPE_NIL) return 0;
    return vm::CheckInteger(L, i);
}

bool IsTableArg(vm::ScriptState* L, int i) {
    return vm::GetStackTop(L) >= i && vm::GetValueType(L, i) == vm::TYPE_TABLE;
}

constexpr int32_t kMaxSide = 1 << 24;
constexpr int32_t kMaxBoxSide = 1 << 29;

int32_t ClampRadius(int64_t r) { return int32_t(std::min<int64_t>(r, kMaxSide)); }

// While ForcePathUse is on, shapes are drawn through the vector engine.
bool ForcePath() { return draw::vector::CurrentVectorSettings().forcePath != 0; }

using drawn::ShapeAsPath;

ShapeAsPath NewPathShape(uint32_t type, int32_t x, int32_t y, uint32_t colour, double size1, double size2) {
    ShapeAsPath p;
    p.type = type;
    p.x = x;
    p.y = y;
    p.colour = colour;
    p.size1 = size1;
    p.size2 = size2;
    return p;
}

// The shape drawn through the vector engine with the display tags at
// tagsIndex (when that is the last argument and a table).
uint32_t DrawAsPath(vm::ScriptState* L, ShapeAsPath p, int tagsIndex) {
    layers::DisplayTags tags;
    ReadDisplayTags(L, tagsIndex, &tags);
    p.tags = &tags;
    return FinishDisplayTags(L, tags, drawn::DrawShapeAsPath(p));
}

}  // namespace

// ------------------------------------------------------------ commands

uint32_t CmdBox(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 7, 0, 0);
    const int32_t n = vm::GetStackTop(L);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    // Sizes beyond any picture are cut to a size that still covers it.
    const int32_t w = std::min(IntArg(L, 3), kMaxBoxSide), h = std::min(IntArg(L, 4), kMaxBoxSide);
    const uint32_t colour = OptColourArg(L, 5);
    int32_t corners[4] = {};
    layers::TransformRecord t;
    layers::LayerStyle s;
    if (const ErrorCode err = ParseDrawTags(L, 6, w, h, &t, &s, 1, 0)) return err;
    if (n > 5) {
        if (IsTableArg(L, 6)) {
            int32_t v = 0;
            if (kernel::GetFieldNum(L, 6, "roundlevel", &v, nullptr)) std::fill(corners, corners + 4, v);
            kernel::GetFieldNum(L, 6, "cornera", &corners[0], nullptr);
            kernel::GetFieldNum(L, 6, "cornerb", &corners[1], nullptr);
            kernel::GetFieldNum(L, 6, "cornerc", &corners[2], nullptr);
            kernel::GetFieldNum(L, 6, "cornerd", &corners[3], nullptr);
        } else {
            std::fill(corners, corners + 4, IntArg(L, 6));
            ApplyLegacyRotation(L, 7, w, h, &t);
        }
    }
    if (ForcePath()) {
        if (w <= 0 || h <= 0) return ERR_WRONGUSAGE;
        ShapeAsPath p = NewPathShape(draw::SHAPE_BOX, x, y, colour, w, h);
        std::copy(corners, corners + 4, p.corners);
        return DrawAsPath(L, std::move(p), 6);
    }
    ShapeCall c = drawn::NewShapeCall({draw::SHAPE_BOX, x, y, w, h, colour, &t, &s});
    return drawn::RenderBox(&c, corners, 0);
}

uint32_t CmdCircle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    const int32_t r = ClampRadius(IntArg(L, 3));
    const uint32_t colour = OptColourArg(L, 4);
    const int32_t size = int32_t(std::min<int64_t>(2 * int64_t(r) + 1, INT32_MAX));
    layers::TransformRecord t;
    layers::LayerStyle s;
    if (const ErrorCode err = ParseDrawTags(L, 5, size, size, &t, &s, 0, layers::TAGS_NOROTATE)) return err;
    if (ForcePath()) {
        if (r <= 0) return ERR_WRONGUSAGE;
        return DrawAsPath(L, NewPathShape(draw::SHAPE_CIRCLE, x, y, colour, r, 0), 5);
    }
    ShapeCall c = drawn::NewShapeCall({draw::SHAPE_CIRCLE, x, y, size, size, colour, &t, &s});
    return drawn::RenderEllipse(&c, r, r, 0);
}

uint32_t CmdEllipse(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 6, 0, 0);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    const int32_t rx = ClampRadius(IntArg(L, 3)), ry = ClampRadius(IntArg(L, 4));
    const uint32_t colour = OptColourArg(L, 5);
    const int32_t w = 2 * rx + 1, h = 2 * ry + 1;
    layers::TransformRecord t;
    layers::LayerStyle s;
    if (const ErrorCode err = ParseDrawTags(L, 6, w, h, &t, &s, 0, 0)) return err;
    if (ForcePath()) {
        if (rx <= 0 || ry <= 0) return ERR_WRONGUSAGE;
        return DrawAsPath(L, NewPathShape(draw::SHAPE_ELLIPSE, x, y, colour, rx, ry), 6);
    }
    ShapeCall c = drawn::NewShapeCall({draw::SHAPE_ELLIPSE, x, y, w, h, colour, &t, &s});
    return drawn::RenderEllipse(&c, rx, ry, 0);
}

uint32_t CmdArc(vm::ScriptState* L) {
    kernel::CheckArgs(L, 6, 9, 0, 0);
    const int32_t n = vm::GetStackTop(L);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    const int32_t rx = ClampRadius(IntArg(L, 3)), ry = ClampRadius(IntArg(L, 4));
    const int32_t start = IntArg(L, 5), end = IntArg(L, 6);
    const uint32_t colour = OptColourArg(L, 7);
    const int32_t w = 2 * rx + 1, h = 2 * ry + 1;
    int32_t clockwise = 1;
    layers::TransformRecord t;
    layers::LayerStyle s;
    if (const ErrorCode err = ParseDrawTags(L, 8, w, h, &t, &s, 1, 0)) return err;
    if (n > 7) {
        if (IsTableArg(L, 8)) {
            kernel::GetFieldNum(L, 8, "clockwise", &clockwise, nullptr);
        } else {
            clockwise = IntArg(L, 8);
            ApplyLegacyRotation(L, 9, w, h, &t);
        }
    }
    if (ForcePath()) {
        if (rx <= 0 || ry <= 0 || start < 0 || end < 0) return ERR_WRONGUSAGE;
        if (start == end) return 0;
        ShapeAsPath p = NewPathShape(draw::SHAPE_ARC, x, y, colour, rx, ry);
        p.start = start;
        p.end = end;
        p.clockwise = clockwise;
        return DrawAsPath(L, std::move(p), 8);
    }
    ShapeCall c = drawn::NewShapeCall({draw::SHAPE_ARC, x, y, w, h, colour, &t, &s});
    return drawn::RenderArc(&c, {rx, ry, start, end, clockwise}, 0);
}

uint32_t CmdPolygon(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 6, 0, 0);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    vm::CheckTable(L, 3);
    const int32_t count = IntArg(L, 4);
    if (count < 2 || count > 999) return ERR_WRONGUSAGE;
    const uint32_t colour = OptColourArg(L, 5);
    draw::PreparedPolygon poly;
    if (const ErrorCode err = ReadPolygonVertices(L, 3, count, &poly)) return err;
    layers::TransformRecord t;
    layers::LayerStyle s;
    if (const ErrorCode err = ParseDrawTags(L, 6, poly.width, poly.height, &t, &s, 0, 0)) return err;
    if (ForcePath()) {
        ShapeAsPath p = NewPathShape(draw::SHAPE_POLYGON, x + poly.minX, y + poly.minY, colour,
                                     double(poly.points.size()), 0);
        p.points = std::move(poly.points);
        return DrawAsPath(L, std::move(p), 6);
    }
    ShapeCall c = drawn::NewShapeCall(
        {draw::SHAPE_POLYGON, x + poly.minX, y + poly.minY, poly.width, poly.height, colour, &t, &s});
    c.job.desc.points = poly.points.data();
    c.job.desc.pointCount = int32_t(poly.points.size());
    c.job.lineBased = 1;
    return RenderShape(&c, 0);
}

uint32_t CmdLine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 7, 0, 0);
    const int32_t n = vm::GetStackTop(L);
    LineCall c;
    c.x1 = IntArg(L, 1), c.y1 = IntArg(L, 2), c.x2 = IntArg(L, 3), c.y2 = IntArg(L, 4);
    c.colour = OptColourArg(L, 5);
    layers::LayerStyle s;
    if (const ErrorCode err = ParseDrawTags(L, 6, 0, 0, &c.transform, &s, 1, layers::TAGS_NOSIZE)) return err;
    if (n > 5) {
        if (IsTableArg(L, 6)) {
            kernel::GetFieldNum(L, 6, "thickness", &c.thickness, nullptr);
        } else {
            c.thickness = IntArg(L, 6);
            ApplyLegacyRotation(L, 7, 0, 0, &c.transform);
        }
    }
    c.style = *draw::GetDrawStyle();
    c.layerStyle = &s;
    return RenderLine(&c, 0);
}

}  // namespace tb::libs
